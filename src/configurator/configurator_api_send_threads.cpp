// Send threads of the platform client and its run message cycle.

#include "configurator/configurator_api_send_threads.h"

#include <cstring>
#include <string>
#include <vector>

#include "configurator/asynchronous_send_queue.h"
#include "configurator/configurator_api.h"
#include "configurator/parameters_config.h"
#include "configurator/platform_link_constants.h"
#include "util/aes.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "util/socket_tcp.h"

using namespace platform_link;

namespace send_threads {

namespace {


// The length test comes first, so a frame too short to hold a subcode is never read there. The
// casts keep codes of 0x80 and above comparable where char is signed.
bool IsRunMessage(const char *frame, int len) {
  return len > kOffSubcode && static_cast<unsigned char>(frame[kOffCode]) == CODE_RUN_MESSAGE &&
         static_cast<unsigned char>(frame[kOffSubcode]) == GET_REQUEST;
}

}  // namespace

// The texts are used as printf formats: alive_line takes one int, and sent, send_failed, resent
// and resend_failed each take a string and then an int, so a changed text must keep that order.
// not_alive and open_failed are printed through "%s" and take no arguments.
const SendLink kOuterLink = {
    kOuterKey,
    false,
    "OuterRunMessageAliveFlag:%d\r\n",
    "Through Outer server Asynch failed Do not alive !\r\n",
    " Open Heart Outer socket failed!\r\n",
    " Through Outer server send Asynch datas : %s, lenght: %d\r\n",
    "Through Outer server failed send Asynch datas: %s, lenght: %d\r\n",
    " Through Outer server Reinit send Asynch datas:  %s, lenght: %d\r\n",
    "Through Outer server Reinit failed send Asynch datas: %s, lenght: %d\r\n",
};

// drop_on_4g is true here alone: frames for the inner link are discarded while the client runs on
// 4G, and the outer link sends in both modes.
const SendLink kInnerLink = {
    kInnerKey,
    true,
    "InnerRunMessageAliveFlag:%d\r\n",
    "Through Inner server Asynch failed Do not alive !\r\n",
    " Open Heart Inner socket failed!\r\n",
    " Through Inner server send Asynch datas: %s, lenght: %d\r\n",
    "Through Inner server failed send Asynch datas: %s, lenght: %d\r\n",
    " Through Inner server Reinit send Asynch datas:  %s, lenght: %d\r\n",
    "Through Inner server Reinit failed send Asynch datas: %s, lenght: %d\r\n",
};

// Aims at one cycle every 10 s by taking the build time off the sleep. A build of 2000 ms leaves
// 7499999, so the sleep is 8000000 us. At 9500 ms left is -1 and the short sleep of 500000 us
// applies. A clock set back by 20000 ms gives 29499999, still in range, and a sleep of 30000000
// us; one millisecond further back falls to the short sleep, which bounds the wait after a large
// clock step.
uint64_t RunMessageSleepUs(int64_t elapsed_ms) {
  int64_t elapsed_us = elapsed_ms * 1000;
  int64_t left = kRunMessageLateUs - elapsed_us;
  if (left >= 0 && left < kRunMessageClockBackUs) return static_cast<uint64_t>(kRunMessagePeriodUs - elapsed_us);
  return kRunMessageShortSleepUs;
}

// A frame too short to hold both ID bytes is put on neither queue. The caller keeps ownership of
// frame and still has to free it.
bool SplitForLinks(const char *frame, int len, uint32_t outer_id, uint32_t inner_id, CAsynchronousSendQueue *queue) {
  if (len > kOffConnectId + 1) {
    // Each link gets its own array because the IDs differ and because each link's send thread
    // frees the frame it pops with delete[].
    char *outer = new char[len];
    char *inner = new char[len];
    std::memcpy(outer, frame, static_cast<size_t>(len));
    std::memcpy(inner, frame, static_cast<size_t>(len));
    CDataConvertUtil::Uint32ToBytes2(outer_id, outer + kOffConnectId);
    CDataConvertUtil::Uint32ToBytes2(inner_id, inner + kOffConnectId);
    queue->ThreadHandlePushBackSendOuter(outer, len);
    queue->ThreadHandlePushBackSendInner(inner, len);
  }
  // Judged on the frame as it came in, whether or not copies were queued.
  return len > kOffSubcode && static_cast<unsigned char>(frame[kOffCode]) == CODE_CONFIG_BOOTLOADER &&
         static_cast<unsigned char>(frame[kOffSubcode]) == GET_ACK;
}

void SendQueuedFrame(CSendLinkOps &ops, const SendLink &link, const char *frame, int len, std::atomic<bool> &alive,
                     bool download) {
  const char key = link.socket_key;
  // Cleared before the send, so that an answer arriving at once is kept for
  // the next frame instead of being overwritten after the send.
  const bool answered = alive.exchange(download);
  LOG_INF(link.alive_line, answered ? 1 : 0);
  // This test follows the exchange, so a frame dropped here has still set the alive flag to
  // download. After a return from 4G, the first run message therefore reopens the inner link
  // unless an answer has set the flag meanwhile.
  if (link.drop_on_4g && ops.UsingNetMode4G()) {
    LOG_INF(" In 4G Net Mode, do not need Through Inner server send Asynch datas\r\n");
    return;
  }
  // Reopens the link and renews its key; false (the frame is dropped) when it cannot be opened.
  auto reopen = [&]() {
    ops.Close(key);
    if (ops.Open(key) != 0) {
      LOG_ERR("%s", link.open_failed);
      ops.Close(key);
      return false;
    }
    // RequestKey returns nothing, so true from here means only that the link opened; whether the
    // key works shows in the next send.
    ops.RequestKey(key);
    return true;
  };

  // During a download the link is not reopened for a missing answer, since the download thread is
  // using it. The exchange also leaves the flag true then, so the first run message afterwards
  // does not count the silence against the link.
  if (IsRunMessage(frame, len) && !answered && !download) {
    LOG_ERR("%s", link.not_alive);
    if (!reopen()) return;
  }
  // The frame stays plain in the caller's buffer, which is why it can be encrypted again after a
  // rekey. The logs show this plain frame and its plain length.
  if (ops.EncryptAndSend(key, frame, len) == 0) {
    LOG_INF(link.sent, zorlog::HexDump(frame, len).c_str(), len);
    return;
  }
  LOG_ERR(link.send_failed, zorlog::HexDump(frame, len).c_str(), len);
  if (!reopen()) return;
  // The last attempt: a second failure is logged and the frame is given up, not queued again.
  if (ops.EncryptAndSend(key, frame, len) == 0)
    LOG_INF(link.resent, zorlog::HexDump(frame, len).c_str(), len);
  else
    LOG_ERR(link.resend_failed, zorlog::HexDump(frame, len).c_str(), len);
}

}  // namespace send_threads

