/*
 * Runs the gateway's three TCP links to the platform: outer, inner and data. Init loads the
 * settings and prepares the codec; ThreadInit then opens the links, exchanges a session key on
 * each and starts the worker threads. The receive loop decrypts platform frames and sends the
 * codec's replies, while one heartbeat loop per link sends, checks for answers and reopens a
 * broken link. These loops record link health in shared atomics, from which the supervision loop
 * decides on the radio mode. A reopened link goes through the key exchange again before traffic is
 * encrypted for it.
 */
#include "configurator/configurator_api.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "util/aes.h"
#include "configurator/asynchronous_send_queue.h"
#include "configurator/config_protocol.h"
#include "util/data_convert_util.h"
#include "configurator/device_multi_param.h"
#include "util/log.h"
#include "configurator/parameters_config.h"
#include "configurator/configurator_uplink.h"
#include "configurator/platform_link_constants.h"
#include "util/socket_tcp.h"
#include "configurator/zor_lora_hooks.h"

using namespace platform_link;

// ---------------------------------------------------------------------------
// The settings store and radio as the decision sees them.

namespace {

// Lets the supervision decision work against an interface instead of the singletons: reads and
// writes go to the settings store, radio requests to the codec and network switching to the uplink
// code. It only borrows the codec, which must outlive it.
class CStoreSupervisionSettings : public CSupervisionSettings {
 public:
  explicit CStoreSupervisionSettings(CConfigProtocol *codec) : m_codec(codec) {}
  bool GetIsSupport4G() override { return CParametersConfig::GetInstance()->GetIsSupport4G() != 0; }
  unsigned GetApResetTimes() override {
    return CParametersConfig::GetInstance()->GetParamterZorLoraPtr()->m_uwb_info->uwb_ap_reset_times.load();
  }
  int GetCloseMode() override { return CParametersConfig::GetInstance()->GetConfigOpenOrClose2640Mode(); }
  int GetWorkMode() override { return CParametersConfig::GetInstance()->GetOnOffFlag(); }
  void SetWorkMode(int mode) override {
    CParametersConfig *store = CParametersConfig::GetInstance();
    store->SaveUWBGateWayWrokMode(static_cast<unsigned char>(mode));
    store->WriteUWBGateWayWrokMode(static_cast<unsigned>(mode));
    // The radio refresh comes last so that it finds the new mode already in the store; without
    // registered hooks only the store changes.
    if (CZorLoraHooks *radio = GetZorLoraHooks()) radio->update_zor_parameter();
  }
  void SetApResetTimes(unsigned n) override {
    CParametersConfig *store = CParametersConfig::GetInstance();
    store->SaveUWBApRstTimes(static_cast<unsigned short>(n));
    store->WriteUWBApRstTimes(n);
  }
  void RadioModuleRequest(int mode) override { m_codec->CloseOrOpenZOR2640(mode); }
  void AutoSwitchNetMode() override { configurator_uplink::AutoSwitchNetMode(); }

 private:
  CConfigProtocol *m_codec;
};

}  // namespace

// ---------------------------------------------------------------------------
// Creation and start-up

CConfiguratorApi *CConfiguratorApi::m_instance = nullptr;
// Needed only until the instance exists; later GetInstance calls return the published pointer
// without locking.
CMutex CConfiguratorApi::m_mutex;

namespace {
// The copy of m_instance that may be read without the lock. m_instance itself is a plain pointer,
// so GetInstance touches it only while holding the mutex.
std::atomic<CConfiguratorApi *> g_published{nullptr};
}

// Double-checked creation: the acquire load pairs with the release store, so a thread that sees
// the pointer also sees the finished object. The second null test, under the lock, stops two
// threads that both missed the first from building two instances.
CConfiguratorApi *CConfiguratorApi::GetInstance() {
  CConfiguratorApi *p = g_published.load(std::memory_order_acquire);
  if (p != nullptr) return p;
  m_mutex.Lock();
  if (m_instance == nullptr) {
    m_instance = new CConfiguratorApi();
    g_published.store(m_instance, std::memory_order_release);
  }
  p = m_instance;
  m_mutex.Unlock();
  return p;
}

CConfiguratorApi::CConfiguratorApi() : CConfiguratorApi(CConfiguratorEnv::System()) {}

// Clock, sleep and shell calls go through env. The pointer is kept but not deleted by the
// destructor, so env has to outlive this object.
CConfiguratorApi::CConfiguratorApi(CConfiguratorEnv *env)
    : m_env(env),
      m_port(kOuterPortDefault),
      m_file_url_flag(false),
      m_tcp_socket(nullptr),
      m_aes(nullptr),
      m_bootloader_socket_key(0),
      m_bootloader_len(0),
      m_ap_upgrade_type(0),
      m_config_protocol(nullptr) {
  m_config_protocol = new CConfigProtocol();
  // Every opening by this object passes the same limit; a send or key exchange
  // before the first opening waits as long.
  m_tcp_socket = new CSocketTcp(kLinkTimeoutS);
  m_aes = new CAES();
  std::memset(fileid_array, 0, sizeof fileid_array);
  std::memset(filemd5_array, 0, sizeof filemd5_array);
  std::memset(m_file_url, 0, sizeof m_file_url);
  std::memset(m_search_state, 0, sizeof m_search_state);
  std::memset(m_bootloader_buf, 0, sizeof m_bootloader_buf);
}

