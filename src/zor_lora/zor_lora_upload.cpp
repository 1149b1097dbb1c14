/*
 * Moves tag records from the shared record buffer onto the data link in encrypted frames. Each
 * cycle appends newly taken records to a waiting list, trims it from the front, and sends it in
 * batches, oldest first. Records leave the list only when their batch is finished with, so a
 * failed link delays them into a later cycle. The reopen and closing flags also outlive a cycle
 * and spread reconnect attempts over time. List, flags and frame buffers are used without a lock,
 * so a single thread must run the cycles.
 */
#include "zor_lora/zor_lora_upload.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "configurator/parameters_config.h"
#include "util/platform_wire.h"
#include "zor_lora/datas_buffer.h"
#include "zor_lora/parameter_zor_lora.h"
#include "util/aes.h"
#include "util/data_convert_util.h"
#include "util/log.h"

using namespace zor_lora;

int64_t CUploadClock::WallMs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// Retry waits are measured on this clock, since a step of the wall clock would stretch or cut
// them.
int64_t CUploadClock::MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void CUploadClock::SleepUs(uint64_t us) { usleep(static_cast<useconds_t>(us)); }

CZorLoraUpload::CZorLoraUpload(CDatasBuffer &buffer, CPacketProtocolZorLora &builder, CUploadLink &link,
                               CUploadClock &clock, const CParameterZorLora &parameters)
    : m_buffer(buffer), m_builder(builder), m_link(link), m_clock(clock), m_parameters(parameters) {
  std::memset(m_frame, 0, sizeof m_frame);
  std::memset(m_plain, 0, sizeof m_plain);
}

int CZorLoraUpload::ThreadTimer(const std::atomic<uint8_t> &run_flag) {
  LOG_INF(" Timer start! m_tid_flag_timer:%d \r\n", run_flag.load());
  while (run_flag.load() != 0) {
    int64_t start = m_clock.WallMs();
    RunCycle();
    int64_t end = m_clock.WallMs();
    // Read anew after each cycle, so a changed setting already governs this sleep.
    const uint16_t frequency = m_parameters.m_uwb_info->uwb_send_fre_sniffer;
    m_clock.SleepUs(CycleSleepUs(frequency, start, end));
    // A fast cycle with nothing waiting would find nothing to do until the
    // radio side pushes a record: the push wakes the next cycle instead.
    if (frequency == 0 && tiv_datas_public.empty()) {
      while (run_flag.load() != 0 && m_buffer.WaitTivInfos(kUploadIdleWaitMs) == 0) {
      }
    }
  }
  // Records still unsent when the thread stops are discarded here.
  tiv_datas_public.clear();
  return 0;
}

// Aims at one cycle per second. A 300 ms cycle leaves 689999, so it sleeps 700000 us; a 995 ms
// cycle leaves a negative rest and sleeps 10 ms. A clock set back 5 s during the cycle gives
// 5989999, beyond the upper bound, and also sleeps 10 ms instead of about 6 s.
uint64_t CZorLoraUpload::CycleSleepUs(uint16_t send_frequency, int64_t start_ms, int64_t end_ms) {
  if (send_frequency == 0) return kUploadFastSleepUs;
  int64_t elapsed_us = (end_ms - start_ms) * 1000;
  int64_t left = kUploadCycleLateUs - elapsed_us;
  if (left >= 0 && left < kUploadClockBackUs) return static_cast<uint64_t>(kUploadCycleUs - elapsed_us);
  return kUploadFastSleepUs;
}

