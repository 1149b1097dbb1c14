/*
 * Creates, initialises, starts and tears down the one radio object of the process, and connects it
 * to the hooks the platform link calls. Options are stored first, copied by the first GetInstance,
 * and fixed for that object from then on; Init prepares the modules and StartZorLora starts the
 * timer and service threads. Each thread follows a run flag: the flag is cleared first, then
 * WakeSleepers ends the long waits, and only then is anything joined or freed. m_mutex covers both
 * the creation of the instance and the re-opening of the senders. Smaller helpers switch Wi-Fi
 * through shell commands and append to the reboot log.
 */
#include "zor_lora/zor_lora_api.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include "application/app_zor_uwb.h"
#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "configurator/zor_lora_hooks.h"
#include "zor_lora/datas_buffer.h"
#include "zor_lora/factory_image_source.h"
#include "zor_lora/packet_protocol_zor_lora.h"
#include "zor_lora/platform_ota.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "util/socket.h"
#include "util/socket_tcp.h"
#include "util/thread_start.h"
#include "zor_lora/zor_lora_serial.h"

using namespace zor_lora;

namespace {

// Lock order: GetInstance takes this while holding m_mutex, so code holding this mutex must not
// ask for m_mutex.
std::mutex g_options_mutex;
// Built on first use, so options can be set before any radio object exists. It returns a
// reference, so callers hold g_options_mutex while they read or write through it.
ZorLoraOptions &InstanceOptions() {
  static ZorLoraOptions options;
  return options;
}

// How long the destructor waits for the radio threads to see their flags.
constexpr int kStopWaitMs = 10000;
constexpr int kRebootLogLineLen = 13;  // 12 hexadecimal digits and a line feed

}  // namespace

std::atomic<CZorLoraApi *> CZorLoraApi::m_instance{nullptr};
CMutex CZorLoraApi::m_mutex;

// ---------------------------------------------------------------- creation

CZorLoraApi *CZorLoraApi::GetInstance() {
  // Pairs with the release store below: a thread that sees the pointer also sees the fully
  // constructed object, without taking the lock.
  CZorLoraApi *instance = m_instance.load(std::memory_order_acquire);
  if (instance != nullptr) return instance;
  m_mutex.Lock();
  // Second look under the lock, because another thread may have created the object between the
  // first load and Lock. Relaxed is enough here, as the mutex already orders the two threads.
  instance = m_instance.load(std::memory_order_relaxed);
  if (instance == nullptr) {
    ZorLoraOptions options;
    {
      // The scope ends before the constructor runs, so the options mutex is not held during that
      // longer work.
      std::lock_guard<std::mutex> lock(g_options_mutex);
      options = InstanceOptions();
    }
    // Runs with m_mutex held and m_instance still null, so nothing called from the constructor may
    // call GetInstance: it would try to take the same lock again.
    instance = new CZorLoraApi(options);
    m_instance.store(instance, std::memory_order_release);
  }
  m_mutex.Unlock();
  return instance;
}

// A call after the instance exists changes only the stored copy, since the object took its own in
// the constructor.
void CZorLoraApi::SetInstanceOptions(const ZorLoraOptions &options) {
  std::lock_guard<std::mutex> lock(g_options_mutex);
  InstanceOptions() = options;
}

CZorLoraApi::CZorLoraApi(const ZorLoraOptions &options) : m_options(options) {
  m_udp_socket_locate = new CSocketUdp();
  m_tcp_socket_locate = new CSocketTcp();
  m_udp_socket_private = new CSocketUdp();
  m_udp_socket_tiv = new CSocketUdp();
  m_tcp_socket_tiv = new CSocketTcp();
  m_tcp_send_socket_new = new CSocketTcp();
  m_packet_protocol = new CPacketProtocolZorLora();
  // The path comes from m_options, not from the constructor's argument, so the characters stay
  // valid until the destructor has deleted the serial object.
  m_serial = new CZorLoraSerial(m_options.serial_path.c_str());
  m_config_protocol = new CConfigProtocol();
  m_datas_buffer = new CDatasBuffer();
  m_app_zor_lora = new CAppZorLoraV3_1();
  m_app_zor_uwb = new CAppZorUWB();
  std::memset(&m_tid_uart_recv, 0, sizeof m_tid_uart_recv);
  std::memset(&m_tid_uart_send, 0, sizeof m_tid_uart_send);
  std::memset(&m_tid_data_process, 0, sizeof m_tid_data_process);
  std::memset(&m_tid_interact, 0, sizeof m_tid_interact);
  std::memset(&m_tid_service, 0, sizeof m_tid_service);
  std::memset(&m_tid_broadcast, 0, sizeof m_tid_broadcast);
  std::memset(&m_tid_channel_busy, 0, sizeof m_tid_channel_busy);
  // May be null on failure, which is why the destructor checks it before each use.
  m_zmq_context = zmq_ctx_new();
  srand(static_cast<unsigned>(time(nullptr)));
}

