/*
 * Tests the restart decision of timerFunc and the recognition of heartbeat datagrams. The clock
 * and the script runner are passed in as functions, so no time passes and no script runs. The
 * arrival time of the newest heartbeat is a global that both the tests and timerFunc write; the
 * fake runner records its value at each call, which makes the order of storing and running
 * visible. timerFunc returns 1 when it restarted and 0 when it did nothing.
 */
#include "watchdog/watchdog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The check's clock and script runner, driven by the test.
int64_t g_now = 0;
struct Run {
  std::string command;
  int32_t heart_at_run;  // arrival time as the script saw it
};
std::vector<Run> g_runs;

int64_t FakeClock() { return g_now; }
int FakeRunner(const char *command) {
  // The heartbeat time is read during the call, not after timerFunc returns, when its earlier
  // value would be gone.
  g_runs.push_back({command, g_newest_sniffer_heart.load()});
  return 0;
}

class TimerFunc : public ::testing::Test {
 protected:
  // Both are globals that outlive a test, so they are reset to keep the tests independent of their
  // order.
  void SetUp() override {
    g_runs.clear();
    g_newest_sniffer_heart.store(0);
  }
  // Sets the fake time before the call and keeps what was printed in output for the test to
  // compare.
  int Check(int64_t now) {
    g_now = now;
    testing::internal::CaptureStdout();
    int r = timerFunc(&FakeClock, &FakeRunner);
    output = testing::internal::GetCapturedStdout();
    return r;
  }
  std::string output;
};

constexpr int64_t kS = 1766355000;  // some whole second in 2025

TEST_F(TimerFunc, TenSecondsOfSilenceIsTolerated) {
  g_newest_sniffer_heart.store(static_cast<int32_t>(kS));
  // The limit is inclusive: an age of exactly 10 seconds is still quiet.
  for (int64_t age : {0, 1, 9, 10}) {
    EXPECT_EQ(Check(kS + age), 0) << age;
    EXPECT_TRUE(g_runs.empty()) << age;
    EXPECT_EQ(output, "");
  }
  EXPECT_EQ(g_newest_sniffer_heart.load(), kS);
}

TEST_F(TimerFunc, ElevenSecondsRestartsZorOnce) {
  g_newest_sniffer_heart.store(static_cast<int32_t>(kS));
  EXPECT_EQ(Check(kS + 11), 1);
  // The kill script runs twice before the run script.
  ASSERT_EQ(g_runs.size(), 3u);
  EXPECT_EQ(g_runs[0].command, "/home/quorvy_zor/kill_zor.sh");
  EXPECT_EQ(g_runs[1].command, "/home/quorvy_zor/kill_zor.sh");
  EXPECT_EQ(g_runs[2].command, "/home/quorvy_zor/run_zor.sh");
  // The arrival time is the check's time before the run script starts.
  EXPECT_EQ(g_runs[1].heart_at_run, kS);
  EXPECT_EQ(g_runs[2].heart_at_run, kS + 11);
  EXPECT_EQ(g_newest_sniffer_heart.load(), kS + 11);
  EXPECT_EQ(output, "<Watchdog>\tDouble mode sniffer was die,already restart!\n");
  // The restart counts as a heartbeat: quiet until more than 10 s after it.
  g_runs.clear();
  // Counted from the restart at kS + 11, these checks are at ages 2 and 10, and the one at kS + 22
  // is at 11.
  EXPECT_EQ(Check(kS + 13), 0);
  EXPECT_EQ(Check(kS + 21), 0);
  EXPECT_TRUE(g_runs.empty());
  EXPECT_EQ(Check(kS + 22), 1);
  EXPECT_EQ(g_runs.size(), 3u);
}

TEST_F(TimerFunc, FirstCheckAfterStartRestarts) {
  // No heartbeat yet: the arrival time is still 0.
  EXPECT_EQ(Check(kS), 1);
  EXPECT_EQ(g_runs.size(), 3u);
  EXPECT_EQ(g_newest_sniffer_heart.load(), kS);
}

TEST_F(TimerFunc, ClockStepBackwardWaitsUntilTheStoredTimeIsPassed) {
  g_newest_sniffer_heart.store(static_cast<int32_t>(kS));
  // The age is negative here, -3600, and counts as no silence. After such a step a dead sniffer is
  // noticed only once the clock is more than ten seconds past the stored time.
  EXPECT_EQ(Check(kS - 3600), 0);
  EXPECT_EQ(Check(kS), 0);
  EXPECT_EQ(Check(kS + 10), 0);
  EXPECT_TRUE(g_runs.empty());
  EXPECT_EQ(Check(kS + 11), 1);
}

TEST_F(TimerFunc, ClockStepForwardRestartsOnce) {
  g_newest_sniffer_heart.store(static_cast<int32_t>(kS));
  // A jump of a day looks like a day of silence. The restart stores the new time, so the check two
  // seconds later is quiet again.
  EXPECT_EQ(Check(kS + 86400), 1);
  EXPECT_EQ(g_runs.size(), 3u);
  EXPECT_EQ(g_newest_sniffer_heart.load(), kS + 86400);
  EXPECT_EQ(Check(kS + 86402), 0);
  EXPECT_EQ(g_runs.size(), 3u);
}

// Two leading bytes decide, 0F then 0D, and whatever follows is ignored. The strings are built
// with explicit lengths, so the size passed on is exact.
TEST(SnifferHeart, Recognition) {
  struct Case {
    std::string data;
    bool heart;
  };
  const std::vector<Case> cases = {
      {std::string("\x0F\x0D", 2), true},
      {std::string("\x0F\x0D") + std::string(98, 'z'), true},
      {std::string("\x0F", 1), false},
      {std::string(), false},
      {std::string("\x0D\x0F", 2), false},
      {std::string("\x0F\x0E", 2), false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(IsSnifferHeart(c.data.data(), static_cast<int>(c.data.size())), c.heart) << c.data.size();
  // The bytes match, but a negative length, such as a failed receive returns, must not count as a
  // heartbeat.
  EXPECT_FALSE(IsSnifferHeart("\x0F\x0D", -1));
}

}  // namespace
