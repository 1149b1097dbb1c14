#ifndef ZOR_TESTS_UNIT_SUPPORT_MODEM_PEER_H
#define ZOR_TESTS_UNIT_SUPPORT_MODEM_PEER_H

// A running modem peer (tests/peers/modem.py) whose pty slave is linked at
// path; it logs the AT commands it gets to log and ends with the object.

#include <sys/types.h>

#include <string>
#include <vector>

namespace modem_peer {

class ModemPeer {
 public:
  ModemPeer(const std::string &path, const std::vector<std::string> &args, const std::string &log);
  ~ModemPeer();
  ModemPeer(const ModemPeer &) = delete;
  ModemPeer &operator=(const ModemPeer &) = delete;

 private:
  pid_t pid_ = -1;
};

}  // namespace modem_peer

#endif