// ---------------------------------------------------------------- thread bodies of the platform client

namespace send_threads {

CClientLinkOps::CClientLinkOps(CConfiguratorApi *api) : m_api(api) {}

bool CClientLinkOps::UsingNetMode4G() { return CParametersConfig::GetInstance()->GetUsingNetMode() != 0; }

void CClientLinkOps::Close(char socket_key) { m_api->GetSocketTcpPtr()->CloseNew(socket_key); }

int CClientLinkOps::Open(char socket_key) { return m_api->OpenLink(socket_key); }

void CClientLinkOps::RequestKey(char socket_key) { m_api->RequestAESKey(socket_key); }

int CClientLinkOps::EncryptAndSend(char socket_key, const char *plain, int len) {
  // The cipher works in place and may lengthen the data, hence the copy with spare room. n goes in
  // as the plain length and comes out as the length to send.
  std::vector<char> work(static_cast<size_t>(len) + kCipherPadMax);
  std::memcpy(work.data(), plain, static_cast<size_t>(len));
  int n = len;
  CAES::AES_CBC_encrypt_Datas(work.data(), &n, socket_key);
  return m_api->GetSocketTcpPtr()->SendDatasNew(socket_key, work.data(), n);
}

}  // namespace send_threads

// The run flag is looked at once per cycle, so a stop takes effect only after the current sleep.
// While m_bootloader_flag is set the report is skipped but the cycle keeps its pace.
int CConfiguratorApi::ThreadRunMessage() {
  while (m_thread_run_flag.load()) {
    uint64_t t0 = m_env->WallMs();
    if (m_bootloader_flag.load()) {
      LOG_INF(" m_bootloader_flag == true, do not need send runmessage!!\r\n");
    } else {
      CParametersConfig::GetInstance()->UWBBeaconRunMessageReport();
    }
    // The unsigned difference wraps when the clock went back, and the cast turns it into the
    // negative value RunMessageSleepUs expects.
    int64_t elapsed_ms = static_cast<int64_t>(m_env->WallMs() - t0);
    LOG_INF(" RunMessage data get, diff_millisecond = %lu, sleep_microsecond = %lu\r\n",
            static_cast<unsigned long>(elapsed_ms),
            static_cast<unsigned long>(send_threads::kRunMessagePeriodUs - elapsed_ms * 1000));
    m_env->SleepUs(send_threads::RunMessageSleepUs(elapsed_ms));
  }
  return 0;
}

