/*
 * Opens the transceiver's serial port, sets its speed and line format, writes frames to it and
 * computes a CRC-32 over a buffer. Both forms of Init store the descriptor from open in
 * m_serial_dev_fd, pass it to SetSpeed and return the result of FinishSetup. SerialWriteData and
 * Close work on that stored descriptor, so an Init has to come before them. The CRC function is
 * static and touches no port.
 */
#include "zor_lora/zor_lora_serial.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "util/eintr.h"
#include "util/serial_line.h"
#include "util/log.h"

using namespace zor_lora;

namespace {

// Pairs a plain bit rate with its termios constant, since cfsetispeed and cfsetospeed take the
// constant and not the number.
struct SpeedEntry {
  int rate;
  speed_t constant;
};

// Searched in this order.
const SpeedEntry kSpeedTable[] = {
    {3000000, B3000000}, {2000000, B2000000}, {1500000, B1500000}, {1152000, B1152000},
    {1000000, B1000000}, {921600, B921600},   {460800, B460800},   {230400, B230400},
    {115200, B115200},   {57600, B57600},     {38400, B38400},     {19200, B19200},
    {9600, B9600},       {4800, B4800},       {2400, B2400},       {1200, B1200},
    {300, B300},
};

// How long a write waits for room in the port's output buffer before it gives up.
constexpr int kWriteRoomWaitMs = 1000;

void PrintSystemError(const char *prefix) {
  const int err = errno;
  LOG_STDERR("%s: %s\n", prefix, strerror(err));
}

}  // namespace

CZorLoraSerial::CZorLoraSerial(const char *dev_path)
    : m_baud_rate(0), m_serial_dev_fd(0), m_dev_path(dev_path != nullptr ? dev_path : kTransceiverPort) {}

CZorLoraSerial::~CZorLoraSerial() { Close(); }

