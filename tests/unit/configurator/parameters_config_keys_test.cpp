// The typed Write/Read/Save operations: each names its own key, narrows to its
// width and logs its own label; the persisting setters store values byte for
// byte through the uci stand-in.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "configurator/parameters_config.h"
#include "configurator/store_test_support.h"
#include "support/capture_output.h"

namespace {

using store_test::ReadFile;
using store_test::UciConfig;
using store_test::WriteFile;

// A tool that records its argument vector (fields split by 0x1F) and answers
// every get with the same text.
class RecordingTool {
 public:
  // Writes a shell script that logs every argument followed by octal 037, which is 0x1F, and ends
  // each call with a line feed. The answer lives in a file of its own, so its text needs no
  // quoting inside the script. The script exits with 0 for every command, so it cannot stand for a
  // failing tool.
  explicit RecordingTool(const std::string &get_answer) {
    m_dir = store_test::MakeTempDir();
    m_path = m_dir + "/tool";
    WriteFile(m_dir + "/answer", get_answer);
    WriteFile(m_path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\037' \"$a\"; done >> '" + m_dir +
                          "/log'\nprintf '\\n' >> '" + m_dir + "/log'\n[ \"$1\" = get ] && cat '" + m_dir +
                          "/answer'\nexit 0\n");
    // The store runs this path as a command, so the file needs its execute bits.
    chmod(m_path.c_str(), 0755);
  }
  // Declare the tool before the store that uses it: the store is then destroyed first, while the
  // script still exists.
  ~RecordingTool() { store_test::RemoveTree(m_dir); }
  const std::string &path() const { return m_path; }
  // Returns the calls made since the previous Calls() and empties the log, so each table row sees
  // its own calls. An argument containing a line feed would be split into separate entries.
  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    std::string log = ReadFile(m_dir + "/log");
    size_t start = 0;
    for (size_t nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1) {
      calls.push_back(log.substr(start, nl - start));
    }
    WriteFile(m_dir + "/log", "");
    return calls;
  }

 private:
  std::string m_dir;
  std::string m_path;
};

ParametersConfigOptions ToolOptions(const std::string &tool) {
  ParametersConfigOptions o;
  // Static because the options carry a pointer to it, which must stay valid after this function
  // returns.
  static PlatformKey zero;
  o.platform_key = &zero;
  o.uci_command = tool;
  // The path does not exist, so no parameter file on the test machine can influence a result.
  o.device_param_path = "/nonexistent-dir/device_param.bin";
  // Empty callbacks keep identity loading and wifi switching out of these tests.
  o.load_identity = [](CParametersConfig &) {};
  o.switch_wifi = [](bool) {};
  return o;
}

using Store = CParametersConfig;
using Info = CUWBInfo;

// One row describes a stored parameter and its operations. Adding a parameter here puts it through
// the write, read and save tests without further code.
struct KeyRow {
  const char *key;
  char width;  // '8', 'W' (16 bits), 'T' truth
  // The value arrives as unsigned and is narrowed by the call to the store's own parameter type,
  // so a setter declared with the wrong width shows up as a wrong number.
  std::function<void(Store &, unsigned)> write;
  std::function<long(Store &)> read;
  std::function<void(Store &, unsigned)> save;  // empty: no Save operation
  std::function<long(const Info &)> field;      // empty: no field of its own
  // Kept apart from the key because several log labels differ from it: uwb_timestamp_middle logs
  // timestamp_middle, and some write labels end in "to system file".
  const char *write_label;
  const char *read_label;
  const char *save_log;  // empty: silent
};

#define W(op) [](Store &s, unsigned v) { s.op(v); }
#define R(op) [](Store &s) -> long { return s.op(); }
#define S(op) [](Store &s, unsigned v) { s.op(v); }
// Suits fields that offer load(). The configuration state is a plain member of a nested parameter
// structure, so its row spells out its own lambda.
#define F(f) [](const Info &i) -> long { return i.f.load(); }
// A null pointer makes an empty std::function, which the save test checks for before calling.
#define NONE nullptr

