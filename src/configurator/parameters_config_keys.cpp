// The typed Write/Read/Save operations of the settings keys: thin named
// wrappers over the key table (settings_keys.cpp).

#include "configurator/parameters_config.h"

// The macros here expand to whole member function definitions that keep no state of their own:
// each passes one SettingsKeyId to the shared Write, Read or Save operation and handles only the
// integer width. Uses therefore take no semicolon, and a misspelt key or a method missing from the
// class stops the build. In this one the unsigned int widens to int64_t without loss, so
// 4294967295 arrives as that positive number and 300 stays 300 even for a key that is read back as
// a byte.
#define ZOR_WRITE(op, key) \
  void CParametersConfig::op(unsigned int v) { WriteSettingsKey(SettingsKeyId::key, v); }
// The cast keeps only the low bits of the int32_t result. As unsigned char, 300 comes back as 44
// and -1 as 255; as unsigned short, 70000 comes back as 4464 and -1 as 65535. A caller cannot tell
// such a result from a stored value of the same size.
#define ZOR_READ(op, key, type) \
  type CParametersConfig::op() { return static_cast<type>(ReadSettingsKey(SettingsKeyId::key)); }
// Narrowing happens at the call, before the body runs: passing 300 to an unsigned char Save hands
// over 44. The value then widens to uint32_t with zero upper bits. The type must equal the
// parameter type in the class declaration, or the definition matches no member.
#define ZOR_SAVE(op, key, type) \
  void CParametersConfig::op(type v) { SaveSettingsKey(SettingsKeyId::key, v); }
// Naming the key once for both directions keeps a Write and its Read on the same setting. Save
// stays a separate macro because some keys, such as uwb_send_ip_len, have none.
#define ZOR_KEY_U8(w, r, key) ZOR_WRITE(w, key) ZOR_READ(r, key, unsigned char)
// Choose between this and the 8-bit form by the return type declared in the header; a mismatch
// does not compile. Values split into _H, _M and _L parts use it for each 16-bit part.
#define ZOR_KEY_U16(w, r, key) ZOR_WRITE(w, key) ZOR_READ(r, key, unsigned short)

