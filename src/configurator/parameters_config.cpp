/*
 * Keeps the device's settings in one process-wide store, fills them from the uci configuration
 * tool at start-up and writes changes back through the same tool. Init runs the identity step
 * first, then loads the network and system entries, and last draws the base for connection ids.
 * Some settings change in two steps, a Set method filling a pending copy and a Confirm method
 * making it active; others take effect and are written at once. Radio values live in the CUWBInfo
 * behind ActiveInfo() and move through a table of settings keys. A link register holds an AES key,
 * a connection id and a socket per link, and the frame cipher fetches its keys from there. Key,
 * version and server address bytes are changed under m_value_mutex, while single numbers use
 * atomic access.
 */
#include "configurator/parameters_config.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "configurator/config_protocol.h"
#include "configurator/device_multi_param.h"
#include "configurator/uci_tool.h"
#include "util/aes.h"
#include "util/data_convert_util.h"
#include "util/log.h"

namespace {

// Two layouts share each version array. In the hardware bytes, 0 to 1 serve GetHardwareVersion and
// 2 to 4 serve GetHardwareVersionNew; in the software bytes, 0 to 3 serve GetSoftWareVersion and 4
// to 9 serve GetSoftWareVersionNew.
const unsigned char kHardwareVersionDefault[kHardwareVersionSize] = {0x99, 0x99, 0x99, 0x99, 0x99};
const unsigned char kSoftwareVersionDefault[kSoftwareVersionSize] = {0x15, 0x99, 0x15, 0x99, 0x15,
                                                                     0x99, 0x15, 0x99, 0x99, 0x99};

// A function-local static is built on first use, so the options exist even when another static
// initializer asks for the store early.
ParametersConfigOptions &InstanceOptions() {
  static ParametersConfigOptions options;
  return options;
}

// Fallbacks for when the options carry no function of their own; null means nothing is installed.
// They are atomic so that registration and the start-up load may run on different threads.
std::atomic<void (*)(bool)> g_wifi_switch_hook{nullptr};
std::atomic<void (*)(CParametersConfig &)> g_identity_hook{nullptr};

// The server ports are plain ints whose addresses are handed out by GetServerPortInnerPtr and
// GetServerPortOuterPtr, so the atomicity comes from these builtins and not from the type. Relaxed
// order means a reader may see a new port before the matching new address.
int LoadInt(const int &value) { return __atomic_load_n(&value, __ATOMIC_RELAXED); }
void StoreInt(int &target, int value) { __atomic_store_n(&target, value, __ATOMIC_RELAXED); }

std::string Decimal(long long value) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters plus the terminator, so 24
  // bytes are enough.
  char text[24];
  snprintf(text, sizeof text, "%lld", value);
  return text;
}

// The frame cipher looks the key of a link and the IV up here on every frame.
void StoreKeyProvider(char socket_key, unsigned char key[AES_KEYLEN], unsigned char iv[AES_BLOCKLEN]) {
  CParametersConfig *store = CParametersConfig::GetInstance();
  // Plain char is unsigned on some targets, such as ARM, so the cast gives the link key the same
  // signed value everywhere. A key that names no link gets the default AES key.
  store->GetAESKey(reinterpret_cast<char *>(key), static_cast<signed char>(socket_key));
  store->GetIVValue(iv);
}

}  // namespace

std::atomic<CParametersConfig *> CParametersConfig::m_instance{nullptr};
// Guards the creation of the instance; the stored values have their own lock, m_value_mutex.
CMutex CParametersConfig::m_mutex;

// ---------------------------------------------------------------- creation

CParametersConfig *CParametersConfig::GetInstance() {
  // Double-checked creation: the acquire load pairs with the release store below, so a thread that
  // sees the pointer also sees the finished object and skips the mutex.
  CParametersConfig *instance = m_instance.load(std::memory_order_acquire);
  if (instance != nullptr) return instance;
  m_mutex.Lock();
  // Another thread may have created the store while this one waited for the mutex. Relaxed order
  // is enough here because the mutex already orders the two threads.
  instance = m_instance.load(std::memory_order_relaxed);
  if (instance == nullptr) {
    instance = new CParametersConfig(InstanceOptions());
    m_instance.store(instance, std::memory_order_release);
    // Installed after the pointer is stored, because StoreKeyProvider calls GetInstance: with the
    // pointer still null it would go for m_mutex, which is held here.
    CAES::SetKeyProvider(StoreKeyProvider);
  }
  m_mutex.Unlock();
  return instance;
}

// Has to run before the first GetInstance, since the constructor reads the options there. The
// assignment takes no lock, so no other thread may be creating the store meanwhile.
void CParametersConfig::SetInstanceOptions(const ParametersConfigOptions &options) { InstanceOptions() = options; }

void CParametersConfig::RegisterWifiSwitchHook(void (*hook)(bool on)) { g_wifi_switch_hook.store(hook); }

void CParametersConfig::RegisterIdentityHook(void (*hook)(CParametersConfig &store)) { g_identity_hook.store(hook); }

