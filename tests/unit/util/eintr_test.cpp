#include "util/eintr.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(RetryEintr, RepeatsOnlyInterruptedCalls) {
  int calls = 0;
  // Interrupted twice, then the call's result.
  EXPECT_EQ(RetryEintr([&] {
              ++calls;
              if (calls < 3) {
                errno = EINTR;
                return -1;
              }
              return 5;
            }),
            5);
  EXPECT_EQ(calls, 3);

  // Any other failure comes back at once with its errno.
  calls = 0;
  EXPECT_EQ(RetryEintr([&] {
              ++calls;
              errno = EAGAIN;
              return -1L;
            }),
            -1L);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