// Joins no threads, so it must not run while a worker can still reach the codec, the socket or the
// cipher object.
CConfiguratorApi::~CConfiguratorApi() {
  delete m_config_protocol;
  delete m_tcp_socket;
  delete m_aes;
}

// The order matters: the hook is in place before the store loads, the heartbeat period and
// addresses are read only after loading, and the codec gets them before it builds the upgrade
// report in the last step. The result is that of the upgrade step alone.
int CConfiguratorApi::Init() {
  // A return to Ethernet decided by the store switches the heartbeats back on.
  CParametersConfig::RegisterCheck4gFlagHook([](bool value) { CConfiguratorApi::GetInstance()->Set4gCheckFlag(value); });
  CParametersConfig *store = CParametersConfig::GetInstance();
  store->Init();
  m_heartbeat_period.store(store->GetSystemHeartBeat());
  LOG_INF("In Api Init, Get Heartbeat Success, heartbeat = %d\r\n", m_heartbeat_period.load());
  char mac[6] = {0};
  char ip[4] = {0};
  store->GetDeviceMac(mac);
  store->GetLanIp(ip);
  m_config_protocol->Init(mac, ip, m_heartbeat_period.load());
  return m_config_protocol->ProcessSystemUpgradeInit(store->GetSystemUpgradeFlag());
}

int CConfiguratorApi::StartConfigurator() { return StartThreadInit(); }

// Reads host and port from the store on each call, so a changed address takes effect at the next
// opening. Returns 0 on success. It requests no session key: callers must follow a successful
// opening with RequestAESKey before sending encrypted data.
int CConfiguratorApi::OpenLink(char socket_key) {
  CParametersConfig *store = CParametersConfig::GetInstance();
  std::string host;
  unsigned port;
  bool ip_only = false;
  switch (socket_key) {
    case kOuterKey:
      host = store->GetServerIPOuter();
      port = static_cast<unsigned>(store->GetServerPortOuter());
      break;
    case kInnerKey:
      host = store->GetServerIPInner();
      port = static_cast<unsigned>(store->GetServerPortInner());
      ip_only = true;  // the inner server is never looked up by name
      break;
    // A key other than outer or inner is treated as the data link.
    default:
      host = store->GetSendIPPublicTivSniffer();
      port = store->GetSendPortPublicTivSniffer();
      break;
  }
  // Several threads open links at once: each keeps its own result.
  if (ip_only || CDatasCheck::IsIPAddress(host) == 0)
    return m_tcp_socket->InitIpNew(host.c_str(), port, kLinkTimeoutS, socket_key);
  // Reached only by an outer or data host that is not a numeric address; IsIPAddress returns 0
  // when it is one.
  return m_tcp_socket->InitHostNew(host.c_str(), port, kLinkTimeoutS, socket_key);
}

