#ifndef ZOR_CONFIGURATOR_PARAMETERS_CONFIG_H
#define ZOR_CONFIGURATOR_PARAMETERS_CONFIG_H

// The process-wide settings store of zor: device identity, platform server
// addresses, the register of the three platform links (per socket_key the
// session key, connection ID and descriptor), the uplink state and the two
// radio parameter records (active and staging). Persistent values live in
// system.@system[0] and are changed through the configuration tool "uci".
//
// Locking: m_mutex serialises creation only. Multi-byte members (keys, texts,
// byte arrays) are copied under m_value_mutex, held only for the copy and
// never across a tool run or a call into another class; scalars are atomics.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "configurator/platform_key.h"
#include "configurator/settings_keys.h"
#include "configurator/uplink_platform.h"
#include "util/mutex.h"
#include "util/platform_wire.h"
#include "zor_lora/parameter_zor_lora.h"

class CConfigProtocol;

// Fixed paths and commands of the system; tests replace them through
// ParametersConfigOptions, the program never does.
constexpr const char *kUciCommand = "uci";
constexpr const char *kDeviceParamPath = "/home/quorvy_zor/device_param.bin";
constexpr int kAESKeySize = 16;
constexpr int kKeyRecordSize = 24;
constexpr int kKeyIdSize = 2;
constexpr int kDeviceMacSize = 6;
constexpr int kHardwareVersionSize = 5;
constexpr int kSoftwareVersionSize = 10;
constexpr int kServerIpCharsSize = 256;
constexpr uint32_t kConnectIdLimit = 0xFFFF;  // IDs travel as 16 bits; rand() % this below it
constexpr int kConfigReadMax = 1023;          // bytes of one option value read back

// The register's columns are the platform links' socket_key numbers
// (platform_link::kOuterKey ... in util/platform_wire.h); any other value
// selects the default key / ID base column.

class CParametersConfig;

struct ParametersConfigOptions {
  std::string uci_command = kUciCommand;
  std::string device_param_path = kDeviceParamPath;
  // Default key source; null: the key provisioned in "platform.key".
  const PlatformKey *platform_key = nullptr;
  // Steps 1 and 2 of Init (MAC of eth0.2, LAN address). Empty: the hook
  // registered with RegisterIdentityHook.
  std::function<void(CParametersConfig &)> load_identity;
  // Wi-Fi step of the start-up load: creates the radio object and switches
  // Wi-Fi on (true) or off. Empty: the hook registered with RegisterWifiSwitchHook.
  std::function<void(bool on)> switch_wifi;
  // Interfaces, commands, modem port and files of the uplink and modem operations.
  UplinkPlatform uplink;
};

class CParametersConfig {
 public:
  // ---- creation and loading ----
  static CParametersConfig *GetInstance();
  // Options of the instance that GetInstance creates; only before the first call.
  static void SetInstanceOptions(const ParametersConfigOptions &options);
  // The radio side registers the start-up Wi-Fi switch here: it must obtain
  // CZorLoraApi::GetInstance() and call wifi_startup() or wifi_shutdown().
  static void RegisterWifiSwitchHook(void (*hook)(bool on));
  // The uplink code registers Init's identity steps here (GetMacDevice, InitLanIp).
  static void RegisterIdentityHook(void (*hook)(CParametersConfig &store));

  explicit CParametersConfig(const ParametersConfigOptions &options = ParametersConfigOptions());
  ~CParametersConfig();
  CParametersConfig(const CParametersConfig &) = delete;
  CParametersConfig &operator=(const CParametersConfig &) = delete;

  int Init();
  int ReadSystemParas();
  int init();  // reload: ReadSystemParas again
  int ReadZorLoraParas();

