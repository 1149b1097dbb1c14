/*
 * Checks the master serial port on a pseudo terminal: the port opens the slave side, and the tests
 * read its settings through termios and its output from the master end. They cover both ways of
 * opening, the speed table, the parity settings, complete writes and closing, along with the error
 * lines of refused calls. Parity is checked twice, on a bare termios record for the full table and
 * on the pty for what a pty keeps. The last test compares the chip CRC with known CRC-32 values
 * and needs no port.
 */
#include "zor_lora/zor_lora_serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/pty_fixture.h"
#include "support/capture_output.h"
#include "util/serial_line.h"

namespace {

class PtyPort : public zor_test::PtyFixture {
 protected:
  // Reads from the master until count bytes arrived or 5 s passed.
  std::vector<unsigned char> ReadMaster(size_t count) {
    // Returns whatever has arrived when the time is up, so a caller sees a short result instead of
    // a hang. It may also return more than count, since a read takes all that is waiting, up to
    // 4096 bytes.
    std::vector<unsigned char> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      struct pollfd pfd = {m_master, POLLIN, 0};
      // The wait is cut into steps of 100 ms so that the deadline is looked at again even when
      // nothing arrives.
      if (poll(&pfd, 1, 100) <= 0) continue;
      unsigned char buf[4096];
      const ssize_t n = read(m_master, buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }
};

TEST_F(PtyPort, InitOpensTheGivenPortRaw8N1At230400) {
  CZorLoraSerial serial(m_path.c_str());
  // Before Init the descriptor is 0 and not -1, so 0 has to be read as unopened.
  EXPECT_EQ(serial.GetSerialDevFd(), 0);
  EXPECT_EQ(serial.GetSerialDevBaudRate(), 0);
  int ret = -2;
  std::string log = zor_test::CaptureStdout([&] { ret = serial.Init(); });
  ASSERT_EQ(ret, 0) << log;
  EXPECT_NE(log.find(" Init Master serial start...\r\n"), std::string::npos);
  EXPECT_NE(log.find(" Open serial success!\r\n"), std::string::npos);
  EXPECT_NE(log.find(" Set Parity Success!\r\n"), std::string::npos);
  EXPECT_EQ(serial.GetSerialDevBaudRate(), 230400);

  const int fd = serial.GetSerialDevFd();
  ASSERT_GT(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  struct termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B230400));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B230400));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (IGNBRK | ICRNL | IXON | IXOFF), 0u);
  // 150 tenths of a second, or 15 s, with no minimum count.
  EXPECT_EQ(t.c_cc[VTIME], 150);
  EXPECT_EQ(t.c_cc[VMIN], 0);
}

TEST(ZorLoraSerial, InitOfAMissingPortFailsWithItsLines) {
  const std::string path = "/tmp/zor_no_such_port_" + std::to_string(getpid());
  CZorLoraSerial serial(path.c_str());
  int ret = 0;
  std::string out;
  std::string err = zor_test::CaptureStderr([&] { out = zor_test::CaptureStdout([&] { ret = serial.Init(); }); });
  EXPECT_EQ(ret, -1);
  EXPECT_EQ(serial.GetSerialDevFd(), -1);
  // The rate is recorded although no line was there to take it, so a rate other than 0 doesn't
  // prove that the port is open.
  EXPECT_EQ(serial.GetSerialDevBaudRate(), 230400);
  EXPECT_NE(out.find(" Open serial failed!\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Set Parity Error!\r\n"), std::string::npos) << out;
  EXPECT_NE(err.find(path + ": No such file or directory\n"), std::string::npos) << err;
  EXPECT_NE(err.find("SetupSerial 1: "), std::string::npos) << err;
}

