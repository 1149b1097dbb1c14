#ifndef ZOR_ZOR_LORA_ZOR_LORA_API_H
#define ZOR_ZOR_LORA_ZOR_LORA_API_H

// The radio object: the transceiver port and its threads, the process's only
// ZeroMQ context, the report record buffer, the upload builder and its own
// platform codec. A process-wide singleton that lives until the process ends.
//
// Threads and their in-process endpoints (all on m_zmq_context):
//   HX7UartRecvThread     --data_process_serial-->  HX7DataProcessThread
//   HX7DataProcessThread  --serial_ack_recv------>  HX7UartSendThread
//   every radio thread    --serial_cmd_recv------>  HX7UartSendThread (PUSH/PULL)
//   HX7DataProcessThread  --data_frm_dev--------->  HX7InteractProcessThread
//   platform dispatcher   --data_frm_net--------->  HX7InteractProcessThread
//   HX7DataProcessThread  --data_ota_frm_process_thread--> HX7TransceiverUpdateThread

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>

#include "util/mutex.h"
#include "zor_lora/lora_frame_parse.h"
#include "zor_lora/zor_lora_base.h"
#include "zor_lora/zor_lora_constants.h"
#include "zor_lora/zor_lora_frame_codec.h"
#include "zor_lora/zor_lora_interact.h"
#include "zor_lora/zor_lora_messages.h"

class CAppZorLoraV3_1;
class CAppZorUWB;
class CConfigProtocol;
class CDatasBuffer;
class CFactoryImageSource;
class CUWBInfo;
class CPacketProtocolZorLora;
class CParameterZorLora;
class CParametersConfig;
class CSocketTcp;
class CSocketUdp;
class CZorLoraSerial;

// The system paths and commands of the radio side; tests point them at
// stand-ins, the gateway keeps the defaults.
struct ZorLoraOptions {
  std::string serial_path = zor_lora::kTransceiverPort;
  std::string reboot_log_path = zor_lora::kRebootLogPath;  // Init's size rule and the log helpers
  std::string reboot_log_name = zor_lora::kRebootLogName;  // as the reason lines name it
  std::string gpio_reset_path = zor_lora::kGpioResetPath;
  std::string gpio_wifi_led_path = zor_lora::kGpioWifiLedPath;
  std::string reboot_command = zor_lora::kRebootCommand;
  std::string wifi_command = zor_lora::kWifiCommand;
  std::string iwconfig_command = zor_lora::kIwconfigCommand;
  // null: CParametersConfig::GetInstance().
  CParametersConfig *store = nullptr;
  // Transceiver firmware write: image directory (empty: "cc2640_bin" under
  // the working directory) and the waits for the transceiver's replies.
  std::string transceiver_image_dir;
  int ota_config_wait_ms = zor_lora::kOtaConfigWaitMs;
  int ota_data_wait_ms = zor_lora::kOtaDataWaitMs;
  int ota_result_wait_ms = zor_lora::kOtaResultWaitMs;
  // The factory loader's fetches; null: CFactoryImageSource::Platform().
  CFactoryImageSource *factory_source = nullptr;
};

class CZorLoraApi : private CZorLoraBase, public CZorLoraFrameCodec {
 public:
  static CZorLoraApi *GetInstance();
  // Options of the instance that GetInstance creates; only before the first call.
  static void SetInstanceOptions(const ZorLoraOptions &options);

  explicit CZorLoraApi(const ZorLoraOptions &options = ZorLoraOptions());
  ~CZorLoraApi() override;

  int Init(char *mac);
  int StartZorLora();
  CParameterZorLora *update_zor_parameter();
  int request_system_reboot();

  static int wifi_startup();
  static int wifi_shutdown();
  static int wifi_startup(const ZorLoraOptions &options);
  static int wifi_shutdown(const ZorLoraOptions &options);

