// Clock synchronisation of the platform client: ntpd against the data server,
// then the server time request on the data link, and the answer's check.

#include <cstring>
#include <string>
#include <vector>

#include "util/aes.h"
#include "configurator/configurator_api.h"
#include "configurator/configurator_tasks.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "configurator/parameters_config.h"
#include "configurator/platform_link_constants.h"
#include "util/socket_tcp.h"
#include "configurator/zor_lora_hooks.h"

using namespace platform_link;

// Keeps the gateway clock in step with the data server. Each pass of ThreadServerUtcReq goes
// through ServerUtcCycle, which runs ntpd when a synchronisation is due, waits, and then has an
// encrypted time request sent on the data link. The answer arrives separately in
// Ack_of_server_utc_req_cb, which compares it with the local clock and records the result in
// m_sync_flag and the gateway status bits. The loop reads that flag on its next pass, so a failed
// comparison brings the next synchronisation forward.
std::string NtpPeerArgument(const std::string &host, unsigned port) { return host + ":" + std::to_string(port); }

bool ServerUtcCycle(CConfiguratorEnv &env, bool synced, unsigned &cycles, const std::string &ntp_peer,
                    const std::function<void()> &send_request, const ServerUtcTiming &timing) {
  const uint64_t t0 = env.WallMs();
  // While not synced, the count is not touched and every pass synchronises. Once synced, counts 1
  // to kServerUtcResyncCycles only sleep; the pass after them synchronises and resets the count.
  bool synchronise = !synced || ++cycles > kServerUtcResyncCycles;
  if (synchronise) {
    // The host comes from the platform: it reaches ntpd as one argument, never
    // through a shell.
    LOG_INF("start ntp :%s\r\n", ("ntpd -n -d -q -p " + ntp_peer).c_str());
    env.RunProgram(kNtpCommand, {"-n", "-d", "-q", "-p", ntp_peer});
    env.SleepUs(timing.ntp_wait_us);
    send_request();
    cycles = 0;
  }
  const uint64_t t1 = env.WallMs();
  // Whole milliseconds of the wall clock, which ntpd may have stepped: a cycle
  // that seems to have taken the whole period or gone back starts the next at once.
  const int64_t elapsed_us = (static_cast<int64_t>(t1) - static_cast<int64_t>(t0)) * 1000;
  const int64_t period = static_cast<int64_t>(timing.cycle_us);
  const int64_t left = period - 1 - elapsed_us;
  // Sleeps only for 0 <= elapsed_us < period. With a 10 s period and 4 s spent, left is 5999999
  // and the sleep 6000000 us; a clock set back 3 s gives left = 12999999, not below the period, so
  // no sleep.
  if (left >= 0 && left < period) env.SleepUs(static_cast<uint64_t>(period - elapsed_us));
  return synchronise;
}

