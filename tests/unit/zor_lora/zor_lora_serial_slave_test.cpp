/*
 * Runs the slave serial port against a pseudo terminal: the fixture holds both ends, the port
 * under test opens the slave side by its path, and the tests look at the result from outside
 * through termios, fcntl and the master end. Opening sets descriptor, speed and line mode in that
 * order, and the exact log and error lines are part of what is checked. Several tests deal with
 * the descriptor's life, since an unopened port holds 0, which is also stdin.
 */
#include "zor_lora/zor_lora_serial_slave.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "support/pty_fixture.h"
#include "support/capture_output.h"

namespace {

class SlavePty : public zor_test::PtyFixture {};

TEST_F(SlavePty, InitSlaveOpensRaw8N1At115200) {
  CZorLoraSerialSlave port(m_path.c_str());
  EXPECT_EQ(port.m_fd, 0);
  EXPECT_EQ(port.m_baud, 0u);
  // Starts at a value that differs from the expected 0, so a call that never stored its result is
  // noticed.
  int ret = -2;
  const std::string log = zor_test::CaptureStdout([&] { ret = port.InitSlave(); });
  ASSERT_EQ(ret, 0) << log;
  EXPECT_EQ(log,
            "<INFO>\t<Zor Lora>\tInit Slave serial start...\n"
            "<INFO>\t<Zor Lora>\tOpen serial success!\n"
            "<INFO>\t<Zor Lora>\tSet Parity Success!\n");
  EXPECT_EQ(port.m_baud, 115200u);
  ASSERT_GT(port.m_fd, 0);
  EXPECT_NE(fcntl(port.m_fd, F_GETFL) & O_NONBLOCK, 0);
  struct termios t;
  ASSERT_EQ(tcgetattr(port.m_fd, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(t.c_iflag & INPCK, 0u);
  EXPECT_EQ(t.c_iflag & (IGNBRK | ICRNL | IXON | IXOFF), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  // VTIME counts tenths of a second, so 150 is 15 s. It doesn't delay the reads below, because the
  // descriptor is non-blocking.
  EXPECT_EQ(t.c_cc[VTIME], 150);

  // One non-blocking read: nothing waiting is -1 at once; bytes that arrived are returned.
  unsigned char buf[8];
  errno = 0;
  EXPECT_EQ(port.SerialReadControlSlave(buf, sizeof buf), -1);
  EXPECT_EQ(errno, EAGAIN);
  // These bytes suffer if the line is not raw: ICRNL would turn 0x0D into 0x0A, and IXON would
  // swallow 0x11. The leading zero byte is why the comparison gives an explicit length of 4.
  ASSERT_EQ(write(m_master, "\x00\xCC\x0D\x11", 4), 4);
  // Bytes cross a pty with a delay, and a non-blocking read that comes too early would return -1.
  ASSERT_TRUE(zor_test::WaitQueued(m_slave, 4));
  ASSERT_EQ(port.SerialReadControlSlave(buf, sizeof buf), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), std::string("\x00\xCC\x0D\x11", 4));
  EXPECT_EQ(port.SerialWriteControlSlave("\x03\x20\x20", 3), 3);
  char back[8];
  ASSERT_TRUE(zor_test::WaitQueued(m_master, 3));
  EXPECT_EQ(read(m_master, back, sizeof back), 3);
}

// A failed open doesn't end InitSlave: speed and parity are still tried on the bad descriptor, so
// their error lines appear as well and the speed is recorded.
TEST(ZorLoraSerialSlave, InitOfAMissingPortFailsWithItsLines) {
  const std::string path = "/tmp/zor_no_such_slave_port_" + std::to_string(getpid());
  CZorLoraSerialSlave port(path.c_str());
  int ret = 0;
  std::string out;
  const std::string err =
      zor_test::CaptureStderr([&] { out = zor_test::CaptureStdout([&] { ret = port.InitSlave(); }); });
  EXPECT_EQ(ret, -1);
  EXPECT_LT(port.m_fd, 0);
  EXPECT_EQ(port.m_baud, 115200u);  // set even though the speed could not be applied
  EXPECT_NE(out.find("<ERROR>\t<Zor Lora>\tOpen serial failed!\n"), std::string::npos) << out;
  EXPECT_NE(out.find("<ERROR>\t<Zor Lora>\tSet Parity Error!\n"), std::string::npos) << out;
  EXPECT_NE(err.find(path + ": No such file or directory\n"), std::string::npos) << err;
  EXPECT_NE(err.find("tcsetattr fd1: "), std::string::npos) << err;
  EXPECT_NE(err.find("SetupSerial 1: "), std::string::npos) << err;
}

TEST_F(SlavePty, SetSpeedTakesOnlySpeedsOfItsTable) {
  CZorLoraSerialSlave port(m_path.c_str());
  struct termios t;
  ASSERT_EQ(tcgetattr(m_slave, &t), 0);
  // A known speed is set first, so that a refused one can be seen to leave the line as it was.
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  ASSERT_EQ(tcsetattr(m_slave, TCSANOW, &t), 0);

  // 230400 is not in this port's table, so neither the line nor m_baud changes.
  port.SetSpeed(m_slave, 230400);
  ASSERT_EQ(tcgetattr(m_slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(port.m_baud, 0u);

  port.SetSpeed(m_slave, 57600);
  ASSERT_EQ(tcgetattr(m_slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
  EXPECT_EQ(port.m_baud, 57600u);

  port.SetSpeed(m_slave, 300);
  ASSERT_EQ(tcgetattr(m_slave, &t), 0);
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B300));
  EXPECT_EQ(port.m_baud, 300u);
}

TEST(ZorLoraSerialSlave, UnopenedPortTouchesNoDescriptor) {
  // Descriptor 0 of a never-opened port is the process's stdin: reads and
  // writes must not reach it.
  CZorLoraSerialSlave port("/unused");
  unsigned char buf[4];
  EXPECT_EQ(port.SerialReadControlSlave(buf, sizeof buf), -1);
  EXPECT_EQ(port.SerialWriteControlSlave("ab", 2), -1);
  // Unlike the plain read and write, this call reports 0 on an unopened port.
  EXPECT_EQ(port.SerialControlSlave("ab", 2, nullptr), 0);
  std::string log = zor_test::CaptureStdout([&] { EXPECT_EQ(port.CloseSlave(), -1); });
  EXPECT_EQ(log, "<INFO>\t<Zor Lora>\tSlave Serial Close...\n");
  EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1);
}

TEST_F(SlavePty, CloseSlaveClosesOnceAndTheDestructorLogs) {
  int reused = -1;
  std::string log = zor_test::CaptureStdout([&] {
    CZorLoraSerialSlave port(m_path.c_str());
    ASSERT_EQ(port.InitSlave(), 0);
    const int fd = port.m_fd;
    EXPECT_EQ(port.CloseSlave(), 0);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    // dup returns the lowest free number, which is the one just closed. A second close of the old
    // number by the destructor would hit this new descriptor and be caught below.
    reused = dup(m_slave);
    EXPECT_EQ(reused, fd);
  });
  // The destructor ran after the number was reused and left that descriptor alone.
  EXPECT_NE(fcntl(reused, F_GETFD), -1);
  close(reused);
  size_t closes = 0;
  for (size_t at = log.find("Slave Serial Close..."); at != std::string::npos;
       at = log.find("Slave Serial Close...", at + 1))
    ++closes;
  // One line comes from CloseSlave and one from the destructor, which logs even though there is
  // nothing left to close.
  EXPECT_EQ(closes, 2u) << log;
}

}  // namespace
