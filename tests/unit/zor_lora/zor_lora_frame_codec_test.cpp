/*
 * Checks the radio frame codec in both directions against frames written out byte by byte. On the
 * wire a frame is AA, a body and BB; the body holds a two-byte big-endian length (data bytes plus
 * 2), the command code, the data and a one-byte sum, with AA, BB and CC inside it sent as CC 01,
 * CC 02 and CC 03. The helpers Pack and Unpack wrap the codec calls in buffers of the right size,
 * and the cases compare return value, bytes and log text. The cutter that finds frames in a
 * received block is tested separately, without unpacking what it finds.
 */
#include "zor_lora/zor_lora_frame_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/capture_output.h"
#include "zor_lora/zor_lora_constants.h"

namespace {

using Cmd = CZorLoraFrameCodec::Cmd_t;
using Msg = CZorLoraFrameCodec::Msg_t;
using Bytes = std::vector<unsigned char>;

// Gives the packed frame, or an empty vector when packing fails, so a caller must check the size
// before indexing. The code under test reports its result through ret.
Bytes Pack(unsigned char code, const Bytes &data, int *ret = nullptr) {
  Cmd cmd{code, data.empty() ? nullptr : const_cast<unsigned char *>(data.data()),
          static_cast<uint16_t>(data.size()), 0};
  // Worst case: AA and BB, plus length, code, data and sum (data size + 4 bytes) with each byte
  // doubled by escaping.
  Bytes buf(2 + 2 * (data.size() + 4));
  Msg msg{buf.data(), 0};
  const int r = CZorLoraFrameCodec::PackCmd2Msg(&cmd, &msg);
  if (ret != nullptr) *ret = r;
  buf.resize(r == 0 ? msg.len : 0);
  return buf;
}

struct Unpacked {
  int ret;
  unsigned char code;
  Bytes data;
  std::string log;
};

// Hands the frame over in a heap block, as the data thread does.
Unpacked Unpack(const Bytes &frame) {
  // The extra byte here and in out keeps both pointers usable for an empty frame.
  Unpacked u{};
  Msg msg{static_cast<unsigned char *>(malloc(frame.size() + 1)), static_cast<uint32_t>(frame.size())};
  if (!frame.empty()) memcpy(msg.buf, frame.data(), frame.size());
  Bytes out(frame.size() + 1);
  // 0xEE is a code the expected results don't use, so a code left unwritten shows up as a
  // mismatch.
  Cmd cmd{0xEE, out.data(), 0xFFFF, 0};
  u.log = zor_test::CaptureStdout([&] { u.ret = CZorLoraFrameCodec::UnpackMsg2Cmd(&msg, &cmd); });
  // UnpackMsg2Cmd takes over the malloc block and must leave the pointer null, on refusal as well
  // as success; this helper therefore never frees it.
  EXPECT_EQ(msg.buf, nullptr);
  u.code = cmd.CmdIndex;
  // After a refusal cmd.len may still be the 0xFFFF set above, which would read far past out.
  if (u.ret == 0) u.data.assign(out.begin(), out.begin() + cmd.len);
  return u;
}

// One command and its exact wire bytes, used for packing and unpacking alike. For "data AA" the
// length is 4 + 2 = 6 and the sum 06 + 02 + AA = B2, taken before escaping; in "sum wraps" 04 + 04
// + FF + FF = 206 keeps only 06.
struct WireCase {
  const char *name;
  unsigned char code;
  Bytes data;
  Bytes wire;
};

// Frames worked out by hand from the wire format: every escape, in data and in
// the sum, and the sums themselves.
const WireCase kWireCases[] = {
    {"heartbeat", 0x01, {}, {0xAA, 0x00, 0x02, 0x01, 0x03, 0xBB}},
    {"state query", 0x06, {}, {0xAA, 0x00, 0x02, 0x06, 0x08, 0xBB}},
    {"data AA", 0x00, {0x00, 0x02, 0x00, 0xAA}, {0xAA, 0x00, 0x06, 0x00, 0x00, 0x02, 0x00, 0xCC, 0x01, 0xB2, 0xBB}},
    {"data BB", 0x05, {0xBB}, {0xAA, 0x00, 0x03, 0x05, 0xCC, 0x02, 0xC3, 0xBB}},
    {"data CC", 0x05, {0xCC}, {0xAA, 0x00, 0x03, 0x05, 0xCC, 0x03, 0xD4, 0xBB}},
    {"sum AA", 0x02, {0xA5}, {0xAA, 0x00, 0x03, 0x02, 0xA5, 0xCC, 0x01, 0xBB}},
    {"sum BB", 0x02, {0xB6}, {0xAA, 0x00, 0x03, 0x02, 0xB6, 0xCC, 0x02, 0xBB}},
    {"sum CC", 0x02, {0xC7}, {0xAA, 0x00, 0x03, 0x02, 0xC7, 0xCC, 0x03, 0xBB}},
    {"sum wraps", 0x04, {0xFF, 0xFF}, {0xAA, 0x00, 0x04, 0x04, 0xFF, 0xFF, 0x06, 0xBB}},
};

TEST(ZorLoraFrameCodec, PacksAndUnpacksTheTable) {
  for (const WireCase &c : kWireCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Pack(c.code, c.data), c.wire);
    Unpacked u = Unpack(c.wire);
    EXPECT_EQ(u.ret, 0);
    EXPECT_EQ(u.code, c.code);
    EXPECT_EQ(u.data, c.data);
  }
}