// The numbers set here are the defaults that survive when a configuration entry is absent, because
// the loaders skip empty text. Without a SysHeartBeat entry, for example, the heartbeat stays 10.
CParametersConfig::CParametersConfig(const ParametersConfigOptions &options)
    : m_options(options),
      m_device_mac_text("000000000000"),
      m_lan_ip_text("0.0.0.0"),
      m_heart_beat(10),
      m_key_id(0),
      m_heart_beat_pending(10),
      m_system_upgrade_flag(0),
      m_system_restart_flag(0),
      m_server_port_inner(0),
      m_server_port_outer(0),
      m_server_port_outer_pending(0),
      m_outer_or_inner_heart(0),
      m_connect_id_inner(0),
      m_connect_id_outer(0),
      m_connect_id_data(0),
      m_connect_id_base(0),
      m_socket_fd_outer(0),
      m_socket_fd_inner(0),
      m_socket_fd_data(0),
      m_sim_chose_order(2),
      m_card_number(1),
      m_ethernet_or_4g_net(2),
      m_using_net_mode(0),
      m_reset_4g_mode(0),
      m_ip_init_flag(0),
      m_aes_encrypt_enable_value(0),
      m_rest_zor_times(0) {
  // The default key must be known before the register is filled.
  const PlatformKey &provisioned = options.platform_key != nullptr ? *options.platform_key : GetProvisionedPlatformKey();
  // The active and the pending set must both exist before a Set or Confirm method runs, as those
  // dereference them without a check.
  m_parameter_zor_lora.reset(new CParameterZorLora());
  m_parameter_zor_lora_pending.reset(new CParameterZorLora());
  // Owned through a raw pointer and freed in the destructor.
  m_config_protocol = new CConfigProtocol();
  std::memset(m_device_mac, 0, sizeof m_device_mac);
  std::memcpy(m_hardware_version, kHardwareVersionDefault, sizeof m_hardware_version);
  std::memcpy(m_software_version, kSoftwareVersionDefault, sizeof m_software_version);
  std::memset(m_lan_ip, 0, sizeof m_lan_ip);
  std::memset(m_key, 0, sizeof m_key);
  std::memset(m_key_id_bytes, 0, sizeof m_key_id_bytes);
  std::memset(m_key_pending, 0, sizeof m_key_pending);
  std::memset(m_key_id_pending, 0, sizeof m_key_id_pending);
  std::memset(m_server_ip_inner_bytes, 0, sizeof m_server_ip_inner_bytes);
  std::memset(m_server_ip_inner_chars, 0, sizeof m_server_ip_inner_chars);
  std::memset(m_server_ip_outer_bytes, 0, sizeof m_server_ip_outer_bytes);
  std::memset(m_server_ip_outer_chars, 0, sizeof m_server_ip_outer_chars);
  std::memset(m_server_port_outer_bytes, 0, sizeof m_server_port_outer_bytes);
  std::memset(m_server_port_outer_pending_bytes, 0, sizeof m_server_port_outer_pending_bytes);
  std::memset(m_server_port_inner_bytes, 0, sizeof m_server_port_inner_bytes);
  std::memset(m_ap_send_through_version_low, 0, sizeof m_ap_send_through_version_low);
  std::memcpy(m_default_key, provisioned.key, sizeof m_default_key);
  std::memcpy(m_iv_value, provisioned.iv, sizeof m_iv_value);
  // A link looked up before its first SetConnectIdentity therefore yields the default key and not
  // zeros.
  std::memcpy(m_aes_key_inner, m_default_key, sizeof m_aes_key_inner);
  std::memcpy(m_aes_key_outer, m_default_key, sizeof m_aes_key_outer);
  std::memcpy(m_aes_key_data, m_default_key, sizeof m_aes_key_data);
}

CParametersConfig::~CParametersConfig() {
  delete m_config_protocol;
  CParametersConfig *self = this;
  // Clears the shared pointer only if it refers to this object, so destroying a separately built
  // store leaves the shared one in place. The exchange overwrites its first argument on failure,
  // hence the local copy of this.
  m_instance.compare_exchange_strong(self, nullptr);
}

// ---------------------------------------------------------------- start-up load

void CParametersConfig::LoadIdentity() {
  // A function from the options wins over the registered hook. With neither, the MAC and LAN
  // address keep the zeros from the constructor and start-up goes on.
  if (m_options.load_identity) {
    m_options.load_identity(*this);
    return;
  }
  void (*hook)(CParametersConfig &) = g_identity_hook.load();
  if (hook != nullptr) {
    hook(*this);
  } else {
    LOG_ERR(" No identity step installed, device MAC and LAN address stay unknown\r\n");
  }
}

// Chooses its target in the same order as LoadIdentity: options first, then the hook, else a log
// entry and no change to the radio.
void CParametersConfig::SwitchWifi(bool on) {
  if (m_options.switch_wifi) {
    m_options.switch_wifi(on);
    return;
  }
  void (*hook)(bool) = g_wifi_switch_hook.load();
  if (hook != nullptr) {
    hook(on);
  } else {
    LOG_ERR(" No radio object installed, Wi-Fi left as it is\r\n");
  }
}

int CParametersConfig::Init() {
  LoadIdentity();
  m_using_net_mode = 0;
  ReadZorLoraParas();
  ReadSystemParas();
  // Seeds the generator for the base below and also for SetAESKey, which draws from rand() again
  // once the ids pass the limit.
  srand(static_cast<unsigned>(time(nullptr)));
  // Gives a starting base from 0 to kConnectIdLimit - 1; the first SetAESKey hands out base + 1.
  uint32_t base = static_cast<uint32_t>(rand()) % kConnectIdLimit;
  m_connect_id_base = base;
  unsigned char id[2];
  CDataConvertUtil::Uint16ToBytes2(static_cast<uint16_t>(base & 0xFFFF), id);
  LOG_INF(" SocketConnectIDBase = %d, id = 0x%s\r\n", static_cast<int>(base), zorlog::HexDump(id, 2).c_str());
  return 0;
}

// Differs from Init by more than case: it reloads the system entries but leaves the identity, the
// network choice and the connection id base alone.
int CParametersConfig::init() { return ReadSystemParas(); }

// Empty text means no usable entry, so the field keeps its present value. The signed 8-bit results
// are held as unsigned bytes: -1 becomes 255, and the cast in the SIM log line turns it back into
// -1. At the end the active set is assigned to the pending one, so both start from the same
// values.
int CParametersConfig::ReadZorLoraParas() {
  std::string text;
  ReadConfigUnit("EthernetOr4GNet", text);
  if (!text.empty()) m_ethernet_or_4g_net = static_cast<unsigned char>(SettingsTextValue(SettingsWidth::kS8, text));
  LOG_INF(" EthernetOr4GNet:%d\r\n", m_ethernet_or_4g_net.load());
  ReadConfigUnit("SIMChoseOrder", text);
  if (!text.empty()) m_sim_chose_order = static_cast<unsigned char>(SettingsTextValue(SettingsWidth::kS8, text));
  LOG_INF(" SIMChoseOrder:%d\r\n", static_cast<signed char>(m_sim_chose_order.load()));
  ReadConfigUnit("AESEncryptEnableValue", text);
  if (!text.empty()) {
    m_aes_encrypt_enable_value = static_cast<unsigned char>(SettingsTextValue(SettingsWidth::kU8, text));
  }
  LOG_INF(" AESEncryptEnableValue:%d\r\n", m_aes_encrypt_enable_value.load());
  *m_parameter_zor_lora_pending = *m_parameter_zor_lora;
  return 0;
}