// Builds a new table on each call. A loop may run over the temporary directly, but code that
// compares row addresses must hold one table in a variable.
std::vector<KeyRow> Rows() {
  return {
      {"uwb_bat_info", '8', W(WriteUWBBatInfo), R(ReadUWBBatInfo), S(SaveUWBBatInfo), F(uwb_bat_info), "uwb_bat_info",
       "uwb_bat_info", ""},
      {"uwb_ch_busy", '8', W(WriteUWBChBusy), R(ReadUWBChBusy), S(SaveUWBChBusy), F(uwb_ch_busy), "uwb_ch_busy",
       "uwb_ch_busy", ""},
      {"uwb_no_data_restart_cnt", 'W', W(WriteUWBNodataRstCnt), R(ReadUWBNodataRstCnt), S(SaveUWBNodataRstCnt),
       F(uwb_no_data_restart_cnt), "uwb_no_data_restart_cnt", "uwb_no_data_restart_cnt", ""},
      {"uwb_direct_bro_err_cnt", 'W', W(WriteUWBDirectBroErrCnt), R(ReadUWBDirectBroErrCnt), S(SaveUWBDirectBroErrCnt),
       F(uwb_direct_bro_err_cnt), "uwb_direct_bro_err_cnt", "uwb_direct_bro_err_cnt", ""},
      {"uwb_ap_restart_zor_cnt", 'W', W(WriteUWBApRstZorCnt), R(ReadUWBApRstZorCnt), S(SaveUWBApRstZorCnt),
       F(uwb_ap_restart_zor_cnt), "uwb_ap_restart_zor_cnt", "uwb_ap_restart_zor_cnt", ""},
      {"uwb_zor_restart_ap_cnt", 'W', W(WriteUWBZorRstApCnt), R(ReadUWBZorRstApCnt), S(SaveUWBZorRstApCnt),
       F(uwb_zor_restart_ap_cnt), "uwb_zor_restart_ap_cnt", "uwb_zor_restart_ap_cnt", ""},
      {"uwb_config_8251_restart_cnt", 'W', W(WriteUWBCfg8251RstCnt), R(ReadUWBCfg8251RstCnt), S(SaveUWBCfg8251RstCnt),
       F(uwb_config_8251_restart_cnt), "uwb_config_8251_restart_cnt", "uwb_config_8251_restart_cnt", ""},
      {"uwb_8251_4h_restart_cnt", 'W', W(WriteUWBZor4hRstCnt), R(ReadUWBZor4hRstCnt), S(SaveUWBZor4hRstCnt),
       F(uwb_8251_4h_restart_cnt), "uwb_8251_4h_restart_cnt", "uwb_8251_4h_restart_cnt", ""},
      {"uwb_Config_key2_high", 'W', W(WriteUWBCfgKey2_H), R(ReadUWBCfgKey2_H), S(SaveUWBCfgKey2_H),
       F(uwb_Config_key2_high), "uwb_Config_key2_high", "uwb_Config_key2_high", ""},
      {"uwb_Config_key2_middle", 'W', W(WriteUWBCfgKey2_M), R(ReadUWBCfgKey2_M), S(SaveUWBCfgKey2_M),
       F(uwb_Config_key2_middle), "uwb_Config_key2_middle", "uwb_Config_key2_middle", ""},
      {"uwb_Config_key2_low", 'W', W(WriteUWBCfgKey2_L), R(ReadUWBCfgKey2_L), S(SaveUWBCfgKey2_L),
       F(uwb_Config_key2_low), "Config_key2_low", "Config_key2_low", ""},
      {"uwb_ap_reset_times", 'W', W(WriteUWBApRstTimes), R(ReadUWBApRstTimes), S(SaveUWBApRstTimes),
       F(uwb_ap_reset_times), "uwb_ap_reset_times", "uwb_ap_reset_times", ""},
      {"uwb_ibeacon_white_list_version", '8', W(WriteUWBBeaconWhiteListVersion), R(ReadUWBBeaconWhiteListVersion),
       S(SaveUWBBeaconWhiteListVersion), F(uwb_ibeacon_white_list_version), "uwb_ibeacon_white_list_version",
       "uwb_ibeacon_white_list_version", ""},
      {"uwb_tdoa_locate_beacon_min", '8', W(WriteUWBTdoaLocateBeaconMin), R(ReadUWBTdoaLocateBeaconMin),
       S(SaveUWBTdoaLocateBeaconMin), F(uwb_tdoa_locate_beacon_min), "uwb_tdoa_locate_beacon_min",
       "uwb_tdoa_locate_beacon_min", ""},
      {"uwb_toa_locate_beacon_max", '8', W(WriteUWBToaLocateBeaconMax), R(ReadUWBToaLocateBeaconMax),
       S(SaveUWBToaLocateBeaconMax), F(uwb_toa_locate_beacon_max), "uwb_toa_locate_beacon_max",
       "uwb_toa_locate_beacon_max", ""},
      {"uwb_wq_locate_beacon_max", '8', W(WriteUWBWqLocateBeaconMax), R(ReadUWBWqLocateBeaconMax),
       S(SaveUWBWqLocateBeaconMax), F(uwb_wq_locate_beacon_max), "uwb_wq_locate_beacon_max",
       "uwb_wq_locate_beacon_max", ""},
      {"uwb_send_ip_len", '8', W(WriteUWBSendIpLen), R(ReadUWBSendIpLen), NONE, NONE, "uwb_send_ip_len",
       "uwb_send_ip_len", ""},
      {"uwb_send_port_sniffer", 'W', W(WriteUWBSendPortSniffer), R(ReadUWBSendPortSniffer), NONE, NONE,
       "uwb_send_port_sniffer", "uwb_send_port_sniffer", ""},
      {"uwb_send_fre_sniffer", 'W', W(WriteUWBSendFreqSniffer), R(ReadUWBSendFreqSniffer), NONE, NONE,
       "uwb_send_fre_sniffer", "uwb_send_fre_sniffer", ""},
      {"uwb_station_type", '8', W(WriteUWBStaionType), R(ReadUWBStaionType), NONE, NONE, "uwb_station_type",
       "uwb_station_type", ""},
      {"uwb_bckup_battery", '8', W(WriteUWBBckupBattery), R(ReadUWBBckupBattery), NONE, NONE, "uwb_bckup_battery",
       "uwb_bckup_battery", ""},
      {"uwb_station_node_num", '8', W(WriteUWBStaionNodeNum), R(ReadUWBStaionNodeNum), NONE, NONE,
       "uwb_station_node_num", "uwb_station_node_num", ""},
      {"uwb_4G_on", '8', W(WriteUWB4gOn), R(ReadUWB4gOn), NONE, NONE, "uwb_4G_on", "uwb_4G_on", ""},
      {"uwb_net_mode", '8', W(WriteUWBNetMode), R(ReadUWBNetMode), S(SaveUWBNetMode), F(uwb_net_mode),
       "uwb_net_mode", "uwb_net_mode", "Save new mode:"},
      {"uwb_gateway_auto_close_mode", '8', W(WriteUWBWirelessCloseMode), R(ReadUWBWirelessCloseMode),
       S(SaveUWBWirelessCloseMode), F(uwb_gateway_auto_close_mode), "uwb_gateway_auto_close_mode",
       "uwb_gateway_auto_close_mode", "Save WirelessCloseMode:"},
      {"uwb_gateway_number", 'W', W(WriteUWBGetwayNumber), R(ReadUWBGetwayNumber), S(SaveUWBGatewayNumber),
       F(uwb_gateway_number), "uwb_gateway_number to system file", "uwb_gateway_number",
       "Save GatewayNumber param:"},
      {"uwb_ble_broadcast_power", '8', W(WriteUWBBleBroPower), R(ReadUWBBleBroPower), S(SaveUWBBleBroPower),
       F(uwb_ble_broadcast_power), "uwb_ble_broadcast_power to system file", "uwb_ble_broadcast_power",
       "Save BleBroPower param:"},
      {"uwb_ble_broadcast_interval", 'W', W(WriteUWBBleBroInterval), R(ReadUWBBleBroInterval), S(SaveUWBBleBroInterval),
       F(uwb_ble_broadcast_interval), "uwb_ble_broadcast_interval to system file", "uwb_ble_broadcast_interval",
       "Save BleBroInterval param:"},
      {"uwb_ble_broadcast_channel_mode", '8', W(WriteUWBBleBroChMode), R(ReadUWBBleBroChMode), S(SaveUWBBleBroChMode),
       F(uwb_ble_broadcast_channel_mode), "uwb_ble_broadcast_channel_mode to system file",
       "uwb_ble_broadcast_channel_mode", "Save BleBroChMode param:"},
      {"uwb_ble_data_communicate_channel", '8', W(WriteUWBBleCommChannel), R(ReadUWBBleCommChannel),
       S(SaveUWBBleCommChannel), F(uwb_ble_data_communicate_channel),
       "uwb_ble_data_communicate_channel to system file", "uwb_ble_data_communicate_channel",
       "Save BleCommChannel param:"},
      {"uwb_ble_data_communicate_addr_high", 'W', W(WriteUWBBleCommAddr_H), R(ReadUWBBleCommAddr_H), NONE, NONE,
       "uwb_ble_data_communicate_addr_high to system file", "uwb_ble_data_communicate_addr_high", ""},
      {"uwb_ble_data_communicate_addr_low", 'W', W(WriteUWBBleCommAddr_L), R(ReadUWBBleCommAddr_L), NONE, NONE,
       "uwb_ble_data_communicate_addr_low to system file", "uwb_ble_data_communicate_addr_low", ""},
      {"uwb_ble_data_communicate_rate", '8', W(WriteUWBBleCommRate), R(ReadUWBBleCommRate), S(SaveUWBBleCommRate),
       F(uwb_ble_data_communicate_rate), "uwb_ble_data_communicate_rate to system file",
       "uwb_ble_data_communicate_rate", "Save BleCommRate param:"},
      {"uwb_beacon_scan_number_min", '8', W(WriteUWBBeaconScanNumMin), R(ReadUWBBeaconScanNumMin),
       S(SaveUWBBeaconScanNumMin), F(uwb_beacon_scan_number_min), "uwb_beacon_scan_number_min to system file",
       "uwb_beacon_scan_number_min", "Save BeaconScanNumMin param:"},
      {"uwb_cell_number", 'W', W(WriteUWBCellNumber), R(ReadUWBCellNumber), S(SaveUWBCellNumber), F(uwb_cell_number),
       "uwb_cell_number to system file", "uwb_cell_number", "Save CellNumber param:"},
      {"uwb_gateway_work_mode", '8', W(WriteUWBGateWayWrokMode), R(ReadUWBGateWayWrokMode), S(SaveUWBGateWayWrokMode),
       F(uwb_gateway_work_mode), "uwb_gateway_work_mode to system file", "uwb_gateway_work_mode", "Save WorkMode:"},
      {"uwb_synchronous_source", '8', W(WriteUWBSynSource), R(ReadUWBSynSource), NONE, NONE,
       "uwb_synchronous_source to system file", "uwb_synchronous_source", ""},
      {"uwb_synchronous_status", '8', W(WriteUWBSynStatus), R(ReadUWBSynStatus), NONE, NONE,
       "uwb_synchronous_status to system file", "uwb_synchronous_status", ""},
      {"uwb_timestamp_high", 'W', W(WriteUWBTimestamp_H), R(ReadUWBTimestamp_H), NONE, NONE,
       "uwb_timestamp_high to system file", "uwb_timestamp_high", ""},
      {"uwb_timestamp_middle", 'W', W(WriteUWBTimestamp_M), R(ReadUWBTimestamp_M), NONE, NONE,
       "timestamp_middle to system file", "timestamp_middle", ""},
      {"uwb_timestamp_low", 'W', W(WriteUWBTimestamp_L), R(ReadUWBTimestamp_L), NONE, NONE,
       "uwb_timestamp_low to system file", "uwb_timestamp_low", ""},
      {"uwb_gateway_config_cnt", '8', W(WriteUWBGatewayConfigCnt), R(ReadUWBGatewayConfigCnt),
       S(SaveUWBGatewayConfigCnt), F(uwb_gateway_config_cnt), "uwb_gateway_config_cnt", "uwb_gateway_config_cnt", ""},
      {"uwb_wifi_switch", '8', W(WriteUWBWifiSwitch), R(ReadUWBWifiSwitch), S(SaveUWBWifiSwitch), F(uwb_wifi_switch),
       "uwb_wifi_switch", "uwb_wifi_switch", ""},
      {"uwb_gateway_config_state", 'T', W(WriteUWBGatewayCfgState), R(ReadUWBGatewayCfgState),
       S(SaveUWBGatewayCfgState), [](const Info &i) -> long { return i.uwb_gateway_param.config_state; },
       "uwb_gateway_config_state", "uwb_gateway_config_state", ""},
  };
}

