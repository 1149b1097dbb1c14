/*
 * Describes the stored settings as one constant table and converts their values between numbers
 * and stored text. A caller gets a key's row by its id, turns a number into text with
 * SettingsValueText or text into a number with SettingsTextValue, passing the row's width, and can
 * hand the number to the row's to_field to set the matching member of a CUWBInfo. Both conversions
 * go through NarrowSettingsValue, so writing and reading cut a number to the same bits, except
 * that reading a truth value gives only 0 or 1. The tables are constants that nothing here
 * changes, and no call has to come before another.
 */
#include "configurator/settings_keys.h"

#include <cstdio>
#include <cstdlib>

#include "zor_lora/uwb_info.h"

namespace {

using W = SettingsWidth;
using M = SettingsMissing;
using K = SettingsKeyId;

// Makes the setter of a row from a member's name. The lambda captures nothing, so it converts to
// the plain function pointer that to_field holds. The load() sits inside decltype and is never
// run; it only supplies the member's value type, so the macro works just for members that have a
// load(), such as std::atomic ones. The cast cuts v to that type: 0x12345 put into a 16-bit
// unsigned member leaves 0x2345. Rows with nullptr in this place have no setter, so test to_field
// before calling it.
#define ZOR_FIELD(f)                                                  \
  [](CUWBInfo &info, uint32_t v) {                                    \
    info.f = static_cast<decltype(info.f.load())>(v);                 \
  }

// Indexed by SettingsKeyId; the order is checked at compile time below.
constexpr SettingsKey kKeys[kSettingsKeyCount] = {
    {K::SysHeartBeat, "SysHeartBeat", W::kS8, M::kKeepMember, 0, nullptr, nullptr, nullptr, nullptr},
    {K::SysUpgrade, "SysUpgrade", W::kS32, M::kKeepMember, 0, nullptr, nullptr, nullptr, nullptr},
    {K::SysRestart, "SysRestart", W::kS32, M::kNotLoaded, 0, nullptr, nullptr, nullptr, nullptr},
    {K::RestZorTimes, "RestZorTimes", W::kS32, M::kNotLoaded, 0, nullptr, nullptr, nullptr, nullptr},
    {K::SysServerIPInner, "SysServerIPInner", W::kText, M::kKeepMember, 0, nullptr, nullptr, nullptr, nullptr},
    {K::SysServerPortInner, "SysServerPortInner", W::kS32, M::kKeepMember, 0, nullptr, nullptr, nullptr, nullptr},
    {K::SysServerIPOuter, "SysServerIPOuter", W::kText, M::kKeepMember, 0, nullptr, nullptr, nullptr, nullptr},
    {K::SysServerPortOuter, "SysServerPortOuter", W::kS32, M::kKeepMember, 0, nullptr, nullptr, nullptr, nullptr},
    {K::SysNTPPort, "SysNTPPort", W::kU16, M::kWriteDefault, 123, "SysNTPPort", "SysNTPPort", ZOR_FIELD(uwb_ntp_port),
     nullptr},
    {K::EthernetOr4GNet, "EthernetOr4GNet", W::kS8, M::kKeepMember, 0, nullptr, nullptr, nullptr, nullptr},
    {K::SIMChoseOrder, "SIMChoseOrder", W::kS8, M::kKeepMember, 0, nullptr, nullptr, nullptr, nullptr},
    {K::AESEncryptEnableValue, "AESEncryptEnableValue", W::kU8, M::kKeepMember, 0, nullptr, nullptr, nullptr,
     nullptr},
    {K::ApSendProtocolVersion, "ApSendProtocolVersion", W::kS32, M::kNotLoaded, 0, nullptr, nullptr, nullptr,
     nullptr},
    {K::AutoOrNormalMode, "AutoOrNormalMode", W::kS32, M::kNotLoaded, 0, nullptr, nullptr, nullptr, nullptr},

    {K::uwb_bat_info, "uwb_bat_info", W::kU8, M::kZero, 0, "uwb_bat_info", "uwb_bat_info", ZOR_FIELD(uwb_bat_info),
     nullptr},
    {K::uwb_ch_busy, "uwb_ch_busy", W::kU8, M::kZero, 0, "uwb_ch_busy", "uwb_ch_busy", ZOR_FIELD(uwb_ch_busy), nullptr},
    {K::uwb_no_data_restart_cnt, "uwb_no_data_restart_cnt", W::kU16, M::kZero, 0, "uwb_no_data_restart_cnt",
     "uwb_no_data_restart_cnt", ZOR_FIELD(uwb_no_data_restart_cnt), nullptr},
    {K::uwb_direct_bro_err_cnt, "uwb_direct_bro_err_cnt", W::kU16, M::kZero, 0, "uwb_direct_bro_err_cnt",
     "uwb_direct_bro_err_cnt", ZOR_FIELD(uwb_direct_bro_err_cnt), nullptr},
    {K::uwb_ap_restart_zor_cnt, "uwb_ap_restart_zor_cnt", W::kU16, M::kZero, 0, "uwb_ap_restart_zor_cnt",
     "uwb_ap_restart_zor_cnt", ZOR_FIELD(uwb_ap_restart_zor_cnt), nullptr},
    {K::uwb_zor_restart_ap_cnt, "uwb_zor_restart_ap_cnt", W::kU16, M::kZero, 0, "uwb_zor_restart_ap_cnt",
     "uwb_zor_restart_ap_cnt", ZOR_FIELD(uwb_zor_restart_ap_cnt), nullptr},
    {K::uwb_config_8251_restart_cnt, "uwb_config_8251_restart_cnt", W::kU16, M::kZero, 0,
     "uwb_config_8251_restart_cnt", "uwb_config_8251_restart_cnt", ZOR_FIELD(uwb_config_8251_restart_cnt), nullptr},
    {K::uwb_8251_4h_restart_cnt, "uwb_8251_4h_restart_cnt", W::kU16, M::kZero, 0, "uwb_8251_4h_restart_cnt",
     "uwb_8251_4h_restart_cnt", ZOR_FIELD(uwb_8251_4h_restart_cnt), nullptr},
    {K::uwb_Config_key2_high, "uwb_Config_key2_high", W::kU16, M::kZero, 0, "uwb_Config_key2_high",
     "uwb_Config_key2_high", ZOR_FIELD(uwb_Config_key2_high), nullptr},
    {K::uwb_Config_key2_middle, "uwb_Config_key2_middle", W::kU16, M::kZero, 0, "uwb_Config_key2_middle",
     "uwb_Config_key2_middle", ZOR_FIELD(uwb_Config_key2_middle), nullptr},
    {K::uwb_Config_key2_low, "uwb_Config_key2_low", W::kU16, M::kZero, 0, "Config_key2_low", "Config_key2_low",
     ZOR_FIELD(uwb_Config_key2_low), nullptr},
    {K::uwb_ap_reset_times, "uwb_ap_reset_times", W::kU16, M::kZero, 0, "uwb_ap_reset_times", "uwb_ap_reset_times",
     ZOR_FIELD(uwb_ap_reset_times), nullptr},
    {K::uwb_ibeacon_white_list_version, "uwb_ibeacon_white_list_version", W::kU8, M::kZero, 0,
     "uwb_ibeacon_white_list_version", "uwb_ibeacon_white_list_version", ZOR_FIELD(uwb_ibeacon_white_list_version),
     nullptr},
    {K::uwb_tdoa_locate_beacon_min, "uwb_tdoa_locate_beacon_min", W::kU8, M::kZero, 0, "uwb_tdoa_locate_beacon_min",
     "uwb_tdoa_locate_beacon_min", ZOR_FIELD(uwb_tdoa_locate_beacon_min), nullptr},
    {K::uwb_toa_locate_beacon_max, "uwb_toa_locate_beacon_max", W::kU8, M::kZero, 0, "uwb_toa_locate_beacon_max",
     "uwb_toa_locate_beacon_max", ZOR_FIELD(uwb_toa_locate_beacon_max), nullptr},
    {K::uwb_wq_locate_beacon_max, "uwb_wq_locate_beacon_max", W::kU8, M::kZero, 0, "uwb_wq_locate_beacon_max",
     "uwb_wq_locate_beacon_max", ZOR_FIELD(uwb_wq_locate_beacon_max), nullptr},
    {K::uwb_send_ip_len, "uwb_send_ip_len", W::kU8, M::kZero, 0, "uwb_send_ip_len", "uwb_send_ip_len",
     ZOR_FIELD(uwb_send_ip_len), nullptr},
    {K::uwb_send_ip_sniffer, "uwb_send_ip_sniffer", W::kText, M::kZero, 0, "uwb_send_ip_sniffer",
     "uwb_send_ip_sniffer", nullptr, nullptr},
    {K::uwb_send_port_sniffer, "uwb_send_port_sniffer", W::kU16, M::kZero, 0, "uwb_send_port_sniffer",
     "uwb_send_port_sniffer", ZOR_FIELD(uwb_send_port_sniffer), nullptr},
    {K::uwb_send_fre_sniffer, "uwb_send_fre_sniffer", W::kU16, M::kZero, 0, "uwb_send_fre_sniffer",
     "uwb_send_fre_sniffer", ZOR_FIELD(uwb_send_fre_sniffer), nullptr},
    {K::uwb_station_type, "uwb_station_type", W::kU8, M::kZero, 0, "uwb_station_type", "uwb_station_type",
     ZOR_FIELD(uwb_station_type), nullptr},
    {K::uwb_bckup_battery, "uwb_bckup_battery", W::kU8, M::kNotLoaded, 0, "uwb_bckup_battery", "uwb_bckup_battery",
     nullptr, nullptr},
    {K::uwb_station_node_num, "uwb_station_node_num", W::kU8, M::kNotLoaded, 0, "uwb_station_node_num",
     "uwb_station_node_num", nullptr, nullptr},
    {K::uwb_4G_on, "uwb_4G_on", W::kU8, M::kZero, 0, "uwb_4G_on", "uwb_4G_on", ZOR_FIELD(uwb_4G_on), nullptr},
    {K::uwb_net_mode, "uwb_net_mode", W::kU8, M::kZero, 0, "uwb_net_mode", "uwb_net_mode", ZOR_FIELD(uwb_net_mode),
     "new mode"},
    {K::uwb_gateway_auto_close_mode, "uwb_gateway_auto_close_mode", W::kU8, M::kZero, 0,
     "uwb_gateway_auto_close_mode", "uwb_gateway_auto_close_mode", ZOR_FIELD(uwb_gateway_auto_close_mode),
     "WirelessCloseMode"},
    {K::uwb_gateway_number, "uwb_gateway_number", W::kU16, M::kZero, 0, "uwb_gateway_number to system file",
     "uwb_gateway_number", ZOR_FIELD(uwb_gateway_number), "GatewayNumber param"},
    {K::uwb_ble_broadcast_power, "uwb_ble_broadcast_power", W::kU8, M::kZero, 0,
     "uwb_ble_broadcast_power to system file", "uwb_ble_broadcast_power", ZOR_FIELD(uwb_ble_broadcast_power),
     "BleBroPower param"},
    {K::uwb_ble_broadcast_interval, "uwb_ble_broadcast_interval", W::kU16, M::kZero, 0,
     "uwb_ble_broadcast_interval to system file", "uwb_ble_broadcast_interval", ZOR_FIELD(uwb_ble_broadcast_interval),
     "BleBroInterval param"},
    {K::uwb_ble_broadcast_channel_mode, "uwb_ble_broadcast_channel_mode", W::kU8, M::kZero, 0,
     "uwb_ble_broadcast_channel_mode to system file", "uwb_ble_broadcast_channel_mode",
     ZOR_FIELD(uwb_ble_broadcast_channel_mode), "BleBroChMode param"},
    {K::uwb_ble_data_communicate_channel, "uwb_ble_data_communicate_channel", W::kU8, M::kZero, 0,
     "uwb_ble_data_communicate_channel to system file", "uwb_ble_data_communicate_channel",
     ZOR_FIELD(uwb_ble_data_communicate_channel), "BleCommChannel param"},
    {K::uwb_ble_data_communicate_addr_high, "uwb_ble_data_communicate_addr_high", W::kU16, M::kZero, 0,
     "uwb_ble_data_communicate_addr_high to system file", "uwb_ble_data_communicate_addr_high", nullptr, nullptr},
    {K::uwb_ble_data_communicate_addr_low, "uwb_ble_data_communicate_addr_low", W::kU16, M::kZero, 0,
     "uwb_ble_data_communicate_addr_low to system file", "uwb_ble_data_communicate_addr_low", nullptr, nullptr},
    {K::uwb_ble_data_communicate_rate, "uwb_ble_data_communicate_rate", W::kU8, M::kZero, 0,
     "uwb_ble_data_communicate_rate to system file", "uwb_ble_data_communicate_rate",
     ZOR_FIELD(uwb_ble_data_communicate_rate), "BleCommRate param"},
    {K::uwb_beacon_scan_number_min, "uwb_beacon_scan_number_min", W::kU8, M::kZero, 0,
     "uwb_beacon_scan_number_min to system file", "uwb_beacon_scan_number_min", ZOR_FIELD(uwb_beacon_scan_number_min),
     "BeaconScanNumMin param"},
    {K::uwb_cell_number, "uwb_cell_number", W::kU16, M::kZero, 0, "uwb_cell_number to system file", "uwb_cell_number",
     ZOR_FIELD(uwb_cell_number), "CellNumber param"},
    {K::uwb_gateway_work_mode, "uwb_gateway_work_mode", W::kU8, M::kZero, 0, "uwb_gateway_work_mode to system file",
     "uwb_gateway_work_mode", ZOR_FIELD(uwb_gateway_work_mode), "WorkMode"},
    {K::uwb_synchronous_source, "uwb_synchronous_source", W::kU8, M::kZero, 0,
     "uwb_synchronous_source to system file", "uwb_synchronous_source", ZOR_FIELD(uwb_synchronous_source), nullptr},
    {K::uwb_synchronous_status, "uwb_synchronous_status", W::kU8, M::kZero, 0,
     "uwb_synchronous_status to system file", "uwb_synchronous_status", ZOR_FIELD(uwb_synchronous_status), nullptr},
    {K::uwb_timestamp_high, "uwb_timestamp_high", W::kU16, M::kZero, 0, "uwb_timestamp_high to system file",
     "uwb_timestamp_high", ZOR_FIELD(uwb_timestamp_high), nullptr},
    {K::uwb_timestamp_middle, "uwb_timestamp_middle", W::kU16, M::kZero, 0, "timestamp_middle to system file",
     "timestamp_middle", ZOR_FIELD(uwb_timestamp_middle), nullptr},
    {K::uwb_timestamp_low, "uwb_timestamp_low", W::kU16, M::kZero, 0, "uwb_timestamp_low to system file",
     "uwb_timestamp_low", ZOR_FIELD(uwb_timestamp_low), nullptr},
    {K::uwb_gateway_config_cnt, "uwb_gateway_config_cnt", W::kU8, M::kZero, 0, "uwb_gateway_config_cnt",
     "uwb_gateway_config_cnt", ZOR_FIELD(uwb_gateway_config_cnt), nullptr},
    {K::uwb_wifi_switch, "uwb_wifi_switch", W::kU8, M::kZero, 0, "uwb_wifi_switch", "uwb_wifi_switch",
     ZOR_FIELD(uwb_wifi_switch), nullptr},
    {K::uwb_gateway_config_state, "uwb_gateway_config_state", W::kTruth, M::kZero, 0, "uwb_gateway_config_state",
     "uwb_gateway_config_state",
     [](CUWBInfo &info, uint32_t v) {
       // This member lies inside uwb_gateway_param and is written with the compiler's atomic
       // builtin instead of through ZOR_FIELD. The store of the byte is indivisible, but relaxed
       // order promises nothing about when other members written before or after it become visible
       // to another thread.
       __atomic_store_n(&info.uwb_gateway_param.config_state, static_cast<uint8_t>(v), __ATOMIC_RELAXED);
     },
     nullptr},
};

#undef ZOR_FIELD

// Walks the table during compilation and compares each row's id with its position. It also catches
// a forgotten row: the array has a fixed size, so a missing initialiser leaves a zeroed row at the
// end, whose id 0 (SysHeartBeat) does not match its position. One row too many is already an error
// through the array bound.
constexpr bool KeysInIdOrder() {
  for (int i = 0; i < kSettingsKeyCount; ++i)
    if (static_cast<int>(kKeys[i].id) != i) return false;
  return true;
}
// GetSettingsKey indexes the table without looking at the id in the row, so two swapped rows would
// otherwise go unnoticed and give one key the name, width and setter of another. A new key
// therefore needs its enumerator and its row at the same position.
static_assert(KeysInIdOrder(), "kKeys rows stand in SettingsKeyId order");

}  // namespace