// Loads the system entries, the radio values and the custom device table, then applies the Wi-Fi
// switch. ReadConfigUnit clears text on entry, so a value from one entry cannot leak into the
// next.
int CParametersConfig::ReadSystemParas() {
  std::string text;
  ReadConfigUnit("SysHeartBeat", text);
  LOG_INF(" SysHeartBeat:%s\r\n", text.c_str());
  if (!text.empty()) m_heart_beat = static_cast<signed char>(SettingsTextValue(SettingsWidth::kS8, text));
  // Keeps the pending copy in step, so ConfirmHeartFrequent without a prior SetHeartFrequent
  // rewrites the loaded value: with 30 stored it confirms 30, not the constructor's 10.
  m_heart_beat_pending = m_heart_beat.load();

  ReadConfigUnit("SysUpgrade", text);
  LOG_INF(" SysUpgrade:%s\r\n", text.c_str());
  if (!text.empty()) m_system_upgrade_flag = SettingsTextValue(SettingsWidth::kS32, text);

  ReadConfigUnit("SysServerIPInner", text);
  LOG_INF(" SysServerIPInner:%s\r\n", text.c_str());
  if (!text.empty()) {
    // Text and byte form change under one lock, so they describe the same address once it is
    // released.
    std::lock_guard<std::mutex> lock(m_value_mutex);
    m_server_ip_inner = text;
    CDataConvertUtil::IpStrToBytes(text, m_server_ip_inner_bytes);
  }
  ReadConfigUnit("SysServerPortInner", text);
  LOG_INF(" SysServerPortInner:%s\r\n", text.c_str());
  if (!text.empty()) StoreInt(m_server_port_inner, SettingsTextValue(SettingsWidth::kS32, text));

  ReadConfigUnit("SysServerIPOuter", text);
  LOG_INF(" SysServerIPOuter:%s\r\n", text.c_str());
  if (!text.empty()) {
    std::lock_guard<std::mutex> lock(m_value_mutex);
    m_server_ip_outer = text;
    CDataConvertUtil::IpStrToBytes(text, m_server_ip_outer_bytes);
  }
  ReadConfigUnit("SysServerPortOuter", text);
  LOG_INF(" SysServerPortOuter:%s\r\n", text.c_str());
  if (!text.empty()) StoreInt(m_server_port_outer, SettingsTextValue(SettingsWidth::kS32, text));

  CUWBInfo &info = ActiveInfo();
  info.uwb_send_ip_len = ReadUWBSendIpLen();
  // No assignment is needed, since this reader stores the address in the active info itself.
  ReadUWBSendIpSniffer();
  info.uwb_send_port_sniffer = ReadUWBSendPortSniffer();
  info.uwb_send_fre_sniffer = ReadUWBSendFreqSniffer();

  info.uwb_4G_on = ReadUWB4gOn();
  CParameterZorLora &staging = *m_parameter_zor_lora_pending;
  CParameterZorLora &active = *m_parameter_zor_lora;
  // The 4G flag is put into both sets, so a later ConfirmIsSupport4G without a staged change
  // copies the same value again.
  staging.m_is_support_4g = info.uwb_4G_on.load();
  staging.m_is_support_4g_value = info.uwb_4G_on.load();
  active.m_is_support_4g = staging.m_is_support_4g.load();
  active.m_is_support_4g_value = staging.m_is_support_4g_value.load();
  LOG_INF(" Confirm Zor1p support 4G: %d\r\n", active.m_is_support_4g_value.load());

  // Carries the upper address half from one pass of the loop to a later one, so kStartupRadioKeys
  // has to list the high key before the low one; otherwise the address would be built with an
  // upper half of 0.
  uint32_t addr_high = 0;
  for (int i = 0; i < kStartupRadioKeyCount; ++i) {
    const SettingsKeyId id = kStartupRadioKeys[i];
    const int32_t value = ReadSettingsKey(id);
    if (id == SettingsKeyId::uwb_ble_data_communicate_addr_high) {
      addr_high = static_cast<uint32_t>(value);
    } else if (id == SettingsKeyId::uwb_ble_data_communicate_addr_low) {
      // Joins the halves: high 0x1234 and low 0x5678 give 0x12345678. The sum equals a plain join
      // as long as the low value lies between 0 and 0xFFFF.
      info.uwb_ble_data_communicate_addr = (addr_high << 16) + static_cast<uint32_t>(value);
    } else {
      // The table entry knows which field of the info its value belongs to, so a new start-up key
      // needs no further branch here unless it has to be combined with another.
      GetSettingsKey(id).to_field(info, static_cast<uint32_t>(value));
    }
  }

  // The four location values also travel packed in the devices' parameter block.
  gateway_param_t &param = info.uwb_gateway_param;
  // Three bits of the version, shifted to bits 2 to 4, which mask 0x1C covers: version 5 becomes
  // 0x14, and version 9 wraps to 1 and becomes 0x04.
  GatewayParamUpdateBits(param, kGatewayParamStatusByte, 0x1C,
                         static_cast<uint8_t>((info.uwb_ibeacon_white_list_version.load() & 7) << 2));
  GatewayParamUpdateBits(param, kGatewayParamTdoaByte, 0x0F, info.uwb_tdoa_locate_beacon_min.load() & 0x0F);
  // The upper half of the byte; the cast to uint8_t drops what the shift pushes past bit 7, so
  // 0x13 becomes 0x30. The wq value goes into the lower half of the same byte, and the two masks
  // do not overlap.
  GatewayParamUpdateBits(param, kGatewayParamToaWqByte, 0xF0,
                         static_cast<uint8_t>(info.uwb_toa_locate_beacon_max.load() << 4));
  GatewayParamUpdateBits(param, kGatewayParamToaWqByte, 0x0F, info.uwb_wq_locate_beacon_max.load() & 0x0F);

  info.uwb_gateway_config_cnt = ReadUWBGatewayConfigCnt();
  info.uwb_wifi_switch = ReadUWBWifiSwitch();
  info.uwb_ntp_port = ReadNTPPort();

  // Runs after the switch value has been read; a value other than 0 means on.
  SwitchWifi(info.uwb_wifi_switch.load() != 0);

  {
    std::string hex;
    int loaded;
    {
      // The table is read, backed up and turned into hex under its own mutex, while the long log
      // line is written after the release so that other users of the table need not wait for it.
      std::lock_guard<std::mutex> lock(info.CustomParamMutex());
      loaded = CDeviceMultiParam(m_options.device_param_path).Read(info.dev_custom_param);
      if (loaded != 0) {
        // The backup is refreshed only when Read reports a nonzero result, so an unsuccessful load
        // does not replace the previous backup.
        std::memcpy(info.dev_custom_param_backup, info.dev_custom_param, kDevCustomParamTableSize);
        hex = CDataConvertUtil::BytesToHexString(reinterpret_cast<const unsigned char *>(info.dev_custom_param),
                                                 static_cast<int>(kDevCustomParamTableSize));
      }
    }
    if (loaded != 0) LOG_INF(" multi device data:%s\r\n", hex.c_str());
  }

  ReadConfigUnit("timeserver", "enabled", text);
  LOG_INF("NTP enabled : %s\r\n", text.c_str());
  // Only the value 1 triggers the write. A missing entry gives empty text and is left alone, and
  // after the write of 0 the next load finds nothing to change.
  if (!text.empty() && SettingsTextValue(SettingsWidth::kS32, text) == 1) {
    LOG_ERR("NTP is enabled, should disable !\r\n");
    WriteConfigUnit("timeserver", "enabled", "0");
  }
  return 0;
}