  // ---- link register ----
  int SetAESKey(const char *key, signed char socket_key);
  void GetAESKey(char *out, signed char socket_key);
  // IV_VALUE of every encrypted frame (provisioned with the default key).
  void GetIVValue(unsigned char *out);
  uint32_t GetSocketConnectID(signed char socket_key);
  int SetSocketFd(signed char socket_key, int fd);
  int GetSocketFd(signed char socket_key);

  // ---- encryption switch ----
  int SetAESKeyRequest(unsigned char value);
  unsigned char GetAESKeyRequest();

  // ---- getters ----
  CParameterZorLora *GetParamterZorLoraPtr();
  CParameterZorLora *GetZorLoraParameters();
  int GetDeviceMac(char *out);
  std::string GetDeviceMacText();
  int GetLanIp(char *out);
  std::string GetLanIpText();
  signed char GetSystemHeartBeat();
  int GetSystemUpgradeFlag();
  std::string GetServerIPInner();
  std::string GetServerIPOuter();
  int GetServerPortInner();
  int GetServerPortOuter();
  std::string GetSendIPPublicTivSniffer();
  uint16_t GetSendPortPublicTivSniffer();
  signed char GetIsSupport4G();
  signed char GetApSendProtocolVersion();
  signed char GetAutoOrNormalMode();
  signed char GetConfigOpenOrClose2640Mode();
  signed char GetOnOffFlag();
  unsigned char GetUsingNetMode();
  unsigned char GetEthernetOr4GNet();
  int GetSoftWareVersionNew(char *out);
  int GetSoftWareVersion(char *out);
  int GetHardwareVersion(char *out);
  int GetHardwareVersionNew(char *out);
  unsigned char GetSoftWareVersion_1_New();
  int GetKey(char *out);
  uint32_t GetKeyId();
  char *GetKeyIdChar();
  char *GetServerIPInnerArray();
  char *GetServerIPOuterArray();
  int *GetServerPortInnerPtr();
  int *GetServerPortOuterPtr();
  std::string GetSendIPPublic();
  int GetSendPortPublic();
  int GetSystemRestartFlag();
  int GetRestZorTimes();
  unsigned char GetApSendThroughVersionLow(char *out);
  unsigned char GetSimChoseOrder();

  // ---- staging setters and confirmers ----
  int SetZorLoraSendPortOuter(const char *p);
  void ConfirmZorLoraSendPortOuter();
  int SetHeartFrequent(char v);
  void ConfirmHeartFrequent();
  int SetApSendProtocolVersion(char v);
  void ConfirmApSendProtocolVersion();
  void ConfirmAutoOrNormalMode();
  int SetIsSupport4G(unsigned char v);
  void ConfirmIsSupport4G();
  int SetGetZorVersionResult(char v);
  void ConfirmGetZorVersionResult();
  int SetUWBWorkMode(unsigned char v);
  void ConfirmUWBWorkMode();
  int SetKey(const char *key24, const char *id2);
  void ConfirmKey();
  // The staging record (read by tests and by nothing else in the gateway).
  CParameterZorLora *GetParamterZorLoraPendingPtr();

  // ---- other setters ----
  int SetZorLoraSendIpPublic(const char *ip4);
  int SetZorLoraSendIpOuter(const std::string &text);
  int SetApSendThroughVersionLow(const char *bytes3);
  int SetVersionToDefault();
  int SetSoftWareVersionNew(const char *b6);
  int SetSoftWareVersion(const char *type_b_c);

  // ---- persisting setters of the platform keys ----
  int SetServerIPInner(const std::string &text);
  int SetServerPortInner(unsigned int port);
  int SetServerIPOuter(const std::string &text);
  int SetServerPortOuter(unsigned int port);
  void ConfirmEthernetOr4GNet(signed char net, signed char sim);
  void ConfirmRestZorTimes(unsigned int n);
  int SetSystemRestartFlag(unsigned int flag);
  int SetSystemUpgradeFlag(int flag);