// This order is separate from the order of SettingsKeyId and is not checked at compile time, so a
// new radio key has to be added here by hand if it is to be in the list. Every key listed has
// kZero in its row, so a missing option counts as 0. The two address halves have no to_field, so a
// loop over this list cannot call the setter blindly. The uwb_send_ keys, uwb_4G_on and
// uwb_wifi_switch are among those left out.
const SettingsKeyId kStartupRadioKeys[] = {
    K::uwb_bat_info,
    K::uwb_station_type,
    K::uwb_gateway_work_mode,
    K::uwb_ch_busy,
    K::uwb_no_data_restart_cnt,
    K::uwb_direct_bro_err_cnt,
    K::uwb_ap_restart_zor_cnt,
    K::uwb_zor_restart_ap_cnt,
    K::uwb_config_8251_restart_cnt,
    K::uwb_8251_4h_restart_cnt,
    K::uwb_Config_key2_high,
    K::uwb_Config_key2_middle,
    K::uwb_Config_key2_low,
    K::uwb_ap_reset_times,
    K::uwb_synchronous_source,
    K::uwb_synchronous_status,
    K::uwb_timestamp_high,
    K::uwb_timestamp_middle,
    K::uwb_timestamp_low,
    K::uwb_net_mode,
    K::uwb_gateway_auto_close_mode,
    K::uwb_gateway_number,
    K::uwb_ble_broadcast_power,
    K::uwb_ble_broadcast_interval,
    K::uwb_ble_broadcast_channel_mode,
    K::uwb_ble_data_communicate_channel,
    K::uwb_ble_data_communicate_addr_high,  // with the low half: one 32-bit address
    K::uwb_ble_data_communicate_addr_low,
    K::uwb_ble_data_communicate_rate,
    K::uwb_beacon_scan_number_min,
    K::uwb_cell_number,
    K::uwb_ibeacon_white_list_version,
    K::uwb_tdoa_locate_beacon_min,
    K::uwb_toa_locate_beacon_max,
    K::uwb_wq_locate_beacon_max,
    K::uwb_gateway_config_state,
};
// The header declares the array without a bound, so other files cannot apply sizeof to it and need
// this count. It follows the list by itself: 36 entries now.
const int kStartupRadioKeyCount = sizeof kStartupRadioKeys / sizeof kStartupRadioKeys[0];

