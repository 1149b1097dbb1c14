#ifndef ZOR_TESTS_UNIT_SUPPORT_PEER_PROCESS_H
#define ZOR_TESTS_UNIT_SUPPORT_PEER_PROCESS_H

// Runs the Python peers of tests/peers from a unit test: a long-running peer
// whose output lines the test reads, or a one-shot tool whose output it takes.
// Every wait is bounded; a peer still running at the end is ended by its pid.

#include <string>
#include <vector>

#include <sys/types.h>

namespace peer_process {

constexpr const char *kPython = "/usr/bin/python3";

struct Result {
  int status = -1;  // exit status, -1 when it did not end in time
  std::string output;
};

// Runs argv (argv[0] a path) in the test tools directory and collects its
// standard output until it ends or timeout_s pass.
Result Run(const std::vector<std::string> &argv, double timeout_s);

class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess();
  PeerProcess(const PeerProcess &) = delete;
  PeerProcess &operator=(const PeerProcess &) = delete;

  // Starts argv in the test tools directory with its output on a pipe.
  bool Start(const std::vector<std::string> &argv);
  // Reads output until a line contains text or timeout_s pass; the line, or "".
  std::string WaitLine(const std::string &text, double timeout_s);
  // Output read so far.
  const std::string &Output() const { return m_output; }
  void Stop();

 private:
  bool ReadSome(double timeout_s);

  pid_t m_pid = -1;
  int m_fd = -1;
  std::string m_output;
  size_t m_scanned = 0;
};

}  // namespace peer_process

#endif
