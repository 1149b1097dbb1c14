// Reply parsers of the older radio module, fed replies built by hand.

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "support/capture_output.h"
#include "zor_lora/packet_protocol_zor_lora.h"
#include "zor_lora/parameter_zor_lora.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The parsers take plain char pointers. The result points into b's own storage, so it holds only
// while b lives and keeps its size.
const char *C(const Bytes &b) { return reinterpret_cast<const char *>(b.data()); }
int L(const Bytes &b) { return static_cast<int>(b.size()); }

// Works on its own copy: adds up the bytes before the last and writes the low 8 bits over the last
// one, whatever stood there. {0x89, 'S', 1, 2, 3, 4, 5, 6, 0} ends in 0xF1. b must not be empty,
// as back() needs a byte.
Bytes Sealed(Bytes b) {
  unsigned s = 0;
  for (size_t i = 0; i + 1 < b.size(); ++i) s += b[i];
  b.back() = static_cast<unsigned char>(s);
  return b;
}

// A 31-byte beacon response: the 26-byte block d scrambled with key at 30.
Bytes Response(bool head, Bytes d, unsigned char key) {
  d.resize(26, 0);
  Bytes f(31, 0);
  // A head frame carries the block at 4..29, right before the key. A continuation carries it at
  // 2..27 and leaves 28 and 29 zero.
  const int start = head ? 4 : 2;
  if (head) {
    f[2] = 0x86;
    f[3] = 'C';
  }
  for (int i = 0; i < 26; ++i) f[static_cast<size_t>(start + i)] = d[static_cast<size_t>(i)] ^ key;
  f[30] = key;
  return f;
}

Bytes Block(unsigned char type, unsigned char subtype, unsigned char interval) {
  Bytes d(26, 0);
  d[0] = type;
  d[1] = subtype;
  d[2] = 0x33;
  d[3] = 0x5A;
  d[20] = 0xC5;
  d[21] = 0x04;
  d[22] = interval;
  return d;
}

// The expected values fit two rules: ten per step, or, for the five-second types, ten per step up
// to 100 and fifty for each step beyond. So 120 gives 1200 for type 4, but 1000 + 20 * 50 = 2000
// for type 8.
TEST(OlderReplies, BeaconResponseInterval) {
  struct Case {
    unsigned char type, subtype, e;
    int value;
  } cases[] = {{8, 0, 120, 2000}, {4, 0, 120, 1200}, {5, 3, 101, 1050}, {5, 2, 101, 1010}, {3, 3, 100, 1000},
               {7, 0, 255, 8750}, {9, 1, 0, 0},      {18, 0, 200, 6000}, {19, 0, 200, 2000}};
  CPacketProtocolZorLora proto;
  for (const Case &c : cases) {
    CIbeaconInfo b;
    Bytes f = Response(true, Block(c.type, c.subtype, c.e), 0x5C);
    EXPECT_EQ(proto.BeaconResponseProcess(C(f), L(f), 1, b), 0);
    EXPECT_EQ(b.m_response_value, c.value) << int(c.type) << "/" << int(c.subtype) << "/" << int(c.e);
    EXPECT_EQ(b.m_response_flag, 1);
    EXPECT_EQ(Bytes(b.m_beacon_version, b.m_beacon_version + 3), (Bytes{c.type, c.subtype, 0x33}));
    EXPECT_EQ(b.m_battery, 0x5A);
    // The power byte 0xC5 is read as signed: 197 - 256 = -59.
    EXPECT_EQ(b.m_measured_power, -59);
    EXPECT_EQ(b.m_tx_power, 4);
  }
}

// One record goes through the whole test, since a continuation counts only after an accepted head.
// It then overwrites version and interval, 50 * 10 = 500, while the call still returns -1.
TEST(OlderReplies, BeaconResponseContinuationNeedsAHeadFirst) {
  CPacketProtocolZorLora proto;
  CIbeaconInfo b;
  const Bytes cont = Response(false, Block(4, 0, 50), 0x00);  // key 0 leaves the block as it is
  EXPECT_EQ(proto.BeaconResponseProcess(C(cont), L(cont), 1, b), -1);
  EXPECT_EQ(b.m_response_flag, 0);
  EXPECT_EQ(b.m_response_value, 255);
  EXPECT_EQ(b.m_battery, -1);

  // A head frame with head not allowed is no head either.
  const Bytes head = Response(true, Block(8, 0, 120), 0x11);
  EXPECT_EQ(proto.BeaconResponseProcess(C(head), L(head), 0, b), -1);
  EXPECT_EQ(b.m_response_flag, 0);
  EXPECT_EQ(b.m_response_value, 255);

  EXPECT_EQ(proto.BeaconResponseProcess(C(head), L(head), 1, b), 0);
  EXPECT_EQ(b.m_response_value, 2000);
  EXPECT_EQ(proto.BeaconResponseProcess(C(cont), L(cont), 1, b), -1);
  EXPECT_EQ(b.m_response_value, 500);
  EXPECT_EQ(b.m_beacon_version[0], 4);
  EXPECT_EQ(b.m_response_flag, 1);
}

