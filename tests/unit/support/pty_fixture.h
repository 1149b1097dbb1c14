#ifndef ZOR_TESTS_UNIT_SUPPORT_PTY_FIXTURE_H
#define ZOR_TESTS_UNIT_SUPPORT_PTY_FIXTURE_H

// A pseudo-terminal stands in for a serial port: the code under test opens
// the slave by m_path, the test talks on m_master.

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>

namespace zor_test {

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
