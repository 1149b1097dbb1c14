/*
 * Checks that CMutex reports success as 0 and keeps threads out of each other's critical section.
 */
#include "util/mutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Mutex, LockAndUnlockReportZero) {
  CMutex m;
  EXPECT_EQ(m.Lock(), 0);
  EXPECT_EQ(m.Unlock(), 0);
}

TEST(Mutex, SerialisesThreads) {
  CMutex m;
  long counter = 0;  // deliberately not atomic: only the lock protects it
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        m.Lock();
        ++counter;
        m.Unlock();
      }
    });
  for (auto &th : ts) th.join();
  // Four threads add 20000 each; an overlapping increment would be lost.
  EXPECT_EQ(counter, 80000);
}

}  // namespace
