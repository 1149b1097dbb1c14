// 4G check cycle: the bring-up stages, the failed-attempt series and the link
// probe, on scripted modem answers and on the modem peer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "configurator/configurator_api.h"
#include "configurator/configurator_tasks.h"
#include "support/links_test_support.h"
#include "configurator/parameters_config.h"
#include "configurator/store_test_support.h"
#include "support/modem_peer.h"

namespace {

struct FakeEnv : CConfiguratorEnv {
  std::vector<std::string> shell;
  std::vector<uint64_t> sleeps;
  int RunShell(const char *c) override {
    shell.emplace_back(c);
    return 0;
  }
  uint64_t MonotonicMs() override { return 0; }
  uint64_t WallMs() override { return 0; }
  void SleepUs(uint64_t us) override { sleeps.push_back(us); }
  int RunProgram(const std::string &, const std::vector<std::string> &) override { return 0; }
};

// Scripted modem: each AT command succeeds from its n-th try on (0: never).
struct FakeOps : C4gCheckOps {
  int port_ok_from = 1;
  std::map<std::string, int> ok_from;  // command -> first try that succeeds
  int link_ok_from = 1;
  std::vector<std::string> calls;
  std::map<std::string, int> tries;
  int port_tries = 0, link_tries = 0;

  static bool Passes(int tried, int from) { return from > 0 && tried >= from; }
  unsigned char Get4GNowUsingCardNumber() override { return 1; }
  int Is4GPortAtOk() override { return Passes(++port_tries, port_ok_from) ? 1 : 0; }
  int Read4GInfoFromSIM(const std::string &command, unsigned char card) override {
    calls.push_back(command + "/" + std::to_string(card));
    auto it = ok_from.find(command);
    int from = it == ok_from.end() ? 1 : it->second;
    return Passes(++tries[command], from) ? 1 : -2;
  }
  int AtRst4g(char) override {
    calls.push_back("AtRst4g");
    return 0;
  }
  int Rest4G() override {
    calls.push_back("Rest4G");
    return 0;
  }
  int IpInitAfterRst4g() override {
    calls.push_back("IpInitAfterRst4g");
    return 0;
  }
  void SetIsReset4GMode() override { calls.push_back("SetIsReset4GMode"); }
  int InitHostAfterSwitchNet() override {
    calls.push_back("InitHostAfterSwitchNet");
    return Passes(++link_tries, link_ok_from) ? 0 : -1;
  }
  int Count(const std::string &c) const {
    int n = 0;
    for (const auto &x : calls) n += x == c;
    return n;
  }
};

TEST(Check4g, IdlesWhileTheFlagIsSet) {
  FakeEnv env;
  FakeOps ops;
  LinkSupervisionState state;
  unsigned char fails = 0;
  for (int i = 0; i < 3; ++i) Check4gCycle(ops, env, state, fails);
  EXPECT_TRUE(ops.calls.empty());
  EXPECT_EQ(ops.port_tries, 0);
  EXPECT_EQ(env.sleeps, (std::vector<uint64_t>{500000, 500000, 500000}));
}

TEST(Check4g, SuccessfulBringUpReopensTheHeartbeats) {
  FakeEnv env;
  FakeOps ops;
  ops.ok_from["AT+CGATT?\r\n"] = 100;  // attached only after about 100 s
  ops.ok_from["at+dialmode?\r\n"] = 2;
  LinkSupervisionState state;
  state.m_check_4g_flag = false;
  state.HeartFailedCnt = 9;
  unsigned char fails = 2;
  Check4gCycle(ops, env, state, fails);
  EXPECT_TRUE(state.m_check_4g_flag.load());
  EXPECT_EQ(state.HeartFailedCnt.load(), 0u);
  EXPECT_EQ(fails, 0);
  EXPECT_EQ(ops.Count("AT+CGATT?\r\n/1"), 100);
  EXPECT_EQ(ops.Count("at+dialmode=0\r\n/1"), 1);  // after the one failing dial mode query
  EXPECT_EQ(ops.Count("AtRst4g") + ops.Count("Rest4G"), 0);
  EXPECT_EQ(env.shell, (std::vector<std::string>{"killall -9 udhcpc", "udhcpc -i usb0 -n -q"}));
  ASSERT_GE(ops.calls.size(), 3u);
  EXPECT_EQ(ops.calls.front(), "ate0\r\n/1");
  EXPECT_EQ(std::vector<std::string>(ops.calls.end() - 3, ops.calls.end()),
            (std::vector<std::string>{"InitHostAfterSwitchNet", "IpInitAfterRst4g", "SetIsReset4GMode"}));
  // One 1 s pause per failing try: 1 dial mode, 99 attach; then 2 s before
  // udhcpc and 2 s before the link probe.
  int one_s = 0;
  for (uint64_t s : env.sleeps) one_s += s == 1000000;
  EXPECT_EQ(one_s, 100);
}

// A board without the AT port: two AT resets, then the network restart and
// modem power cycle, and the series starts over.
TEST(Check4g, FailedAttemptsResetThenPowerCycleTheModem) {
  FakeEnv env;
  FakeOps ops;
  ops.port_ok_from = 0;
  LinkSupervisionState state;
  state.m_check_4g_flag = false;
  unsigned char fails = 0;
  std::vector<std::string> endings;
  for (int attempt = 0; attempt < 4; ++attempt) {
    ops.calls.clear();
    ops.port_tries = 0;
    Check4gCycle(ops, env, state, fails);
    EXPECT_EQ(ops.port_tries, 40);
    ASSERT_EQ(ops.calls.size(), 1u);
    endings.push_back(ops.calls[0]);
  }
  EXPECT_EQ(endings, (std::vector<std::string>{"AtRst4g", "AtRst4g", "Rest4G", "AtRst4g"}));
  EXPECT_EQ(fails, 1);
  EXPECT_FALSE(state.m_check_4g_flag.load());
}

TEST(Check4g, StageTriesAreBounded) {
  const struct {
    const char *command;
    int tries;
  } stages[] = {{"ate0\r\n", 40}, {"at+dialmode?\r\n", 10}, {"AT+CPIN?\r\n", 10}, {"AT+CGATT?\r\n", 180}};
  for (const auto &s : stages) {
    FakeEnv env;
    FakeOps ops;
    ops.ok_from[s.command] = 0;
    LinkSupervisionState state;
    state.m_check_4g_flag = false;
    unsigned char fails = 0;
    Check4gCycle(ops, env, state, fails);
    EXPECT_EQ(ops.tries[s.command], s.tries) << s.command;
    EXPECT_EQ(ops.calls.back(), "AtRst4g") << s.command;
    EXPECT_EQ(fails, 1) << s.command;
    EXPECT_TRUE(env.shell.empty()) << s.command;
  }
}

TEST(Check4g, LinkProbeFailuresDoNotResetTheModem) {
  FakeEnv env;
  FakeOps ops;
  ops.link_ok_from = 0;
  LinkSupervisionState state;
  state.m_check_4g_flag = false;
  unsigned char fails = 1;
  Check4gCycle(ops, env, state, fails);
  EXPECT_EQ(ops.Count("InitHostAfterSwitchNet"), 3);
  EXPECT_EQ(ops.Count("AtRst4g") + ops.Count("Rest4G") + ops.Count("IpInitAfterRst4g"), 0);
  EXPECT_FALSE(state.m_check_4g_flag.load());
  // The next attempt starts with a fresh count: its failure is the first of a series.
  ops.port_ok_from = 0;
  ops.calls.clear();
  Check4gCycle(ops, env, state, fails);
  EXPECT_EQ(fails, 1);
  EXPECT_EQ(ops.calls, (std::vector<std::string>{"AtRst4g"}));
}

// ---------------------------------------------------------------- modem peer

// The settings store's own AT exchange with the modem peer; the resets and
// the link probe are recorded only.
struct PeerOps : FakeOps {
  explicit PeerOps(CParametersConfig &s) : store(s) {}
  int Is4GPortAtOk() override { return store.Is4GPortAtOk(); }
  int Read4GInfoFromSIM(const std::string &command, unsigned char card) override {
    FakeOps::Read4GInfoFromSIM(command, card);
    return store.Read4GInfoFromSIM(command, card);
  }
  CParametersConfig &store;
};

class Check4gPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zgXXXXXX";  // short: "ls" of the port must fit its buffer
    dir = mkdtemp(tmpl);
    port = dir + "/m";
    store_test::QuietStore(options, &key, dir + "/device_param.bin");
    UplinkPlatform &u = options.uplink;
    store_test::ModemBoard(u, dir);
    u.sleep_ms = [](unsigned ms) {
      if (ms <= 200) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
  }
  void TearDown() override {
    modem.reset();
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(std::system(rm.c_str()), 0);
  }
  std::vector<std::string> Commands() {
    std::ifstream f(dir + "/commands");
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
  }
  // One check cycle of a store on this board, from a link that is down.
  struct Cycle {
    bool up;
    unsigned char fails;
    std::vector<std::string> calls;
  };
  Cycle RunCycle() {
    CParametersConfig store(options);
    FakeEnv env;
    PeerOps ops(store);
    LinkSupervisionState state;
    state.m_check_4g_flag = false;
    unsigned char fails = 0;
    links_test::CaptureStdout([&] { Check4gCycle(ops, env, state, fails); });
    return {state.m_check_4g_flag.load(), fails, ops.calls};
  }
  PlatformKey key;
  ParametersConfigOptions options;
  std::string dir, port;
  std::unique_ptr<modem_peer::ModemPeer> modem;
};

TEST_F(Check4gPeer, HealthyModemIsBroughtUp) {
  modem.reset(new modem_peer::ModemPeer(port, {}, dir + "/commands"));
  Cycle c = RunCycle();
  EXPECT_TRUE(c.up);
  std::vector<std::string> cmds = Commands();
  ASSERT_GE(cmds.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + 4),
            (std::vector<std::string>{"ate0", "at+dialmode?", "AT+CPIN?", "AT+CGATT?"}));
}

// No AT port on the board: the attempt ends after 40 port checks, before
// any AT command.
TEST_F(Check4gPeer, BoardWithoutModemPortEndsTheAttemptWithAnAtReset) {
  Cycle c = RunCycle();
  EXPECT_FALSE(c.up);
  EXPECT_EQ(c.calls, (std::vector<std::string>{"AtRst4g"}));
  EXPECT_EQ(c.fails, 1);
}

}  // namespace