TEST(ZorLoraFrameCodec, LengthFieldIsEscapedToo) {
  // 168 data bytes give the length 0xAA.
  Bytes data(168, 0x11);
  Bytes wire = Pack(0x04, data);
  // Stops the test before the indexing below if packing failed and gave an empty vector.
  ASSERT_GE(wire.size(), 4u);
  EXPECT_EQ(wire[1], 0x00);
  EXPECT_EQ(wire[2], 0xCC);
  EXPECT_EQ(wire[3], 0x01);
  Unpacked u = Unpack(wire);
  EXPECT_EQ(u.ret, 0);
  EXPECT_EQ(u.data, data);
}

TEST(ZorLoraFrameCodec, EveryByteValueRoundTripsAndDelimitersOnlyAtTheEnds) {
  Bytes data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<unsigned char>(i));
  Bytes wire = Pack(0x04, data);
  ASSERT_GT(wire.size(), 2u);
  EXPECT_EQ(wire.front(), 0xAA);
  EXPECT_EQ(wire.back(), 0xBB);
  // The loop skips the two end bytes. CC is not checked, because it legitimately appears as the
  // first byte of an escape.
  for (size_t i = 1; i + 1 < wire.size(); ++i) {
    EXPECT_NE(wire[i], 0xAA) << i;
    EXPECT_NE(wire[i], 0xBB) << i;
  }
  Unpacked u = Unpack(wire);
  EXPECT_EQ(u.ret, 0);
  EXPECT_EQ(u.data, data);
}

TEST(ZorLoraFrameCodec, PackLimitIs1054DataBytes) {
  int ret = -2;
  // Every byte escaped: the largest frame the sender's buffer must hold.
  Bytes wire = Pack(0x04, Bytes(zor_lora::kMaxCmdDataLen, 0xCC), &ret);
  EXPECT_EQ(ret, 0);
  EXPECT_GE(wire.size(), 4 + 2 * 1054u);
  EXPECT_LE(wire.size(), zor_lora::kMaxPackedFrameLen);

  std::string log = zor_test::CaptureStdout([&] { Pack(0x04, Bytes(1055, 0x00), &ret); });
  EXPECT_EQ(ret, -1);
  EXPECT_NE(log.find("Cmd length is too long !\r\n"), std::string::npos) << log;

  // The length field must not wrap to a small value for the largest lengths.
  for (size_t n : {65534u, 65535u}) {
    log = zor_test::CaptureStdout([&] { Pack(0x04, Bytes(n, 0x00), &ret); });
    EXPECT_EQ(ret, -1) << n;
  }
}

TEST(ZorLoraFrameCodec, PackRefusesMissingRecords) {
  unsigned char buf[16];
  Cmd cmd{1, nullptr, 0, 0};
  Msg msg{buf, 0};
  EXPECT_EQ(CZorLoraFrameCodec::PackCmd2Msg(nullptr, &msg), -1);
  EXPECT_EQ(CZorLoraFrameCodec::PackCmd2Msg(&cmd, nullptr), -1);
  // A null data pointer is refused only together with a nonzero length; the heartbeat case packs
  // with null and length 0.
  Cmd bad{1, nullptr, 3, 0};
  EXPECT_EQ(CZorLoraFrameCodec::PackCmd2Msg(&bad, &msg), -1);
}

