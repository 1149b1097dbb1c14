// The end-device interaction: frames built here from the air format, answers
// read back from the commands queued for the transceiver sender.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include <zmq.h>

#include "configurator/parameters_config.h"
#include "support/capture_output.h"
#include "zor_lora/datas_buffer.h"
#include "zor_lora/parameter_zor_lora.h"
#include "zor_lora/zor_lora_api.h"
#include "zor_lora/zor_lora_interact.h"

namespace {

using Bytes = std::vector<uint8_t>;
using MacCmd = CLoraFrameParse::mac_cmd_t;

// The cell and gateway numbers have two different bytes each, so a swapped byte order in the
// header would fail the match instead of passing by chance.
constexpr uint16_t kCell = 0x0102;
constexpr uint16_t kGateway = 0x0304;
constexpr uint32_t kOwnAddr = 0x9BD71FB6;
constexpr uint8_t kOwnChannel = 36;

// Bitwise CRC-16, high bit first: polynomial 0x1021, start value 0x1D0F, no final inversion. It is
// written out here on its own, so an error in the production CRC can't cancel itself out in both
// the frames sent and the answers checked.
uint16_t RefCrc(const uint8_t *p, size_t n) {
  uint16_t crc = 0x1D0F;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

// Takes the frame by value and appends the CRC over everything before it, high byte first. Call it
// last: a byte changed afterwards makes the CRC wrong, which the malformed-frame test uses on
// purpose.
Bytes WithCrc(Bytes f) {
  const uint16_t crc = RefCrc(f.data(), f.size());
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
  return f;
}

Bytes MacBytes(uint32_t mac) {
  return {static_cast<uint8_t>(mac >> 24), static_cast<uint8_t>(mac >> 16), static_cast<uint8_t>(mac >> 8),
          static_cast<uint8_t>(mac)};
}

// Writes cell, gateway and MAC big-endian into bytes 5 to 12. The frame must already hold at least
// 13 bytes, because the bytes are assigned in place and not appended.
void PutHead(Bytes &f, uint16_t cell, uint16_t gateway, uint32_t mac) {
  f[5] = static_cast<uint8_t>(cell >> 8);
  f[6] = static_cast<uint8_t>(cell);
  f[7] = static_cast<uint8_t>(gateway >> 8);
  f[8] = static_cast<uint8_t>(gateway);
  Bytes m = MacBytes(mac);
  std::copy(m.begin(), m.end(), f.begin() + 9);
}

// A MAC frame carrying one command.
Bytes MacFrame(uint32_t mac, uint8_t id, const Bytes &data, uint8_t reply = REPLY_TYPE_GATEWAY,
               uint16_t cell = kCell, uint16_t gateway = kGateway) {
  // The command's own four-byte header precedes its data, and its length byte counts the data
  // alone. With the 15-byte frame header, 4 trailer bytes and 2 CRC bytes, a command with n data
  // bytes makes a frame of n + 25.
  Bytes payload = {0x10, id, 0x00, static_cast<uint8_t>(data.size())};
  payload.insert(payload.end(), data.begin(), data.end());
  const size_t plen = payload.size();
  Bytes f(15, 0);
  f[0] = 0xF8;
  // The payload length is split: the low six bits go into byte 13, bit 6 into bit 0 of this byte
  // and bit 7 into bit 2. A payload of 200 (0xC8) gives 0x05 here and 8 in byte 13.
  f[2] = static_cast<uint8_t>((((plen >> 7) & 1) << 2) | ((plen >> 6) & 1));
  f[3] = 0x00;
  f[4] = 0x05;
  PutHead(f, cell, gateway, mac);
  f[13] = static_cast<uint8_t>((reply << 6) | (plen & 0x3F));
  f[14] = 1 << 3;
  f.insert(f.end(), payload.begin(), payload.end());
  f.insert(f.end(), {0, 0, 0, 9});
  return WithCrc(f);
}

// Inputs for PeriodReport. The tests fill it positionally, as in {mac, reply, cfg_cnt, param_req,
// dev_type}, so a new or moved field must not shift the existing ones; fields left out keep the
// defaults below.
struct Report {
  uint32_t mac;
  uint8_t reply = REPLY_TYPE_GATEWAY;
  uint8_t cfg_cnt = 0;
  bool param_req = false;
  uint8_t dev_type = 1;
  uint16_t cell = kCell;
  uint16_t gateway = kGateway;
  size_t payload = 17;
};

// Builds a report with a 17-byte header, the payload, 4 trailer bytes and the CRC, so the default
// payload of 17 gives a 40-byte frame. The payload is a counting pattern, which makes a shifted or
// cut copy visible when forwarded frames are compared.
Bytes PeriodReport(const Report &r) {
  Bytes f(17, 0);
  f[0] = 0xF9;
  f[3] = 0x10;
  PutHead(f, r.cell, r.gateway, r.mac);
  f[13] = static_cast<uint8_t>((r.reply << 6) | (r.payload & 0x3F));
  // The length bits above the low six sit elsewhere than in a MAC frame: bit 6 goes to bit 5 of
  // this byte and bit 7 to bit 0, next to the request flag in bit 7. Mixing up the two layouts
  // breaks payloads of 64 bytes and more.
  f[14] = static_cast<uint8_t>((r.param_req ? 0x80 : 0) | (((r.payload >> 6) & 1) << 5) | ((r.payload >> 7) & 1));
  f[15] = r.cfg_cnt;
  f[16] = static_cast<uint8_t>(r.dev_type << 3);
  for (size_t i = 0; i < r.payload; ++i) f.push_back(static_cast<uint8_t>(i));
  f.insert(f.end(), {0, 0, 0, 1});
  return WithCrc(f);
}

// The transceiver message of code 7: channel, RSSI, length, frame.
data_msg_t DeviceMsg(const Bytes &frame, uint8_t rssi = 0xC4, int len_fix = 0) {
  const size_t n = frame.size() + 3;
  uint8_t *p = static_cast<uint8_t *>(malloc(n));
  p[0] = 36;
  p[1] = rssi;
  // len_fix makes the stated length disagree with the bytes really present. With 1, a 40-byte
  // frame is announced as 41, which the handler has to refuse.
  p[2] = static_cast<uint8_t>(frame.size() + len_fix);
  memcpy(p + 3, frame.data(), frame.size());
  // The malloc block goes to the handler along with the message; nothing in the tests frees it
  // afterwards.
  return data_msg_t{p, static_cast<uint32_t>(n)};
}

net_cmd_t NetMsg(uint8_t index, const Bytes &frame) {
  uint8_t *p = static_cast<uint8_t *>(malloc(frame.size()));
  memcpy(p, frame.data(), frame.size());
  return net_cmd_t{index, 0, static_cast<uint16_t>(frame.size()), p};
}

struct Forwarded {
  Bytes frame;
  uint8_t rssi;
  uint8_t last;
};

// Stands in for the clock, the parameter file, the firmware cache and the report road. Tests set
// the public fields to steer the results and read the recorded calls to see what the interaction
// asked for.
class FakeServices : public CInteractServices {
 public:
  bool GetSyncFlag() override { return synced; }
  time_t Now() override { return now; }
  int ReloadCustomParam(CParametersConfig *, CUWBInfo &info) override {
    // Counted before the result is chosen, so a reload that fails is counted too.
    ++reloads;
    if (reload_result != 0) return reload_result;
    // The lock is taken here, so the caller must not hold CustomParamMutex when it asks for a
    // reload: a std::mutex can't be locked twice by one thread. Copying the live table over the
    // backup makes the next comparison of the two succeed.
    std::lock_guard<std::mutex> lock(info.CustomParamMutex());
    memcpy(info.dev_custom_param_backup, info.dev_custom_param, sizeof info.dev_custom_param);
    return 0;
  }
  uint8_t ReceiveOtaData(const uint8_t *id, uint32_t offset, uint8_t len, uint8_t *out) override {
    ota_calls.push_back({Bytes(id, id + 32), offset, len});
    // A chunk is delivered whole or not at all. With a 1000-byte image, offset 990 and length 10
    // end exactly at 1000 and are served, while offset 991 ends at 1001 and returns 0.
    if (image.empty() || offset + len > image.size()) return 0;
    memcpy(out, image.data() + offset, len);
    return len;
  }
  void EvidenceReport(CParametersConfig *, const uint8_t *frame, uint32_t len, uint8_t rssi, uint8_t last) override {
    // The frame is copied because the pointer belongs to the caller, and the tests compare it
    // after the handler has returned.
    forwarded.push_back({Bytes(frame, frame + len), rssi, last});
  }

  struct OtaCall {
    Bytes id;
    uint32_t offset;
    uint8_t len;
  };
  bool synced = false;
  time_t now = 0x12345678;
  int reload_result = 0;
  int reloads = 0;
  Bytes image;
  std::vector<OtaCall> ota_calls;
  std::vector<Forwarded> forwarded;
};

// One code 4 command the interaction queued: the link and the end-device frame.
struct Sent {
  uint8_t code;
  uint8_t channel;
  uint32_t addr;
  uint8_t state;
  Bytes frame;
};

class InteractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store is a singleton that outlives each test, so all fields the tests change are put
    // back here. The radio object is new for each test, which is why no links or stored commands
    // carry over.
    store = CParametersConfig::GetInstance();
    info = store->GetParamterZorLoraPtr()->m_uwb_info.get();
    info->uwb_cell_number = kCell;
    info->uwb_gateway_number = kGateway;
    info->uwb_ble_data_communicate_channel = kOwnChannel;
    info->uwb_ble_data_communicate_addr = kOwnAddr;
    info->uwb_gateway_config_cnt = 0;
    info->uwb_gateway_param.config_state = 0;
    memset(info->uwb_gateway_param.data, 0, sizeof info->uwb_gateway_param.data);
    {
      std::lock_guard<std::mutex> lock(info->CustomParamMutex());
      memset(info->dev_custom_param, 0, sizeof info->dev_custom_param);
      memset(info->dev_custom_param_backup, 0, sizeof info->dev_custom_param_backup);
    }
    ZorLoraOptions options;
    options.store = store;
    // A path that doesn't exist keeps the test away from a real serial port; commands are read
    // from the socket instead.
    options.serial_path = "/nonexistent/ttyS1";
    radio = new CZorLoraApi(options);
    // The radio gets a pointer to the fixture's member, so it has to be deleted before the fixture
    // goes away, as TearDown does.
    radio->SetInteractServices(&services);
    ctx = zmq_ctx_new();
    pull = zmq_socket(ctx, ZMQ_PULL);
    // Both sockets must come from the same context, because inproc endpoints are visible only
    // within one. The handlers write to push and Drain reads from pull.
    ASSERT_EQ(zmq_bind(pull, "inproc://interact_test_cmd"), 0);
    push = zmq_socket(ctx, ZMQ_PUSH);
    ASSERT_EQ(zmq_connect(push, "inproc://interact_test_cmd"), 0);
  }
  void TearDown() override {
    // Commands still queued own malloc blocks, so they are drained while the sockets are open. The
    // sockets are closed before zmq_ctx_term, which would otherwise block waiting for them.
    Drain();
    zmq_close(push);
    zmq_close(pull);
    zmq_ctx_term(ctx);
    delete radio;
  }