#undef W
#undef R
#undef S
#undef F
#undef NONE

// Marks argument borders in the log, because a space could also be part of a value.
const char kSep = '\x1f';

// Key and value form one argument, followed by the separator that also closes the last argument. A
// value split into words on its way to the tool would not match.
std::string SetCall(const std::string &key, const std::string &value) {
  return std::string("set") + kSep + "system.@system[0]." + key + "=" + value + kSep;
}
const std::string kCommitCall = std::string("commit") + kSep + "system" + kSep;

// 0x1012C: 44 in eight bits, 300 in sixteen, true as a truth value.
constexpr unsigned kProbe = 0x1012C;

// Compares the full list of calls, so a missing commit, a commit before the set or an additional
// command fails the row. Calls made while the store is constructed would show up in the first row.
TEST(ParametersConfigKeys, EveryWriterNamesItsKeyNarrowsAndCommits) {
  RecordingTool tool("");
  Store store(ToolOptions(tool.path()));
  for (const KeyRow &row : Rows()) {
    SCOPED_TRACE(row.key);
    // 0x1012C is 65836. Its low byte 0x2C gives 44, its low 16 bits 0x012C give 300, and as a
    // truth value it is stored as 1.
    const std::string text = row.width == '8' ? "44" : row.width == 'W' ? "300" : "1";
    std::string log = zor_test::CaptureStdout([&] { row.write(store, kProbe); });
    EXPECT_EQ(tool.Calls(), (std::vector<std::string>{SetCall(row.key, text), kCommitCall}));
    EXPECT_NE(log.find(std::string("] Write ") + row.write_label + ":" + text + "\r\n"), std::string::npos) << log;
  }
}