void CZorLoraUpload::RunCycle() {
  std::vector<CTivInfo> taken;
  m_buffer.GetTivInfos(taken);
  tiv_datas_public.insert(tiv_datas_public.end(), taken.begin(), taken.end());
  if (tiv_datas_public.size() > kUploadPendingMax) {
    // With 500 records waiting and 20 taken, the 8 oldest go.
    size_t drop = tiv_datas_public.size() - kUploadPendingMax;
    LOG_INF(" tiv_datas_public overflow!\r\n");
    LOG_ERR(" %u oldest waiting records dropped, the newest %u kept\r\n", static_cast<unsigned>(drop),
            static_cast<unsigned>(kUploadPendingMax));
    tiv_datas_public.erase(tiv_datas_public.begin(), tiv_datas_public.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  // A single space as address means no sending: records keep collecting up to the bound above.
  if (m_parameters.m_uwb_info->GetSendIpSniffer() == " ") return;

  // A batch leaves the waiting records only once it was sent (or, after the one
  // resend, could not be), so a data link that stays down loses nothing but
  // what the 512-record bound drops.
  size_t done = 0;
  std::vector<CTivInfo> batch;
  while (done < tiv_datas_public.size()) {
    size_t n = tiv_datas_public.size() - done;
    bool full = n >= static_cast<size_t>(kUploadBatchMax);
    if (full) n = kUploadBatchMax;
    batch.assign(tiv_datas_public.begin() + static_cast<std::ptrdiff_t>(done),
                 tiv_datas_public.begin() + static_cast<std::ptrdiff_t>(done + n));
    // Stopping at the first failure keeps the order: with 12 records in batches of five, a failure
    // of the second batch leaves records 6 to 12 waiting.
    if (!SendBatch(batch, full)) break;
    done += n;
  }
  tiv_datas_public.erase(tiv_datas_public.begin(), tiv_datas_public.begin() + static_cast<std::ptrdiff_t>(done));
}

bool CZorLoraUpload::LinkReady() {
  if (m_reopen_failed) {
    // Until the wait is over the peer state isn't even asked for, and the batch stays queued.
    if (m_clock.MonotonicMs() - m_reopen_ms < kUploadReopenRetryMs) return false;
    return ReopenLink();
  }
  switch (m_link.GetPeerState()) {
    case CUploadLink::PeerState::kOpen:
      // Forgets an earlier closing state, so the next one gets its full wait.
      m_closing = false;
      return true;
    case CUploadLink::PeerState::kClosing:
      // The receive loop gets a second for the server's last bytes (it may be
      // stopped for a download); the link is reopened after that all the same.
      if (!m_closing) {
        m_closing = true;
        m_closing_ms = m_clock.MonotonicMs();
      }
      if (m_clock.MonotonicMs() - m_closing_ms < kUploadReopenRetryMs) return false;
      break;
    case CUploadLink::PeerState::kClosed:
      break;
  }
  m_closing = false;
  LOG_ERR(" Upload data link closed by the server, reopening it\r\n");
  return ReopenLink();
}

bool CZorLoraUpload::ReopenLink() {
  const CUWBInfo &info = *m_parameters.m_uwb_info;
  m_reopen_ms = m_clock.MonotonicMs();
  // Set before trying, so either early return below leaves it set; a link that opened but got no
  // key is reopened from the start next time.
  m_reopen_failed = true;
  if (m_link.Reopen(info.GetSendIpSniffer(), info.uwb_send_port_sniffer) != 0) {
    LOG_ERR(" Upload data link reopen failed, unsent records kept\r\n");
    return false;
  }
  if (m_link.RequestAESKey() != 0) {
    LOG_ERR(" Upload data link key request failed, unsent records kept\r\n");
    return false;
  }
  m_reopen_failed = false;
  return true;
}

bool CZorLoraUpload::SendBatch(std::vector<CTivInfo> &batch, bool full) {
  if (!LinkReady()) return false;
  std::memset(m_frame, 0, sizeof m_frame);
  int plain_len = 0;
  // A batch that can't be built counts as done; kept, it would block the records behind it in
  // every cycle.
  if (m_builder.BuildUWBDatas(batch, m_plain, plain_len) != 0) return true;
  // Encryption works in place on m_frame, so m_plain keeps the clear frame for a resend.
  std::memcpy(m_frame, m_plain, static_cast<size_t>(plain_len));
  int len = plain_len;
  CAES::AES_CBC_encrypt_Datas(m_frame, &len, platform_link::kDataKey);

  if (m_link.SendDatasNew(m_frame, len) >= 0) {
    LOG_INF(" Ap Through In Tcp Send UWB Public Datas %d : %s, Lengths = %d\r\n", full ? 1 : 2,
            zorlog::HexDump(m_frame, len).c_str(), len);
    return true;
  }
  if (full)
    LOG_RAW("<ERROR>\t<Zor Lora>\tm_tcp_send_socket_new->m_socket_datas_fd failed! 1\n");
  else
    LOG_ERR(" m_tcp_send_socket_new->m_socket_datas_fd failed! 2\r\n");
  if (!ReopenLink()) return false;

  // The same frame under the new session key and the link's connection ID now.
  CDataConvertUtil::Uint32ToBytes2(CParametersConfig::GetInstance()->GetSocketConnectID(platform_link::kDataKey),
                                   m_plain + platform_link::kOffConnectId);
  std::memset(m_frame, 0, sizeof m_frame);
  std::memcpy(m_frame, m_plain, static_cast<size_t>(plain_len));
  len = plain_len;
  CAES::AES_CBC_encrypt_Datas(m_frame, &len, platform_link::kDataKey);
  if (m_link.SendDatasNew(m_frame, len) >= 0) {
    LOG_INF(" Ap Through In Tcp Send UWB Public Datas After Reinit : %s, Lengths = %d\r\n",
            zorlog::HexDump(m_frame, len).c_str(), len);
    return true;
  }
  LOG_ERR(" Upload resend after reopen failed, unsent records kept\r\n");
  // The reopen itself succeeded and cleared the flag; setting it again makes the next attempt wait
  // and start with a fresh link.
  m_reopen_failed = true;
  return false;
}
