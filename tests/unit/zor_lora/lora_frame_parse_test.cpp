/*
 * Checks the LoRa frame codec in both directions: parsing received frames, and building MAC
 * answers, period report answers and broadcasts. MacFrame and PeriodReport build input byte by
 * byte and sign it with a separate CRC routine, so the codec is not tested against its own
 * arithmetic. Parse feeds a frame to the codec, whose getters and answer builders then work on the
 * frame parsed last; a broadcast is built without any parse before it. The payload pointer leads
 * into the caller's buffer, so that buffer has to outlive its use. Serialized blocks belong to the
 * caller and go through Take, which frees them.
 */
#include "zor_lora/lora_frame_parse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/capture_output.h"

namespace {

using Bytes = std::vector<uint8_t>;
using MacCmd = CLoraFrameParse::mac_cmd_t;

// CRC-16/AUG-CCITT straight from its catalogue definition.
uint16_t RefCrc(const uint8_t *p, size_t n) {
  uint16_t crc = 0x1D0F;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint16_t>(p[i] << 8);
    // Bits are shifted out from the top: when the bit leaving is 1 the polynomial 0x1021 is XORed
    // in, otherwise the shift stands alone.
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

Bytes WithCrc(Bytes f) {
  const uint16_t crc = RefCrc(f.data(), f.size());
  // The CRC travels high byte first and covers everything in front of it.
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
  return f;
}

bool CrcOk(const uint8_t *p, size_t n) {
  // The length test comes first because n - 2 would wrap to a huge size for a shorter buffer.
  return n >= 2 && RefCrc(p, n - 2) == ((p[n - 2] << 8) | p[n - 1]);
}

// A MAC frame (type 0) with the given payload and header bits.
Bytes MacFrame(const Bytes &payload, uint8_t b2 = 0x00, uint8_t b14 = 0x00, uint8_t reply = REPLY_TYPE_GATEWAY) {
  const size_t plen = payload.size();
  Bytes f(15, 0);
  f[0] = 0xF8;
  f[1] = 0x21;
  // The 8-bit payload length is split: bit 7 goes to bit 2 here, bit 6 to bit 0, and the low six
  // bits share byte 13 with the reply type. The mask 0xFA keeps b2 from disturbing those two bits.
  // A length of 197 (0xC5) gives 0x05 here and 0x45 in byte 13.
  f[2] = static_cast<uint8_t>((b2 & 0xFA) | (((plen >> 7) & 1) << 2) | ((plen >> 6) & 1));
  f[3] = 0xA0;
  f[4] = 0x12;
  f[5] = 0x01;  // cell 0x0102
  f[6] = 0x02;
  f[7] = 0x03;  // gateway 0x0304
  f[8] = 0x04;
  f[9] = 0xDE;
  f[10] = 0xAD;
  f[11] = 0xBE;
  f[12] = 0xEF;
  f[13] = static_cast<uint8_t>((reply << 6) | (plen & 0x3F));
  f[14] = b14;
  f.insert(f.end(), payload.begin(), payload.end());
  // Four bytes sit between the payload and the CRC, so the trailer takes six bytes in total.
  f.insert(f.end(), {0x11, 0x22, 0x33, 0x44});
  return WithCrc(f);
}

// A period report (type 1) with the given payload.
Bytes PeriodReport(size_t plen, uint8_t b14_extra = 0x00, uint8_t cfg_cnt = 7, uint8_t dev_type = 5) {
  Bytes f(17, 0);
  f[0] = 0xF9;
  f[1] = 0x34;
  f[2] = 0xAD;  // bits 7..3 copied into the answer, 2..0 not
  f[3] = 0xA0;
  f[4] = 0x12;
  f[5] = 0x01;
  f[6] = 0x02;
  f[7] = 0x03;
  f[8] = 0x04;
  f[9] = 0xCA;
  f[10] = 0xFE;
  f[11] = 0xF0;
  f[12] = 0x0D;
  f[13] = static_cast<uint8_t>((REPLY_TYPE_GATEWAY << 6) | (plen & 0x3F));
  // A report keeps the two high length bits elsewhere than a MAC frame does: bit 7 in bit 0 and
  // bit 6 in bit 5 of this byte. A length of 74 (0x4A) sets 0x20 here and leaves 10 in byte 13.
  // The caller's extra bits should stay clear of both positions.
  f[14] = static_cast<uint8_t>(b14_extra | ((plen >> 7) & 1) | (((plen >> 6) & 1) << 5));
  f[15] = cfg_cnt;
  f[16] = static_cast<uint8_t>(dev_type << 3);
  for (size_t i = 0; i < plen; ++i) f.push_back(static_cast<uint8_t>(0x40 + i));
  f.insert(f.end(), {0, 0, 0, 1});
  return WithCrc(f);
}

// Stands in for the gateway's settings and MAC address. The codec is given a pointer to it, so
// tests declare the source before the codec, and a change to info shows up in the next frame that
// is built.
class TestSource : public CLoraFrameSource {
 public:
  CUWBInfo *GetUWBInfo() override { return &info; }
  void GetDeviceMac(unsigned char *out6) override { memcpy(out6, mac, 6); }
  CUWBInfo info;
  unsigned char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
};

struct Parsed {
  int ret;
  std::string log;
};

// An empty vector is passed as a null pointer with length 0. The log is captured because the codec
// reports its decisions on standard output.
Parsed Parse(CLoraFrameParse &codec, const Bytes &f) {
  Parsed p{};
  p.log = zor_test::CaptureStdout(
      [&] { p.ret = codec.lora_frame_parse(f.empty() ? nullptr : f.data(), static_cast<uint16_t>(f.size())); });
  return p;
}

// Copies the block and releases it with free, so the serializer's memory is handed back even if a
// later check fails. Call it once per successful serialization.
Bytes Take(uint8_t *block, uint16_t len) {
  Bytes b(block, block + len);
  free(block);
  return b;
}

// Pins the reference routine to the published check value for the digits 1 to 9, since the other
// tests build and verify their frames with it.
TEST(LoraFrameParse, ReferenceCrcMatchesTheCatalogue) {
  const char *check = "123456789";
  EXPECT_EQ(RefCrc(reinterpret_cast<const uint8_t *>(check), 9), 0xE5CC);
}

TEST(LoraFrameParse, AcceptsAndRefusesByFormatTypeAndCrc) {
  struct Case {
    const char *name;
    Bytes frame;
    int ret;
    const char *log;
  };
  Bytes bad_crc = MacFrame({0x10, 0x80, 0x00, 0x00});
  // Flipping the lowest bit of the last byte damages the stored CRC but not the data, so the log
  // must show the received value as good ^ 1 and the calculated one as good.
  bad_crc.back() ^= 0x01;
  const uint16_t good = RefCrc(bad_crc.data(), bad_crc.size() - 2);
  char crc_line[128];
  snprintf(crc_line, sizeof crc_line, "]Check frame CRC failed !\n get_crc: 0X%04X\n cal_crc: 0X%04X\r\n",
           static_cast<unsigned>(good ^ 0x01), static_cast<unsigned>(good));
  // The low three bits of byte 0 are the frame type: 0xFB gives 3 and 0xFF gives 7. The refused
  // types, the wrong format and the cut headers carry a correct CRC, so their refusal cannot come
  // from the checksum.
  const Case cases[] = {
      {"mac frame", MacFrame({0x10, 0x80, 0x00, 0x00}), 0, "]The frame is MAC frame, parsing ......\r\n"},
      {"period report", PeriodReport(3), 0, "]The frame is device period report frame, parsing ......\r\n"},
      {"broadcast", WithCrc({0xFA, 0x10, 0x00}), 0, ""},
      {"bad crc", bad_crc, -1, crc_line},
      {"type 4", WithCrc({0xFC, 0x00}), -1, "[Err]"},
      {"type 3", WithCrc({0xFB, 0x00}), -1, "]Frame type not support 03 !\r\n"},
      {"type 7", WithCrc({0xFF}), -1, "]Frame type not support 07 !\r\n"},
      {"format", WithCrc({0x78, 0x00}), -1, "]Frame format not support 78 !\r\n"},
      {"one byte", {0xF8}, -1, "[Err]"},
      {"mac header cut", WithCrc(Bytes{0xF8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), -1, "[Err]"},
      {"report header cut", WithCrc(Bytes(20, 0xF9)), -1, "[Err]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CLoraFrameParse codec;
    Parsed p = Parse(codec, c.frame);
    EXPECT_EQ(p.ret, c.ret);
    EXPECT_NE(p.log.find(c.log), std::string::npos) << p.log;
  }
  // A table row checks one piece of log text, so the second message for type 4 is looked up here.
  Parsed p4;
  {
    CLoraFrameParse codec;
    p4 = Parse(codec, WithCrc({0xFC, 0x00}));
  }
  EXPECT_NE(p4.log.find("]Not support now !\r\n"), std::string::npos) << p4.log;
  CLoraFrameParse codec;
  // A null pointer with a nonzero length, and a valid pointer with length 0, cannot be expressed
  // through Parse, so the codec is called directly.
  EXPECT_EQ(codec.lora_frame_parse(nullptr, 10), -1);
  const uint8_t one = 0xF8;
  EXPECT_EQ(codec.lora_frame_parse(&one, 0), -1);
}

TEST(LoraFrameParse, HeaderAndTrailerMustFitTheFrame) {
  // Shortest frames whose header and trailer fit, and one byte less.
  Bytes mac(19, 0);
  mac[0] = 0xF8;
  Bytes report(21, 0);
  report[0] = 0xF9;
  CLoraFrameParse codec;
  EXPECT_EQ(Parse(codec, WithCrc(mac)).ret, 0);
  EXPECT_EQ(Parse(codec, WithCrc(report)).ret, 0);
  mac.pop_back();
  report.pop_back();
  EXPECT_EQ(Parse(codec, WithCrc(mac)).ret, -1);
  EXPECT_EQ(Parse(codec, WithCrc(report)).ret, -1);

  // A payload length that runs into the trailer or past the end.
  Bytes longer = MacFrame({0x10, 0x80, 0x00, 0x00});
  // Cuts off the old CRC so that the changed frame can be signed again; the refusal then comes
  // from the length. With 5 payload bytes the frame would need 15 + 5 + 6 = 26 bytes, but it has
  // 25.
  longer.resize(longer.size() - 2);
  longer[13] = static_cast<uint8_t>((longer[13] & 0xC0) | 5);
  Parsed p = Parse(codec, WithCrc(longer));
  EXPECT_EQ(p.ret, -1);
  EXPECT_NE(p.log.find("[Err]"), std::string::npos);
  Bytes rep = PeriodReport(4);
  rep.resize(rep.size() - 2);
  rep[14] |= 0x01;  // payload length bit 7: 132 bytes that are not there
  EXPECT_EQ(Parse(codec, WithCrc(rep)).ret, -1);
}

TEST(LoraFrameParse, MacFrameGetters) {
  // 197 bytes is 0xC5, which sets both split length bits and exercises the low six as well.
  Bytes payload(197, 0x00);
  payload[0] = 0x10;
  CLoraFrameParse codec;
  // The device type sits in bits 6 to 3. The value is 0xCD, with the bits around the type set too,
  // so a getter that forgot to mask would not return 9.
  Bytes f = MacFrame(payload, 0x00, static_cast<uint8_t>(0x80 | (9 << 3) | 0x05));
  ASSERT_EQ(Parse(codec, f).ret, 0);
  EXPECT_EQ(f[2] & 0x05, 0x05);
  EXPECT_EQ(f[13], 0x45);
  EXPECT_EQ(codec.get_frame_type(), LORA_FRAME_TYPE_MAC);
  EXPECT_EQ(codec.get_reply_type(), 1);
  EXPECT_EQ(codec.get_frame_payload_len(), 0xC5);
  EXPECT_EQ(codec.get_frame_count(), 0xA012);
  EXPECT_EQ(codec.get_dev_type(), 9);
  EXPECT_EQ(codec.get_frame_cell_number(), 0x0102);
  EXPECT_EQ(codec.get_frame_gateway_number(), 0x0304);
  uint8_t mac[4] = {};
  codec.get_frame_dev_mac_addr(mac);
  EXPECT_EQ(memcmp(mac, "\xDE\xAD\xBE\xEF", 4), 0);
  EXPECT_EQ(codec.get_fram_payload(), f.data() + 15);
  // The configuration count and the parameter request belong to period reports, so a MAC frame
  // reads as 0 for both.
  EXPECT_EQ(codec.get_dev_gateway_cfg_cnt(), 0);
  EXPECT_EQ(codec.get_frame_gateway_param_req(), 0);
}

TEST(LoraFrameParse, PeriodReportGetters) {
  CLoraFrameParse codec;
  // 0x80 in byte 14 is the request for gateway parameters, and 74 sets length bit 6 but not bit 7;
  // the 200-byte report further down sets both.
  Bytes f = PeriodReport(74, 0x80, 0x2A, 11);
  ASSERT_EQ(Parse(codec, f).ret, 0);
  EXPECT_EQ(codec.get_frame_type(), LORA_FRAME_TYPE_PERIOD_REPORT);
  EXPECT_EQ(codec.get_frame_count(), 0x12A);
  EXPECT_EQ(codec.get_frame_payload_len(), 74);
  EXPECT_EQ(codec.get_dev_gateway_cfg_cnt(), 0x2A);
  EXPECT_EQ(codec.get_dev_type(), 11);
  EXPECT_EQ(codec.get_frame_gateway_param_req(), 1);
  EXPECT_EQ(codec.get_reply_type(), 1);
  EXPECT_EQ(codec.get_fram_payload(), f.data() + 17);
  ASSERT_EQ(Parse(codec, PeriodReport(200)).ret, 0);
  EXPECT_EQ(codec.get_frame_payload_len(), 200);
}

TEST(LoraFrameParse, BroadcastIsAcceptedWithoutDecoding) {
  CLoraFrameParse codec;
  Bytes mac = MacFrame({0x10, 0x80, 0x00, 0x00});
  ASSERT_EQ(Parse(codec, mac).ret, 0);
  // After a broadcast the codec still returns this older pointer, so callers have to go by the
  // payload length, which reads 0. Cell and gateway read 0xFFFF, and the MAC getter leaves its
  // output buffer as it was.
  const uint8_t *payload = codec.get_fram_payload();
  ASSERT_EQ(Parse(codec, WithCrc({0xFA, 0x10, 0x00, 0x01, 0x02})).ret, 0);
  EXPECT_EQ(codec.get_frame_type(), LORA_FRAME_TYPE_BROADCAST);
  EXPECT_EQ(codec.get_frame_cell_number(), 0xFFFF);
  EXPECT_EQ(codec.get_frame_gateway_number(), 0xFFFF);
  EXPECT_EQ(codec.get_reply_type(), 1);
  EXPECT_EQ(codec.get_dev_type(), 0);
  EXPECT_EQ(codec.get_frame_payload_len(), 0);
  EXPECT_EQ(codec.get_frame_count(), 0);
  EXPECT_EQ(codec.get_fram_payload(), payload);
  uint8_t out[4] = {1, 2, 3, 4};
  codec.get_frame_dev_mac_addr(out);
  EXPECT_EQ(memcmp(out, "\x01\x02\x03\x04", 4), 0);
  CLoraFrameParse fresh;
  EXPECT_EQ(fresh.get_fram_payload(), nullptr);
}

// A command payload starts with the command number in the high nibble, which must be 1, followed
// by id, count and data length; the low nibble is ignored, as 0x1F shows. Data begins 4 bytes into
// the payload, at frame offset 15 + 4 = 19. In the last row 4 + 0x25 = 41 bytes would be needed
// but the payload has 6. The frame itself parses in every row, so the refusals come from
// mac_cmd_parse.
TEST(LoraFrameParse, MacCommandTable) {
  struct Case {
    const char *name;
    Bytes payload;
    int ret;
    uint8_t id, cnt, len;
    int data_offset;  // -1: no data
  };
  const Case cases[] = {
      {"link request", {0x10, 0x80, 0x05, 0x01, 0x16}, 0, 0x80, 0x05, 1, 19},
      {"no data", {0x1F, 0x18, 0x00, 0x00}, 0, 0x18, 0x00, 0, -1},
      {"three bytes", {0x10, 0x80, 0x00}, -1, 0, 0, 0, 0},
      {"two commands", {0x20, 0x80, 0x00, 0x00}, -1, 0, 0, 0, 0},
      {"empty payload", {}, -1, 0, 0, 0, 0},
      {"data past payload", {0x10, 0x18, 0x00, 0x25, 0x00, 0x00}, -1, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CLoraFrameParse codec;
    Bytes f = MacFrame(c.payload);
    ASSERT_EQ(Parse(codec, f).ret, 0);
    // need_ack and retry are not carried in the frame, so the parser has to leave the caller's
    // values in place, on failure as well.
    MacCmd cmd{};
    uint8_t retry = 3;
    cmd.need_ack = 1;
    cmd.retry = &retry;
    int ret = 0;
    std::string log = zor_test::CaptureStdout([&] { ret = codec.mac_cmd_parse(&cmd); });
    EXPECT_EQ(ret, c.ret);
    EXPECT_EQ(cmd.need_ack, 1);
    EXPECT_EQ(cmd.retry, &retry);
    if (c.ret != 0) {
      EXPECT_NE(log.find("]Parse mac_cmd failed, "), std::string::npos) << log;
      continue;
    }
    EXPECT_EQ(cmd.id, c.id);
    EXPECT_EQ(cmd.cnt, c.cnt);
    EXPECT_EQ(cmd.len, c.len);
    EXPECT_EQ(cmd.data, c.data_offset < 0 ? nullptr : f.data() + c.data_offset);
  }
  // A period report carries no MAC command, so the call fails without writing to the log.
  CLoraFrameParse report;
  ASSERT_EQ(Parse(report, PeriodReport(8)).ret, 0);
  MacCmd cmd{};
  std::string log = zor_test::CaptureStdout([&] { EXPECT_EQ(report.mac_cmd_parse(&cmd), -1); });
  EXPECT_EQ(log, "");
  Bytes two_commands = MacFrame({0x20, 0x80, 0x00, 0x00});
  ASSERT_EQ(Parse(report, two_commands).ret, 0);
  log = zor_test::CaptureStdout([&] { report.mac_cmd_parse(&cmd); });
  EXPECT_NE(log.find("]Parse mac_cmd failed, cmd_number: 2, payload_len 4 !\r\n"), std::string::npos) << log;
}

TEST(LoraFrameParse, MacAnswer) {
  TestSource source;
  CLoraFrameParse codec(&source);
  // The request sets the spare header bits, so the answer shows which ones are copied and which
  // are replaced. Its device type is 15, and the answer must put 3 in its place.
  Bytes req = MacFrame({0x10, 0x80, 0x00, 0x00}, 0xFA, 0xFF);
  ASSERT_EQ(Parse(codec, req).ret, 0);
  uint8_t data[9] = {10, 0x8E, 0xAD, 0x8C, 0x96, 0, 0, 0, 0};
  MacCmd cmd{MAC_CMD_COMU_PARAM_RSP, 0, 9, data, 0, nullptr};
  uint8_t *block = nullptr;
  uint16_t len = 0;
  // 15 header bytes, 4 command bytes, 9 data bytes, 4 zero bytes and the CRC make 34.
  std::string log = zor_test::CaptureStdout([&] { ASSERT_EQ(codec.serialize_mac_ack(&cmd, &block, &len), 0); });
  EXPECT_NE(log.find("]Serialize cmd data length is 34\r\n"), std::string::npos) << log;
  Bytes a = Take(block, len);
  ASSERT_EQ(a.size(), 34u);
  EXPECT_EQ(a[0], 0xF8);
  EXPECT_EQ(a[1], req[1]);
  EXPECT_EQ(a[2], 0xFA);  // bits 7..3 and 1 kept, payload length bits 7 and 6 clear
  EXPECT_EQ(Bytes(a.begin() + 3, a.begin() + 13), Bytes(req.begin() + 3, req.begin() + 13));
  EXPECT_EQ(a[13], 13);   // reply type 0, payload length 13
  EXPECT_EQ(a[14], 0x9F);  // device type 3, bits 7 and 2..0 kept
  EXPECT_EQ(Bytes(a.begin() + 15, a.begin() + 28),
            (Bytes{0x10, 0x81, 0x00, 0x09, 10, 0x8E, 0xAD, 0x8C, 0x96, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(a.begin() + 28, a.begin() + 32), (Bytes{0, 0, 0, 0}));
  EXPECT_TRUE(CrcOk(a.data(), a.size()));

  // Without data the command header still goes out: 15 + 4 + 6 = 25 bytes, with a payload length
  // of 4.
  MacCmd empty{MAC_CMD_OTA_DATA_RSP, 0, 0, nullptr, 0, nullptr};
  zor_test::CaptureStdout([&] { ASSERT_EQ(codec.serialize_mac_ack(&empty, &block, &len), 0); });
  Bytes e = Take(block, len);
  EXPECT_EQ(e.size(), 25u);
  EXPECT_EQ(e[13], 4);
  EXPECT_TRUE(CrcOk(e.data(), e.size()));

  // The answer is itself a valid MAC frame that carries the command.
  CLoraFrameParse back;
  ASSERT_EQ(Parse(back, a).ret, 0);
  EXPECT_EQ(back.get_reply_type(), REPLY_TYPE_ACK);
  EXPECT_EQ(back.get_dev_type(), 3);
  MacCmd round{};
  ASSERT_EQ(back.mac_cmd_parse(&round), 0);
  EXPECT_EQ(round.id, 0x81);
  EXPECT_EQ(round.len, 9);
}

// The payload length is the data plus 4 command bytes and has to fit 8 bits. With 251 bytes it is
// 255, the largest value that fits, and the frame is 15 + 255 + 6 = 276 bytes; with 252 it would
// become 256 and wrap to 0, so the call must refuse.
TEST(LoraFrameParse, MacAnswerNeverWrapsItsPayloadLength) {
  TestSource source;
  CLoraFrameParse codec(&source);
  ASSERT_EQ(Parse(codec, MacFrame({0x10, 0x18, 0x00, 0x00})).ret, 0);
  std::vector<uint8_t> data(252, 0x77);
  MacCmd big{MAC_CMD_OTA_DATA_RSP, 0, 251, data.data(), 0, nullptr};
  uint8_t *block = reinterpret_cast<uint8_t *>(1);
  uint16_t len = 0;
  zor_test::CaptureStdout([&] { ASSERT_EQ(codec.serialize_mac_ack(&big, &block, &len), 0); });
  Bytes a = Take(block, len);
  ASSERT_EQ(a.size(), 276u);
  EXPECT_EQ(a[2] & 0x05, 0x05);  // payload length 255
  EXPECT_EQ(a[13], 0x3F);

  big.len = 252;
  std::string log = zor_test::CaptureStdout([&] { EXPECT_EQ(codec.serialize_mac_ack(&big, &block, &len), -1); });
  // block still held the address of the freed answer, so null here proves that a refused call
  // clears it and leaves nothing to free.
  EXPECT_EQ(block, nullptr);
  EXPECT_NE(log.find("[Err]"), std::string::npos) << log;
}

struct Answer {
  int ret;
  Bytes frame;
  std::string log;
};

// Builds one answer to the report parsed last; a null param, cmd or custom leaves that part out.
// Whatever the test, a failed call must leave no block behind.
Answer PeriodAnswer(CLoraFrameParse &codec, const gateway_param_t *param, const MacCmd *cmd,
                    dev_custom_param_t *custom) {
  Answer a{};
  uint8_t *block = nullptr;
  uint16_t len = 0;
  a.log = zor_test::CaptureStdout([&] { a.ret = codec.serialize_prd_rpt_ack(param, cmd, custom, &block, &len); });
  if (a.ret == 0) a.frame = Take(block, len);
  EXPECT_TRUE(a.ret == 0 || block == nullptr);
  return a;
}

// Twelve data bytes is the largest length used here that is accepted; a record with len 13 is
// refused further down.
gateway_param_t Param() {
  gateway_param_t p{};
  p.config_state = 1;
  p.len = 12;
  for (int i = 0; i < 12; ++i) p.data[i] = static_cast<uint8_t>(0xB0 + i);
  return p;
}

// The bare answer is 14 header bytes, 4 zero bytes and the CRC. Cell, gateway and MAC move from
// report offset 5 to offset 3, since the report's bytes 3 and 4 are not repeated. Bit 1 of the
// report's byte 14 comes back as 0x04 in the flag byte 13, and byte 12 carries the configuration
// count.
TEST(LoraFrameParse, PeriodAnswerHeaderAlone) {
  TestSource source;
  source.info.uwb_gateway_config_cnt = 0x33;
  for (uint8_t echo : {0x00, 0x02}) {
    SCOPED_TRACE(echo);
    CLoraFrameParse codec(&source);
    Bytes rep = PeriodReport(20, echo);
    ASSERT_EQ(Parse(codec, rep).ret, 0);
    Answer a = PeriodAnswer(codec, nullptr, nullptr, nullptr);
    ASSERT_EQ(a.ret, 0);
    EXPECT_NE(a.log.find("]Serialize period report response data length is 20\r\n"), std::string::npos) << a.log;
    ASSERT_EQ(a.frame.size(), 20u);
    EXPECT_EQ(a.frame[0], 0xF9);
    EXPECT_EQ(a.frame[1], 0x34);
    EXPECT_EQ(a.frame[2], 0xA8);
    EXPECT_EQ(Bytes(a.frame.begin() + 3, a.frame.begin() + 11), Bytes(rep.begin() + 5, rep.begin() + 13));
    EXPECT_EQ(a.frame[11], 0x00);
    EXPECT_EQ(a.frame[12], 0x33);
    EXPECT_EQ(a.frame[13], echo ? 0x04 : 0x00);
    EXPECT_EQ(Bytes(a.frame.begin() + 14, a.frame.begin() + 18), (Bytes{0, 0, 0, 0}));
    EXPECT_TRUE(CrcOk(a.frame.data(), a.frame.size()));
  }
}

TEST(LoraFrameParse, PeriodAnswerWithParametersAndCommand) {
  TestSource source;
  CLoraFrameParse codec(&source);
  ASSERT_EQ(Parse(codec, PeriodReport(32)).ret, 0);
  gateway_param_t param = Param();
  Answer a = PeriodAnswer(codec, &param, nullptr, nullptr);
  ASSERT_EQ(a.frame.size(), 32u);
  // Bit 7 of byte 11 says that parameters are present and the low seven bits hold the payload
  // length, here 12.
  EXPECT_EQ(a.frame[11], 0x8C);
  EXPECT_EQ(Bytes(a.frame.begin() + 14, a.frame.begin() + 26), Bytes(param.data, param.data + 12));
  EXPECT_TRUE(CrcOk(a.frame.data(), a.frame.size()));

  uint8_t data[2] = {0x62, 0x01};
  MacCmd cmd{0x21, 4, 2, data, 1, nullptr};
  a = PeriodAnswer(codec, &param, &cmd, nullptr);
  // Parameters come first and the command follows at offset 14 + 12 = 26; 12 + 4 + 2 gives the
  // payload of 18. The 0x82 in byte 13 goes with a command.
  ASSERT_EQ(a.frame.size(), 14u + 18 + 6);
  EXPECT_EQ(a.frame[11], 0x80 | 18);
  EXPECT_EQ(a.frame[13], 0x82);
  EXPECT_EQ(Bytes(a.frame.begin() + 26, a.frame.begin() + 32), (Bytes{0x10, 0x21, 4, 2, 0x62, 0x01}));

  // A payload of 128 bytes or more sets the length's bit 7 in the flag byte.
  std::vector<uint8_t> big(120, 0x01);
  // 12 + 4 + 120 = 136, or 0x88: the low seven bits, 8, stay in byte 11, and the eighth appears as
  // 0x08 in byte 13.
  MacCmd large{0x22, 0, 120, big.data(), 0, nullptr};
  a = PeriodAnswer(codec, &param, &large, nullptr);
  ASSERT_EQ(a.ret, 0);
  EXPECT_EQ(a.frame.size(), 14u + 136 + 6);
  EXPECT_EQ(a.frame[11], 0x80 | (136 & 0x7F));
  EXPECT_EQ(a.frame[13], 0x82 | 0x08);

  // A command without data keeps its header and zero data bytes.
  MacCmd hollow{0x23, 0, 3, nullptr, 0, nullptr};
  a = PeriodAnswer(codec, nullptr, &hollow, nullptr);
  ASSERT_EQ(a.frame.size(), 14u + 7 + 6);
  EXPECT_EQ(Bytes(a.frame.begin() + 14, a.frame.begin() + 21), (Bytes{0x10, 0x23, 0, 3, 0, 0, 0}));
}

// Fills the 30 data bytes whatever len says, so a test can claim a length that is shorter or
// longer than the real data.
dev_custom_param_t Custom(uint32_t type, uint8_t len) {
  dev_custom_param_t c{};
  c.config_state = 1;
  c.dev_type = type;
  c.len = len;
  for (int i = 0; i < 30; ++i) c.data[i] = static_cast<uint8_t>(0x60 + i);
  return c;
}

// With device type 0 the pending command is dropped and a command 0x0D is made from the first 7
// bytes of the record. The record then follows as one type byte and its 30 data bytes. The payload
// is 12 + 11 + 31 = 54 bytes and the frame 14 + 54 + 6 = 74. Flag 0x01 marks the custom block.
TEST(LoraFrameParse, DeviceTypeZeroTakesTheCustomRecordAsItsCommand) {
  TestSource source;
  CLoraFrameParse codec(&source);
  ASSERT_EQ(Parse(codec, PeriodReport(20, 0x02)).ret, 0);
  gateway_param_t param = Param();
  uint8_t pending_data[3] = {1, 2, 3};
  MacCmd pending{0x30, 0, 3, pending_data, 1, nullptr};
  dev_custom_param_t custom = Custom(0, 30);
  Answer a = PeriodAnswer(codec, &param, &pending, &custom);
  ASSERT_EQ(a.ret, 0);
  ASSERT_EQ(a.frame.size(), 74u);
  EXPECT_EQ(a.frame[11], 0x80 | 54);
  EXPECT_EQ(a.frame[13], 0x82 | 0x04 | 0x01);
  EXPECT_EQ(custom.data[3], 0x63 | 0x01);  // the live record is marked
  const Bytes cmd(a.frame.begin() + 26, a.frame.begin() + 37);
  EXPECT_EQ(cmd, (Bytes{0x10, 0x0D, 0x00, 0x07, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66}));
  EXPECT_EQ(a.frame[37], 0x00);  // device type 0 in the high nibble
  EXPECT_EQ(Bytes(a.frame.begin() + 38, a.frame.begin() + 68), Bytes(custom.data, custom.data + 30));
  EXPECT_EQ(Bytes(a.frame.begin() + 68, a.frame.begin() + 72), (Bytes{0, 0, 0, 0}));
  EXPECT_TRUE(CrcOk(a.frame.data(), a.frame.size()));
}

TEST(LoraFrameParse, CustomBlockOfOtherTypesFollowsTheCommand) {
  TestSource source;
  CLoraFrameParse codec(&source);
  ASSERT_EQ(Parse(codec, PeriodReport(20)).ret, 0);
  uint8_t d[1] = {0x99};
  MacCmd cmd{0x40, 1, 1, d, 0, nullptr};
  // 0x15 keeps its low nibble 5, which goes into the high nibble of the type byte as 0x50. The
  // payload is 5 command bytes plus 1 + 3 custom bytes, 9 in total, and without parameters bit 7
  // of byte 11 stays clear.
  dev_custom_param_t custom = Custom(0x15, 3);  // only the low 4 bits of the type travel
  Answer a = PeriodAnswer(codec, nullptr, &cmd, &custom);
  ASSERT_EQ(a.frame.size(), 14u + 5 + 4 + 6);
  EXPECT_EQ(a.frame[11], 9);
  EXPECT_EQ(a.frame[13], 0x83);
  EXPECT_EQ(Bytes(a.frame.begin() + 14, a.frame.begin() + 23), (Bytes{0x10, 0x40, 1, 1, 0x99, 0x50, 0x60, 0x61, 0x62}));
  EXPECT_EQ(custom.data[3], 0x63);  // untouched

  // A record claiming more than its 30 data bytes carries the 30.
  dev_custom_param_t damaged = Custom(2, 200);
  a = PeriodAnswer(codec, nullptr, nullptr, &damaged);
  ASSERT_EQ(a.ret, 0);
  EXPECT_EQ(a.frame.size(), 14u + 31 + 6);
  EXPECT_EQ(a.frame[11], 31);
  EXPECT_EQ(a.frame[13], 0x01);

  // An empty record adds nothing.
  dev_custom_param_t none = Custom(2, 0);
  a = PeriodAnswer(codec, nullptr, nullptr, &none);
  EXPECT_EQ(a.frame.size(), 20u);
}

TEST(LoraFrameParse, PeriodAnswerRefusesWhatItsLengthsCannotCarry) {
  TestSource source;
  CLoraFrameParse codec(&source);
  ASSERT_EQ(Parse(codec, PeriodReport(20)).ret, 0);
  gateway_param_t param = Param();
  std::vector<uint8_t> big(250, 0x01);
  MacCmd cmd{0x19, 0, 250, big.data(), 0, nullptr};
  // The sum of 266 does not fit the 8-bit payload length, although the command alone, at 254,
  // would. The 239-byte command below lands exactly on 255.
  Answer a = PeriodAnswer(codec, &param, &cmd, nullptr);  // 12 + 254 bytes of payload
  EXPECT_EQ(a.ret, -1);
  EXPECT_NE(a.log.find("[Err]"), std::string::npos) << a.log;

  MacCmd fits{0x19, 0, 239, big.data(), 0, nullptr};  // 12 + 243 = 255
  a = PeriodAnswer(codec, &param, &fits, nullptr);
  EXPECT_EQ(a.ret, 0);
  EXPECT_EQ(a.frame.size(), 14u + 255 + 6);

  gateway_param_t wide = Param();
  wide.len = 13;
  a = PeriodAnswer(codec, &wide, nullptr, nullptr);
  EXPECT_EQ(a.ret, -1);
}

// This overload takes raw parameter bytes with a length instead of a gateway_param_t. It writes 0
// in byte 12 although the configuration count is 9, and it takes no custom record. The layout is
// otherwise the same: 5 parameter bytes and 6 command bytes give a payload of 11.
TEST(LoraFrameParse, OlderPeriodAnswer) {
  TestSource source;
  source.info.uwb_gateway_config_cnt = 9;
  CLoraFrameParse codec(&source);
  ASSERT_EQ(Parse(codec, PeriodReport(20, 0x02)).ret, 0);
  const uint8_t params[5] = {1, 2, 3, 4, 5};
  uint8_t d[2] = {7, 8};
  MacCmd cmd{0x50, 0, 2, d, 0, nullptr};
  uint8_t *block = nullptr;
  uint16_t len = 0;
  zor_test::CaptureStdout([&] { ASSERT_EQ(codec.serialize_prd_rpt_ack(params, 5, &cmd, &block, &len), 0); });
  Bytes a = Take(block, len);
  ASSERT_EQ(a.size(), 14u + 5 + 6 + 6);
  EXPECT_EQ(a[11], 0x80 | 11);
  EXPECT_EQ(a[12], 0);
  EXPECT_EQ(a[13], 0x82 | 0x04);
  EXPECT_EQ(Bytes(a.begin() + 14, a.begin() + 25), (Bytes{1, 2, 3, 4, 5, 0x10, 0x50, 0, 2, 7, 8}));
  EXPECT_TRUE(CrcOk(a.data(), a.size()));

  MacCmd empty{0x50, 0, 0, d, 0, nullptr};  // a command without data is left out
  zor_test::CaptureStdout([&] { ASSERT_EQ(codec.serialize_prd_rpt_ack(nullptr, 0, &empty, &block, &len), 0); });
  a = Take(block, len);
  EXPECT_EQ(a.size(), 20u);
  // Neither parameters nor a command went in, so what remains is the flag echoed from the report.
  EXPECT_EQ(a[13], 0x04);
}

// A broadcast is built from the source alone. After the header come blocks of id, length and
// content, such as 00 03 with gateway number 05 06 and mode 02. It sends the last four of the six
// MAC bytes and has no zero bytes before the CRC, so 43 + 2 makes 45.
TEST(LoraFrameParse, Broadcast) {
  TestSource source;
  CUWBInfo &i = source.info;
  i.uwb_cell_number = 0x1234;
  i.uwb_gateway_number = 0x0506;
  i.uwb_gateway_work_mode = 2;
  i.uwb_ble_broadcast_interval = 1000;
  i.uwb_ble_broadcast_channel_mode = 3;
  i.uwb_ble_data_communicate_channel = 36;
  i.uwb_ble_data_communicate_addr = 0x9BD71FB6;
  i.uwb_ble_data_communicate_rate = 1;
  i.uwb_tdoa_locate_beacon_min = 3;
  i.uwb_toa_locate_beacon_max = 1;
  i.uwb_ibeacon_white_list_version = 5;
  i.uwb_wq_locate_beacon_max = 7;
  i.uwb_ch_busy = 2;
  i.uwb_synchronous_status = 1;
  i.uwb_synchronous_source = 3;
  i.uwb_timestamp_high = 0xA1A2;
  i.uwb_timestamp_middle = 0xB1B2;
  i.uwb_timestamp_low = 0xC1C2;
  CLoraFrameParse codec(&source);
  uint8_t *block = nullptr;
  uint16_t len = 0;
  std::string log = zor_test::CaptureStdout([&] { ASSERT_EQ(codec.serialize_broadcast(&block, &len), 0); });
  EXPECT_NE(log.find("]Serialize broadcast data length is 45\r\n"), std::string::npos) << log;
  Bytes b = Take(block, len);
  // Packed bytes are sums of shifted fields: 3 * 16 + 1 is 0x31, and the synchronisation byte is 2
  // * 64 + 1 * 32 + 3 * 8 = 184, or 0xB8. Interval 1000 is 03 E8 and channel 36 is 24, both in
  // hexadecimal.
  const Bytes want = {0xFA, 0x10, 0x00, 0x12, 0x34, 0x2B, 0x3C, 0x4D, 0x5E, 0x20, 0x05,
                      0x00, 0x03, 0x05, 0x06, 0x02,
                      0x01, 0x09, 0x03, 0xE8, 0x03, 0x24, 0x9B, 0xD7, 0x1F, 0xB6, 0x01,
                      0x02, 0x01, 0x31,
                      0x03, 0x01, 0x57,
                      0x04, 0x08, 0xB8, 0x00, 0xA1, 0xA2, 0xB1, 0xB2, 0xC1, 0xC2};
  ASSERT_EQ(b.size(), 45u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 43), want);
  EXPECT_TRUE(CrcOk(b.data(), b.size()));

  // Values too wide for their nibbles carry into the next field, as summed.
  i.uwb_tdoa_locate_beacon_min = 17;
  i.uwb_toa_locate_beacon_max = 0x12;
  i.uwb_ch_busy = 5;
  zor_test::CaptureStdout([&] { ASSERT_EQ(codec.serialize_broadcast(&block, &len), 0); });
  b = Take(block, len);
  // 17 * 16 + 18 = 290, which is cut to 34 (0x22) in one byte.
  EXPECT_EQ(b[29], static_cast<uint8_t>(17 * 16 + 0x12));
  // 5 * 64 + 32 + 24 = 376 is cut to 120 (0x78). The overflow stays within its byte, so the frame
  // keeps its 45 bytes.
  EXPECT_EQ(b[35], static_cast<uint8_t>(5 * 64 + 32 + 24));
  EXPECT_EQ(b.size(), 45u);
}

}  // namespace
