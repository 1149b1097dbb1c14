#ifndef ZOR_ZOR_LORA_UWB_INFO_H
#define ZOR_ZOR_LORA_UWB_INFO_H

// Gateway radio settings record: the settings of the gateway's own radio side,
// one field per settings key, owned by each CParameterZorLora. Header-only so
// that the settings store (library zor_configurator) can build the records
// without a link dependency on zor_lora, which itself depends on the store.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "zor_lora/relaxed_field.h"

constexpr int kDevCustomParamCount = 15;       // one record per end-device type 0..14
constexpr int kDevCustomParamDataSize = 30;
constexpr int kGatewayParamDataSize = 12;
constexpr int kSendIpSnifferCharsSize = 256;   // NUL-terminated copy of the data server address
constexpr int kParamSlotCount = 20;

// Parameter block that period-report answers carry to the devices; its data
// bytes travel unchanged. Threads share single bytes of it (the answer writes
// the time bytes and bit 5 of byte 11 while the platform link sets bits 7..6),
// so shared bytes go through GatewayParamLoad/Store/UpdateBits below.
struct gateway_param_t {
  uint8_t config_state;                 // non-zero: parameters pending for the devices
  uint8_t len;                          // data bytes an answer carries: 12
  uint8_t data[kGatewayParamDataSize];  // packed parameters
} __attribute__((packed));
static_assert(sizeof(gateway_param_t) == 14, "gateway_param_t layout");

// Gateway parameter block data bytes with a meaning of their own.
constexpr int kGatewayParamTdoaByte = 3;      // bits 3..0: uwb_tdoa_locate_beacon_min
constexpr int kGatewayParamToaWqByte = 4;     // bits 7..4 toa max, 3..0 wq max
constexpr int kGatewayParamTimeByte = 5;      // bytes 5..10: 48-bit LE seconds
constexpr int kGatewayParamStatusByte = 11;   // 7..6 sync state, 5 time valid, 4..2 white list version
constexpr uint8_t kSyncStateMask = 0xC0;      // status byte bits 7..6
constexpr uint8_t kSyncStateOk = 0x40;
constexpr uint8_t kGatewayTimeValid = 0x20;   // status byte bit 5: the clock is set

inline uint8_t GatewayParamLoad(const gateway_param_t &p, int index) {
  return __atomic_load_n(&p.data[index], __ATOMIC_RELAXED);
}
inline void GatewayParamStore(gateway_param_t &p, int index, uint8_t value) {
  __atomic_store_n(&p.data[index], value, __ATOMIC_RELAXED);
}
// Replaces the bits of mask in one data byte by those of value, as one atomic
// step, so that two threads writing different bit groups never undo each other.
inline void GatewayParamUpdateBits(gateway_param_t &p, int index, uint8_t mask, uint8_t value) {
  uint8_t old = __atomic_load_n(&p.data[index], __ATOMIC_RELAXED);
  uint8_t next;
  do {
    next = static_cast<uint8_t>((old & ~mask) | (value & mask));
  } while (!__atomic_compare_exchange_n(&p.data[index], &old, next, true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED));
}

// Custom parameters of one end-device type: 36 bytes, the same in memory, in
// the multi-terminal parameter file and in the platform command.
struct dev_custom_param_t {
  uint8_t config_state;                   // non-zero: send the record to devices of this type
  uint32_t dev_type;                      // native byte order (little-endian on the target)
  uint8_t len;                            // valid bytes of data, 0..30
  uint8_t data[kDevCustomParamDataSize];
} __attribute__((packed));
static_assert(sizeof(dev_custom_param_t) == 36, "dev_custom_param_t layout");
constexpr size_t kDevCustomParamTableSize = sizeof(dev_custom_param_t) * kDevCustomParamCount;  // 540

// One of the twenty unused parameter slots: one or two raw bytes and a value.
struct param_slot_t {
  uint8_t raw[2];
  uint32_t value;
};