CZorLoraApi::~CZorLoraApi() {
  // The gateway never destroys its radio object; tests do, so every thread is
  // told to stop and waited for before the context goes.
  m_tid_flag_timer = 0;
  m_tid_flag_service = 0;
  m_tid_flag_uart_send = 0;
  m_tid_flag_uart_recv = 0;
  m_tid_flag_interact = 0;
  m_tid_flag_data_process = 0;
  m_tid_flag_broadcast = 0;
  m_tid_flag_channel_busy = 0;
  WakeSleepers();
  // Makes blocking calls on this context's sockets fail with ETERM, so threads waiting for a
  // message return and can close their sockets. The context itself stays allocated until
  // zmq_ctx_term.
  if (m_zmq_context != nullptr) zmq_ctx_shutdown(m_zmq_context);
  JoinThreadTimer();
  // Looks every 10 ms, at most 1000 times. The radio threads are detached, so this counter stands
  // in for a join, and the deletes below have to come after it.
  for (int waited = 0; m_running_threads.load() > 0 && waited < kStopWaitMs; waited += 10) usleep(10 * 1000);
  delete m_udp_socket_locate;
  m_udp_socket_locate = nullptr;
  delete m_tcp_socket_locate;
  m_tcp_socket_locate = nullptr;
  delete m_udp_socket_private;
  m_udp_socket_private = nullptr;
  delete m_udp_socket_tiv;
  m_udp_socket_tiv = nullptr;
  delete m_tcp_socket_tiv;
  m_tcp_socket_tiv = nullptr;
  // Only the object that GetInstance made clears the pointer; one constructed directly leaves
  // another instance reachable.
  if (m_instance.load() == this) m_instance.store(nullptr);
  m_parameter_ptr = nullptr;
  delete m_packet_protocol;
  m_packet_protocol = nullptr;
  delete m_serial;
  m_serial = nullptr;
  delete m_config_protocol;
  m_config_protocol = nullptr;
  delete m_datas_buffer;
  m_datas_buffer = nullptr;
  delete m_app_zor_lora;
  m_app_zor_lora = nullptr;
  delete m_app_zor_uwb;
  m_app_zor_uwb = nullptr;
  delete m_tcp_send_socket_new;
  m_tcp_send_socket_new = nullptr;
  // The exchange takes the pointer and clears it in one step, so the socket is closed once. It has
  // to come before zmq_ctx_term, which blocks while a socket of the context is open.
  if (void *skt = send_ota_ack_skt.exchange(nullptr)) zmq_close(skt);
  if (m_zmq_context != nullptr) zmq_ctx_term(m_zmq_context);
  m_zmq_context = nullptr;
  net_mac_cmd_msg_buf.Clear();
}

CParametersConfig *CZorLoraApi::Store() const {
  return m_options.store != nullptr ? m_options.store : CParametersConfig::GetInstance();
}

// ---------------------------------------------------------------- Init and start