// Reading must cause a single get, with no set or commit.
TEST(ParametersConfigKeys, EveryReaderNamesItsKeyAndNarrows) {
  // The line feed ends the tool's output and must not become part of the value or the log line.
  RecordingTool tool("300\n");
  Store store(ToolOptions(tool.path()));
  for (const KeyRow &row : Rows()) {
    SCOPED_TRACE(row.key);
    long value = 0;
    std::string log = zor_test::CaptureStdout([&] { value = row.read(store); });
    // 300 does not fit in eight bits and leaves 300 - 256 = 44; as a truth value it is simply
    // nonzero.
    EXPECT_EQ(value, row.width == '8' ? 44 : row.width == 'W' ? 300 : 1);
    EXPECT_EQ(tool.Calls(), (std::vector<std::string>{std::string("get") + kSep + "system.@system[0]." + row.key + kSep}));
    // The log shows the text as stored, so it says 300 even where the returned value is 44.
    EXPECT_NE(log.find(std::string("] Read ") + row.read_label + ":300\r\n"), std::string::npos) << log;
  }
}

TEST(ParametersConfigKeys, EverySaveSetsItsOwnFieldOnlyAndPersistsNothing) {
  RecordingTool tool("");
  Store store(ToolOptions(tool.path()));
  // Refers to the store's live data, so later reads through it see what a save has changed.
  const Info &info = *store.GetParamterZorLoraPtr()->m_uwb_info;
  // Held in one variable because the loop below recognises the current row by its address.
  const std::vector<KeyRow> rows = Rows();
  for (const KeyRow &row : rows) {
    if (!row.save) continue;
    SCOPED_TRACE(row.key);
    std::vector<long> before;
    // Rows without a field get a 0 as filler, which keeps this list in step with the table's
    // indexes.
    for (const KeyRow &other : rows) before.push_back(other.field ? other.field(info) : 0);
    // 0x1234 has a nonzero high byte, so a save that went through eight bits would leave 0x34 and
    // fail.
    const unsigned value = row.width == 'W' ? 0x1234 : row.width == '8' ? 0x5A : 1;
    std::string log = zor_test::CaptureStdout([&] { row.save(store, value); });
    for (size_t i = 0; i < rows.size(); ++i) {
      if (!rows[i].field) continue;
      // The saved row must hold the new value and every other field its old one, which catches a
      // save wired to a neighbouring field.
      EXPECT_EQ(rows[i].field(info), &rows[i] == &row ? static_cast<long>(value) : before[i]) << rows[i].key;
    }
    if (*row.save_log != '\0') {
      EXPECT_EQ(log.find(std::string("] ") + row.save_log + std::to_string(value) + "\r\n") != std::string::npos,
                true)
          << log;
    } else {
      // Rows without a save text must print nothing at all, not merely lack a known line.
      EXPECT_EQ(log, "");
    }
  }
  // The communication address is saved as one 32-bit value and logged in hex, unlike its high and
  // low keys, which the table writes and reads as 16-bit halves.
  std::string log = zor_test::CaptureStdout([&] { store.SaveUWBBleCommAddr(0x9BD71FB6); });
  EXPECT_EQ(info.uwb_ble_data_communicate_addr.load(), 0x9BD71FB6u);
  EXPECT_NE(log.find("] Save BleCommAddr param:9BD71FB6\r\n"), std::string::npos);
  // The log was not emptied during the loop, so this covers every save above as well as the
  // address.
  EXPECT_TRUE(tool.Calls().empty());
}