class CUWBInfo {
 public:
  CUWBInfo() {
    for (int i = 0; i < kParamSlotCount; ++i) {
      const int slot = i + 1;
      if (slot == 1) {
        param_slots[i] = {{0x00, 0x00}, 0};
      } else if (slot == 9 || slot == 12) {
        param_slots[i] = {{0xFF, 0xFF}, 0xFFFF};
      } else {
        param_slots[i] = {{0xFF, 0x00}, 255};
      }
    }
    std::memset(uwb_send_ip_sniffer_chars, 0, sizeof uwb_send_ip_sniffer_chars);
    uwb_gateway_param.config_state = 0;
    uwb_gateway_param.len = kGatewayParamDataSize;
    std::memset(uwb_gateway_param.data, 0, sizeof uwb_gateway_param.data);
    std::memset(dev_custom_param, 0, sizeof dev_custom_param);
    std::memset(dev_custom_param_backup, 0, sizeof dev_custom_param_backup);
  }
  ~CUWBInfo() = default;

  CUWBInfo(const CUWBInfo &other) : CUWBInfo() { *this = other; }

  CUWBInfo &operator=(const CUWBInfo &other) {
    if (this == &other) return *this;
    std::memcpy(param_slots, other.param_slots, sizeof param_slots);
    uwb_bat_info = other.uwb_bat_info;
    uwb_ch_busy = other.uwb_ch_busy;
    uwb_no_data_restart_cnt = other.uwb_no_data_restart_cnt;
    uwb_direct_bro_err_cnt = other.uwb_direct_bro_err_cnt;
    uwb_ap_restart_zor_cnt = other.uwb_ap_restart_zor_cnt;
    uwb_zor_restart_ap_cnt = other.uwb_zor_restart_ap_cnt;
    uwb_config_8251_restart_cnt = other.uwb_config_8251_restart_cnt;
    uwb_8251_4h_restart_cnt = other.uwb_8251_4h_restart_cnt;
    uwb_Config_key2_high = other.uwb_Config_key2_high;
    uwb_Config_key2_middle = other.uwb_Config_key2_middle;
    uwb_Config_key2_low = other.uwb_Config_key2_low;
    uwb_ap_reset_times = other.uwb_ap_reset_times;
    uwb_ibeacon_white_list_version = other.uwb_ibeacon_white_list_version;
    uwb_tdoa_locate_beacon_min = other.uwb_tdoa_locate_beacon_min;
    uwb_toa_locate_beacon_max = other.uwb_toa_locate_beacon_max;
    uwb_wq_locate_beacon_max = other.uwb_wq_locate_beacon_max;
    uwb_send_ip_len = other.uwb_send_ip_len;
    {
      // Copy out under the source's lock, then in under ours: never both at once.
      std::string text;
      char chars[kSendIpSnifferCharsSize];
      {
        std::lock_guard<std::mutex> lock(other.m_address_mutex);
        text = other.uwb_send_ip_sniffer;
        std::memcpy(chars, other.uwb_send_ip_sniffer_chars, sizeof chars);
      }
      std::lock_guard<std::mutex> lock(m_address_mutex);
      uwb_send_ip_sniffer = text;
      std::memcpy(uwb_send_ip_sniffer_chars, chars, sizeof chars);
    }
    uwb_send_port_sniffer = other.uwb_send_port_sniffer;
    uwb_send_fre_sniffer = other.uwb_send_fre_sniffer;
    uwb_station_type = other.uwb_station_type;
    uwb_bckup_battery = other.uwb_bckup_battery;
    uwb_station_node_num = other.uwb_station_node_num;
    uwb_4G_on = other.uwb_4G_on;
    uwb_net_mode = other.uwb_net_mode;
    uwb_gateway_auto_close_mode = other.uwb_gateway_auto_close_mode;
    uwb_gateway_number = other.uwb_gateway_number;
    uwb_ble_broadcast_power = other.uwb_ble_broadcast_power;
    uwb_ble_broadcast_interval = other.uwb_ble_broadcast_interval;
    uwb_ble_broadcast_channel_mode = other.uwb_ble_broadcast_channel_mode;
    uwb_ble_data_communicate_channel = other.uwb_ble_data_communicate_channel;
    uwb_ble_data_communicate_addr = other.uwb_ble_data_communicate_addr;
    uwb_ble_data_communicate_rate = other.uwb_ble_data_communicate_rate;
    uwb_beacon_scan_number_min = other.uwb_beacon_scan_number_min;
    uwb_cell_number = other.uwb_cell_number;
    uwb_gateway_work_mode = other.uwb_gateway_work_mode;
    uwb_gateway_config_cnt = other.uwb_gateway_config_cnt;
    uwb_wifi_switch = other.uwb_wifi_switch;
    {
      gateway_param_t param;
      param.config_state = __atomic_load_n(&other.uwb_gateway_param.config_state, __ATOMIC_RELAXED);
      param.len = other.uwb_gateway_param.len;
      for (int i = 0; i < kGatewayParamDataSize; ++i) param.data[i] = GatewayParamLoad(other.uwb_gateway_param, i);
      __atomic_store_n(&uwb_gateway_param.config_state, param.config_state, __ATOMIC_RELAXED);
      uwb_gateway_param.len = param.len;
      for (int i = 0; i < kGatewayParamDataSize; ++i) GatewayParamStore(uwb_gateway_param, i, param.data[i]);
    }
    {
      dev_custom_param_t table[kDevCustomParamCount];
      dev_custom_param_t backup[kDevCustomParamCount];
      {
        std::lock_guard<std::mutex> lock(other.m_custom_param_mutex);
        std::memcpy(table, other.dev_custom_param, sizeof table);
        std::memcpy(backup, other.dev_custom_param_backup, sizeof backup);
      }
      std::lock_guard<std::mutex> lock(m_custom_param_mutex);
      std::memcpy(dev_custom_param, table, sizeof table);
      std::memcpy(dev_custom_param_backup, backup, sizeof backup);
    }
    uwb_synchronous_source = other.uwb_synchronous_source;
    uwb_synchronous_status = other.uwb_synchronous_status;
    uwb_timestamp_high = other.uwb_timestamp_high;
    uwb_timestamp_middle = other.uwb_timestamp_middle;
    uwb_timestamp_low = other.uwb_timestamp_low;
    uwb_ntp_port = other.uwb_ntp_port;
    return *this;
  }