// ---------------------------------------------------------------- link register

void CParametersConfig::SetConnectIdentity(signed char socket_key, uint32_t id, const char *key) {
  // Doubles as the log label and as the mark that the link was known; while it stays null, no key
  // or id has been stored.
  const char *name = nullptr;
  {
    // The switch runs under the lock that GetAESKey takes, so the cipher gets either the old or
    // the new key and not a mix of both. The caller must supply kAESKeySize bytes.
    std::lock_guard<std::mutex> lock(m_value_mutex);
    switch (socket_key) {
      case platform_link::kInnerKey:
        std::memcpy(m_aes_key_inner, key, kAESKeySize);
        m_connect_id_inner = id;
        name = "Inner";
        break;
      case platform_link::kOuterKey:
        std::memcpy(m_aes_key_outer, key, kAESKeySize);
        m_connect_id_outer = id;
        name = "Outer";
        break;
      case platform_link::kDataKey:
        std::memcpy(m_aes_key_data, key, kAESKeySize);
        m_connect_id_data = id;
        name = "Data";
        break;
      default:
        break;
    }
  }
  if (name == nullptr) {
    LOG_ERR(" Set Datas AES Key: Uknow socket_key = %d\r\n", socket_key);
    return;
  }
  // The key itself never goes to the log.
  LOG_INF(" Set %s AES Key, connect id = 0x%04X\r\n", name, static_cast<unsigned>(id & 0xFFFF));
}

// Gives the link a new connection id together with its key. An unknown link still uses up an id,
// is reported in the log by SetConnectIdentity, and the result is 0 all the same.
int CParametersConfig::SetAESKey(const char *key, signed char socket_key) {
  // One atomic step per ID, so that two links never get the same one.
  uint32_t base = m_connect_id_base.load();
  uint32_t id;
  // A failed exchange reloads base with the current value and the id is worked out again. If two
  // threads both see 41, one takes 42; the other fails, reloads 42 and takes 43. Once base is
  // above kConnectIdLimit, numbering restarts at a random value below the limit.
  do {
    id = base <= kConnectIdLimit ? base + 1 : static_cast<uint32_t>(rand()) % kConnectIdLimit;
  } while (!m_connect_id_base.compare_exchange_weak(base, id));
  SetConnectIdentity(socket_key, id, key);
  return 0;
}

// Copies kAESKeySize bytes, so out must have that much room. A link key matching none of the three
// comparisons falls back to the default key instead of failing.
void CParametersConfig::GetAESKey(char *out, signed char socket_key) {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  const unsigned char *key = m_default_key;
  if (socket_key == platform_link::kOuterKey) key = m_aes_key_outer;
  if (socket_key == platform_link::kInnerKey) key = m_aes_key_inner;
  if (socket_key == platform_link::kDataKey) key = m_aes_key_data;
  std::memcpy(out, key, kAESKeySize);
}

// The amount copied is kAESKeySize, the same as for a key, so the caller's buffer must hold that
// many bytes.
void CParametersConfig::GetIVValue(unsigned char *out) {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  std::memcpy(out, m_iv_value, kAESKeySize);
}

// An unknown link gets the shared base, which is the id handed out last or, before the first
// SetAESKey, the one drawn by Init.
uint32_t CParametersConfig::GetSocketConnectID(signed char socket_key) {
  switch (socket_key) {
    case platform_link::kOuterKey:
      return m_connect_id_outer;
    case platform_link::kInnerKey:
      return m_connect_id_inner;
    case platform_link::kDataKey:
      return m_connect_id_data;
    default:
      return m_connect_id_base;
  }
}

// An unknown link is ignored without a log entry, and the result is 0 in that case too.
int CParametersConfig::SetSocketFd(signed char socket_key, int fd) {
  switch (socket_key) {
    case platform_link::kOuterKey:
      m_socket_fd_outer = fd;
      break;
    case platform_link::kInnerKey:
      m_socket_fd_inner = fd;
      break;
    case platform_link::kDataKey:
      m_socket_fd_data = fd;
      break;
    default:
      break;
  }
  return 0;
}

// A link whose descriptor was not set yet reads 0 from the constructor, while an unknown link key
// is answered with -1.
int CParametersConfig::GetSocketFd(signed char socket_key) {
  switch (socket_key) {
    case platform_link::kOuterKey:
      return m_socket_fd_outer;
    case platform_link::kInnerKey:
      return m_socket_fd_inner;
    case platform_link::kDataKey:
      return m_socket_fd_data;
    default:
      return -1;
  }
}

// ---------------------------------------------------------------- encryption switch

int CParametersConfig::SetAESKeyRequest(unsigned char value) {
  // The switch takes effect in memory before the slower write to the configuration, and it does so
  // even if that write fails.
  m_aes_encrypt_enable_value = value;
  WriteConfigUnit("AESEncryptEnableValue", Decimal(value));
  LOG_INF(" SetAESEncryptEnableValue: %d\r\n", value);
  return 0;
}

unsigned char CParametersConfig::GetAESKeyRequest() { return m_aes_encrypt_enable_value; }

// ---------------------------------------------------------------- getters

CParameterZorLora *CParametersConfig::GetParamterZorLoraPtr() { return m_parameter_zor_lora.get(); }
CParameterZorLora *CParametersConfig::GetZorLoraParameters() { return m_parameter_zor_lora.get(); }
CParameterZorLora *CParametersConfig::GetParamterZorLoraPendingPtr() { return m_parameter_zor_lora_pending.get(); }