// A missing port is replaced by 123 and stored at once. The write line precedes the read line,
// which still shows the empty text that was found.
TEST(ParametersConfigKeys, NtpPortMissingReadsAndWrites123) {
  UciConfig uci;
  ParametersConfigOptions o = ToolOptions("uci");
  Store store(o);
  uint16_t port = 0;
  std::string log = zor_test::CaptureStdout([&] { port = store.ReadNTPPort(); });
  EXPECT_EQ(port, 123);
  EXPECT_EQ(uci.GetSystem("SysNTPPort"), "123");
  store_test::ExpectInOrder(log, {"] Write SysNTPPort:123\r\n", "] Read SysNTPPort:\r\n"});
  // The second read finds the stored default and must not write it again.
  log = zor_test::CaptureStdout([&] { port = store.ReadNTPPort(); });
  EXPECT_EQ(port, 123);
  EXPECT_EQ(log.find("Write"), std::string::npos);
}

// Pairs odd stored texts with the values they give: "-1" becomes 65535 in sixteen bits and "abc"
// becomes 0. Going the other way, 300 is stored as 44 and 0x1FFFF as 65535.
TEST(ParametersConfigKeys, NarrowingThroughTheStandIn) {
  UciConfig uci({{"uwb_gateway_config_state", "5"}, {"uwb_bat_info", "300"}, {"uwb_cell_number", "-1"},
                 {"uwb_ch_busy", "abc"}, {"uwb_gateway_number", " 42xyz"}});
  Store store(ToolOptions("uci"));
  zor_test::CaptureStdout([&] {
    store.WriteUWBBatInfo(300);
    store.WriteUWBGetwayNumber(0x1FFFF);
    EXPECT_TRUE(store.ReadUWBGatewayCfgState());
    EXPECT_EQ(store.ReadUWBCellNumber(), 65535);
    EXPECT_EQ(store.ReadUWBChBusy(), 0);
    // Reading "5" gives true and writing that back stores "1", so a round trip changes the text
    // but keeps its truth.
    store.WriteUWBGatewayCfgState(store.ReadUWBGatewayCfgState());
  });
  EXPECT_EQ(uci.GetSystem("uwb_bat_info"), "44");
  EXPECT_EQ(uci.GetSystem("uwb_gateway_number"), "65535");
  EXPECT_EQ(uci.GetSystem("uwb_gateway_config_state"), "1");
  zor_test::CaptureStdout([&] { EXPECT_EQ(store.ReadUWBBatInfo(), 44); });
}

