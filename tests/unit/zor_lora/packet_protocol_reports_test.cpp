// Report frame decoders of the older radio module, fed frames built by hand
// from the module's byte layouts.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/capture_output.h"
#include "zor_lora/packet_protocol_zor_lora.h"

namespace {

using Bytes = std::vector<unsigned char>;
using TivVec = std::vector<CTivInfo>;

// A frame of len bytes with its header and data type; Seal() writes the sum.
struct F {
  // Open to the tests, which also patch single bytes. A patch made after Seal() leaves the old sum
  // in place, so a valid frame has to be sealed again.
  Bytes b;
  // The length checks allow frames too short for a full header, down to no bytes at all. Byte 2,
  // the counter of the tag frames, stays 0 unless set. In a 4-byte frame the type sits where
  // Seal() puts the sum and is overwritten.
  F(int len, unsigned char h0, unsigned char h1, unsigned char type) : b(static_cast<size_t>(len), 0) {
    if (len > 0) b[0] = h0;
    if (len > 1) b[1] = h1;
    if (len > 3) b[3] = type;
  }
  // Writes v from pos on without a range check, so pos + v.size() must stay within the frame.
  // Later calls overwrite earlier ones, and an empty v changes nothing.
  F &Set(int pos, Bytes v) {
    for (size_t i = 0; i < v.size(); ++i) b[static_cast<size_t>(pos) + i] = v[i];
    return *this;
  }
  // Must come last in a chain, since it sums what is there at that moment. The old last byte is
  // not part of the sum, so sealing twice is harmless. The frame must have at least one byte.
  F &Seal() {
    unsigned s = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i) s += b[i];
    b.back() = static_cast<unsigned char>(s);
    return *this;
  }
  const char *p() const { return reinterpret_cast<const char *>(b.data()); }
  int len() const { return static_cast<int>(b.size()); }
};

// Returns a temporary, while Set() and Seal() return references to it. Tests therefore store the
// end of a chain in an F by value; a reference would dangle after the statement.
F Tag(int len, unsigned char type) { return F(len, 0x88, 0x50, type); }
F Tag06(int len, unsigned char type) { return F(len, 0x88, 0x70, type); }

// Copies a fixed array out of a record, so that it can be compared as a whole and printed on a
// mismatch.
Bytes B(const unsigned char *p, int n) { return Bytes(p, p + n); }
// Big-endian, like the two-byte fields in the frames: {0x12, 0x34} gives 0x1234.
unsigned U16(const unsigned char *p) { return (p[0] << 8) | p[1]; }

// Googletest builds a new fixture for each test, so records, counter and map start fresh there.
// Within one test the decoders append to the vectors, which is why loops clear them between cases.
class ReportsTest : public ::testing::Test {
 protected:
  CPacketProtocolZorLora proto;
  TivVec tivs, specials;
  int counter = -100;
  CPacketProtocolZorLora::UuidMap map;
  std::string out;

  template <typename Fn>
  int Run(Fn fn) {
    // The capture hands back the printed text, so the decoder's result leaves through r. out is
    // replaced on each call, and Has() sees only the latest one.
    int r = 0;
    out = zor_test::CaptureStdout([&] { r = fn(); });
    return r;
  }
  // V50 takes no map: its entries carry no uuid number, and the record shows 0 there.
  int V50(const F &f) { return Run([&] { return proto.HandleZorLoraTivInfoV50(f.p(), f.len(), tivs, specials, counter); }); }
  int V51(const F &f) { return Run([&] { return proto.HandleZorLoraTivInfoV51(map, f.p(), f.len(), tivs, specials, counter); }); }
  int V52(const F &f) { return Run([&] { return proto.HandleZorLoraTivInfoV52(map, f.p(), f.len(), tivs, specials, counter); }); }
  int V53(const F &f) { return Run([&] { return proto.HandleZorLoraTivInfoV53(map, f.p(), f.len(), tivs, specials, counter); }); }
  int V5301(const F &f) { return Run([&] { return proto.HandleZorLoraTivInfoV5301(map, f.p(), f.len(), tivs, specials, counter); }); }
  int V5302(const F &f) { return Run([&] { return proto.HandleZorLoraTivInfoV5302(map, f.p(), f.len(), tivs, specials, counter); }); }
  int V5306(const F &f) { return Run([&] { return proto.HandleZorLoraTivInfoV5306(map, f.p(), f.len(), tivs, specials, counter); }); }
  bool Has(const std::string &text) const { return out.find(text) != std::string::npos; }
};

// ------------------------------------------------------------------ envelope and dispatch

TEST_F(ReportsTest, FiveByteTagFrameIsEnvelopeOnlyWhateverItsType) {
  // The first byte plays no part in the choice. The letter picks the decoder, and for 'S' the last
  // byte picks among V53, V5301 and V5302.
  const char versions[][3] = {{0, 'P', 0}, {0, 'Q', 0}, {0, 'R', 0}, {0, 'S', 0}, {0, 'S', 1}, {0, 'S', 9}};
  for (const auto &v : versions) {
    for (unsigned char type : {0, 1, 7}) {
      F f = Tag(5, type).Set(2, {0xC8}).Seal();
      counter = -1;
      // Five bytes hold just header, counter, type and sum. The decoders return 5 for that length
      // before looking at the type, so even the unknown type 7 passes. The counter is unsigned
      // here: 0xC8 gives 200, not -56.
      int r = Run([&] { return proto.HandleZorLoraTivInfo(v, map, f.p(), f.len(), tivs, specials, counter); });
      EXPECT_EQ(r, 5) << v[1] << int(v[2]);
      EXPECT_EQ(counter, 200);
    }
  }
  EXPECT_TRUE(tivs.empty());
  EXPECT_TRUE(specials.empty());
}

// The counter is stored before the sum is checked, so a caller sees 7 even though the frame is
// refused and no record is added.
TEST_F(ReportsTest, WrongSumRefusesButSetsCounter) {
  F f = Tag(53, 0).Set(2, {0x07}).Set(6, {0x00}).Seal();
  f.b.back() ^= 0x01;
  EXPECT_EQ(V51(f), -1);
  EXPECT_EQ(counter, 7);
  EXPECT_TRUE(tivs.empty());
  char expect[128];
  // Flipping the lowest bit back yields the sum that the decoder works out, so the expected line
  // needs no fixed number.
  snprintf(expect, sizeof expect, "HandleZorLoraTivInfoV51 checksum  false!checksum_raw = %02x, checksum_c = %02x\n",
           f.b.back(), f.b.back() ^ 0x01);
  EXPECT_TRUE(Has(expect)) << out;
}

// The first two frames carry right sums, 0xD9 and 0xDA, so length and header alone refuse them.
// Header bytes that the frame does not have are printed as 00. The counter keeps its -5, as it is
// read only after these checks.
TEST_F(ReportsTest, ShortOrForeignHeaderIsRefusedBeforeTheCounter) {
  struct Case {
    Bytes frame;
    const char *line;
  } cases[] = {
      {{0x88, 0x50, 0x01, 0xD9}, "HandleZorLoraTivInfoV53 length false or header false! len = 4, header1 = 88, header2 = 50\n"},
      {{0x88, 0x51, 0x01, 0x00, 0xDA}, "HandleZorLoraTivInfoV53 length false or header false! len = 5, header1 = 88, header2 = 51\n"},
      {{0x88}, "len = 1, header1 = 88, header2 = 00\n"},
      {{}, "len = 0, header1 = 00, header2 = 00\n"},
  };
  for (const Case &c : cases) {
    counter = -5;
    int r = Run([&] {
      return proto.HandleZorLoraTivInfoV53(map, reinterpret_cast<const char *>(c.frame.data()),
                                           static_cast<int>(c.frame.size()), tivs, specials, counter);
    });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(counter, -5);
    EXPECT_TRUE(Has(c.line)) << out;
  }
}

TEST_F(ReportsTest, TagDispatchByVersionBytes) {
  // A frame with a foreign header names the decoder that refused it.
  F f(5, 0x00, 0x00, 0);
  // 'Q' leads to V51 whatever stands around it. For 'S' a last byte of 0 or 1 has its own decoder,
  // and 7 goes to V5302. An unknown letter, or a small one, gives -1 without a line.
  struct Case {
    char v[3];
    const char *decoder;
  } cases[] = {
      {{0x00, 'P', 0}, "HandleZorLoraTivInfoV50 "},   {{0x7F, 'Q', 5}, "HandleZorLoraTivInfoV51 "},
      {{0x51, 'Q', 0}, "HandleZorLoraTivInfoV51 "},   {{0x00, 'R', 0}, "HandleZorLoraTivInfoV52 "},
      {{0x00, 'S', 0}, "HandleZorLoraTivInfoV53 "},   {{0x00, 'S', 1}, "HandleZorLoraTivInfoV5301 "},
      {{0x00, 'S', 7}, "HandleZorLoraTivInfoV5302 "}, {{0x00, 'T', 0}, nullptr},
      {{0x00, 'p', 0}, nullptr},
  };
  for (const Case &c : cases) {
    int r = Run([&] { return proto.HandleZorLoraTivInfo(c.v, map, f.p(), f.len(), tivs, specials, counter); });
    EXPECT_EQ(r, -1);
    // The names end in a space, since "HandleZorLoraTivInfoV53" alone would also be found in the
    // V5301 and V5302 lines.
    if (c.decoder == nullptr)
      EXPECT_EQ(out, "");
    else
      EXPECT_TRUE(Has(c.decoder)) << c.decoder << " / " << out;
  }
}