  // The data server address in its three forms is replaced while the upload and
  // the clock synchronisation read it; these keep text and characters in step.
  void SetSendIpSniffer(const std::string &text) {
    std::lock_guard<std::mutex> lock(m_address_mutex);
    uwb_send_ip_sniffer = text;
    std::memset(uwb_send_ip_sniffer_chars, 0, sizeof uwb_send_ip_sniffer_chars);
    std::memcpy(uwb_send_ip_sniffer_chars, text.data(),
                text.size() < kSendIpSnifferCharsSize - 1 ? text.size() : kSendIpSnifferCharsSize - 1);
  }
  std::string GetSendIpSniffer() const {
    std::lock_guard<std::mutex> lock(m_address_mutex);
    return uwb_send_ip_sniffer;
  }
  void GetSendIpSnifferChars(char out[kSendIpSnifferCharsSize]) const {
    std::lock_guard<std::mutex> lock(m_address_mutex);
    std::memcpy(out, uwb_send_ip_sniffer_chars, kSendIpSnifferCharsSize);
  }

  // Guards dev_custom_param, dev_custom_param_backup and the multi-terminal
  // parameter file: a reload never overwrites a record that a command has just
  // stored. Not recursive; hold it only for copies and the file's I/O.
  std::mutex &CustomParamMutex() const { return m_custom_param_mutex; }