TEST(ParametersConfigKeys, AddressTextsTravelByteForByteAndStartNoCommand) {
  UciConfig uci;
  // This file appears if a shell interprets the value, since both command substitutions in it
  // would create it.
  const std::string marker = uci.dir() + "/pwned";
  // Mixes spaces, both kinds of quotes, a semicolon, substitutions and a final backslash, each of
  // which a shell would alter or act upon.
  const std::string nasty = "a b 'q' \"d\"; x `touch " + marker + "` $(touch " + marker + ") \\n \\";
  Store store(ToolOptions("uci"));
  zor_test::CaptureStdout([&] {
    store.SetServerIPInner(nasty);
    store.SetServerIPOuter(nasty);
    store.WriteUWBSendIpSniffer(nasty);
  });
  EXPECT_EQ(uci.GetSystem("SysServerIPInner"), nasty);
  EXPECT_EQ(uci.GetSystem("SysServerIPOuter"), nasty);
  EXPECT_EQ(uci.GetSystem("uwb_send_ip_sniffer"), nasty);
  EXPECT_EQ(store.GetServerIPInner(), nasty);
  struct stat st;
  // A nonzero result from stat means the marker does not exist.
  EXPECT_NE(stat(marker.c_str(), &st), 0) << "a value started a command";

  std::string text;
  store.ReadConfigUnit("SysServerIPInner", text);
  EXPECT_EQ(text, nasty);
  // The text that was read is checked through the getter on the next line, not through a return
  // value.
  std::string log = zor_test::CaptureStdout([&] { store.ReadUWBSendIpSniffer(); });
  EXPECT_EQ(store.GetSendIPPublicTivSniffer(), nasty);
}