  // ---- platform messages and server address update (parameters_config_messages.cpp) ----
  int UWBBeaconRunMessageReport();
  int GetUWBBeaconStatus(char *out, int &len);
  int GetServerUtcReqThrough(char *out, int &len);
  void UWBBeaconEvidenceReport(const unsigned char *frame, uint32_t frame_len, unsigned char rssi,
                               unsigned char last);
  int UnpackageHeartSendAddr(const char *payload, const int &len);
  int UpdateHeartBeatDesAddr();
  // The store's own codec (the frame counter of its messages).
  CConfigProtocol *GetConfigProtocolPtr() { return m_config_protocol; }
  const std::string &GetDeviceParamPath() const { return m_options.device_param_path; }

  // ---- configuration primitives ----
  int WriteConfigUnit(const std::string &key, const std::string &value);
  int WriteConfigUnit(const std::string &section, const std::string &key, const std::string &value);
  int ReadConfigUnit(const std::string &key, std::string &out);
  int ReadConfigUnit(const std::string &section, const std::string &key, std::string &out);

  // ---- table-driven typed operations ----
  void WriteSettingsKey(SettingsKeyId id, int64_t value);
  int32_t ReadSettingsKey(SettingsKeyId id);
  void SaveSettingsKey(SettingsKeyId id, uint32_t value);

  void WriteNTPPort(unsigned int port);
  uint16_t ReadNTPPort();