  uint8_t GetChannelBusyState() const { return channel_busy_state.load(); }
  void GetTransceiverHardwareVersioin(char *out_version);
  void GetTransceiverFirewareVersioin(char *out_version);
  int TransceiverUpdateCfgStart();
  // TransceiverUpdateCfgStart, then the update thread on this object.
  int StartTransceiverUpdate();
  // Hands the next (resend: the last) command-9 packet of the image to the
  // serial send thread: 0 handed over, 1 image complete, -1 hand-off failure,
  // kOtaPacketNotBuilt when the image cannot fill it (nothing is sent).
  int WirteFirewareData2Transceiver(void *push_socket, unsigned image_length, bool resend);
  int OtaDataSend(unsigned image_length, bool resend, void *push_socket);
  int Reboot2640();
  // Three passes of the factory fetch (MD5, then the image), each reported on
  // the standard output; the status of the last fetch. It writes nothing to
  // the transceiver. slave non-zero names the slave module in the lines.
  int FactoryBootloader(unsigned char slave);
  pthread_t *GetTransceiverUpdateThreadId() { return &m_tid_broadcast; }
  CDatasBuffer *GetDataBufferPtr() { return m_datas_buffer; }
  CConfigProtocol *GetConfigProtocolPtr() { return m_config_protocol; }
  void *GetZmqContext() { return m_zmq_context; }
  void *GetSendOtaAckSkt() { return send_ota_ack_skt.load(); }
  uint8_t GetMasterBootloaderResult() const { return m_master_bootloader_result.load(); }

  int CreatePeriodBroadcastThreadStart();
  int DestroyZorLora();
  int DestroyZorLoraSerial();
  uint8_t GetZorThreadFlagStatus() const { return m_tid_flag_service.load(); }
  static int RebootlogLengthGet();
  static int RebootlogLengthGet(const std::string &path);
  int RebootlogLengthWrite(uint64_t value);
  // Re-open the senders toward the record's servers; no caller in the gateway.
  int ResetParameter(CParameterZorLora *record);
  int ResetParameterThrough(CParameterZorLora *record);