  std::string Device(const Bytes &frame, uint8_t rssi = 0xC4, int len_fix = 0) {
    return zor_test::CaptureStdout([&] { radio->HandleDeviceMsg(DeviceMsg(frame, rssi, len_fix), push); });
  }
  std::string Net(uint8_t index, const Bytes &frame) {
    return zor_test::CaptureStdout([&] { radio->HandleNetMsg(NetMsg(index, frame), push); });
  }

  // Empties the queue without waiting. Each message is a Cmd_t struct whose data pointer passes to
  // the receiver, so the block is freed here after its contents are copied. A missing or too short
  // data block leaves just the code filled in.
  std::vector<Sent> Drain() {
    std::vector<Sent> out;
    CZorLoraFrameCodec::Cmd_t cmd;
    while (zmq_recv(pull, &cmd, sizeof cmd, ZMQ_DONTWAIT) == static_cast<int>(sizeof cmd)) {
      Sent s{cmd.CmdIndex, 0, 0, 0, {}};
      if (cmd.data != nullptr && cmd.len >= 7) {
        const uint8_t *d = cmd.data;
        s.channel = d[0];
        s.addr = static_cast<uint32_t>(d[1]) << 24 | d[2] << 16 | d[3] << 8 | d[4];
        s.state = d[5];
        // Seven bytes precede the frame: channel, four address bytes, state and length. A 20-byte
        // answer therefore has a length byte of 20 and a cmd.len of 27.
        EXPECT_EQ(d[6] + 7u, cmd.len) << "length byte of code 4";
        s.frame.assign(d + 7, d + cmd.len);
        // Checking the CRC here covers the answers of all tests that read through Drain or One, so
        // they need not repeat it.
        EXPECT_EQ(RefCrc(s.frame.data(), s.frame.size() - 2),
                  (s.frame[s.frame.size() - 2] << 8) | s.frame.back());
      }
      free(cmd.data);
      out.push_back(s);
    }
    return out;
  }
  // Empties the whole queue, so a surplus answer fails in the test that caused it and can't be
  // taken for the next one. With no answer it returns an empty Sent, so a frame size check fails
  // instead of reading past the end.
  Sent One() {
    std::vector<Sent> all = Drain();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Sent{} : all[0];
  }

