/*
 * Drives the gateway's link supervision against a hand-set clock and in-memory settings, so that
 * eight minutes of failure pass at once. Each decision reads the link flags and counters of a
 * LinkSupervisionState together with the close mode, and answers with settings writes, shell
 * commands and log lines, which the fakes and the stdout capture collect. The state carries over
 * between decisions, so the order of link changes, clock steps and calls is part of a case. Tables
 * of inputs and results cover the functions beside it: when to decide, how long to sleep, and how
 * a session key answer is parsed and masked in the log.
 */
#include "configurator/configurator_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Records every shell command and sleep; the clock is set by the test.
struct FakeEnv : CConfiguratorEnv {
  std::vector<std::string> commands;
  // Starts above zero because a cleared RebootStartTime_ms is 0, and a streak begun at time 0
  // would look the same as no streak.
  uint64_t now_ms = 1000;
  // Reports success and runs nothing, so a decided "reboot" ends up in the list and not in the
  // machine that runs the tests.
  int RunShell(const char *c) override {
    commands.emplace_back(c);
    return 0;
  }
  uint64_t MonotonicMs() override { return now_ms; }
  uint64_t WallMs() override { return now_ms; }
  void SleepUs(uint64_t) override {}
};

// The setters both change the value and append to a history. The next decision therefore sees the
// earlier write, and a test can tell one write from a repeated one.
struct FakeSettings : CSupervisionSettings {
  bool support_4g = false;
  // The restart test expects this value plus one, 8, to be written back.
  unsigned reset_times = 7;
  int close_mode = 0;
  int work_mode = 0;
  std::vector<int> work_mode_writes;
  std::vector<unsigned> reset_writes;
  std::vector<int> radio_requests;
  int auto_switch = 0;
  bool GetIsSupport4G() override { return support_4g; }
  unsigned GetApResetTimes() override { return reset_times; }
  int GetCloseMode() override { return close_mode; }
  int GetWorkMode() override { return work_mode; }
  void SetWorkMode(int m) override {
    work_mode = m;
    work_mode_writes.push_back(m);
  }
  void SetApResetTimes(unsigned n) override {
    reset_times = n;
    reset_writes.push_back(n);
  }
  void RadioModuleRequest(int m) override { radio_requests.push_back(m); }
  void AutoSwitchNetMode() override { ++auto_switch; }
};

struct LinkSupervision : testing::Test {
  LinkSupervisionState st;
  FakeSettings settings;
  FakeEnv env;
  std::string log;

  void Links(bool outer, bool inner, bool data) {
    st.m_outer_heart_ok = outer;
    st.m_inner_heart_ok = inner;
    st.m_data_heart_ok = data;
  }
  // The clock does not move here, so repeated calls count failures without bringing the
  // eight-minute restart closer. The log grows over the whole test, so a line found later may come
  // from an earlier decision.
  void Decide() {
    testing::internal::CaptureStdout();
    Config2640WillessDecide(st, settings, env);
    log += testing::internal::GetCapturedStdout();
  }
  int Reboots() const {
    int n = 0;
    // Compares the whole command, since the echo lines also contain the word in reboot_times.txt.
    for (auto &c : env.commands) n += c == "reboot";
    return n;
  }
};