TEST(OlderReplies, BeaconResponseShorterThanItsKeyIsRefused) {
  CPacketProtocolZorLora proto;
  CIbeaconInfo b;
  // With the flag already 1 and a head frame allowed, the length is the one reason left to refuse.
  b.m_response_flag = 1;
  Bytes f = Response(true, Block(8, 0, 120), 0x11);
  f.resize(30);
  std::string out = zor_test::CaptureStdout([&] { EXPECT_EQ(proto.BeaconResponseProcess(C(f), L(f), 1, b), -1); });
  EXPECT_EQ(out, "<ERROR>\t<Zor Lora>\tBeaconResponseProcess length false! len = 30\n");
  EXPECT_EQ(b.m_response_value, 255);
  zor_test::CaptureStdout([&] { EXPECT_EQ(proto.BeaconResponseProcess(nullptr, 31, 1, b), -1); });
}

TEST(OlderReplies, FiveSecondRuleTypes) {
  CPacketProtocolZorLora proto;
  for (int t = 0; t < 256; ++t) {
    for (int sub : {0, 2, 3, 4}) {
      // The subtype matters only for types 3 and 5. That is why 5/3 and 5/2 above turn the same
      // 101 into 1050 and 1010.
      const bool expect = t == 7 || t == 8 || t == 9 || t == 18 || ((t == 3 || t == 5) && sub == 3);
      EXPECT_EQ(proto.IsIntervalFiveSecondProtocol(static_cast<unsigned char>(t), static_cast<unsigned char>(sub)),
                expect ? 1 : 0)
          << t << "/" << sub;
    }
  }
}

// A number reply is exactly two bytes: a signed value and its sum, which for one byte is that byte
// again. 0xFB gives 251 - 256 = -5. A refused reply leaves value at 99.
TEST(OlderReplies, NumberReply) {
  struct Case {
    Bytes reply;
    int result, value;
  } cases[] = {{{0x05, 0x05}, 0, 5},  {{0x05, 0x06}, -1, 99}, {{0x00, 0x00}, 0, 0},
               {{0xFB, 0xFB}, 0, -5}, {{0x05}, -1, 99},       {{0x05, 0x05, 0x05}, -1, 99}};
  CPacketProtocolZorLora proto;
  for (const Case &c : cases) {
    int value = 99;
    zor_test::CaptureStdout([&] { EXPECT_EQ(proto.HandleZorLoraNumber(C(c.reply), L(c.reply), value), c.result); });
    EXPECT_EQ(value, c.value);
  }
  int v = 0;
  std::string out = zor_test::CaptureStdout([&] { proto.HandleZorLoraNumber(C(Bytes{0x07}), 1, v); });
  EXPECT_EQ(out, "<ERROR>\t<Zor Lora>\tHandleZorLoraNumber length false or header false! len = 1, header1 = 07, header2 = 00\n");
}

// The old form expects its sum at index 5 and ignores what follows: 0x89 + 'S' + 6 ends in 0xE2.
// The new form takes 8 or 9 bytes with the sum last; with 8 there are five version bytes and the
// sixth is set to 0.
TEST(OlderReplies, VersionReplies) {
  CPacketProtocolZorLora proto;
  char v[6];
  struct Case {
    Bytes reply;
    bool is_new;
    int result;
    Bytes version;
  } cases[] = {
      {Sealed({0x89, 'S', 1, 2, 3, 0, 0xEE, 0xEE, 0xEE}), false, -1, Bytes(6, 0xAA)},  // sum at 5, not at 8
      {{0x89, 'S', 1, 2, 3, static_cast<unsigned char>(0x89 + 'S' + 6), 0xEE, 0xEE, 0xEE}, false, 0,
       {1, 2, 3, 0xAA, 0xAA, 0xAA}},
      {Sealed({0x89, 'T', 1, 2, 3, 0, 0, 0, 0}), false, -1, Bytes(6, 0xAA)},
      {Sealed({0x89, 'S', 1, 2, 3, 4, 5, 6, 0}), true, 0, {1, 2, 3, 4, 5, 6}},
      {Sealed({0x89, 'S', 1, 2, 3, 4, 5, 0}), true, 0, {1, 2, 3, 4, 5, 0}},
      {Sealed({0x89, 'S', 1, 2, 3, 4, 0}), true, -1, Bytes(6, 0xAA)},
      {Sealed({0x88, 'S', 1, 2, 3, 4, 5, 0}), true, -1, Bytes(6, 0xAA)},
  };
  for (const Case &c : cases) {
    // 0xAA shows which bytes the parser left alone.
    std::memset(v, 0xAA, sizeof v);
    std::string out = zor_test::CaptureStdout([&] {
      int r = c.is_new ? proto.HandleZorLoraVersionNew(C(c.reply), L(c.reply), v)
                       : proto.HandleZorLoraVersion(C(c.reply), L(c.reply), v);
      EXPECT_EQ(r, c.result);
    });
    EXPECT_EQ(Bytes(v, v + 6), c.version);
  }
  Bytes bad = Sealed({0x89, 'S', 1, 2, 3, 4, 5, 6, 0});
  bad.back() ^= 1;
  std::string out = zor_test::CaptureStdout([&] { EXPECT_EQ(proto.HandleZorLoraVersionNew(C(bad), L(bad), v), -1); });
  EXPECT_EQ(out, "");  // a wrong sum is refused without a line
  // The same bytes with length 7 do print a line, so the length is judged before the sum.
  out = zor_test::CaptureStdout([&] { EXPECT_EQ(proto.HandleZorLoraVersionNew(C(bad), 7, v), -1); });
  EXPECT_EQ(out,
            "<ERROR>\t<Zor Lora>\tHandleZorLoraVersionNew length false or header false! len = 7, header1 = 89, header2 = 53\n");
}