// The id must be a real key: kCount equals the table size and would index one past the last row,
// and there is no range check. The reference points into static storage, so it may be kept for as
// long as the program runs. Use the row's name to identify the key and the labels only for log
// text, since they can differ: uwb_timestamp_middle is logged as "timestamp_middle".
const SettingsKey &GetSettingsKey(SettingsKeyId id) {
  const SettingsKey &key = kKeys[static_cast<int>(id)];
  return key;
}

// Takes 64 bits so that both signed and unsigned 32-bit values fit without loss before they are
// cut. Out-of-range values wrap instead of being clamped or refused: -1 becomes 255 for kU8 and
// 65535 for kU16, and 65536 becomes 0 for kU16.
int32_t NarrowSettingsValue(SettingsWidth width, int64_t value) {
  switch (width) {
    case W::kU8:
    // A truth value is only masked here, not reduced to 0 or 1: 2 stays 2, and 256 becomes 0. The
    // reduction happens in SettingsTextValue, on reading.
    case W::kTruth:
      return static_cast<int32_t>(value & 0xFF);
    case W::kU16:
      return static_cast<int32_t>(value & 0xFFFF);
    case W::kS8:
      // The cast to int8_t brings the sign back after the mask, and the return type then widens
      // it: 200 becomes -56, and 255 becomes -1.
      return static_cast<int8_t>(value & 0xFF);
    case W::kS32:
    // Text keys have no number of their own; if one is passed in, it is treated like a whole
    // 32-bit value.
    case W::kText:
      break;
  }
  // Keeps the low 32 bits and reads them as signed, so an unsigned 4294967295 comes out as -1 and
  // is stored as "-1".
  return static_cast<int32_t>(static_cast<uint32_t>(value & 0xFFFFFFFF));
}

std::string SettingsValueText(SettingsWidth width, int64_t value) {
  // The longest result, "-2147483648", takes 11 characters and the terminator, so 16 bytes hold
  // every narrowed value.
  char text[16];
  snprintf(text, sizeof text, "%d", NarrowSettingsValue(width, value));
  return text;
}

int32_t SettingsTextValue(SettingsWidth width, const std::string &text) {
  // An empty text gives 0 for every width, the same as a text that does not start with a number.
  if (text.empty()) return 0;
  // atoi's result: the leading decimal number of the text, 0 when it has none.
  int number = static_cast<int>(strtol(text.c_str(), nullptr, 10));
  // Tests the number before any narrowing, so the text "256" reads as 1, although masking it to 8
  // bits would give 0. This has to stay ahead of the NarrowSettingsValue call, which would let a
  // stored "2" through as 2.
  if (width == W::kTruth) return number != 0 ? 1 : 0;
  // Narrows again because the stored text may hold more than the key's width: "200" in a kS8 key
  // reads as -56, and "70000" in a kU16 key reads as 4464.
  return NarrowSettingsValue(width, number);
}