TEST(ParametersConfigKeys, ReadStopsAtLineFeedAndAfter1023Bytes) {
  UciConfig uci;
  Store store(ToolOptions("uci"));
  // Longer than the limit by 477 bytes, so the cut falls well inside the value.
  const std::string long_text(1500, 'x');
  zor_test::CaptureStdout([&] {
    store.WriteConfigUnit("SysServerIPInner", "first\nsecond");
    store.WriteConfigUnit("SysServerIPOuter", long_text);
  });
  std::string text;
  store.ReadConfigUnit("SysServerIPInner", text);
  EXPECT_EQ(text, "first");
  store.ReadConfigUnit("SysServerIPOuter", text);
  EXPECT_EQ(text, long_text.substr(0, 1023));
  // The string still holds the 1023 bytes of the previous read, so this also shows that a missing
  // key clears it.
  store.ReadConfigUnit("NoSuchKey", text);
  EXPECT_EQ(text, "");
}

// Runs the setters in one go and then compares both sides, the getters for memory and the stored
// keys. Where a Set has a matching Confirm, the checks describe the state after both.
TEST(ParametersConfigKeys, PersistingSettersChangeMemoryAndTheirKeys) {
  UciConfig uci;
  Store store(ToolOptions("uci"));
  std::string log = zor_test::CaptureStdout([&] {
    // The first argument, 3, is expected back as 2 from both memory and store, while the second is
    // kept as given.
    store.ConfirmEthernetOr4GNet(3, 1);
    store.SetServerPortInner(7001);
    store.SetServerPortOuter(7002);
    // The port is two raw bytes with the high one first: 0x1F90 is 8080, which replaces the 7002
    // set just before. The cast is needed because 0x90 does not fit a signed char and braces
    // refuse the narrowing.
    const char port[2] = {0x1F, static_cast<char>(0x90)};
    store.SetZorLoraSendPortOuter(port);
    store.ConfirmZorLoraSendPortOuter();
    store.SetHeartFrequent(30);
    store.ConfirmHeartFrequent();
    store.ConfirmRestZorTimes(7);
    EXPECT_EQ(store.SetSystemRestartFlag(1), 0);
    EXPECT_EQ(store.SetSystemUpgradeFlag(4), 0);
    store.SetAESKeyRequest(2);
    // Stored in decimal as 21 but logged in hex as 0x15.
    store.SetApSendProtocolVersion(0x15);
    store.ConfirmApSendProtocolVersion();
  });
  EXPECT_EQ(store.GetEthernetOr4GNet(), 2);
  EXPECT_EQ(store.GetSimChoseOrder(), 1);
  EXPECT_EQ(uci.GetSystem("EthernetOr4GNet"), "2");
  EXPECT_EQ(uci.GetSystem("SIMChoseOrder"), "1");
  EXPECT_EQ(store.GetServerPortInner(), 7001);
  EXPECT_EQ(uci.GetSystem("SysServerPortInner"), "7001");
  EXPECT_EQ(store.GetServerPortOuter(), 0x1F90);
  EXPECT_EQ(uci.GetSystem("SysServerPortOuter"), "8080");
  EXPECT_EQ(store.GetSystemHeartBeat(), 30);
  EXPECT_EQ(uci.GetSystem("SysHeartBeat"), "30");
  EXPECT_EQ(store.GetRestZorTimes(), 7);
  EXPECT_EQ(uci.GetSystem("RestZorTimes"), "7");
  EXPECT_EQ(store.GetSystemRestartFlag(), 1);
  EXPECT_EQ(uci.GetSystem("SysUpgrade"), "4");
  EXPECT_EQ(store.GetSystemUpgradeFlag(), 0);  // memory unchanged
  EXPECT_EQ(store.GetAESKeyRequest(), 2);
  EXPECT_EQ(uci.GetSystem("AESEncryptEnableValue"), "2");
  EXPECT_EQ(store.GetApSendProtocolVersion(), 0x15);
  EXPECT_EQ(uci.GetSystem("ApSendProtocolVersion"), "21");
  // The lines must follow the order of the calls above, so moving a call means moving its line
  // here too.
  store_test::ExpectInOrder(log, {"] EthernetOr4GNet:  2, Sim Chose:  1\r\n", "] Write SysServerPortInner:7001 \r\n",
                                  "] Write SysServerPortOuter:7002 \r\n", "] ConfirmZorLoraSendPortOuter: 8080\r\n",
                                  "] ConfirmHeartFrequent:30\r\n", "] SetAESEncryptEnableValue: 2\r\n",
                                  "] ConfirmApSendProtocolVersion: 0x15\r\n"});
}