  // Links the device and returns the link's channel and address from the answer.
  Sent Link(uint32_t mac) {
    Device(MacFrame(mac, MAC_CMD_COMU_PARAM_REQ, {}));
    Sent s = One();
    return s;
  }
  // In a link answer the data starts at byte 19, after the 15-byte frame header and 4-byte command
  // header. Byte 19 is the channel and bytes 20 to 23 are the address, high byte first, so the
  // frame must hold at least 24 bytes.
  static uint32_t LinkAddr(const Sent &ack) {
    const uint8_t *d = ack.frame.data() + 19;
    return static_cast<uint32_t>(d[1]) << 24 | d[2] << 16 | d[3] << 8 | d[4];
  }

  CParametersConfig *store = nullptr;
  CUWBInfo *info = nullptr;
  CZorLoraApi *radio = nullptr;
  FakeServices services;
  void *ctx = nullptr;
  void *pull = nullptr;
  void *push = nullptr;
};

// Three checks are reached one by one. The first frame is sound but its announced length is one
// too large; the second has a valid CRC but names gateway 7; the third is changed after its CRC
// was computed.
TEST_F(InteractTest, MalformedOrForeignFramesAreDroppedUnforwarded) {
  std::string log = Device(PeriodReport({0xA0000001}), 0xC4, 1);
  EXPECT_NE(log.find("Receive msg from enddevice socket failed !"), std::string::npos);
  log = Device(PeriodReport({0xA0000001, REPLY_TYPE_GATEWAY, 0, false, 1, kCell, 7}));
  EXPECT_NE(log.find("Cell number 258 & gateway number 7 match failed !"), std::string::npos);
  Bytes bad = PeriodReport({0xA0000001});
  bad[20] ^= 1;
  log = Device(bad);
  EXPECT_NE(log.find("Parse received data frame failed !"), std::string::npos);
  EXPECT_TRUE(services.forwarded.empty());
  EXPECT_TRUE(Drain().empty());
}

