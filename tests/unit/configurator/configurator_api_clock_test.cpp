// Clock synchronisation: the cycle's cadence on an injected clock and the
// server time answer's check. No test runs ntpd or sets the clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configurator/configurator_api.h"
#include "configurator/configurator_tasks.h"
#include "support/links_test_support.h"

namespace {

// A wall clock that moves only when the cycle sleeps or a program runs.
struct ClockEnv : CConfiguratorEnv {
  // Both clocks read this one value, so a step of the wall clock shows in the monotonic time too.
  // The large start leaves room to step back without passing zero.
  uint64_t now_ms = 1700000000000ull;
  uint64_t program_ms = 0;  // how long each program run takes
  std::vector<std::vector<std::string>> programs;
  std::vector<uint64_t> sleeps;
  int RunShell(const char *) override {
    // Reaching the shell fails the test: ntpd has to be started through RunProgram, which takes
    // its arguments as separate strings.
    ADD_FAILURE() << "no shell here";
    return -1;
  }
  uint64_t MonotonicMs() override { return now_ms; }
  uint64_t WallMs() override { return now_ms; }
  void SleepUs(uint64_t us) override {
    sleeps.push_back(us);
    // The division drops anything under a millisecond, so a sleep of less than 1000 us is recorded
    // but does not move the clock.
    now_ms += us / 1000;
  }
  int RunProgram(const std::string &command, const std::vector<std::string> &args) override {
    // The command goes in front of its arguments, so index 0 is the program and the peer argument
    // ends up at index 5.
    std::vector<std::string> argv{command};
    argv.insert(argv.end(), args.begin(), args.end());
    programs.push_back(argv);
    now_ms += program_ms;
    return 0;
  }
};

const ServerUtcTiming kTiming;  // the system's 40 s and 15 s

TEST(ServerUtcCycle, UnsynchronisedCycleRunsNtpdWaitsAndSends) {
  ClockEnv env;
  // ntpd's 1.5 s and the 15 s wait use up 16.5 s of the 40 s cycle, which leaves 23.5 s for the
  // second sleep.
  env.program_ms = 1500;
  int sent = 0;
  // Starts above zero so that the reset to 0 after a synchronisation can be seen.
  unsigned cycles = 7;
  const std::string peer = NtpPeerArgument("data.example", 123);
  bool synced_now = false;
  std::string log = links_test::CaptureStdout(
      [&] { synced_now = ServerUtcCycle(env, false, cycles, peer, [&] { ++sent; }, kTiming); });
  EXPECT_TRUE(synced_now);
  EXPECT_EQ(cycles, 0u);
  EXPECT_EQ(sent, 1);
  ASSERT_EQ(env.programs.size(), 1u);
  EXPECT_EQ(env.programs[0], (std::vector<std::string>{"ntpd", "-n", "-d", "-q", "-p", "data.example:123"}));
  // 15 s after ntpd, then the rest of the 40 s cycle.
  EXPECT_EQ(env.sleeps, (std::vector<uint64_t>{15000000, 40000000 - 16500000}));
  EXPECT_NE(log.find("]start ntp :ntpd -n -d -q -p data.example:123\r\n"), std::string::npos) << log;
}

TEST(ServerUtcCycle, SynchronisedEvery45thCycle) {
  ClockEnv env;
  int sent = 0;
  // The caller owns the count and the cycle updates it by reference, so it has to live across all
  // the calls. At 40 s a cycle, 45 cycles put 30 minutes between synchronisations.
  unsigned cycles = 0;
  std::vector<int> synchronised_at;
  links_test::CaptureStdout([&] {
    for (int i = 1; i <= 90; ++i)
      if (ServerUtcCycle(env, true, cycles, "h:1", [&] { ++sent; }, kTiming)) synchronised_at.push_back(i);
  });
  EXPECT_EQ(synchronised_at, (std::vector<int>{45, 90}));
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(env.programs.size(), 2u);
  // Cycles 1 to 44 only sleep the whole 40 s.
  ASSERT_GE(env.sleeps.size(), 44u);
  // Stops at 44 because the next entries belong to the 45th cycle, which splits its time into 15 s
  // after ntpd and the remaining 25 s.
  for (int i = 0; i < 44; ++i) EXPECT_EQ(env.sleeps[i], 40000000u) << i;
}

// The second sleep is 40 s minus ntpd's run and the 15 s wait, and is left out when nothing
// remains. A run of 24999 ms gives 39999 ms used and 1 ms to sleep. With the clock stepped back 20
// s the elapsed time is -5 s, which must end the cycle rather than lengthen the sleep to 45 s.
TEST(ServerUtcCycle, CycleSleepEdges) {
  const struct {
    const char *name;
    int64_t program_ms;  // ntpd's run; negative: the clock was stepped back
    std::vector<uint64_t> sleeps;
  } cases[] = {
      {"ntpd takes 30 s: no sleep", 30000, {15000000}},
      {"cycle of exactly 40 s: no sleep", 25000, {15000000}},
      {"cycle 1 ms short of 40 s", 24999, {15000000, 1000}},
      {"clock stepped back 20 s", -20000, {15000000}},
  };
  for (const auto &c : cases) {
    ClockEnv env;
    // A negative run wraps to a huge unsigned value, and adding it to now_ms wraps again, which
    // moves the clock back by the intended 20 s.
    env.program_ms = static_cast<uint64_t>(c.program_ms);
    unsigned cycles = 0;
    links_test::CaptureStdout([&] { ServerUtcCycle(env, false, cycles, "h:1", [] {}, kTiming); });
    EXPECT_EQ(env.sleeps, c.sleeps) << c.name;
  }
}

// The host comes from the platform: whatever it holds stays inside one
// argument, whole.
TEST(ServerUtcCycle, HostStaysOneWholeArgument) {
  // Holds characters that a shell would act on, spaces that would split the text, and enough
  // length to reveal truncation.
  const std::string host = "a;reboot $(id) `x` " + std::string(300, 'h');
  ClockEnv env;
  unsigned cycles = 0;
  links_test::CaptureStdout(
      [&] { ServerUtcCycle(env, false, cycles, NtpPeerArgument(host, 65535), [] {}, kTiming); });
  ASSERT_EQ(env.programs.size(), 1u);
  // Splitting the host at its three spaces would make nine elements instead of six.
  ASSERT_EQ(env.programs[0].size(), 6u);
  EXPECT_EQ(env.programs[0][5], host + ":65535");
}

// ---------------------------------------------------------------- answer

std::vector<char> Answer(uint32_t server_time, unsigned char subcode = 1, unsigned char version = 2) {
  // Bytes that are not set below stay 0. The time occupies the last four bytes, 22 to 25, so a
  // length of 25 already cuts it short.
  std::vector<char> f(26, 0);
  f[0] = 0x19;
  f[1] = 0x18;
  f[19] = 0x0C;
  f[20] = static_cast<char>(subcode);
  f[21] = static_cast<char>(version);
  // Lowest byte first: 1000 is 0x3E8 and becomes E8 03 00 00.
  for (int i = 0; i < 4; ++i) f[22 + i] = static_cast<char>(server_time >> (8 * i));
  return f;
}

gateway_param_t Param(uint8_t status) {
  gateway_param_t p{};
  p.len = 12;
  p.data[kGatewayParamStatusByte] = status;
  return p;
}

// The limit is inclusive on both sides: 2 s passes and 3 s does not. The offset of -1700000000
// makes the server time 0, a gap that must not wrap round into a small one.
TEST(ServerUtcAnswer, WithinTwoSecondsIsSynchronised) {
  const uint32_t local = 1700000000u;
  const struct {
    int64_t offset;  // server - local
    ServerUtcOutcome outcome;
  } cases[] = {{0, ServerUtcOutcome::kSynchronised},     {2, ServerUtcOutcome::kSynchronised},
               {-2, ServerUtcOutcome::kSynchronised},    {3, ServerUtcOutcome::kNotSynchronised},
               {-3, ServerUtcOutcome::kNotSynchronised}, {-1700000000, ServerUtcOutcome::kNotSynchronised}};
  for (const auto &c : cases) {
    std::vector<char> f = Answer(static_cast<uint32_t>(local + c.offset));
    gateway_param_t p = Param(0);
    // Starts with an outcome that none of the cases expects, so a result that was never assigned
    // cannot pass.
    ServerUtcOutcome got = ServerUtcOutcome::kIgnored;
    links_test::CaptureStdout([&] { got = ApplyServerUtcAnswer(f.data(), 26, 3, local, p); });
    EXPECT_EQ(got, c.outcome) << c.offset;
  }
}

// Byte 22 is the lowest: 01 02 00 00 is 513.
TEST(ServerUtcAnswer, TimeIsLittleEndian) {
  // The time bytes are written by hand, so the check does not lean on the byte order used by
  // Answer. Read the other way round they would be 16908288, far from the local 514.
  std::vector<char> f = Answer(0);
  f[22] = 0x01;
  f[23] = 0x02;
  gateway_param_t p = Param(0);
  ServerUtcOutcome got = ServerUtcOutcome::kIgnored;
  std::string log = links_test::CaptureStdout([&] { got = ApplyServerUtcAnswer(f.data(), 26, 3, 514, p); });
  EXPECT_EQ(got, ServerUtcOutcome::kSynchronised);
  EXPECT_NE(log.find("]local_utc_time:514, server_utc_time:513\r\n"), std::string::npos) << log;
}

TEST(ServerUtcAnswer, StatusBits) {
  const uint32_t local = 1000;
  const struct {
    const char *name;
    uint8_t before;
    int64_t offset;
    uint8_t after;
  } cases[] = {
      // Success: bits 7..6 to 01, bits 5..0 kept.
      {"success from 0", 0x00, 1, 0x40},
      {"success keeps 5..0", 0xBF, 0, 0x7F},
      // Failure: only bit 5 cleared; 7..6 keep the last success.
      {"failure after success", 0x7C, 5, 0x5C},
      {"failure keeps 7..6 and 4..0", 0xFF, -9, 0xDF},
  };
  // In binary, success turns 10111111 into 01111111, and failure turns 01111100 into 01011100.
  // Offsets 1 and 0 are within the two seconds, 5 and -9 are outside.
  for (const auto &c : cases) {
    std::vector<char> f = Answer(static_cast<uint32_t>(local + c.offset));
    gateway_param_t p = Param(c.before);
    links_test::CaptureStdout([&] { ApplyServerUtcAnswer(f.data(), 26, 3, local, p); });
    EXPECT_EQ(p.data[kGatewayParamStatusByte], c.after) << c.name;
  }
}

TEST(ServerUtcAnswer, IgnoredAnswersChangeNothing) {
  const struct {
    const char *name;
    std::vector<char> frame;
    int len;
    const char *line;
  } cases[] = {
      {"SUBCODE 0", Answer(1000, 0), 26, "[Err]"},
      {"SUBCODE 2", Answer(1000, 2), 26, "[Err]"},
      {"prot_version 3", Answer(1000, 1, 3), 26, "] Uknow prot_version = 3\r\n"},
      {"no time field", Answer(1000), 25, "[Err]"},
      {"header only", Answer(1000), 21, "[Err]"},
  };
  // The answers carry the same time as the local clock, so any of them would synchronise if it
  // were not refused, and the status would then change from 0x9C to 0x5C.
  for (const auto &c : cases) {
    gateway_param_t p = Param(0x9C);
    ServerUtcOutcome got = ServerUtcOutcome::kSynchronised;
    std::string log =
        links_test::CaptureStdout([&] { got = ApplyServerUtcAnswer(c.frame.data(), c.len, 3, 1000, p); });
    EXPECT_EQ(got, ServerUtcOutcome::kIgnored) << c.name;
    EXPECT_EQ(p.data[kGatewayParamStatusByte], 0x9C) << c.name;
    EXPECT_NE(log.find(c.line), std::string::npos) << c.name << ": " << log;
    // The success and the failure line both contain this word, so its absence shows that neither
    // was logged.
    EXPECT_EQ(log.find("synchronous"), std::string::npos) << c.name;
  }
}

TEST(ServerUtcAnswer, HandledAnswerLogsItsLines) {
  std::vector<char> f = Answer(1000);
  gateway_param_t p = Param(0);
  std::string log = links_test::CaptureStdout([&] { ApplyServerUtcAnswer(f.data(), 26, 3, 1000, p); });
  // The search text stops at the colon after the file name, so the source line number in the log
  // is free to change.
  EXPECT_NE(log.find("[Inf][configurator_api_clock.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find("] In Server UTC Request  GET Respond = 1, socket_key = 3, prot_version = 2\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] ntp synchronous ok\r\n"), std::string::npos);
  // A server time 1000 s ahead takes the failure path, whose line is logged as an error instead of
  // as information.
  f = Answer(2000);
  log = links_test::CaptureStdout([&] { ApplyServerUtcAnswer(f.data(), 26, 3, 1000, p); });
  EXPECT_NE(log.find("[Err][configurator_api_clock.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find("] ntp synchronous false\r\n"), std::string::npos) << log;
}

}  // namespace
