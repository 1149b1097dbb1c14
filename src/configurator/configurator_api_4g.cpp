// 4G check thread: brings the modem up after the supervision moved the uplink
// to 4G, then probes the platform links over it.

#include <string>

#include "configurator/configurator_api.h"
#include "configurator/configurator_tasks.h"
#include "util/log.h"
#include "configurator/parameters_config.h"
#include "configurator/platform_link_constants.h"

using namespace platform_link;

namespace {

// One bring-up stage: its check repeated up to `tries` times, 1 s after every
// failing try (and the stage's own remedy, when it has one).
bool RunStage(CConfiguratorEnv &env, int tries, const std::function<int()> &check,
              const std::function<void()> &after_failure = nullptr) {
  for (int i = 0; i < tries; ++i) {
    if (check() > 0) return true;
    env.SleepUs(kCheck4gTryPauseUs);
    if (after_failure) after_failure();
  }
  return false;
}

bool BringUpModem(C4gCheckOps &ops, CConfiguratorEnv &env, unsigned char card) {
  return RunStage(env, 40, [&] { return ops.Is4GPortAtOk(); }) &&
         RunStage(env, 40, [&] { return ops.Read4GInfoFromSIM("ate0\r\n", 1); }) &&
         RunStage(env, 10, [&] { return ops.Read4GInfoFromSIM("at+dialmode?\r\n", card); },
                  [&] { ops.Read4GInfoFromSIM("at+dialmode=0\r\n", card); }) &&
         RunStage(env, 10, [&] { return ops.Read4GInfoFromSIM("AT+CPIN?\r\n", card); }) &&
         RunStage(env, 180, [&] { return ops.Read4GInfoFromSIM("AT+CGATT?\r\n", card); });
}

class CStore4gCheckOps : public C4gCheckOps {
 public:
  explicit CStore4gCheckOps(CConfiguratorApi *api) : m_api(api) {}
  unsigned char Get4GNowUsingCardNumber() override { return Store()->Get4GNowUsingCardNumber(); }
  int Is4GPortAtOk() override { return Store()->Is4GPortAtOk(); }
  int Read4GInfoFromSIM(const std::string &command, unsigned char card) override {
    return Store()->Read4GInfoFromSIM(command, card);
  }
  int AtRst4g(char card) override { return Store()->AtRst4g(card); }
  int Rest4G() override { return Store()->Rest4G(); }
  int IpInitAfterRst4g() override { return Store()->IpInitAfterRst4g(); }
  void SetIsReset4GMode() override { Store()->SetIsReset4GMode(); }
  int InitHostAfterSwitchNet() override { return m_api->InitHostAfterSwitchNet(); }

 private:
  static CParametersConfig *Store() { return CParametersConfig::GetInstance(); }
  CConfiguratorApi *m_api;
};

}  // namespace

void Check4gCycle(C4gCheckOps &ops, CConfiguratorEnv &env, LinkSupervisionState &state,
                  unsigned char &fail_count) {
  if (fail_count >= kCheck4gFailuresToPowerCycle) fail_count = 0;
  if (state.m_check_4g_flag.load()) {
    env.SleepUs(kCheck4gIdleUs);
    return;
  }
  const unsigned char card = ops.Get4GNowUsingCardNumber();
  if (!BringUpModem(ops, env, card)) {
    ++fail_count;
    if (fail_count < kCheck4gFailuresToPowerCycle) {
      ops.AtRst4g(static_cast<char>(card));
    } else {
      ops.Rest4G();
    }
    return;
  }

  env.RunShell("killall -9 udhcpc");
  env.SleepUs(kCheck4gDhcpPauseUs);
  env.RunShell("udhcpc -i usb0 -n -q");

  bool linked = false;
  for (int i = 0; i < kCheck4gLinkProbes && !linked; ++i) {
    env.SleepUs(kCheck4gLinkPauseUs);
    linked = ops.InitHostAfterSwitchNet() == 0;
  }
  if (!linked) {
    // The modem answered; only the links failed, so it is not reset and the
    // next attempt starts with a fresh count.
    fail_count = kCheck4gFailuresToPowerCycle;
    return;
  }
  LOG_INF("4g communcation is ok!!!!\r\n");
  state.m_check_4g_flag.store(true);
  state.HeartFailedCnt.store(0);
  ops.IpInitAfterRst4g();
  fail_count = 0;
  ops.SetIsReset4GMode();
}

int CConfiguratorApi::Thread4gCheck() {
  CStore4gCheckOps ops(this);
  unsigned char fail_count = 0;
  while (m_thread_run_flag.load()) Check4gCycle(ops, *m_env, m_state, fail_count);
  return 0;
}
