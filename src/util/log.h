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

#include <cstdarg>
#include <cstddef>
#include <string>

namespace zorlog {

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

std::string VFormat(const char *fmt, va_list ap);

}  // namespace zorlog

#define LOG_INF(...) ::zorlog::Line("[Inf]", __FILE__, __LINE__, __VA_ARGS__)
#define LOG_ERR(...) ::zorlog::Line("[Err]", __FILE__, __LINE__, __VA_ARGS__)
#define LOG_RAW(...) ::zorlog::Raw(__VA_ARGS__)
#define LOG_STDERR(...) ::zorlog::RawErr(__VA_ARGS__)

#endif
