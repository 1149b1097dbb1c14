/*
 * Supplies the process services of CConfiguratorEnv, the checks on key answers and cycle times,
 * and the decision that turns heartbeat results into radio, uplink and reboot actions.
 * OpenKeyAnswer decrypts an answer in place and passes it to ParseKeyAnswer, which copies the key
 * out only after its checks. CheckAndConfigWantsDecision tells whether a decision is due and
 * changes no state. Config2640WillessDecide makes it, keeping the failure count and the outage
 * start in LinkSupervisionState from one call to the next.
 */
#include "configurator/configurator_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util/aes.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "configurator/platform_link_constants.h"

using namespace platform_link;

// ---------------------------------------------------------------------------
// Process services

int CConfiguratorEnv::RunShell(const char *command) { return std::system(command); }

// Counts from an arbitrary start and does not jump when the system time is set, so differences of
// two readings are valid durations.
uint64_t CConfiguratorEnv::MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Follows the system time, so it can jump forwards or backwards when the clock is set.
uint64_t CConfiguratorEnv::WallMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void CConfiguratorEnv::SleepUs(uint64_t microseconds) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(microseconds / 1000000u);
  ts.tv_nsec = static_cast<long>((microseconds % 1000000u) * 1000u);
  // A signal ends nanosleep early and leaves the remaining time in ts, so the loop sleeps on for
  // just that rest.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// One instance, built on the first call and shared by all callers, who must not delete it.
CConfiguratorEnv *CConfiguratorEnv::System() {
  static CConfiguratorEnv env;
  return &env;
}

// ---------------------------------------------------------------------------
// Pure pieces

uint64_t CycleSleepMicroseconds(signed char period_s, uint64_t elapsed_ms) {
  // Signed 64-bit arithmetic lets an overrun cycle come out negative instead of wrapping. A period
  // of 10 s with 2500 ms used gives 7500000 us; 1 s with 1500 ms used gives -500000.
  int64_t sleep_us = static_cast<int64_t>(period_s) * 1000000 - static_cast<int64_t>(elapsed_ms) * 1000;
  if (sleep_us < kMinSleepUs || sleep_us > kMaxSleepUs) return kFallbackSleepUs;
  return static_cast<uint64_t>(sleep_us);
}

// The length is checked before any byte is read, and key16 stays untouched unless every check
// passes.
bool ParseKeyAnswer(const char *answer, int len, char *key16) {
  if (len < kKeyAnswerMinLen) {
    LOG_ERR("Request Key Error, answer too short, len = %d\r\n", len);
    return false;
  }
  signed char code = static_cast<signed char>(answer[kOffShortCode]);
  signed char subcode = static_cast<signed char>(answer[kOffShortSubcode]);
  signed char version = static_cast<signed char>(answer[kOffShortProtVersion]);
  if (code != kCodeKeyRequest || subcode != GET_RESPOND || version >= kProtVersionLimit) {
    LOG_ERR("Request Key Error, CODE = %d, SUBCODE = %d, prot_version = %d\r\n", code, subcode, version);
    return false;
  }
  std::memcpy(key16, answer + kKeyAnswerKeyOff, kSessionKeyLen);
  return true;
}

bool OpenKeyAnswer(char *answer, int len, char *key16) {
  int plain_len = len;
  bool decrypted = CAES::AES_CBC_decrypt_Datas(answer, &plain_len, kDefaultKey) == 0;
  // The dump stops where the key begins, or earlier for a short answer, so this log line does not
  // show the key. It is written before the decryption result is tested, so rejected answers are
  // logged too.
  int head = plain_len < kKeyAnswerKeyOff ? plain_len : kKeyAnswerKeyOff;
  LOG_INF("After Decrypt Respond Key len = %d, datas: %s\r\n", plain_len, zorlog::HexDump(answer, head).c_str());
  if (!decrypted) {
    LOG_ERR("Request Key Error, answer rejected by decryption, len = %d\r\n", len);
    return false;
  }
  return ParseKeyAnswer(answer, plain_len, key16);
}

