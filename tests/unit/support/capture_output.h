/*
 * Points stdout or stderr at a temporary file while a callable runs, then restores the descriptor
 * and returns the file's text.
 */
#ifndef ZOR_TESTS_UNIT_SUPPORT_CAPTURE_OUTPUT_H
#define ZOR_TESTS_UNIT_SUPPORT_CAPTURE_OUTPUT_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace zor_test {

// What the process writes to descriptor fd (stdout or stderr) while fn runs.
template <typename Fn>
std::string CaptureFd(int fd, Fn fn) {
  // Without this, text buffered earlier would land in the capture; the flush after fn keeps its
  // own output from leaking past the restore.
  fflush(nullptr);
  const int saved = dup(fd);
  char path[] = "/tmp/zor_capture_XXXXXX";
  const int tmp = mkstemp(path);
  dup2(tmp, fd);
  fn();
  fflush(nullptr);
  dup2(saved, fd);
  close(saved);
  std::string out;
  // The duplicate shares its offset with tmp, which now stands at the end.
  lseek(tmp, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(tmp, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(tmp);
  unlink(path);
  return out;
}

template <typename Fn>
std::string CaptureStdout(Fn fn) {
  return CaptureFd(STDOUT_FILENO, fn);
}

template <typename Fn>
std::string CaptureStderr(Fn fn) {
  return CaptureFd(STDERR_FILENO, fn);
}

}  // namespace zor_test

#endif