  param_slot_t param_slots[kParamSlotCount];
  RelaxedField<uint8_t> uwb_bat_info{0};
  RelaxedField<uint8_t> uwb_ch_busy{0};
  RelaxedField<uint16_t> uwb_no_data_restart_cnt{0};
  RelaxedField<uint16_t> uwb_direct_bro_err_cnt{0};
  RelaxedField<uint16_t> uwb_ap_restart_zor_cnt{0};
  RelaxedField<uint16_t> uwb_zor_restart_ap_cnt{0};
  RelaxedField<uint16_t> uwb_config_8251_restart_cnt{0};
  RelaxedField<uint16_t> uwb_8251_4h_restart_cnt{0};
  RelaxedField<uint16_t> uwb_Config_key2_high{0xFFFF};
  RelaxedField<uint16_t> uwb_Config_key2_middle{0xFFFF};
  RelaxedField<uint16_t> uwb_Config_key2_low{0xFFFF};
  RelaxedField<uint16_t> uwb_ap_reset_times{0};
  RelaxedField<uint8_t> uwb_ibeacon_white_list_version{0};
  RelaxedField<uint8_t> uwb_tdoa_locate_beacon_min{3};
  RelaxedField<uint8_t> uwb_toa_locate_beacon_max{1};
  RelaxedField<uint8_t> uwb_wq_locate_beacon_max{5};
  RelaxedField<uint8_t> uwb_send_ip_len{0};
  std::string uwb_send_ip_sniffer;                        // under the address lock
  char uwb_send_ip_sniffer_chars[kSendIpSnifferCharsSize];  // under the address lock
  RelaxedField<uint16_t> uwb_send_port_sniffer{0};
  RelaxedField<uint16_t> uwb_send_fre_sniffer{0};
  RelaxedField<uint8_t> uwb_station_type{3};
  RelaxedField<uint8_t> uwb_bckup_battery{0};
  RelaxedField<uint8_t> uwb_station_node_num{0};
  RelaxedField<uint8_t> uwb_4G_on{0};
  RelaxedField<uint8_t> uwb_net_mode{0};
  RelaxedField<uint8_t> uwb_gateway_auto_close_mode{0};
  RelaxedField<uint16_t> uwb_gateway_number{0xFFFF};
  RelaxedField<uint8_t> uwb_ble_broadcast_power{21};
  RelaxedField<uint16_t> uwb_ble_broadcast_interval{1000};  // milliseconds
  RelaxedField<uint8_t> uwb_ble_broadcast_channel_mode{0};
  RelaxedField<uint8_t> uwb_ble_data_communicate_channel{36};
  RelaxedField<uint32_t> uwb_ble_data_communicate_addr{0x9BD71FB6};
  RelaxedField<uint8_t> uwb_ble_data_communicate_rate{1};
  RelaxedField<uint8_t> uwb_beacon_scan_number_min{3};
  RelaxedField<uint16_t> uwb_cell_number{0xFFFF};
  RelaxedField<uint8_t> uwb_gateway_work_mode{0};  // 4: radio switched off
  RelaxedField<uint8_t> uwb_gateway_config_cnt{0};
  RelaxedField<uint8_t> uwb_wifi_switch{1};
  gateway_param_t uwb_gateway_param;
  dev_custom_param_t dev_custom_param[kDevCustomParamCount];         // under CustomParamMutex
  dev_custom_param_t dev_custom_param_backup[kDevCustomParamCount];  // under CustomParamMutex
  RelaxedField<uint8_t> uwb_synchronous_source{0};
  RelaxedField<uint8_t> uwb_synchronous_status{0};
  RelaxedField<uint16_t> uwb_timestamp_high{0};
  RelaxedField<uint16_t> uwb_timestamp_middle{0};
  RelaxedField<uint16_t> uwb_timestamp_low{0};
  RelaxedField<uint16_t> uwb_ntp_port{0};  // settings key SysNTPPort

 private:
  mutable std::mutex m_address_mutex;
  mutable std::mutex m_custom_param_mutex;
};

#endif