// No link was made for this MAC, so even the report that asks the gateway for a reply stays
// unanswered. Forwarding doesn't depend on that: all three reply types reach EvidenceReport byte
// for byte, with the RSSI of the message.
TEST_F(InteractTest, ReportsAreForwardedAsReceivedAnsweredOnlyWithALink) {
  const uint32_t mac = 0xA0000002;
  for (uint8_t reply : {REPLY_TYPE_ACK, REPLY_TYPE_SERVER, REPLY_TYPE_GATEWAY}) {
    Device(PeriodReport({mac, reply}), 0xB5);
  }
  EXPECT_TRUE(Drain().empty());
  ASSERT_EQ(services.forwarded.size(), 3u);
  EXPECT_EQ(services.forwarded[2].frame, PeriodReport({mac}));
  EXPECT_EQ(services.forwarded[2].rssi, 0xB5);
  EXPECT_EQ(services.forwarded[2].last, 0);
}

TEST_F(InteractTest, LinkRequestIsAnsweredOnTheNamedOrOwnChannel) {
  const uint32_t mac = 0xA0000003;
  // The single data byte names channel 40 for the answer. The address is still the gateway's own,
  // because the device learns its link address from this very answer.
  Device(MacFrame(mac, MAC_CMD_COMU_PARAM_REQ, {40}));
  Sent ack = One();
  EXPECT_EQ(ack.code, 4);
  EXPECT_EQ(ack.channel, 40);
  EXPECT_EQ(ack.addr, kOwnAddr);
  EXPECT_EQ(ack.state, 1);
  // Nine data bytes: one for the channel, four for the address and four zero bytes. The other 25
  // are the headers, trailer and CRC.
  ASSERT_EQ(ack.frame.size(), 9u + 25u);
  EXPECT_EQ(ack.frame[13] >> 6, REPLY_TYPE_ACK);
  EXPECT_EQ(Bytes(ack.frame.begin() + 15, ack.frame.begin() + 19), (Bytes{0x10, 0x81, 0x00, 0x09}));
  EXPECT_EQ(Bytes(ack.frame.begin() + 24, ack.frame.begin() + 28), (Bytes{0, 0, 0, 0}));
  const uint8_t link_channel = ack.frame[19];
  const uint32_t link_addr = LinkAddr(ack);
  EXPECT_NE(link_channel, kOwnChannel);
  EXPECT_NE(link_addr, kOwnAddr);
  EXPECT_TRUE(services.forwarded.empty());

  Device(MacFrame(0xA0000004, MAC_CMD_COMU_PARAM_REQ, {}));
  EXPECT_EQ(One().channel, kOwnChannel);

  // The device's next report is answered on its own link.
  Device(PeriodReport({mac}));
  Sent answer = One();
  EXPECT_EQ(answer.channel, link_channel);
  EXPECT_EQ(answer.addr, link_addr);
}

