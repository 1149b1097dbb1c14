#ifndef ZOR_CONFIGURATOR_SETTINGS_KEYS_H
#define ZOR_CONFIGURATOR_SETTINGS_KEYS_H

// The fifty-nine settings keys of section system.@system[0]: one table that
// names each key, its stored width, its value when missing at start-up, its
// log labels and the field of CUWBInfo it fills. The store's Write/Read/Save
// operations are thin wrappers over it.

#include <cstdint>
#include <string>

class CUWBInfo;

enum class SettingsKeyId : int {
  // Keys of the platform link and the uplink.
  SysHeartBeat,
  SysUpgrade,
  SysRestart,
  RestZorTimes,
  SysServerIPInner,
  SysServerPortInner,
  SysServerIPOuter,
  SysServerPortOuter,
  SysNTPPort,
  EthernetOr4GNet,
  SIMChoseOrder,
  AESEncryptEnableValue,
  ApSendProtocolVersion,
  AutoOrNormalMode,
  // Keys of the gateway radio record.
  uwb_bat_info,
  uwb_ch_busy,
  uwb_no_data_restart_cnt,
  uwb_direct_bro_err_cnt,
  uwb_ap_restart_zor_cnt,
  uwb_zor_restart_ap_cnt,
  uwb_config_8251_restart_cnt,
  uwb_8251_4h_restart_cnt,
  uwb_Config_key2_high,
  uwb_Config_key2_middle,
  uwb_Config_key2_low,
  uwb_ap_reset_times,
  uwb_ibeacon_white_list_version,
  uwb_tdoa_locate_beacon_min,
  uwb_toa_locate_beacon_max,
  uwb_wq_locate_beacon_max,
  uwb_send_ip_len,
  uwb_send_ip_sniffer,
  uwb_send_port_sniffer,
  uwb_send_fre_sniffer,
  uwb_station_type,
  uwb_bckup_battery,
  uwb_station_node_num,
  uwb_4G_on,
  uwb_net_mode,
  uwb_gateway_auto_close_mode,
  uwb_gateway_number,
  uwb_ble_broadcast_power,
  uwb_ble_broadcast_interval,
  uwb_ble_broadcast_channel_mode,
  uwb_ble_data_communicate_channel,
  uwb_ble_data_communicate_addr_high,
  uwb_ble_data_communicate_addr_low,
  uwb_ble_data_communicate_rate,
  uwb_beacon_scan_number_min,
  uwb_cell_number,
  uwb_gateway_work_mode,
  uwb_synchronous_source,
  uwb_synchronous_status,
  uwb_timestamp_high,
  uwb_timestamp_middle,
  uwb_timestamp_low,
  uwb_gateway_config_cnt,
  uwb_wifi_switch,
  uwb_gateway_config_state,
  kCount
};

constexpr int kSettingsKeyCount = static_cast<int>(SettingsKeyId::kCount);
static_assert(kSettingsKeyCount == 59, "fifty-nine settings keys");

// Stored form of a key: the width its value is narrowed to before it is
// written as signed decimal ("%d"), and after it is read with atoi.
enum class SettingsWidth : uint8_t {
  kU8,     // value & 0xFF
  kU16,    // value & 0xFFFF
  kTruth,  // written: value & 0xFF; read: not 0
  kS8,     // signed 8-bit member
  kS32,    // whole value
  kText,   // the text itself
};

// What a missing option gives at start-up.
enum class SettingsMissing : uint8_t {
  kKeepMember,    // the member keeps its constructor value
  kZero,          // 0 (empty text), replacing the field's constructor value
  kWriteDefault,  // missing_value, written back to the option
  kNotLoaded,     // not read at start-up
};

struct SettingsKey {
  SettingsKeyId id;
  const char *name;
  SettingsWidth width;
  SettingsMissing when_missing;
  uint32_t missing_value;
  // Text between "Write " / "Read " and ":" in the typed operations' log lines.
  const char *write_label;
  const char *read_label;
  // Field of a CUWBInfo that the key fills; null for the store's own keys and
  // for the keys whose start-up target differs (address halves, config state).
  void (*to_field)(CUWBInfo &info, uint32_t value);
  // Label of the Save operation's log line ("Save %s:%d"); null: it does not log.
  const char *save_label;
};

const SettingsKey &GetSettingsKey(SettingsKeyId id);

// The value bits a key of this width keeps (300 in an 8-bit key gives 44).
int32_t NarrowSettingsValue(SettingsWidth width, int64_t value);

// The text stored for a value: "%d" of the narrowed value.
std::string SettingsValueText(SettingsWidth width, int64_t value);

// The number a stored text gives: atoi of its start (0 when it has none),
// narrowed to the width; a truth value gives 1 or 0.
int32_t SettingsTextValue(SettingsWidth width, const std::string &text);

// The uwb_ keys in the order the start-up load reads them into the active
// CUWBInfo (after the data server keys and uwb_4G_on, before the packing).
extern const SettingsKeyId kStartupRadioKeys[];
extern const int kStartupRadioKeyCount;

#endif