// Leaves param untouched for kIgnored; its status bits change only after the two times were
// compared.
ServerUtcOutcome ApplyServerUtcAnswer(const char *frame, int len, char socket_key, uint32_t local_time,
                                      gateway_param_t &param) {
  if (len <= kOffShortProtVersion) {
    LOG_ERR(" In Server UTC Request answer too short, len = %d, socket_key = %d\r\n", len, socket_key);
    return ServerUtcOutcome::kIgnored;
  }
  const int subcode = static_cast<unsigned char>(frame[kOffShortSubcode]);
  if (subcode != GET_RESPOND) {
    LOG_ERR(" In Server UTC Request GET Respond Error = %d, socket_key = %d\r\n", subcode, socket_key);
    return ServerUtcOutcome::kIgnored;
  }
  const signed char version = static_cast<signed char>(frame[kOffShortProtVersion]);
  if (version >= kProtVersionLimit) {
    LOG_ERR(" Uknow prot_version = %d\r\n", version);
    return ServerUtcOutcome::kIgnored;
  }
  LOG_INF(" In Server UTC Request  GET Respond = %d, socket_key = %d, prot_version = %d\r\n", 1, socket_key, version);
  // An answer that stops before its time field carries no time to compare.
  if (len < kServerUtcAnswerLen) {
    LOG_ERR(" In Server UTC Request answer too short, len = %d, socket_key = %d\r\n", len, socket_key);
    return ServerUtcOutcome::kIgnored;
  }
  const unsigned char *t = reinterpret_cast<const unsigned char *>(frame) + kOffServerUtcTime;
  // Least significant byte first: 0x10 0x27 0x00 0x00 gives 10000.
  const uint32_t server_time = static_cast<uint32_t>(t[0]) | static_cast<uint32_t>(t[1]) << 8 |
                               static_cast<uint32_t>(t[2]) << 16 | static_cast<uint32_t>(t[3]) << 24;
  LOG_INF("local_utc_time:%u, server_utc_time:%u\r\n", local_time, server_time);
  // One unsigned comparison covers both directions, limits included. With tolerance T, a local
  // clock 3 s behind gives T - 3 and passes; one T + 1 behind wraps to 0xFFFFFFFF and fails, and
  // one T + 1 ahead gives 2T + 1 and fails.
  const bool ok = static_cast<uint32_t>(local_time - server_time + kServerUtcToleranceS) <= 2 * kServerUtcToleranceS;
  if (ok) {
    LOG_INF(" ntp synchronous ok\r\n");
    GatewayParamUpdateBits(param, kGatewayParamStatusByte, kSyncStateMask, kSyncStateOk);
    return ServerUtcOutcome::kSynchronised;
  }
  LOG_ERR(" ntp synchronous false\r\n");
  GatewayParamUpdateBits(param, kGatewayParamStatusByte, kGatewayTimeValid, 0);
  return ServerUtcOutcome::kNotSynchronised;
}

void CConfiguratorApi::SendServerUtcRequest() {
  char request[kFrameBufLen];
  std::memset(request, 0, sizeof request);
  int len = 0;
  CParametersConfig::GetInstance()->GetServerUtcReqThrough(request, len);
  // Dump and length are taken before the encryption, which overwrites request in place and may
  // change len.
  const std::string plain = CDataConvertUtil::BytesToHexString(request, len);
  const int plain_len = len;
  CAES::AES_CBC_encrypt_Datas(request, &len, kDataKey);
  // A lost request is not retried here: the data heartbeat looks after the link.
  if (m_tcp_socket->SendDatasNew(kDataKey, request, len) == 0) {
    LOG_INF(" Server UTC Request send datas: %s, lenght: %d\r\n", plain.c_str(), plain_len);
  } else {
    LOG_ERR(" Server UTC Request send failed, datas: %s, lenght: %d\r\n", plain.c_str(), plain_len);
  }
}

// The run flag is tested between cycles only, so a stop waits out the current cycle. The peer is
// rebuilt each pass, so a changed server address or port takes effect on the next one.
int CConfiguratorApi::ThreadServerUtcReq() {
  unsigned cycles = 0;
  while (m_thread_run_flag.load()) {
    CParametersConfig *store = CParametersConfig::GetInstance();
    const std::string peer =
        NtpPeerArgument(store->GetSendIPPublicTivSniffer(), store->GetParamterZorLoraPtr()->m_uwb_info->uwb_ntp_port);
    ServerUtcCycle(*m_env, m_sync_flag.load(), cycles, peer, [this] { SendServerUtcRequest(); });
  }
  return 0;
}

void CConfiguratorApi::Ack_of_server_utc_req_cb(char *frame, int len, char *payload, int &reply_len,
                                                char socket_key) {
  (void)payload;
  CParametersConfig *store = CParametersConfig::GetInstance();
  gateway_param_t &param = store->GetParamterZorLoraPtr()->m_uwb_info->uwb_gateway_param;
  const uint32_t local = static_cast<uint32_t>(m_env->WallMs() / 1000);
  ServerUtcOutcome outcome = ApplyServerUtcAnswer(frame, len, socket_key, local, param);
  // An ignored answer leaves the sync flag and reply_len as they were.
  if (outcome == ServerUtcOutcome::kIgnored) return;
  SetSyncFlag(outcome == ServerUtcOutcome::kSynchronised);
  if (CZorLoraHooks *radio = GetZorLoraHooks()) radio->update_zor_parameter();
  reply_len = 0;
}
