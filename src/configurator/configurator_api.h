#ifndef ZOR_CONFIGURATOR_CONFIGURATOR_API_H
#define ZOR_CONFIGURATOR_CONFIGURATOR_API_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "configurator/configurator_base.h"
#include "util/mutex.h"

class CConfigProtocol;
class CSocketTcp;
class CAES;
namespace upgrade {
struct UpgradeSystem;
}
namespace legacy_bootloader {
struct Generation;
}

// Process services of the platform client: the shell, the two clocks and
// sleeping. The program uses the system's; unit tests hand in their own so
// that no test runs "reboot" or waits out a heartbeat period.
class CConfiguratorEnv {
 public:
  virtual ~CConfiguratorEnv() = default;
  virtual int RunShell(const char *command);
  virtual uint64_t MonotonicMs();  // seconds * 1000 + nanoseconds / 1000000
  virtual uint64_t WallMs();
  virtual void SleepUs(uint64_t microseconds);
  // Runs command (looked up on PATH) with args as its own arguments, no shell;
  // the exit status, or -1.
  virtual int RunProgram(const std::string &command, const std::vector<std::string> &args);
  static CConfiguratorEnv *System();
};

// What the supervision decision reads and changes outside the platform client.
class CSupervisionSettings {
 public:
  virtual ~CSupervisionSettings() = default;
  virtual bool GetIsSupport4G() = 0;
  virtual unsigned GetApResetTimes() = 0;         // uwb_ap_reset_times
  virtual int GetCloseMode() = 0;                 // uwb_gateway_auto_close_mode, signed 8 bits
  virtual int GetWorkMode() = 0;                  // uwb_gateway_work_mode, signed 8 bits
  virtual void SetWorkMode(int mode) = 0;         // save, persist, radio re-reads its record
  virtual void SetApResetTimes(unsigned n) = 0;   // save and persist
  virtual void RadioModuleRequest(int mode) = 0;  // CloseOrOpenZOR2640 on the client's codec
  virtual void AutoSwitchNetMode() = 0;
};

// Liveness state of the three links and of the supervision; shared by the
// heartbeat threads, the supervision thread, the receive thread and the 4G
// check thread without a lock.
struct LinkSupervisionState {
  std::atomic<bool> m_outer_heart_ok{false}, m_inner_heart_ok{false}, m_data_heart_ok{false};
  std::atomic<int> m_inner_no_ack_count{0}, m_outer_no_ack_count{0}, m_data_no_ack_count{0};
  std::atomic<uint32_t> HeartFailedCnt{0};
  std::atomic<uint64_t> RebootStartTime_ms{0};
  std::atomic<bool> m_check_4g_flag{true};
  std::atomic<bool> m_station_work_mode_check_flag{true};
};

// The supervision decision on its inputs (close modes 0 to 3).
int Config2640WillessDecide(LinkSupervisionState &state, CSupervisionSettings &settings,
                            CConfiguratorEnv &env);

// Whether a supervision pass runs the decision: by close mode, the heartbeat
// threads' status bits and the age of their cycles. Logs the pass's line.
bool CheckAndConfigWantsDecision(int mode, unsigned char status, uint64_t outer_age,
                                 uint64_t inner_age, uint64_t data_age);

// Sleep of a heartbeat or supervision cycle: the period minus the time spent,
// or 0.5 s when that lies outside 0.5..30 s.
uint64_t CycleSleepMicroseconds(signed char period_s, uint64_t elapsed_ms);

// Checks a decrypted session key answer and copies its key; false for a wrong
// CODE, SUBCODE or prot_version and for an answer too short to hold a whole key.
bool ParseKeyAnswer(const char *answer, int len, char *key16);

// A key answer as it came from the link (len bytes, at most one 1024-byte
// frame): decrypted in place with the default key and checked; true and the
// session key in key16 when the gateway may install it.
bool OpenKeyAnswer(char *answer, int len, char *key16);

// Hex dump of a platform frame for the log, with the session key of a key
// answer (CODE 0x02) masked.
std::string FrameDumpForLog(const char *frame, int len);

// Platform client: opens the three links, exchanges their session keys, reads
// them, keeps them alive and supervises them.
class CConfiguratorApi : private CConfiguratorBase {
 public:
  static CConfiguratorApi *GetInstance();

  int Init();
  int StartConfigurator();
  int RequestAESKey(char socket_key);
  int DestroyThreadTimer();
  int DestroyConfigurator();
  int BootloaderTcpInit();
  static int Bootloadertest();

  // The factory path of the older image download: the MD5 into filemd5_array,
  // then the image into the transceiver image file (configurator_api_bootloader.cpp).
  int BootloaderFactoryGetMd5();
  int BootloaderFactoryGetFiles();
  // The start-up report of the last upgrade, again.
  int ProcessSystemFlags();
  int SystemHeartChange(char period);
  int ClearParameters();

  // Opens link socket_key to its configured server (address rule of the link);
  // the opening's result.
  int OpenLink(char socket_key);

  int SetHeartAliveFlag(char socket_key, bool value);
  int SetRunMessageAliveFlag(char socket_key, bool value);
  int InitHostAfterSwitchNet();
  int UpdateDatasDesAddr();
  int Config2640Willess();