// Start-up in dependent order: ports, links with their keys, receive and heartbeat threads, then
// the remaining workers and the radio. Failures are logged and passed over, and the result is 0
// regardless, because the heartbeat loops later try to reopen a link that did not come up.
int CConfiguratorApi::ThreadInit() {
  CParametersConfig *store = CParametersConfig::GetInstance();
  m_search_run_flag.store(true);

  m_port = kOuterPortDefault;
  int p = store->GetServerPortOuter();
  // Both well-known ports leave m_port at the default, while another value, say 28000, replaces
  // it. This affects only the port passed on for the radio below; OpenLink still uses the stored
  // port.
  if (p != kOuterPortDefault && p != kOuterPortOld) {
    m_port = p;
    LOG_INF("m_port is not 27000 10001, change to :%d\r\n", p);
  }
  char port_bytes[2];
  CDataConvertUtil::Uint16ToBytes2(static_cast<uint16_t>(m_port), port_bytes);
  store->SetZorLoraSendPortOuter(port_bytes);
  store->ConfirmZorLoraSendPortOuter();

  LOG_INF("Outer server InitIP:%s, port = %d\r\n", store->GetServerIPOuter().c_str(), store->GetServerPortOuter());
  LOG_INF("Inner server InitIP:%s, port = %d\r\n", store->GetServerIPInner().c_str(), store->GetServerPortInner());
  LOG_INF("Datas server InitIP:%s, port = %d\r\n", store->GetSendIPPublicTivSniffer().c_str(),
          store->GetSendPortPublicTivSniffer());

  if (OpenLink(kOuterKey) == 0) {
    RequestAESKey(kOuterKey);
  } else {
    LOG_ERR("Open Outer socket failed!\r\n");
    m_tcp_socket->CloseNew(kOuterKey);
  }

  // CheckIsUsing4GNet() returns 0 when the gateway is on 4G. The inner link is not used there, so
  // it is neither opened nor counted as a failure.
  if (store->GetIsSupport4G() != 0 && configurator_uplink::CheckIsUsing4GNet() == 0) {
    LOG_INF("Do not need Open Heart Inner In 4G Net Mode!!!\r\n");
  } else if (OpenLink(kInnerKey) == 0) {
    RequestAESKey(kInnerKey);
  } else {
    LOG_ERR("Open Inner socket failed!\r\n");
    m_tcp_socket->CloseNew(kInnerKey);
  }

  if (OpenLink(kDataKey) == 0) {
    RequestAESKey(kDataKey);
  } else {
    LOG_ERR("Open datas socket failed!\r\n");
    m_tcp_socket->CloseNew(kDataKey);
  }

  int ret;
  // The flag goes up before its thread starts because the loop tests it on entry; the other way
  // round, the thread could end at once. The same holds for the other run flags here.
  m_tid_flag_receive_datas.store(true);
  if ((ret = StartThreadReceiveDatas()) < 0) LOG_ERR("StartThread Receive Datas failed! ret = %d\r\n", ret);

  // One flag drives all three heartbeat loops, so they can only be stopped together.
  m_thread_run_flag.store(true);
  if ((ret = StartThreadTimer()) < 0) LOG_ERR("StartThreadTimer failed! ret = %d\r\n", ret);
  if ((ret = StartThreadTimerInnerHeart()) < 0) LOG_ERR("StartThreadTimerInnerHeart failed! ret = %d\r\n", ret);
  if ((ret = StartThreadTimerDataHeart()) < 0) LOG_ERR("StartThreadTimerDataHeart failed! ret = %d\r\n", ret);
  if ((ret = StartThreadSearch()) < 0) LOG_ERR("StartThreadSearch failed! ret = %d\r\n", ret);

  m_env->SleepUs(1000000);

  if ((ret = StartThreadHandle()) < 0) LOG_ERR("StartThreadHandle failed! ret = %d\r\n", ret);
  if ((ret = StartThreadHandleOuter()) < 0) LOG_ERR("StartThreadHandleOuter failed! ret = %d\r\n", ret);
  if ((ret = StartThreadHandleInner()) < 0) LOG_ERR("StartThreadHandleInner failed! ret = %d\r\n", ret);
  if ((ret = StartThread4gCheck()) < 0) LOG_ERR("StartThread4gCheck failed! ret = %d\r\n", ret);
  if ((ret = StartThreadRunMessage()) < 0) LOG_ERR("StartThreadRunMessage failed! ret = %d\r\n", ret);
  if ((ret = StartThreadServerUtcReq()) < 0) LOG_ERR("StartThreadServerUtcReq failed! ret = %d\r\n", ret);

  m_check_and_config_run_flag.store(true);
  if ((ret = StartThreadCheckAndConfig()) < 0) LOG_ERR("StartThreadCheckAndConfig failed! ret = %d\r\n", ret);

  // A gateway without radio hooks takes the failure branch too, but the links and threads started
  // above keep running.
  CZorLoraHooks *radio = GetZorLoraHooks();
  if (radio != nullptr && radio->StartZorLora() == 0)
    LOG_INF("************************* Start ZorLora Success ***********************\r\n");
  else
    LOG_ERR("************************* Start ZorLora Failed ***********************\r\n");
  return 0;
}

// ---------------------------------------------------------------------------
// Session key exchange

int CConfiguratorApi::RequestAESKey(char socket_key) {
  char request[kKeyRequestBufLen];
  char answer[kFrameBufLen];
  std::memset(request, 0, sizeof request);
  std::memset(answer, 0, sizeof answer);
  CParametersConfig *store = CParametersConfig::GetInstance();
  const char *name = socket_key == kInnerKey ? "Inner" : socket_key == kOuterKey ? "Outer" : "Datas";

  int len = 0;
  m_config_protocol->ApRequestAESKeyThrough(request, len, socket_key);
  // The connection ID has to go into the plain request, since encryption follows and works on the
  // same buffer.
  CDataConvertUtil::Uint32ToBytes2(store->GetSocketConnectID(socket_key), request + kOffConnectId);
  LOG_INF("Before Request Key datas = %s, len = %d\r\n", zorlog::HexDump(request, len).c_str(), len);
  // Uses the default key rather than the link's own, because the session key is exactly what this
  // exchange is asking for. len grows or stays as the cipher sets it, and that length is sent.
  CAES::AES_CBC_encrypt_Datas(request, &len, kDefaultKey);

  int answer_len = 0;
  if (m_tcp_socket->SendAndReceiveNew(socket_key, request, len, answer, answer_len) != 0) {
    LOG_ERR("%s Through Request AES Key ERROR!\r\n", name);
    LOG_ERR("Request Key datas = %s, Request len = %d\r\n", zorlog::HexDump(request, len).c_str(), len);
    int shown = answer_len > 0 ? answer_len : 0;
    // Whatever came back may hold a key: only its header is shown.
    LOG_ERR("out_datas = %s, Request len = %d\r\n",
            zorlog::HexDump(answer, shown < kKeyAnswerKeyOff ? shown : kKeyAnswerKeyOff).c_str(), answer_len);
    // Closed on failure so that a half-finished exchange is not used further; the caller sees -1
    // and the link has to be reopened.
    m_tcp_socket->CloseNew(socket_key);
    return -1;
  }

  LOG_INF("%s Request Key datas = %s, len = %d\r\n", name, zorlog::HexDump(request, len).c_str(), len);
  // Only the bytes before the key are dumped, which keeps the session key out of the log; a
  // shorter answer is shown whole.
  int head = answer_len < kKeyAnswerKeyOff ? answer_len : kKeyAnswerKeyOff;
  LOG_INF("%s Request Key Return Respond = = %s, len = %d\r\n", name, zorlog::HexDump(answer, head).c_str(),
          answer_len);

  // A rejected answer installs nothing and leaves the link to be reopened, as
  // after a missing answer: the platform and the gateway no longer agree on a key.
  char key[kSessionKeyLen];
  if (!OpenKeyAnswer(answer, answer_len, key)) {
    m_tcp_socket->CloseNew(socket_key);
    return -1;
  }
  store->SetAESKey(key, static_cast<signed char>(socket_key));
  std::memset(key, 0, sizeof key);
  std::memset(answer, 0, sizeof answer);
  return 0;
}

