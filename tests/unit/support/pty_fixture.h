#ifndef ZOR_TESTS_UNIT_SUPPORT_PTY_FIXTURE_H
#define ZOR_TESTS_UNIT_SUPPORT_PTY_FIXTURE_H

// A pseudo-terminal stands in for a serial port: the code under test opens
// the slave by m_path, the test talks on m_master.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace zor_test {

// Waits until at least n bytes wait to be read on fd (a pty end): what the
// other end wrote has been delivered. False after timeout_ms.
inline bool WaitQueued(int fd, int n, int timeout_ms = 2000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) == 0 && queued >= n) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class PtyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128] = {};
    ASSERT_EQ(openpty(&m_master, &m_slave, name, nullptr, nullptr), 0);
    m_path = name;
  }
  void TearDown() override {
    if (m_master >= 0) close(m_master);
    if (m_slave >= 0) close(m_slave);
  }
  int m_master = -1;
  int m_slave = -1;
  std::string m_path;
};

}  // namespace zor_test

#endif