// The steps build on each other: the time and the state bits written into the shared parameter
// record by one report are what the next one starts from.
TEST_F(InteractTest, PeriodAnswerSizesAndBlocks) {
  const uint32_t mac = 0xA0000005;
  Link(mac);
  // Equal counts, no request: header, trailer and CRC only.
  Device(PeriodReport({mac}));
  Sent a = One();
  // An answer has a 14-byte header, 4 trailer bytes and 2 CRC bytes. Blocks are put in between
  // from byte 14 on, so 20 is the base for all sizes below.
  EXPECT_EQ(a.frame.size(), 20u);
  EXPECT_EQ(a.frame[11], 0x00);

  // The request flag brings the 12-byte parameter block with the time.
  services.synced = true;
  // A stamp past 32 bits: the build gives every target a 64-bit time_t.
  static_assert(sizeof(time_t) == 8, "built without _TIME_BITS=64 on a 32-bit target");
  services.now = static_cast<time_t>(INT64_C(0x665544332211));
  info->uwb_gateway_param.data[11] = 0x40;  // synchronisation state, kept
  Device(PeriodReport({mac, REPLY_TYPE_GATEWAY, 0, true}));
  a = One();
  ASSERT_EQ(a.frame.size(), 32u);
  EXPECT_EQ(a.frame[11], 0x8C);
  // The time fills bytes 5 to 10 of the block, low byte first. 0x665544332211 needs all six bytes,
  // so a value cut to 32 bits would lose 0x55 and 0x66.
  EXPECT_EQ(Bytes(a.frame.begin() + 14 + 5, a.frame.begin() + 14 + 11), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
  // Bit 0x20 marks the time as valid and is set beside the 0x40 that was there, giving 0x60. The
  // stored record changes with it, not just the copy that is sent.
  EXPECT_EQ(a.frame[14 + 11], 0x60);
  EXPECT_EQ(info->uwb_gateway_param.data[11], 0x60);

  // Without a synchronised clock the valid bit goes and the old time stays.
  services.synced = false;
  services.now = 1;
  Device(PeriodReport({mac, REPLY_TYPE_GATEWAY, 0, true}));
  a = One();
  EXPECT_EQ(a.frame[14 + 11], 0x40);
  EXPECT_EQ(a.frame[14 + 5], 0x11);

  // Counts differ: the changed parameters go out without a request.
  info->uwb_gateway_config_cnt = 3;
  info->uwb_gateway_param.config_state = 1;
  // The device reports count 2 while the gateway is at 3. That difference alone brings the 12-byte
  // block, and byte 12 of the answer tells the device the new count.
  Device(PeriodReport({mac, REPLY_TYPE_GATEWAY, 2, false}));
  a = One();
  EXPECT_EQ(a.frame.size(), 32u);
  EXPECT_EQ(a.frame[12], 3);
}

TEST_F(InteractTest, TypeZeroCustomRecordReplacesTheWaitingCommand) {
  const uint32_t mac = 0xA0000006;
  Link(mac);
  info->uwb_gateway_config_cnt = 1;
  info->uwb_gateway_param.config_state = 1;
  {
    std::lock_guard<std::mutex> lock(info->CustomParamMutex());
    // The record is picked by its index, 4, which matches the device type in the report, although
    // its own dev_type is 0.
    dev_custom_param_t &r = info->dev_custom_param[4];
    r.config_state = 1;
    r.dev_type = 0;
    r.len = 30;
    for (int i = 0; i < 30; ++i) r.data[i] = static_cast<uint8_t>(0xA0 + 2 * i);
    // Live table and backup are made equal, so the first use passes the comparison and needs no
    // reload.
    memcpy(info->dev_custom_param_backup, info->dev_custom_param, sizeof info->dev_custom_param);
  }
  Net(6, MacFrame(mac, 0x33, {1, 2, 3}));
  ASSERT_EQ(radio->GetNetMacCmdCount(), 1u);
  std::string log = Device(PeriodReport({mac, REPLY_TYPE_GATEWAY, 0, false, 4}));
  Sent a = One();
  // 74 is the base of 20 plus 12 for the parameter block, 11 for a command with 7 data bytes and
  // 31 for the custom block, which is one head byte and 30 data bytes.
  ASSERT_EQ(a.frame.size(), 74u);
  const uint8_t *p = a.frame.data() + 14;
  EXPECT_EQ(Bytes(p + 12, p + 16), (Bytes{0x10, 0x0D, 0x00, 0x07}));
  // Byte 3 of the command data comes from byte 3 of the record, 0xA0 + 2 * 3 = 0xA6, with the low
  // bit set, so 0xA7. The stored command 0x33 does not appear in this answer.
  EXPECT_EQ(p[16 + 3], 0xA6 | 0x01);
  EXPECT_EQ(p[23], 0x00);  // custom block: dev_type 0 in the high nibble
  EXPECT_EQ(p[24], 0xA0);
  EXPECT_NE(log.find("Compare custom parameter with backup success !"), std::string::npos);
  EXPECT_EQ(services.reloads, 0);
  // The mark stays in the live record, so the next use reloads the table.
  log = Device(PeriodReport({mac, REPLY_TYPE_GATEWAY, 0, false, 4}));
  EXPECT_EQ(services.reloads, 1);
  EXPECT_NE(log.find("reload it from file !"), std::string::npos);
  One();
}

TEST_F(InteractTest, FailedReloadSendsNoCustomBlock) {
  const uint32_t mac = 0xA0000007;
  Link(mac);
  info->uwb_gateway_config_cnt = 1;
  {
    std::lock_guard<std::mutex> lock(info->CustomParamMutex());
    // Only the live table is changed, so it differs from the zeroed backup and a reload is needed
    // before the record may be used.
    info->dev_custom_param[2].config_state = 1;
    info->dev_custom_param[2].dev_type = 2;
    info->dev_custom_param[2].len = 5;
  }
  services.reload_result = -1;
  std::string log = Device(PeriodReport({mac, REPLY_TYPE_GATEWAY, 0, false, 2}));
  EXPECT_NE(log.find("Read custom parameter form file failed !"), std::string::npos);
  // The counts differ, yet the answer has the bare 20 bytes: the custom block was dropped after
  // the failed reload, and the gateway's own config_state is still 0, so no parameter block goes
  // out either.
  EXPECT_EQ(One().frame.size(), 20u);
  services.reload_result = 0;
  Device(PeriodReport({mac, REPLY_TYPE_GATEWAY, 0, false, 2}));
  Sent a = One();
  ASSERT_EQ(a.frame.size(), 20u + 6u);
  // The custom block is one head byte plus 5 data bytes. The head carries dev_type 2 in its high
  // nibble, hence 0x20.
  EXPECT_EQ(a.frame[14], 0x20);
}

// Index 7 stores a command that expects no acknowledgement, so the number of sends limits its
// life. Answers 0 to 4 carry it, the fifth also logs the erasure, and the sixth is back to 20
// bytes.
TEST_F(InteractTest, NoAckCommandGoesInFiveAnswersThenIsErased) {
  const uint32_t mac = 0xA0000008;
  Link(mac);
  Net(7, MacFrame(mac, 0x44, {9, 8}));
  for (int i = 0; i < 6; ++i) {
    std::string log = Device(PeriodReport({mac}));
    Sent a = One();
    if (i < 5) {
      ASSERT_EQ(a.frame.size(), 20u + 6u) << i;
      EXPECT_EQ(Bytes(a.frame.begin() + 14, a.frame.begin() + 20), (Bytes{0x10, 0x44, 0x00, 0x02, 9, 8}));
      EXPECT_EQ(a.frame[13] & 0x82, 0x82);
    } else {
      EXPECT_EQ(a.frame.size(), 20u);
    }
    EXPECT_EQ(log.find("Erase device A0000008 none response cmd 44") != std::string::npos, i == 4) << i;
  }
  EXPECT_EQ(radio->GetNetMacCmdCount(), 0u);
}

// Index 6 stores a command that waits for an acknowledgement, so repeated answers don't use it up.
// There is one slot per device: 0x22 pushes out 0x21, and the size of 26 fits its two data bytes,
// where 0x21 would give 25.
TEST_F(InteractTest, AckedCommandStaysUntilTheDeviceAcknowledges) {
  const uint32_t mac = 0xA0000009;
  Link(mac);
  Net(6, MacFrame(mac, 0x21, {1}));
  Net(6, MacFrame(mac, 0x22, {2, 2}));  // a newer command replaces it
  for (int i = 0; i < 3; ++i) {
    Device(PeriodReport({mac}));
    Sent a = One();
    ASSERT_EQ(a.frame.size(), 26u);
    EXPECT_EQ(a.frame[15], 0x22);
  }
  Device(MacFrame(mac, 0x22, {}, REPLY_TYPE_ACK));
  EXPECT_EQ(radio->GetNetMacCmdCount(), 0u);
  // Three reports and the acknowledgement itself: erasing the command doesn't keep the frame from
  // being forwarded.
  ASSERT_EQ(services.forwarded.size(), 4u);
  EXPECT_EQ(services.forwarded.back().frame, MacFrame(mac, 0x22, {}, REPLY_TYPE_ACK));
  Device(PeriodReport({mac}));
  EXPECT_EQ(One().frame.size(), 20u);
}

// Index 4 bypasses the command store. Without a link the frame is dropped and not kept for later,
// which is why the Link call that follows finds exactly one queued answer.
TEST_F(InteractTest, DirectCommandGoesOutUnchangedOnTheDeviceLink) {
  const uint32_t mac = 0xA000000A;
  const Bytes frame = MacFrame(mac, 0x55, {1, 2, 3}, REPLY_TYPE_ACK);
  std::string log = Net(4, frame);
  EXPECT_NE(log.find("Obtain device communication parameter failed !"), std::string::npos);
  EXPECT_TRUE(Drain().empty());
  Sent link = Link(mac);
  Net(4, frame);
  Sent s = One();
  EXPECT_EQ(s.frame, frame);
  EXPECT_EQ(s.channel, link.frame[19]);
  EXPECT_EQ(s.addr, LinkAddr(link));
  EXPECT_EQ(radio->GetNetMacCmdCount(), 0u);
  log = Net(6, Bytes{1, 2, 3});
  EXPECT_NE(log.find("Parse received net CMD failed !"), std::string::npos);
}

TEST_F(InteractTest, FullCommandMapIsEmptiedAndTheNextStoreSucceeds) {
  for (uint32_t i = 0; i < 5000; ++i) {
    // The struct lives on the stack for one pass, while its malloc block goes over to the store,
    // so the test must not free it.
    MacCmd cmd{0x30, 0, 1, static_cast<uint8_t *>(malloc(1)), 1, nullptr};
    Bytes mac = MacBytes(0xB0000000 + i);
    ASSERT_EQ(radio->store_net_mac_cmd(mac.data(), &cmd), 0);
  }
  EXPECT_EQ(radio->GetNetMacCmdCount(), 5000u);
  // This MAC lies outside the 5000 used above, so it needs a new entry and can't just replace one.
  // The full map answers by dropping all entries and returning -1; the command that triggered it
  // is not stored and has to be given again.
  Bytes mac = MacBytes(0xC0000000);
  MacCmd cmd{0x30, 0, 0, nullptr, 1, nullptr};
  std::string log = zor_test::CaptureStdout([&] { EXPECT_EQ(radio->store_net_mac_cmd(mac.data(), &cmd), -1); });
  EXPECT_NE(log.find("Store net cmd failed !"), std::string::npos);
  EXPECT_EQ(radio->GetNetMacCmdCount(), 0u);
  EXPECT_EQ(radio->store_net_mac_cmd(mac.data(), &cmd), 0);
  MacCmd out{};
  EXPECT_EQ(radio->load_net_mac_cmd(mac.data(), &out), 0);
  EXPECT_EQ(out.id, 0x30);
}

TEST_F(InteractTest, FirmwareChunksMissHitAndOversizedRequests) {
  const uint32_t mac = 0xA000000B;
  Sent link = Link(mac);
  Bytes id(32);
  for (int i = 0; i < 32; ++i) id[i] = static_cast<uint8_t>('a' + i % 26);
  auto request = [&](uint32_t offset, uint8_t len) {
    // The request holds the offset low byte first, the length and the 32-byte id, 37 bytes in all.
    // An offset of 0x01020304 has four different bytes, so a wrong byte order shows in the
    // recorded call.
    Bytes d = {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset >> 16),
               static_cast<uint8_t>(offset >> 24), len};
    d.insert(d.end(), id.begin(), id.end());
    return MacFrame(mac, MAC_CMD_OTA_DATA_REQ, d);
  };
  // Not cached: an empty answer.
  Device(request(0x01020304, 100));
  Sent a = One();
  ASSERT_EQ(services.ota_calls.size(), 1u);
  EXPECT_EQ(services.ota_calls[0].offset, 0x01020304u);
  EXPECT_EQ(services.ota_calls[0].len, 100);
  EXPECT_EQ(services.ota_calls[0].id, id);
  EXPECT_EQ(a.frame.size(), 25u);
  EXPECT_EQ(Bytes(a.frame.begin() + 15, a.frame.begin() + 19), (Bytes{0x10, 0x19, 0x00, 0x00}));
  EXPECT_EQ(a.channel, link.frame[19]);

  // Neighbouring bytes differ, so a chunk read from the wrong offset is noticed: offset 990 must
  // start with 990 * 7 modulo 256, which is 0x12.
  for (int i = 0; i < 1000; ++i) services.image.push_back(static_cast<uint8_t>(i * 7));
  struct Case {
    uint32_t offset;
    uint8_t len;
    size_t data;
    bool asked;
  } cases[] = {{990, 10, 10, true}, {991, 10, 0, true}, {0, 230, 230, true}, {0, 231, 0, false}, {0, 255, 0, false}};
  for (const Case &c : cases) {
    const size_t calls = services.ota_calls.size();
    std::string log = Device(request(c.offset, c.len));
    a = One();
    ASSERT_EQ(a.frame.size(), 25u + c.data) << c.offset << "/" << int(c.len);
    EXPECT_EQ(a.frame[18], c.data);
    if (c.data != 0) {
      EXPECT_EQ(a.frame[19], services.image[c.offset]);
    }
    EXPECT_EQ(services.ota_calls.size() - calls, c.asked ? 1u : 0u);
    EXPECT_EQ(log.find("the answer would not fit !") != std::string::npos, !c.asked);
  }
  // A request too short to hold offset, length and id gets no answer.
  Device(MacFrame(mac, MAC_CMD_OTA_DATA_REQ, Bytes(36, 0)));
  EXPECT_TRUE(Drain().empty());
  EXPECT_TRUE(services.forwarded.empty());
}