TEST_F(ReportsTest, QN4DispatchByVersionBytes) {
  std::vector<CQN4Info> q, s;
  F f(5, 0x00, 0x00, 0);
  // The second byte must be 1 and the high half of the first must be 9. The low half is no plain
  // range: 0x95 and 0x9F get through, while 0x99 between them does not.
  struct Case {
    unsigned char v0, v1;
    bool reaches;
  } cases[] = {{0x95, 0x01, true}, {0x90, 0x01, true}, {0x9F, 0x01, true}, {0x99, 0x01, false},
               {0x95, 0x02, false}, {0x85, 0x01, false}, {0xA5, 0x01, false}};
  for (const Case &c : cases) {
    // Braces do not allow a narrowing conversion, and values such as 0x95 may not fit a signed
    // char, hence the casts.
    const char v[2] = {static_cast<char>(c.v0), static_cast<char>(c.v1)};
    int r = Run([&] { return proto.HandleZorLoraQN4Info(v, f.p(), f.len(), q, s, counter); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(Has("HandleZorLoraQN4InfoV01 length false or header false!"), c.reaches) << std::hex << int(c.v0);
  }
}

// ------------------------------------------------------------------ V50 .. V52

TEST_F(ReportsTest, V50NormalFrameFieldsAndEighteenBitEntries) {
  // Byte 4 lends only its low bits to the MAC: 0xC1, 0x02 give 0x0102. 0xD3 splits into 11, 010,
  // 011 for battery 3, status 2 and three entries, and the top three bits of 0xA0 give retry 5.
  // Entries start at 8, each with a 13-bit number and a 5-bit code: 00 4F 80 begins with number 9
  // and code 30.
  F f = Tag(25, 0).Set(4, {0xC1, 0x02, 0xD3, 0xA0}).Set(8, {0x00, 0x4F, 0x80}).Seal();
  // Entry 2: number 0x1FFF, code 31; entry 3: number 1, code 0.
  f.b[10] |= 0x3F;
  // Entry 2 covers the low 6 bits of byte 10, all of 11 and the high 4 bits of 12. Entry 3 starts
  // in the middle of byte 12, and its number ends with the top bit of byte 14.
  f.b[11] = 0xFF;
  f.b[12] = 0xF0;
  f.b[13] = 0x00;
  f.b[14] = 0x80;
  // The bytes changed since the first Seal(), so the sum has to be written anew.
  f.Seal();
  ASSERT_EQ(V50(f), 0);
  ASSERT_EQ(tivs.size(), 1u);
  const CTivInfo &t = tivs[0];
  EXPECT_EQ(t.m_mac_value, 0x0102u);
  EXPECT_EQ(B(t.m_mac, 6), (Bytes{0, 0, 0, 0, 0x01, 0x02}));
  EXPECT_EQ(t.m_battery, 3);
  EXPECT_EQ(t.m_work_status, 2);
  EXPECT_EQ(t.m_retry, 5);
  // The record shows 1 for a frame whose type byte is 0. Special records show 0, so this is not
  // the byte from the frame.
  EXPECT_EQ(t.m_data_type, 1);
  ASSERT_EQ(t.m_beacons.size(), 3u);
  EXPECT_EQ(U16(t.m_beacons[0].m_minor), 9u);
  EXPECT_EQ(U16(t.m_beacons[0].m_major), 0u);
  // The signal is -92 + 2 * code: code 30 gives -32, 31 gives -30 and 0 gives -92.
  EXPECT_EQ(t.m_beacons[0].m_rssi, -32);
  EXPECT_EQ(U16(t.m_beacons[1].m_minor), 0x1FFFu);
  EXPECT_EQ(t.m_beacons[1].m_rssi, -30);
  EXPECT_EQ(U16(t.m_beacons[2].m_minor), 1u);
  EXPECT_EQ(t.m_beacons[2].m_rssi, -92);
  EXPECT_EQ(t.m_beacons[0].m_uuid_number, 0);
  // UINT64_MAX is the value of a record without a time. Special records keep it, normal ones are
  // stamped.
  EXPECT_NE(t.m_time_stamp, UINT64_MAX);
  EXPECT_TRUE(specials.empty());
  EXPECT_TRUE(Has("<Debug>\t<Zor Lora>\tUnpackage tiv normal:\tmac:000000000102\tbattery:3\tstatus:2\tretry:5"
                  "\tbeaconnum:3\tbeacon1:9,-32\tbeacon2:8191,-30\tbeacon3:1,-92\n"))
      << out;
}

TEST_F(ReportsTest, V50SpecialFrameHeaderEndsWithTheSum) {
  F f = Tag(28, 1).Set(24, {0x00, 0x11, 0x22}).Seal();
  ASSERT_EQ(V50(f), 0);
  ASSERT_EQ(tivs.size(), 1u);
  ASSERT_EQ(specials.size(), 1u);
  const unsigned char sum = f.b[27];
  // The header takes frame bytes 25, 26, 24 and 27, and byte 27 is the frame's own sum. Here that
  // is 0x0C, so the fifth byte, the sum of the other four, is 0x33 + 0x0C = 0x3F.
  EXPECT_EQ(B(specials[0].m_header, 4), (Bytes{0x11, 0x22, 0x00, sum}));
  EXPECT_EQ(specials[0].m_header[4], static_cast<unsigned char>(0x33 + sum));
  EXPECT_EQ(specials[0].m_data_type, 0);

  F g = Tag(29, 1).Seal();
  // A wrong body length still returns 0, since header and sum were fine. Callers can tell it only
  // by the line and by the lack of new records.
  EXPECT_EQ(V50(g), 0);
  EXPECT_TRUE(Has("<ERROR>\t<Zor Lora>\tUnpackage Tiv special datas length false, len =29\n")) << out;
  EXPECT_EQ(specials.size(), 1u);
}

// Each version fixes the length per type: 25 and 28 for V50, 53 and 57 for V51, 56 and 60 for V52,
// normal before special. Types 2 and above are settled without a look at the length. The lines are
// compared whole, so the spelling of <Error> and <ERROR> counts.
TEST_F(ReportsTest, BodyRefusalsOfTheOlderVersions) {
  struct Case {
    int version;  // 50, 51, 52
    int len;
    unsigned char type;
    const char *line;
  } cases[] = {
      {50, 26, 0, "<Error>\t<Zor Lora>\tunpackage tiv normal datas length false, len =26\n"},
      {50, 25, 2, "<DEBUG>\t<Zor Lora>\tUnpackage Tiv empty info!\n"},
      {50, 25, 3, "<DEBUG>\t<Zor Lora>\tUnpackage false data type! data_type=3\n"},
      {51, 52, 0, "<ERROR>\t<Zor Lora>\tUnpackage Tiv normal datas v2 length false, len =52\n"},
      {51, 53, 1, "<ERROR>\t<Zor Lora>\tUnpackage Tiv special datas v2 length false, len =53\n"},
      {51, 53, 2, "<DEBUG>\t<Zor Lora>\tUnpackage Tiv v51 empty info!\n"},
      {51, 53, 3, "<DEBUG>\t<Zor Lora>\tUnpackage false data type v51! data_type=3\n"},
      {52, 53, 0, "<ERROR>\t<Zor Lora>\tUnpackage Tiv normal datas v2 length false, len =53\n"},
      {52, 57, 1, "<ERROR>\t<Zor Lora>\tUnpackage Tiv special datas v52 length false, len =57\n"},
      {52, 9, 2, "<DEBUG>\t<Zor Lora>\tUnpackage Tiv v52 empty info!\n"},
      {52, 9, 0xFF, "<DEBUG>\t<Zor Lora>\tUnpackage false data type v52! data_type=255\n"},
  };
  for (const Case &c : cases) {
    F f = Tag(c.len, c.type).Seal();
    int r = c.version == 50 ? V50(f) : c.version == 51 ? V51(f) : V52(f);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, c.line) << c.version << " " << c.len;
  }
  EXPECT_TRUE(tivs.empty());
  EXPECT_TRUE(specials.empty());
}

TEST_F(ReportsTest, V51HeaderFieldsAndFirstEntrySignalCodes) {
  struct Case {
    unsigned char b10, b11;
    int uuid_number, rssi;
  } cases[] = {{0x3F, 0xC0, 3, -30}, {0x30, 0x00, 3, -93}, {0xF2, 0x40, 15, -84}};
  for (const Case &c : cases) {
    tivs.clear();
    // The MAC is split around the count and flag bytes: the low bits of byte 4, then bytes 5, 8
    // and 9. 0x41 keeps only its 0x01. Byte 6 holds the number of entries.
    F f = Tag(53, 0).Set(4, {0x41, 0x22, 0x01, 0x00, 0x33, 0x44}).Set(10, {c.b10, c.b11, 0x12, 0x34, 0x56, 0x78}).Seal();
    ASSERT_EQ(V51(f), 0);
    ASSERT_EQ(tivs.size(), 1u);
    EXPECT_EQ(B(tivs[0].m_mac, 6), (Bytes{0, 0, 0x01, 0x22, 0x33, 0x44}));
    EXPECT_EQ(tivs[0].m_mac_value, 0x01223344u);
    ASSERT_EQ(tivs[0].m_beacons.size(), 1u);
    const CIbeaconInfo &b = tivs[0].m_beacons[0];
    EXPECT_EQ(b.m_uuid_number, c.uuid_number);
    // The high half of the first entry byte is the uuid number. Its low half and the top two bits
    // of the next form a 6-bit code, and the signal is -93 + code: 0xF2, 0x40 give code 9, hence
    // -84.
    EXPECT_EQ(b.m_rssi, c.rssi);
    EXPECT_EQ(B(b.m_major, 2), (Bytes{0x12, 0x34}));
    EXPECT_EQ(B(b.m_minor, 2), (Bytes{0x56, 0x78}));
  }
}

// Form B: first entry major 1 minor 5; deltas count from it.
TEST_F(ReportsTest, FormBDeltasCountFromTheFirstEntryAndOversizedDeltasAreDropped) {
  // The first entry is always full: two bytes of uuid number and code, then major and minor.
  // Together they form the 32-bit base, here 0x00010005. Later entries give 4 - k bytes to
  // subtract from it, with k in bits 5 and 4 of their second byte.
  F f = Tag(53, 0).Set(6, {0x04}).Set(10, {0x10, 0x00, 0x00, 0x01, 0x00, 0x05});
  f.Set(16, {0x20, 0x30, 0x03});                    // k = 3: one delta byte, 3
  f.Set(19, {0x30, 0x00, 0x00, 0x01, 0x00, 0x06});  // k = 0: delta 0x10006 > base
  f.Set(25, {0x40, 0x20, 0x00, 0x01});              // k = 2: delta 1, still from the base
  f.Seal();
  ASSERT_EQ(V51(f), 0);
  ASSERT_EQ(tivs.size(), 1u);
  const auto &bs = tivs[0].m_beacons;
  // Four entries were sent and three kept. The third would need 0x10005 - 0x10006, below zero, and
  // is dropped. The last gives minor 5 - 1 = 4; counted from the second entry it would be 1.
  ASSERT_EQ(bs.size(), 3u);
  EXPECT_EQ(U16(bs[1].m_major), 1u);
  EXPECT_EQ(U16(bs[1].m_minor), 2u);
  EXPECT_EQ(bs[1].m_uuid_number, 2);
  EXPECT_EQ(U16(bs[2].m_major), 1u);
  EXPECT_EQ(U16(bs[2].m_minor), 4u);
  EXPECT_EQ(bs[2].m_uuid_number, 4);
  EXPECT_TRUE(Has("<DEBUG>\t<Zor Lora>\tError!!!!! major_minor < minus_num!!!!!\n")) << out;
  // The log shows the count from the frame, 4, while the beacons are numbered by their place in
  // the kept list. Entry 4 therefore appears as Beacon3.
  EXPECT_TRUE(Has("\tBeaconNum:4\tBeacon1:uuid number:1")) << out;
  EXPECT_TRUE(Has("\tBeacon3:uuid number:4\tuuid:00000000000000000000000000000000\tmajor:1\tminor4\trssi:-93\n")) << out;
}

TEST_F(ReportsTest, UuidLookupCopiesFromTheMapOrLeavesZeros) {
  unsigned char uuid[16];
  for (int i = 0; i < 16; ++i) uuid[i] = static_cast<unsigned char>(0xA0 + i);
  // The map holds a pointer, not the 16 bytes, so the array has to outlive each call that looks it
  // up. The record gets its own copy.
  map[5] = uuid;
  F f = Tag(53, 0).Set(6, {0x02}).Set(10, {0x50, 0x00, 0, 0, 0, 9}).Set(16, {0x60, 0x30, 0x01}).Seal();
  ASSERT_EQ(V51(f), 0);
  const auto &bs = tivs.at(0).m_beacons;
  ASSERT_EQ(bs.size(), 2u);
  EXPECT_EQ(B(bs[0].m_uuid, 16), B(uuid, 16));
  // Number 6 is not in the map. The beacon is kept all the same, with a uuid of zeros.
  EXPECT_EQ(B(bs[1].m_uuid, 16), Bytes(16, 0));
  EXPECT_TRUE(Has("<DEBUG>\t<Zor Lora>\tUnpackage Tiv Normal, uuid found:\tuuid number:5\tuuid:A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\n"))
      << out;
  EXPECT_TRUE(Has("<DEBUG>\t<Zor Lora>\tUnpackage Tiv Normal, uuid not found:\tuuid number:6\tuuid:000000000000000000000000"
                  "00000000\n"))
      << out;
  // The decoder only reads the map.
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map[5], uuid);
}