TEST_F(PtyPort, InitWithPathAndRate) {
  // The path given to Init wins over the one from the constructor: opening /unused would fail.
  CZorLoraSerial serial("/unused");
  int ret = -2;
  std::string log = zor_test::CaptureStdout([&] { ret = serial.Init(m_path.c_str(), 115200); });
  EXPECT_EQ(ret, 0);
  EXPECT_NE(log.find(" Init serial " + m_path + " with baudrate 115200 start...\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Open serial " + m_path + " success!\r\n"), std::string::npos) << log;
  EXPECT_EQ(serial.GetSerialDevBaudRate(), 115200);
  struct termios t;
  ASSERT_EQ(tcgetattr(serial.GetSerialDevFd(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));

  CZorLoraSerial none;
  // A null path is refused with -1 and its own message.
  log = zor_test::CaptureStdout([&] { ret = none.Init(nullptr, 9600); });
  EXPECT_EQ(ret, -1);
  EXPECT_NE(log.find("Init serial parameter format not support !\r\n"), std::string::npos) << log;
}

// One row of settings with the flags expected from them. size is compared under CSIZE, and
// input_check tells whether INPCK must be on, which holds for even and odd parity but not for none
// or space.
struct ParityCase {
  int databits;
  int stopbits;
  int parity;
  tcflag_t size;
  tcflag_t parity_flags;  // PARENB | PARODD | CSTOPB
  bool input_check;
};

// A pty keeps its own character size and parity, so the settings are checked
// on the record that would be applied.
TEST(ZorLoraSerial, SetParityTable) {
  const ParityCase cases[] = {
      {8, 1, 'N', CS8, 0, false},
      {8, 1, 'n', CS8, 0, false},
      {7, 1, 'E', CS7, PARENB, true},
      {7, 2, 'e', CS7, PARENB | CSTOPB, true},
      {8, 1, 'O', CS8, PARENB | PARODD, true},
      {8, 2, 'o', CS8, PARENB | PARODD | CSTOPB, true},
      {8, 1, 'S', CS8, 0, false},
      {8, 2, 's', CS8, CSTOPB, false},
  };
  for (const ParityCase &c : cases) {
    // parity is an int, so the trace shows the character code, 78 for 'N'.
    SCOPED_TRACE(c.parity);
    struct termios t;
    memset(&t, 0, sizeof t);
    // Starts with wrong bits set, so the function must clear as well as set. On Linux, leftover
    // CS6 bits combined with CS7 would read as CS8, and a leftover PARODD would turn even parity
    // into odd.
    t.c_cflag = CS6 | PARENB | PARODD | CSTOPB;
    ASSERT_EQ(SerialLineApplyParity(&t, c.databits, c.stopbits, c.parity), 0);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    if (c.parity == 'N' || c.parity == 'n') {
      EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), c.parity_flags);  // PARODD is left as it was
    } else if (c.parity == 'S' || c.parity == 's') {
      // Space parity comes out as no parity bit at all, so PARENB must be off; PARODD is not
      // looked at.
      EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), c.parity_flags);
    } else {
      EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CSTOPB), c.parity_flags);
    }
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.input_check);
  }
}

TEST_F(PtyPort, SetParityAppliesStopBitsAndRawMode) {
  CZorLoraSerial serial;
  struct termios t;
  ASSERT_EQ(tcgetattr(m_slave, &t), 0);
  // The line is first put into cooked mode, with echo, signals and character translation on.
  // Otherwise the raw flags checked afterwards might have been clear from the start.
  t.c_lflag |= ICANON | ECHO | ISIG;
  t.c_oflag |= OPOST;
  t.c_iflag |= ICRNL | IXON;
  ASSERT_EQ(tcsetattr(m_slave, TCSANOW, &t), 0);
  // Works on the descriptor passed in; the port object itself was never opened.
  ASSERT_EQ(serial.SetParity(m_slave, 8, 2, 'N'), 0);
  ASSERT_EQ(tcgetattr(m_slave, &t), 0);
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(t.c_cc[VTIME], 150);
  EXPECT_EQ(t.c_cc[VMIN], 0);
}

TEST_F(PtyPort, SetParityRefusesAndLeavesTheLineAlone) {
  struct {
    int databits, stopbits, parity;
    const char *text;
  } const cases[] = {
      {9, 1, 'N', "Unsupported data size\n"},
      {8, 1, 'x', "Unsupported parity\n"},
      {8, 3, 'N', "Unsupported stop bits\n"},
  };
  CZorLoraSerial serial;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    struct termios before, after;
    // Both records are zeroed first because memcmp also compares padding bytes, which tcgetattr
    // need not fill.
    memset(&before, 0, sizeof before);
    memset(&after, 0, sizeof after);
    ASSERT_EQ(tcgetattr(m_slave, &before), 0);
    int ret = 0;
    std::string err = zor_test::CaptureStderr([&] { ret = serial.SetParity(m_slave, c.databits, c.stopbits, c.parity); });
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(err, c.text);
    ASSERT_EQ(tcgetattr(m_slave, &after), 0);
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
  }
  // With an invalid descriptor the settings can't be read, so the call fails before it looks at
  // the format. Finding the text at position 0 means the error output starts with it; the system's
  // error text follows.
  std::string err = zor_test::CaptureStderr([&] { EXPECT_EQ(serial.SetParity(-1, 8, 1, 'N'), -1); });
  EXPECT_EQ(err.rfind("SetupSerial 1: ", 0), 0u) << err;
}