int CZorLoraApi::Init(char *mac) {
  m_parameter_ptr = Store()->GetZorLoraParameters();

  // Append mode creates a missing log. A log that cannot be opened is reported but does not stop
  // Init.
  FILE *f = fopen(m_options.reboot_log_path.c_str(), "at+");
  if (f == nullptr) {
    LOG_RAW("\nOpen reboot_times.txt failed !\n");
  } else {
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fclose(f);
    // A log exactly at the limit is kept. A longer one is removed whole and created again empty.
    // The size is read through reboot_log_path but rm uses reboot_log_name, so both options must
    // lead to the same file.
    if (size > kRebootLogMaxSize) {
      std::string rm = "rm " + m_options.reboot_log_name;
      if (system(rm.c_str()) != 0) LOG_ERR(" %s failed\r\n", rm.c_str());
      f = fopen(m_options.reboot_log_path.c_str(), "at+");
      if (f != nullptr) fclose(f);
    }
  }
  LOG_INF("<Zor Lora>\tGreat reboot_times.txt\r\n");

  // The first module that fails ends Init with its own code, leaving the later modules and the
  // record buffer uninitialised.
  int ret = m_packet_protocol->Init(mac);
  if (ret != 0) {
    LOG_ERR("<Zor Lora>\tInit CZorLoraAPI: init packet protocol failed! ret = %d\r\n", ret);
    return ret;
  }
  ret = m_serial->Init();
  if (ret != 0) {
    LOG_ERR("<Zor Lora>\tInit CZorLoraAPI: init serial failed! ret = %d\r\n", ret);
    return ret;
  }
  ret = m_config_protocol->Init(mac);
  if (ret != 0) {
    LOG_ERR("<Zor Lora>\tInit CZorLoraAPI: init config protocol failed! ret = %d\r\n", ret);
    return ret;
  }
  char req[kRecordBufferProbeLen] = {0};
  char out = 0;
  // The result is held back until the record buffer and the settings pointer are set, and then
  // becomes Init's return value. A non-zero value from here therefore still leaves both ready.
  int probe = m_app_zor_uwb->HandzorUWBVersion(req, kRecordBufferProbeLen, &out);
  m_datas_buffer->Init(kDatasBufferSize);
  m_parameter_ptr = Store()->GetZorLoraParameters();
  return probe;
}

int CZorLoraApi::StartZorLora() {
  // Set before the thread exists, so a body that tests its flag at once does not find 0 and leave.
  m_tid_flag_timer = 1;
  int ret = StartThreadTimer();
  if (ret != 0) {
    LOG_ERR("StartZorLora StartThreadTimer failed! ret = %d\n\r\n", ret);
    // A failed start ends the process, so the only value a caller can receive is 0.
    exit(-1);
  }
  m_tid_flag_service = 1;
  ret = ZorThreadCreate(&m_tid_service, &CZorLoraApi::HX7ServiceManageThreadStart, this);
  if (ret != 0) {
    LOG_ERR("Create HX7ServiceManageThread failed !\r\n");
    exit(-1);
  }
  return 0;
}

int CZorLoraApi::CreateRadioThread(pthread_t *tid, std::atomic<uint8_t> &flag, void *(*entry)(void *),
                                   const char *name) {
  // Raised before creation for the same reason as in StartZorLora; the caller passes the flag that
  // belongs to this thread.
  flag = 1;
  int ret = ZorThreadCreate(tid, entry, this);
  if (ret != 0) {
    LOG_ERR("Create %s failed !\r\n", name);
    exit(-1);
  }
  return 0;
}

int CZorLoraApi::CreatePeriodBroadcastThreadStart() {
  m_tid_flag_broadcast = 1;
  // Writes the new id into m_tid_broadcast, the same slot GetTransceiverUpdateThreadId hands out,
  // so an update thread's id kept there is replaced.
  int ret = ZorThreadCreate(&m_tid_broadcast, &CZorLoraApi::HX7PeriodBroadcastThreadStart, this);
  if (ret != 0) {
    LOG_ERR("After Transceiver Update,Recreate HX7PeriodBroadcastThread failed !\r\n");
    exit(-1);
  }
  LOG_INF("After Transceiver Update,Recreate HX7PeriodBroadcastThread success !\r\n");
  return 0;
}

int CZorLoraApi::DestroyZorLora() {
  // Clears the service flag alone and allows one second; it does not check that the threads have
  // gone. A caller that needs this certain watches GetRunningThreads.
  m_tid_flag_service = 0;
  WakeSleepers();
  sleep(1);
  return 0;
}

int CZorLoraApi::DestroyZorLoraSerial() { return 0; }

CParameterZorLora *CZorLoraApi::update_zor_parameter() {
  CParameterZorLora *p = Store()->GetZorLoraParameters();
  // Only the cached pointer changes. The record stays with the store and is not deleted by the
  // radio object.
  m_parameter_ptr = p;
  return p;
}

int CZorLoraApi::request_system_reboot() {
  // Only raises a request flag; the reboot does not happen within this call.
  m_reboot_request = 1;
  return 1;
}

// ---------------------------------------------------------------- Wi-Fi

int CZorLoraApi::wifi_startup() { return wifi_startup(GetInstance()->m_options); }
int CZorLoraApi::wifi_shutdown() { return wifi_shutdown(GetInstance()->m_options); }