// In V50 to V52 a special frame adds its special record whatever the first header byte is. The tag
// record comes along only if that byte is 0. V53 uses another rule.
TEST_F(ReportsTest, SpecialHeaderByteDecidesWhetherTheTagRecordIsKept) {
  struct Case {
    int version, len, s;
    unsigned char first;
    size_t tivs;
  } cases[] = {{51, 57, 52, 0x00, 1}, {51, 57, 52, 0x05, 0}, {52, 60, 55, 0x00, 1}, {52, 60, 55, 0x01, 0},
               {50, 28, 24, 0x00, 1}, {50, 28, 24, 0x80, 0}};
  for (const Case &c : cases) {
    tivs.clear();
    specials.clear();
    F f = Tag(c.len, 1).Set(c.s, {c.first, 0x0B, 0x0C});
    // In V51 and V52 the fourth header byte has its own place before the sum. In V50 that place is
    // the sum itself, which Seal() writes.
    if (c.version != 50) f.b[static_cast<size_t>(c.s) + 3] = 0x0D;
    f.Seal();
    int r = c.version == 50 ? V50(f) : c.version == 51 ? V51(f) : V52(f);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(tivs.size(), c.tivs) << c.version << " " << int(c.first);
    ASSERT_EQ(specials.size(), 1u);
    const unsigned char last = f.b[static_cast<size_t>(c.s) + 3];
    // The byte order changes on the way: second, third, first, fourth, then the sum of these four
    // cut to 8 bits.
    EXPECT_EQ(B(specials[0].m_header, 5),
              (Bytes{0x0B, 0x0C, c.first, last, static_cast<unsigned char>(c.first + 0x0B + 0x0C + last)}));
    // The special record of these versions does not take over the tag's MAC; all 48 bits stay set.
    EXPECT_EQ(specials[0].m_mac_value, 0xFFFFFFFFFFFFull);
    if (c.tivs == 0) {
      EXPECT_TRUE(Has("<DEBUG>\t<Zor Lora>\tUnpackage Tiv sepcial:\tHeader:")) << out;
    }
  }
}

TEST_F(ReportsTest, V52FrameCounterAndShiftedEntries) {
  // Entries start at 13 here, three bytes later than in V51. The high half of byte 11 is the frame
  // counter: 0xA7 gives 10. In V51 that same byte belongs to the first entry, so the counter stays
  // at its unset 255.
  F f = Tag(56, 0).Set(6, {0x01}).Set(11, {0xA7}).Set(13, {0x3F, 0xC0, 0x00, 0x02, 0x00, 0x03}).Seal();
  ASSERT_EQ(V52(f), 0);
  ASSERT_EQ(tivs.size(), 1u);
  EXPECT_EQ(tivs[0].m_frame_counter, 10u);
  ASSERT_EQ(tivs[0].m_beacons.size(), 1u);
  EXPECT_EQ(U16(tivs[0].m_beacons[0].m_major), 2u);
  EXPECT_EQ(tivs[0].m_beacons[0].m_rssi, -30);
  tivs.clear();
  // Setting no bytes at 52 changes nothing; the frame differs from an empty one only in byte 11.
  F g = Tag(53, 0).Set(11, {0xA7}).Set(52, {}).Seal();
  ASSERT_EQ(V51(g), 0);
  // V51 carries no frame counter.
  EXPECT_EQ(tivs.at(0).m_frame_counter, 255u);
}