// Copies kDeviceMacSize raw bytes without a terminator; GetDeviceMacText gives the printable form.
int CParametersConfig::GetDeviceMac(char *out) {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  std::memcpy(out, m_device_mac, kDeviceMacSize);
  return 0;
}

std::string CParametersConfig::GetDeviceMacText() {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  return m_device_mac_text;
}

int CParametersConfig::GetLanIp(char *out) {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  std::memcpy(out, m_lan_ip, sizeof m_lan_ip);
  return 0;
}

std::string CParametersConfig::GetLanIpText() {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  return m_lan_ip_text;
}

signed char CParametersConfig::GetSystemHeartBeat() { return m_heart_beat; }
int CParametersConfig::GetSystemUpgradeFlag() { return m_system_upgrade_flag; }

std::string CParametersConfig::GetServerIPInner() {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  return m_server_ip_inner;
}

std::string CParametersConfig::GetServerIPOuter() {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  return m_server_ip_outer;
}

int CParametersConfig::GetServerPortInner() { return LoadInt(m_server_port_inner); }
int CParametersConfig::GetServerPortOuter() { return LoadInt(m_server_port_outer); }
// This address and the port below come from the active radio info, not from the server settings of
// this class.
std::string CParametersConfig::GetSendIPPublicTivSniffer() { return ActiveInfo().GetSendIpSniffer(); }
uint16_t CParametersConfig::GetSendPortPublicTivSniffer() { return ActiveInfo().uwb_send_port_sniffer; }
signed char CParametersConfig::GetIsSupport4G() {
  return static_cast<signed char>(m_parameter_zor_lora->m_is_support_4g.load());
}
signed char CParametersConfig::GetApSendProtocolVersion() {
  return static_cast<signed char>(m_parameter_zor_lora->m_ap_send_protocol_version.load());
}
signed char CParametersConfig::GetAutoOrNormalMode() {
  return static_cast<signed char>(m_parameter_zor_lora->m_auto_or_normal_mode.load());
}
signed char CParametersConfig::GetConfigOpenOrClose2640Mode() {
  return static_cast<signed char>(ActiveInfo().uwb_gateway_auto_close_mode.load());
}
signed char CParametersConfig::GetOnOffFlag() {
  return static_cast<signed char>(ActiveInfo().uwb_gateway_work_mode.load());
}
unsigned char CParametersConfig::GetUsingNetMode() { return m_using_net_mode; }
unsigned char CParametersConfig::GetEthernetOr4GNet() { return m_ethernet_or_4g_net; }
unsigned char CParametersConfig::GetSimChoseOrder() { return m_sim_chose_order; }

// Returns bytes 4 to 9, the newer six-byte layout; the defaults give 15 99 15 99 99 99 in hex.
// GetSoftWareVersion returns bytes 0 to 3 of the same array, so out must have room for six bytes
// here and four there.
int CParametersConfig::GetSoftWareVersionNew(char *out) {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  std::memcpy(out, m_software_version + 4, 6);
  return 0;
}

int CParametersConfig::GetSoftWareVersion(char *out) {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  std::memcpy(out, m_software_version, 4);
  return 0;
}

int CParametersConfig::GetHardwareVersion(char *out) {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  std::memcpy(out, m_hardware_version, 2);
  return 0;
}

// Returns the last three of the five hardware bytes; GetHardwareVersion returns the first two.
int CParametersConfig::GetHardwareVersionNew(char *out) {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  std::memcpy(out, m_hardware_version + 2, 3);
  return 0;
}

// The same value that the defaults and SetSoftWareVersionNew put into software byte 4.
unsigned char CParametersConfig::GetSoftWareVersion_1_New() { return 0x15; }

int CParametersConfig::GetKey(char *out) {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  std::memcpy(out, m_key, kKeyRecordSize);
  return 0;
}

uint32_t CParametersConfig::GetKeyId() { return m_key_id; }
// This and the next four getters return pointers into the store itself. Later changes show through
// them, and the memory belongs to the store.
char *CParametersConfig::GetKeyIdChar() { return reinterpret_cast<char *>(m_key_id_bytes); }
char *CParametersConfig::GetServerIPInnerArray() { return m_server_ip_inner_bytes; }
char *CParametersConfig::GetServerIPOuterArray() { return m_server_ip_outer_bytes; }
int *CParametersConfig::GetServerPortInnerPtr() { return &m_server_port_inner; }
int *CParametersConfig::GetServerPortOuterPtr() { return &m_server_port_outer; }
std::string CParametersConfig::GetSendIPPublic() { return m_parameter_zor_lora->m_locate_ip; }
int CParametersConfig::GetSendPortPublic() { return m_parameter_zor_lora->m_locate_port; }
int CParametersConfig::GetSystemRestartFlag() { return m_system_restart_flag; }
int CParametersConfig::GetRestZorTimes() { return m_rest_zor_times; }

// Hands out the three bytes and also returns the last one: for 01 02 03 the result is 3.
unsigned char CParametersConfig::GetApSendThroughVersionLow(char *out) {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  std::memcpy(out, m_ap_send_through_version_low, 3);
  return m_ap_send_through_version_low[2];
}

// ---------------------------------------------------------------- staging setters and confirmers

int CParametersConfig::SetZorLoraSendPortOuter(const char *p) {
  const unsigned char *b = reinterpret_cast<const unsigned char *>(p);
  {
    std::lock_guard<std::mutex> lock(m_value_mutex);
    m_server_port_outer_pending_bytes[0] = b[0];
    m_server_port_outer_pending_bytes[1] = b[1];
  }
  m_server_port_outer_pending = GetBe16(b);
  return 0;
}

// Makes the staged port active as a number and as bytes, then writes it. The lock is released
// before the write because that runs an external tool.
void CParametersConfig::ConfirmZorLoraSendPortOuter() {
  const int port = static_cast<int>(m_server_port_outer_pending.load());
  StoreInt(m_server_port_outer, port);
  {
    std::lock_guard<std::mutex> lock(m_value_mutex);
    std::memcpy(m_server_port_outer_bytes, m_server_port_outer_pending_bytes, 2);
  }
  WriteConfigUnit("SysServerPortOuter", Decimal(port));
  LOG_INF(" ConfirmZorLoraSendPortOuter: %d\r\n", port);
}