TEST_F(LinkSupervision, CloseModeOneSwitchesTheRadioOffAtTheThirdFailureAndOnWhenTheLinksRecover) {
  settings.close_mode = 1;
  settings.support_4g = true;
  Links(false, true, true);
  Decide();
  Decide();
  EXPECT_THAT(settings.work_mode_writes, IsEmpty());
  // Two failures are counted and change nothing; the third switches the radio off and sets the
  // count back to 0, so a further switch would need three new failures.
  EXPECT_EQ(2u, st.HeartFailedCnt.load());
  Decide();
  EXPECT_THAT(settings.work_mode_writes, ElementsAre(4));
  EXPECT_EQ(0u, st.HeartFailedCnt.load());
  EXPECT_FALSE(st.m_check_4g_flag.load());
  EXPECT_EQ(1, settings.auto_switch);
  EXPECT_THAT(settings.radio_requests, IsEmpty()) << "module requests are made in close mode 0 only";
  // Three failures leave one start line, because it is written when the streak begins and not at
  // each failure.
  EXPECT_THAT(env.commands, ElementsAre("echo In Mode 1 Start time $(date +%Y-%m-%d-%H:%M:%S) >> reboot_times.txt"));
  EXPECT_THAT(log, HasSubstr("]In mode 1, HeartFailedCnt > 3, Close2640\r\n"));

  // The inner link is down here and the links still count as recovered, so mode 1 goes by outer
  // and data.
  Links(true, false, true);
  Decide();
  EXPECT_THAT(settings.work_mode_writes, ElementsAre(4, 0));
  EXPECT_TRUE(st.m_check_4g_flag.load());
  EXPECT_EQ(0u, st.RebootStartTime_ms.load());
  EXPECT_THAT(log, HasSubstr("]In mode 1, Open2640!\r\n"));
  EXPECT_THAT(log, HasSubstr("]In mode 1,Heart beat Nomal Action, Reboot Clear RebootStartTime_ms = 0\r\n"));
}

TEST_F(LinkSupervision, CloseModeZeroAlsoQueuesTheRadioModuleRequests) {
  settings.close_mode = 0;
  settings.support_4g = true;
  // A failing data link is enough in mode 0, even with outer and inner both good.
  Links(true, true, false);
  for (int i = 0; i < 3; ++i) Decide();
  EXPECT_THAT(settings.radio_requests, ElementsAre(4));
  EXPECT_THAT(log, HasSubstr("]In mode 0   m_check_4g_flag = false!\r\n"));
  EXPECT_THAT(env.commands, ElementsAre("echo In Mode 0 Start $(date +%Y-%m-%d-%H:%M:%S) >> reboot_times.txt"));
  Links(false, true, true);  // one of outer and inner is enough in mode 0
  Decide();
  // Off is request 4 and on is request 5, while the work mode for the same two steps is written as
  // 4 and then 0.
  EXPECT_THAT(settings.radio_requests, ElementsAre(4, 5));
  EXPECT_THAT(settings.work_mode_writes, ElementsAre(4, 0));
}

TEST_F(LinkSupervision, CloseModeTwoLooksAtTheInnerAndDataLinks) {
  settings.close_mode = 2;
  // Outer is good and inner is down, the reverse of the failure used for mode 1. Support for 4G
  // stays at its default of false, so the third failure switches the radio but not the network.
  Links(true, false, true);
  for (int i = 0; i < 3; ++i) Decide();
  EXPECT_THAT(settings.work_mode_writes, ElementsAre(4));
  EXPECT_THAT(log, HasSubstr("]Do not support 4g do not need switch net!\r\n"));
  EXPECT_TRUE(st.m_check_4g_flag.load()) << "without 4G support the heartbeats go on";
  EXPECT_EQ(0, settings.auto_switch);
}

TEST_F(LinkSupervision, CloseModeThreeNeverSwitchesTheRadioOffAndSwitchesItOnEvenWhileFailing) {
  settings.close_mode = 3;
  settings.support_4g = true;
  Links(false, false, false);
  for (int i = 0; i < 3; ++i) Decide();
  EXPECT_THAT(settings.work_mode_writes, IsEmpty());
  // The third failure still triggers the network switch in mode 3; just the radio part is left
  // out.
  EXPECT_EQ(1, settings.auto_switch);
  settings.work_mode = 4;  // left by an earlier mode's supervision
  Decide();
  EXPECT_THAT(settings.work_mode_writes, ElementsAre(0));
  EXPECT_THAT(log, HasSubstr("]In mode 3 Heart beat never close wireless!\r\n"));
  EXPECT_THAT(env.commands, ElementsAre("echo In Mode 3 Start $(date +%Y-%m-%d-%H:%M:%S) >> reboot_times.txt"));
}

