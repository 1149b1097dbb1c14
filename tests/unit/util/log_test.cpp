#include "util/log.h"
#include "zor_lora/capture_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

using zor_test::CaptureStdout;

TEST(Log, PrefixCarriesBaseNameAndLine) {
  unsigned line = 0;
  std::string out = CaptureStdout([&] {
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
  EXPECT_EQ(out.size(), std::string("[Inf][log_test.cpp:00] data = \r\n").size() + 5000);
}

TEST(Log, ThreadsNeverInterleaveInsideALine) {
  std::string out = CaptureStdout([] {
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
      ts.emplace_back([t] {
        std::string body(300, static_cast<char>('a' + t));
        for (int i = 0; i < 200; ++i) LOG_RAW("%s\n", body.c_str());
      });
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
  EXPECT_EQ(lines, 1600u);
}

}  // namespace