// ---------------------------------------------------------------------------
// Receive loop

void CConfiguratorApi::ProcessReceivedFrame(char *frame, int len, char socket_key, char *reply, char *plain) {
  // A frame too short for its prefix or without the two start bytes is dropped without a reply,
  // before its other fields are read.
  if (len < kPrefixLen || static_cast<unsigned char>(frame[0]) != kStart1 ||
      static_cast<unsigned char>(frame[1]) != kStart2)
    return;
  // Taken now because decryption works in place; the check below needs the mode the frame arrived
  // with.
  unsigned char mode = static_cast<unsigned char>(frame[kOffMode]);
  if (len >= kFrameBufLen && frame[kOffShortCode] == CODE_UWB_BOOTLOADER && frame[kOffShortSubcode] == GET_RESPOND) {
    LOG_INF("In Receive After Bootloader datas with no need for decrypt\r\n");
  } else {
    if (CAES::AES_CBC_decrypt_Datas(frame, &len, socket_key) != 0) return;
    LOG_INF("In Receive After Decrypt len = %d,  datas: %s, socket_key = %d\r\n", len,
            FrameDumpForLog(frame, len).c_str(), socket_key);
  }

  // With encryption on, a frame in clear could come from anyone on the path;
  // only the key answer travels in the mode the platform chooses.
  unsigned char enc = CParametersConfig::GetInstance()->GetAESKeyRequest();
  bool encryption_on = enc != kModeClear && enc != kModeClearToo;
  bool clear = mode == kModeClear || mode == kModeClearToo;
  // The length test comes first, so the code and subcode are read only if the frame reaches that
  // far.
  bool key_answer = len > kOffShortSubcode && frame[kOffShortCode] == kCodeKeyRequest &&
                    frame[kOffShortSubcode] == GET_RESPOND;
  if (encryption_on && clear && !key_answer) {
    LOG_ERR("In Receive refuse frame in clear while encryption is on, len = %d, socket_key = %d\r\n", len,
            socket_key);
    return;
  }

  int reply_len = 0;
  m_config_protocol->UnpackageThrough(frame, len, reply, reply_len, socket_key);
  if (reply_len <= 0) return;
  if (reply_len > kFramePlainMax) reply_len = kFramePlainMax;  // room for the padding

  CParametersConfig *store = CParametersConfig::GetInstance();
  // Code and result are saved before encryption overwrites reply; they are needed again once the
  // send has succeeded.
  unsigned char code = static_cast<unsigned char>(reply[kOffCode]);
  unsigned char result = static_cast<unsigned char>(reply[30]);
  CDataConvertUtil::Uint32ToBytes2(store->GetSocketConnectID(socket_key), reply + kOffConnectId);
  int plain_len = reply_len;
  // Keeps the unencrypted reply for the log and for a second attempt, which must be encrypted
  // afresh under the new session key.
  std::memcpy(plain, reply, static_cast<size_t>(plain_len));
  CAES::AES_CBC_encrypt_Datas(reply, &reply_len, socket_key);
  if (m_tcp_socket->SendDatasNew(socket_key, reply, reply_len) == 0) {
    LOG_INF("Through send datas: %s, lenght: %d\r\n", zorlog::HexDump(plain, plain_len).c_str(), plain_len);
    // The heartbeat address is switched only after the reply has been sent, so the platform gets
    // its confirmation over the link that carried the command.
    if (code == CODE_HEART_ADDRESS && result == 1) configurator_uplink::UpdateHeartBeatDesAddr();
    return;
  }
  LOG_ERR("Through sned Error datas: %s, lenght: %d\r\n", zorlog::HexDump(plain, plain_len).c_str(), plain_len);
  // One recovery attempt: close, reopen, new key, then encrypt the saved plain reply again. The
  // results of the reopening and the key exchange are not tested here; if either fails, it shows
  // in the second send, after which the reply is given up.
  m_tcp_socket->CloseNew(socket_key);
  OpenLink(socket_key);
  RequestAESKey(socket_key);
  std::memcpy(reply, plain, static_cast<size_t>(plain_len));
  reply_len = plain_len;
  CAES::AES_CBC_encrypt_Datas(reply, &reply_len, socket_key);
  if (m_tcp_socket->SendDatasNew(socket_key, reply, reply_len) != 0)
    LOG_ERR("Through After Reinit Error send datas:  %s, lenght: %d\r\n", zorlog::HexDump(plain, plain_len).c_str(),
            plain_len);
  else
    LOG_INF("Through After Reinit send datas:  %s, lenght: %d\r\n", zorlog::HexDump(plain, plain_len).c_str(),
            plain_len);
}