// Even a well-formed reply with the right sum, 0x89 + 0x50 + 0x01 = 0xDA, is refused for its
// header. Each call breaks a different check, and result keeps its 42 through all three.
TEST(OlderReplies, TivControlAcceptsNoReply) {
  CPacketProtocolZorLora proto;
  int result = 42;
  Bytes r = Sealed({0x89, 0x50, 0x01, 0x00});
  std::string out = zor_test::CaptureStdout([&] { EXPECT_EQ(proto.HandleZorLoraTivControl(C(r), L(r), result), -1); });
  EXPECT_EQ(out, "<ERROR>\t<Zor Lora>\tHandleZorLoraTivControl false header: header1= 89, header2= 50\n");
  r.back() ^= 1;
  out = zor_test::CaptureStdout([&] { EXPECT_EQ(proto.HandleZorLoraTivControl(C(r), L(r), result), -1); });
  EXPECT_NE(out.find("HandleZorLoraTivControl checksum  false!checksum_raw = db, checksum_c = da\n"), std::string::npos)
      << out;
  out = zor_test::CaptureStdout([&] { EXPECT_EQ(proto.HandleZorLoraTivControl(C(r), 3, result), -1); });
  EXPECT_EQ(out, "<ERROR>\t<Zor Lora>\tHandleZorLoraTivControl length false! len = 3\n");
  EXPECT_EQ(result, 42);
}

// Eight data bytes make five values: signed 0xFF, big-endian 0x012C and 0xEA60 read as unsigned,
// signed 0x83, and 3 from the closing 00 03. The raw copy holds the data without the sum.
TEST(OlderReplies, NodeParas) {
  CPacketProtocolZorLora proto;
  CNodeParas p;
  Bytes r = Sealed({0xFF, 0x01, 0x2C, 0xEA, 0x60, 0x83, 0x00, 0x03, 0});
  ASSERT_EQ(proto.HandleZorLoraNodeParas(C(r), L(r), p), 0);
  EXPECT_EQ(p.decoded[0], -1);
  EXPECT_EQ(p.decoded[1], 300);
  EXPECT_EQ(p.decoded[2], 60000);
  EXPECT_EQ(p.decoded[3], -125);
  EXPECT_EQ(p.decoded[4], 3);
  EXPECT_EQ(Bytes(p.raw, p.raw + 8), Bytes(r.begin(), r.begin() + 8));

  // A wrong sum or length is a refusal and leaves the set as it was.
  CNodeParas q;
  Bytes bad = r;
  bad.back() ^= 1;
  std::string out = zor_test::CaptureStdout([&] { EXPECT_EQ(proto.HandleZorLoraNodeParas(C(bad), L(bad), q), -1); });
  EXPECT_EQ(out, "<ERROR>\t<Zor Lora>\tHandleZorLoraNodeParas checksum false!");
  out = zor_test::CaptureStdout([&] { EXPECT_EQ(proto.HandleZorLoraNodeParas(C(r), 8, q), -1); });
  EXPECT_EQ(out, "<ERROR>\t<Zor Lora>\tHandleZorLoraNodeParas length false! len = 8\n");
  EXPECT_EQ(q.decoded[0], 255);
  EXPECT_EQ(q.raw[0], 0xFF);
}

TEST(OlderReplies, HelperWritesTextOrMarksTheStreamBad) {
  std::string out = zor_test::CaptureStdout([] { handle_zor_lora_helper("abc") << 12 << std::endl; });
  EXPECT_EQ(out, "abc12\n");
  std::ostream &s = handle_zor_lora_helper(nullptr);
  EXPECT_TRUE(s.bad());
  // A bad state on std::cout stays until it is cleared, and the stream is shared by the whole
  // process. Without this, later tests would capture no text from it.
  std::cout.clear();
}

}  // namespace