  void WriteUWBBatInfo(unsigned int v);
  unsigned char ReadUWBBatInfo();
  void SaveUWBBatInfo(unsigned char v);
  void WriteUWBChBusy(unsigned int v);
  unsigned char ReadUWBChBusy();
  void SaveUWBChBusy(unsigned char v);
  void WriteUWBNodataRstCnt(unsigned int v);
  unsigned short ReadUWBNodataRstCnt();
  void SaveUWBNodataRstCnt(unsigned short v);
  void WriteUWBDirectBroErrCnt(unsigned int v);
  unsigned short ReadUWBDirectBroErrCnt();
  void SaveUWBDirectBroErrCnt(unsigned short v);
  void WriteUWBApRstZorCnt(unsigned int v);
  unsigned short ReadUWBApRstZorCnt();
  void SaveUWBApRstZorCnt(unsigned short v);
  void WriteUWBZorRstApCnt(unsigned int v);
  unsigned short ReadUWBZorRstApCnt();
  void SaveUWBZorRstApCnt(unsigned short v);
  void WriteUWBCfg8251RstCnt(unsigned int v);
  unsigned short ReadUWBCfg8251RstCnt();
  void SaveUWBCfg8251RstCnt(unsigned short v);
  void WriteUWBZor4hRstCnt(unsigned int v);
  unsigned short ReadUWBZor4hRstCnt();
  void SaveUWBZor4hRstCnt(unsigned short v);
  void WriteUWBCfgKey2_H(unsigned int v);
  unsigned short ReadUWBCfgKey2_H();
  void SaveUWBCfgKey2_H(unsigned short v);
  void WriteUWBCfgKey2_M(unsigned int v);
  unsigned short ReadUWBCfgKey2_M();
  void SaveUWBCfgKey2_M(unsigned short v);
  void WriteUWBCfgKey2_L(unsigned int v);
  unsigned short ReadUWBCfgKey2_L();
  void SaveUWBCfgKey2_L(unsigned short v);
  void WriteUWBApRstTimes(unsigned int v);
  unsigned short ReadUWBApRstTimes();
  void SaveUWBApRstTimes(unsigned short v);
  void WriteUWBBeaconWhiteListVersion(unsigned int v);
  unsigned char ReadUWBBeaconWhiteListVersion();
  void SaveUWBBeaconWhiteListVersion(unsigned char v);
  void WriteUWBTdoaLocateBeaconMin(unsigned int v);
  unsigned char ReadUWBTdoaLocateBeaconMin();
  void SaveUWBTdoaLocateBeaconMin(unsigned char v);
  void WriteUWBToaLocateBeaconMax(unsigned int v);
  unsigned char ReadUWBToaLocateBeaconMax();
  void SaveUWBToaLocateBeaconMax(unsigned char v);
  void WriteUWBWqLocateBeaconMax(unsigned int v);
  unsigned char ReadUWBWqLocateBeaconMax();
  void SaveUWBWqLocateBeaconMax(unsigned char v);
  void WriteUWBSendIpLen(unsigned int v);
  unsigned char ReadUWBSendIpLen();
  void WriteUWBSendIpSniffer(const std::string &text);
  const char *ReadUWBSendIpSniffer();
  void WriteUWBSendPortSniffer(unsigned int v);
  unsigned short ReadUWBSendPortSniffer();
  void WriteUWBSendFreqSniffer(unsigned int v);
  unsigned short ReadUWBSendFreqSniffer();
  void WriteUWBStaionType(unsigned int v);
  unsigned char ReadUWBStaionType();
  void WriteUWBBckupBattery(unsigned int v);
  unsigned char ReadUWBBckupBattery();
  void WriteUWBStaionNodeNum(unsigned int v);
  unsigned char ReadUWBStaionNodeNum();
  void WriteUWB4gOn(unsigned int v);
  unsigned char ReadUWB4gOn();
  void WriteUWBNetMode(unsigned int v);
  unsigned char ReadUWBNetMode();
  void SaveUWBNetMode(unsigned char v);
  void WriteUWBWirelessCloseMode(unsigned int v);
  unsigned char ReadUWBWirelessCloseMode();
  void SaveUWBWirelessCloseMode(unsigned char v);
  void WriteUWBGetwayNumber(unsigned int v);
  unsigned short ReadUWBGetwayNumber();
  void SaveUWBGatewayNumber(unsigned short v);
  void WriteUWBBleBroPower(unsigned int v);
  unsigned char ReadUWBBleBroPower();
  void SaveUWBBleBroPower(unsigned char v);
  void WriteUWBBleBroInterval(unsigned int v);
  unsigned short ReadUWBBleBroInterval();
  void SaveUWBBleBroInterval(unsigned short v);
  void WriteUWBBleBroChMode(unsigned int v);
  unsigned char ReadUWBBleBroChMode();
  void SaveUWBBleBroChMode(unsigned char v);
  void WriteUWBBleCommChannel(unsigned int v);
  unsigned char ReadUWBBleCommChannel();
  void SaveUWBBleCommChannel(unsigned char v);
  void WriteUWBBleCommAddr_H(unsigned int v);
  unsigned short ReadUWBBleCommAddr_H();
  void WriteUWBBleCommAddr_L(unsigned int v);
  unsigned short ReadUWBBleCommAddr_L();
  void SaveUWBBleCommAddr(uint32_t addr);
  void WriteUWBBleCommRate(unsigned int v);
  unsigned char ReadUWBBleCommRate();
  void SaveUWBBleCommRate(unsigned char v);
  void WriteUWBBeaconScanNumMin(unsigned int v);
  unsigned char ReadUWBBeaconScanNumMin();
  void SaveUWBBeaconScanNumMin(unsigned char v);
  void WriteUWBCellNumber(unsigned int v);
  unsigned short ReadUWBCellNumber();
  void SaveUWBCellNumber(unsigned short v);
  void WriteUWBGateWayWrokMode(unsigned int v);
  unsigned char ReadUWBGateWayWrokMode();
  void SaveUWBGateWayWrokMode(unsigned char v);
  void WriteUWBSynSource(unsigned int v);
  unsigned char ReadUWBSynSource();
  void WriteUWBSynStatus(unsigned int v);
  unsigned char ReadUWBSynStatus();
  void WriteUWBTimestamp_H(unsigned int v);
  unsigned short ReadUWBTimestamp_H();
  void WriteUWBTimestamp_M(unsigned int v);
  unsigned short ReadUWBTimestamp_M();
  void WriteUWBTimestamp_L(unsigned int v);
  unsigned short ReadUWBTimestamp_L();
  void WriteUWBGatewayConfigCnt(unsigned int v);
  unsigned char ReadUWBGatewayConfigCnt();
  void SaveUWBGatewayConfigCnt(unsigned char v);
  void WriteUWBWifiSwitch(unsigned int v);
  unsigned char ReadUWBWifiSwitch();
  void SaveUWBWifiSwitch(unsigned char v);
  void WriteUWBGatewayCfgState(bool v);
  bool ReadUWBGatewayCfgState();
  void SaveUWBGatewayCfgState(unsigned char v);