// Waits for socket activity, then drains the receive queue completely before pausing, so a burst
// of frames is not slowed by the pause. The three buffers are reused for each frame.
int CConfiguratorApi::ThreadReceiveDatas() {
  char frame[kFrameBufLen];
  char reply[kFrameBufLen];
  char plain[kFrameBufLen];
  std::memset(frame, 0, sizeof frame);
  std::memset(reply, 0, sizeof reply);
  std::memset(plain, 0, sizeof plain);
  CAsynchronousSendQueue *queue = CAsynchronousSendQueue::GetInstance();
  while (m_tid_flag_receive_datas.load()) {
    if (m_tcp_socket->SelectNew() > 0) {
      for (;;) {
        char *buf = nullptr;
        char socket_key = 0;
        // The loop takes over the buffer it gets and must release it with delete[] on both paths,
        // including the one that ends the draining.
        int len = queue->GetSocketDatasQueue(buf, &socket_key);
        if (len <= 0 || buf == nullptr) {
          delete[] buf;
          break;
        }
        // Longer data is cut to the buffer size before the copy, so len can never exceed
        // kFrameBufLen in ProcessReceivedFrame.
        if (len > kFrameBufLen) len = kFrameBufLen;
        std::memcpy(frame, buf, static_cast<size_t>(len));
        delete[] buf;
        ProcessReceivedFrame(frame, len, socket_key, reply, plain);
        // Cleared so that a short frame or reply is not followed by leftovers of the previous one.
        // plain needs no clearing, as it is read only up to the length just written.
        std::memset(reply, 0, sizeof reply);
        std::memset(frame, 0, sizeof frame);
      }
    }
    m_env->SleepUs(kReceivePauseUs);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Heartbeats

struct CConfiguratorApi::HeartLink {
  char socket_key;
  unsigned char status_bit;
  // These member pointers let one SendHeart and one HeartbeatLoop serve all three links: each
  // table row names the flags, counter and timestamp that belong to its link.
  std::atomic<bool> CConfiguratorApi::*alive;
  std::atomic<int> LinkSupervisionState::*no_ack;
  std::atomic<bool> LinkSupervisionState::*heart_ok;
  std::atomic<uint64_t> CConfiguratorApi::*cycle_start;
  const char *no_4g_line;
  const char *not_alive;
  const char *reopen_failed;
  // This text and the next three are printf formats that receive a string and an int, and must
  // keep exactly those conversions. The three above are printed through %s and may hold plain text
  // only.
  const char *sent;
  const char *send_failed;
  const char *resend_ok;
  const char *resend_failed;
};

// The order must match the four pointer fields of HeartLink. Their types all differ, so a mix-up
// fails to compile.
#define HEART_LINK_FIELDS(alive_, noack_, ok_, time_) \
  &CConfiguratorApi::alive_, &LinkSupervisionState::noack_, &LinkSupervisionState::ok_, &CConfiguratorApi::time_

// Sends one heartbeat, with at most one reopening after a failed send. Returns 0 if it went out on
// either attempt and -1 otherwise. frame must be at least kHeartBufLen bytes whatever len says,
// because the whole buffer is saved and restored.
int CConfiguratorApi::SendHeart(const HeartLink &link, char *frame, int len) {
  CParametersConfig *store = CParametersConfig::GetInstance();
  char socket_key = link.socket_key;
  char plain[kHeartBufLen];
  int result = -1;
  CDataConvertUtil::Uint32ToBytes2(store->GetSocketConnectID(socket_key), frame + kOffConnectId);
  std::memcpy(plain, frame, sizeof plain);

  // The alive flag is cleared before the send, so an answer that arrives at
  // once is kept instead of being overwritten after the send.
  bool alive = (this->*link.alive).exchange(m_download_flag.load());
  // During a download the exchange above leaves the flag at true, so the first cycle afterwards
  // does not take the missing answer for a dead link.
  bool downloading = m_download_flag.load();

  // Runs once; the loop form lets every break land on the status bit update below, which an early
  // return would skip.
  do {
    // The inner server is not contacted in 4G mode. During a download the link is still recorded
    // as healthy, so supervision does not see it as down; otherwise it is marked down and Ethernet
    // is checked for a return.
    if (socket_key == kInnerKey && store->GetUsingNetMode() != 0) {
      if (downloading) {
        m_state.m_inner_heart_ok.store(true);
        configurator_uplink::SetOuterOrInnerHeart(2);
      } else {
        m_state.m_inner_heart_ok.store(false);
        LOG_INF("In 4G Net Mode, do not need Through Inner server send heart beat datas!\r\n");
        configurator_uplink::CheckIsUsingEtherNet();
      }
      result = -1;
      break;
    }
    // Three outcomes: an answer since the last cycle clears the miss count; silence adds a miss
    // and reopens the link before sending; silence during a download changes neither, and the
    // heartbeat uses the link as it stands.
    if (alive) {
      (m_state.*link.no_ack).store(0);
    } else if (!downloading) {
      LOG_ERR("%s\r\n", link.not_alive);
      (m_state.*link.no_ack).fetch_add(1);
      m_tcp_socket->CloseNew(socket_key);
      if (OpenLink(socket_key) != 0) {
        LOG_ERR("%s\r\n", link.reopen_failed);
        m_tcp_socket->CloseNew(socket_key);
        (m_state.*link.heart_ok).store(false);
        result = -1;
        break;
      }
      RequestAESKey(socket_key);
    }

    // Encryption changes the length, so it works on a copy; len keeps the plain length for the log
    // and the second attempt.
    int send_len = len;
    CAES::AES_CBC_encrypt_Datas(frame, &send_len, socket_key);
    std::string dump = CDataConvertUtil::BytesToHexString(plain, len);
    if (m_tcp_socket->SendDatasNew(socket_key, frame, send_len) == 0) {
      (m_state.*link.heart_ok).store(true);
      // The data link takes no part in recording whether the outer or the inner server was
      // reached.
      if (socket_key != kDataKey) configurator_uplink::SetOuterOrInnerHeart(socket_key);
      LOG_INF(link.sent, dump.c_str(), len);
      result = 0;
      break;
    }
    (m_state.*link.heart_ok).store(false);
    LOG_ERR(link.send_failed, dump.c_str(), len);
    m_tcp_socket->CloseNew(socket_key);
    if (OpenLink(socket_key) != 0) {
      LOG_ERR("%s\r\n", link.reopen_failed);
      m_tcp_socket->CloseNew(socket_key);
      result = -1;
      break;
    }
    RequestAESKey(socket_key);
    // frame now holds data encrypted under the old key, so the plain heartbeat is restored before
    // it is encrypted again.
    std::memcpy(frame, plain, sizeof plain);
    send_len = len;
    CAES::AES_CBC_encrypt_Datas(frame, &send_len, socket_key);
    if (m_tcp_socket->SendDatasNew(socket_key, frame, send_len) == 0) {
      (m_state.*link.heart_ok).store(true);
      if (socket_key != kDataKey) configurator_uplink::SetOuterOrInnerHeart(socket_key);
      LOG_INF(link.resend_ok, dump.c_str(), len);
      result = 0;
    } else {
      LOG_ERR(link.resend_failed, dump.c_str(), len);
      result = -1;
    }
  } while (false);

  // Marks the link's turn as done even when sending failed. Supervision looks at the collected
  // bits and clears them after a decision.
  HeartBeatSendStatus.fetch_or(link.status_bit);
  return result;
}

// Indexes 0, 1 and 2 stand for outer, inner and data. HeartbeatLoop picks the sender by socket
// key, so a row moved within kHeartLinks would make one link send with another's state.
int CConfiguratorApi::SendHeartThrough(char *frame, int len) { return SendHeart(kHeartLinks[0], frame, len); }
int CConfiguratorApi::SendHeartThroughInnerHeart(char *frame, int len) {
  return SendHeart(kHeartLinks[1], frame, len);
}
int CConfiguratorApi::SendHeartThroughDataHeart(char *frame, int len) {
  return SendHeart(kHeartLinks[2], frame, len);
}

// Body of all three heartbeat threads. The monotonic cycle start is published for supervision,
// while the wall clock only measures how long the pass took, so that the sleep can be shortened by
// it.
int CConfiguratorApi::HeartbeatLoop(const HeartLink &link) {
  m_env->RunShell("echo 1 > /sys/class/gpio/gpio5/value");
  m_env->RunShell("echo 1 > /sys/class/gpio/gpio1/value");
  char frame[kHeartBufLen];
  std::memset(frame, 0, sizeof frame);
  while (m_thread_run_flag.load()) {
    (this->*link.cycle_start).store(m_env->MonotonicMs());
    uint64_t t0 = m_env->WallMs();
    // While this flag is false no heartbeat goes out, but the status bit is still set, so
    // supervision is not left waiting for this link.
    if (m_state.m_check_4g_flag.load()) {
      int len = 0;
      m_config_protocol->GetHeartThrough(frame, len);
      switch (link.socket_key) {
        case kOuterKey: SendHeartThrough(frame, len); break;
        case kInnerKey: SendHeartThroughInnerHeart(frame, len); break;
        default: SendHeartThroughDataHeart(frame, len); break;
      }
      // SendHeart leaves encrypted bytes behind, so the buffer is emptied before the codec fills
      // it in the next cycle.
      std::memset(frame, 0, sizeof frame);
    } else {
      HeartBeatSendStatus.fetch_or(link.status_bit);
      LOG_INF("%s\r\n", link.no_4g_line);
    }
    uint64_t now = m_env->WallMs();
    // If the wall clock was set back during the pass, the elapsed time counts as 0 instead of
    // wrapping to a huge unsigned value.
    m_env->SleepUs(CycleSleepMicroseconds(m_heartbeat_period.load(), now >= t0 ? now - t0 : 0));
  }
  return 0;
}

int CConfiguratorApi::ThreadTimer() { return HeartbeatLoop(kHeartLinks[0]); }
int CConfiguratorApi::ThreadTimerInnerHeart() { return HeartbeatLoop(kHeartLinks[1]); }
int CConfiguratorApi::ThreadTimerDataHeart() { return HeartbeatLoop(kHeartLinks[2]); }

const CConfiguratorApi::HeartLink CConfiguratorApi::kHeartLinks[3] = {
    {kOuterKey, OuterHeartHasSend, HEART_LINK_FIELDS(OuterHeartAliveFlag, m_outer_no_ack_count, m_outer_heart_ok,
                                                     m_outer_heart_time_ms),
     "m_check_4g_flag is false, do not send out heart!!!", "Through Outer server failed Do not alive !",
     "Open Heart Outer socket failed!", "Through Outer server send heart beat datas : %s, lenght: %d\r\n",
     "Through Outer server failed send heart beat datas: %s, lenght: %d\r\n",
     "Through Outer send fialed, but Reinit Success, server send heart beat datas: %s, lenght: %d\r\n",
     "Through Outer send failed and Reinit Failed, server failed send heart beat datas: %s, lenght: %d\r\n"},
    {kInnerKey, InnerHeartHasSend, HEART_LINK_FIELDS(InnerHeartAliveFlag, m_inner_no_ack_count, m_inner_heart_ok,
                                                     m_inner_heart_time_ms),
     "m_check_4g_flag is false, do not send inner heart!!!", "Through Inner server failed Do not alive !",
     "Open Heart Inner socket failed!", "Through Inner server send heart beat datas: %s, lenght: %d\r\n",
     "Through Inner server failed send heart beat datas: %s, lenght: %d\r\n",
     "Through Inner send fialed, but Reinit Success, server send heart beat datas: %s, lenght: %d\r\n",
     "Through Inner send failed and Reinit Failed, server failed send heart beat datas: %s, lenght: %d\r\n"},
    {kDataKey, DataHeartHasSend, HEART_LINK_FIELDS(DataHeartAliveFlag, m_data_no_ack_count, m_data_heart_ok,
                                                   m_data_heart_time_ms),
     "m_check_4g_flag is false, do not send data heart!!!", "Through datas server failed Do not alive !",
     "Open Heart Data socket failed!", "Through datas server send heart beat datas: %s, lenght: %d\r\n",
     "Through datas server failed send heart beat datas: %s, lenght: %d\r\n",
     "Through Data send fialed, but Reinit Success, server send heart beat datas: %s, lenght: %d\r\n",
     "Through Data send failed and Reinit Failed, server failed send heart beat datas: %s, lenght: %d\r\n"},
};

// The other half of the check in SendHeart: a true set here is consumed by that link's next
// heartbeat cycle. Unknown keys are ignored and still return 0.
int CConfiguratorApi::SetHeartAliveFlag(char socket_key, bool value) {
  switch (socket_key) {
    case kOuterKey: OuterHeartAliveFlag.store(value); break;
    case kInnerKey: InnerHeartAliveFlag.store(value); break;
    case kDataKey: DataHeartAliveFlag.store(value); break;
    default: break;
  }
  return 0;
}

// Run messages have alive flags for the outer and inner links only; the data key changes nothing.
int CConfiguratorApi::SetRunMessageAliveFlag(char socket_key, bool value) {
  if (socket_key == kOuterKey) OuterRunMessageAliveFlag.store(value);
  else if (socket_key == kInnerKey) InnerRunMessageAliveFlag.store(value);
  return 0;
}

// ---------------------------------------------------------------------------
// Supervision

int CConfiguratorApi::Config2640Willess() {
  // The adapter holds just the codec pointer, so it is cheap to build for each decision; what must
  // last between decisions lives in m_state.
  CStoreSupervisionSettings settings(m_config_protocol);
  return Config2640WillessDecide(m_state, settings, *m_env);
}

// Each pass refreshes the LAN address when due, flips the LED pin and asks for a decision once the
// heartbeats have had their turn. It shares the heartbeat period, so a changed period also changes
// how often supervision runs.
int CConfiguratorApi::ThreadCheckAndConfig() {
  CParametersConfig *store = CParametersConfig::GetInstance();
  m_env->RunShell("echo 1 > /sys/class/gpio/gpio5/value");
  bool led_on = true;
  int passes = 0;
  while (m_check_and_config_run_flag.load()) {
    uint64_t t0 = m_env->WallMs();
    ++passes;
    // After a refresh the next one comes on pass kLanRefreshPasses + 1, or on the following pass
    // if the address is still not initialised. The codec keeps its own copy of the address and has
    // to be given the new one.
    if (passes > kLanRefreshPasses || configurator_uplink::GetIPInitFlag() == 0) {
      configurator_uplink::InitIP();
      char ip[4] = {0};
      store->GetLanIp(ip);
      m_config_protocol->InitIP(ip);
      passes = 0;
    }
    // While the bootloader flag is set, both the blinking and the decisions stop; address
    // refreshes and the sleep go on.
    if (m_bootloader_flag.load()) {
      LOG_INF("In Check and config bootloader flag = ture!\r\n");
    } else {
      m_env->RunShell(led_on ? "echo 0 > /sys/class/gpio/gpio5/value" : "echo 1 > /sys/class/gpio/gpio5/value");
      led_on = !led_on;
      int mode = store->GetConfigOpenOrClose2640Mode();
      // Has to be the monotonic clock, because HeartbeatLoop stamps its cycle starts with it;
      // mixing in wall time would make the differences meaningless.
      uint64_t now = m_env->MonotonicMs();
      uint64_t outer = now - m_outer_heart_time_ms.load();
      uint64_t inner = now - m_inner_heart_time_ms.load();
      uint64_t data = now - m_data_heart_time_ms.load();
      LOG_INF("In Check and config Mode = %d, GetTickCount = %u, OuterDiff = %u InnerDiff = %u, DatasDiff = %u\r\n",
              mode, static_cast<unsigned>(now), static_cast<unsigned>(outer), static_cast<unsigned>(inner),
              static_cast<unsigned>(data));
      if (CheckAndConfigWantsDecision(mode, HeartBeatSendStatus.load(), outer, inner, data)) {
        Config2640Willess();
        // Cleared only after a decision, so the bits of the three links can collect over several
        // passes.
        HeartBeatSendStatus.store(0);
      }
    }
    uint64_t now = m_env->WallMs();
    uint64_t elapsed = now >= t0 ? now - t0 : 0;
    // Used for the log only. With a period of 30 s and a pass of 400 ms it is 30000000 - 400000 =
    // 29600000; the arithmetic is signed because a pass longer than the period gives a negative
    // value.
    int64_t raw = static_cast<int64_t>(m_heartbeat_period.load()) * 1000000 - static_cast<int64_t>(elapsed) * 1000;
    LOG_INF("Check And Config, diff_millisecond = %lu, sleep_microsecond = %lu\r\n",
            static_cast<unsigned long>(elapsed), static_cast<unsigned long>(raw));
    m_env->SleepUs(CycleSleepMicroseconds(m_heartbeat_period.load(), elapsed));
  }
  return 0;
}

// Tries the links after a network change and closes each again; the heartbeat loops reopen them.
// One opened link is enough for 0, so a failed outer link with a working data link still counts as
// success. The outcome of the key exchange does not enter the result.
int CConfiguratorApi::InitHostAfterSwitchNet() {
  CParametersConfig *store = CParametersConfig::GetInstance();
  int result = -1;
  if (OpenLink(kOuterKey) != 0) {
    LOG_ERR("After Switch Net Open Outer socket failed!\r\n");
    m_tcp_socket->CloseNew(kOuterKey);
  } else {
    LOG_INF("After Switch Net Open Outer socket success! RequestAESKey!\r\n");
    RequestAESKey(kOuterKey);
    m_tcp_socket->CloseNew(kOuterKey);
    result = 0;
  }
  // Without Ethernet the inner link is left out and cannot contribute to the result.
  if (store->GetUsingNetMode() != 0) {
    LOG_INF("After Switch Net Do not need Open Heart Inner In 4G Net Mode!!!\r\n");
  } else if (OpenLink(kInnerKey) != 0) {
    LOG_ERR("After Switch Net Open Inner socket failed!\r\n");
    m_tcp_socket->CloseNew(kInnerKey);
  } else {
    LOG_INF("After Switch Net Open Inner socket success! RequestAESKey\r\n");
    RequestAESKey(kInnerKey);
    m_tcp_socket->CloseNew(kInnerKey);
    result = 0;
  }
  if (OpenLink(kDataKey) != 0) {
    LOG_ERR("After Switch Net Ope  datas socket failed!\r\n");
    m_tcp_socket->CloseNew(kDataKey);
  } else {
    LOG_INF("After Switch Net Open datas socket success! RequestAESKey\r\n");
    RequestAESKey(kDataKey);
    m_tcp_socket->CloseNew(kDataKey);
    result = 0;
  }
  return result;
}

// Opens the data link with the address now in the store. A failure is only logged and 0 is
// returned all the same; the data heartbeat makes the next attempt.
int CConfiguratorApi::UpdateDatasDesAddr() {
  if (OpenLink(kDataKey) != 0) {
    LOG_ERR("After config data send address, Open Data Socket failed!\r\n");
    m_tcp_socket->CloseNew(kDataKey);
  } else {
    RequestAESKey(kDataKey);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Multi-terminal parameter file

int CConfiguratorApi::WriteDeviceMultiParam() {
  CParametersConfig *store = CParametersConfig::GetInstance();
  // Hands over the table the store points to, so m_uwb_info must be set before this is called.
  return CDeviceMultiParam(store->GetDeviceParamPath()).WriteTable(*store->GetParamterZorLoraPtr()->m_uwb_info);
}

// No size is passed along, so the caller must provide a buffer large enough for the whole table.
int CConfiguratorApi::ReadDeviceMultiParam(void *table) {
  return CDeviceMultiParam(CParametersConfig::GetInstance()->GetDeviceParamPath()).Read(table);
}

// ---------------------------------------------------------------------------
// Shutdown and legacy start (nothing in the running program calls them)

int CConfiguratorApi::DestroyThreadTimer() {
  // Lowering the flag ends all three heartbeat loops, though only one thread is joined here. A
  // loop tests it once per cycle, so the join can last for the rest of a send and sleep.
  m_thread_run_flag.store(false);
  JoinThreadTimer();
  return 0;
}

// Each loop's flag is lowered before its thread is joined, since the join would otherwise wait for
// a loop that never ends. The receive loop keeps running until the timer, handle and search
// threads are done, and supervision stops after it.
int CConfiguratorApi::DestroyConfigurator() {
  m_thread_run_flag.store(false);
  m_search_run_flag.store(false);
  JoinThreadTimer();
  JoinThreadHandle();
  JoinThreadSearch();
  LOG_RAW("<INFO>\t<Configurator>\tThread Search end!\n");
  m_tid_flag_receive_datas.store(false);
  JoinThreadReceiveDatas();
  LOG_RAW("<INFO>\t<Configurator>\tThread Receive Datas end!\n");
  m_check_and_config_run_flag.store(false);
  JoinThreadCheckAndConfig();
  LOG_RAW("<INFO>\t<Configurator>\tThread Check And Config end!\n");
  JoinThreadTimerInnerHeart();
  JoinThreadTimerDataHeart();
  JoinThreadHandleOuter();
  LOG_RAW("<INFO>\t<Configurator>\tThread Handle Outer end!\n");
  JoinThreadHandleInner();
  LOG_RAW("<INFO>\t<Configurator>\tThread Handle Inner end!\n");
  return 0;
}

int CConfiguratorApi::Bootloadertest() { return 0; }
