// The platform's commands through the dispatcher: reply bytes, the settings
// written (the uci stand-in's call log), the radio calls and the hand-off of
// end-device commands to "inproc://data_frm_net".

#include <gtest/gtest.h>
#include <zmq.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configurator/config_protocol.h"
#include "configurator/config_protocol_commands.h"
#include "configurator/device_multi_param.h"
#include "configurator/parameters_config.h"
#include "configurator/store_test_support.h"
#include "configurator/zor_lora_hooks.h"
#include "support/capture_output.h"
#include "zor_lora/parameter_zor_lora.h"

namespace {

using Bytes = std::vector<unsigned char>;
using store_test::UciConfig;

// The codec is initialised with this address, and replies are expected to repeat it in bytes 19 to
// 24.
const unsigned char kMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// The radio side as the dispatcher sees it: calls are counted, the ZeroMQ
// context is the test's own.
class RecordingHooks : public CZorLoraHooks {
 public:
  int Init(char *) override { return 0; }
  int StartZorLora() override { return 0; }
  // Parameter refreshes are counted apart from calls, so a test can compare calls with the exact
  // list of Wi-Fi and reboot actions.
  void update_zor_parameter() override { ++updates; }
  // Both version getters clear exactly the bytes they are given, so no uninitialised byte can
  // reach a reply.
  void GetTransceiverHardwareVersioin(char *out2) override { std::memset(out2, 0, 2); }
  void GetTransceiverFirewareVersioin(char *out4) override { std::memset(out4, 0, 4); }
  int wifi_startup() override {
    calls.push_back("wifi up");
    return 0;
  }
  int wifi_shutdown() override {
    calls.push_back("wifi down");
    return 0;
  }
  int request_system_reboot() override {
    calls.push_back("reboot");
    return 0;
  }
  // The context is null until the end-device test sets one, which it must do before it dispatches
  // 0x62 or 0x63.
  void *GetZmqContext() override { return context; }

  int updates = 0;
  std::vector<std::string> calls;
  void *context = nullptr;
};

// Notes the service calls a command makes and returns results the test can choose. The device
// table is the exception: it goes to a real file through m_file, so the write and the read-back
// are both exercised.
class RecordingServices : public CConfigCommandServices {
 public:
  explicit RecordingServices(const std::string &param_path) : m_file(param_path) {}
  // to_string turns the char into its number, so key 2 is noted as "heart 2" and not as a control
  // character.
  void SetHeartAliveFlag(char socket_key) override { Note("heart " + std::to_string(socket_key)); }
  void SetRunMessageAliveFlag(char socket_key) override { Note("run " + std::to_string(socket_key)); }
  int UpdateDatasDesAddr() override {
    Note("update data link");
    return 0;
  }
  int WriteDeviceMultiParam() override {
    // The table is taken from the live store at the moment of the call, so the file receives what
    // the command has just put in memory.
    return m_file.WriteTable(*CParametersConfig::GetInstance()->GetParamterZorLoraPtr()->m_uwb_info);
  }
  int ReadDeviceMultiParam(char *buf540) override {
    if (corrupt_read_back) {
      int r = m_file.Read(buf540);
      // Flipping bits with XOR changes the first byte whatever it held. The read's own result is
      // passed on unchanged, so just a comparison of the contents can reveal the difference.
      buf540[0] ^= 0x55;
      return r;
    }
    return m_file.Read(buf540);
  }
  void SetStationWorkModeCheckFlag(bool value) override { work_mode_check = value ? 1 : 0; }
  void ServerUtcAnswer(char *frame, int len, int &outlen, char socket_key) override {
    // Byte 22 is the first payload byte behind the 22-byte request header. Noting it shows that
    // the whole frame was handed over and not the payload alone.
    calls.push_back("server utc " + std::to_string(len) + " " + std::to_string(socket_key) + " " +
                    std::to_string(static_cast<unsigned char>(frame[22])));
    // A zero length tells the dispatcher's caller that there is nothing to send back.
    outlen = 0;
  }
  int BootloaderGetFileIdMd5(char *file_id32, char *file_md5_33) override {
    // The id is taken as exactly 32 bytes, while the MD5 text is read up to its terminating zero.
    calls.push_back("file id " + std::string(file_id32, 32) + " md5 " + file_md5_33);
    return keep_file_result;
  }
  int BootloaderTcpInit() override {
    calls.push_back("older download");
    return 0;
  }