TEST_F(LinkSupervision, WithoutTheWorkModeCheckFlagTheRadioIsLeftAlone) {
  for (int mode : {0, 1, 2, 3}) {
    // Each mode gets its own state, or failures counted for one mode would carry into the next.
    // The settings object is shared, which is why its histories are cleared by hand.
    LinkSupervisionState fresh;
    fresh.m_station_work_mode_check_flag = false;
    settings.close_mode = mode;
    // With the flag set, recovery from work mode 4 would write 0, so this makes the later empty
    // history meaningful.
    settings.work_mode = 4;
    settings.work_mode_writes.clear();
    settings.radio_requests.clear();
    fresh.m_data_heart_ok = false;
    for (int i = 0; i < 3; ++i) Config2640WillessDecide(fresh, settings, env);
    fresh.m_outer_heart_ok = fresh.m_inner_heart_ok = fresh.m_data_heart_ok = true;
    Config2640WillessDecide(fresh, settings, env);
    EXPECT_THAT(settings.work_mode_writes, IsEmpty()) << "mode " << mode;
    EXPECT_THAT(settings.radio_requests, IsEmpty()) << "mode " << mode;
  }
}

TEST_F(LinkSupervision, AStreakRestartsTheGatewayAfterEightMinutesAcrossCounterResets) {
  struct Case {
    int mode;
    const char *reboot_line;
  } cases[] = {
      {0, "echo $(date +%Y-%m-%d-%H:%M:%S) in mode 0, AP 8min reboot >> reboot_times.txt"},
      {1, "echo $(date +%Y-%m-%d-%H:%M:%S) in mode 1, AP 8min reboot >> reboot_times.txt"},
      {2, "echo $(date +%Y-%m-%d-%H:%M:%S) in mode 2, AP 8min reboot >> reboot_times.txt"},
      {3, "echo $(date +%Y-%m-%d-%H:%M:%S) in mode 3, AP 8min reboot >> reboot_times.txt"},
  };
  for (const Case &c : cases) {
    // No link flag is set, so the case relies on a default-constructed state counting as failing
    // in every mode.
    LinkSupervisionState s;
    FakeSettings set;
    FakeEnv e;
    set.close_mode = c.mode;
    e.now_ms = 5000;
    testing::internal::CaptureStdout();
    Config2640WillessDecide(s, set, e);  // the streak starts
    for (int i = 0; i < 5; ++i) {        // HeartFailedCnt passes 3 and resets
      e.now_ms += 10000;
      Config2640WillessDecide(s, set, e);
    }
    // One millisecond short of 8 * 60 * 1000 = 480000, so the limit itself is what separates this
    // decision from the next.
    e.now_ms = 5000 + 479999;
    Config2640WillessDecide(s, set, e);
    EXPECT_EQ(0, std::count(e.commands.begin(), e.commands.end(), std::string("reboot"))) << c.mode;
    e.now_ms = 5000 + 480000;
    Config2640WillessDecide(s, set, e);
    std::string out = testing::internal::GetCapturedStdout();
    // The streak's start line, the restart note and the command make three. The check also guards
    // the index size() - 2 below.
    ASSERT_GE(e.commands.size(), 3u);
    // The note must come before the command, since nothing can be relied on to run after a reboot.
    EXPECT_EQ(c.reboot_line, e.commands[e.commands.size() - 2]) << c.mode;
    EXPECT_EQ("reboot", e.commands.back());
    // The count is raised once, from 7 to 8, and not on the decisions before the limit.
    EXPECT_THAT(set.reset_writes, ElementsAre(8u));
    if (c.mode == 0)
      EXPECT_EQ(std::string::npos, out.find("RebootDiffTime_ms >= 8 min"));
    else
      EXPECT_THAT(out, HasSubstr("]RebootDiffTime_ms >= 8 min, Set ApRebootTimes = 8, AP Reboot Now\r\n"));
    EXPECT_THAT(out, HasSubstr("Reboot RebootDiffTime_ms: 485000 - 5000 = 480000\r\n"));
  }
}