int CZorLoraSerial::Init() {
  LOG_INF(" Init Master serial start...\r\n");
  // O_NOCTTY keeps the port from becoming the process's controlling terminal. O_NONBLOCK makes a
  // write to a full buffer fail with EAGAIN, which SerialWriteData counts on.
  m_serial_dev_fd = open(m_dev_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (m_serial_dev_fd < 0) {
    PrintSystemError(m_dev_path.c_str());
    LOG_ERR(" Open serial failed!\r\n");
  } else {
    LOG_INF(" Open serial success!\r\n");
  }
  SetSpeed(m_serial_dev_fd, kTransceiverBaudRate);
  m_baud_rate = kTransceiverBaudRate;
  return FinishSetup();
}

int CZorLoraSerial::InitSerial() { return Init(); }

// Opens the given path without storing it in m_dev_path, so a later Init() still opens the
// constructor's port.
int CZorLoraSerial::Init(const char *dev, unsigned int baud_rate) {
  if (dev == nullptr || baud_rate > kSerialMaxBaudRate) {
    LOG_ERR("Init serial parameter format not support !\r\n");
    // Without a path there is nothing to open or to name in the lines below.
    if (dev == nullptr) return -1;
  }
  LOG_INF(" Init serial %s with baudrate %u start...\r\n", dev, baud_rate);
  m_serial_dev_fd = open(dev, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (m_serial_dev_fd < 0) {
    PrintSystemError(dev);
    LOG_ERR(" Open serial %s failed!\r\n", dev);
  } else {
    LOG_INF(" Open serial %s success!\r\n", dev);
  }
  SetSpeed(m_serial_dev_fd, static_cast<int>(baud_rate));
  m_baud_rate = static_cast<int>(baud_rate);
  return FinishSetup();
}

int CZorLoraSerial::InitSerial(const char *dev, unsigned int baud_rate) { return Init(dev, baud_rate); }

int CZorLoraSerial::FinishSetup() {
  if (SetParity(m_serial_dev_fd, kTransceiverDataBits, kTransceiverStopBits, kTransceiverParity) == 0) {
    LOG_INF(" Set Parity Success!\r\n");
    usleep(kSerialSetupSettleUs);
    return 0;
  }
  LOG_ERR(" Set Parity Error!\r\n");
  usleep(kSerialSetupSettleUs);
  return -1;
}

// A rate missing from kSpeedTable returns -1 with the port untouched: 250000 matches no entry, so
// neither a flush nor tcsetattr runs.
int CZorLoraSerial::SetSpeed(int fd, int speed) {
  struct termios opt;
  if (tcgetattr(fd, &opt) != 0) return -1;
  for (const SpeedEntry &entry : kSpeedTable) {
    if (entry.rate != speed) continue;
    m_baud_rate = speed;
    tcflush(fd, TCIOFLUSH);
    cfsetispeed(&opt, entry.constant);
    cfsetospeed(&opt, entry.constant);
    if (tcsetattr(fd, TCSANOW, &opt) != 0) {
      PrintSystemError("tcsetattr fd1");
      return -1;
    }
    tcflush(fd, TCIOFLUSH);
    return 0;
  }
  return -1;
}

int CZorLoraSerial::SetParity(int fd, int databits, int stopbits, int parity) {
  return SerialLineSetParity(fd, databits, stopbits, parity);
}

// The running total is also the offset of the next write: if 60 of 100 bytes are taken, the next
// call starts at data + 60 with 40 remaining. An error then returns 60, and one on the first write
// returns 0, so a caller must compare the result with len to notice a short frame.
int CZorLoraSerial::SerialWriteData(const unsigned char *data, uint16_t len) {
  if (data == nullptr) return -1;
  int total = 0;
  size_t remaining = len;
  while (remaining > 0) {
    const ssize_t n = RetryEintr([&] { return write(m_serial_dev_fd, data + total, remaining); });
    if (n > 0) {
      total += static_cast<int>(n);
      remaining -= static_cast<size_t>(n);
      continue;
    }
    // The port is non-blocking: a full output buffer is no failure, so wait for
    // room instead of cutting the frame short.
    if (n < 0 && errno == EAGAIN) {
      struct pollfd pfd = {m_serial_dev_fd, POLLOUT, 0};
      if (poll(&pfd, 1, kWriteRoomWaitMs) > 0 && (pfd.revents & POLLOUT) != 0) continue;
    }
    break;
  }
  return total;
}

int CZorLoraSerial::Close() {
  LOG_INF(" Master Serial Close...\r\n");
  // 0 is the never-opened state; descriptor 0 belongs to the process's stdin.
  if (m_serial_dev_fd <= 0) return -1;
  const int ret = close(m_serial_dev_fd);
  // Forgotten, so that a second Close, such as the destructor's, returns -1 instead of closing a
  // descriptor reused since.
  m_serial_dev_fd = -1;
  return ret;
}

int CZorLoraSerial::CloseSerial(int fd) {
  LOG_INF(" Master Serial Close...\r\n");
  if (fd == m_serial_dev_fd) m_serial_dev_fd = -1;
  return close(fd);
}

uint32_t CZorLoraSerial::CalcUWBCrcLikeChip(const unsigned char *data, unsigned int len) {
  // Reflected polynomial 0xEDB88320, one table step per nibble.
  static const uint32_t kNibbleTable[16] = {
      0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC, 0x76DC4190, 0x6B6B51F4, 0x4DB26158, 0x5005713C,
      0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C, 0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C,
  };
  if (data == nullptr || len == 0) return 0;
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned int i = 0; i < len; ++i) {
    // The low nibble goes first, as the reflected form needs. For the single byte 0x00 the
    // register goes 0xFFFFFFFF, 0xB2420DE3, 0x2DFD1072, and the complement gives 0xD202EF8D.
    crc ^= data[i];
    crc = (crc >> 4) ^ kNibbleTable[crc & 0x0F];
    crc = (crc >> 4) ^ kNibbleTable[crc & 0x0F];
  }
  return ~crc;
}