  // A call, also marked in the captured output when asked, so that a test
  // sees where it falls among the log lines.
  void Note(const std::string &call) {
    // The call is recorded whether or not it is also marked in the log.
    calls.push_back(call);
    if (mark_in_log) {
      const std::string line = "<call " + call + ">\n";
      // The mark is written straight to the descriptor, past the stdio buffer. Without this flush,
      // log lines printed earlier could still be in the buffer and appear after the mark, and the
      // order tests would be wrong.
      fflush(stdout);
      EXPECT_EQ(write(STDOUT_FILENO, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
  }

  std::vector<std::string> calls;
  int keep_file_result = 0;
  bool mark_in_log = false;
  // -1 means that the flag was not set at all, which keeps that case apart from a call with false.
  int work_mode_check = -1;
  bool corrupt_read_back = false;

 private:
  CDeviceMultiParam m_file;
};

// Builds a request with a 22-byte header: bytes 9 to 16 hold frame number 7, and code, subcode and
// version stand at 19, 20 and 21. Subcode 0 is a request and 1 an answer.
Bytes PlatformFrame(unsigned char code, unsigned char subcode, const Bytes &payload, unsigned char version = 2) {
  Bytes f = {0x19, 0x18, 0x00, 0, 0, 0, 0, 'I', '2', 0, 0, 0, 0, 0, 0, 0, 7, 0x80, 0, code, subcode, version};
  f.insert(f.end(), payload.begin(), payload.end());
  // The body length leaves out the first nine bytes. An empty payload gives 22 - 9 = 13, and the
  // 22-byte wireless payload gives 35. It has to be filled in after the payload is added.
  uint32_t body = static_cast<uint32_t>(f.size() - 9);
  f[3] = static_cast<unsigned char>(body >> 24);
  f[4] = static_cast<unsigned char>(body >> 16);
  f[5] = static_cast<unsigned char>(body >> 8);
  f[6] = static_cast<unsigned char>(body);
  return f;
}

// What one call left behind: the reply bytes, the captured log, and the settings written during
// that call alone.
struct Dispatch {
  Bytes reply;
  std::string log;
  std::vector<std::string> sets;  // "KEY=VALUE" in the order written
  int commits = 0;
};

// Gives each test its own settings directory, store and services, and runs frames through one
// codec. Several tests call TearDown and SetUp again inside a loop to start each case from fresh
// settings, so the pair must be repeatable. The codec survives that, and its frame numbers run on.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old configuration is destroyed before the new one is built. With a single reset the new
    // object would be constructed while the old one still existed, and the old one's clean-up
    // would run afterwards.
    uci.reset();
    uci.reset(new UciConfig());
    for (int i = 0; i < kPlatformKeySize; ++i) key.key[i] = key.iv[i] = static_cast<uint8_t>(i);
    key.loaded = true;
    ParametersConfigOptions o;
    o.device_param_path = uci->dir() + "/device_param.bin";
    o.platform_key = &key;
    o.load_identity = [](CParametersConfig &) {};
    o.switch_wifi = [](bool) {};
    // The options are set before GetInstance is called, so that the store it hands out uses this
    // test's directory and key.
    CParametersConfig::SetInstanceOptions(o);
    store = CParametersConfig::GetInstance();
    services.reset(new RecordingServices(o.device_param_path));
    // The services object is new after each SetUp, so the codec has to be given the new pointer
    // before the next frame.
    codec->SetCommandServices(services.get());
    codec->Init(reinterpret_cast<char *>(const_cast<unsigned char *>(kMac)));
    SetZorLoraHooks(&hooks);
  }
  void TearDown() override {
    // The hooks object is a member of the fixture, so the global pointer to it is cleared before
    // the fixture goes away.
    SetZorLoraHooks(nullptr);
    // The store is deleted here so that the next SetUp gets a new one, and the default options go
    // back so that this test's paths and key are not used again.
    delete store;
    CParametersConfig::SetInstanceOptions(ParametersConfigOptions());
  }

  CUWBInfo &Info() { return *store->GetParamterZorLoraPtr()->m_uwb_info; }

  // Frames are copied into a writable buffer of 1024 bytes, so a frame must not be longer than
  // that. The output is filled with 0xEE first, which makes reply bytes that were counted but not
  // written stand out.
  Dispatch Run(const Bytes &frame, char socket_key = 1) {
    char in[1024];
    std::memcpy(in, frame.data(), frame.size());
    char out[1024];
    std::memset(out, 0xEE, sizeof out);
    int outlen = 0;
    Dispatch d = Call([&] {
      // The dispatcher returns 0 for refused and unknown commands too; a refusal shows in the
      // reply bytes, not in this result.
      EXPECT_EQ(codec->UnpackageThrough(in, static_cast<int>(frame.size()), out, outlen, socket_key), 0);
    });
    // A length of zero or less becomes an empty reply, which is how the tests recognise that
    // nothing is sent.
    d.reply.assign(out, out + (outlen > 0 ? outlen : 0));
    return d;
  }
  // Any call: its log and the settings it wrote.
  Dispatch Call(const std::function<void()> &f) {
    Dispatch d;
    // The call log runs on for the whole test, so just the entries added after this point belong
    // to the call.
    size_t before = uci->Calls().size();
    d.log = zor_test::CaptureStdout(f);
    std::vector<std::string> calls = uci->Calls();
    const std::string set_mark = "\"set\", \"system.@system[0].";
    for (size_t i = before; i < calls.size(); ++i) {
      size_t at = calls[i].find(set_mark);
      if (at != std::string::npos) {
        // The text after the mark up to the closing quote is the setting, for example
        // uwb_cell_number=42.
        size_t start = at + set_mark.size();
        d.sets.push_back(calls[i].substr(start, calls[i].find('"', start) - start));
      }
      if (calls[i].find("\"commit\", \"system\"") != std::string::npos) ++d.commits;
    }
    return d;
  }
  // The short form for requests: subcode 0 and protocol version 2.
  Dispatch Run(unsigned char code, const Bytes &payload, char socket_key = 1) {
    return Run(PlatformFrame(code, 0, payload), socket_key);
  }

  // The long header of a reply to code, then the payload bytes expected after it.
  void ExpectReply(const Dispatch &d, unsigned char code, const Bytes &payload, unsigned char mode = 0) {
    // The reply header has 30 bytes, eight more than the request's. The size check must be fatal,
    // since the lines below index into the reply. The body length and the frame number in bytes 9
    // to 16 are not compared here; the number has its own test.
    ASSERT_EQ(d.reply.size(), 30 + payload.size()) << d.log;
    EXPECT_EQ(d.reply[0], 0x19);
    EXPECT_EQ(d.reply[1], 0x18);
    EXPECT_EQ(d.reply[2], mode);
    EXPECT_EQ(d.reply[7], 'I');
    EXPECT_EQ(d.reply[8], '2');
    EXPECT_EQ(d.reply[17], 0xA0);
    EXPECT_EQ(d.reply[18], 0x00);
    EXPECT_EQ(Bytes(d.reply.begin() + 19, d.reply.begin() + 25), Bytes(kMac, kMac + 6));
    EXPECT_EQ(d.reply[25], 0);
    EXPECT_EQ(d.reply[26], 0);
    // The reply repeats the request's code, with subcode 1 marking it as an answer and version 2
    // behind it.
    EXPECT_EQ(d.reply[27], code);
    EXPECT_EQ(d.reply[28], 1);
    EXPECT_EQ(d.reply[29], 2);
    EXPECT_EQ(Bytes(d.reply.begin() + 30, d.reply.end()), payload);
  }

  std::unique_ptr<UciConfig> uci;
  PlatformKey key;
  CParametersConfig *store = nullptr;
  std::unique_ptr<RecordingServices> services;
  RecordingHooks hooks;
  // Declared last and therefore destroyed first, so the codec is gone before the services and
  // hooks it works with.
  std::unique_ptr<CConfigProtocol> codec{new CConfigProtocol()};
};

// A complete radio parameter payload with every validity bit set.
Bytes WirelessPayload() {
  // The payload has 22 bytes and is accepted at that length alone. Byte 3 holds the validity bits
  // of the first eight fields, gateway number in bit 0 to cell number in bit 7; bits 0 to 3 of
  // byte 2 cover the last four.
  return {0x00, 0x00, 0x0F, 0xFF,              // bytes 0..3: validity bits in 2 and 3
          0x12, 0x34,                          // gateway number
          0x07,                                // broadcast power
          0x03, 0xE8,                          // broadcast interval 1000
          0x02,                                // channel mode
          0x24,                                // data channel
          0x8E, 0x89, 0xBE, 0xD6,              // access address
          0x01,                                // rate
          0x00, 0x2A,                          // cell number
          0x05,                                // white list version
          0x13,                                // TDOA min (low nibble 3)
          0x24,                                // TOA max (low nibble 4)
          0x36};                               // WQ max (low nibble 6)
}

// The settings in the order the command writes them, so a command that stops early leaves a
// leading part of this list. Twelve fields give thirteen entries because the access address
// 0x8E89BED6 is split into 0x8E89 = 36489 and 0xBED6 = 48854.
const std::vector<std::string> kWirelessSets = {
    "uwb_gateway_number=4660",
    "uwb_ble_broadcast_power=7",
    "uwb_ble_broadcast_interval=1000",
    "uwb_ble_broadcast_channel_mode=2",
    "uwb_ble_data_communicate_channel=36",
    "uwb_ble_data_communicate_addr_high=36489",
    "uwb_ble_data_communicate_addr_low=48854",
    "uwb_ble_data_communicate_rate=1",
    "uwb_cell_number=42",
    "uwb_ibeacon_white_list_version=5",
    "uwb_tdoa_locate_beacon_min=19",
    "uwb_toa_locate_beacon_max=36",
    "uwb_wq_locate_beacon_max=54",
};

TEST_F(CommandsTest, ConfigWireless0x53) {
  struct Case {
    const char *name;
    std::function<void(Bytes &)> edit;
    Bytes reply;
    size_t sets;  // leading entries of kWirelessSets written
    bool counted;
  };
  // The last reply byte tells the kind of refusal: 0xF1 for a wrong length, 0xF2 for a value out
  // of range, 0xF3 for a clear validity bit. Setting byte 3 to 0x7F clears bit 7, so the eight
  // entries before the cell number are written and the command stops there. White list version 8
  // is refused one entry later.
  const Case cases[] = {
      {"complete", [](Bytes &) {}, {0x00, 0x01}, kWirelessSets.size(), true},
      {"21 bytes", [](Bytes &p) { p.pop_back(); }, {0x00, 0x00, 0x01, 0xF1}, 0, false},
      {"23 bytes", [](Bytes &p) { p.push_back(0); }, {0x00, 0x00, 0x01, 0xF1}, 0, false},
      {"cell number bit clear", [](Bytes &p) { p[3] = 0x7F; }, {0x00, 0x00, 0x01, 0xF3}, 8, false},
      {"no bit of byte 3", [](Bytes &p) { p[3] = 0x00; }, {0x00, 0x00, 0x01, 0xF3}, 0, false},
      {"WQ bit clear", [](Bytes &p) { p[2] = 0x07; }, {0x00, 0x00, 0x01, 0xF3}, 12, false},
      {"white list version 8", [](Bytes &p) { p[18] = 8; }, {0x00, 0x00, 0x01, 0xF2}, 9, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A refused command keeps the fields it applied before it stopped, so each case needs a new
    // store. Otherwise the values checked at the end could come from the case before.
    TearDown();
    SetUp();
    hooks.updates = 0;
    Info().uwb_gateway_config_cnt.store(0xFF);  // the count wraps
    Bytes p = WirelessPayload();
    c.edit(p);
    Dispatch d = Run(0x53, p);
    ExpectReply(d, 0x53, c.reply);
    std::vector<std::string> want(kWirelessSets.begin(), kWirelessSets.begin() + static_cast<long>(c.sets));
    // The configuration count is written last and just for a complete command, so 0xFF + 1 appears
    // as 0 there and stays 0xFF after a refusal.
    if (c.counted) want.push_back("uwb_gateway_config_cnt=0");
    EXPECT_EQ(d.sets, want);
    // Each setting is committed on its own, so the commits equal the settings written.
    EXPECT_EQ(d.commits, static_cast<int>(want.size()));
    EXPECT_EQ(hooks.updates, c.counted ? 1 : 0);
    EXPECT_EQ(Info().uwb_gateway_config_cnt.load(), c.counted ? 0 : 0xFF);
    EXPECT_EQ(Info().uwb_gateway_param.config_state, c.counted ? 1 : 0);
    // Eight entries are enough for both values: the gateway number is the first, and the access
    // address ends with the seventh.
    if (c.sets >= 8) {
      EXPECT_EQ(Info().uwb_gateway_number.load(), 0x1234);
      EXPECT_EQ(Info().uwb_ble_data_communicate_addr.load(), 0x8E89BED6u);
    }
    // The cell number is the ninth entry. Before it is written, a fresh store holds 0xFFFF.
    EXPECT_EQ(Info().uwb_cell_number.load(), c.sets >= 9 ? 42 : 0xFFFF);
  }
}

// Each field has its own validity bit: clearing it stops the command there,
// with the fields before it applied and its word in the error line.
TEST_F(CommandsTest, ConfigWirelessStopsAtEachClearValidityBit) {
  struct Field {
    int valid_byte;
    int valid_bit;
    const char *word;
    size_t sets_before;  // leading entries of kWirelessSets
  };
  // The rows follow the order in which the bits are tested, all of byte 3 and then byte 2. The
  // count jumps from 5 to 7 at the data rate because the address before it writes two settings.
  const Field fields[] = {
      {3, 0, "gatewaynumber", 0},        {3, 1, "ble_bro_power", 1},        {3, 2, "ble_bro_interval", 2},
      {3, 3, "Broadcast_Freq_Mode", 3},  {3, 4, "Data_Comm_Freq", 4},       {3, 5, "Data_Comm_Access_Addr", 5},
      {3, 6, "Data_Comm_Rate", 7},       {3, 7, "Cell_Number", 8},          {2, 0, "ibeacon_white_list_version", 9},
      {2, 1, "TDOALocateBeaconMin", 10}, {2, 2, "TDOALocateBeaconMax", 11}, {2, 3, "WQLocateBeaconMax", 12},
  };
  for (const Field &f : fields) {
    SCOPED_TRACE(f.word);
    TearDown();
    SetUp();
    Bytes p = WirelessPayload();
    // Just one bit is cleared, for example 0xFF becomes 0x7F for bit 7, so the stop can come from
    // no other field.
    p[static_cast<size_t>(f.valid_byte)] &= static_cast<unsigned char>(~(1u << f.valid_bit));
    Dispatch d = Run(0x53, p);
    ExpectReply(d, 0x53, {0x00, 0x00, 0x01, 0xF3});
    EXPECT_EQ(d.sets, std::vector<std::string>(kWirelessSets.begin(),
                                               kWirelessSets.begin() + static_cast<long>(f.sets_before)));
    EXPECT_NE(d.log.find(std::string("]Wireless param config ") + f.word +
                         " effect_data_mv_Index parsing error , data:0\r\n"),
              std::string::npos)
        << d.log;
  }
}

TEST_F(CommandsTest, ConfigWirelessFillsTheGatewayParameterBlock) {
  // The bytes are preset so that a merge can be told from an overwrite: the high half of byte 3
  // and the bits of byte 11 outside the version field must survive the command.
  GatewayParamStore(Info().uwb_gateway_param, 3, 0xA0);
  GatewayParamStore(Info().uwb_gateway_param, 4, 0x00);
  GatewayParamStore(Info().uwb_gateway_param, 11, 0xE3);
  Dispatch d = Run(0x53, WirelessPayload());
  EXPECT_NE(d.log.find("]Handle Wireless Config Success!\r\n"), std::string::npos) << d.log;
  // The low four bits of 0x13 replace the low half of 0xA0, giving 0xA3.
  EXPECT_EQ(GatewayParamLoad(Info().uwb_gateway_param, 3), 0xA3);
  // The two maxima share this byte: 4 from 0x24 goes into the high half and 6 from 0x36 into the
  // low half.
  EXPECT_EQ(GatewayParamLoad(Info().uwb_gateway_param, 4), 0x46);
  // Version 5 goes into bits 2 to 4: 5 << 2 is 0x14, and 0xE3 with it is 0xF7. The field has three
  // bits, which fits the refusal of version 8 in the test above.
  EXPECT_EQ(GatewayParamLoad(Info().uwb_gateway_param, 11), (0xE3 & ~0x1C) | (5 << 2));
}

TEST_F(CommandsTest, WorkMode0x54) {
  struct Case {
    Bytes payload;
    Bytes reply;
    const char *set;
    int check_flag;
  };
  // Modes 0 and 2 switch the station's work mode check on and mode 4 switches it off. A refused
  // mode writes no setting, leaves the flag at -1 and causes no refresh.
  const Case cases[] = {
      {{0x00}, {0x00, 0x01}, "uwb_gateway_work_mode=0", 1},
      {{0x02}, {0x00, 0x01}, "uwb_gateway_work_mode=2", 1},
      {{0x04}, {0x00, 0x01}, "uwb_gateway_work_mode=4", 0},
      {{0x03}, {0x00, 0x00, 0x01, 0xF2}, nullptr, -1},
      {{0xFF}, {0x00, 0x00, 0x01, 0xF2}, nullptr, -1},
      {{}, {0x00, 0x00, 0x01, 0xF1}, nullptr, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.payload));
    services->work_mode_check = -1;
    hooks.updates = 0;
    Dispatch d = Run(0x54, c.payload);
    ExpectReply(d, 0x54, c.reply);
    EXPECT_EQ(d.sets, c.set ? std::vector<std::string>{c.set} : std::vector<std::string>{});
    EXPECT_EQ(services->work_mode_check, c.check_flag);
    EXPECT_EQ(hooks.updates, c.set ? 1 : 0);
  }
}

TEST_F(CommandsTest, MultiTerminalParam0x55) {
  struct Case {
    const char *name;
    Bytes payload;
    Bytes reply;
    bool stored;
    bool counted;
  };
  Bytes data30(30);
  for (int i = 0; i < 30; ++i) data30[i] = static_cast<unsigned char>(0x40 + i);
  // The record announces 40 bytes and brings 40, but just the first 30 are kept. The ten bytes of
  // 0x99 mark the part that must not be stored.
  Bytes long_record = {3, 40};
  long_record.insert(long_record.end(), data30.begin(), data30.end());
  long_record.insert(long_record.end(), 10, 0x99);
  // The payload is a device type, a length and the data. Type 15 is refused with 0xF2 but still
  // raises the configuration count, while a payload without a length byte is refused before that.
  const Case cases[] = {
      {"type 2, 3 bytes", {2, 3, 0xAA, 0xBB, 0xCC}, {0x01}, true, true},
      {"length above 30 is cut to 30", long_record, {0x01}, true, true},
      {"length past the payload is cut", {4, 9, 0x11, 0x22}, {0x01}, true, true},
      {"device type 15", {15, 1, 0x01}, {0x00, 0x01, 0xF2}, false, true},
      {"no length byte", {2}, {0x00, 0x01, 0xF1}, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Info().uwb_gateway_config_cnt.store(10);
    hooks.updates = 0;
    Dispatch d = Run(0x55, c.payload);
    ExpectReply(d, 0x55, c.reply);
    EXPECT_EQ(d.sets, c.counted ? std::vector<std::string>{"uwb_gateway_config_cnt=11"} : std::vector<std::string>{});
    EXPECT_EQ(Info().uwb_gateway_config_cnt.load(), c.counted ? 11 : 10);
    EXPECT_EQ(hooks.updates, c.stored ? 1 : 0);
    if (c.stored) {
      const dev_custom_param_t &rec = Info().dev_custom_param[c.payload[0]];
      // The stored length is the smallest of the announced length, 30 and the bytes present. For
      // {4, 9, 0x11, 0x22} that is min(9, 30, 2) = 2.
      size_t n = std::min<size_t>({c.payload[1], 30, c.payload.size() - 2});
      EXPECT_EQ(rec.config_state, 1);
      EXPECT_EQ(rec.dev_type, c.payload[0]);
      EXPECT_EQ(rec.len, n);
      EXPECT_EQ(Bytes(rec.data, rec.data + n), Bytes(c.payload.begin() + 2, c.payload.begin() + 2 + static_cast<long>(n)));
      // After a successful command the working table and its backup must be identical, not just
      // the record that changed.
      EXPECT_EQ(std::memcmp(Info().dev_custom_param, Info().dev_custom_param_backup, kDevCustomParamTableSize), 0);
      // The file holds the table the command left.
      char back[kDevCustomParamTableSize];
      // A second object reads the same path, so the check sees what is on disk and not a copy kept
      // in memory. A successful read returns 1.
      ASSERT_EQ(CDeviceMultiParam(uci->dir() + "/device_param.bin").Read(back), 1);
      EXPECT_EQ(std::memcmp(back, Info().dev_custom_param, sizeof back), 0);
    }
  }
}

TEST_F(CommandsTest, MultiTerminalParamReadBackDifferentFails) {
  // The write itself works, and just the read-back differs by one byte. The command must then
  // answer 0xF2, so the comparison decides and not the write's result.
  services->corrupt_read_back = true;
  Dispatch d = Run(0x55, {1, 2, 0x10, 0x20});
  ExpectReply(d, 0x55, {0x00, 0x01, 0xF2});
  EXPECT_NE(d.log.find("]Write device multiparameter failed !\r\n"), std::string::npos) << d.log;
}

TEST_F(CommandsTest, CloseMode0x58) {
  struct Case {
    Bytes payload;
    Bytes reply;
    const char *set;
  };
  // Modes 0 to 3 are accepted, so 3 and 4 test both sides of the limit. The answers are shorter
  // than those of 0x54: one byte on success, three on refusal.
  const Case cases[] = {
      {{0x00}, {0x01}, "uwb_gateway_auto_close_mode=0"},
      {{0x03}, {0x01}, "uwb_gateway_auto_close_mode=3"},
      {{0x04}, {0x00, 0x01, 0xF2}, nullptr},
      {{}, {0x00, 0x01, 0xF1}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.payload));
    hooks.updates = 0;
    Dispatch d = Run(0x58, c.payload);
    ExpectReply(d, 0x58, c.reply);
    EXPECT_EQ(d.sets, c.set ? std::vector<std::string>{c.set} : std::vector<std::string>{});
    EXPECT_EQ(hooks.updates, c.set ? 1 : 0);
    // Both refusals end in the same log line, although their reply codes differ.
    if (!c.set) {
      EXPECT_NE(d.log.find("]Handle How to Close Wireless Length Error, ret = -1\r\n"), std::string::npos);
    }
  }
}

TEST_F(CommandsTest, NetWorkMode0x64) {
  struct Case {
    bool support_4g;
    Bytes payload;
    Bytes reply;
    std::vector<std::string> sets;
  };
  // Without 4G support even a well-formed request is refused, with 0x00 as the last reply byte.
  // With support, the first byte must be 1 or 2 and is written before the SIM order; a single byte
  // is a length error.
  const Case cases[] = {
      {false, {0x01, 0x01}, {0x00, 0x01, 0x00}, {}},
      {true, {0x01, 0x02}, {0x01}, {"EthernetOr4GNet=1", "SIMChoseOrder=2"}},
      {true, {0x02, 0x01}, {0x01}, {"EthernetOr4GNet=2", "SIMChoseOrder=1"}},
      {true, {0x03, 0x01}, {0x00, 0x01, 0xF2}, {}},
      {true, {0x01}, {0x00, 0x01, 0xF1}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.payload));
    // The support flag is set in the live record before each case, since the command reads it
    // there.
    store->GetParamterZorLoraPtr()->m_is_support_4g.store(c.support_4g ? 1 : 0);
    Dispatch d = Run(0x64, c.payload);
    ExpectReply(d, 0x64, c.reply);
    EXPECT_EQ(d.sets, c.sets);
  }
}

TEST_F(CommandsTest, SendDestination0x52) {
  struct Case {
    const char *name;
    Bytes payload;
    Bytes reply;
    std::vector<std::string> sets;
  };
  // The layout is the name's length, the name, a two-byte port and a two-byte frequency, high byte
  // first: 0x6D60 is 28000 and 0x0005 is 5.
  Bytes host = {11, 'd', 'a', 't', 'a', '.', 'e', 'x', 'a', 'm', 'p', 'l', 0x6D, 0x60, 0x00, 0x05};
  // A nine-character address needs 1 + 9 + 2 + 2 = 14 bytes. The third case has 13, one short, and
  // is refused with nothing written.
  const Case cases[] = {
      {"dotted address", {9, '1', '2', '7', '.', '0', '.', '0', '.', '1', 0x6D, 0x60, 0x00, 0x0A}, {0x01, 0x00},
       {"uwb_send_ip_len=9", "uwb_send_ip_sniffer=127.0.0.1", "uwb_send_port_sniffer=28000",
        "uwb_send_fre_sniffer=10"}},
      {"host name", host, {0x01, 0x00},
       {"uwb_send_ip_len=11", "uwb_send_ip_sniffer=data.exampl", "uwb_send_port_sniffer=28000",
        "uwb_send_fre_sniffer=5"}},
      {"address length past the payload", {9, '1', '2', '7', '.', '0', '.', '0', '.', '1', 0x6D, 0x60, 0x00},
       {0x00, 0x00}, {}},
      {"shorter than 10", {1, 'a', 0, 1, 0, 1}, {0x00, 0x00}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    services->calls.clear();
    Dispatch d = Run(0x52, c.payload, 3);
    ExpectReply(d, 0x52, c.reply);
    EXPECT_EQ(d.sets, c.sets);
    // The data link moves in both cases, before the reply is sent.
    EXPECT_EQ(services->calls, std::vector<std::string>{"update data link"});
  }
  // The two refused cases ran after the host name case, so finding its values here proves that a
  // refusal leaves the stored address and port alone.
  EXPECT_EQ(Info().GetSendIpSniffer(), "data.exampl");
  EXPECT_EQ(Info().uwb_send_port_sniffer.load(), 28000);
}

TEST_F(CommandsTest, RebootWifiAndAes) {
  struct Case {
    unsigned char code;
    Bytes payload;
    Bytes reply;  // empty: no reply
    std::vector<std::string> sets;
    std::vector<std::string> radio;
    unsigned char reply_mode;
  };
  // The rows share one store, so their order counts. 0xF0 sets the encryption value to 2 and its
  // reply already carries mode 2; 0x33 writes nothing and its reply still has mode 2; 0xF1 brings
  // both back to 0. For 0x70 any non-zero value in the rows starts Wi-Fi and is stored as sent, 7
  // included.
  const Case cases[] = {
      {0x65, {}, {0x01, 0x00}, {}, {"reboot"}, 0},
      {0x70, {0x01}, {0x01}, {"uwb_wifi_switch=1"}, {"wifi up"}, 0},
      {0x70, {0x07}, {0x01}, {"uwb_wifi_switch=7"}, {"wifi up"}, 0},
      {0x70, {0x00}, {0x01}, {"uwb_wifi_switch=0"}, {"wifi down"}, 0},
      {0x70, {}, {}, {}, {}, 0},
      // The answer to "encrypt" already travels encrypted, the answer to "clear" in clear.
      {0x67, {0xF0}, {}, {"AESEncryptEnableValue=2"}, {}, 2},
      {0x67, {0x33}, {}, {}, {}, 2},
      {0x67, {0xF1}, {}, {"AESEncryptEnableValue=0"}, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.code) + " " + testing::PrintToString(c.payload));
    hooks.calls.clear();
    Dispatch d = Run(c.code, c.payload);
    // A 0x67 reply is a bare header, so an empty expected payload cannot be read as "no reply" for
    // that code.
    if (c.code == 0x67 || !c.reply.empty()) {
      ExpectReply(d, c.code, c.reply, c.reply_mode);
    } else {
      EXPECT_TRUE(d.reply.empty());
    }
    EXPECT_EQ(d.sets, c.sets);
    EXPECT_EQ(hooks.calls, c.radio);
  }
  Dispatch bad = Run(0x67, {});
  EXPECT_TRUE(bad.reply.empty());
}

TEST_F(CommandsTest, HeartAddress0x69) {
  // Two entries follow each other, outer and then inner, each with a length byte, the host and a
  // two-byte port. 0x6978 is 27000, and the whole request has 19 bytes.
  Bytes ok = {9, '1', '2', '7', '.', '0', '.', '0', '.', '2', 0x69, 0x78, 4, 'h', 'o', 's', 't', 0x69, 0x79};
  Dispatch d = Run(0x69, ok);
  // The reply is the result byte followed by the request as it came, for success and refusal
  // alike.
  Bytes want = {0x01};
  want.insert(want.end(), ok.begin(), ok.end());
  ExpectReply(d, 0x69, want);
  EXPECT_EQ(d.sets, (std::vector<std::string>{"SysServerIPOuter=127.0.0.2", "SysServerPortOuter=27000",
                                               "SysServerIPInner=host", "SysServerPortInner=27001"}));
  EXPECT_EQ(store->GetServerIPOuter(), "127.0.0.2");
  EXPECT_EQ(store->GetServerPortInner(), 27001);

  struct Case {
    const char *name;
    Bytes payload;
  };
  Bytes past_inner = ok;
  // The inner length stands at byte 12, behind 1 + 9 + 2 bytes of the outer entry. Seven
  // characters from byte 13 would need the port at bytes 20 and 21, but the payload ends after 19.
  past_inner[12] = 7;  // inner length runs past the payload
  Bytes past_outer = ok;
  // A length of 200 reaches far past the 19 bytes, so the refusal must come before the outer host
  // is copied.
  past_outer[0] = 200;
  const Case refused[] = {{"9 bytes", Bytes(ok.begin(), ok.begin() + 9)}, {"inner past", past_inner},
                          {"outer past", past_outer}};
  for (const Case &c : refused) {
    SCOPED_TRACE(c.name);
    Dispatch r = Run(0x69, c.payload);
    Bytes w = {0x00};
    w.insert(w.end(), c.payload.begin(), c.payload.end());
    ExpectReply(r, 0x69, w);
    EXPECT_TRUE(r.sets.empty());
    // The inner host of the accepted request is still in place, so a refused one stores neither
    // entry, even when its outer half is valid.
    EXPECT_EQ(store->GetServerIPInner(), "host");
  }

  // A 300-byte payload: the whole request comes back behind the result.
  Bytes big(300, 'x');
  // The outer host takes bytes 1 to 200 with its port at 201, and the inner length 90 at 203 puts
  // its port at 294. The entries end at byte 295, so four spare bytes follow and are accepted.
  big[0] = 200;
  big[201] = 0x10;
  big[202] = 0x00;
  big[203] = 90;
  big[294] = 0x10;
  big[295] = 0x01;
  Dispatch b = Run(0x69, big);
  // 30 header bytes, one result byte and the 300 bytes of the request make 331.
  EXPECT_EQ(b.reply.size(), 331u);
  EXPECT_EQ(b.reply[30], 1);
}

TEST_F(CommandsTest, EndDeviceCommands0x62And0x63) {
  void *ctx = zmq_ctx_new();
  hooks.context = ctx;
  void *radio = zmq_socket(ctx, ZMQ_PAIR);
  // This side plays the radio thread and binds the address before any command runs, so the
  // dispatcher finds a peer when it sends.
  ASSERT_EQ(zmq_bind(radio, "inproc://data_frm_net"), 0);
  // Receives give up after two seconds, so a message that was not sent fails the test instead of
  // hanging it.
  int timeout = 2000;
  zmq_setsockopt(radio, ZMQ_RCVTIMEO, &timeout, sizeof timeout);

  // Mirrors the layout of the message in memory, so order, sizes and padding must match the
  // sender's. It carries a pointer and not the bytes themselves, which works because both ends are
  // in one process.
  struct Msg {
    uint8_t CmdIndex;
    uint8_t pad;
    uint16_t len;
    unsigned char *data;
  };
  // Returns the number of bytes received, or -1 when the timeout passes.
  auto receive = [&](Msg &m) { return zmq_recv(radio, &m, sizeof m, 0); };

  struct Case {
    unsigned char code;
    Bytes payload;
    unsigned char index;
    Bytes data;
  };
  // 0x62 skips four bytes and forwards the rest under index 6. 0x63 takes its index from byte 4,
  // here 9, and forwards what starts at byte 6.
  const Case cases[] = {
      {0x62, {0, 0, 0, 0, 0xA1, 0xA2, 0xA3}, 6, {0xA1, 0xA2, 0xA3}},
      {0x63, {0, 0, 0, 0, 0x09, 0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}, 9, {0xB1, 0xB2, 0xB3, 0xB4, 0xB5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    Dispatch d = Run(c.code, c.payload);
    Msg m;
    // This check is fatal because m is uninitialised until a message has arrived, and the lines
    // below follow its pointer.
    ASSERT_EQ(receive(m), static_cast<int>(sizeof m));
    EXPECT_EQ(m.CmdIndex, c.index);
    EXPECT_EQ(m.len, c.data.size());
    EXPECT_EQ(Bytes(m.data, m.data + m.len), c.data);
    free(m.data);  // the receiver owns the block
    if (c.code == 0x62) {
      EXPECT_TRUE(d.reply.empty());
    } else {
      // 0x63 echoes the device bytes behind a zero: 30 + 1 + 5 = 36. 0x62 gives no reply at this
      // point.
      Bytes want = {0x00};
      want.insert(want.end(), c.data.begin(), c.data.end());
      ExpectReply(d, 0x63, want);
      EXPECT_EQ(d.reply.size(), 36u);
    }
  }

  // Frames that end before their device frame starts carry nothing to forward.
  EXPECT_TRUE(Run(0x62, {0, 0, 0, 0}).reply.empty());
  EXPECT_TRUE(Run(0x63, {0, 0, 0, 0, 0x09, 0}).reply.empty());

  // A failed send frees the block in the dispatcher and still answers 0x63.
  // The context's end reaches each socket at its next command check, which a
  // socket makes at most about once a millisecond: a probe socket shows when it
  // has arrived, and the dispatcher's socket has been quiet longer than that.
  void *probe = zmq_socket(ctx, ZMQ_PAIR);
  // The peer goes first, so no receiver is left that could take over the block of the last
  // command.
  zmq_close(radio);
  zmq_ctx_shutdown(ctx);
  bool ended = false;
  for (int i = 0; i < 2000 && !ended; ++i) {
    // The probe has no peer, so a blocking send would wait. With ZMQ_DONTWAIT it fails at once,
    // and the loop goes on until the error is ETERM, which marks the end of the context.
    ended = zmq_send(probe, "x", 1, ZMQ_DONTWAIT) == -1 && zmq_errno() == ETERM;
    if (!ended) usleep(1000);
  }
  ASSERT_TRUE(ended);
  zmq_close(probe);
  // 20 ms is well above the interval of about a millisecond between command checks, so the
  // dispatcher's socket will notice the end on its next send.
  usleep(20000);
  Dispatch f = Run(0x63, {0, 0, 0, 0, 0x02, 0, 0xC1});
  EXPECT_NE(f.log.find("]Send server data to DataInteract thread failed !\r\n"), std::string::npos) << f.log;
  ExpectReply(f, 0x63, {0x00, 0xC1});
  codec.reset();  // closes the dispatcher's socket before the context ends
  // zmq_ctx_term waits until the context's sockets are closed, so one left open would block the
  // test here.
  zmq_ctx_term(ctx);
}

TEST_F(CommandsTest, AnswersAndCodesWithoutHandler) {
  struct Case {
    unsigned char code;
    unsigned char subcode;
    unsigned char version;
    std::vector<std::string> services_calls;
    const char *line;
  };
  // Versions 0 and 2 pass and 3 is refused. An answer code with subcode 0 and a request code with
  // subcode 1 each get their own error line. Code 0x90 is printed as -112 because it passes
  // through a signed char.
  const Case cases[] = {
      {0x03, 1, 2, {"heart 2"}, "] In Heart Beat GET Respond = 1, socket_key = 2, prot_version = 2\r\n"},
      {0x04, 1, 0, {"run 2"}, "] In UWB run message  GET Respond = 1, socket_key = 2, prot_version = 0\r\n"},
      {0x01, 1, 2, {}, "] In Data Upload GET Respond = 1, socket_key = 2, prot_version = 2\r\n"},
      {0x03, 0, 2, {}, "] In Heart Beat GET Respond Error = 0, socket_key = 2\r\n"},
      {0x03, 1, 3, {}, "] Uknow prot_version = 3\r\n"},
      {0x53, 0, 3, {}, "]Uknow prot_version = 3\r\n"},
      {0x53, 1, 2, {}, "]In Zor Config Wireless GET Request Error = 1, socket_key = 2\r\n"},
      {0x02, 1, 2, {}, "<INFO>\t<Configurator>\t Uknow Code = 2\tsocket_key = 2\n"},
      {0x06, 1, 2, {}, "<INFO>\t<Configurator>\t Uknow Code = 6\tsocket_key = 2\n"},
      {0x90, 0, 2, {}, "<INFO>\t<Configurator>\t Uknow Code = -112\tsocket_key = 2\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    services->calls.clear();
    Dispatch d = Run(PlatformFrame(c.code, c.subcode, {}, c.version), 2);
    EXPECT_TRUE(d.reply.empty());
    EXPECT_EQ(services->calls, c.services_calls);
    EXPECT_NE(d.log.find(c.line), std::string::npos) << d.log;
  }
  // A frame too short for its header is not read.
  Bytes shortframe = PlatformFrame(0x65, 0, {});
  // The cut removes subcode and version but leaves the reboot code in byte 19. A dispatcher that
  // acted on the code alone would show up as a reboot in hooks.calls.
  shortframe.resize(20);
  EXPECT_TRUE(Run(shortframe).reply.empty());
  EXPECT_TRUE(hooks.calls.empty());
}

TEST_F(CommandsTest, ServerTimeAnswerGoesToTheClock) {
  Dispatch d = Run(PlatformFrame(0x0C, 1, {0x01, 0x02, 0x00, 0x00}), 3);
  EXPECT_TRUE(d.reply.empty());
  // The frame has 22 + 4 = 26 bytes, came in on key 3, and its first payload byte is 1.
  EXPECT_EQ(services->calls, std::vector<std::string>{"server utc 26 3 1"});
  services->calls.clear();
  Run(PlatformFrame(0x0C, 0, {0x01, 0x02, 0x00, 0x00}), 3);  // a request, not an answer
  EXPECT_TRUE(services->calls.empty());
}

// The number comes from the codec's own count, which starts at 1 in a new fixture; the 7 in the
// request is not copied. Commands with different codes share that count.
TEST_F(CommandsTest, RepliesNumberTheirFrames) {
  Dispatch a = Run(0x70, {0x01});
  Dispatch b = Run(0x65, {});
  uint64_t sa = 0, sb = 0;
  // The number fills bytes 9 to 16, most significant byte first.
  for (int i = 9; i < 17; ++i) {
    sa = sa << 8 | a.reply[i];
    sb = sb << 8 | b.reply[i];
  }
  EXPECT_EQ(sa, 1u);
  EXPECT_EQ(sb, 2u);
}

// Every command's version line, and where its info line stands: before the
// version check (0x64), after the alive flag (0x04), after the handler and
// before the outcome line (0x52), otherwise before everything the command does.
TEST_F(CommandsTest, InfoAndVersionLinesOfEveryCommand) {
  struct Case {
    unsigned char code;
    unsigned char subcode;
    // Two spellings of the version line exist, with and without a space behind the bracket; true
    // selects the one without.
    bool version_line_b;
    const char *info;  // its start, behind "]"
  };
  const Case cases[] = {
      {0x01, 1, false, " In Data Upload GET Respond = 1"},
      {0x03, 1, false, " In Heart Beat GET Respond = 1"},
      {0x04, 1, false, " In UWB run message  GET Respond = 1"},
      {0x05, 1, false, " In UWB Bootloader GET Respond = 1"},
      {0x07, 1, false, " In end device firmware GET Respond = 1"},
      {0x0C, 1, false, " In SERVER UTC GET Respond = 1"},
      {0x51, 0, false, " In UWB Status GET Request = 0"},
      {0x52, 0, true, " In UWB Config datas send destination GET Request = 0"},
      {0x53, 0, true, "In UWB Config Wireless GET Request =0 "},
      {0x54, 0, true, "In UWB Config Work Mode GET Request = 0"},
      {0x55, 0, true, "In UWB Config CODE_CONFIG_MULTI_TERMINAL_PARAM GET Request = 0"},
      {0x58, 0, true, "In Close Config Wireless GET Request = 0"},
      {0x60, 0, true, "In Config Bootloader GET Request = 0"},
      {0x62, 0, true, "In UWB In Ack Terminal GET Request  = 0"},
      {0x63, 0, true, "In UWB Config CODE_MAC_CMD GET Request = 0"},
      {0x64, 0, false, "In UWB Config Net Work Mode GET Request = 0"},
      {0x65, 0, false, "In UWB Config AP Reboot GET Request = 0"},
      {0x66, 0, false, " In UWB Config AP System GET Request = 0"},
      {0x67, 0, false, " Config AES GET Request = 0"},
      {0x69, 0, true, " In UWB Config datas heart address GET Request = 0"},
      {0x70, 0, true, " In UWB Config WIFI , GET Request = 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(static_cast<int>(c.code)));
    // Version 3 is refused for each of these codes, so the handlers do not run and the empty
    // payload does not matter.
    Dispatch d = Run(PlatformFrame(c.code, c.subcode, {}, 3), 2);
    EXPECT_TRUE(d.reply.empty());
    const std::string line = c.version_line_b ? "]Uknow prot_version = 3\r\n" : "] Uknow prot_version = 3\r\n";
    EXPECT_NE(d.log.find(line), std::string::npos) << d.log;
    if (!c.version_line_b) {
      EXPECT_EQ(d.log.find("]Uknow prot_version"), std::string::npos) << d.log;
    }
    const size_t info = d.log.find(std::string("]") + c.info);
    if (c.code == 0x64) {
      // find gives the largest possible value when nothing is found, so a missing info line also
      // fails this comparison.
      EXPECT_LT(info, d.log.find(line)) << d.log;
    } else {
      EXPECT_EQ(info, std::string::npos) << d.log;
    }
  }

  services->mark_in_log = true;
  // The heartbeat answer is named before its flag is set, the run message answer after.
  Dispatch heart = Run(PlatformFrame(0x03, 1, {}), 2);
  EXPECT_LT(heart.log.find("] In Heart Beat GET Respond = 1"), heart.log.find("<call heart 2>")) << heart.log;
  Dispatch run = Run(PlatformFrame(0x04, 1, {}), 2);
  EXPECT_LT(run.log.find("<call run 2>"), run.log.find("] In UWB run message  GET Respond = 1")) << run.log;
  // The data server address: handler, info line, outcome, reconnection.
  Dispatch dest = Run(0x52, {0x03});
  const size_t handler = dest.log.find("] In Unpackage ZorLora SendDestination, in_len < 10!");
  const size_t info = dest.log.find("] In UWB Config datas send destination GET Request = 0");
  const size_t outcome = dest.log.find("]Handle Send Destination  Error, ret = -1");
  const size_t reconnect = dest.log.find("<call update data link>");
  EXPECT_LT(handler, info) << dest.log;
  EXPECT_LT(info, outcome) << dest.log;
  EXPECT_LT(outcome, reconnect) << dest.log;
  // A missing reconnection would satisfy the comparison above, since "not found" is larger than
  // any position. This check rules that out.
  EXPECT_NE(reconnect, std::string::npos) << dest.log;
  // Any other command names itself before it acts.
  Dispatch wireless = Run(0x53, {0x00});
  EXPECT_LT(wireless.log.find("]In UWB Config Wireless GET Request =0 "),
            wireless.log.find("]Wireless param config data len error!, len:1"))
      << wireless.log;
  services->mark_in_log = false;
}

// ---------------------------------------------------------------- older forms

TEST_F(CommandsTest, OlderCloseModeHandler) {
  struct Case {
    Bytes payload;
    int result;
    unsigned char err;
    const char *set;
    const char *line;
  };
  // The handler is called directly, so the error code comes back through err and there is no reply
  // frame. The second row has a spare byte 0x77, which is ignored: this form needs at least one
  // byte, not exactly one.
  const Case cases[] = {
      {{0x00}, 0, 0, "uwb_gateway_auto_close_mode=0", "]Config Open Or Close Wireless is effective , data:0\r\n"},
      {{0x03, 0x77}, 0, 0, "uwb_gateway_auto_close_mode=3", "]Config Open Or Close Wireless is effective , data:3\r\n"},
      {{0x04}, -1, 0xF2, nullptr, "]Config Open Or Close Wireless is not effective , data:4\r\n"},
      {{}, -1, 0xF1, nullptr, "]Open Or Close Wireless config data len error!, len:0\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.payload));
    hooks.updates = 0;
    unsigned char err = 0;
    // The start value 1 is neither success nor failure, so the result must come from the call.
    int result = 1;
    // An empty payload is passed as a null pointer, so the length has to be tested before the
    // first byte is read.
    const char *p = c.payload.empty() ? nullptr : reinterpret_cast<const char *>(c.payload.data());
    Dispatch d = Call([&] {
      result = codec->UnpackageConfigOpenOrClose2640ModeThrough(p, static_cast<int>(c.payload.size()), &err);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(d.sets, c.set ? std::vector<std::string>{c.set} : std::vector<std::string>{});
    EXPECT_EQ(hooks.updates, c.set ? 1 : 0);
    EXPECT_NE(d.log.find(c.line), std::string::npos) << d.log;
    EXPECT_EQ(d.log.find("Close Wireless Success"), std::string::npos) << d.log;  // no reply, no reply line
  }
}

TEST_F(CommandsTest, OlderNetModeHandlerHasNo4GTest) {
  struct Case {
    Bytes payload;
    int result;
    unsigned char err;
    std::vector<std::string> sets;
  };
  const Case cases[] = {
      {{0x01, 0x02}, 0, 0, {"EthernetOr4GNet=1", "SIMChoseOrder=2"}},
      {{0x02, 0x01}, 0, 0, {"EthernetOr4GNet=2", "SIMChoseOrder=1"}},
      {{0x03, 0x01}, -1, 0xF2, {}},
      {{0x00, 0x01}, -1, 0xF2, {}},
      {{0x01}, -1, 0xF1, {}},
  };
  // The support flag is off for the whole test, yet the first two cases are written. The
  // dispatcher's 0x64 command would refuse them in the same state.
  store->GetParamterZorLoraPtr()->m_is_support_4g.store(0);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.payload));
    unsigned char err = 0;
    int result = 1;
    Dispatch d = Call([&] {
      result = codec->UnpackageNetWorkModeThrough(reinterpret_cast<const char *>(c.payload.data()),
                                                  static_cast<int>(c.payload.size()), &err);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(d.sets, c.sets);
  }
}

// The older generation reads the protocol version from its source.
class VersionSource : public CConfigProtocolSource {
 public:
  // The version given here chooses the header form: below 19 the short I& header of 8 bytes, from
  // 19 on the header of 14 bytes. The other getters return fixed values.
  explicit VersionSource(unsigned char v) : version(v) {}
  unsigned char GetAESKeyRequest() override { return 2; }
  void GetLanIp(char *out4) override { std::memset(out4, 0, 4); }
  char GetAutoOrNormalMode() override { return 0; }
  unsigned char GetApSendProtocolVersion() override { return version; }
  void GetTransceiverHardwareVersioin(char *out2) override { std::memset(out2, 0, 2); }
  void GetTransceiverFirewareVersioin(char *out4) override { std::memset(out4, 0, 4); }
  unsigned char version;
};

// An older download command frame of len bytes: code byte 0 after the header,
// FileId 'a'.. and FileMd5 '0'.. where the header form puts them.
Bytes OlderDownloadFrame(bool newer_header, size_t len) {
  // Bytes that belong to no field hold 0x5A, so a field read from the wrong offset does not match
  // the expected text.
  Bytes f(len, 0x5A);
  size_t header = newer_header ? 14 : 8;
  // This write has no bounds check, unlike the two in the loop, so len must be at least header +
  // 2: 16 for the newer form and 10 for the older.
  f[header + 1] = 0x00;
  for (size_t i = 0; i < 32; ++i) {
    // The id starts four bytes behind the header and the MD5 text 36 bytes behind it. With an
    // 8-byte header they cover bytes 12 to 43 and 44 to 75; with 14 bytes, 18 to 49 and 50 to 81.
    // Parts past a short frame's end are left out.
    if (header + 4 + i < len) f[header + 4 + i] = static_cast<unsigned char>('a' + i % 26);
    if (header + 36 + i < len) f[header + 36 + i] = static_cast<unsigned char>('0' + i % 10);
  }
  return f;
}

// The same 32 characters the frame builder writes: the alphabet, then a to f again.
const std::string kOlderFileId = "abcdefghijklmnopqrstuvwxyzabcdef";
const std::string kOlderFileMd5 = "01234567890123456789012345678901";

TEST_F(CommandsTest, OlderDownloadCommandReadsTheFieldsOfItsHeaderForm) {
  struct Case {
    unsigned char version;
    size_t len;
    int result;
  };
  const Case cases[] = {
      {18, 80, 0},   // I& header: MD5 ends at byte 75
      {18, 79, -1},  // below the 80 bytes the command needs
      {19, 82, 0},   // 14-byte header: MD5 ends at byte 81
      {19, 81, -1},  // 80 bytes and more, but the MD5 would run past the end
      {19, 80, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.len));
    VersionSource source(c.version);
    codec->SetSource(&source);
    services->calls.clear();
    Bytes frame = OlderDownloadFrame(c.version >= 19, c.len);
    int result = 1;
    // Exactly len bytes: a read past the end shows under the sanitizers.
    std::unique_ptr<char[]> in(new char[c.len]);
    std::memcpy(in.get(), frame.data(), c.len);
    Dispatch d = Call([&] { result = codec->UnpackageBootloaderUpdataCommand(in.get(), static_cast<int>(c.len)); });
    // The source lives just for this pass of the loop, so the codec must let go of it before the
    // next one.
    codec->SetSource(nullptr);
    EXPECT_EQ(result, c.result);
    if (c.result == 0) {
      // The id and MD5 are stored first and the download starts after that, since the download
      // depends on knowing the file.
      EXPECT_EQ(services->calls,
                (std::vector<std::string>{"file id " + kOlderFileId + " md5 " + kOlderFileMd5, "older download"}));
      EXPECT_NE(d.log.find("<INFO>\t<Configurator Bootloader>\tBeging to init BootloaderTcpInit()........\n"),
                std::string::npos)
          << d.log;
    } else {
      EXPECT_TRUE(services->calls.empty());
      EXPECT_TRUE(d.log.empty()) << d.log;
    }
  }
}

TEST_F(CommandsTest, OlderBootloaderFrameAnswersWithTheOlderAcknowledgement) {
  struct Case {
    const char *name;
    unsigned char version;
    size_t len;
    unsigned char subcode;
    int keep_result;
    int result;
    unsigned char type;
    unsigned char kind;  // 0xD4 acknowledgement, 0xD5 negative
    const char *line;
  };
  // The type is 0x31 once the download subcode is recognised, even if the command then fails; an
  // unknown subcode or a frame without a code byte gives 0x00. Each of these failures still
  // produces a negative acknowledgement, 0xD5, in the header form of the chosen version.
  const Case cases[] = {
      {"download, I& header", 18, 80, 0, 0, 0, 0x31, 0xD4,
       "<DEBUG>\t<Configurator>\tSUBCODE_UPDATA_COMMAND: 0\n<INFO>\t<Configurator Bootloader>\tBeging to init "
       "BootloaderTcpInit()........\n<DEBUG>\t<Configurator>\tSUBCODE_UPDATA_COMMAND success"},
      {"download, newer header", 19, 82, 0, 0, 0, 0x31, 0xD4, "SUBCODE_UPDATA_COMMAND success"},
      {"kept id fails", 19, 82, 0, -1, -1, 0x31, 0xD5, "<DEBUG>\t<Configurator>\tSUBCODE_UPDATA_COMMAND failed"},
      {"frame too short", 18, 60, 0, 0, -1, 0x31, 0xD5, "SUBCODE_UPDATA_COMMAND failed"},
      {"unknown subcode", 18, 80, 0x1F, 0, -1, 0x00, 0xD5,
       "<ERROR>\t<Configurator>\tIn UnpackageBootloader Unknow to unpackage header2 ! 1f\n"},
      {"no code byte", 19, 15, 0, 0, -1, 0x00, 0xD5,
       "<ERROR>\t<Configurator>\tIn UnpackageBootloader frame too short ! 15\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    VersionSource source(c.version);
    codec->SetSource(&source);
    services->keep_file_result = c.keep_result;
    // The frame is built with at least 16 bytes so that the code byte at 15 can be written, and is
    // cut to its real length afterwards. The 15-byte case therefore ends right before that byte.
    Bytes frame = OlderDownloadFrame(c.version >= 19, std::max<size_t>(c.len, 16));
    frame[(c.version >= 19 ? 14 : 8) + 1] = c.subcode;
    frame.resize(c.len);
    std::unique_ptr<char[]> in(new char[c.len]);
    std::memcpy(in.get(), frame.data(), c.len);
    char out[64];
    std::memset(out, 0xEE, sizeof out);
    int outlen = 0;
    // 0x77 is a type that no row expects, so an unset type would be noticed on every path.
    ServerPacketType type = static_cast<ServerPacketType>(0x77);
    int result = 1;
    Dispatch d =
        Call([&] { result = codec->UnpackageBootloader(in.get(), static_cast<int>(c.len), type, out, outlen); });
    codec->SetSource(nullptr);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(static_cast<unsigned char>(type), c.type);
    EXPECT_NE(d.log.find(c.line), std::string::npos) << d.log;
    // kind, legacy code 0x00, count 8, eight zero bytes behind the header form.
    Bytes tail = {c.kind, 0x00, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes want;
    if (c.version < 19) {
      want = {'I', '&'};
      want.insert(want.end(), kMac, kMac + 6);
    } else {
      // 0x15 is 21, the number of bytes behind it: three more header bytes, the six of the address
      // and the twelve of the tail.
      want = {0x19, 0x18, 0x00, 0x00, 0x15, 'I', 0x27, c.version};
      want.insert(want.end(), kMac, kMac + 6);
    }
    want.insert(want.end(), tail.begin(), tail.end());
    ASSERT_EQ(outlen, static_cast<int>(want.size()));
    EXPECT_EQ(Bytes(out, out + outlen), want);
  }
  services->keep_file_result = 0;
}

TEST_F(CommandsTest, OlderStatusReplyWithTheShortHeader) {
  CParameterZorLora &record = *store->GetParamterZorLoraPtr();
  record.m_tag_ip = "10.20.30.40";
  record.m_tag_port = 0x00012345;
  record.m_tag_tcp = 1;
  record.m_is_support_4g.store(1);
  record.m_zor_version_result.store(0x21);
  record.m_ap_send_protocol_version.store(0x14);
  record.m_auto_or_normal_mode.store(0x03);
  for (int i = 0; i < kNodeParasCount; ++i) {
    // The values depend on both node and position, so swapped nodes or fields would not compare
    // equal.
    for (int k = 0; k < kNodeParasRaw; ++k) record.m_node_paras[i]->raw[k] = static_cast<uint8_t>(0x10 * i + k);
    for (int k = 0; k < kNodeParasDecoded; ++k) record.m_node_paras[i]->decoded[k] = 0x010203 * (i + 1) + k;
  }
  Info().uwb_gateway_auto_close_mode.store(2);
  // Runs inside Call so that its output is captured; the settings it writes are not checked here.
  Call([&] { store->ConfirmEthernetOr4GNet(2, 1); });
  VersionSource source(19);
  codec->SetSource(&source);
  char out[1024];
  std::memset(out, 0xEE, sizeof out);
  int len = 0;
  int result = 1;
  Dispatch d = Call([&] { result = codec->GetZorLoraStatusThrough(record, out, len); });
  codec->SetSource(nullptr);
  EXPECT_EQ(result, 0);

  // The short header has 22 bytes and no device address. The first number is 1, since this codec
  // has sent nothing before, and the body length in bytes 3 to 6 is expected to stay zero.
  Bytes want = {0x19, 0x18, 0x02, 0, 0, 0, 0, 'I', '2', 0, 0, 0, 0, 0, 0, 0, 1, 0x80, 0x00, 0x51, 0x01, 0x02};
  // The address text is preceded by its length, 11 for 10.20.30.40.
  want.push_back(11);
  for (char ch : std::string("10.20.30.40")) want.push_back(static_cast<unsigned char>(ch));
  // Starts with two four-byte numbers, high byte first: the port 0x00012345 and then the tcp value
  // 1. The single-byte fields follow.
  Bytes fixed = {0x00, 0x01, 0x23, 0x45, 0x00, 0x00, 0x00, 0x01, 0x01, 0x21, 0x14, 0x03, 0x02, 0x01, 0x02};
  want.insert(want.end(), fixed.begin(), fixed.end());
  for (int i = 0; i < kNodeParasCount; ++i) {
    for (int k = 0; k < kNodeParasRaw; ++k) want.push_back(static_cast<unsigned char>(0x10 * i + k));
    for (int k = 0; k < kNodeParasDecoded; ++k) {
      // Each decoded value travels as three bytes, high byte first, so 0x010203 becomes 01 02 03
      // and the top byte of the integer is dropped.
      uint32_t v = static_cast<uint32_t>(0x010203 * (i + 1) + k);
      want.push_back(static_cast<unsigned char>(v >> 16));
      want.push_back(static_cast<unsigned char>(v >> 8));
      want.push_back(static_cast<unsigned char>(v));
    }
  }
  // No modem answered yet: both SIM cards are off, with no ICCID.
  for (unsigned char card : {1, 2}) {
    // State, signal and network mode are read from the store, so the test does not fix their start
    // values. The zero behind them is the length of the missing ICCID.
    want.push_back(store->Get4GInfoCardOnOffFlag(card));
    want.push_back(static_cast<unsigned char>(store->Get4GInfoRSSI(card)));
    want.push_back(static_cast<unsigned char>(store->GetCNSMODValue(card)));
    want.push_back(0);
  }
  ASSERT_EQ(len, static_cast<int>(want.size()));
  EXPECT_EQ(Bytes(out, out + len), want);
  // The log repeats the reply as hexadecimal text, so its data starts with 1918, the first two
  // header bytes.
  EXPECT_NE(
      d.log.find("<INFO>\t<Configurator>\tGet Through Zor Status len = " + std::to_string(len) + "  datas = 1918"),
      std::string::npos)
      << d.log;
}

}  // namespace