// Changes the pending copy only; GetSystemHeartBeat returns the old value until
// ConfirmHeartFrequent.
int CParametersConfig::SetHeartFrequent(char v) {
  m_heart_beat_pending = static_cast<signed char>(v);
  return 0;
}

void CParametersConfig::ConfirmHeartFrequent() {
  m_heart_beat = m_heart_beat_pending.load();
  WriteConfigUnit("SysHeartBeat", Decimal(m_heart_beat.load()));
  LOG_INF(" ConfirmHeartFrequent:%d\r\n", m_heart_beat.load());
}

// The version is kept twice, as passed in and as an unsigned byte, and both copies must be staged
// because the confirm step moves them separately.
int CParametersConfig::SetApSendProtocolVersion(char v) {
  m_parameter_zor_lora_pending->m_ap_send_protocol_version_value = v;
  m_parameter_zor_lora_pending->m_ap_send_protocol_version = static_cast<uint8_t>(v);
  return 0;
}

// The configuration entry is written from the _value copy, while the getter and the hex log line
// use the unsigned one.
void CParametersConfig::ConfirmApSendProtocolVersion() {
  CParameterZorLora &active = *m_parameter_zor_lora;
  const CParameterZorLora &staging = *m_parameter_zor_lora_pending;
  active.m_ap_send_protocol_version_value = staging.m_ap_send_protocol_version_value.load();
  active.m_ap_send_protocol_version = staging.m_ap_send_protocol_version.load();
  WriteConfigUnit("ApSendProtocolVersion", Decimal(active.m_ap_send_protocol_version_value.load()));
  LOG_INF(" ConfirmApSendProtocolVersion: 0x%2X\r\n", active.m_ap_send_protocol_version.load());
}

// Copies both forms of the mode from the pending set, which can also be reached through
// GetParamterZorLoraPendingPtr, and stores the _value form.
void CParametersConfig::ConfirmAutoOrNormalMode() {
  CParameterZorLora &active = *m_parameter_zor_lora;
  const CParameterZorLora &staging = *m_parameter_zor_lora_pending;
  active.m_auto_or_normal_mode_value = staging.m_auto_or_normal_mode_value.load();
  active.m_auto_or_normal_mode = staging.m_auto_or_normal_mode.load();
  WriteConfigUnit("AutoOrNormalMode", Decimal(active.m_auto_or_normal_mode_value.load()));
  LOG_INF(" ConfirmAutoOrNormalMode: %2X\r\n", active.m_auto_or_normal_mode.load());
}

int CParametersConfig::SetIsSupport4G(unsigned char v) {
  m_parameter_zor_lora_pending->m_is_support_4g = v;
  m_parameter_zor_lora_pending->m_is_support_4g_value = v;
  return 0;
}

// Not written to the configuration: the next ReadSystemParas sets the flag again from ReadUWB4gOn
// in both sets.
void CParametersConfig::ConfirmIsSupport4G() {
  m_parameter_zor_lora->m_is_support_4g = m_parameter_zor_lora_pending->m_is_support_4g.load();
  m_parameter_zor_lora->m_is_support_4g_value = m_parameter_zor_lora_pending->m_is_support_4g_value.load();
  LOG_INF(" Confirm Zor1p support 4G: %d\r\n", m_parameter_zor_lora->m_is_support_4g_value.load());
}

int CParametersConfig::SetGetZorVersionResult(char v) {
  m_parameter_zor_lora_pending->m_zor_version_result = static_cast<uint8_t>(v);
  m_parameter_zor_lora_pending->m_zor_version_result_value = v;
  return 0;
}

// Stays in memory as well; both forms of the result are copied and nothing is written to the
// configuration.
void CParametersConfig::ConfirmGetZorVersionResult() {
  m_parameter_zor_lora->m_zor_version_result_value = m_parameter_zor_lora_pending->m_zor_version_result_value.load();
  m_parameter_zor_lora->m_zor_version_result = m_parameter_zor_lora_pending->m_zor_version_result.load();
  LOG_INF(" ConfirmGetZorVersionResult: %d\r\n", m_parameter_zor_lora->m_zor_version_result.load());
}

int CParametersConfig::SetUWBWorkMode(unsigned char v) {
  m_parameter_zor_lora_pending->m_uwb_info->uwb_gateway_work_mode = v;
  return 0;
}

// Moves this one field and leaves the other staged radio values where they are; GetOnOffFlag
// returns the new mode from here on.
void CParametersConfig::ConfirmUWBWorkMode() {
  ActiveInfo().uwb_gateway_work_mode = m_parameter_zor_lora_pending->m_uwb_info->uwb_gateway_work_mode.load();
}

// Key and id are staged under one lock, so ConfirmKey cannot pair a new key with an old id. The
// caller must supply kKeyRecordSize and kKeyIdSize bytes, as no lengths are passed.
int CParametersConfig::SetKey(const char *key24, const char *id2) {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  std::memcpy(m_key_pending, key24, kKeyRecordSize);
  std::memcpy(m_key_id_pending, id2, kKeyIdSize);
  return 0;
}

// Refreshes the hex text and the number along with the bytes, so the forms agree: id bytes 01 02
// give 258. The AES keys of the links are separate and are not touched, and nothing is written to
// the configuration.
void CParametersConfig::ConfirmKey() {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  std::memcpy(m_key, m_key_pending, kKeyRecordSize);
  std::memcpy(m_key_id_bytes, m_key_id_pending, kKeyIdSize);
  m_key_text = CDataConvertUtil::BytesToHexString(m_key, kKeyRecordSize);
  m_key_id = GetBe16(m_key_id_bytes);
}

// ---------------------------------------------------------------- other setters

int CParametersConfig::SetZorLoraSendIpPublic(const char *ip4) {
  CParameterZorLora &staging = *m_parameter_zor_lora_pending;
  std::memcpy(staging.m_send_ip_public_bytes, ip4, 4);
  CDataConvertUtil::IpBytesToStr(ip4, staging.m_locate_ip);
  return 0;
}

int CParametersConfig::SetZorLoraSendIpOuter(const std::string &text) {
  LOG_RAW("<INFO>\t SetZorLoraSendIpOuter = %s\n", text.c_str());
  std::lock_guard<std::mutex> lock(m_value_mutex);
  m_send_ip_outer = text;
  return 0;
}