int CZorLoraApi::wifi_startup(const ZorLoraOptions &options) {
  std::string probe = options.iwconfig_command + " ra0 | grep Quorvy";
  bool associated = false;
  // A pipeline's status is that of its last command, here grep. Without a match grep exits with 1,
  // system returns 0x100, the low seven bits are 0 and WEXITSTATUS gives 1, so associated stays
  // false and the interface is brought up below.
  int status = system(probe.c_str());
  if (status == -1) {
    LOG_ERR("exec system call %s error!\r\n", probe.c_str());
  } else {
    LOG_INF("exit status value = [0x%x]\r\n", status);
    // The low seven bits hold the signal that ended the shell; the exit code means something only
    // when they are 0.
    if ((status & 0x7F) != 0) {
      LOG_ERR("exit status = [%d]\r\n", (status >> 8) & 0xFF);
    } else if (WEXITSTATUS(status) != 0) {
      LOG_ERR("run shell script fail, script exit code: %d\n\r\n", WEXITSTATUS(status));
    } else {
      LOG_INF("run shell script %s successfully.\r\n", probe.c_str());
      associated = true;
    }
  }
  if (!associated) {
    std::string up = options.wifi_command + " up";
    system(up.c_str());
  }
  std::string led = "echo 0 > " + options.gpio_wifi_led_path;
  // The result is that of the LED write, not of the Wi-Fi command. Start-up writes 0 and shutdown
  // writes 1.
  return system(led.c_str());
}

int CZorLoraApi::wifi_shutdown(const ZorLoraOptions &options) {
  std::string down = options.wifi_command + " down";
  system(down.c_str());
  std::string led = "echo 1 > " + options.gpio_wifi_led_path;
  return system(led.c_str());
}

// ---------------------------------------------------------------- getters

void CZorLoraApi::GetTransceiverHardwareVersioin(char *out_version) {
  if (out_version == nullptr) {
    LOG_ERR(" Get Transceiver HardwareVersion , out_version is NULL!\r\n");
    return;
  }
  // One load takes all the version bytes together, so a concurrent update cannot mix old and new
  // ones. With stored bytes 1 2 3 4 5 6, this getter copies 1 2 and the firmware getter 3 4 5 6.
  uint64_t v = m_transceiver_version.load();
  unsigned char bytes[sizeof v];
  std::memcpy(bytes, &v, sizeof v);
  std::memcpy(out_version, bytes, 2);
}

void CZorLoraApi::GetTransceiverFirewareVersioin(char *out_version) {
  if (out_version == nullptr) {
    LOG_ERR(" Get Transceiver SoftwareVersion , out_version is NULL!\r\n");
    return;
  }
  uint64_t v = m_transceiver_version.load();
  unsigned char bytes[sizeof v];
  std::memcpy(bytes, &v, sizeof v);
  // Skips the two hardware bytes. The caller provides four bytes, and no terminator is added.
  std::memcpy(out_version, bytes + 2, 4);
}

int CZorLoraApi::TransceiverUpdateCfgStart() {
  void *skt = zmq_socket(m_zmq_context, ZMQ_PAIR);
  if (skt == nullptr) return -1;
  int ret = zmq_connect(skt, kEndpointDataOta);
  // The data thread reads the pointer while an update runs; a socket of an
  // earlier update is closed by that update's thread.
  std::lock_guard<std::mutex> lock(m_ota_skt_mutex);
  // Published even when the connect failed and -1 is returned, so the socket stays reachable for
  // closing.
  send_ota_ack_skt = skt;
  return ret == 0 ? 0 : -1;
}

// ---------------------------------------------------------------- older senders

namespace {

constexpr unsigned kSenderOpenTimeoutS = 10;

// Opens one sender toward address:port, by host name unless the text is a
// dotted IPv4 address. Result of the open.
template <typename Socket, typename... Timeout>
int OpenSender(Socket *socket, const std::string &address, unsigned port, Timeout... timeout) {
  // IsIPAddress gives 0 for an address, so non-zero selects the host name. The timeout pack is
  // empty for UDP senders and holds one limit in seconds for TCP.
  if (CDatasCheck::IsIPAddress(address) != 0) return socket->InitHost(address.c_str(), port, timeout...);
  return socket->InitIp(address.c_str(), port, timeout...);
}

}  // namespace

