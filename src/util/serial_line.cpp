/*
 * Configures an open serial descriptor by editing a copy of its termios record.
 * SerialLineSetParity reads the current settings, lets the two helpers change the copy and
 * installs it with one tcsetattr, so a rejected parameter never reaches the device. Failures give
 * a message on standard error and -1.
 */
#include "util/serial_line.h"

#include <cerrno>
#include <cstring>
#include <termios.h>

#include "util/log.h"

namespace {

void PrintSystemError(const char *prefix) {
  // Saved first, so that no later call can change it before strerror reads it.
  const int err = errno;
  LOG_STDERR("%s: %s\n", prefix, strerror(err));
}

}  // namespace

int SerialLineApplyParity(struct termios *options, int databits, int stopbits, int parity) {
  // CSIZE is a field of several bits, so the old size must be cleared before CS7 or CS8 is OR-ed
  // in.
  options->c_cflag &= ~CSIZE;
  switch (databits) {
    case 7:
      options->c_cflag |= CS7;
      break;
    case 8:
      options->c_cflag |= CS8;
      break;
    default:
      LOG_STDERR("Unsupported data size\n");
      return -1;
  }

  switch (parity) {
    case 'n':
    case 'N':
      options->c_cflag &= ~PARENB;
      break;
    case 'e':
    case 'E':
      options->c_cflag |= PARENB;
      options->c_cflag &= ~PARODD;
      options->c_iflag |= INPCK;
      break;
    case 'o':
    case 'O':
      options->c_cflag |= (PARENB | PARODD);
      options->c_iflag |= INPCK;
      break;
    case 's':
    case 'S':
      options->c_cflag &= ~PARENB;
      options->c_cflag &= ~CSTOPB;
      break;
    default:
      LOG_STDERR("Unsupported parity\n");
      return -1;
  }

  switch (stopbits) {
    case 1:
      options->c_cflag &= ~CSTOPB;
      break;
    case 2:
      options->c_cflag |= CSTOPB;
      break;
    default:
      LOG_STDERR("Unsupported stop bits\n");
      return -1;
  }
  return 0;
}

void SerialLineApplyRaw(struct termios *options) {
  options->c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | ISIG);
  options->c_oflag &= ~OPOST;
  options->c_cflag &= ~CRTSCTS;
  options->c_iflag &= ~(IGNBRK | ICRNL | IXON | IXOFF);
  options->c_cc[VTIME] = kSerialLineReadTimeoutDs;
  // With VMIN 0 a blocking read returns as soon as some input is there, or with 0 bytes once VTIME
  // runs out.
  options->c_cc[VMIN] = 0;
}

int SerialLineSetParity(int fd, int databits, int stopbits, int parity) {
  struct termios options;
  if (tcgetattr(fd, &options) != 0) {
    PrintSystemError("SetupSerial 1");
    return -1;
  }
  if (SerialLineApplyParity(&options, databits, stopbits, parity) != 0) return -1;
  tcflush(fd, TCIFLUSH);
  SerialLineApplyRaw(&options);
  if (tcsetattr(fd, TCSANOW, &options) != 0) {
    PrintSystemError("SetupSerial 3");
    return -1;
  }
  return 0;
}