  // ---- platform messages built on the store's codec ----
  // End-device firmware request (CODE 0x07): 62 bytes into out; the caller
  // encrypts and sends it on the data link.
  int PackagePlatformOTADatas(const char *firmware_id, char *out, int &length);

  // ---- uplink, LAN address, MAC and 4G (parameters_config_net.cpp) ----
  // The platform client registers its Set4gCheckFlag here, so that a return to
  // Ethernet keeps the 4G check thread idle.
  static void RegisterCheck4gFlagHook(void (*hook)(bool value));
  // Steps 1 and 2 of Init on the device (GetMacDevice, then InitLanIp), for
  // RegisterIdentityHook.
  static void LoadDeviceIdentity(CParametersConfig &store);
  int GetMacDevice(char *mac6, std::string &mac_text);
  int InitLanIp(char *ip4, std::string &ip_text);
  int Init4GLanIp(char *ip4, std::string &ip_text);
  int InitIP();
  int IpInitAfterRst4g();
  int CheckIsUsingEtherNet();
  int CheckIsUsing4GNet();
  int AutoSwitchNetMode();
  int Is4GPortAtOk();
  int Read4GInfoFromSIM(std::string command, unsigned char card);
  // The marks one exchange sets on an information line and clears on the OK after it.
  struct AtReplyMarks {
    bool attach = false;
    bool lte = false;
    bool dial = false;
  };
  // What one reply line means for the exchange: kOther (result -2), kAnswer
  // (result 1; the command is not written again), kMarkedOk (result 1, an OK
  // after a marked line), kFunctionSet (the call returns 1 at once).
  enum class AtReplyLine { kOther, kAnswer, kMarkedOk, kFunctionSet };
  // The reply rules of Read4GInfoFromSIM applied to one line read from the
  // modem (NUL-ended, as fgets leaves it): updates info and marks and logs.
  static AtReplyLine ApplyAtReplyLine(const std::string &command, const char *line, int card_no, Card4GInfo &info,
                                      AtReplyMarks &marks);
  int is_final_result(const char *line);
  int AtRst4g(char card);
  int Rest4G();
  int QcrmCall(unsigned char card);
  unsigned char Get4GInfoCardOnOffFlag(unsigned char card);
  signed char Get4GInfoRSSI(unsigned char card);
  int GetCNSMODValue(unsigned char card);
  int Get4GInfoICCID(unsigned char card, char *dst, char *operator_code);
  unsigned char Get4GNowUsingCardNumber();
  void Set4GNowUsingCardNumber(unsigned char card);
  unsigned char Get4GSIMChoiceOrder();
  void SetIsReset4GMode();
  signed char CheckIsReset4GMode();
  void ClearIsReset4GMode();
  unsigned char GetIPInitFlag();
  void SetOuterOrInnerHeart(char link);
  signed char GetOuterOrInnerHeart();

 private:
  CUWBInfo &ActiveInfo() { return *m_parameter_zor_lora->m_uwb_info; }
  void SwitchWifi(bool on);
  void LoadIdentity();
  void SetConnectIdentity(signed char socket_key, uint32_t id, const char *key);
  void RefreshRunMessage4GInfo(unsigned char card);