int CParametersConfig::SetApSendThroughVersionLow(const char *bytes3) {
  std::string hex;
  {
    std::lock_guard<std::mutex> lock(m_value_mutex);
    std::memcpy(m_ap_send_through_version_low, bytes3, 3);
    // The hex text is made under the lock so that it shows the bytes just stored, and is logged
    // after the release.
    hex = CDataConvertUtil::BytesToHexString(m_ap_send_through_version_low, 3);
  }
  LOG_INF("SetApSendVersionThroughLow: %s\r\n", hex.c_str());
  return 0;
}

// Puts back the same version bytes that the constructor sets, in both layouts.
int CParametersConfig::SetVersionToDefault() {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  std::memcpy(m_hardware_version, kHardwareVersionDefault, sizeof m_hardware_version);
  std::memcpy(m_software_version, kSoftwareVersionDefault, sizeof m_software_version);
  return 0;
}

// Spreads six input bytes over both layouts. After the defaults, input 41 02 03 04 05 06 (hex)
// gives hardware 15 41 15 41 02; the older software getter then returns 15 99 03 04 and the newer
// one 15 00 03 04 05 06.
int CParametersConfig::SetSoftWareVersionNew(const char *b6) {
  const unsigned char *b = reinterpret_cast<const unsigned char *>(b6);
  std::lock_guard<std::mutex> lock(m_value_mutex);
  const unsigned char hw[kHardwareVersionSize] = {0x15, b[0], 0x15, b[0], b[1]};
  std::memcpy(m_hardware_version, hw, sizeof hw);
  const unsigned char sw[8] = {b[2], b[3], 0x15, 0x00, b[2], b[3], b[4], b[5]};
  // Starts at offset 2 and fills the ten-byte array exactly to its end; software bytes 0 and 1
  // keep their previous values.
  std::memcpy(m_software_version + 2, sw, sizeof sw);
  return 0;
}

// Takes a type byte and two version bytes and writes them into both layouts. After the defaults,
// 42 05 06 (hex) gives hardware 15 42 15 42 00 and software 15 00 05 06 15 00 05 06 00 00.
int CParametersConfig::SetSoftWareVersion(const char *type_b_c) {
  const unsigned char type = static_cast<unsigned char>(type_b_c[0]);
  const unsigned char b = static_cast<unsigned char>(type_b_c[1]);
  const unsigned char c = static_cast<unsigned char>(type_b_c[2]);
  std::lock_guard<std::mutex> lock(m_value_mutex);
  unsigned char *hw = m_hardware_version;
  unsigned char *sw = m_software_version;
  hw[1] = hw[3] = type;
  sw[2] = sw[6] = b;
  sw[3] = sw[7] = c;
  hw[4] = sw[8] = sw[9] = 0;
  // The upper half of the type byte selects the leading bytes, so 0x42 and 0x4F are treated alike.
  // Only the 0x40 group also sets the leading bytes of the newer layout; the other groups keep
  // what was there, and an unknown group keeps the leading bytes of both layouts.
  switch (type & 0xF0) {
    case 0x60:
      hw[0] = 3;
      sw[0] = sw[1] = 4;
      break;
    case 0x40:
      hw[0] = hw[2] = 0x15;
      sw[0] = sw[4] = 0x15;
      sw[1] = sw[5] = 0;
      break;
    case 0x90:
    case 0xA0:
      hw[0] = 0x11;
      sw[0] = 2;
      sw[1] = 4;
      break;
    default:
      break;
  }
  return 0;
}

// ---------------------------------------------------------------- persisting setters

int CParametersConfig::SetServerIPInner(const std::string &text) {
  {
    std::lock_guard<std::mutex> lock(m_value_mutex);
    m_server_ip_inner = text;
    CDataConvertUtil::IpStrToBytes(text, m_server_ip_inner_bytes);
  }
  // Written after the lock is released: the external tool may take a while, and the cipher's key
  // lookups wait on the same mutex.
  WriteConfigUnit("SysServerIPInner", text);
  LOG_INF(" Write SysServerIPInner:%s \r\n", text.c_str());
  return 0;
}

// Stored as an int and written as decimal text, which ReadSystemParas reads back with the signed
// 32-bit width.
int CParametersConfig::SetServerPortInner(unsigned int port) {
  StoreInt(m_server_port_inner, static_cast<int>(port));
  WriteConfigUnit("SysServerPortInner", Decimal(static_cast<int>(port)));
  LOG_INF(" Write SysServerPortInner:%u \r\n", port);
  return 0;
}

int CParametersConfig::SetServerIPOuter(const std::string &text) {
  {
    std::lock_guard<std::mutex> lock(m_value_mutex);
    m_server_ip_outer = text;
    CDataConvertUtil::IpStrToBytes(text, m_server_ip_outer_bytes);
  }
  WriteConfigUnit("SysServerIPOuter", text);
  LOG_INF(" Write SysServerIPOuter:%s \r\n", text.c_str());
  return 0;
}

int CParametersConfig::SetServerPortOuter(unsigned int port) {
  StoreInt(m_server_port_outer, static_cast<int>(port));
  WriteConfigUnit("SysServerPortOuter", Decimal(static_cast<int>(port)));
  LOG_INF(" Write SysServerPortOuter:%u \r\n", port);
  return 0;
}

// Network choices above 2 are capped, so 5 is stored as 2; lower values pass unchanged, and the
// SIM order is taken as it is. Both entries are written with the 8-bit signed width that
// ReadZorLoraParas uses to read them.
void CParametersConfig::ConfirmEthernetOr4GNet(signed char net, signed char sim) {
  m_ethernet_or_4g_net = static_cast<unsigned char>(net > 2 ? 2 : net);
  m_sim_chose_order = static_cast<unsigned char>(sim);
  WriteConfigUnit("EthernetOr4GNet", SettingsValueText(SettingsWidth::kS8, m_ethernet_or_4g_net.load()));
  WriteConfigUnit("SIMChoseOrder", SettingsValueText(SettingsWidth::kS8, m_sim_chose_order.load()));
  LOG_INF(" EthernetOr4GNet: %2X, Sim Chose: %2X\r\n", m_ethernet_or_4g_net.load(), m_sim_chose_order.load());
}

void CParametersConfig::ConfirmRestZorTimes(unsigned int n) {
  WriteConfigUnit("RestZorTimes", Decimal(static_cast<int>(n)));
  m_rest_zor_times = static_cast<int32_t>(n);
}