std::string FrameDumpForLog(const char *frame, int len) {
  std::string hex = CDataConvertUtil::BytesToHexString(frame, len);
  if (len > kOffShortCode && frame[kOffShortCode] == kCodeKeyRequest) {
    // A key answer: the session key never reaches a log line.
    for (int i = kKeyAnswerKeyOff; i < len && i < kKeyAnswerKeyOff + kSessionKeyLen; ++i) {
      // Byte i fills characters 2i and 2i+1 of the hex text, so byte 10 is masked at 20 and 21.
      // This relies on two digits per byte with no separator.
      hex[static_cast<size_t>(2 * i)] = '*';
      hex[static_cast<size_t>(2 * i + 1)] = '*';
    }
  }
  return hex;
}

namespace {

// Log texts and shell commands of one close mode. The start and failed texts take one number;
// difference takes three: now, start and their difference.
struct CloseModeTexts {
  const char *normal;
  const char *open;  // null: none
  const char *start;
  const char *start_command;
  const char *difference;
  const char *reboot_command;
  const char *failed;
  const char *close;  // null: the mode never switches the radio off
};

// Indexed by the close mode, so the order of the rows must stay 0 to 3.
const CloseModeTexts kCloseModes[4] = {
    {"In mode 0,Heart beat Nomal Action, Reboot Clear RebootStartTime_ms = 0", "In mode 0, Open2640!",
     "In mode 0 Reboot RebootStartTime_ms = 0, GetCurrentTimeMillisecond = %u",
     "echo In Mode 0 Start $(date +%Y-%m-%d-%H:%M:%S) >> reboot_times.txt",
     "In mode 0 Reboot RebootDiffTime_ms: %u - %u = %u",
     "echo $(date +%Y-%m-%d-%H:%M:%S) in mode 0, AP 8min reboot >> reboot_times.txt",
     "In mode 0 Heart beat All Fialed HeartFailedCnt = %d", "In mode 0, HeartFailedCnt > 3, Close2640"},
    {"In mode 1,Heart beat Nomal Action, Reboot Clear RebootStartTime_ms = 0", "In mode 1, Open2640!",
     "In mode 1 Reboot RebootStartTime_ms = 0, GetCurrentTimeMillisecond = %u",
     "echo In Mode 1 Start time $(date +%Y-%m-%d-%H:%M:%S) >> reboot_times.txt",
     "In mode 1 Reboot RebootDiffTime_ms: %u - %u = %u",
     "echo $(date +%Y-%m-%d-%H:%M:%S) in mode 1, AP 8min reboot >> reboot_times.txt",
     "In mode 1 Heart beat Outer Fialed HeartFailedCnt = %u", "In mode 1, HeartFailedCnt > 3, Close2640"},
    {"In mode 2,Heart beat Nomal Action, Reboot Clear RebootStartTime_ms = 0", "In mode 2, Open2640!",
     "In mode 2 Reboot RebootStartTime_ms = 0, GetCurrentTimeMillisecond = %u",
     "echo In Mode 2 Start time $(date +%Y-%m-%d-%H:%M:%S) >> reboot_times.txt",
     "In mode 2 Reboot RebootDiffTime_ms: %u - %u = %u",
     "echo $(date +%Y-%m-%d-%H:%M:%S) in mode 2, AP 8min reboot >> reboot_times.txt",
     "In mode 2 Heart beat Inner Fialed HeartFailedCnt = %u", "In mode 2, HeartFailedCnt > 3, Close2640"},
    {"In mode 3,Heart beat Nomal Action, Reboot Clear RebootStartTime_ms = 0", nullptr,
     "In mode 3 Reboot RebootStartTime_ms = 0, GetCurrentTimeMillisecond = %u",
     "echo In Mode 3 Start $(date +%Y-%m-%d-%H:%M:%S) >> reboot_times.txt",
     "In mode 3 Reboot RebootDiffTime_ms: %u - %u = %u",
     "echo $(date +%Y-%m-%d-%H:%M:%S) in mode 3, AP 8min reboot >> reboot_times.txt",
     "In mode 3 Heart beat never close wireless HeartFailedCnt = %u", nullptr},
};

// Always passes three numbers; printf ignores those the format does not use. Text beyond 255
// characters is cut off.
std::string Fill(const char *fmt, unsigned a, unsigned b = 0, unsigned c = 0) {
  char text[256];
  std::snprintf(text, sizeof text, fmt, a, b, c);
  return text;
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

// Makes one supervision decision from the current heartbeat flags and always returns 0; the
// outcome shows only in st, settings and the commands run.
int Config2640WillessDecide(LinkSupervisionState &st, CSupervisionSettings &settings, CConfiguratorEnv &env) {
  bool support_4g = settings.GetIsSupport4G();
  unsigned reset_times = settings.GetApResetTimes();
  int mode = settings.GetCloseMode();
  int work_mode = settings.GetWorkMode();
  LOG_INF("In Config2640Willess Mode = %d, OnOffFlag = %d\r\n", mode, work_mode);

  // Unanswered data heartbeats alone are enough for a reboot, while outer and inner must both be
  // over the limit. This comes before the mode check, so it holds for an unknown mode too.
  if (st.m_data_no_ack_count.load() > kNoAckRebootCount ||
      (st.m_outer_no_ack_count.load() > kNoAckRebootCount && st.m_inner_no_ack_count.load() > kNoAckRebootCount)) {
    LOG_ERR("Gateway heart beat no ack more than 8 min, Reboot now !!!!\r\n");
    env.RunShell("echo $(date +%Y-%m-%d-%H:%M:%S) Heart beat no ack reboot >> reboot_times.txt");
    env.SleepUs(1000000);
    env.RunShell("reboot");
  }
  // Also guards the index into kCloseModes.
  if (mode < 0 || mode > 3) return 0;
  const CloseModeTexts &t = kCloseModes[mode];

  bool outer = st.m_outer_heart_ok.load(), inner = st.m_inner_heart_ok.load(), data = st.m_data_heart_ok.load();
  bool ok;
  // The data heartbeat is needed in every mode. Mode 1 adds the outer one, mode 2 the inner one,
  // and modes 0 and 3 accept either.
  switch (mode) {
    case 1: ok = outer && data; break;
    case 2: ok = inner && data; break;
    default: ok = (outer || inner) && data; break;
  }

  bool check = st.m_station_work_mode_check_flag.load();
  // One good decision ends the outage: both the reboot timer and the failure count start afresh.
  if (ok) {
    st.RebootStartTime_ms.store(0);
    st.HeartFailedCnt.store(0);
    st.m_check_4g_flag.store(true);
    LOG_INF("%s\r\n", t.normal);
    if (check && work_mode == kWorkModeOff) {
      // Only mode 0 sends a request to the radio module; the other modes change just the stored
      // work mode.
      if (mode == 0) settings.RadioModuleRequest(kRadioModuleOn);
      settings.SetWorkMode(kWorkModeOn);
      if (t.open) LOG_INF("%s\r\n", t.open);
    }
  } else {
    // fetch_add returns the old value, so 1 is added to count this failure as well.
    uint32_t failed = st.HeartFailedCnt.fetch_add(1) + 1;
    uint64_t now = env.MonotonicMs();
    uint64_t start = st.RebootStartTime_ms.load();
    // A start of 0 means no outage is being timed. The first failure stores the time, and later
    // ones measure from it: a start of 100000 and a now of 160000 give 60000 ms.
    if (start == 0) {
      st.RebootStartTime_ms.store(now);
      LOG_INF("%s\r\n", Fill(t.start, static_cast<unsigned>(now)).c_str());
      env.RunShell(t.start_command);
    } else {
      // The log shows only the low 32 bits of these times; the comparison below uses all 64.
      LOG_INF("%s\r\n", Fill(t.difference, static_cast<unsigned>(now), static_cast<unsigned>(start),
                             static_cast<unsigned>(now - start)).c_str());
      if (now - start > kRebootAfterMs) {
        unsigned next = reset_times + 1;
        // Stored before the reboot command, since the process may not run on after it.
        settings.SetApResetTimes(next);
        if (mode != 0) LOG_ERR("RebootDiffTime_ms >= 8 min, Set ApRebootTimes = %u, AP Reboot Now\r\n", next);
        env.RunShell(t.reboot_command);
        env.SleepUs(1000000);
        env.RunShell("reboot");
      }
    }
    LOG_INF("%s\r\n", Fill(t.failed, failed).c_str());
    if (failed >= kFailedDecisionsToClose) {
      if (t.close != nullptr && check) {
        if (mode == 0) settings.RadioModuleRequest(kRadioModuleOff);
        settings.SetWorkMode(kWorkModeOff);
        LOG_ERR("%s\r\n", t.close);
      }
      // Another full run of failures is needed before the next close or network switch.
      // RebootStartTime_ms is left alone, so the reboot timer spans several such runs.
      st.HeartFailedCnt.store(0);
      if (!support_4g) {
        LOG_INF("Do not support 4g do not need switch net!\r\n");
      } else {
        if (mode == 0) LOG_INF("In mode 0   m_check_4g_flag = false!\r\n");
        st.m_check_4g_flag.store(false);
        settings.AutoSwitchNetMode();
      }
    }
  }
  // Turns a stored off state back on even while heartbeats fail, for example one left by another
  // mode.
  if (mode == 3) {
    // Re-read: a failed decision above never switches the radio off in this mode.
    if (check && settings.GetWorkMode() == kWorkModeOff) settings.SetWorkMode(kWorkModeOn);
    LOG_INF("In mode 3 Heart beat never close wireless!\r\n");
  }
  return 0;
}

#pragma GCC diagnostic pop

// A decision is due once every heartbeat the mode relies on has been sent, or as soon as one of
// them is stale. An unknown mode never asks for one.
bool CheckAndConfigWantsDecision(int mode, unsigned char status, uint64_t outer_age, uint64_t inner_age,
                                 uint64_t data_age) {
  bool outer_stale = outer_age >= kStaleCycleMs;
  bool inner_stale = inner_age >= kStaleCycleMs;
  bool data_stale = data_age >= kStaleCycleMs;
  // All given bits must be set: in mode 1 a status with only OuterHeartHasSend is not enough while
  // both ages are below kStaleCycleMs.
  auto has = [status](unsigned char bits) { return (status & bits) == bits; };
  switch (mode) {
    case 1:
      if (has(OuterHeartHasSend | DataHeartHasSend) || outer_stale || data_stale) {
        LOG_INF("In Check and config Mode 1 HeartBeatSendStatus == (OuterHeartHasSend|DataHeartHasSend)!\r\n");
        return true;
      }
      break;
    case 2:
      if (has(InnerHeartHasSend | DataHeartHasSend) || inner_stale || data_stale) {
        LOG_INF("In Check and config Mode 2 HeartBeatSendStatus == (InnerHeartHasSend|DataHeartHasSend)!\r\n");
        return true;
      }
      break;
    case 0:
    case 3:
      // Modes 0 and 3 wait for all three heartbeats, although the decision itself accepts either
      // outer or inner.
      if (has(AllHeartHasSend) || outer_stale || inner_stale || data_stale) {
        LOG_INF("In Check and config Mode = %d, HeartBeatSendStatus == AllHeartHasSend!\r\n", mode);
        return true;
      }
      break;
    default:
      break;
  }
  LOG_INF("In Else event Check and config Mode = %d, HeartBeatSendStatus = %d\r\n", mode, status);
  return false;
}