  // Outcome of "ate0", "AT+CPIN?" and "AT+CNSMOD?" at the run messages: 1 once
  // answered; the others repeat until then.
  std::atomic<int> m_run_message_query_flags[3] = {{-1}, {-1}, {-1}};

  // Published with release order: a thread that sees it set sees the built store.
  static std::atomic<CParametersConfig *> m_instance;
  static CMutex m_mutex;

  ParametersConfigOptions m_options;

  // Guards the multi-byte members below (keys, texts, byte arrays): held for
  // the copy only.
  mutable std::mutex m_value_mutex;

  CConfigProtocol *m_config_protocol = nullptr;  // the store's own codec
  unsigned char m_device_mac[kDeviceMacSize];
  std::string m_device_mac_text;
  unsigned char m_hardware_version[kHardwareVersionSize];
  unsigned char m_software_version[kSoftwareVersionSize];
  unsigned char m_lan_ip[4];
  std::string m_lan_ip_text;
  std::atomic<signed char> m_heart_beat;
  unsigned char m_key[kKeyRecordSize];
  std::string m_key_text;
  unsigned char m_key_id_bytes[kKeyIdSize];
  std::atomic<uint32_t> m_key_id;
  std::atomic<signed char> m_heart_beat_pending;
  unsigned char m_key_pending[kKeyRecordSize];
  unsigned char m_key_id_pending[kKeyIdSize];
  std::atomic<int32_t> m_system_upgrade_flag;
  std::atomic<int32_t> m_system_restart_flag;
  std::string m_server_ip_inner;
  char m_server_ip_inner_bytes[4];
  char m_server_ip_inner_chars[kServerIpCharsSize];
  std::string m_server_ip_outer;
  char m_server_ip_outer_bytes[4];
  char m_server_ip_outer_chars[kServerIpCharsSize];
  std::string m_send_ip_outer;
  int m_server_port_inner;  // atomic access through the accessors (pointer getters exist)
  int m_server_port_outer;
  unsigned char m_server_port_outer_bytes[2];
  std::atomic<uint32_t> m_server_port_outer_pending;
  unsigned char m_server_port_outer_pending_bytes[2];
  unsigned char m_server_port_inner_bytes[2];
  std::unique_ptr<CParameterZorLora> m_parameter_zor_lora;
  std::unique_ptr<CParameterZorLora> m_parameter_zor_lora_pending;
  std::atomic<signed char> m_outer_or_inner_heart;
  unsigned char m_ap_send_through_version_low[3];
  unsigned char m_default_key[kAESKeySize];
  unsigned char m_iv_value[kAESKeySize];
  unsigned char m_aes_key_inner[kAESKeySize];
  unsigned char m_aes_key_outer[kAESKeySize];
  unsigned char m_aes_key_data[kAESKeySize];
  std::atomic<uint32_t> m_connect_id_inner;
  std::atomic<uint32_t> m_connect_id_outer;
  std::atomic<uint32_t> m_connect_id_data;
  std::atomic<uint32_t> m_connect_id_base;
  std::atomic<int32_t> m_socket_fd_outer;
  std::atomic<int32_t> m_socket_fd_inner;
  std::atomic<int32_t> m_socket_fd_data;
  std::atomic<unsigned char> m_sim_chose_order;
  std::atomic<unsigned char> m_card_number;
  std::atomic<unsigned char> m_ethernet_or_4g_net;
  std::atomic<unsigned char> m_using_net_mode;
  std::atomic<signed char> m_reset_4g_mode;
  std::atomic<unsigned char> m_ip_init_flag;
  std::atomic<unsigned char> m_aes_encrypt_enable_value;
  std::atomic<int32_t> m_rest_zor_times;
  Card4GInfo m_card_4g_info[2];  // SIM card 1, SIM card 2; under m_value_mutex
};

#endif