// The gateway's own report road: the store wraps the frame into a record of
// the radio object's buffer.
TEST(InteractRecords, ForwardedFrameLandsInTheRecordBuffer) {
  ZorLoraInstallHooks();
  CParametersConfig *store = CParametersConfig::GetInstance();
  CUWBInfo *info = store->GetParamterZorLoraPtr()->m_uwb_info.get();
  info->uwb_cell_number = kCell;
  info->uwb_gateway_number = kGateway;
  CZorLoraApi *radio = CZorLoraApi::GetInstance();
  const Bytes frame = PeriodReport({0xA000000C, REPLY_TYPE_SERVER});
  // The report asks for a server reply and the device has no link, so no answer is due and the
  // sender socket can be null.
  zor_test::CaptureStdout([&] { radio->HandleDeviceMsg(DeviceMsg(frame, 0xC4), nullptr); });
  std::vector<CTivInfo> records;
  radio->GetDataBufferPtr()->GetTivInfos(records);
  // The buffer belongs to the singleton radio object. The fixture's radios send their reports to
  // FakeServices, so this frame is the one record expected here.
  ASSERT_EQ(records.size(), 1u);
  const unsigned char *raw = records[0].m_uwb_raw;
  // Byte 0 counts what follows: a zero byte, the frame length, the frame, the RSSI and the last
  // byte. For the 40-byte report that is 44.
  ASSERT_EQ(raw[0], frame.size() + 4);
  Bytes want = {0x00, static_cast<uint8_t>(frame.size())};
  want.insert(want.end(), frame.begin(), frame.end());
  want.push_back(0xC4);
  want.push_back(0x00);
  EXPECT_EQ(Bytes(raw + 1, raw + 1 + raw[0]), want);
}

}  // namespace