TEST(ZorLoraFrameCodec, UnknownEscapeStaysLiteral) {
  // CC 05 is no escape: both bytes are data.
  Unpacked u = Unpack({0xAA, 0x00, 0x04, 0x07, 0xCC, 0x05, 0xDC, 0xBB});
  EXPECT_EQ(u.ret, 0);
  EXPECT_EQ(u.code, 0x07);
  EXPECT_EQ(u.data, (Bytes{0xCC, 0x05}));
}

TEST(ZorLoraFrameCodec, LoneTrailingCCDoesNotEatTheClosingBB) {
  // The sum 0xCC sent unescaped right before the frame end.
  Unpacked u = Unpack({0xAA, 0x00, 0x03, 0x02, 0xC7, 0xCC, 0xBB});
  EXPECT_EQ(u.ret, 0);
  EXPECT_EQ(u.code, 0x02);
  EXPECT_EQ(u.data, (Bytes{0xC7}));
}

// Every refusal returns -1, so the log text is what tells which check rejected the frame. "length
// disagrees" also has a wrong sum (03 + 01 = 04, not 03), so its expected message requires the
// length check to come first. In "length below 2" the length 1 does match the three body bytes,
// leaving the minimum as the reason.
struct RefusedCase {
  const char *name;
  Bytes frame;
  const char *log;
};

TEST(ZorLoraFrameCodec, RefusesBadFrames) {
  const RefusedCase cases[] = {
      {"bad sum", {0xAA, 0x00, 0x02, 0x01, 0x04, 0xBB}, "Unpack msg CheckSum failed !\r\n"},
      {"length disagrees", {0xAA, 0x00, 0x03, 0x01, 0x03, 0xBB}, "Message format error !\r\n"},
      {"length below 2", {0xAA, 0x00, 0x01, 0x01, 0xBB}, "Message format error !\r\n"},
      {"empty body", {0xAA, 0xBB}, "Message format error !\r\n"},
      {"one body byte", {0xAA, 0x00, 0xBB}, "Message format error !\r\n"},
      {"two body bytes", {0xAA, 0x00, 0x00, 0xBB}, "Message format error !\r\n"},
      {"no start", {0x00, 0x00, 0x02, 0x01, 0x03, 0xBB}, "Msg format is not correct !\r\n"},
      {"no end", {0xAA, 0x00, 0x02, 0x01, 0x03, 0x00}, "Msg format is not correct !\r\n"},
      {"single byte", {0xAA}, "Msg format is not correct !\r\n"},
      {"nothing", {}, "Msg format is not correct !\r\n"},
  };
  for (const RefusedCase &c : cases) {
    SCOPED_TRACE(c.name);
    Unpacked u = Unpack(c.frame);
    EXPECT_EQ(u.ret, -1);
    EXPECT_NE(u.log.find(c.log), std::string::npos) << u.log;
  }
}

// A received frame with n data bytes, unescaped body n + 4 bytes.
Bytes ReceivedFrame(size_t n) {
  Bytes body;
  const size_t length = n + 2;
  body.push_back(static_cast<unsigned char>(length >> 8));
  body.push_back(static_cast<unsigned char>(length & 0xFF));
  body.push_back(0x07);
  // The modulus keeps data bytes below 0xAA, so none of them needs an escape; the length and sum
  // still might.
  for (size_t i = 0; i < n; ++i) body.push_back(static_cast<unsigned char>(i % 0xA0));
  unsigned char sum = 0;
  for (unsigned char b : body) sum = static_cast<unsigned char>(sum + b);
  body.push_back(sum);
  Bytes wire{0xAA};
  for (unsigned char b : body) {
    if (b == 0xAA || b == 0xBB || b == 0xCC) {
      wire.push_back(0xCC);
      wire.push_back(b == 0xAA ? 0x01 : b == 0xBB ? 0x02 : 0x03);
    } else {
      wire.push_back(b);
    }
  }
  wire.push_back(0xBB);
  return wire;
}