// First stage of sending: it takes frames off the common queue and spreads them over the two link
// queues, which ThreadHandleOuter and ThreadHandleInner empty. A slow link thus does not hold up
// the other.
int CConfiguratorApi::ThreadHandle() {
  CAsynchronousSendQueue *queue = CAsynchronousSendQueue::GetInstance();
  while (m_thread_run_flag.load()) {
    char *frame = nullptr;
    int len = queue->WaitFrontSend(frame, send_threads::kSendQueueWaitMs);
    if (len <= 0 || frame == nullptr) {
      // Covers a timeout as well as an empty frame, because delete[] on a null pointer does
      // nothing.
      delete[] frame;
      continue;
    }
    CParametersConfig *store = CParametersConfig::GetInstance();
    if (send_threads::SplitForLinks(frame, len, store->GetSocketConnectID(kOuterKey),
                                    store->GetSocketConnectID(kInnerKey), queue)) {
      LOG_INF(" In Public Asynchronous return datas,Get Bootloader Ack Success(CODE=0x60,SUBCODE=0x02),Next will "
              "restart ZorLoraApi Thread and updata datas from new CC2640!!!!!\r\n");
      // Lets ThreadRunMessage report again, now that the upgrade result is on its way to the
      // servers.
      m_bootloader_flag.store(false);
    }
    delete[] frame;
  }
  return 0;
}

int CConfiguratorApi::ThreadHandleOuter() {
  CAsynchronousSendQueue *queue = CAsynchronousSendQueue::GetInstance();
  send_threads::CClientLinkOps ops(this);
  while (m_thread_run_flag.load()) {
    char *frame = nullptr;
    int len = queue->ThreadHandleWaitFrontSendOuter(frame, send_threads::kSendQueueWaitMs);
    if (len <= 0 || frame == nullptr) {
      delete[] frame;
      continue;
    }
    // The download flag is read once per frame, so one frame is handled under a single value even
    // if a download starts meanwhile.
    send_threads::SendQueuedFrame(ops, send_threads::kOuterLink, frame, len, OuterRunMessageAliveFlag,
                                  m_download_flag.load());
    delete[] frame;
  }
  return 0;
}

int CConfiguratorApi::ThreadHandleInner() {
  CAsynchronousSendQueue *queue = CAsynchronousSendQueue::GetInstance();
  send_threads::CClientLinkOps ops(this);
  while (m_thread_run_flag.load()) {
    char *frame = nullptr;
    int len = queue->ThreadHandleWaitFrontSendInner(frame, send_threads::kSendQueueWaitMs);
    if (len <= 0 || frame == nullptr) {
      delete[] frame;
      continue;
    }
    // On 4G this returns without sending and the frame is freed below, so the inner queue keeps
    // draining instead of growing.
    send_threads::SendQueuedFrame(ops, send_threads::kInnerLink, frame, len, InnerRunMessageAliveFlag,
                                  m_download_flag.load());
    delete[] frame;
  }
  return 0;
}