// ------------------------------------------------------------------ V53 family

TEST_F(ReportsTest, V53GpsBlockFollowsTheBeaconArea) {
  // The GPS block has no fixed place: it starts where the entries end. The area begins at 13, a
  // full entry takes 6 bytes and one with a single delta byte takes 3, so the block starts at 13,
  // 19 or 22.
  struct Case {
    Bytes entries;
    int count, gps_at;
  } cases[] = {
      {{}, 0, 13},
      {{0x10, 0x00, 0, 0, 0, 5}, 1, 19},
      {{0x10, 0x00, 0, 0, 0, 5, 0x20, 0x30, 0x01}, 2, 22},
      // A dropped entry keeps its bytes.
      {{0x10, 0x00, 0, 0, 0, 5, 0x20, 0x30, 0x09}, 2, 22},
  };
  for (const Case &c : cases) {
    tivs.clear();
    F f = Tag(66, 0).Set(6, {static_cast<unsigned char>(c.count)}).Set(7, {0x02}).Set(13, c.entries);
    // 0xB0 is 10 1 1 0000: state 2, south, west. Then come one byte of degrees and three bytes of
    // decimals for each direction, 0x01E240 being 123456, and one byte for the interval. Byte 7
    // with 0x02 announces the block.
    f.Set(c.gps_at, {0xB0, 45, 0x01, 0xE2, 0x40, 120, 0x00, 0x00, 0x07, 30}).Seal();
    ASSERT_EQ(V53(f), 0);
    ASSERT_EQ(tivs.size(), 1u);
    const CTivInfo &t = tivs[0];
    EXPECT_EQ(t.m_gps_flag, 1);
    EXPECT_EQ(t.m_gps_state, 2) << c.gps_at;
    EXPECT_EQ(t.m_latitude_south, 1);
    EXPECT_EQ(t.m_longitude_west, 1);
    EXPECT_EQ(t.m_latitude_degree, 45);
    EXPECT_EQ(t.m_latitude_decimal, 123456u);
    // Three bytes from the frame fill a four-byte field, so the first is a zero in front.
    EXPECT_EQ(B(t.m_latitude_bytes, 4), (Bytes{0x00, 0x01, 0xE2, 0x40}));
    EXPECT_EQ(static_cast<uint8_t>(t.m_longitude_degree), 120u);
    EXPECT_EQ(t.m_longitude_decimal, 7u);
    EXPECT_EQ(t.m_gps_interval, 30);
    // The line ends in one line feed, straight after the GPS part.
    const std::string gps = "\tGPSstate:2\tSouthern Latitude:45.123456\tWest Longitude:120.7\tGPS data inteval:30\n";
    ASSERT_GE(out.size(), gps.size());
    EXPECT_EQ(out.substr(out.size() - gps.size()), gps) << out;
  }

}

// Bytes that look like a GPS block follow, but the flag in byte 7 is clear, so they are not read.
// Only flag and state become 0; the other GPS fields keep their unset values, which tells "no GPS"
// from a real zero.
TEST_F(ReportsTest, V53WithoutGpsFlagStoresStateZeroOnly) {
  F f = Tag(66, 0).Set(13, {0xB0, 45}).Seal();
  ASSERT_EQ(V53(f), 0);
  const CTivInfo &t = tivs.at(0);
  EXPECT_EQ(t.m_gps_flag, 0);
  EXPECT_EQ(t.m_gps_state, 0);
  EXPECT_EQ(t.m_latitude_south, -1);
  EXPECT_EQ(t.m_latitude_decimal, UINT32_MAX);
  EXPECT_EQ(B(t.m_latitude_bytes, 4), Bytes(4, 0xFF));
  EXPECT_EQ(t.m_net_test_flag, -1);
  EXPECT_TRUE(Has("\tBeaconNum:0\tBeacons Empty!\n")) << out;
}

TEST_F(ReportsTest, V53HeaderBitFields) {
  F f = Tag(66, 0).Set(4, {0xC1, 0x02, 0x00, 0x0C, 0x03, 0x04, 0x00, 0x53, 0x80}).Seal();
  ASSERT_EQ(V53(f), 0);
  const CTivInfo &t = tivs.at(0);
  EXPECT_EQ(t.m_mac_value, 0x01020304u);
  EXPECT_EQ(B(t.m_mac, 6), (Bytes{0, 0, 1, 2, 3, 4}));
  // The version byte is put together from three places: bits 3 and 2 of byte 7, the top two bits
  // of byte 12 and the low half of byte 11. 0x0C, 0x80 and 0x53 give 11, 10 and 3, hence 0xE3. The
  // cast undoes the sign of the stored value.
  EXPECT_EQ(static_cast<uint8_t>(t.m_version), 0xE3);
  EXPECT_EQ(t.m_frame_counter, 5u);
  EXPECT_EQ(t.m_data_type, 1);
  // V53 itself has no packet bytes or V5302 fields.
  EXPECT_EQ(t.m_channel, -1);
  EXPECT_EQ(t.m_motion_status, -1);
  EXPECT_EQ(t.m_tiv_alarm_status, -1);
}

// The high half of byte 59 counts the entries, but at most five fit: they start at 62, take six
// bytes each and end at 91, right before the sum. A larger count is stored as sent, 7 or 15, while
// the list stops at five.
TEST_F(ReportsTest, NetTestFrameEntriesByCount) {
  struct Case {
    unsigned char b59;
    int entries, count;
  } cases[] = {{0x70, 5, 7}, {0x20, 2, 2}, {0x00, 0, 0}, {0xFF, 5, 15}};
  for (const Case &c : cases) {
    tivs.clear();
    F f = Tag(93, 3).Set(7, {0x03}).Set(55, {0x00, 0x01, 0x00, 0x02, c.b59, 0x09});
    // Gateway number, then signal and noise values as signed bytes: 0xB0 is -80, 0xA6 is -90, 0xA0
    // is -96 and 0xF6 is -10.
    for (int j = 1; j <= 5; ++j) f.Set(56 + 6 * j, {static_cast<unsigned char>(j), 0xB0, 0xA6, 0x05, 0xA0, 0xF6});
    f.Seal();
    ASSERT_EQ(V53(f), 0);
    ASSERT_EQ(tivs.size(), 1u);
    const CTivInfo &t = tivs[0];
    EXPECT_EQ(t.m_net_tests.size(), static_cast<size_t>(c.entries));
    EXPECT_EQ(static_cast<uint8_t>(t.m_net_test_count), c.count);
    EXPECT_EQ(t.m_net_test_frame_counter, 0x00010002u);
    EXPECT_EQ(B(t.m_net_test_frame_counter_bytes, 4), (Bytes{0, 1, 0, 2}));
    EXPECT_EQ(t.m_net_test_best_gateway, 9);
    EXPECT_EQ(t.m_net_test_flag, 1);
    EXPECT_EQ(t.m_gps_flag, 1);
    EXPECT_EQ(t.m_gps_state, -1);  // no GPS block in a net-test frame
    if (c.entries >= 2) {
      const CNetTestInfo &n = t.m_net_tests[1];
      EXPECT_EQ(n.m_gateway_num, 2);
      EXPECT_EQ(n.m_directed_rssi, -80);
      EXPECT_EQ(n.m_tiv_rx_rssi, -90);
      EXPECT_EQ(n.m_tiv_rx_snr, 5);
      EXPECT_EQ(n.m_zor_rx_rssi, -96);
      EXPECT_EQ(n.m_zor_rx_snr, -10);
    }
  }
  // out belongs to the last case, with count 15. The counter 65538 is 0x00010002.
  EXPECT_TRUE(Has("\tNetTestInfoFlag:1\tBeacons Empty!\n Net counter:65538\t All number:15\t Best gateway num:9"
                  "\n Netnum: 1\t Gateway number:1\t Net RSSI:-80\t Tiv RX RSSI:-90\t Tiv RX SNR:5\t Zor RX RSSI:-96"
                  "\t Zor RX SNR:-10"))
      << out;
}

// From V53 on the tag record is kept for a first header byte of 1, not 0. The header order is
// second, first, third, then a fixed 0 and the sum. The special record now has the tag's MAC, but
// still no time.
TEST_F(ReportsTest, V53SpecialKeepsTheTagRecordOnlyForOne) {
  for (unsigned char first : {0x01, 0x00, 0x02}) {
    tivs.clear();
    specials.clear();
    F f = Tag(69, 1).Set(4, {0x00, 0x00, 0x00, 0x00, 0x00, 0x07}).Set(65, {first, 0x22, 0x33}).Seal();
    ASSERT_EQ(V53(f), 0);
    ASSERT_EQ(specials.size(), 1u);
    EXPECT_EQ(B(specials[0].m_header, 5), (Bytes{0x22, first, 0x33, 0x00, static_cast<unsigned char>(0x55 + first)}));
    EXPECT_EQ(specials[0].m_mac_value, 7u);
    EXPECT_EQ(specials[0].m_data_type, 0);
    EXPECT_EQ(specials[0].m_time_stamp, UINT64_MAX);
    EXPECT_EQ(tivs.size(), first == 1 ? 1u : 0u);
  }
}