TEST_F(LinkSupervision, MoreThanFiftyUnansweredHeartbeatsRestart) {
  struct Case {
    int outer, inner, data;
    bool reboot;
  } cases[] = {{0, 0, 51, true}, {0, 0, 50, false}, {51, 51, 0, true}, {51, 0, 0, false}, {0, 51, 0, false}};
  // Data alone restarts at 51 but not at 50, while outer and inner must both be over the limit: 51
  // and 0 is not enough.
  for (const Case &c : cases) {
    LinkSupervisionState s;
    FakeSettings set;
    FakeEnv e;
    // Good links keep the failure streak out of the case, so a restart can come from the counts
    // alone.
    s.m_outer_heart_ok = s.m_inner_heart_ok = s.m_data_heart_ok = true;
    s.m_outer_no_ack_count = c.outer;
    s.m_inner_no_ack_count = c.inner;
    s.m_data_no_ack_count = c.data;
    testing::internal::CaptureStdout();
    Config2640WillessDecide(s, set, e);
    testing::internal::GetCapturedStdout();
    if (c.reboot)
      EXPECT_THAT(e.commands, ElementsAre("echo $(date +%Y-%m-%d-%H:%M:%S) Heart beat no ack reboot >> reboot_times.txt",
                                          "reboot"));
    else
      EXPECT_THAT(e.commands, IsEmpty());
  }
}

TEST_F(LinkSupervision, AnUnknownCloseModeDecidesNothing) {
  settings.close_mode = 7;
  Links(false, false, false);
  // One call more than the three failures that trigger action in the known modes.
  for (int i = 0; i < 4; ++i) Decide();
  EXPECT_EQ(0u, st.HeartFailedCnt.load());
  EXPECT_THAT(env.commands, IsEmpty());
  EXPECT_EQ(0, Reboots());
}

// Status 7 is enough in mode 0, 5 in mode 1 and 6 in mode 2. Otherwise a link the mode looks at
// must have reached 30000, and 29999 is too little. A link it ignores does not count even at
// 90000: inner in mode 1, outer in mode 2. Mode 5 decides nothing.
TEST(CheckAndConfig, DecidesWhenTheModesHeartbeatsHaveSentOrOneIsStale) {
  struct Case {
    int mode;
    unsigned char status;
    uint64_t outer, inner, data;
    bool decide;
  } cases[] = {
      {0, 7, 0, 0, 0, true},       {0, 5, 0, 0, 0, false},     {0, 5, 0, 30000, 0, true},
      {3, 3, 0, 0, 29999, false},  {3, 3, 0, 0, 30000, true},  {1, 5, 0, 0, 0, true},
      {1, 1, 0, 90000, 0, false},  {1, 1, 30000, 0, 0, true},  {2, 6, 0, 0, 0, true},
      {2, 2, 90000, 0, 0, false},  {2, 4, 0, 30000, 0, true},  {5, 7, 90000, 90000, 90000, false},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStdout();
    bool got = CheckAndConfigWantsDecision(c.mode, c.status, c.outer, c.inner, c.data);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.decide, got) << "mode " << c.mode << " status " << int(c.status);
    if (!c.decide) {
      EXPECT_THAT(out, HasSubstr("In Else event Check and config Mode = "));
    }
  }
}

