/*
 * Runs the log macros with stdout captured and compares the text that comes out. It covers the
 * level and position prefix, lines shorter and longer than the fixed stack buffer, the hex dump
 * helper, and several threads logging at once.
 */
#include "util/log.h"
#include "support/capture_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

using zor_test::CaptureStdout;

// The prefix has the file's base name without its directories, and no blank after the bracket: the
// blank before "Open" belongs to the message.
TEST(Log, PrefixCarriesBaseNameAndLine) {
  unsigned line = 0;
  std::string out = CaptureStdout([&] {
    // __LINE__ + 1 names the line of the next statement, so the two log calls must directly follow
    // this one, in this order.
    line = __LINE__ + 1;
    LOG_INF(" Open serial success!\r\n");
    LOG_ERR("open %s failed, Err: %s !\r\n", "/x", "No such file");
  });
  EXPECT_EQ(out, "[Inf][log_test.cpp:" + std::to_string(line) + "] Open serial success!\r\n"
                 "[Err][log_test.cpp:" + std::to_string(line + 1) + "]open /x failed, Err: No such file !\r\n");
}

TEST(Log, RawLineIsExact) {
  std::string out = CaptureStdout([] { LOG_RAW("<ERROR>\t<Zor Lora>\tlen = %d\n", 7); });
  EXPECT_EQ(out, "<ERROR>\t<Zor Lora>\tlen = 7\n");
}

TEST(Log, LongLinesAreWhole) {
  std::string hex(5000, 'A');
  std::string out = CaptureStdout([&] { LOG_INF(" data = %s\r\n", hex.c_str()); });
  // Only the length is compared. The "00" stands for a two-digit line number, so the log call has
  // to stay on a line from 10 to 99 of its file.
  EXPECT_EQ(out.size(), std::string("[Inf][log_test.cpp:00] data = \r\n").size() + 5000);
}

// Lines are formatted in a fixed stack buffer and on the heap beyond it; the
// lengths around that border must come out whole and exact.
TEST(Log, LinesAroundTheStackBufferAreExact) {
  const size_t border = zorlog::kLineStackSize;
  for (size_t total : {border - 2, border - 1, border, border + 1, 2 * border + 7}) {
    // The body is one shorter than total because the newline makes up the rest.
    std::string body(total - 1, 'x');
    // A different last character makes a cut or repeated end visible in the comparison.
    body.back() = 'y';
    std::string raw = CaptureStdout([&] { LOG_RAW("%s\n", body.c_str()); });
    EXPECT_EQ(raw, body + "\n") << total;

    unsigned line = 0;
    std::string inf = CaptureStdout([&] {
      line = __LINE__ + 1;
      LOG_INF("%s\r\n", body.c_str());
    });
    EXPECT_EQ(inf, "[Inf][log_test.cpp:" + std::to_string(line) + "]" + body + "\r\n") << total;
  }
}

TEST(Log, HexDumpIsUppercaseHexOfEveryByte) {
  const size_t inline_bytes = zorlog::kHexDumpInlineBytes;
  for (size_t n : {size_t{0}, size_t{1}, size_t{16}, inline_bytes - 1, inline_bytes, inline_bytes + 1, size_t{2118}}) {
    std::vector<unsigned char> bytes(n);
    // The factor is odd, so 256 bytes in a row take 256 different values. The first is 0x0B, which
    // checks that the leading zero is kept.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    std::string want;
    for (unsigned char b : bytes) {
      char two[3];
      std::snprintf(two, sizeof two, "%02X", b);
      want += two;
    }
    EXPECT_EQ(std::string(zorlog::HexDump(bytes.data(), static_cast<int>(n)).c_str()), want) << n;
  }
  // A negative length dumps nothing.
  EXPECT_STREQ(zorlog::HexDump("\x01", -1).c_str(), "");
}

TEST(Log, ThreadsNeverInterleaveInsideALine) {
  std::string out = CaptureStdout([] {
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
      ts.emplace_back([t] {
        // Each thread writes its own letter, so a line with two different letters proves that two
        // calls were mixed.
        std::string body(300, static_cast<char>('a' + t));
        for (int i = 0; i < 200; ++i) LOG_RAW("%s\n", body.c_str());
      });
    // Joining inside the captured function makes sure all output is written before the capture
    // ends.
    for (auto &th : ts) th.join();
  });
  size_t start = 0, lines = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string l = out.substr(start, end - start);
    ASSERT_EQ(l.size(), 300u);
    EXPECT_EQ(l.find_first_not_of(l[0]), std::string::npos);
    start = end + 1;
    ++lines;
  }
  // 8 threads with 200 lines each.
  EXPECT_EQ(lines, 1600u);
}

}  // namespace