  bool GetSyncFlag() const { return m_sync_flag.load(); }
  void SetSyncFlag(bool value) { m_sync_flag.store(value); }
  // Server time answer (CODE 0x0C), called by the dispatcher with the
  // decrypted frame; sets reply_len to 0 for a handled answer (no reply).
  void Ack_of_server_utc_req_cb(char *frame, int len, char *payload, int &reply_len, char socket_key);
  CSocketTcp *GetSocketTcpPtr() { return m_tcp_socket; }
  CConfigProtocol *GetConfigProtocolPtr() { return m_config_protocol; }
  uint32_t GetTransceiverFilelen() const { return m_transceiver_filelen.load(); }
  void Set4gCheckFlag(bool value) { m_state.m_check_4g_flag.store(value); }
  void SaveTransceiverFilelen(unsigned len) { m_transceiver_filelen.store(len); }
  char *GetMd5Ptr() { return filemd5_array; }
  // The flag is shared with the link supervision's thread, hence an atomic
  // rather than a plain byte behind the pointer.
  std::atomic<bool> *GetStationWorkModeCheckFlag() { return &m_state.m_station_work_mode_check_flag; }

  // The multi-terminal parameter file (device_param.bin): the dev_custom_param
  // table of the active record written with its MD5 (1 written, 0 failed), and
  // read back into table when whole and its MD5 matches (1 loaded, 0 failed).
  int WriteDeviceMultiParam();
  int ReadDeviceMultiParam(void *table);

  // Upgrade downloads (gateway file, transceiver image) on the link that
  // carried the command.
  int BootloaderTcpInitThrough(char *request, int len, char socket_key);
  int APSystemUpgradeGetFileIdMd5(char *file_id, char *file_md5);
  int BootloaderGetFileIdMd5(char *file_id, char *file_md5);
  int BootloaderSetOnFlag(bool on);
  void FileHttpUrlUpdate(char *url);
  static int FirewareWriteData(unsigned char *data, unsigned len, FILE *file);
  // Paths and programs of the installation; the system's unless a test sets its own.
  void SetUpgradeSystem(upgrade::UpgradeSystem *system) { m_upgrade_system = system; }
  LinkSupervisionState &GetLinkState() { return m_state; }

  // Tests only: a client of their own with their own process services.
  explicit CConfiguratorApi(CConfiguratorEnv *env);
  ~CConfiguratorApi() override;

  std::atomic<bool> m_sync_flag{false};
  std::atomic<bool> m_thread_run_flag{false};
  std::atomic<bool> m_search_run_flag{false};
  std::atomic<bool> m_download_flag{false};
  std::atomic<bool> m_tid_flag_receive_datas{false};
  std::atomic<bool> m_check_and_config_run_flag{false};
  std::atomic<bool> m_bootloader_flag{false};
  std::atomic<bool> OuterHeartAliveFlag{true}, InnerHeartAliveFlag{true}, DataHeartAliveFlag{true};
  std::atomic<bool> OuterRunMessageAliveFlag{true}, InnerRunMessageAliveFlag{true};
  std::atomic<unsigned char> HeartBeatSendStatus{0};
  std::atomic<uint64_t> m_outer_heart_time_ms{0}, m_inner_heart_time_ms{0}, m_data_heart_time_ms{0};
  std::atomic<uint32_t> m_transceiver_filelen{0};

 private:
  CConfiguratorApi();

  int ThreadAPSystemUpgradeDownload() override;
  int ThreadBootloaderThrough() override;
  int ThreadBootloaderNew() override;
  int ThreadBootloader() override;
  int ThreadTimer() override;
  int ThreadTimerInnerHeart() override;
  int ThreadTimerDataHeart() override;
  int ThreadCheckAndConfig() override;
  int ThreadRunMessage() override;
  int Thread4gCheck() override;
  int ThreadHandle() override;
  int ThreadHandleOuter() override;
  int ThreadHandleInner() override;
  int ThreadSearch() override;
  int ThreadInit() override;
  int ThreadReceiveDatas() override;
  int ThreadServerUtcReq() override;

  int SendHeartThrough(char *frame, int len);
  int SendHeartThroughInnerHeart(char *frame, int len);
  int SendHeartThroughDataHeart(char *frame, int len);

  struct HeartLink;
  static const HeartLink kHeartLinks[3];
  int HeartbeatLoop(const HeartLink &link);
  int SendHeart(const HeartLink &link, char *frame, int len);
  void ProcessReceivedFrame(char *frame, int len, char socket_key, char *reply, char *plain);
  void SendServerUtcRequest();
  // One received search datagram of `received` bytes in a 20-byte buffer.
  void HandleSearchPacket(char *buf, int received);

  static CConfiguratorApi *m_instance;
  static CMutex m_mutex;

  CConfiguratorEnv *m_env;
  int m_port;
  char fileid_array[32];
  char filemd5_array[33];
  char m_file_url[256];
  bool m_file_url_flag;
  std::atomic<signed char> m_heartbeat_period{10};
  LinkSupervisionState m_state;
  char m_search_state[15];
  CSocketTcp *m_tcp_socket;
  CAES *m_aes;
  char m_bootloader_socket_key;
  char m_bootloader_buf[256];
  int m_bootloader_len;
  unsigned char m_ap_upgrade_type;
  CConfigProtocol *m_config_protocol;
  upgrade::UpgradeSystem *m_upgrade_system = nullptr;
  upgrade::UpgradeSystem &Upgrade();
  void EndApDownload();
  int OlderImageDownload(const legacy_bootloader::Generation &gen);
  // Joins the receive loop that handed its link to a download, then starts a
  // new one; failed_line (with the start result) when it cannot be started.
  void RestartReceiveDatas(const char *failed_line);
};

#endif
