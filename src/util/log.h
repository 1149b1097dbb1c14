#ifndef ZOR_UTIL_LOG_H
#define ZOR_UTIL_LOG_H

// The system's log lines. Every line leaves in one write(2) so that lines of
// different threads never interleave.
//
//   LOG_INF(" Open serial success!\r\n")   -> "[Inf][zor_lora_serial.cpp:42] Open serial success!\r\n"
//   LOG_ERR("open %s failed\r\n", path)   -> "[Err][file.cpp:7]open ... failed\r\n"
//   LOG_RAW("<ERROR>\t<Zor Lora>\tlength false! len = %d\n", n)
//
// The format after the "[Inf][file:line]" prefix is the system's text as it
// stands, including its own leading blank (or none) and its line end.
//
// A line is formatted on the caller's stack; only a line longer than
// kLineStackSize takes memory from the heap, so the report road's dozens of
// lines per report cost no allocation.

#include <cstdarg>
#include <cstddef>
#include <memory>

namespace zorlog {

constexpr size_t kLineStackSize = 2048;     // bytes of a line formatted without the heap
constexpr size_t kHexDumpInlineBytes = 512;  // bytes of a buffer dumped without the heap

// Base name of a source path ("src/util/aes.cpp" -> "aes.cpp").
const char *BaseName(const char *path);

// "[Inf][file:line]" / "[Err][file:line]" followed by the formatted text.
void Line(const char *level, const char *file, unsigned line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// A line printed exactly as formatted (the tab-separated component lines).
void Raw(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The same to standard error (the lines the system prints there, such as "SetupSerial 1").
void RawErr(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes a finished text to a descriptor in one call (retrying partial writes).
void WriteAll(int fd, const char *text, size_t len);

// Uppercase hexadecimal text of a byte buffer, as the logs show buffers:
//   LOG_INF(" data = %s\r\n", zorlog::HexDump(buf, len).c_str());
// The text lives in the object (on the caller's stack) up to
// kHexDumpInlineBytes of data, so it lasts for the whole log call.
class HexDump {
 public:
  HexDump(const void *data, int len);
  HexDump(const HexDump &) = delete;
  HexDump &operator=(const HexDump &) = delete;
  const char *c_str() const { return m_heap ? m_heap.get() : m_inline; }

 private:
  char m_inline[2 * kHexDumpInlineBytes + 1];
  std::unique_ptr<char[]> m_heap;
};

}  // namespace zorlog

#define LOG_INF(...) ::zorlog::Line("[Inf]", __FILE__, __LINE__, __VA_ARGS__)
#define LOG_ERR(...) ::zorlog::Line("[Err]", __FILE__, __LINE__, __VA_ARGS__)
#define LOG_RAW(...) ::zorlog::Raw(__VA_ARGS__)
#define LOG_STDERR(...) ::zorlog::RawErr(__VA_ARGS__)

#endif