// The result is the status of the uci set step. The flag in memory changes even when that step
// fails.
int CParametersConfig::SetSystemRestartFlag(unsigned int flag) {
  int status = WriteConfigUnit("SysRestart", Decimal(static_cast<int>(flag)));
  m_system_restart_flag = static_cast<int32_t>(flag);
  return status;
}

// Writes the entry and leaves the member as it is, so GetSystemUpgradeFlag shows the new value
// after the next ReadSystemParas.
int CParametersConfig::SetSystemUpgradeFlag(int flag) { return WriteConfigUnit("SysUpgrade", Decimal(flag)); }

// ---------------------------------------------------------------- configuration primitives

int CParametersConfig::WriteConfigUnit(const std::string &key, const std::string &value) {
  return WriteConfigUnit("system", key, value);
}

// Addresses the first section of the given type, so a heartbeat of 30 becomes
// system.@system[0].SysHeartBeat=30. The tool runs twice per call, so avoid calling this with
// m_value_mutex held.
int CParametersConfig::WriteConfigUnit(const std::string &section, const std::string &key, const std::string &value) {
  const std::string option = "system.@" + section + "[0]." + key;
  int status = RunConfigTool(m_options.uci_command, {"set", option + "=" + value});
  if (status != 0) LOG_ERR(" uci set %s failed, status %d\r\n", option.c_str(), status);
  // Without the commit, uci keeps the change staged and does not save it to the configuration
  // file. It runs even after a failed set, and its own failure is logged but not returned.
  int commit = RunConfigTool(m_options.uci_command, {"commit", "system"});
  if (commit != 0) LOG_ERR(" uci commit system failed, status %d\r\n", commit);
  return status;
}

int CParametersConfig::ReadConfigUnit(const std::string &key, std::string &out) {
  return ReadConfigUnit("system", key, out);
}

// The result is 0 in every case, so callers have to test the text: it is cleared first and stays
// empty when the tool cannot deliver a value.
int CParametersConfig::ReadConfigUnit(const std::string &section, const std::string &key, std::string &out) {
  std::string raw;
  out.clear();
  // Only a negative status ends the read here. With other statuses the captured output is used,
  // which leaves the text empty if the tool printed nothing.
  if (RunConfigTool(m_options.uci_command, {"get", "system.@" + section + "[0]." + key}, &raw, kConfigReadMax) < 0) {
    return 0;
  }
  // The tool prints the value and one line end; the text ends at the first line end.
  size_t end = raw.find_first_of(std::string("\n\0", 2));
  // Turns "30\n" into "30". Without a line end or zero byte, end is npos and the whole output is
  // kept; the explicit length 2 in the search set above keeps the zero byte in it.
  out = raw.substr(0, end);
  return 0;
}

// ---------------------------------------------------------------- table-driven typed operations

void CParametersConfig::WriteSettingsKey(SettingsKeyId id, int64_t value) {
  const SettingsKey &key = GetSettingsKey(id);
  const std::string text = SettingsValueText(key.width, value);
  WriteConfigUnit(key.name, text);
  LOG_INF(" Write %s:%s\r\n", key.write_label, text.c_str());
}

// Returns the value without putting it into the radio info; ReadSystemParas does that through
// to_field. Empty text is also passed to the conversion, so a missing entry is not reported
// separately.
int32_t CParametersConfig::ReadSettingsKey(SettingsKeyId id) {
  const SettingsKey &key = GetSettingsKey(id);
  std::string text;
  ReadConfigUnit(key.name, text);
  const int32_t value = SettingsTextValue(key.width, text);
  LOG_INF(" Read %s:%s\r\n", key.read_label, text.c_str());
  return value;
}

void CParametersConfig::SaveSettingsKey(SettingsKeyId id, uint32_t value) {
  const SettingsKey &key = GetSettingsKey(id);
  key.to_field(ActiveInfo(), value);
  // A null label marks keys whose changes are not logged.
  if (key.save_label != nullptr) LOG_INF(" Save %s:%d\r\n", key.save_label, static_cast<int>(value));
}

void CParametersConfig::WriteNTPPort(unsigned int port) {
  const std::string text = Decimal(static_cast<int>(port));
  WriteConfigUnit("SysNTPPort", text);
  LOG_INF(" Write SysNTPPort:%s\r\n", text.c_str());
}

uint16_t CParametersConfig::ReadNTPPort() {
  const SettingsKey &key = GetSettingsKey(SettingsKeyId::SysNTPPort);
  std::string text;
  ReadConfigUnit(key.name, text);
  uint16_t port;
  if (text.empty()) {
    // With no entry present, the table's default is used and written back, so the next read finds
    // it. The log line below prints the text as read, which is empty in this case.
    port = static_cast<uint16_t>(key.missing_value);
    WriteNTPPort(port);
  } else {
    port = static_cast<uint16_t>(SettingsTextValue(key.width, text));
  }
  LOG_INF(" Read SysNTPPort:%s\r\n", text.c_str());
  return port;
}

void CParametersConfig::WriteUWBSendIpSniffer(const std::string &text) {
  WriteConfigUnit("uwb_send_ip_sniffer", text);
  LOG_INF(" Write uwb_send_ip_sniffer:%s\r\n", text.c_str());
}

const char *CParametersConfig::ReadUWBSendIpSniffer() {
  std::string text;
  ReadConfigUnit("uwb_send_ip_sniffer", text);
  CUWBInfo &info = ActiveInfo();
  info.SetSendIpSniffer(text);
  LOG_INF(" Read uwb_send_ip_sniffer:%s\r\n", info.GetSendIpSniffer().c_str());
  // Points into the active info and not to the local text, so it stays usable after the return;
  // the text behind it changes when the address is set again.
  return info.uwb_send_ip_sniffer_chars;
}

// Takes the full 32-bit address for the running info only, whereas the start-up load builds it
// from two separately stored halves.
void CParametersConfig::SaveUWBBleCommAddr(uint32_t addr) {
  ActiveInfo().uwb_ble_data_communicate_addr = addr;
  LOG_INF(" Save BleCommAddr param:%08X\r\n", addr);
}

void CParametersConfig::SaveUWBGatewayCfgState(unsigned char v) {
  // The parameter block holds plain bytes rather than atomics, so the builtin keeps this write
  // atomic; relaxed order gives no ordering with the neighbouring fields.
  __atomic_store_n(&ActiveInfo().uwb_gateway_param.config_state, v, __ATOMIC_RELAXED);
}