// V53 takes 66 bytes for a normal frame and 69 for a special one. V5301 adds three to both, so 69
// is right for its normal frames and wrong for its special ones. V5302 has 69 and 85. Net-test
// frames have 93 in all three, and each refusal returns 0.
TEST_F(ReportsTest, V53FamilyLengthRefusals) {
  struct Case {
    int version, len;
    unsigned char type;
    const char *line;
  } cases[] = {
      {53, 66, 1, "<ERROR>\t<Zor Lora>\tUnpackage Tiv Special datas v53 length false, len =66\n"},
      {53, 69, 3, "<ERROR>\t<Zor Lora>\tUnpackage Tiv normal datas v53 length false, len =69\n"},
      {53, 69, 0, "<ERROR>\t<Zor Lora>\tUnpackage Tiv normal datas v53 length false, len =69\n"},
      {53, 9, 2, "<DEBUG>\t<Zor Lora>\tUnpackage Tiv v53 empty info!\n"},
      {53, 9, 4, "<DEBUG>\t<Zor Lora>\tUnpackage false data type v53! data_type=4\n"},
      {5301, 66, 0, "<ERROR>\t<Zor Lora>\tUnpackage Tiv normal datas v5301 length false, len =66\n"},
      {5301, 69, 1, "<ERROR>\t<Zor Lora>\tUnpackage Tiv Special datas v5301 length false, len =69\n"},
      {5301, 9, 2, "<DEBUG>\t<Zor Lora>\tUnpackage Tiv v5301 empty info!\n"},
      {5302, 72, 1, "<ERROR>\t<Zor Lora>\tUnpackage Tiv Special datas v5302 length false, len =72\n"},
      {5302, 94, 3, "<ERROR>\t<Zor Lora>\tUnpackage Tiv normal datas v5302 length false, len =94\n"},
      {5302, 9, 6, "<DEBUG>\t<Zor Lora>\tUnpackage false data type v5302! data_type=6\n"},
  };
  for (const Case &c : cases) {
    F f = Tag(c.len, c.type).Seal();
    int r = c.version == 53 ? V53(f) : c.version == 5301 ? V5301(f) : V5302(f);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, c.line) << c.version << " " << c.len;
  }
  EXPECT_TRUE(tivs.empty());
  EXPECT_TRUE(specials.empty());
}

TEST_F(ReportsTest, V5301PacketBytes) {
  // The packet bytes stand at 65..67, right before the sum, whether or not a GPS block was
  // announced.
  for (unsigned char gps : {0x00, 0x02}) {
    tivs.clear();
    F f = Tag(69, 0).Set(7, {gps}).Set(65, {0x16, 0xB5, 0xF8}).Seal();
    ASSERT_EQ(V5301(f), 0);
    const CTivInfo &t = tivs.at(0);
    EXPECT_EQ(t.m_channel, 22);
    EXPECT_EQ(t.m_rssi, -75);
    EXPECT_EQ(t.m_snr, -8);
  }
  EXPECT_TRUE(Has("\tBeaconNum:0\tPacketChannel:22\tPacketRSSI:-75\tPacketSNR:-8")) << out;

  tivs.clear();
  // The special header takes 65..67 here and pushes the packet bytes to 68..70: channel 0x24 = 36,
  // then 0xC4 = -60 and 7.
  F s = Tag(72, 1).Set(65, {0x01, 0x02, 0x03, 0x24, 0xC4, 0x07}).Seal();
  ASSERT_EQ(V5301(s), 0);
  ASSERT_EQ(tivs.size(), 1u);
  EXPECT_EQ(tivs[0].m_channel, 36);
  EXPECT_EQ(tivs[0].m_rssi, -60);
  EXPECT_EQ(tivs[0].m_snr, 7);
  ASSERT_EQ(specials.size(), 1u);
  EXPECT_EQ(B(specials[0].m_header, 5), (Bytes{0x02, 0x01, 0x03, 0x00, 0x06}));

  tivs.clear();
  // In a net-test frame these positions lie inside the first gateway entry. They are not read as
  // packet bytes, and the fields keep their unset -1, 127 and 127.
  F n = Tag(93, 3).Set(65, {0x16, 0xB5, 0xF8}).Seal();
  ASSERT_EQ(V5301(n), 0);
  EXPECT_EQ(tivs.at(0).m_channel, -1);
  EXPECT_EQ(tivs.at(0).m_rssi, 127);
  EXPECT_EQ(tivs.at(0).m_snr, 127);
}

TEST_F(ReportsTest, V5302StatusTableVersionAndAlarmBits) {
  // The status is bits 5 to 3 of byte 6. V5302 splits it into motion and alarm for 0, 2, 4 and 6;
  // the odd values tested set neither. The raw status is stored in each case.
  struct Case {
    int status, motion, alarm;
  } cases[] = {{0, 0, 0}, {2, 2, 0}, {4, 2, 1}, {6, 2, 2}, {1, -1, -1}, {5, -1, -1}, {7, -1, -1}};
  for (const Case &c : cases) {
    tivs.clear();
    F f = Tag(69, 0).Set(6, {static_cast<unsigned char>(c.status << 3)}).Set(7, {0x0C}).Set(11, {0x53, 0x95}).Seal();
    ASSERT_EQ(V5302(f), 0);
    const CTivInfo &t = tivs.at(0);
    EXPECT_EQ(t.m_work_status, c.status);
    EXPECT_EQ(t.m_motion_status, c.motion) << c.status;
    EXPECT_EQ(t.m_alarm_status, c.alarm) << c.status;
    EXPECT_EQ(static_cast<uint8_t>(t.m_version), 0xE3);
    // The two halves of the version byte 0xE3 go to places 0 and 2, and the rest stays 0xFF.
    EXPECT_EQ(B(t.m_tiv_version, 6), (Bytes{0x0E, 0xFF, 0x03, 0xFF, 0xFF, 0xFF}));
    // The top two bits of 0x95 belong to the version, so the alarm bits are what remains: 0x15.
    EXPECT_EQ(t.m_tiv_alarm_status, 0x15);
  }
}

TEST_F(ReportsTest, V5302SpecialHeaderList) {
  // The packet bytes come first, at 65..67. Byte 68 counts the headers and from 69 on each takes
  // three bytes. Five of them reach 83, right before the sum.
  F f = Tag(85, 1).Set(65, {0x01, 0x02, 0x03, 0x02, 0x10, 0x20, 0x30, 0x01, 0x02, 0x03}).Seal();
  ASSERT_EQ(V5302(f), 0);
  ASSERT_EQ(specials.size(), 2u);
  EXPECT_EQ(B(specials[0].m_header, 5), (Bytes{0x20, 0x10, 0x30, 0x00, 0x60}));
  EXPECT_EQ(B(specials[1].m_header, 5), (Bytes{0x02, 0x01, 0x03, 0x00, 0x06}));
  ASSERT_EQ(tivs.size(), 1u);
  EXPECT_EQ(tivs[0].m_channel, 1);
  EXPECT_TRUE(Has("<DEBUG>\t<Zor Lora>\tUnpackage Tiv Special Header:0  20103000\n")) << out;
  EXPECT_TRUE(Has("<DEBUG>\t<Zor Lora>\tUnpackage Tiv Special Header:1  02010300\n")) << out;
  EXPECT_FALSE(Has("\tHeader:")) << out;

  // The count is read as signed. 0, 0x80 and 0xFF are not above zero, so the list is empty but the
  // tag record stays. 6 and 0x7F exceed the room for five, and the frame then adds nothing at all.
  struct Case {
    unsigned char count;
    size_t specials, tivs;
  } cases[] = {{0x00, 0, 1}, {0xFF, 0, 1}, {0x80, 0, 1}, {0x05, 5, 1}, {0x06, 0, 0}, {0x7F, 0, 0}};
  for (const Case &c : cases) {
    tivs.clear();
    specials.clear();
    F g = Tag(85, 1).Set(68, {c.count}).Seal();
    ASSERT_EQ(V5302(g), 0);
    EXPECT_EQ(specials.size(), c.specials) << int(c.count);
    EXPECT_EQ(tivs.size(), c.tivs) << int(c.count);
  }
}

TEST_F(ReportsTest, V5302NetTestFrameTakesOnlyTheAlarmBits) {
  // Byte 6 holds status 4, which would give motion 2 and alarm 1 in a normal frame. Here both stay
  // unset.
  F f = Tag(93, 3).Set(6, {0x20}).Set(12, {0x95}).Seal();
  ASSERT_EQ(V5302(f), 0);
  const CTivInfo &t = tivs.at(0);
  EXPECT_EQ(t.m_tiv_alarm_status, 0x15);
  EXPECT_EQ(t.m_motion_status, -1);
  EXPECT_EQ(t.m_alarm_status, -1);
  EXPECT_EQ(B(t.m_tiv_version, 6), Bytes(6, 0xFF));
}