// A period of 10 s with 250 ms spent leaves 9750000 microseconds. Results under half a second are
// raised to 500000, also when the time spent exceeds the period and an unsigned difference would
// wrap. A period over 30 falls to 500000 as well and is not cut to 30 s; -56 is what 200 becomes
// in a signed char.
TEST(HeartCycleSleep, PeriodMinusTheTimeSpentWithinHalfASecondToThirtySeconds) {
  struct Case {
    signed char period;
    uint64_t elapsed_ms;
    uint64_t sleep_us;
  } cases[] = {{10, 0, 10000000}, {10, 250, 9750000}, {1, 499, 501000}, {1, 500, 500000},
               {30, 0, 30000000}, {31, 0, 500000},    {60, 0, 500000},   {0, 0, 500000},
               {-56, 0, 500000},  {10, 20000, 500000}};
  for (const Case &c : cases)
    EXPECT_EQ(c.sleep_us, CycleSleepMicroseconds(c.period, c.elapsed_ms)) << int(c.period) << " " << c.elapsed_ms;
}

std::vector<char> KeyAnswer(int len, unsigned char code, unsigned char sub, unsigned char ver) {
  std::vector<char> a(len, 0);
  a[0] = 0x19;
  a[1] = 0x18;
  // Short answers have no room for index 21, so a 10-byte one keeps zeros after its first two
  // bytes.
  if (len > 21) {
    a[19] = static_cast<char>(code);
    a[20] = static_cast<char>(sub);
    a[21] = static_cast<char>(ver);
  }
  // The key starts at byte 25 and needs 16 bytes, so 41 is the shortest length that holds it
  // whole. Rising values reveal a copy that starts at the wrong offset.
  for (int i = 25; i < len; ++i) a[i] = static_cast<char>(0xA0 + i - 25);
  return a;
}

TEST(SessionKeyAnswer, AcceptsOnlyAWholeKeyUnderTheRightHeader) {
  struct Case {
    int len;
    unsigned char code, sub, ver;
    bool ok;
  } cases[] = {{41, 2, 1, 2, true},  {48, 2, 1, 0, true},   {41, 2, 1, 0x85, true}, {41, 2, 1, 3, false},
               {41, 3, 1, 2, false}, {41, 2, 0, 2, false},  {40, 2, 1, 2, false},   {30, 2, 1, 2, false},
               {10, 2, 1, 2, false}};
  for (const Case &c : cases) {
    auto a = KeyAnswer(c.len, c.code, c.sub, c.ver);
    char key[16];
    // The filler differs from every expected key byte, so accepting an answer without copying the
    // key fails the comparison.
    std::memset(key, 0x55, sizeof key);
    testing::internal::CaptureStdout();
    bool ok = ParseKeyAnswer(a.data(), c.len, key);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.ok, ok) << c.len << " " << int(c.code) << " " << int(c.sub) << " " << int(c.ver);
    if (ok) {
      for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<char>(0xA0 + i), key[i]);
    } else {
      EXPECT_THAT(out, HasSubstr("[Err]"));
      // A refusal is logged, but the key's first bytes must not appear in it as hex.
      EXPECT_EQ(std::string::npos, out.find("A0A1A2"));
    }
  }
}

TEST(SessionKeyAnswer, TheLogDumpOfAKeyAnswerMasksTheKey) {
  auto a = KeyAnswer(48, 2, 1, 2);
  std::string dump = FrameDumpForLog(a.data(), 48);
  EXPECT_EQ(96u, dump.size());
  // Each byte becomes two hex digits, so 48 bytes give 96 characters, and the key at byte 25
  // covers 32 characters from position 50.
  EXPECT_EQ(std::string(32, '*'), dump.substr(50, 32));
  EXPECT_EQ("1918", dump.substr(0, 4));
  EXPECT_EQ(std::string::npos, dump.find("A0A1"));
  // With code 3 the frame is not a key answer, and the same bytes are dumped in clear.
  auto other = KeyAnswer(48, 3, 1, 2);
  EXPECT_NE(std::string::npos, FrameDumpForLog(other.data(), 48).find("A0A1A2"));
  // A cut answer holds 30 - 25 = 5 key bytes, which must still be masked as 10 characters,
  // although parsing refuses such an answer.
  auto cut = KeyAnswer(30, 2, 1, 2);
  EXPECT_EQ(std::string(10, '*'), FrameDumpForLog(cut.data(), 30).substr(50));
}

}  // namespace
