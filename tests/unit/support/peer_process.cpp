/*
 * Starts child processes with their standard output on a pipe and reads that pipe against a
 * steady-clock deadline. Spawn hands back a process id and the read end of the pipe, and Reap
 * collects the process, with SIGKILL when it outlasts its time. Run chains spawn, read and reap in
 * one call, while PeerProcess keeps the same two handles between calls until Stop releases them.
 * Start has to come before WaitLine, which otherwise has no pipe to read and returns an empty
 * string.
 */
#include "support/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

extern char **environ;

namespace peer_process {
namespace {

using Clock = std::chrono::steady_clock;

pid_t Spawn(const std::vector<std::string> &argv, int *out_fd) {
  // Everything the child needs is made before fork: the test process has
  // threads, so the child may only make async-signal-safe calls.
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  static std::string extra[] = {"PYTHONDONTWRITEBYTECODE=1", "PYTHONUNBUFFERED=1"};
  std::vector<char *> env;
  for (char **e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (std::string &e : extra) env.push_back(const_cast<char *>(e.c_str()));
  env.push_back(nullptr);
  int fds[2];
  // Close-on-exec keeps both ends out of the executed program and of peers started later; the copy
  // that dup2 puts on standard output does not carry the flag and so survives execve.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    // A failed chdir or execve reaches the parent as exit status 127, not as a failed Spawn.
    if (chdir(ZOR_TEST_TOOLS_DIR) != 0) _exit(127);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  // If the parent kept a write end, read would not report end of file after the child exits.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  *out_fd = fds[0];
  return pid;
}

// Waits for pid up to timeout_s; its status, or -1 (then it is killed).
int Reap(pid_t pid, double timeout_s) {
  auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
  int status = 0;
  while (Clock::now() < deadline) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    usleep(10 * 1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

Result Run(const std::vector<std::string> &argv, double timeout_s) {
  Result result;
  int fd = -1;
  pid_t pid = Spawn(argv, &fd);
  if (pid < 0) return result;
  auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
  char buf[4096];
  while (true) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) break;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  double rest = std::chrono::duration<double>(deadline - Clock::now()).count();
  // The exit itself gets at least 0.1 s: output that ends at 1.95 s of a 2 s limit leaves 0.05 s,
  // which is raised to 0.1.
  result.status = Reap(pid, rest > 0.1 ? rest : 0.1);
  return result;
}

PeerProcess::~PeerProcess() { Stop(); }

bool PeerProcess::Start(const std::vector<std::string> &argv) {
  m_pid = Spawn(argv, &m_fd);
  return m_pid > 0;
}

bool PeerProcess::ReadSome(double timeout_s) {
  if (m_fd < 0) return false;
  struct pollfd p = {m_fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout_s * 1000)) <= 0) return false;
  char buf[4096];
  ssize_t n = read(m_fd, buf, sizeof buf);
  if (n <= 0) return false;
  m_output.append(buf, static_cast<size_t>(n));
  return true;
}

std::string PeerProcess::WaitLine(const std::string &text, double timeout_s) {
  auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
  while (true) {
    // With "a", newline, "ready 5", newline held and "ready" sought, pos is 2, begin 2 and end 9;
    // m_scanned becomes 10, so the same line is not returned twice. A match whose newline has not
    // arrived waits for more output.
    size_t pos = m_output.find(text, m_scanned);
    if (pos != std::string::npos) {
      size_t begin = m_output.rfind('\n', pos);
      begin = begin == std::string::npos ? 0 : begin + 1;
      size_t end = m_output.find('\n', pos);
      if (end != std::string::npos) {
        m_scanned = end + 1;
        return m_output.substr(begin, end - begin);
      }
    }
    double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0 || !ReadSome(left)) return "";
  }
}

void PeerProcess::Stop() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    Reap(m_pid, 5.0);
    m_pid = -1;
  }
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
}

}  // namespace peer_process