// ------------------------------------------------------------------ V5306

TEST_F(ReportsTest, V5306TagHeader) {
  for (unsigned char type : {0, 1}) {
    tivs.clear();
    // The MAC is at 7..10 and is filled up in front with FF FF, which also count in its value.
    // 0x4C is 010 011 00: two beacons and retry 3. 0x7A is frame counter 7 and alarm 10.
    F f = Tag06(type == 0 ? 67 : 83, type).Set(7, {0x01, 0x02, 0x03, 0x04, 0x05, 0x4B, 0x2A, 0x3C, 0xB5, 0x4C, 0x7A});
    // Entries start at 21 and follow the rule for differences from the first one: minor 5 - 2 = 3.
    // Both frame types have the packet bytes at 63. In the special frame byte 66 is the header
    // count, here 0.
    f.Set(18, {9, 200, 3}).Set(21, {0x10, 0x00, 0, 1, 0, 5, 0x20, 0x30, 0x02}).Set(63, {0x16, 0xB5, 0xF8}).Seal();
    ASSERT_EQ(V5306(f), 0);
    ASSERT_EQ(tivs.size(), 1u);
    const CTivInfo &t = tivs[0];
    EXPECT_EQ(B(t.m_mac, 6), (Bytes{0xFF, 0xFF, 1, 2, 3, 4}));
    EXPECT_EQ(t.m_mac_value, 0xFFFF01020304ull);
    EXPECT_EQ(B(t.m_tiv_version, 6), (Bytes{0x01, 0x05, 0x01, 0x06, 0x05, 0x23}));
    EXPECT_EQ(t.m_device_type, 3);
    EXPECT_EQ(t.m_battery, 2);
    EXPECT_EQ(t.m_motion_status, 3);
    EXPECT_EQ(t.m_alarm_status, 2);
    EXPECT_EQ(t.m_charger_status, 1);
    EXPECT_EQ(t.m_retry, 3);
    EXPECT_EQ(t.m_frame_counter, 7u);
    EXPECT_EQ(t.m_tiv_alarm_status, 10);
    EXPECT_EQ(B(t.m_extension, 3), (Bytes{9, 200, 3}));
    ASSERT_EQ(t.m_beacons.size(), 2u);
    EXPECT_EQ(U16(t.m_beacons[1].m_minor), 3u);
    EXPECT_EQ(t.m_channel, 22);
    EXPECT_EQ(t.m_rssi, -75);
    EXPECT_EQ(t.m_snr, -8);
    // These fields belong to the other tag layouts and stay unset.
    EXPECT_EQ(t.m_work_status, -1);
    EXPECT_EQ(t.m_version, -1);
    EXPECT_EQ(t.m_gps_flag, -1);
  }
  // The last round was the special frame.
  EXPECT_TRUE(Has("<DEBUG>\t<Zor Lora>\tV31Unpackage Tiv Special:\tMac:FFFF01020304\tTIV Version:010501060523"
                  "\tDevice Type:3\tBattery:2\tMotion Status:3\tBettery Charger Status:1\tBeaconNum:2\tRetry:3"
                  "\tLora Number:9\tCell Number High:200\tCell Number Low:3\tPacketChannel:22\tPacketRSSI:-75"
                  "\tPacketSNR:-8\tBeacon1:"))
      << out;
}

TEST_F(ReportsTest, V5306SevenLongEntriesEndBeforeThePacketBytes) {
  // The top three bits of byte 16 count the beacons, so seven is the most. Seven entries of six
  // bytes fill 21..62 exactly. Each later one subtracts 9 from the base 9, which gives 0 and is
  // still kept.
  F f = Tag06(67, 0).Set(16, {0xE0});
  for (int i = 0; i < 7; ++i) f.Set(21 + 6 * i, {static_cast<unsigned char>(i << 4), 0x00, 0, 0, 0, 9});
  f.Set(63, {0x05, 0x80, 0x7F}).Seal();
  ASSERT_EQ(V5306(f), 0);
  const CTivInfo &t = tivs.at(0);
  EXPECT_EQ(t.m_beacons.size(), 7u);
  EXPECT_EQ(t.m_channel, 5);
  EXPECT_EQ(t.m_rssi, -128);
  // 127 is a real reading here, though it is also the unset value of this field.
  EXPECT_EQ(t.m_snr, 127);
}

// Byte 66 counts the headers and three bytes for each follow, again stored as second, first,
// third. The MAC bytes are copied into the special record, but its number form stays unset.
TEST_F(ReportsTest, V5306SpecialHeaders) {
  F f = Tag06(83, 1).Set(7, {1, 2, 3, 4}).Set(66, {0x01, 0x0A, 0x0B, 0x0C}).Seal();
  ASSERT_EQ(V5306(f), 0);
  ASSERT_EQ(specials.size(), 1u);
  EXPECT_EQ(B(specials[0].m_header, 5), (Bytes{0x0B, 0x0A, 0x0C, 0x00, 0x21}));
  EXPECT_EQ(B(specials[0].m_mac, 6), (Bytes{0xFF, 0xFF, 1, 2, 3, 4}));
  EXPECT_EQ(specials[0].m_mac_value, 0xFFFFFFFFFFFFull);
  EXPECT_EQ(tivs.size(), 1u);
  EXPECT_TRUE(Has("<DEBUG>\t<Zor Lora>\tV31Unpackage Tiv Special Header:0  0B0A0C0021\n")) << out;
  EXPECT_TRUE(Has("<DEBUG>\t<Zor Lora>\tV31Unpackage Tiv Special:\tMac:FFFF01020304")) << out;

  // 0x90 is negative as a signed byte and counts as no headers, so the tag record stays. 6 is more
  // than five and drops both kinds.
  for (unsigned char count : {0x00, 0x90, 0x06}) {
    tivs.clear();
    specials.clear();
    F g = Tag06(83, 1).Set(66, {count}).Seal();
    ASSERT_EQ(V5306(g), 0);
    EXPECT_TRUE(specials.empty());
    EXPECT_EQ(tivs.size(), count == 0x06 ? 0u : 1u);
  }
}

TEST_F(ReportsTest, V5306NetTestFrameIsShiftedByOne) {
  // The header and the beacon area sit one byte later than in V53: MAC at 5, 6, 9 and 10, entries
  // from 14. The net-test block does not move and still starts at 55. The MAC is filled up with
  // zeros here, not with FF FF.
  F f = Tag06(94, 3).Set(5, {0x01, 0x02, 0x41, 0x03, 0x03, 0x04, 0x00, 0x50, 0xC5});
  f.Set(14, {0x3F, 0xC0, 0, 0, 0, 7}).Set(55, {0, 0, 0, 9, 0x10, 4}).Set(62, {0x03, 0xB0, 0xA6, 0x05, 0xA0, 0xF6});
  f.Seal();
  ASSERT_EQ(V5306(f), 0);
  const CTivInfo &t = tivs.at(0);
  EXPECT_EQ(t.m_mac_value, 0x01020304u);
  EXPECT_EQ(B(t.m_mac, 6), (Bytes{0, 0, 1, 2, 3, 4}));
  EXPECT_EQ(t.m_battery, 1);
  EXPECT_EQ(t.m_beacons.size(), 1u);
  EXPECT_EQ(t.m_beacons.at(0).m_rssi, -30);
  EXPECT_EQ(t.m_frame_counter, 5u);
  EXPECT_EQ(static_cast<uint8_t>(t.m_version) >> 4, 3);  // hardware bits 1..0 from byte 13
  EXPECT_EQ(t.m_tiv_alarm_status, 5);
  EXPECT_EQ(t.m_net_test_flag, 1);
  ASSERT_EQ(t.m_net_tests.size(), 1u);
  EXPECT_EQ(t.m_net_tests[0].m_gateway_num, 3);
  EXPECT_EQ(t.m_net_test_frame_counter, 9u);
  EXPECT_TRUE(Has("<DEBUG>\t<Zor Lora>\tV31Unpackage Tiv Normal, uuid not found:")) << out;
  EXPECT_TRUE(Has("<DEBUG>\t<Zor Lora>\tV31Unpackage Tiv Normal:\tMac:")) << out;
}