// Memory takes the new value even when the tool cannot be run, so after a failure it differs from
// the store. The caller learns of it from a nonzero result or from the log.
TEST(ParametersConfigKeys, FailedSetIsLoggedAndMemoryStillChanges) {
  UciConfig uci;
  // Names a file that is not in the temporary directory, so starting the tool fails.
  Store store(ToolOptions(uci.dir() + "/no-such-tool"));
  std::string log = zor_test::CaptureStdout([&] {
    store.SetServerPortInner(9000);
    EXPECT_NE(store.SetSystemRestartFlag(3), 0);
  });
  EXPECT_EQ(store.GetServerPortInner(), 9000);
  EXPECT_EQ(store.GetSystemRestartFlag(), 3);
  EXPECT_NE(log.find("[Err][parameters_config.cpp:"), std::string::npos);
  EXPECT_NE(log.find("uci set system.@system[0].SysServerPortInner failed"), std::string::npos) << log;

  // A missing section is refused by the tool itself.
  Store real(ToolOptions("uci"));
  // This form takes the section as its first argument, and the log names it with index 0. Here the
  // tool does run and its refusal must come back as a nonzero result.
  log = zor_test::CaptureStdout([&] { EXPECT_NE(real.WriteConfigUnit("nosuchsection", "k", "v"), 0); });
  EXPECT_NE(log.find("uci set system.@nosuchsection[0].k failed"), std::string::npos) << log;
}

}  // namespace