  // Transceiver commands: each queues one Cmd_t on a PUSH socket connected to
  // "inproc://serial_cmd_recv"; -1 for a null socket or a failed send.
  int config_transceiver_comm_param(void *skt, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  int config_transceiver_comm_param(void *skt, uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t v);
  int send_heart_beat(void *skt);
  int control_transceiver_recv_data(void *skt, uint8_t channel, const uint8_t *addr4);
  int control_transceiver_idle_state(void *skt);
  int control_transceiver_send_data(void *skt, uint8_t channel, const uint8_t *addr4, uint8_t state,
                                    const uint8_t *frame, uint16_t len);
  int control_transceiver_broadcast(void *skt, uint8_t n, const uint8_t *channels, uint8_t state,
                                    const uint8_t *frame, uint16_t len);
  int get_transceiver_state(void *skt);
  int control_transceiver_firmware_update(void *skt, const uint8_t *data36);
  int Control_transceiver_get_abnormal_result(void *skt);
  int control_transceiver_get_version(void *skt);
  static int reset_transceive();
  static int reset_transceive(const ZorLoraOptions &options);

  // Thread entries: each takes the radio object.
  static void *HX7UartRecvThreadStart(void *arg);
  static void *HX7DataProcessThreadStart(void *arg);
  static void *HX7UartSendThreadStart(void *arg);
  static void *HX7InteractProcessThreadStart(void *arg);
  static void *HX7ChannelBusyStaticialThreadStart(void *arg);
  static void *HX7ServiceManageThreadStart(void *arg);
  static void *HX7PeriodBroadcastThreadStart(void *arg);
  static void *HX7TransceiverUpdateThreadStart(void *arg);

  // Channel load class of a 5-second window's frame count.
  static uint8_t ChannelBusyClass(unsigned count);
  // The device MAC counts as lost only when all six bytes are zero.
  static bool IsDeviceMacLost(const unsigned char *mac6);
  // Broadcast channels of uwb_ble_broadcast_channel_mode; returns their count.
  static uint8_t BroadcastChannels(uint8_t mode, uint8_t *out2);

  // Platform commands waiting for a device's next period report, keyed by the
  // device MAC; only the interaction thread uses them. The map owns the data
  // and retry buffers of the records it holds.
  int store_net_mac_cmd(const uint8_t *mac4, CLoraFrameParse::mac_cmd_t *cmd);
  int load_net_mac_cmd(const uint8_t *mac4, CLoraFrameParse::mac_cmd_t *cmd);
  int erase_net_mac_cmd(const uint8_t *mac4);
  size_t GetNetMacCmdCount() const { return net_mac_cmd_msg_buf.size(); }

  // One message of the interaction thread, whose block passes here: an
  // end-device frame from the transceiver or a platform frame for a device.
  // Answers are queued on cmd_skt (a PUSH socket to the sender thread).
  void HandleDeviceMsg(data_msg_t msg, void *cmd_skt);
  void HandleNetMsg(net_cmd_t msg, void *cmd_skt);
  // null: CInteractServices::System(). Only before the threads start.
  void SetInteractServices(CInteractServices *services);

  // Observers for the supervision (and for tests).
  int GetTransceiverExpectState() const { return m_transceiver_expect_state.load(); }
  uint32_t GetTransceiverState() const { return m_transceiver_state.load(); }
  uint8_t GetHeartBeatMissCnt() const { return m_heart_beat_miss_cnt.load(); }
  // Radio threads still running; DestroyZorLora makes them end.
  int GetRunningThreads() const { return m_running_threads.load(); }
  const ZorLoraOptions &GetOptions() const { return m_options; }

 protected:
  int ThreadTimer() override;

 private:
  int HX7UartRecvThread(void *arg);
  int HX7DataProcessThread(void *arg);
  int HX7UartSendThread(void *arg);
  int HX7InteractProcessThread(void *arg);
  int HX7ChannelBusyStaticialThread(void *arg);
  int HX7ServiceManageThread(void *arg);
  int HX7PeriodBroadcastThread(void *arg);
  int HX7TransceiverUpdateThread(void *arg);
  // Steps of the transceiver firmware write (zor_lora_transceiver_update.cpp),
  // each false when the update ends failed.
  struct OtaLink;
  bool OtaAnnounce(OtaLink &link);
  bool OtaPackets(OtaLink &link);
  bool OtaVerdict(OtaLink &link);

  // Steps of the interaction thread (zor_lora_interact.cpp).
  void AnswerPeriodReport(CLoraFrameParse &parser, CUWBInfo &info, void *cmd_skt);
  void HandleGatewayMacCmd(CLoraFrameParse &parser, CUWBInfo &info, void *cmd_skt);
  void ForwardToPlatform(const uint8_t *frame, uint8_t len, uint8_t rssi);
  CInteractServices *Interact() const;

  // Entry body shared by the radio threads: scheduling, detach, body, exit line.
  static void *RunRadioThread(void *arg, int (CZorLoraApi::*body)(void *), int priority, const char *exit_line);
  // Routes one decoded transceiver frame (HX7DataProcessThread).
  void HandleTransceiverCmd(Cmd_t *cmd, void *cmd_skt, void *ack_skt, void *dev_skt);
  // Hands a reply of codes 8, 9 and 10 to a running update; false (after the
  // log line) when none runs or the reply was not taken, and its data stays
  // with the caller.
  bool ForwardOtaReply(Cmd_t *reply, const char *fail_line);
  // End of an update: the data thread's socket out of use, then the update
  // thread's own sockets closed, with the replies still queued freed.
  void CloseTransceiverUpdateSockets(void *pair, void *push);
  // Queues one command record; on a failed send frees its data. 0 or -1.
  int QueueCmd(void *skt, uint8_t code, unsigned char *data, uint16_t len, uint8_t need_ack);
  int QueueCmdCopy(void *skt, uint8_t code, const uint8_t *data, uint16_t len, uint8_t need_ack);
  // Reason line, pause, "reboot".
  void RebootWithReason(const char *reason, unsigned pause_s);
  // Sleeps up to us microseconds, ending early when flag is cleared and the
  // clearer called WakeSleepers.
  void SleepWhile(const std::atomic<uint8_t> &flag, uint64_t us);
  // Ends the SleepWhile of every thread whose run flag was cleared, and the
  // upload thread's wait for records.
  void WakeSleepers();
  CParametersConfig *Store() const;
  int ResetSenders(CParameterZorLora *record, bool restart_timer);
  int CreateRadioThread(pthread_t *tid, std::atomic<uint8_t> &flag, void *(*entry)(void *), const char *name);

  static std::atomic<CZorLoraApi *> m_instance;
  static CMutex m_mutex;

  ZorLoraOptions m_options;
  void *m_zmq_context;
  std::atomic<uint8_t> m_tid_flag_timer{0};
  std::atomic<uint8_t> m_tid_flag_uart_send{0};
  std::atomic<uint8_t> m_tid_flag_uart_recv{0};
  std::atomic<uint8_t> m_tid_flag_channel_busy{0};
  std::atomic<uint8_t> m_tid_flag_data_process{0};
  std::atomic<uint8_t> m_tid_flag_interact{0};
  std::atomic<uint8_t> m_tid_flag_service{0};
  std::atomic<uint8_t> m_tid_flag_broadcast{0};
  std::mutex m_sleep_mutex;  // with m_sleep_cv: the long sleeps of the radio threads
  std::condition_variable m_sleep_cv;
  std::atomic<CParameterZorLora *> m_parameter_ptr{nullptr};
  CSocketUdp *m_udp_socket_locate;
  CSocketTcp *m_tcp_socket_locate;
  CSocketUdp *m_udp_socket_tiv;
  CSocketTcp *m_tcp_socket_tiv;
  CSocketUdp *m_udp_socket_private;
  CSocketTcp *m_tcp_send_socket_new;  // the upload thread's sender on the data link
  CPacketProtocolZorLora *m_packet_protocol;
  CZorLoraSerial *m_serial;
  CConfigProtocol *m_config_protocol;
  CDatasBuffer *m_datas_buffer;
  CAppZorLoraV3_1 *m_app_zor_lora;
  CAppZorUWB *m_app_zor_uwb;
  pthread_t m_tid_uart_recv;
  pthread_t m_tid_uart_send;
  pthread_t m_tid_data_process;
  pthread_t m_tid_interact;
  pthread_t m_tid_service;
  pthread_t m_tid_broadcast;
  pthread_t m_tid_channel_busy;
  std::atomic<void *> send_ota_ack_skt{nullptr};
  std::mutex m_ota_skt_mutex;  // a send on send_ota_ack_skt against its close
  // Platform commands waiting for a device (HX7InteractProcessThread only).
  CNetMacCmdBuf net_mac_cmd_msg_buf;
  std::atomic<uint8_t> m_heart_beat_miss_cnt{0};
  std::atomic<uint16_t> channel_busy_cnt{0};
  std::atomic<uint8_t> channel_busy_state{0};
  std::atomic<int32_t> m_transceiver_expect_state{0};
  std::atomic<uint32_t> m_transceiver_state{0};
  // Hardware (2) then firmware (4) version, read and written as one unit.
  std::atomic<uint64_t> m_transceiver_version{0};
  std::atomic<uint8_t> m_version_ok{0};
  std::atomic<uint8_t> m_abnormal_result_ok{0};
  std::atomic<uint16_t> packet_index{0};
  std::atomic<uint8_t> m_master_bootloader_result{0};
  std::atomic<uint8_t> m_reboot_request{0};
  std::atomic<int> m_running_threads{0};
  CInteractServices *m_interact_services{nullptr};
};

// Installs the radio object behind the platform link's hooks and the settings
// store's start-up Wi-Fi switch (which creates the radio object). main calls
// it before the settings store is created.
void ZorLoraInstallHooks();

#endif