// Returns only the result of opening the private sender; the outcomes of the locate and tag
// senders are not reported. With restart_timer false, the timer thread keeps running while the
// senders change.
int CZorLoraApi::ResetSenders(CParameterZorLora *record, bool restart_timer) {
  if (record == nullptr) return -1;
  m_mutex.Lock();
  if (restart_timer && m_tid_flag_timer.load() != 0) {
    // The flag must fall before the wake and the join, or the join would wait on a timer that
    // still has reason to run. m_mutex is held throughout, so ThreadTimer must not wait for it.
    m_tid_flag_timer = 0;
    WakeSleepers();
    JoinThreadTimer();
    LOG_RAW("<INFO>\t<Zor Lora>\tResetParameter JoinThreadTimer Success!\n");
  }
  m_parameter_ptr = record;
  // Only the sender of the chosen kind is re-opened; the one of the other kind stays as it was.
  const char *kind = record->m_locate_tcp != 0 ? "tcp" : "udp";
  if (record->m_locate_tcp != 0) {
    OpenSender(m_tcp_socket_locate, record->m_locate_ip, record->m_locate_port, kSenderOpenTimeoutS);
  } else {
    OpenSender(m_udp_socket_locate, record->m_locate_ip, record->m_locate_port);
  }
  LOG_RAW("<INFO>\t<Zor Lora>\tResetParameter locate paras, socket type: %s, ip:%s, port:%d\n", kind,
          record->m_locate_ip.c_str(), record->m_locate_port);
  kind = record->m_tag_tcp != 0 ? "tcp" : "udp";
  if (record->m_tag_tcp != 0) {
    OpenSender(m_tcp_socket_tiv, record->m_tag_ip, record->m_tag_port, kSenderOpenTimeoutS);
  } else {
    OpenSender(m_udp_socket_tiv, record->m_tag_ip, record->m_tag_port);
  }
  LOG_RAW("<INFO>\t<Zor Lora>\tResetParameter tiv or vop paras, socket type: %s, ip:%s, port:%d\n", kind,
          record->m_tag_ip.c_str(), record->m_tag_port);
  int ret = OpenSender(m_udp_socket_private, record->m_locate_private_ip, record->m_locate_private_port);
  LOG_RAW("<INFO>\t<Zor Lora>\tResetParameter locate paras private, socket type: udp, ip:%s, port:%d\n",
          record->m_locate_private_ip.c_str(), record->m_locate_private_port);
  // Also starts a timer that was not running when the call began, since only the flag's present
  // value is tested.
  if (restart_timer && m_tid_flag_timer.load() == 0) {
    m_tid_flag_timer = 1;
    StartThreadTimer();
  }
  m_mutex.Unlock();
  return ret;
}

int CZorLoraApi::ResetParameter(CParameterZorLora *record) { return ResetSenders(record, true); }

int CZorLoraApi::ResetParameterThrough(CParameterZorLora *record) { return ResetSenders(record, false); }

// ---------------------------------------------------------------- reboot log

int CZorLoraApi::RebootlogLengthGet() { return RebootlogLengthGet(kRebootLogPath); }

int CZorLoraApi::RebootlogLengthGet(const std::string &path) {
  // Append mode creates a missing file, so that case yields 0; -1 means the file could not be
  // opened.
  FILE *f = fopen(path.c_str(), "at+");
  if (f == nullptr) {
    LOG_RAW("\nOpen reboot_times.txt failed !\n");
    return -1;
  }
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fclose(f);
  return static_cast<int>(size);
}

// Appends one line of fixed length, so three calls add 39 bytes. It returns 0 whether or not the
// write worked; only the log line tells them apart.
int CZorLoraApi::RebootlogLengthWrite(uint64_t value) {
  FILE *f = fopen(m_options.reboot_log_path.c_str(), "at+");
  if (f == nullptr) {
    LOG_RAW("\nOpen reboot_times.txt failed !\n");
    return 0;
  }
  unsigned char bytes[6];
  CDataConvertUtil::Uint64ToBytes6(value, bytes);
  char line[kRebootLogLineLen + 1];
  CDataConvertUtil::convertUnCharToStr(line, bytes, sizeof bytes);
  // Six bytes fill positions 0 to 11 with digits, the line feed takes 12 and the terminator 13.
  // Only the first 13 characters are written to the file.
  line[kRebootLogLineLen - 1] = '\n';
  line[kRebootLogLineLen] = '\0';
  size_t n = fwrite(line, 1, kRebootLogLineLen, f);
  fclose(f);
  // Swaps the line feed for a terminator, so the log message below stays on one line.
  line[kRebootLogLineLen - 1] = '\0';
  if (n == static_cast<size_t>(kRebootLogLineLen)) {
    LOG_RAW("Write log : %s, len[13] = %d, success!\n", line, kRebootLogLineLen);
  } else {
    LOG_RAW("Write log : %s, len[13] = %d, failed!\n", line, kRebootLogLineLen);
  }
  return 0;
}