// A new integer key needs its SettingsKeyId enumerator, the declarations in the class and a line
// here. Method names must follow the header's spelling exactly, which can differ within one key:
// WriteUWBGetwayNumber goes with SaveUWBGatewayNumber.
ZOR_KEY_U8(WriteUWBBatInfo, ReadUWBBatInfo, uwb_bat_info)
ZOR_SAVE(SaveUWBBatInfo, uwb_bat_info, unsigned char)
ZOR_KEY_U8(WriteUWBChBusy, ReadUWBChBusy, uwb_ch_busy)
ZOR_SAVE(SaveUWBChBusy, uwb_ch_busy, unsigned char)
ZOR_KEY_U16(WriteUWBNodataRstCnt, ReadUWBNodataRstCnt, uwb_no_data_restart_cnt)
ZOR_SAVE(SaveUWBNodataRstCnt, uwb_no_data_restart_cnt, unsigned short)
ZOR_KEY_U16(WriteUWBDirectBroErrCnt, ReadUWBDirectBroErrCnt, uwb_direct_bro_err_cnt)
ZOR_SAVE(SaveUWBDirectBroErrCnt, uwb_direct_bro_err_cnt, unsigned short)
ZOR_KEY_U16(WriteUWBApRstZorCnt, ReadUWBApRstZorCnt, uwb_ap_restart_zor_cnt)
ZOR_SAVE(SaveUWBApRstZorCnt, uwb_ap_restart_zor_cnt, unsigned short)
ZOR_KEY_U16(WriteUWBZorRstApCnt, ReadUWBZorRstApCnt, uwb_zor_restart_ap_cnt)
ZOR_SAVE(SaveUWBZorRstApCnt, uwb_zor_restart_ap_cnt, unsigned short)
ZOR_KEY_U16(WriteUWBCfg8251RstCnt, ReadUWBCfg8251RstCnt, uwb_config_8251_restart_cnt)
ZOR_SAVE(SaveUWBCfg8251RstCnt, uwb_config_8251_restart_cnt, unsigned short)
ZOR_KEY_U16(WriteUWBZor4hRstCnt, ReadUWBZor4hRstCnt, uwb_8251_4h_restart_cnt)
ZOR_SAVE(SaveUWBZor4hRstCnt, uwb_8251_4h_restart_cnt, unsigned short)
ZOR_KEY_U16(WriteUWBCfgKey2_H, ReadUWBCfgKey2_H, uwb_Config_key2_high)
ZOR_SAVE(SaveUWBCfgKey2_H, uwb_Config_key2_high, unsigned short)
ZOR_KEY_U16(WriteUWBCfgKey2_M, ReadUWBCfgKey2_M, uwb_Config_key2_middle)
ZOR_SAVE(SaveUWBCfgKey2_M, uwb_Config_key2_middle, unsigned short)
ZOR_KEY_U16(WriteUWBCfgKey2_L, ReadUWBCfgKey2_L, uwb_Config_key2_low)
ZOR_SAVE(SaveUWBCfgKey2_L, uwb_Config_key2_low, unsigned short)
ZOR_KEY_U16(WriteUWBApRstTimes, ReadUWBApRstTimes, uwb_ap_reset_times)
ZOR_SAVE(SaveUWBApRstTimes, uwb_ap_reset_times, unsigned short)
ZOR_KEY_U8(WriteUWBBeaconWhiteListVersion, ReadUWBBeaconWhiteListVersion, uwb_ibeacon_white_list_version)
ZOR_SAVE(SaveUWBBeaconWhiteListVersion, uwb_ibeacon_white_list_version, unsigned char)
ZOR_KEY_U8(WriteUWBTdoaLocateBeaconMin, ReadUWBTdoaLocateBeaconMin, uwb_tdoa_locate_beacon_min)
ZOR_SAVE(SaveUWBTdoaLocateBeaconMin, uwb_tdoa_locate_beacon_min, unsigned char)
ZOR_KEY_U8(WriteUWBToaLocateBeaconMax, ReadUWBToaLocateBeaconMax, uwb_toa_locate_beacon_max)
ZOR_SAVE(SaveUWBToaLocateBeaconMax, uwb_toa_locate_beacon_max, unsigned char)
ZOR_KEY_U8(WriteUWBWqLocateBeaconMax, ReadUWBWqLocateBeaconMax, uwb_wq_locate_beacon_max)
ZOR_SAVE(SaveUWBWqLocateBeaconMax, uwb_wq_locate_beacon_max, unsigned char)
ZOR_KEY_U8(WriteUWBSendIpLen, ReadUWBSendIpLen, uwb_send_ip_len)
ZOR_KEY_U16(WriteUWBSendPortSniffer, ReadUWBSendPortSniffer, uwb_send_port_sniffer)
ZOR_KEY_U16(WriteUWBSendFreqSniffer, ReadUWBSendFreqSniffer, uwb_send_fre_sniffer)
ZOR_KEY_U8(WriteUWBStaionType, ReadUWBStaionType, uwb_station_type)
ZOR_KEY_U8(WriteUWBBckupBattery, ReadUWBBckupBattery, uwb_bckup_battery)
ZOR_KEY_U8(WriteUWBStaionNodeNum, ReadUWBStaionNodeNum, uwb_station_node_num)
ZOR_KEY_U8(WriteUWB4gOn, ReadUWB4gOn, uwb_4G_on)
ZOR_KEY_U8(WriteUWBNetMode, ReadUWBNetMode, uwb_net_mode)
ZOR_SAVE(SaveUWBNetMode, uwb_net_mode, unsigned char)
ZOR_KEY_U8(WriteUWBWirelessCloseMode, ReadUWBWirelessCloseMode, uwb_gateway_auto_close_mode)
ZOR_SAVE(SaveUWBWirelessCloseMode, uwb_gateway_auto_close_mode, unsigned char)
ZOR_KEY_U16(WriteUWBGetwayNumber, ReadUWBGetwayNumber, uwb_gateway_number)
ZOR_SAVE(SaveUWBGatewayNumber, uwb_gateway_number, unsigned short)
ZOR_KEY_U8(WriteUWBBleBroPower, ReadUWBBleBroPower, uwb_ble_broadcast_power)
ZOR_SAVE(SaveUWBBleBroPower, uwb_ble_broadcast_power, unsigned char)
ZOR_KEY_U16(WriteUWBBleBroInterval, ReadUWBBleBroInterval, uwb_ble_broadcast_interval)
ZOR_SAVE(SaveUWBBleBroInterval, uwb_ble_broadcast_interval, unsigned short)
ZOR_KEY_U8(WriteUWBBleBroChMode, ReadUWBBleBroChMode, uwb_ble_broadcast_channel_mode)
ZOR_SAVE(SaveUWBBleBroChMode, uwb_ble_broadcast_channel_mode, unsigned char)
ZOR_KEY_U8(WriteUWBBleCommChannel, ReadUWBBleCommChannel, uwb_ble_data_communicate_channel)
ZOR_SAVE(SaveUWBBleCommChannel, uwb_ble_data_communicate_channel, unsigned char)
ZOR_KEY_U16(WriteUWBBleCommAddr_H, ReadUWBBleCommAddr_H, uwb_ble_data_communicate_addr_high)
ZOR_KEY_U16(WriteUWBBleCommAddr_L, ReadUWBBleCommAddr_L, uwb_ble_data_communicate_addr_low)
ZOR_KEY_U8(WriteUWBBleCommRate, ReadUWBBleCommRate, uwb_ble_data_communicate_rate)
ZOR_SAVE(SaveUWBBleCommRate, uwb_ble_data_communicate_rate, unsigned char)
ZOR_KEY_U8(WriteUWBBeaconScanNumMin, ReadUWBBeaconScanNumMin, uwb_beacon_scan_number_min)
ZOR_SAVE(SaveUWBBeaconScanNumMin, uwb_beacon_scan_number_min, unsigned char)
ZOR_KEY_U16(WriteUWBCellNumber, ReadUWBCellNumber, uwb_cell_number)
ZOR_SAVE(SaveUWBCellNumber, uwb_cell_number, unsigned short)
ZOR_KEY_U8(WriteUWBGateWayWrokMode, ReadUWBGateWayWrokMode, uwb_gateway_work_mode)
ZOR_SAVE(SaveUWBGateWayWrokMode, uwb_gateway_work_mode, unsigned char)
ZOR_KEY_U8(WriteUWBSynSource, ReadUWBSynSource, uwb_synchronous_source)
ZOR_KEY_U8(WriteUWBSynStatus, ReadUWBSynStatus, uwb_synchronous_status)
ZOR_KEY_U16(WriteUWBTimestamp_H, ReadUWBTimestamp_H, uwb_timestamp_high)
ZOR_KEY_U16(WriteUWBTimestamp_M, ReadUWBTimestamp_M, uwb_timestamp_middle)
ZOR_KEY_U16(WriteUWBTimestamp_L, ReadUWBTimestamp_L, uwb_timestamp_low)
ZOR_KEY_U8(WriteUWBGatewayConfigCnt, ReadUWBGatewayConfigCnt, uwb_gateway_config_cnt)
ZOR_SAVE(SaveUWBGatewayConfigCnt, uwb_gateway_config_cnt, unsigned char)
ZOR_KEY_U8(WriteUWBWifiSwitch, ReadUWBWifiSwitch, uwb_wifi_switch)
ZOR_SAVE(SaveUWBWifiSwitch, uwb_wifi_switch, unsigned char)

void CParametersConfig::WriteUWBGatewayCfgState(bool v) {
  // Written out by hand because the macro would give the parameter type unsigned int, while the
  // class declares bool. Only 1 or 0 is ever passed on from here.
  WriteSettingsKey(SettingsKeyId::uwb_gateway_config_state, v ? 1 : 0);
}

bool CParametersConfig::ReadUWBGatewayCfgState() {
  // Comparing the full int32_t makes every nonzero result true, including 256, which a cast to
  // unsigned char would turn into 0, and negative numbers such as -1.
  return ReadSettingsKey(SettingsKeyId::uwb_gateway_config_state) != 0;
}
