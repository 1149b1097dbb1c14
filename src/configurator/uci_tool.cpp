/*
 * Starts a program directly from an argument list, optionally collects its standard output through
 * a pipe, and waits for it to end. The order matters: the parent closes its write end after the
 * spawn, reads until end of file, and only then waits for the exit status.
 */
#include "configurator/uci_tool.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/eintr.h"

extern char **environ;

namespace {

// The tool must not inherit the process's blocked timer signal or its ignored
// SIGPIPE: it runs with the default dispositions a shell would give it.
void PrepareSpawnAttributes(posix_spawnattr_t *attr) {
  posix_spawnattr_init(attr);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(attr, &empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGALRM);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(attr, &defaults);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace

int RunConfigTool(const std::string &command, const std::vector<std::string> &args, std::string *out,
                  size_t max_out) {
  std::vector<char *> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char *>(command.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  int pipe_fd[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out != nullptr) {
    // O_CLOEXEC keeps the pipe's own descriptors out of the child; the copy made by dup2 stays
    // open there as standard output.
    if (pipe2(pipe_fd, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return -1;
    }
    posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], STDOUT_FILENO);
  }
  posix_spawnattr_t attr;
  PrepareSpawnAttributes(&attr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, command.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this end, the read loop would never see end of file.
  if (out != nullptr) close(pipe_fd[1]);
  if (rc != 0) {
    if (out != nullptr) close(pipe_fd[0]);
    return -1;
  }

  if (out != nullptr) {
    out->clear();
    char buf[512];
    for (;;) {
      ssize_t n = RetryEintr([&] { return read(pipe_fd[0], buf, sizeof buf); });
      if (n <= 0) break;
      // With max_out 20 and 15 bytes stored, a read of 10 keeps 5. Reading goes on so that the
      // tool does not block on a full pipe.
      size_t room = max_out > out->size() ? max_out - out->size() : 0;
      out->append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    }
    close(pipe_fd[0]);
  }

  int status = 0;
  pid_t w = RetryEintr([&] { return waitpid(pid, &status, 0); });
  // A tool killed by a signal has no exit status and gives -1.
  if (w < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