TEST(ZorLoraFrameCodec, UnpackLimitIs1056BodyBytes) {
  // 1052 data bytes plus length, code and sum make exactly 1056 body bytes. Packing has its own,
  // higher limit of 1054 data bytes.
  Unpacked ok = Unpack(ReceivedFrame(1052));
  EXPECT_EQ(ok.ret, 0);
  EXPECT_EQ(ok.data.size(), 1052u);

  Unpacked big = Unpack(ReceivedFrame(1053));
  EXPECT_EQ(big.ret, -1);
  EXPECT_NE(big.log.find("Unpacked CMD length is bigger than 1056 !\r\n"), std::string::npos) << big.log;
}

TEST(ZorLoraFrameCodec, CheckSum) {
  const unsigned char bytes[] = {0x00, 0x06, 0x00, 0x00, 0x02, 0x00, 0xAA};
  EXPECT_EQ(CZorLoraFrameCodec::GetCheckSum(bytes, sizeof bytes), 0xB2);
  EXPECT_EQ(CZorLoraFrameCodec::GetCheckSum(bytes, 0), 0);
}

// Expected cuts of one received block. Start is an offset into the block and length includes AA
// and BB; dropped counts the bytes outside the frames, so frame lengths plus dropped equal the
// block size.
struct CutCase {
  const char *name;
  Bytes block;
  std::vector<std::pair<uint32_t, uint32_t>> frames;  // start, length
  uint32_t dropped;
};

TEST(ZorLoraFrameCodec, CutterStartsEachFrameAtTheLatestAABeforeItsEnd) {
  const CutCase cases[] = {
      {"two frames", {0xAA, 0x00, 0x02, 0x01, 0x03, 0xBB, 0xAA, 0x00, 0x02, 0x06, 0x08, 0xBB}, {{0, 6}, {6, 6}}, 0},
      {"junk in front", {0x00, 0x11, 0xAA, 0x00, 0x02, 0x01, 0x03, 0xBB}, {{2, 6}}, 2},
      {"junk between", {0xAA, 0x01, 0xBB, 0x22, 0x33, 0xAA, 0x02, 0xBB}, {{0, 3}, {5, 3}}, 2},
      // A second start before the end begins the frame; the bytes before it are skipped.
      {"second start", {0xAA, 0x01, 0xAA, 0x00, 0x02, 0x01, 0x03, 0xBB}, {{2, 6}}, 2},
      // A frame start torn off by a transceiver reset, then a complete frame.
      {"torn start",
       {0xAA, 0x00, 0x05, 0x07, 0x24, 0xAA, 0x00, 0x03, 0x06, 0x01, 0x0A, 0xBB, 0xAA, 0x02, 0xBB},
       {{5, 7}, {12, 3}},
       5},
      {"starts in a row", {0xAA, 0xAA, 0xAA, 0x01, 0xBB}, {{2, 3}}, 2},
      {"end without start", {0x11, 0xBB}, {}, 2},
      {"stray end before frame", {0xBB, 0xAA, 0x01, 0xBB}, {{1, 3}}, 1},
      {"stray ends around a frame", {0x33, 0xBB, 0xAA, 0x01, 0xBB, 0xBB}, {{2, 3}}, 3},
      {"torn tail", {0xAA, 0x01, 0xBB, 0x55, 0xAA, 0x66}, {{0, 3}}, 3},
      {"empty", {}, {}, 0},
  };
  for (const CutCase &c : cases) {
    SCOPED_TRACE(c.name);
    // pos and dropped carry over from call to call and must start at 0. In "stray ends around a
    // frame" two bytes are dropped before the frame and one after it, giving 3.
    uint32_t pos = 0, start = 0, len = 0, dropped = 0;
    std::vector<std::pair<uint32_t, uint32_t>> got;
    while (CZorLoraFrameCodec::CutNextFrame(c.block.data(), static_cast<uint32_t>(c.block.size()), &pos, &start,
                                            &len, &dropped) == 1) {
      got.emplace_back(start, len);
      // Ends the test if the cutter keeps returning 1 without advancing, which would otherwise
      // loop forever.
      ASSERT_LE(got.size(), c.block.size());
    }
    EXPECT_EQ(got, c.frames);
    EXPECT_EQ(dropped, c.dropped);
    // The whole block is consumed even when it ends in an unfinished frame, as in "torn tail",
    // whose last three bytes count as dropped.
    EXPECT_EQ(pos, c.block.size());
  }
}

}  // namespace
