// The modem's AT reply lines, as the settings store reads them from the
// modem port after each command: the port is a pty whose other end holds
// the input as the modem's answer (any bytes, any line lengths, lines cut
// off by the end of the answer).
//
// Input: command (1 byte), SIM card (1 byte), the modem's answer.

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "configurator/parameters_config.h"
#include "fuzz/fuzz_support.h"

namespace {

const char *const kCommands[] = {
    "AT+CPIN?\r\n",      "AT+CSQ\r\n",        "AT+CICCID\r\n",  "AT+CNSMOD?\r\n", "ate0\r\n",
    "at+dialmode=0\r\n", "at+dialmode?\r\n",  "AT+CGATT?\r\n",  "AT+CPSI?\r\n",   "AT+CFUN=0\r\n",
    "AT+CFUN=1\r\n",     "at+crest\r\n",
};

struct Modem {
  Modem() {
    char name[64] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) std::abort();
    // Raw, as the modem's USB port is: the answer reaches the reader byte for byte.
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    path = name;
  }
  // The commands the store wrote are read off and dropped.
  void Drain() {
    char buf[512];
    while (read(master, buf, sizeof buf) > 0) {
    }
  }
  int master = -1;
  int slave = -1;
  std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zor_fuzz::QuietLogs();
  static Modem *modem = new Modem();
  static CParametersConfig *store = zor_fuzz::Store(modem->path.c_str());
  static unsigned runs = 0;
  // The store notes failed exchanges in a file of the working directory.
  if (++runs % 1024 == 0) truncate((zor_fuzz::TempDir() + "/4g_test.txt").c_str(), 0);

  zor_fuzz::Input in(data, size);
  const char *command = kCommands[in.Byte() % (sizeof kCommands / sizeof kCommands[0])];
  const unsigned char card = static_cast<unsigned char>(1 + in.Byte() % 2);
  // A pty holds a few kilobytes of unread input.
  const std::vector<uint8_t> answer = in.Bytes(2048);

  modem->Drain();
  tcflush(modem->slave, TCIFLUSH);
  if (!answer.empty()) (void)!write(modem->master, answer.data(), answer.size());
  const int r = store->Read4GInfoFromSIM(command, card);
  FUZZ_CHECK(r == 1 || r == -1 || r == -2);
  char iccid[64] = {};
  char op = 0;
  store->Get4GInfoICCID(card, iccid, &op);
  modem->Drain();
  return 0;
}