TEST_F(ReportsTest, V5306EnvelopeHasNoShortcut) {
  F f = Tag06(5, 0).Set(2, {0x21}).Seal();
  // Five bytes give 0, not the 5 of the other tag decoders. The frame goes on to its body, where
  // the length is refused.
  EXPECT_EQ(V5306(f), 0);
  EXPECT_EQ(counter, 0x21);
  EXPECT_EQ(out, "<ERROR>\t<Zor Lora>\tV31Unpackage Tiv normal datas v5306 length false, len =5\n");

  F g = Tag(67, 0).Seal();
  EXPECT_EQ(V5306(g), -1);
  EXPECT_EQ(out, "<ERROR>\t<Zor Lora>\tV31HandleZorLoraTivInfoV5306 header false! len = 67, header1 = 88, header2 = 50\n");

  F h = Tag06(3, 0);
  EXPECT_EQ(V5306(h), -1);
  EXPECT_TRUE(tivs.empty());

  // As in the other tag decoders, the counter is taken before the sum is checked.
  F s = Tag06(67, 0).Set(2, {0x33}).Seal();
  s.b.back() += 1;
  counter = 0;
  EXPECT_EQ(V5306(s), -1);
  EXPECT_EQ(counter, 0x33);
  EXPECT_TRUE(Has("V31HandleZorLoraTivInfoV5306 checksum  false!")) << out;

  // The right lengths are 67 for normal, 83 for special and 94 for net-test frames. Types 2 and 4
  // are settled without a length.
  struct Case {
    int len;
    unsigned char type;
    const char *line;
  } cases[] = {{9, 2, "<DEBUG>\t<Zor Lora>\tV31Unpackage Tiv v5306 empty info!\n"},
               {9, 4, "<DEBUG>\t<Zor Lora>\tV31Unpackage false data type v5306! data_type=4\n"},
               {67, 1, "<ERROR>\t<Zor Lora>\tV31Unpackage Tiv Special datas v5306 length false, len =67\n"},
               {93, 3, "<ERROR>\t<Zor Lora>\tV31Unpackage Tiv normal datas v5306 length false, len =93\n"}};
  for (const Case &c : cases) {
    F x = Tag06(c.len, c.type).Seal();
    EXPECT_EQ(V5306(x), 0);
    EXPECT_EQ(out, c.line);
  }
  EXPECT_TRUE(tivs.empty());
}

// ------------------------------------------------------------------ QN4

class QN4Test : public ReportsTest {
 protected:
  // q collects the normal records and s the special ones. The counter, the captured text and Has()
  // come from the base fixture.
  std::vector<CQN4Info> q, s;
  int Run4(const F &f) {
    return Run([&] { return proto.HandleZorLoraQN4InfoV01(f.p(), f.len(), q, s, counter); });
  }
};

// Byte 3 holds two things: the top three bits are the counter, the low five the type. 0x42 is
// counter 2 and type 2.
F QN4(int len, unsigned char byte3) { return F(len, 0x91, 0x01, byte3); }

TEST_F(QN4Test, EnvelopeResults) {
  struct Case {
    Bytes frame;
    bool seal;
    int result, counter;
    const char *line;
  } cases[] = {
      {{0x91, 0x01, 0x00, 0x42, 0x00}, true, 5, 2, "<DEBUG>\t<Zor Lora>\tUnpackage QN4/Zor empty info!\n"},
      {{0x91, 0x01, 0x00, 0xE5, 0x00}, true, 0, 7, "<DEBUG>\t<Zor Lora>\tUnpackage false data type Pebwrap V01! data_type=5\n"},
      {{0x91, 0x01, 0x00, 0x62, 0x00}, false, -1, 3, "HandleZorLoraQN4InfoV01 checksum false! checksum_data = 00, checksum_check = f4\n"},
      {{0x91, 0x01, 0x00, 0x42}, true, -1, -9, "HandleZorLoraQN4InfoV01 length false or header false! len = 4"},
      {{0x91, 0x02, 0x00, 0x42, 0x00}, true, -1, -9, "header1 = 91, header2 = 02\n"},
      {{0x91, 0x01, 0x00, 0x20, 0x00}, true, 0, 1, "Unpackage QN4 normal datas length false, len =5\n"},
  };
  // The result 5 goes with type 2, not with the length: five bytes of type 5 or 0 return 0. The
  // counter is set once length and header pass, so a wrong sum still changes it.
  for (const Case &c : cases) {
    F f(static_cast<int>(c.frame.size()), 0, 0, 0);
    f.b = c.frame;
    if (c.seal) f.Seal();
    counter = -9;
    EXPECT_EQ(Run4(f), c.result);
    EXPECT_EQ(counter, c.counter);
    EXPECT_TRUE(Has(c.line)) << out;
  }
  EXPECT_TRUE(q.empty());
  EXPECT_TRUE(s.empty());
}

TEST_F(QN4Test, NormalFrameFields) {
  // 0x2D holds status and retry, three bits each, both 5. 0x07 shifted right by one gives three
  // beacons, and its low bit the device kind. 0x9A is 10 01 1010: upload bits 2, upload counter 1,
  // frame counter 10.
  F f = QN4(25, 0x00).Set(5, {7, 8, 0x70, 0x12, 0x34, 0x81, 0x02, 0x03, 0x04, 0, 0x2D, 0x07, 0x9A, 0x01, 0x02, 0x03});
  f.Set(21, {0x16, 0xB5, 0xF8}).Seal();
  ASSERT_EQ(Run4(f), 0);
  ASSERT_EQ(q.size(), 1u);
  const CQN4Info &r = q[0];
  EXPECT_EQ(r.m_cell_num, 7);
  EXPECT_EQ(r.m_lora_num, 8);
  EXPECT_EQ(B(r.m_qn4_version, 3), (Bytes{0x70, 0x12, 0x34}));
  EXPECT_EQ(r.m_mac_value, 0x81020304u);
  EXPECT_EQ(B(r.m_mac, 6), (Bytes{0, 0, 0x81, 2, 3, 4}));
  EXPECT_EQ(r.m_status, 5);
  EXPECT_EQ(r.m_retry, 5);
  EXPECT_EQ(r.m_beacon_num, 3);
  EXPECT_EQ(r.m_device_kind, 1);
  EXPECT_EQ(r.m_upload_bits, 2);
  EXPECT_EQ(r.m_upload_counter, 1u);
  EXPECT_EQ(r.m_data_counter, 0x010203u);
  EXPECT_EQ(B(r.m_data_counter_bytes, 4), (Bytes{0, 1, 2, 3}));
  EXPECT_EQ(r.m_channel, 22);
  EXPECT_EQ(r.m_rssi, -75);
  EXPECT_EQ(r.m_snr, -8);
  EXPECT_NE(r.m_time_stamp, 0u);
  // Byte 14 names the algorithm for the entries. With 0 none are read, though the record still
  // says that there are three.
  EXPECT_TRUE(r.m_beacons.empty());
  EXPECT_TRUE(Has("<DEBUG>\t<Zor Lora>\tUnpackage ZOR Normal:  Mac:000081020304, Status:5, CellNum:7, LoraNum:8, Retry:5,"
                  " BeaconNum:3, UploadCounter:1, FrameCounter:10, DataCounter:66051\n"))
      << out;
  EXPECT_TRUE(Has("<DEBUG>\t<Zor Lora>\tIn data type 0(normal data),but no algorithm!!!\n")) << out;
}

TEST_F(QN4Test, UnknownAlgorithmKeepsTheRecordWithoutBeacons) {
  // Algorithm 2 is unknown, so the entry at 21 is not read. The frame is no failure: the record is
  // added and the call returns 0.
  F f = QN4(30, 0x00).Set(14, {0x02, 0x00, 0x02}).Set(21, {0x01, 0x05, 0x00, 0x85}).Seal();
  ASSERT_EQ(Run4(f), 0);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_TRUE(q[0].m_beacons.empty());
  EXPECT_TRUE(Has("<ERROR>\t<Zor Lora>\tIn data type 0(normal data),Unknow algorithm : 2\n")) << out;
  EXPECT_TRUE(Has("Unpackage QN4 Normal:")) << out;
}

