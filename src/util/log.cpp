#include "log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace zorlog {

const char *BaseName(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

std::string VFormat(const char *fmt, va_list ap) {
  char stack[1024];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(stack, sizeof stack, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof stack) return std::string(stack, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&big[0], big.size(), fmt, ap);
  big.resize(static_cast<size_t>(n));
  return big;
}

void WriteAll(int fd, const char *text, size_t len) {
  while (len > 0) {
    ssize_t w = ::write(fd, text, len);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += w;
    len -= static_cast<size_t>(w);
  }
}

void Line(const char *level, const char *file, unsigned line, const char *fmt, ...) {
  char prefix[160];
  int p = std::snprintf(prefix, sizeof prefix, "%s[%s:%u]", level, BaseName(file), line);
  va_list ap;
  va_start(ap, fmt);
  std::string body = VFormat(fmt, ap);
  va_end(ap);
  std::string out;
  out.reserve(static_cast<size_t>(p) + body.size());
  out.append(prefix, static_cast<size_t>(p > 0 ? p : 0));
  out += body;
  WriteAll(STDOUT_FILENO, out.data(), out.size());
}

void Raw(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string body = VFormat(fmt, ap);
  va_end(ap);
  WriteAll(STDOUT_FILENO, body.data(), body.size());
}

void RawErr(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string body = VFormat(fmt, ap);
  va_end(ap);
  WriteAll(STDERR_FILENO, body.data(), body.size());
}

}  // namespace zorlog
