/*
 * Starts the Python modem peer as a child process, waits until its link appears, and stops it
 * again when the object is destroyed.
 */
#include "support/modem_peer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace modem_peer {

ModemPeer::ModemPeer(const std::string &path, const std::vector<std::string> &args, const std::string &log) {
  // A link left by an earlier run would end the wait below at once.
  unlink(path.c_str());
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(ZOR_TEST_TOOLS_DIR) + "/peers/modem.py",
                                   "--link", path, "--log", log};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ == 0) {
    std::vector<char *> cargv;
    for (auto &a : argv) cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    execv(cargv[0], cargv.data());
    // Reached only if execv fails; _exit keeps the child from running the test process's exit
    // handlers.
    _exit(127);
  }
  // The link appears once the peer has opened its pty; bounded to 5 s.
  for (int i = 0; i < 500 && access(path.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

ModemPeer::~ModemPeer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    // Reaps the child, so the peer is gone when the destructor returns.
    waitpid(pid_, &status, 0);
  }
}

}  // namespace modem_peer
