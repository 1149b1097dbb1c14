/*
 * Formats log lines in the caller's stack buffer and hands each finished line to write(2), with no
 * stdio buffering between. Line, Raw and RawErr share FormatAndWrite, which turns to the heap for
 * text that outgrows the buffer. HexDump renders bytes as text to pass as an argument of such a
 * call.
 */
#include "util/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "util/eintr.h"

namespace zorlog {

namespace {

// Formats fmt behind the USED bytes already in the stack buffer BUF and writes
// the whole line; a line that does not fit is formatted again on the heap.
void FormatAndWrite(int fd, char (&buf)[kLineStackSize], size_t used, const char *fmt, va_list ap) {
  // The first pass reads the copy, because ap must stay unread for a possible second pass over the
  // same arguments.
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(buf + used, sizeof buf - used, fmt, copy);
  va_end(copy);
  if (n < 0) n = 0;  // a format error leaves the prefix alone, as an empty text would
  size_t total = used + static_cast<size_t>(n);
  // Strictly less, since vsnprintf's count leaves out the terminator: a total of 2047 fits the
  // 2048-byte buffer, 2048 does not.
  if (total < sizeof buf) {
    WriteAll(fd, buf, total);
    return;
  }
  std::unique_ptr<char[]> big(new char[total + 1]);
  std::memcpy(big.get(), buf, used);
  std::vsnprintf(big.get() + used, static_cast<size_t>(n) + 1, fmt, ap);
  WriteAll(fd, big.get(), total);
}

}  // namespace

const char *BaseName(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void WriteAll(int fd, const char *text, size_t len) {
  while (len > 0) {
    ssize_t w = RetryEintr([&] { return ::write(fd, text, len); });
    if (w < 0) return;
    text += w;
    len -= static_cast<size_t>(w);
  }
}

void Line(const char *level, const char *file, unsigned line, const char *fmt, ...) {
  char buf[kLineStackSize];
  int p = std::snprintf(buf, sizeof buf, "%s[%s:%u]", level, BaseName(file), line);
  // snprintf returns the length it wanted, so a cut prefix is clamped to the 2047 characters
  // really stored.
  size_t used = p < 0 ? 0 : (static_cast<size_t>(p) < sizeof buf ? static_cast<size_t>(p) : sizeof buf - 1);
  va_list ap;
  va_start(ap, fmt);
  FormatAndWrite(STDOUT_FILENO, buf, used, fmt, ap);
  va_end(ap);
}

void Raw(const char *fmt, ...) {
  char buf[kLineStackSize];
  va_list ap;
  va_start(ap, fmt);
  FormatAndWrite(STDOUT_FILENO, buf, 0, fmt, ap);
  va_end(ap);
}

void RawErr(const char *fmt, ...) {
  char buf[kLineStackSize];
  va_list ap;
  va_start(ap, fmt);
  FormatAndWrite(STDERR_FILENO, buf, 0, fmt, ap);
  va_end(ap);
}

HexDump::HexDump(const void *data, int len) {
  static const char kDigits[] = "0123456789ABCDEF";
  // A negative length gives an empty text, like 0.
  size_t n = len > 0 ? static_cast<size_t>(len) : 0;
  char *out = m_inline;
  if (n > kHexDumpInlineBytes) {
    m_heap.reset(new char[2 * n + 1]);
    out = m_heap.get();
  }
  const unsigned char *p = static_cast<const unsigned char *>(data);
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 0x0F];
  }
  out[2 * n] = '\0';
}

}  // namespace zorlog