void CZorLoraApi::RebootWithReason(const char *reason, unsigned pause_s) {
  // The shell works out the date when the line runs. The reason is written before the pause and
  // the reboot, so it is on file first.
  std::string line = std::string("echo $(date +%Y-%m-%d-%H:%M:%S) ") + reason + " >> " + m_options.reboot_log_name;
  system(line.c_str());
  // A plain sleep, which WakeSleepers does not cut short.
  sleep(pause_s);
  system(m_options.reboot_command.c_str());
}

void CZorLoraApi::SleepWhile(const std::atomic<uint8_t> &flag, uint64_t us) {
  std::unique_lock<std::mutex> lock(m_sleep_mutex);
  // The condition is tested before waiting, so an already cleared flag returns at once, and a
  // stray wake-up with the flag still set goes back to waiting for the rest of the time.
  m_sleep_cv.wait_for(lock, std::chrono::microseconds(us), [&flag] { return flag.load() == 0; });
}

void CZorLoraApi::WakeSleepers() {
  {
    // Taken after the flags were cleared, so a sleeper either saw its flag
    // cleared or is waiting and gets the signal.
    std::lock_guard<std::mutex> lock(m_sleep_mutex);
    // All sleepers share one condition variable but watch different flags, so each must be woken
    // to test its own.
    m_sleep_cv.notify_all();
  }
  // The upload thread, idle, waits on the record buffer.
  if (m_datas_buffer != nullptr) m_datas_buffer->WakeTivWaiters();
}

// ---------------------------------------------------------------- hooks

namespace {

// Keeps no pointer of its own: each call looks up the instance anew, so whichever hook is called
// first can be the one that creates the radio object.
class ZorLoraHooksImpl : public CZorLoraHooks {
 public:
  int Init(char *mac) override { return CZorLoraApi::GetInstance()->Init(mac); }
  int StartZorLora() override { return CZorLoraApi::GetInstance()->StartZorLora(); }
  void update_zor_parameter() override { CZorLoraApi::GetInstance()->update_zor_parameter(); }
  void GetTransceiverHardwareVersioin(char *out2) override {
    CZorLoraApi::GetInstance()->GetTransceiverHardwareVersioin(out2);
  }
  void GetTransceiverFirewareVersioin(char *out4) override {
    CZorLoraApi::GetInstance()->GetTransceiverFirewareVersioin(out4);
  }
  int wifi_startup() override { return CZorLoraApi::wifi_startup(); }
  int wifi_shutdown() override { return CZorLoraApi::wifi_shutdown(); }
  int request_system_reboot() override { return CZorLoraApi::GetInstance()->request_system_reboot(); }
  unsigned char GetChannelBusyState() override { return CZorLoraApi::GetInstance()->GetChannelBusyState(); }
  void *GetZmqContext() override { return CZorLoraApi::GetInstance()->GetZmqContext(); }
  int PushTivInfo(const CTivInfo &info) override {
    CDatasBuffer *buffer = CZorLoraApi::GetInstance()->GetDataBufferPtr();
    // With no record buffer the report is not taken over, and the caller gets -1.
    return buffer != nullptr ? buffer->PushTivInfo(info) : -1;
  }
  CConfigProtocol *GetConfigProtocolPtr() override { return CZorLoraApi::GetInstance()->GetConfigProtocolPtr(); }
  int StartTransceiverUpdate() override { return CZorLoraApi::GetInstance()->StartTransceiverUpdate(); }
};

// The settings store's start-up load creates the radio object here, and with
// it the process's ZeroMQ context, before any platform thread exists.
void SwitchWifiHook(bool on) {
  CZorLoraApi::GetInstance();
  if (on) {
    CZorLoraApi::wifi_startup();
  } else {
    CZorLoraApi::wifi_shutdown();
  }
}

}  // namespace

void ZorLoraInstallHooks() {
  // Static, because only its address is registered and it must outlive this call.
  static ZorLoraHooksImpl hooks;
  SetZorLoraHooks(&hooks);
  CParametersConfig::RegisterWifiSwitchHook(&SwitchWifiHook);
  // The platform's firmware URL answers reach the end-device firmware cache.
  InstallPlatFormOTAStarter();
  // The factory loader fetches its image through the platform client.
  AttachPlatformFactoryImageSource();
}