TEST_F(PtyPort, SetSpeedIgnoresRatesOutsideTheTable) {
  CZorLoraSerial serial(m_path.c_str());
  zor_test::CaptureStdout([&] { ASSERT_EQ(serial.Init(), 0); });
  // 12345 is not in the table, so both the recorded rate and the line keep the 230400 set by Init.
  serial.SetSpeed(serial.GetSerialDevFd(), 12345);
  EXPECT_EQ(serial.GetSerialDevBaudRate(), 230400);
  struct termios t;
  ASSERT_EQ(tcgetattr(serial.GetSerialDevFd(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B230400));
  serial.SetSpeed(serial.GetSerialDevFd(), 9600);
  EXPECT_EQ(serial.GetSerialDevBaudRate(), 9600);
}

TEST_F(PtyPort, WriteDataArrivesUnchanged) {
  CZorLoraSerial serial(m_path.c_str());
  zor_test::CaptureStdout([&] { ASSERT_EQ(serial.Init(), 0); });
  std::vector<unsigned char> bytes;
  // All 256 byte values are sent, so a translated or swallowed control character would show up in
  // the comparison.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<unsigned char>(i));
  EXPECT_EQ(serial.SerialWriteData(bytes.data(), static_cast<uint16_t>(bytes.size())), 256);
  EXPECT_EQ(ReadMaster(bytes.size()), bytes);
  // A null buffer is an error, while a length of 0 is a valid write of nothing.
  EXPECT_EQ(serial.SerialWriteData(nullptr, 4), -1);
  EXPECT_EQ(serial.SerialWriteData(bytes.data(), 0), 0);
}

TEST_F(PtyPort, WriteWaitsForRoomInsteadOfCuttingTheBufferShort) {
  CZorLoraSerial serial(m_path.c_str());
  zor_test::CaptureStdout([&] { ASSERT_EQ(serial.Init(), 0); });
  // Far more than a pty holds: the non-blocking port refuses part of it until
  // the reader drains the other side.
  std::vector<unsigned char> bytes(60000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> got;
  // The reader has to run before the write starts, because the write can't finish until the other
  // side is drained. got belongs to the thread until join, so it is compared after that.
  std::thread reader([&] { got = ReadMaster(bytes.size()); });
  const int n = serial.SerialWriteData(bytes.data(), static_cast<uint16_t>(bytes.size()));
  reader.join();
  EXPECT_EQ(n, 60000);
  EXPECT_EQ(got, bytes);
}

TEST_F(PtyPort, CloseLogsAndClosesOnce) {
  // Created on the heap so that the destructor runs at a chosen point and its log can be captured
  // apart from that of Close.
  auto *serial = new CZorLoraSerial(m_path.c_str());
  zor_test::CaptureStdout([&] { ASSERT_EQ(serial->Init(), 0); });
  const int fd = serial->GetSerialDevFd();
  std::string log = zor_test::CaptureStdout([&] { EXPECT_EQ(serial->Close(), 0); });
  EXPECT_NE(log.find(" Master Serial Close...\r\n"), std::string::npos);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  log = zor_test::CaptureStdout([&] { delete serial; });
  // The destructor logs the line again even though the port is already closed.
  EXPECT_NE(log.find(" Master Serial Close...\r\n"), std::string::npos);

  // A port object that never opened anything must not close stdin.
  zor_test::CaptureStdout([] { CZorLoraSerial unused; });
  EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1);
}

TEST(ZorLoraSerial, CrcLikeChipIsCrc32) {
  const char *check = "123456789";
  // 0xCBF43926 is the published check value of CRC-32 for the digits 1 to 9, so it pins down
  // polynomial, bit order, start value and final inversion together.
  EXPECT_EQ(CZorLoraSerial::CalcUWBCrcLikeChip(reinterpret_cast<const unsigned char *>(check), 9), 0xCBF43926u);
  const char *fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(CZorLoraSerial::CalcUWBCrcLikeChip(reinterpret_cast<const unsigned char *>(fox), strlen(fox)),
            0x414FA339u);
  // For empty input the start value 0xFFFFFFFF and the final inversion cancel out, which leaves 0.
  EXPECT_EQ(CZorLoraSerial::CalcUWBCrcLikeChip(reinterpret_cast<const unsigned char *>(check), 0), 0u);
}

}  // namespace