TEST_F(QN4Test, BeaconEntries) {
  // Entry 1: delta 5, no flags; entry 2: delta 3, version and event, antenna 1.
  F f = QN4(21 + 4 + 9 + 4, 0x00).Set(14, {0x01, 0x00, 0x04});
  // The first byte of an entry holds the number of delta bytes in its low three bits, then two
  // bits of battery, then flags. 0x99 means one delta byte and battery 3, 0xF1 one and battery 2.
  // After the delta come two more bytes, and with an event three on top.
  f.Set(21, {0x99, 0x05, 0x00, 0x05}).Set(25, {0xF1, 0x03, 0xE7, 0x85, 0x11, 0x22, 0x33}).Seal();
  ASSERT_EQ(Run4(f), 0);
  const auto &bs = q.at(0).m_beacons;
  ASSERT_EQ(bs.size(), 2u);
  EXPECT_EQ(B(bs[0].m_mac, 6), (Bytes{0, 0, 0, 0, 0, 5}));
  EXPECT_EQ(bs[0].m_antenna_num, 0xFF);  // bit 7 is set, but there is no event
  EXPECT_EQ(bs[0].m_event_type, 0xFF);
  EXPECT_EQ(B(bs[0].m_trigger_num, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(B(bs[0].m_version, 3), (Bytes{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(bs[0].m_battery, 3);
  // The top bit is not taken from the byte as sent: 0x05 and 0x85 both give 0x85, which is -123.
  EXPECT_EQ(bs[0].m_rssi, -123);
  // These differences add up from entry to entry: 0 + 5, then 5 + 3 = 8. In the tag frames they
  // are subtracted from the first entry instead.
  EXPECT_EQ(B(bs[1].m_mac, 6), (Bytes{0, 0, 0, 0, 0, 8}));
  EXPECT_EQ(bs[1].m_mac_value, 8u);
  EXPECT_EQ(B(bs[1].m_version, 3), (Bytes{0x77, 0x02, 0x07}));
  EXPECT_EQ(bs[1].m_rssi, -123);
  EXPECT_EQ(bs[1].m_antenna_num, 1);
  EXPECT_EQ(bs[1].m_event_type, 0x11);
  EXPECT_EQ(B(bs[1].m_trigger_num, 2), (Bytes{0x22, 0x33}));
  EXPECT_EQ(bs[1].m_battery, 2);
  EXPECT_TRUE(Has("Beacon 2 : Mac: 000000000008, Battery: 2, Version: 770207, Rssi: -123, EventType: 17, TriggerNum: 2233,"
                  " AntennaNum: 1\n"))
      << out;
}

TEST_F(QN4Test, EntryRunningIntoThePacketBytesIsRefused) {
  // beacon_num 2; entry 1 fits (4 bytes), entry 2 announces 7 delta bytes.
  F f = QN4(21 + 4 + 3 + 4, 0x00).Set(14, {0x01, 0x00, 0x04}).Set(21, {0x01, 0x05, 0x00, 0x85, 0x07, 0x01, 0x02});
  // The last four bytes, 28..31, are the packet bytes and the sum. Entry 2 starts at 25 and its
  // seven delta bytes would reach 32. It is refused before reading, while entry 1 and the packet
  // bytes remain in the record.
  f.Set(28, {0x0C, 0x80, 0x01}).Seal();
  ASSERT_EQ(Run4(f), 0);
  ASSERT_EQ(q.size(), 1u);
  ASSERT_EQ(q[0].m_beacons.size(), 1u);
  EXPECT_EQ(q[0].m_channel, 0x0C);
  EXPECT_TRUE(Has("Unpackage QN4 beacon 2 runs into the packet bytes")) << out;
}

TEST_F(QN4Test, SpecialEntriesOfSevenBytes) {
  // Entries of four MAC and three header bytes start at 4. Two end at 17, and the three 0xEE bytes
  // before the sum are too few for another.
  F f = QN4(22, 0x01).Set(4, {0x80, 0x00, 0x00, 0x01, 0x0A, 0x0B, 0x0C, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02, 0x03});
  f.Set(18, {0xEE, 0xEE, 0xEE}).Seal();
  ASSERT_EQ(Run4(f), 0);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(s[0].m_mac_value, 0x80000001u);
  EXPECT_EQ(B(s[0].m_mac, 6), (Bytes{0, 0, 0x80, 0, 0, 1}));
  // The last two header bytes change places here, so the order is first, third, second, unlike in
  // the tag frames.
  EXPECT_EQ(B(s[0].m_header, 5), (Bytes{0x0A, 0x0C, 0x0B, 0x00, 0x21}));
  EXPECT_EQ(B(s[1].m_header, 5), (Bytes{0x01, 0x03, 0x02, 0x00, 0x06}));
  EXPECT_EQ(s[1].m_time_stamp, 0u);
  EXPECT_TRUE(Has("<DEBUG>\t<Zor Lora>\tUnpackage QN4/Zor Mac: 000080000001Header: 0A0C0B00\n")) << out;
  s.clear();
  // Eleven bytes leave only six between the header and the sum, less than one entry.
  F e = QN4(11, 0x01).Seal();
  EXPECT_EQ(Run4(e), 0);
  EXPECT_TRUE(s.empty());
}

// ------------------------------------------------------------------ station

class VopTest : public ReportsTest {
 protected:
  // A single record, not a list: its fields are overwritten by each frame, while its beacons pile
  // up.
  CVopInfo vop;
  int RunV(const F &f) {
    return Run([&] { return proto.HandleZorLoraVopInfo(f.p(), f.len(), vop, counter); });
  }
};

F Vop(int len) { return F(len, 0x89, 0x50, 0); }

TEST_F(VopTest, EnvelopeResults) {
  F four = Vop(4).Set(2, {0x09}).Seal();
  counter = 77;
  // Four bytes return 4 without touching the counter, although byte 2 holds 9.
  EXPECT_EQ(RunV(four), 4);
  EXPECT_EQ(counter, 77);

  F zero = Vop(40).Seal();
  // A full frame with counter 0 returns 5 and is not decoded further, so the frames below that
  // should get past this point set byte 2.
  EXPECT_EQ(RunV(zero), 5);
  EXPECT_EQ(counter, 0);
  EXPECT_TRUE(vop.m_beacons.empty());

  F odd = Vop(39).Set(2, {1}).Seal();
  counter = 77;
  // The sum is right and is printed twice as the same number; the length 39 alone refuses the
  // frame. The counter is not taken over here, nor on a wrong sum, unlike in the tag decoders.
  EXPECT_EQ(RunV(odd), -1);
  EXPECT_EQ(counter, 77);
  char line[160];
  snprintf(line, sizeof line, "HandleZorLoraVopInfo checksum  false or length false!checksum_raw = %02x, checksum_c = %02x, len=39\n",
           odd.b.back(), odd.b.back());
  EXPECT_TRUE(Has(line)) << out;

  F bad = Vop(40).Set(2, {1}).Seal();
  bad.b.back() ^= 0x80;
  EXPECT_EQ(RunV(bad), -1);
  EXPECT_EQ(counter, 77);
  F header(40, 0x89, 0x51, 0);
  header.Seal();
  EXPECT_EQ(RunV(header), -1);
  EXPECT_TRUE(Has("HandleZorLoraVopInfo length false or header false! len = 40, header1 = 89, header2 = 51\n")) << out;
  EXPECT_TRUE(vop.m_beacons.empty());
  EXPECT_EQ(vop.m_number, -1);
}

TEST_F(VopTest, FullFrameFields) {
  F f = Vop(40).Set(2, {0x81}).Set(4, {0xFE, 0x01, 0x02, 0x03, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6});
  for (int i = 0; i < 16; ++i) f.b[static_cast<size_t>(14 + i)] = static_cast<unsigned char>(i);
  // After the uuid at 14..29 come major and minor, then signed power, signal, battery and
  // temperature. The last 0xC5 is the station's own byte, and its top two bits give battery 3.
  f.Set(30, {0x00, 0x10, 0x00, 0x20, 0xC5, 0xB5, 0x64, 0xF6, 0xC5}).Seal();
  ASSERT_EQ(RunV(f), 0);
  // The station's counter is signed: 0x81 gives 129 - 256 = -127. The tag frames would give 129.
  EXPECT_EQ(counter, -127);
  EXPECT_EQ(vop.m_number, -2);
  EXPECT_EQ(B(vop.m_mac, 6), (Bytes{0, 0, 0, 1, 2, 3}));
  EXPECT_EQ(vop.m_mac_value, 0x010203u);
  EXPECT_EQ(vop.m_battery, 3);
  EXPECT_NE(vop.m_time_stamp, 0u);
  ASSERT_EQ(vop.m_beacons.size(), 1u);
  const CIbeaconInfo &b = vop.m_beacons[0];
  EXPECT_EQ(B(b.m_mac, 6), (Bytes{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}));
  EXPECT_EQ(b.m_mac_value, 0xA1A2A3A4A5A6ull);
  EXPECT_EQ(b.m_uuid[15], 15);
  EXPECT_EQ(U16(b.m_major), 0x10u);
  EXPECT_EQ(U16(b.m_minor), 0x20u);
  EXPECT_EQ(b.m_measured_power, -59);
  EXPECT_EQ(b.m_rssi, -75);
  EXPECT_EQ(b.m_battery, 100);
  EXPECT_EQ(b.m_temperature, -10);
  EXPECT_TRUE(Has("<DEBUG>\t<Zor Lora>\tUnpackage Vop Normal:\tMac:000000010203\tNumber:-2\tVOP Battery:3\tBeacon:Mac:A1A2A3A4A5A6,"
                  "UUID:000102030405060708090A0B0C0D0E0F,Major:16,Minor:32,MeasurePower:-59,Rssi:-75,Battery:100,"
                  "Temperature:-10\n"))
      << out;
  // A second frame into the same record appends its beacon, so a caller who wants only the latest
  // has to clear the list or use a new record.
  ASSERT_EQ(RunV(f), 0);
  EXPECT_EQ(vop.m_beacons.size(), 2u);
}

}  // namespace
