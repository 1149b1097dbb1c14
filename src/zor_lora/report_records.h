#ifndef ZOR_ZOR_LORA_REPORT_RECORDS_H
#define ZOR_ZOR_LORA_REPORT_RECORDS_H

// Report records: plain values on their way from the radio network to the data
// server. Copies are exact, vectors included. The live path fills only the
// raw area m_uwb_raw of CTivInfo; the decoded fields and the other records
// belong to the older report generations.

#include <cstdint>
#include <cstring>
#include <vector>

#include "zor_lora/zor_lora_constants.h"

// One beacon heard by a tag or station.
class CIbeaconInfo {
 public:
  CIbeaconInfo() {
    memset(m_mac, 0xFF, sizeof m_mac);
    memset(m_adv_data, 0xFF, sizeof m_adv_data);
    memset(m_response_data, 0xFF, sizeof m_response_data);
    memset(m_beacon_version, 0xFF, sizeof m_beacon_version);
  }

  uint64_t m_mac_value = 0xFFFFFFFFFFFFull;
  unsigned char m_mac[6];
  unsigned char m_uuid[16] = {};
  unsigned char m_major[2] = {};  // big-endian
  unsigned char m_minor[2] = {};  // big-endian
  unsigned char m_adv_data[31];
  unsigned char m_response_data[31];
  int8_t m_measured_power = 127;
  int8_t m_adv_data_len = -1;
  int8_t m_response_data_len = -1;
  int32_t m_rssi = 127;
  int8_t m_battery = -1;
  int8_t m_temperature = -1;
  int8_t m_tx_power = 127;
  int32_t m_rssi_2 = 127;
  uint64_t m_time_stamp = UINT64_MAX;  // ms since the epoch
  int32_t m_uuid_number = 0;           // index in the gateway's UUID table
  unsigned char m_beacon_version[3];
  uint8_t m_response_flag = 0;         // 1 once a scan response was seen
  int32_t m_response_value = 255;
};

// One entry of a tag's net test. On the air the order is gateway number,
// directed RSSI, tag RSSI, tag SNR, gateway RSSI, gateway SNR.
class CNetTestInfo {
 public:
  uint8_t m_gateway_num = 0;
  int8_t m_tiv_rx_snr = 0;
  int8_t m_zor_rx_snr = 0;
  int8_t m_directed_rssi = 0;
  int8_t m_tiv_rx_rssi = 0;
  int8_t m_zor_rx_rssi = 0;
};

// One tag report.
class CTivInfo {
 public:
  CTivInfo() {
    memset(m_mac, 0xFF, sizeof m_mac);
    memset(m_latitude_bytes, 0xFF, sizeof m_latitude_bytes);
    memset(m_longitude_bytes, 0xFF, sizeof m_longitude_bytes);
    memset(m_net_test_frame_counter_bytes, 0xFF, sizeof m_net_test_frame_counter_bytes);
    memset(m_tiv_version, 0xFF, sizeof m_tiv_version);
  }

  // Fills m_uwb_raw with the uploaded record [0x00, frame length, frame, RSSI,
  // 0x00]. Its length byte is the frame length + 4, so a frame above 251 bytes
  // does not fit and is refused (-1, the record unchanged).
  int FillUwbRaw(const unsigned char *frame, unsigned int frame_len, int8_t rssi);

  uint64_t m_mac_value = 0xFFFFFFFFFFFFull;
  unsigned char m_mac[6];
  int8_t m_battery = -1;
  int8_t m_work_status = -1;
  int8_t m_retry = -1;
  uint64_t m_time_stamp = UINT64_MAX;  // ms since the epoch
  std::vector<CIbeaconInfo> m_beacons;
  std::vector<CNetTestInfo> m_net_tests;
  uint8_t m_data_type = 0;  // 2 empty, 3 normal, others special
  int8_t m_channel = -1;
  int8_t m_rssi = 127;
  int8_t m_snr = 127;
  int8_t m_tiv_alarm_status = -1;
  unsigned char m_header[5] = {};  // four header bytes and their 8-bit sum
  uint32_t m_frame_counter = 255;
  int8_t m_gps_flag = -1;
  int8_t m_gps_state = -1;
  int8_t m_version = -1;  // hardware version bits 7..4, firmware bits 2..0
  int8_t m_latitude_south = -1;
  int8_t m_longitude_west = -1;
  int8_t m_latitude_degree = -1;
  uint32_t m_latitude_decimal = UINT32_MAX;
  unsigned char m_latitude_bytes[4];
  int8_t m_longitude_degree = -1;
  uint32_t m_longitude_decimal = UINT32_MAX;
  unsigned char m_longitude_bytes[4];
  int8_t m_gps_interval = -1;
  int8_t m_net_test_flag = -1;
  uint32_t m_net_test_frame_counter = UINT32_MAX;
  unsigned char m_net_test_frame_counter_bytes[4];
  int8_t m_net_test_count = -1;
  int8_t m_net_test_best_gateway = -1;
  unsigned char m_tiv_version[6];
  int8_t m_charger_status = -1;
  int8_t m_motion_status = -1;
  uint8_t m_device_type = 0xFF;
  unsigned char m_extension[3] = {};
  int8_t m_alarm_status = -1;
  // Raw areas: a length byte, then that many valid bytes.
  unsigned char m_tiv_raw[zor_lora::kTivRawSize] = {};
  unsigned char m_beacon_raw[zor_lora::kBeaconRawSize] = {};
  unsigned char m_uwb_raw[zor_lora::kUwbRawSize] = {};
};

// One station report.
class CVopInfo {
 public:
  uint64_t m_mac_value = 0;
  unsigned char m_mac[6] = {};
  int8_t m_battery = 0;
  int32_t m_number = -1;
  uint64_t m_time_stamp = 0;
  std::vector<CIbeaconInfo> m_beacons;
};

// One beacon entry of a QN4 report; without trigger data the three trigger
// fields hold 0xFF.
class CQN4BeaconInfo {
 public:
  CQN4BeaconInfo() { memset(m_trigger_num, 0xFF, sizeof m_trigger_num); }

  uint64_t m_mac_value = 0;
  unsigned char m_mac[6] = {};
  unsigned char m_version[3] = {};
  uint8_t m_battery = 0;
  int32_t m_rssi = 0;
  uint8_t m_event_type = 0;
  unsigned char m_trigger_num[2];
  uint8_t m_antenna_num = 0xFF;
  uint64_t m_time_stamp = 0;
};

// One report of a QN4 device.
class CQN4Info {
 public:
  CQN4Info() { memset(m_qn4_version, 0xFF, sizeof m_qn4_version); }

  uint8_t m_cell_num = 0xFF;
  uint8_t m_lora_num = 0xFF;
  unsigned char m_qn4_version[3];
  uint64_t m_mac_value = 0;
  unsigned char m_mac[6] = {};
  int8_t m_status = -1;
  uint8_t m_retry = 0;
  uint8_t m_beacon_num = 0xFF;
  uint8_t m_upload_bits = 0xFF;  // top two bits of the report's counter byte
  uint32_t m_upload_counter = 0;
  int8_t m_channel = -1;
  int8_t m_rssi = -1;
  int8_t m_snr = -1;
  uint64_t m_time_stamp = 0;
  uint32_t m_data_counter = 0;
  unsigned char m_data_counter_bytes[4] = {};
  uint8_t m_device_kind = 0xFF;  // 0 QN4 device, 1 gateway-type device
  std::vector<CQN4BeaconInfo> m_beacons;
  unsigned char m_header[5] = {};
};

#endif
