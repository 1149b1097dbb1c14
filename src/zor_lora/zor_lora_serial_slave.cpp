/*
 * Opens the port that leads to the transceiver's bootloader, sets its speed and line format, and
 * passes single reads and writes through. InitSlave stores the descriptor in m_fd, applies the
 * speed and then changes the line format on top of it. The read, write and CloseSlave calls refuse
 * to work while m_fd is 0 or negative, which is the case before InitSlave and again after the port
 * is closed.
 */
#include "zor_lora/zor_lora_serial_slave.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "util/serial_line.h"
#include "util/log.h"

namespace {

struct SpeedEntry {
  int rate;
  speed_t constant;
};

// Walked whole: the speeds from 115200 down are listed twice, so most are
// applied twice.
const SpeedEntry kSlaveSpeedTable[] = {
    {115200, B115200}, {57600, B57600}, {38400, B38400}, {19200, B19200}, {9600, B9600},  {4800, B4800},
    {2400, B2400},     {1200, B1200},   {300, B300},     {115200, B115200}, {38400, B38400}, {19200, B19200},
    {9600, B9600},     {4800, B4800},   {2400, B2400},   {1200, B1200},   {300, B300},
};

void PrintSystemError(const char *prefix) {
  const int err = errno;
  LOG_STDERR("%s: %s\n", prefix, strerror(err));
}

}  // namespace

CZorLoraSerialSlave::CZorLoraSerialSlave(const char *dev_path)
    : m_baud(0), m_fd(0), m_dev_path(dev_path != nullptr ? dev_path : sbl::kSlavePort) {}

CZorLoraSerialSlave::~CZorLoraSerialSlave() { CloseSlave(); }

int CZorLoraSerialSlave::InitSlave() {
  LOG_RAW("<INFO>\t<Zor Lora>\tInit Slave serial start...\n");
  m_fd = open(m_dev_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (m_fd < 0) {
    PrintSystemError(m_dev_path.c_str());
    LOG_RAW("<ERROR>\t<Zor Lora>\tOpen serial failed!\n");
  } else {
    LOG_RAW("<INFO>\t<Zor Lora>\tOpen serial success!\n");
  }
  SetSpeed(m_fd, sbl::kSlaveBaudRate);

  struct termios options;
  bool ok = false;
  // Read back only after SetSpeed, so the settings changed below already carry the new speed and
  // tcsetattr keeps it.
  if (tcgetattr(m_fd, &options) != 0) {
    PrintSystemError("SetupSerial 1");
  } else {
    // CSIZE is a multi-bit field, so it is cleared before CS8 is set. Without CSTOPB and PARENB a
    // character has one stop bit and no parity.
    options.c_cflag &= ~CSIZE;
    options.c_cflag |= CS8;
    options.c_cflag &= ~(CSTOPB | PARENB);
    options.c_iflag |= INPCK;
    tcflush(m_fd, TCIFLUSH);
    SerialLineApplyRaw(&options);
    if (tcsetattr(m_fd, TCSANOW, &options) != 0) {
      PrintSystemError("SetupSerial 3");
    } else {
      ok = true;
    }
  }
  if (ok) {
    LOG_RAW("<INFO>\t<Zor Lora>\tSet Parity Success!\n");
    usleep(sbl::kPortSetupSettleUs);
    return 0;
  }
  LOG_RAW("<ERROR>\t<Zor Lora>\tSet Parity Error!\n");
  usleep(sbl::kPortSetupSettleUs);
  return -1;
}

int CZorLoraSerialSlave::InitSerial() { return InitSlave(); }

// The loop goes on after a match: 57600 is found once, while 115200 is found twice and so flushed
// and set twice. A rate that is not in the table changes nothing.
void CZorLoraSerialSlave::SetSpeed(int fd, int speed) {
  struct termios opt;
  std::memset(&opt, 0, sizeof opt);
  tcgetattr(fd, &opt);
  for (const SpeedEntry &entry : kSlaveSpeedTable) {
    if (entry.rate != speed) continue;
    m_baud = static_cast<uint32_t>(speed);
    tcflush(fd, TCIOFLUSH);
    cfsetispeed(&opt, entry.constant);
    cfsetospeed(&opt, entry.constant);
    if (tcsetattr(fd, TCSANOW, &opt) != 0) {
      PrintSystemError("tcsetattr fd1");
      return;
    }
    tcflush(fd, TCIOFLUSH);
  }
}

int CZorLoraSerialSlave::SetParity(int fd, int databits, int stopbits, int parity) {
  return SerialLineSetParity(fd, databits, stopbits, parity);
}

int CZorLoraSerialSlave::SerialWriteControlSlave(const char *data, int len) {
  // Before InitSlave the descriptor is 0, the process's stdin: never touch it.
  if (m_fd <= 0 || data == nullptr || len < 0) {
    // Set by hand because no system call ran: a caller that tests errno after -1 sees EBADF and
    // not a value left by an earlier call. A full output buffer gives EAGAIN instead.
    errno = EBADF;
    return -1;
  }
  return static_cast<int>(write(m_fd, data, static_cast<size_t>(len)));
}

int CZorLoraSerialSlave::SerialReadControlSlave(unsigned char *buf, int size) {
  if (m_fd <= 0 || buf == nullptr || size < 0) {
    errno = EBADF;
    return -1;
  }
  return static_cast<int>(read(m_fd, buf, static_cast<size_t>(size)));
}

int CZorLoraSerialSlave::SerialControlSlave(const char *, int, char *) { return 0; }

int CZorLoraSerialSlave::CloseSlave() {
  LOG_RAW("<INFO>\t<Zor Lora>\tSlave Serial Close...\n");
  // 0 is the never-opened state; descriptor 0 belongs to the process's stdin.
  if (m_fd <= 0) return -1;
  const int ret = close(m_fd);
  // Forgotten so that the destructor cannot close a descriptor reused since.
  m_fd = -1;
  return ret;
}

// Clears m_fd first when fd is the object's own port, so the destructor does not close it a second
// time.
int CZorLoraSerialSlave::CloseSerial(int fd) {
  LOG_RAW("<INFO>\t<Zor Lora>\tSlave Serial Close...\n");
  if (fd == m_fd) m_fd = -1;
  return close(fd);
}
