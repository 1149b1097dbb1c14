// Start-up load of the settings store against the uci stand-in.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "configurator/device_multi_param.h"
#include "configurator/parameters_config.h"
#include "configurator/store_test_support.h"
#include "util/data_convert_util.h"
#include "support/capture_output.h"

namespace {

using store_test::ExpectInOrder;
using store_test::UciConfig;

// What one start-up produced: its captured output, and the argument of each switch_wifi call in
// order, so a test can check the value and the number of calls together.
struct StartupRun {
  std::string log;
  std::vector<bool> wifi_calls;
};

PlatformKey TestKey() {
  PlatformKey key;
  for (int i = 0; i < kPlatformKeySize; ++i) {
    key.key[i] = static_cast<uint8_t>(0xA0 + i);
    key.iv[i] = static_cast<uint8_t>('0' + i);
  }
  key.loaded = true;
  return key;
}

// The Wi-Fi hook records into run through a pointer, so run is declared before the store and
// outlives it. The parameter file lies in the directory of the UciConfig, so each test has its own
// and can place one there before Init.
ParametersConfigOptions Options(const UciConfig &uci, StartupRun *run, const PlatformKey *key) {
  ParametersConfigOptions o;
  o.device_param_path = uci.dir() + "/device_param.bin";
  o.platform_key = key;
  o.load_identity = [](CParametersConfig &) {};
  o.switch_wifi = [run](bool on) { run->wifi_calls.push_back(on); };
  return o;
}

TEST(ParametersConfigStartup, EmptyConfigurationGivesTheDefaultsAndWritesNtpPortBack) {
  UciConfig uci;
  StartupRun run;
  const PlatformKey key = TestKey();
  CParametersConfig store(Options(uci, &run, &key));
  // Loading happens in Init, not in the constructor, which lets a test prepare files and fields
  // between the two.
  run.log = zor_test::CaptureStdout([&] { EXPECT_EQ(store.Init(), 0); });

  // A missing option reads as 0 or empty text, except where the loader has a default: 10 for the
  // heartbeat, 2 for EthernetOr4GNet and SIMChoseOrder, and 123 for the NTP port further down.
  EXPECT_EQ(store.GetSystemHeartBeat(), 10);
  EXPECT_EQ(store.GetServerIPInner(), "");
  EXPECT_EQ(store.GetServerIPOuter(), "");
  EXPECT_EQ(store.GetServerPortInner(), 0);
  EXPECT_EQ(store.GetServerPortOuter(), 0);
  EXPECT_EQ(store.GetSystemUpgradeFlag(), 0);
  EXPECT_EQ(store.GetEthernetOr4GNet(), 2);
  EXPECT_EQ(store.GetSimChoseOrder(), 2);
  EXPECT_EQ(store.GetAESKeyRequest(), 0);
  EXPECT_EQ(store.GetUsingNetMode(), 0);

  // Every loaded uwb_ field reads 0, replacing its constructor value.
  const CUWBInfo &info = *store.GetParamterZorLoraPtr()->m_uwb_info;
  EXPECT_EQ(info.uwb_wifi_switch.load(), 0);
  EXPECT_EQ(info.uwb_gateway_number.load(), 0);
  EXPECT_EQ(info.uwb_cell_number.load(), 0);
  EXPECT_EQ(info.uwb_ble_data_communicate_addr.load(), 0u);
  EXPECT_EQ(info.uwb_ble_broadcast_power.load(), 0);
  EXPECT_EQ(info.uwb_ble_broadcast_interval.load(), 0);
  EXPECT_EQ(info.uwb_ble_data_communicate_channel.load(), 0);
  EXPECT_EQ(info.uwb_ble_data_communicate_rate.load(), 0);
  EXPECT_EQ(info.uwb_beacon_scan_number_min.load(), 0);
  EXPECT_EQ(info.uwb_station_type.load(), 0);
  EXPECT_EQ(info.uwb_Config_key2_high.load(), 0);
  EXPECT_EQ(info.uwb_Config_key2_middle.load(), 0);
  EXPECT_EQ(info.uwb_Config_key2_low.load(), 0);
  EXPECT_EQ(info.uwb_tdoa_locate_beacon_min.load(), 0);
  EXPECT_EQ(info.uwb_toa_locate_beacon_max.load(), 0);
  EXPECT_EQ(info.uwb_wq_locate_beacon_max.load(), 0);
  EXPECT_EQ(info.GetSendIpSniffer(), "");
  EXPECT_EQ(info.uwb_ntp_port.load(), 123);
  // Fields without a loaded key keep their defaults.
  EXPECT_EQ(info.uwb_gateway_param.len, 12);
  EXPECT_EQ(info.uwb_gateway_param.config_state, 0);
  // Packing zero limits and a zero white-list version must leave the data bytes zero.
  for (int i = 0; i < kGatewayParamDataSize; ++i) EXPECT_EQ(info.uwb_gateway_param.data[i], 0) << i;
  EXPECT_EQ(info.param_slots[8].value, 0xFFFFu);

  // The staging record keeps the constructor defaults of its CUWBInfo.
  const CUWBInfo &staged = *store.GetParamterZorLoraPendingPtr()->m_uwb_info;
  // The load goes to the active record alone, apart from the support-4G pair, so these values
  // differ from the zeros above.
  EXPECT_EQ(staged.uwb_gateway_number.load(), 0xFFFF);
  EXPECT_EQ(staged.uwb_cell_number.load(), 0xFFFF);
  EXPECT_EQ(staged.uwb_wifi_switch.load(), 1);
  EXPECT_EQ(staged.uwb_ble_data_communicate_addr.load(), 0x9BD71FB6u);

  // Wi-Fi off, once; NTP port written back; time client switched off.
  EXPECT_EQ(run.wifi_calls, std::vector<bool>{false});
  EXPECT_EQ(uci.GetSystem("SysNTPPort"), "123");
  // A UciConfig built without arguments has the time client enabled, as the log line "NTP enabled
  // : 1" below shows; start-up turns it off.
  EXPECT_EQ(uci.Get("system.@timeserver[0].enabled"), "0");

  // Custom tables stay zero without a parameter file.
  for (size_t i = 0; i < kDevCustomParamTableSize; ++i) {
    ASSERT_EQ(reinterpret_cast<const uint8_t *>(info.dev_custom_param)[i], 0);
    ASSERT_EQ(reinterpret_cast<const uint8_t *>(info.dev_custom_param_backup)[i], 0);
  }

  // The list gives the order of the load. An empty value after the colon is the text read from the
  // configuration, while the first three lines print the default already applied. For the NTP port
  // the write-back comes first and the read line still shows the empty text. The base of the
  // connection IDs is logged last.
  ExpectInOrder(run.log, {
                             "] EthernetOr4GNet:2\r\n",
                             "] SIMChoseOrder:2\r\n",
                             "] AESEncryptEnableValue:0\r\n",
                             "] SysHeartBeat:\r\n",
                             "] SysUpgrade:\r\n",
                             "] SysServerIPInner:\r\n",
                             "] SysServerPortInner:\r\n",
                             "] SysServerIPOuter:\r\n",
                             "] SysServerPortOuter:\r\n",
                             "] Read uwb_send_ip_len:\r\n",
                             "] Read uwb_send_ip_sniffer:\r\n",
                             "] Read uwb_send_port_sniffer:\r\n",
                             "] Read uwb_send_fre_sniffer:\r\n",
                             "] Read uwb_4G_on:\r\n",
                             "] Confirm Zor1p support 4G: 0\r\n",
                             "] Read uwb_bat_info:\r\n",
                             "] Read uwb_station_type:\r\n",
                             "] Read uwb_gateway_work_mode:\r\n",
                             "] Read uwb_ch_busy:\r\n",
                             "] Read uwb_no_data_restart_cnt:\r\n",
                             "] Read uwb_direct_bro_err_cnt:\r\n",
                             "] Read uwb_ap_restart_zor_cnt:\r\n",
                             "] Read uwb_zor_restart_ap_cnt:\r\n",
                             "] Read uwb_config_8251_restart_cnt:\r\n",
                             "] Read uwb_8251_4h_restart_cnt:\r\n",
                             "] Read uwb_Config_key2_high:\r\n",
                             "] Read uwb_Config_key2_middle:\r\n",
                             "] Read Config_key2_low:\r\n",
                             "] Read uwb_ap_reset_times:\r\n",
                             "] Read uwb_synchronous_source:\r\n",
                             "] Read uwb_synchronous_status:\r\n",
                             "] Read uwb_timestamp_high:\r\n",
                             "] Read timestamp_middle:\r\n",
                             "] Read uwb_timestamp_low:\r\n",
                             "] Read uwb_net_mode:\r\n",
                             "] Read uwb_gateway_auto_close_mode:\r\n",
                             "] Read uwb_gateway_number:\r\n",
                             "] Read uwb_ble_broadcast_power:\r\n",
                             "] Read uwb_ble_broadcast_interval:\r\n",
                             "] Read uwb_ble_broadcast_channel_mode:\r\n",
                             "] Read uwb_ble_data_communicate_channel:\r\n",
                             "] Read uwb_ble_data_communicate_addr_high:\r\n",
                             "] Read uwb_ble_data_communicate_addr_low:\r\n",
                             "] Read uwb_ble_data_communicate_rate:\r\n",
                             "] Read uwb_beacon_scan_number_min:\r\n",
                             "] Read uwb_cell_number:\r\n",
                             "] Read uwb_ibeacon_white_list_version:\r\n",
                             "] Read uwb_tdoa_locate_beacon_min:\r\n",
                             "] Read uwb_toa_locate_beacon_max:\r\n",
                             "] Read uwb_wq_locate_beacon_max:\r\n",
                             "] Read uwb_gateway_config_state:\r\n",
                             "] Read uwb_gateway_config_cnt:\r\n",
                             "] Read uwb_wifi_switch:\r\n",
                             "] Write SysNTPPort:123\r\n",
                             "] Read SysNTPPort:\r\n",
                             "]open " + uci.dir() + "/device_param.bin failed, Err: No such file or directory !\r\n",
                             "]NTP enabled : 1\r\n",
                             "[Err][parameters_config.cpp:",
                             "]NTP is enabled, should disable !\r\n",
                             "] SocketConnectIDBase = ",
                         });
  // These three must be absent: the two options are not read at start-up, and the table line is
  // printed when a parameter file was loaded.
  EXPECT_EQ(run.log.find("uwb_bckup_battery"), std::string::npos);
  EXPECT_EQ(run.log.find("uwb_station_node_num"), std::string::npos);
  EXPECT_EQ(run.log.find("multi device data"), std::string::npos);

  // "SocketConnectIDBase = <decimal>, id = 0x<4 hex digits of the same value>"
  const size_t at = run.log.find("] SocketConnectIDBase = ");
  unsigned base = 0;
  char hex[8] = {0};
  // sscanf returns 2 only when both numbers were found. %4 limits the hex text to four digits,
  // which with the terminating zero fit into hex.
  ASSERT_EQ(sscanf(run.log.c_str() + at, "] SocketConnectIDBase = %u, id = 0x%4[0-9A-F]\r\n", &base, hex), 2);
  char expect[8];
  snprintf(expect, sizeof expect, "%04X", base & 0xFFFF);
  EXPECT_STREQ(hex, expect);
  // The base is random, so the test takes its value from the log and checks the range, the getter
  // and the first session key, which gets base + 1.
  EXPECT_LT(base, 0xFFFFu);
  EXPECT_EQ(store.GetSocketConnectID(platform_link::kDefaultKey), base);
  const char session_key[16] = {0};
  zor_test::CaptureStdout([&] { store.SetAESKey(session_key, platform_link::kOuterKey); });
  EXPECT_EQ(store.GetSocketConnectID(platform_link::kOuterKey), base + 1);

  // Writes run set then commit, one pair per option.
  int sets = 0;
  int commits = 0;
  for (const std::string &call : uci.Calls()) {
    if (call.find("\"set\"") != std::string::npos) {
      ++sets;
      // At each set, all earlier ones must have been committed. Two sets followed by two commits
      // would give 2 against 1 at the second set and fail.
      EXPECT_EQ(sets, commits + 1);
    }
    if (call.find("\"commit\", \"system\"") != std::string::npos) ++commits;
  }
  // One pair is the NTP port, the other the enabled option of the time client.
  EXPECT_EQ(sets, 2);
  EXPECT_EQ(commits, 2);
}

TEST(ParametersConfigStartup, StoredValuesAreNarrowedCombinedAndPacked) {
  // Several values are too large for their field on purpose, so that the checks below show where
  // each is cut. The second argument sets the time client's enabled option to 0.
  UciConfig uci(
      {
          {"SysHeartBeat", "200"},
          {"SysUpgrade", "3"},
          {"SysServerIPInner", "10.1.2.3"},
          {"SysServerPortInner", "7001"},
          {"SysServerIPOuter", "outer.example"},
          {"SysServerPortOuter", "7002"},
          {"SysNTPPort", "4123"},
          {"EthernetOr4GNet", "1"},
          {"SIMChoseOrder", "1"},
          {"AESEncryptEnableValue", "2"},
          {"uwb_send_ip_len", "12"},
          {"uwb_send_ip_sniffer", "data.example"},
          {"uwb_send_port_sniffer", "70000"},  // 16 bits: 4464
          {"uwb_4G_on", "1"},
          {"uwb_ble_data_communicate_addr_high", "39895"},
          {"uwb_ble_data_communicate_addr_low", "8118"},
          {"uwb_toa_locate_beacon_max", "2"},
          {"uwb_wq_locate_beacon_max", "7"},
          {"uwb_tdoa_locate_beacon_min", "19"},
          {"uwb_ibeacon_white_list_version", "5"},
          {"uwb_gateway_config_state", "5"},
          {"uwb_gateway_number", "1234"},
          {"uwb_Config_key2_middle", "300"},
          {"uwb_ch_busy", "300"},  // 8 bits: 44
          {"uwb_wifi_switch", "1"},
          {"uwb_bckup_battery", "9"},
      },
      "0");
  StartupRun run;
  const PlatformKey key = TestKey();
  CParametersConfig store(Options(uci, &run, &key));

  // A stored multi-terminal table is loaded into the table and its backup.
  dev_custom_param_t table[kDevCustomParamCount];
  // Zeroed first so that unused bytes, and any padding, have a known value: the tables are
  // compared and dumped whole.
  std::memset(table, 0, sizeof table);
  table[3].config_state = 1;
  table[3].dev_type = 3;
  table[3].len = 2;
  table[3].data[0] = 0xAB;
  table[3].data[1] = 0xCD;
  // Write returns 1 on success, unlike Init, which returns 0. It has to run before Init, which
  // reads the file.
  ASSERT_EQ(CDeviceMultiParam(uci.dir() + "/device_param.bin").Write(table), 1);

  run.log = zor_test::CaptureStdout([&] { store.Init(); });

  // 200 does not fit a signed 8-bit field: 200 - 256 = -56.
  EXPECT_EQ(store.GetSystemHeartBeat(), -56);
  EXPECT_EQ(store.GetSystemUpgradeFlag(), 3);
  EXPECT_EQ(store.GetServerIPInner(), "10.1.2.3");
  EXPECT_EQ(std::memcmp(store.GetServerIPInnerArray(), "\x0A\x01\x02\x03", 4), 0);
  EXPECT_EQ(store.GetServerPortInner(), 7001);
  EXPECT_EQ(store.GetServerIPOuter(), "outer.example");
  EXPECT_EQ(store.GetServerPortOuter(), 7002);
  EXPECT_EQ(store.GetEthernetOr4GNet(), 1);
  EXPECT_EQ(store.GetSimChoseOrder(), 1);
  EXPECT_EQ(store.GetAESKeyRequest(), 2);

  const CUWBInfo &info = *store.GetParamterZorLoraPtr()->m_uwb_info;
  EXPECT_EQ(info.uwb_ntp_port.load(), 4123);
  EXPECT_EQ(info.uwb_send_ip_len.load(), 12);
  EXPECT_EQ(info.GetSendIpSniffer(), "data.example");
  EXPECT_STREQ(info.uwb_send_ip_sniffer_chars, "data.example");
  EXPECT_EQ(store.GetSendIPPublicTivSniffer(), "data.example");
  EXPECT_EQ(store.GetSendPortPublicTivSniffer(), 70000 & 0xFFFF);
  // 39895 is 0x9BD7 and 8118 is 0x1FB6; the high half is shifted up by 16 bits and joined with the
  // low half.
  EXPECT_EQ(info.uwb_ble_data_communicate_addr.load(), 0x9BD71FB6u);
  EXPECT_EQ(info.uwb_gateway_number.load(), 1234);
  // The same stored text 300 stays whole in this wider field and is cut to 44 in the 8-bit one on
  // the next line.
  EXPECT_EQ(info.uwb_Config_key2_middle.load(), 300);
  EXPECT_EQ(info.uwb_ch_busy.load(), 44);
  // The field keeps the whole 19, while the packed byte data[3] holds 3, the low half of 0x13.
  EXPECT_EQ(info.uwb_tdoa_locate_beacon_min.load(), 19);
  EXPECT_EQ(info.uwb_gateway_param.config_state, 1);
  // The two maximums share a byte: 2 in the high four bits and 7 in the low four make 0x27.
  EXPECT_EQ(info.uwb_gateway_param.data[4], 0x27);
  EXPECT_EQ(info.uwb_gateway_param.data[3], 0x03);
  // The white-list version sits two bits up, so 5 becomes 20, or 0x14.
  EXPECT_EQ(info.uwb_gateway_param.data[11], 5 << 2);
  EXPECT_EQ(info.uwb_bckup_battery.load(), 0);  // not loaded at start-up

  // The support-4G pair is set in both records.
  EXPECT_EQ(store.GetIsSupport4G(), 1);
  EXPECT_EQ(store.GetParamterZorLoraPtr()->m_is_support_4g_value.load(), 1);
  EXPECT_EQ(store.GetParamterZorLoraPendingPtr()->m_is_support_4g.load(), 1);
  EXPECT_EQ(store.GetParamterZorLoraPendingPtr()->m_is_support_4g_value.load(), 1);
  // Other loaded fields do not reach the staging record, which still has its constructor value and
  // not 1234.
  EXPECT_EQ(store.GetParamterZorLoraPendingPtr()->m_uwb_info->uwb_gateway_number.load(), 0xFFFF);

  EXPECT_EQ(run.wifi_calls, std::vector<bool>{true});
  EXPECT_EQ(std::memcmp(info.dev_custom_param, table, sizeof table), 0);
  EXPECT_EQ(std::memcmp(info.dev_custom_param_backup, table, sizeof table), 0);

  // Time client already off and NTP port present: no write at all.
  for (const std::string &call : uci.Calls()) EXPECT_EQ(call.find("\"set\""), std::string::npos) << call;
  EXPECT_EQ(uci.Get("system.@timeserver[0].enabled"), "0");

  // The log shows the text as stored, 200 and 300, before narrowing to -56 and 44.
  EXPECT_NE(run.log.find("] SysHeartBeat:200\r\n"), std::string::npos);
  EXPECT_NE(run.log.find("] Read uwb_ch_busy:300\r\n"), std::string::npos);
  EXPECT_NE(run.log.find("]Compare md5 value success !\r\n"), std::string::npos);
  EXPECT_NE(run.log.find("]NTP enabled : 0\r\n"), std::string::npos);
  EXPECT_EQ(run.log.find("NTP is enabled"), std::string::npos);
  // The table is logged as one hex string of all its bytes, so the expected text is built from the
  // same memory.
  const std::string hex = CDataConvertUtil::BytesToHexString(reinterpret_cast<const unsigned char *>(table),
                                                             static_cast<int>(sizeof table));
  EXPECT_NE(run.log.find("] multi device data:" + hex + "\r\n"), std::string::npos);
}

// A white-list version beyond three bits and the time client options that are
// not 1 leave the other bits and options alone.
TEST(ParametersConfigStartup, PackingKeepsOtherBitsAndOnlyEnabledOneIsRewritten) {
  // A null pointer makes a UciConfig without the enabled option; 2 is present but is not 1. In
  // both cases start-up writes nothing.
  const char *cases[] = {"2", nullptr};
  for (const char *enabled : cases) {
    // Each number is wider than its place: 13 is binary 1101 and its low three bits give 5, 18 is
    // 0x12 and gives 2, 33 is 0x21 and gives 1.
    UciConfig uci({{"uwb_ibeacon_white_list_version", "13"}, {"uwb_toa_locate_beacon_max", "18"},
                   {"uwb_wq_locate_beacon_max", "33"}, {"SysNTPPort", "123"}},
                  enabled);
    StartupRun run;
    const PlatformKey key = TestKey();
    CParametersConfig store(Options(uci, &run, &key));
    gateway_param_t &param = store.GetParamterZorLoraPtr()->m_uwb_info->uwb_gateway_param;
    // 0xE3 is binary 11100011, with bits 2 to 4 clear. Set before Init, it shows that packing
    // keeps the bits already there: 0xE3 | 0x14 = 0xF7.
    param.data[11] = 0xE3;  // sync state, time valid and low bits set by others
    param.data[4] = 0x00;
    run.log = zor_test::CaptureStdout([&] { store.Init(); });
    EXPECT_EQ(param.data[11], 0xE3 | (5 << 2));
    EXPECT_EQ(param.data[4], 0x21);
    EXPECT_EQ(run.log.find("NTP is enabled"), std::string::npos);
    bool found = false;
    // found tells a missing option from an empty one, which a returned string alone could not.
    const std::string value = uci.Get("system.@timeserver[0].enabled", &found);
    if (enabled != nullptr) {
      EXPECT_EQ(value, enabled);
    } else {
      EXPECT_FALSE(found);
    }
    for (const std::string &call : uci.Calls()) EXPECT_EQ(call.find("\"set\""), std::string::npos) << call;
  }
}

TEST(ParametersConfigStartup, BadParameterFileLeavesBothTablesZero) {
  UciConfig uci({{"SysNTPPort", "123"}}, "0");
  dev_custom_param_t table[kDevCustomParamCount];
  // Filled with a nonzero byte, so that any part of the file copied in before the check would show
  // up in the zero test below.
  std::memset(table, 0x5A, sizeof table);
  const std::string path = uci.dir() + "/device_param.bin";
  ASSERT_EQ(CDeviceMultiParam(path).Write(table), 1);
  std::string bytes = store_test::ReadFile(path);
  // One flipped bit at offset 100 keeps the file length but no longer matches the stored MD5
  // value, so the load is refused by the digest and not by the size.
  bytes[100] ^= 0x01;
  store_test::WriteFile(path, bytes);

  StartupRun run;
  const PlatformKey key = TestKey();
  CParametersConfig store(Options(uci, &run, &key));
  run.log = zor_test::CaptureStdout([&] { store.Init(); });
  const CUWBInfo &info = *store.GetParamterZorLoraPtr()->m_uwb_info;
  for (size_t i = 0; i < kDevCustomParamTableSize; ++i) {
    ASSERT_EQ(reinterpret_cast<const uint8_t *>(info.dev_custom_param)[i], 0);
    ASSERT_EQ(reinterpret_cast<const uint8_t *>(info.dev_custom_param_backup)[i], 0);
  }
  EXPECT_NE(run.log.find("[Err][device_multi_param.cpp:"), std::string::npos);
  EXPECT_NE(run.log.find("]Compare md5 value failed !\r\n"), std::string::npos);
}

}  // namespace
