// Report packets of the older generation, checked byte by byte against the
// receiver's layouts.

#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/capture_output.h"
#include "support/frame_decoder.h"
#include "configurator/parameters_config.h"
#include "zor_lora/packet_protocol_zor_lora.h"
#include "zor_lora/trigger_lf.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Gateway address given to Init by the fixture. Report headers must repeat it at bytes 5 to 10,
// and GateV2 headers one byte later, because they carry an extra type byte.
const char kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Reads n bytes from offset at, most significant first: 01 2C gives (1 << 8) | 0x2C = 300. The
// access goes through at(), so a packet shorter than expected throws and fails the test instead of
// reading past the vector. n may be at most 8, the width of the result.
uint64_t BE(const Bytes &b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
  return v;
}

// Wall clock in milliseconds since the epoch, the unit in which the packets carry their build
// time. Setting the system clock back between a build and its check would make the time checks
// fail.
uint64_t NowMs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

// Shared state of the builder tests. A test calls a builder through Run, which leaves the bytes in
// buf, their number in len and the log text in out; Packet then cuts the packet out for checking.
// The next Run overwrites these, so a test that compares two packets must save what it needs
// first.
class BuildersTest : public ::testing::Test {
 protected:
  // 70000 bytes is more than the 65535 that a 16-bit length field can state, so packets up to that
  // limit fit. The 0x5A fill makes a byte that a builder forgot to write differ from an expected
  // zero.
  BuildersTest() : buf(70000, 0x5A) { proto.Init(kMac); }
  CPacketProtocolZorLora proto;
  std::vector<char> buf;
  int len = -1;
  std::string out;
  // Copies the first len bytes. It needs a len set by a successful build, since the tests preset
  // -1, which would give an end before the beginning.
  Bytes Packet() const { return Bytes(buf.begin(), buf.begin() + len); }
  // Calls the builder with standard output captured and passes its return code on. The text
  // replaces that of the previous call, so out describes just the latest build.
  template <typename Fn>
  int Run(Fn fn) {
    int r = 0;
    out = zor_test::CaptureStdout([&] { r = fn(); });
    return r;
  }
  // Checks the common report header: kind, letter, version, two length bytes and six address bytes
  // fill 0 to 10. For letter 'H' the count follows at 11; for the other letters an eight-byte
  // build time sits at 11 to 18 and the count at 19. The expected length is a parameter because
  // the builders differ in what they count.
  void ExpectHeader(const Bytes &p, unsigned char kind, unsigned char letter, int version, uint64_t length,
                    int count) {
    // A failed ASSERT returns from this helper, not from the test that called it, so callers
    // assert the packet size themselves before they index further.
    ASSERT_GE(p.size(), 12u);
    EXPECT_EQ(p[0], kind);
    EXPECT_EQ(p[1], letter);
    EXPECT_EQ(p[2], version);
    EXPECT_EQ(BE(p, 3, 2), length);
    EXPECT_EQ(Bytes(p.begin() + 5, p.begin() + 11), Bytes(kMac, kMac + 6));
    if (letter == 'H') {
      EXPECT_EQ(p[11], count);
    } else {
      const uint64_t t = BE(p, 11, 8);
      EXPECT_LE(t, NowMs());
      // Accepts a build time up to five seconds old. The margin is added to t rather than
      // subtracted from the clock, which keeps the unsigned arithmetic from wrapping.
      EXPECT_GT(t + 5000, NowMs());
      EXPECT_EQ(p[19], count);
    }
  }
};

// An empty list is not an error: each builder returns 0 and gives a packet with count 0. Forms
// with a trailing counter still carry it, which is why some sizes are 24 or 16 instead of 20 or
// 12.
TEST_F(BuildersTest, EmptyListsGiveTheirHeaders) {
  std::vector<CTivInfo> none;
  const char p0[3] = {0, 'S', 0}, p7[3] = {0, 'S', 7};
  char ws = 0;
  // size is what the builder reports in len, length is what it writes into header bytes 3 and 4.
  // They differ where the field covers the records alone: TivBeacons0 is 20 bytes long but states
  // 0.
  struct Case {
    const char *name;
    std::function<int()> build;
    unsigned char kind, letter;
    int version;
    int size;
    uint64_t length;
  } cases[] = {
      {"Vop", [&] { return proto.PackageVop({}, buf.data(), len); }, 'w', 'F', 1, 20, 20},
      {"VopBeacons", [&] { return proto.PackageVopBeacons({}, buf.data(), len); }, 'w', 'G', 1, 20, 20},
      {"QN4", [&] { return proto.PackageQN4(nullptr, {}, buf.data(), len); }, 'x', 'F', 1, 25, 25},
      {"QN4Beacons", [&] { return proto.PackageQN4Beacons(nullptr, {}, buf.data(), len); }, 'x', 'G', 1, 25, 0},
      {"Tiv0", [&] { return proto.PackageTiv(p0, none, buf.data(), len, ws); }, 'v', 'F', 3, 20, 20},
      {"Tiv7", [&] { return proto.PackageTiv(p7, none, buf.data(), len, ws); }, 'v', 'F', 6, 24, 24},
      {"TivBeacons0", [&] { return proto.PackageTivBeacons(p0, none, buf.data(), len, ws); }, 'v', 'G', 3, 20, 0},
      {"TivBeacons7", [&] { return proto.PackageTivBeacons(p7, none, buf.data(), len, ws); }, 'v', 'G', 7, 20, 0},
      {"TivV5306", [&] { return proto.PackageTivV5306(none, buf.data(), len); }, 'v', 'F', 7, 24, 24},
      {"TivNetV5306", [&] { return proto.PackageTivNetV5306(none, buf.data(), len); }, 'v', 'F', 6, 24, 24},
      {"TivBeaconsV5306", [&] { return proto.PackageTivBeaconsV5306(none, buf.data(), len); }, 'v', 'G', 8, 24, 24},
      {"All", [&] { return proto.PackageTivAndBeaconsAll(none, buf.data(), len); }, 'v', 'H', 1, 16, 16},
      {"NetBeacons", [&] { return proto.PackageTivNetBeaconsV5306(none, buf.data(), len); }, 'v', 'G', 4, 24, 0},
  };
  for (const Case &c : cases) {
    len = -1;
    ASSERT_EQ(Run(c.build), 0) << c.name;
    ASSERT_EQ(len, c.size) << c.name;
    ExpectHeader(Packet(), c.kind, c.letter, c.version, c.length, 0);
    // Kind 'x' adds five bytes to the 20-byte header: the size of one record, then four zero
    // bytes. Of its two rows the one with length 0 is the beacon form, with records of 21 bytes;
    // the other has records of 31.
    if (c.kind == 'x') {
      EXPECT_EQ(buf[20], c.length == 0 ? 21 : 31);
      EXPECT_EQ(BE(Packet(), 21, 4), 0u);
    }
  }
  // GateV2 packets need their own checks because the type byte at 3 moves everything after it:
  // length at 4, address at 6, build time at 12 and count at 20, 21 bytes in all. The type byte is
  // the scan mode for beacons and 0x11 for triggers.
  for (int type : {1, 2}) {
    len = -1;
    const std::vector<CIbeaconInfo> b;
    ASSERT_EQ(Run([&] {
      return type == 1 ? proto.PackageGateV2Beacons(nullptr, 3, b, buf.data(), len)
                       : proto.PackageGateV2Triggers(nullptr, {}, buf.data(), len);
    }), 0);
    ASSERT_EQ(len, 21);
    const Bytes p = Packet();
    EXPECT_EQ(p[0], 0x85);
    EXPECT_EQ(p[1], 'F');
    EXPECT_EQ(p[2], 1);
    EXPECT_EQ(p[3], type == 1 ? 3 : 0x11);
    EXPECT_EQ(BE(p, 4, 2), 21u);
    EXPECT_EQ(Bytes(p.begin() + 6, p.begin() + 12), Bytes(kMac, kMac + 6));
    EXPECT_EQ(p[20], 0);
  }
}

// With an empty list the counter directly follows the header, at byte 20, or at 12 in the 'H'
// form, which has no build time. The four builds must show first, first + 1, first + 2 and again
// first + 2, as the last builder repeats the current value without advancing it.
TEST_F(BuildersTest, BeaconCountersAdvanceOncePerPacketAndNetBeaconsOnlyReads) {
  std::vector<CTivInfo> none;
  Run([&] { return proto.PackageTivBeaconsV5306(none, buf.data(), len); });
  const uint64_t first = BE(Packet(), 20, 4);
  Run([&] { return proto.PackageTivBeaconsV5306(none, buf.data(), len); });
  EXPECT_EQ(BE(Packet(), 20, 4), first + 1);
  // Building through a second object must continue the same sequence; a counter kept per object
  // would not give first + 2 here.
  CPacketProtocolZorLora other;  // the counters belong to the process
  other.Init(kMac);
  Run([&] { return other.PackageTivAndBeaconsAll(none, buf.data(), len); });
  EXPECT_EQ(BE(Packet(), 12, 4), first + 2);
  Run([&] { return proto.PackageTivNetBeaconsV5306(none, buf.data(), len); });
  EXPECT_EQ(BE(Packet(), 20, 4), first + 2);
  EXPECT_NE(out.find("PackageBeaconNetNew beacon_udp_counter_new = "), std::string::npos);
}

// A tag report with easily recognised values. Negative numbers appear in packets as two's
// complement bytes: -75 becomes 0xB5 and -8 becomes 0xF8. Tests that look for these literals
// depend on the values here.
CTivInfo SampleTiv() {
  CTivInfo t;
  const unsigned char mac[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(t.m_mac, mac, 6);
  t.m_battery = 3;
  t.m_work_status = 4;
  t.m_retry = 2;
  t.m_time_stamp = 0x0102030405060708ull;
  t.m_version = static_cast<int8_t>(0xE3);
  t.m_tiv_alarm_status = 9;
  t.m_channel = 22;
  t.m_rssi = -75;
  t.m_snr = -8;
  return t;
}

// The letter and sub-version in head choose the record size, the version byte and whether a
// counter ends the packet. Sub-version 7 under 'P', for example, gives 20 + 2 * 22 + 4 = 68 bytes,
// while sub-version 0 gives 20 + 2 * 17 = 54.
TEST_F(BuildersTest, TivFormsBySubVersionAndLetter) {
  struct Case {
    char letter, sub;
    int version, size;
    bool counter;
  } cases[] = {{'R', 0, 2, 17, false}, {'P', 0, 1, 17, false}, {'S', 1, 4, 21, false},
               {'Q', 3, 1, 22, false}, {'P', 7, 1, 22, true},  {'S', 5, 6, 22, true}};
  for (const Case &c : cases) {
    const char head[3] = {0, c.letter, c.sub};
    char ws = 0;
    std::vector<CTivInfo> tivs = {SampleTiv(), SampleTiv()};
    // The two reports differ in work status, 4 and 6, so the 6 expected in ws shows that it is
    // taken from the second report and not from the first.
    tivs[1].m_work_status = 6;
    ASSERT_EQ(Run([&] { return proto.PackageTiv(head, tivs, buf.data(), len, ws); }), 0);
    const int base = c.counter ? 24 : 20;
    ASSERT_EQ(len, base + 2 * c.size);
    const Bytes p = Packet();
    ExpectHeader(p, 'v', 'F', c.version, static_cast<uint64_t>(base + 2 * c.size), 2);
    EXPECT_EQ(ws, 6);
    EXPECT_EQ(Bytes(p.begin() + 20, p.begin() + 29), (Bytes{1, 2, 3, 4, 5, 6, 3, 4, 2}));
    EXPECT_EQ(BE(p, 29, 8), 0x0102030405060708ull);
    // Both longer forms begin with the same 17 bytes, so their additions start at 20 + 17 = 37.
    // The 22-byte form inserts the alarm status between version and channel, which shifts the last
    // three bytes by one.
    if (c.size == 21) {
      EXPECT_EQ(Bytes(p.begin() + 37, p.begin() + 41), (Bytes{0xE3, 22, 0xB5, 0xF8}));
    }
    if (c.size == 22) {
      EXPECT_EQ(Bytes(p.begin() + 37, p.begin() + 42), (Bytes{0xE3, 9, 22, 0xB5, 0xF8}));
    }
    // The counter comes after the last record, at 20 + 2 * 22 = 64. Its value depends on what the
    // process built before, so the test asks no more than that it is not zero.
    if (c.counter) {
      EXPECT_GT(BE(p, static_cast<size_t>(20 + 2 * c.size), 4), 0u);
    }
  }
}

// In these packets the length field leaves out the 20-byte header. With letter 'Q' and two beacons
// it states 16 + 2 * 21 = 58 while len is 78; with 'P' it states 16 + 2 * 3 = 22 while len is 42.
TEST_F(BuildersTest, TivBeaconsSubRecords) {
  CIbeaconInfo b;
  for (int i = 0; i < 16; ++i) b.m_uuid[i] = static_cast<unsigned char>(i);
  b.m_major[1] = 7;
  b.m_minor[0] = 0x12;
  b.m_minor[1] = 0x34;
  b.m_rssi = -70;
  b.m_uuid_number = 3;
  CTivInfo t = SampleTiv();
  t.m_beacons = {b, b};
  char ws = 0;
  for (char letter : {'Q', 'R', 'P'}) {
    const char head[3] = {0, letter, 0};
    ASSERT_EQ(Run([&] { return proto.PackageTivBeacons(head, {t}, buf.data(), len, ws); }), 0);
    // Letter 'P' shortens a beacon to RSSI and minor, three bytes; the other letters tried here
    // carry UUID, major, minor and RSSI, 21 bytes.
    const int sub = letter == 'P' ? 3 : 21;
    ASSERT_EQ(len, 20 + 16 + 2 * sub);
    const Bytes p = Packet();
    ExpectHeader(p, 'v', 'G', letter == 'P' ? 1 : 2, static_cast<uint64_t>(16 + 2 * sub), 1);
    EXPECT_EQ(p[26], 4);  // work status
    EXPECT_EQ(p[27], 2);  // beacons
    if (sub == 21) {
      // The first beacon begins after the header and the 16 fixed bytes of the report, at 36. Its
      // UUID holds 0 to 15, so checking both ends at 36 and 51 fixes its position and length.
      EXPECT_EQ(p[36], 0);
      EXPECT_EQ(p[51], 15);
      EXPECT_EQ(Bytes(p.begin() + 52, p.begin() + 57), (Bytes{0, 7, 0x12, 0x34, 0xBA}));
    } else {
      EXPECT_EQ(Bytes(p.begin() + 36, p.begin() + 39), (Bytes{0xBA, 0x12, 0x34}));
    }
  }

  // Letter 'S': each report in its own form, the version byte by the last one.
  CTivInfo net = SampleTiv();
  // This flag selects the net form for a report; without it the report is written in the GPS form.
  net.m_net_test_flag = 1;
  net.m_net_tests.resize(2);
  net.m_net_tests[1].m_directed_rssi = -80;
  net.m_beacons = {b};
  CTivInfo gps = SampleTiv();
  gps.m_gps_state = 2;
  const char s5[3] = {0, 'S', 5};
  ASSERT_EQ(Run([&] { return proto.PackageTivBeacons(s5, {gps, net}, buf.data(), len, ws); }), 0);
  const Bytes p = Packet();
  // The stated 90 bytes are a GPS form of 30 plus its counter of 4, then a net form of 23 with two
  // entries of 6 and one beacon of 21. The header is again not counted, hence len 110.
  ExpectHeader(p, 'v', 'G', 4, 34u + 23 + 12 + 21, 2);
  ASSERT_EQ(len, 20 + 34 + 23 + 12 + 21);
  EXPECT_EQ(p[29], 2);                // GPS state of the GPS form
  const size_t n = 20 + 34;           // the net form follows the GPS form and its counter
  EXPECT_EQ(Bytes(p.begin() + n, p.begin() + n + 6), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(p[n + 8], 1);
  EXPECT_EQ(p[n + 23 + 6 + 1], 0xB0);  // second net entry's directed RSSI
  // The same two reports in reverse order: now the GPS form is last and the version byte changes
  // from 4 to 7.
  ASSERT_EQ(Run([&] { return proto.PackageTivBeacons(s5, {net, gps}, buf.data(), len, ws); }), 0);
  EXPECT_EQ(buf[2], 7);
}

// The layout adds up to 12 header bytes, 25 for the report, 6 for its beacon and 4 for the
// counter, 47 in all, and here the length field covers the whole packet. Wide values lose their
// upper bits: UUID number 0x105 is sent as 0x05 and frame counter 0x1FF as 0xFF.
TEST_F(BuildersTest, CompactAllFormHasNoBuildTimeAndFourMacBytes) {
  CTivInfo t = SampleTiv();
  CIbeaconInfo b;
  b.m_uuid_number = 0x105;
  b.m_major[0] = 1;
  b.m_minor[1] = 2;
  b.m_rssi = -70;
  t.m_beacons = {b};
  t.m_frame_counter = 0x1FF;
  ASSERT_EQ(Run([&] { return proto.PackageTivAndBeaconsAll({t}, buf.data(), len); }), 0);
  ASSERT_EQ(len, 12 + 25 + 6 + 4);
  const Bytes p = Packet();
  ExpectHeader(p, 'v', 'H', 1, 12 + 25 + 6 + 4, 1);
  // The record keeps the last four of the six address bytes, so 01 02 is missing.
  EXPECT_EQ(Bytes(p.begin() + 12, p.begin() + 16), (Bytes{3, 4, 5, 6}));
  EXPECT_EQ(p[12 + 17], 0xFF);  // low 8 bits of the frame counter
  EXPECT_EQ(p[12 + 24], 1);
  EXPECT_EQ(Bytes(p.begin() + 37, p.begin() + 43), (Bytes{0x05, 1, 0, 0, 2, 0xBA}));
  // rfind with position 0 can match nowhere but at the start, so this checks how the log begins.
  // The log prints all six address bytes, unlike the packet.
  EXPECT_EQ(out.rfind("\n<DEBUG>\t<Zor Lora>\tV31PackageTivAndBeaconsAll\tMac:010203040506", 0), 0u) << out;
}

// A report without net data is logged as an error and skipped, yet the build returns 0 with the
// rest. The header must then count one record, not two, and its length of 23 + 6 = 29 leaves out
// both the header and the closing counter.
TEST_F(BuildersTest, NetBeaconsLeavesOutReportsWithoutNetData) {
  CTivInfo net = SampleTiv();
  net.m_net_test_flag = 1;
  net.m_net_tests.resize(1);
  CTivInfo plain = SampleTiv();
  ASSERT_EQ(Run([&] { return proto.PackageTivNetBeaconsV5306({plain, net}, buf.data(), len); }), 0);
  ASSERT_EQ(len, 20 + 23 + 6 + 4);
  ExpectHeader(Packet(), 'v', 'G', 4, 23 + 6, 1);
  EXPECT_NE(out.find("<ERROR>\t<Zor Lora>\tIn Package V31 BeaconInfo There is no net info !!!\n"), std::string::npos);
}

// The scan mode decides the record: mode 1 has 7 bytes, mode 2 has 15, and mode 3 adds 20 bytes of
// UUID, major and minor to that. Modes 4 and 5 vary with the data: 8 + 3 = 11, and 9 + 3 + 0 = 12,
// as a response length of -1 counts as nothing.
TEST_F(BuildersTest, GateV2Forms) {
  CIbeaconInfo b;
  b.m_rssi = -70;
  b.m_adv_data_len = 3;
  b.m_adv_data[0] = 0xA1;
  b.m_response_data_len = -1;  // the record's default: nothing to carry
  b.m_response_value = 0x12345;
  struct Case {
    int mode, size;
  } cases[] = {{1, 7}, {2, 15}, {3, 35}, {4, 11}, {5, 12}};
  for (const Case &c : cases) {
    ASSERT_EQ(Run([&] { return proto.PackageGateV2Beacons(nullptr, c.mode, {b}, buf.data(), len); }), 0);
    ASSERT_EQ(len, 21 + c.size) << c.mode;
    const Bytes p = Packet();
    EXPECT_EQ(BE(p, 4, 2), static_cast<uint64_t>(21 + c.size));
    EXPECT_EQ(p[21], 0xBA);
    if (c.mode == 2) {
      // The response value is wider than its field: of 0x12345 the low 16 bits, 0x2345, are sent.
      // The field follows four single bytes of a record that starts at 21, hence 25.
      EXPECT_EQ(BE(p, 25, 2), 0x2345u);
    }
    if (c.mode == 4) {
      EXPECT_EQ(p[22], 3);
    }
    if (c.mode == 5) {
      EXPECT_EQ(Bytes(p.begin() + 22, p.begin() + 24), (Bytes{3, 0}));
    }
  }
  // 77 is a marker: a mode outside 1 to 5 must return -1 and leave len alone. Comparing the whole
  // of out also shows that the refusal is the sole thing logged.
  len = 77;
  for (int mode : {0, 6, -1}) {
    EXPECT_EQ(Run([&] { return proto.PackageGateV2Beacons(nullptr, mode, {b}, buf.data(), len); }), -1);
    EXPECT_EQ(out, "<Error>\t<Zor Lora>\t False scan mode!\n");
  }
  EXPECT_EQ(len, 77);

  CTriggerLf t;
  t.Rssi = -70;
  t.BroadcastInterval = 300;
  t.BleCounter = 0x1FE;
  const unsigned char extra[4] = {9, 8, 7, 6};
  std::memcpy(t.TriggerExtra, extra, 4);
  t.Mac[5] = 0x42;
  // A trigger record has a fixed 23 bytes, so two of them give 21 + 46 = 67. The counter 0x1FE is
  // cut to 0xFE, the interval 300 is sent as 01 2C, and the address closes the record, its last
  // byte at offset 22.
  ASSERT_EQ(Run([&] { return proto.PackageGateV2Triggers(nullptr, {t, t}, buf.data(), len); }), 0);
  ASSERT_EQ(len, 21 + 46);
  const Bytes p = Packet();
  EXPECT_EQ(BE(p, 4, 2), 67u);
  EXPECT_EQ(p[20], 2);
  EXPECT_EQ(p[21], 0xBA);
  EXPECT_EQ(p[25], 0xFE);
  EXPECT_EQ(Bytes(p.begin() + 27, p.begin() + 29), (Bytes{0x01, 0x2C}));
  EXPECT_EQ(Bytes(p.begin() + 31, p.begin() + 35), Bytes(extra, extra + 4));
  EXPECT_EQ(p[21 + 22], 0x42);
}

// The protocol version picks a family of builders and the mode picks within it, and the version
// byte reveals which one ran. Mode 3 leads to the net forms, 6 for tags and 4 for beacons. Version
// 0x14 with mode 0 gives the compact form, recognisable by its 16 bytes.
TEST_F(BuildersTest, Selectors) {
  std::vector<CTivInfo> none;
  struct Case {
    bool beacons;
    unsigned char version;
    char mode;
    int size, version_byte;
  } cases[] = {{false, 0x13, 3, 24, 6}, {false, 0x13, 0, 24, 7}, {true, 0x13, 3, 24, 4},
               {true, 0x13, 1, 24, 8},  {true, 0x14, 3, 24, 4},  {true, 0x14, 0, 16, 1}};
  for (const Case &c : cases) {
    len = -1;
    const char v = static_cast<char>(c.version);
    EXPECT_EQ(Run([&] {
      return c.beacons ? proto.PackageTivBeaconsNew(v, none, buf.data(), len, c.mode)
                       : proto.PackageTivNew(v, none, buf.data(), len, c.mode);
    }), 0);
    EXPECT_EQ(len, c.size);
    EXPECT_EQ(buf[2], c.version_byte);
  }
  // A marker to prove that an unknown version writes no first byte. Such a call still returns 0,
  // and PackageTivNew also sets len to 30, so here the log line and the unchanged marker are what
  // tell it from a built packet.
  buf[0] = 0x77;
  EXPECT_EQ(Run([&] { return proto.PackageTivNew(0x14, none, buf.data(), len, 0); }), 0);
  EXPECT_EQ(len, 30);
  EXPECT_EQ(out, "\n<ERROR>\t<Zor Lora>\tIn PackageTivNew Unknow apsendprotocolversion = 0x14\n");
  EXPECT_EQ(Run([&] { return proto.PackageTivBeaconsNew(0x12, none, buf.data(), len, 0); }), 0);
  EXPECT_EQ(out, "\n<ERROR>\t<Zor Lora>\tIn PackageTivBeaconsNew Unknow apsendprotocolversion = 0x12\n");
  EXPECT_EQ(buf[0], 0x77);
}

// The record count has one byte, in which 256 would read as 0. The limit is therefore tested on
// both sides: 256 reports are refused and 255 are built, giving 20 + 255 * 17 = 4355 bytes.
TEST_F(BuildersTest, CountsThatWouldWrapAreRefused) {
  std::vector<CTivInfo> many(256, SampleTiv());
  const char head[3] = {0, 'S', 0};
  char ws = 0;
  len = 5;
  buf[0] = 0x77;
  EXPECT_EQ(Run([&] { return proto.PackageTiv(head, many, buf.data(), len, ws); }), -1);
  EXPECT_NE(out.find("<ERROR>\t<Zor Lora>\tPackageTiv refused: 256 records"), std::string::npos) << out;
  many.resize(255);
  EXPECT_EQ(Run([&] { return proto.PackageTiv(head, many, buf.data(), len, ws); }), 0);
  EXPECT_EQ(len, 20 + 255 * 17);
  EXPECT_EQ(static_cast<unsigned char>(buf[19]), 255);

  // 255 reports of 15 beacons at 21 bytes overflow the 16-bit length field.
  CTivInfo heavy = SampleTiv();
  // With 15 beacons a report takes 27 + 15 * 21 = 342 bytes. 255 of them plus 24 make 87234, above
  // the 65535 the length field can hold and also above the size of buf, so the refusal has to come
  // before all records are written. 100 of them make 34224 and pass.
  heavy.m_beacons.resize(15);
  std::vector<CTivInfo> big(255, heavy);
  len = 5;
  EXPECT_EQ(Run([&] { return proto.PackageTivBeaconsV5306(big, buf.data(), len); }), -1);
  // A refused build must leave the caller's len as it was.
  EXPECT_EQ(len, 5);
  big.resize(100);
  EXPECT_EQ(Run([&] { return proto.PackageTivBeaconsV5306(big, buf.data(), len); }), 0);
  EXPECT_EQ(len, 24 + 100 * (27 + 15 * 21));
}

TEST_F(BuildersTest, PassThroughFrameGroupsTheRawAreas) {
  char version[6];
  CParametersConfig::GetInstance()->GetSoftWareVersionNew(version);
  // The frame has a short or a long header depending on the running software's own version, so the
  // test works out which one to expect. The casts matter where char is signed: a byte of 0x80 or
  // more would be negative and the comparison would fail.
  const bool short_header = static_cast<unsigned char>(version[2]) >= 0x80 ||
                            static_cast<unsigned char>(version[3]) >= 0x80;
  const size_t payload = short_header ? 22 : 30;

  ASSERT_EQ(Run([&] { return proto.BuildTivAndBeaconsThrough({}, buf.data(), len); }), 0);
  ASSERT_EQ(static_cast<size_t>(len), payload + 1);
  EXPECT_EQ(buf[payload], 0);
  // The eight bytes from 9 on are a sequence number that rises by one for each pass-through frame.
  // The test notes the first value and compares the later frames with it.
  const uint64_t seq = BE(Packet(), 9, 8);
  EXPECT_EQ(static_cast<unsigned char>(buf[17]), short_header ? 0x40 : 0x60);
  EXPECT_EQ(buf[short_header ? 19 : 27], 0x01);

  // The first byte of a raw area gives the number of data bytes after it, and 0 means nothing to
  // send. The three reports cover a filled tag area, an empty one, and an impossible length next
  // to a valid beacon area, which must still be sent.
  std::vector<CTivInfo> tivs(3);
  const unsigned char raw[6] = {5, 1, 2, 3, 4, 5};
  std::memcpy(tivs[0].m_tiv_raw, raw, 6);
  tivs[1].m_tiv_raw[0] = 0;
  tivs[2].m_tiv_raw[0] = 150;  // longer than its area: left out
  tivs[2].m_beacon_raw[0] = 2;
  tivs[2].m_beacon_raw[1] = 0xAB;
  tivs[2].m_beacon_raw[2] = 0xCD;
  ASSERT_EQ(Run([&] { return proto.BuildTivAndBeaconsThrough(tivs, buf.data(), len); }), 0);
  const Bytes p = Packet();
  EXPECT_EQ(BE(p, 9, 8), seq + 1);
  // After the leading 2, the first report's tag area gives 0 5 1 0 5 and then its five bytes, and
  // the third report's beacon area gives 1 2 1 0 2 and then AB CD. The second report adds nothing.
  EXPECT_EQ(Bytes(p.begin() + static_cast<long>(payload), p.end()),
            (Bytes{2, 0, 5, 1, 0, 5, 1, 2, 3, 4, 5, 1, 2, 1, 0, 2, 0xAB, 0xCD}));
  EXPECT_NE(out.find("Package Through raw area refused, len = 150"), std::string::npos) << out;
  EXPECT_NE(out.find("<DEBUG>\t<Zor Lora>\tBefore Encrypt Package Through data = "), std::string::npos);

  // The selector of version 0x15 sends it encrypted, whatever the mode.
  int clear_len = len;
  // Mode 3 would select the net form under versions 0x13 and 0x14, but has no such effect here.
  // The sequence number is read directly from the encrypted frame, so bytes 9 to 16 must stay in
  // clear.
  ASSERT_EQ(Run([&] { return proto.PackageTivBeaconsNew(0x15, tivs, buf.data(), len, 3); }), 0);
  EXPECT_GE(len, clear_len);
  EXPECT_EQ(BE(Packet(), 9, 8), seq + 2);
}

// ---------------------------------------------------------------- byte for byte

const unsigned char *U(const char *p) { return reinterpret_cast<const unsigned char *>(p); }

// A packet as the receiver's layout gives it, field by field. The build times
// and the process-wide counters are taken from the packet under test (they
// have tests of their own); every other byte must match.
struct Layout {
  // Appends the low eight bits of v, so signed or wider fields can be passed as they are: -300
  // becomes 0xD4. Returning the layout lets the fields be chained in packet order.
  Layout &U8(int v) {
    b.push_back(static_cast<unsigned char>(v));
    return *this;
  }
  // Appends n bytes, highest first, so 300 in two bytes is 01 2C. Inside this struct the name
  // hides the free function BE, which reads instead of writes.
  Layout &BE(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) U8(static_cast<int>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  Layout &Raw(const unsigned char *p, size_t n) {
    b.insert(b.end(), p, p + n);
    return *this;
  }
  // Remembers where the build time stands and reserves eight zero bytes, which ExpectLayout later
  // replaces with the time found in the packet.
  Layout &Time() {
    times.push_back(b.size());
    return BE(0, 8);
  }
  Layout &Counter() {
    counters.push_back(b.size());
    return BE(0, 4);
  }
  // Report packet header: 20 bytes, or 12 without build time for 'H'.
  Layout &Header(char kind, char letter, int version, int length, int count) {
    // The length is given by the caller and not derived from b, because some builders count the
    // whole packet and others the records alone.
    U8(kind).U8(letter).U8(version).BE(static_cast<uint64_t>(length), 2).Raw(U(kMac), 6);
    if (letter != 'H') Time();
    return U8(count);
  }
  // Unlike Header it puts a type byte before the length, which makes this header 21 bytes.
  Layout &GateV2Header(int type, int length, int count) {
    return U8(0x85).U8('F').U8(1).U8(type).BE(static_cast<uint64_t>(length), 2).Raw(U(kMac), 6).Time().U8(count);
  }
  Bytes b;
  // Offsets into b of the reserved fields. They are not carried along when the bytes of one layout
  // are appended to another with Raw, so times and counters must be added to the layout that is
  // finally compared.
  std::vector<size_t> times, counters;
};

// Tag report forms and their sub-records.
void T17(Layout &l, const CTivInfo &t) {
  l.Raw(t.m_mac, 6).U8(t.m_battery).U8(t.m_work_status).U8(t.m_retry).BE(t.m_time_stamp, 8);
}
// In these helpers the number is the count of fixed bytes: 17 common ones plus version, channel,
// RSSI and SNR make 21.
void T21(Layout &l, const CTivInfo &t) {
  T17(l, t);
  l.U8(t.m_version).U8(t.m_channel).U8(t.m_rssi).U8(t.m_snr);
}
void T22(Layout &l, const CTivInfo &t) {
  T17(l, t);
  l.U8(t.m_version).U8(t.m_tiv_alarm_status).U8(t.m_channel).U8(t.m_rssi).U8(t.m_snr);
}
// The full tag form: address and version take 12 bytes, seven single fields and the low byte of
// the frame counter 8, the extension 3, the time 8 and the radio values 3, together 34.
void T34(Layout &l, const CTivInfo &t) {
  l.Raw(t.m_mac, 6).Raw(t.m_tiv_version, 6).U8(t.m_device_type).U8(t.m_battery).U8(t.m_motion_status);
  l.U8(t.m_alarm_status).U8(t.m_tiv_alarm_status).U8(t.m_charger_status).U8(t.m_retry);
  l.U8(static_cast<int>(t.m_frame_counter & 0xFF)).Raw(t.m_extension, 3).BE(t.m_time_stamp, 8);
  l.U8(t.m_channel).U8(t.m_rssi).U8(t.m_snr);
}
void N6(Layout &l, const CNetTestInfo &n) {
  l.U8(n.m_gateway_num).U8(n.m_directed_rssi).U8(n.m_tiv_rx_rssi).U8(n.m_tiv_rx_snr).U8(n.m_zor_rx_rssi);
  l.U8(n.m_zor_rx_snr);
}
void B21(Layout &l, const CIbeaconInfo &b) { l.Raw(b.m_uuid, 16).Raw(b.m_major, 2).Raw(b.m_minor, 2).U8(b.m_rssi); }
void B3(Layout &l, const CIbeaconInfo &b) { l.U8(b.m_rssi).Raw(b.m_minor, 2); }
void B6(Layout &l, const CIbeaconInfo &b) { l.U8(b.m_uuid_number).Raw(b.m_major, 2).Raw(b.m_minor, 2).U8(b.m_rssi); }
// The count written into a record comes from the list itself, so it cannot disagree with the
// sub-records that follow.
int Beacons(const CTivInfo &t) { return static_cast<int>(t.m_beacons.size()); }
// Unlike the other TB helpers this one does not append the beacons; the caller adds them, as their
// form depends on the letter, B21 or B3.
void TB16(Layout &l, const CTivInfo &t) { l.Raw(t.m_mac, 6).U8(t.m_work_status).U8(Beacons(t)).BE(t.m_time_stamp, 8); }
// 23 fixed bytes, then all net entries, then all beacons. Two entries and two beacons give 23 + 12
// + 42 = 77.
void TB23(Layout &l, const CTivInfo &t) {
  l.Raw(t.m_mac, 6).U8(t.m_version).U8(t.m_work_status).U8(Beacons(t)).Raw(t.m_net_test_frame_counter_bytes, 4);
  l.U8(t.m_net_test_count).U8(t.m_net_test_best_gateway).BE(t.m_time_stamp, 8);
  for (const CNetTestInfo &n : t.m_net_tests) N6(l, n);
  for (const CIbeaconInfo &b : t.m_beacons) B21(l, b);
}
// 30 fixed bytes followed by the beacons. Under sub-version 5 a counter comes after those beacons;
// the caller appends it, since under sub-version 2 there is none.
void TB30(Layout &l, const CTivInfo &t) {
  l.Raw(t.m_mac, 6).U8(t.m_version).U8(t.m_work_status).U8(Beacons(t)).U8(t.m_gps_state).U8(t.m_longitude_west);
  l.U8(t.m_longitude_degree).U8(t.m_latitude_south).U8(t.m_latitude_degree).Raw(t.m_longitude_bytes, 4);
  l.Raw(t.m_latitude_bytes, 4).BE(t.m_time_stamp, 8);
  for (const CIbeaconInfo &b : t.m_beacons) B21(l, b);
}
void TB27(Layout &l, const CTivInfo &t) {
  l.Raw(t.m_mac, 6).Raw(t.m_tiv_version, 6).U8(t.m_motion_status).U8(t.m_alarm_status).U8(t.m_tiv_alarm_status);
  l.U8(Beacons(t)).U8(t.m_channel).U8(t.m_rssi).U8(t.m_snr).BE(t.m_time_stamp, 8);
  for (const CIbeaconInfo &b : t.m_beacons) B21(l, b);
}
// The compact form shortens the address to its last four bytes, has no time stamp, and uses the
// six-byte beacon, in which the UUID is replaced by its number.
void TA25(Layout &l, const CTivInfo &t) {
  l.Raw(t.m_mac + 2, 4).Raw(t.m_tiv_version, 6).U8(t.m_device_type).U8(t.m_battery).U8(t.m_motion_status);
  l.U8(t.m_alarm_status).U8(t.m_tiv_alarm_status).U8(t.m_charger_status).U8(t.m_retry);
  l.U8(static_cast<int>(t.m_frame_counter & 0xFF)).Raw(t.m_extension, 3).U8(t.m_channel).U8(t.m_rssi).U8(t.m_snr);
  l.U8(Beacons(t));
  for (const CIbeaconInfo &b : t.m_beacons) B6(l, b);
}

// Records whose every field holds its own value, so that a field written in
// the wrong place shows.
CIbeaconInfo RichBeacon(int seed) {
  CIbeaconInfo b;
  for (int i = 0; i < 6; ++i) b.m_mac[i] = static_cast<unsigned char>(0xA0 + seed + i);
  for (int i = 0; i < 16; ++i) b.m_uuid[i] = static_cast<unsigned char>(0x10 * seed + i);
  b.m_major[0] = static_cast<unsigned char>(0xC1 + seed);
  b.m_major[1] = static_cast<unsigned char>(0xC2 + seed);
  b.m_minor[0] = static_cast<unsigned char>(0xC3 + seed);
  b.m_minor[1] = static_cast<unsigned char>(0xC4 + seed);
  b.m_rssi = -300 - seed;  // written as its low 8 bits
  b.m_uuid_number = 0x105 + seed;
  b.m_measured_power = static_cast<int8_t>(-59 - seed);
  b.m_battery = static_cast<int8_t>(0x5A + seed);
  b.m_temperature = static_cast<int8_t>(0x1C + seed);
  b.m_tx_power = static_cast<int8_t>(0x04 + seed);
  b.m_response_value = 0x12345 + seed;
  for (int i = 0; i < 3; ++i) b.m_beacon_version[i] = static_cast<unsigned char>(0xD0 + seed + i);
  for (int i = 0; i < 31; ++i) {
    b.m_adv_data[i] = static_cast<unsigned char>(0x40 + i);
    b.m_response_data[i] = static_cast<unsigned char>(0x80 + i);
  }
  // Shorter than the 31 bytes filled above, so a builder that copied a whole area instead of the
  // stated length would produce a packet of the wrong size.
  b.m_adv_data_len = 3;
  b.m_response_data_len = 2;
  return b;
}

// The seed varies address, work status and time, so that two reports in one packet cannot be
// swapped unnoticed. net_flag is separate from the number of net entries, because the flag and not
// the list chooses the form.
CTivInfo RichTag(int seed, int beacons, int nets, bool net_flag) {
  CTivInfo t;
  for (int i = 0; i < 6; ++i) t.m_mac[i] = static_cast<unsigned char>(0x10 * seed + i + 1);
  t.m_battery = 0x11;
  t.m_work_status = static_cast<int8_t>(0x12 + seed);
  t.m_retry = 0x13;
  t.m_time_stamp = 0x2122232425262728ull + static_cast<unsigned>(seed);
  t.m_version = static_cast<int8_t>(0xE3);
  t.m_tiv_alarm_status = 0x15;
  t.m_channel = 0x16;
  t.m_rssi = -75;
  t.m_snr = -8;
  for (int i = 0; i < 6; ++i) t.m_tiv_version[i] = static_cast<unsigned char>(0x31 + i);
  t.m_device_type = 0x17;
  t.m_motion_status = 0x18;
  t.m_alarm_status = 0x19;
  t.m_charger_status = 0x1A;
  t.m_frame_counter = 0x1234;
  t.m_extension[0] = 0x41;
  t.m_extension[1] = 0x42;
  t.m_extension[2] = 0x43;
  for (int i = 0; i < 4; ++i) {
    t.m_net_test_frame_counter_bytes[i] = static_cast<unsigned char>(0x51 + i);
    t.m_longitude_bytes[i] = static_cast<unsigned char>(0x61 + i);
    t.m_latitude_bytes[i] = static_cast<unsigned char>(0x71 + i);
  }
  t.m_net_test_count = 0x1B;
  t.m_net_test_best_gateway = 0x1C;
  t.m_gps_state = 0x1D;
  t.m_longitude_west = 0x1E;
  t.m_longitude_degree = 0x1F;
  t.m_latitude_south = 0x20;
  t.m_latitude_degree = 0x21;
  t.m_net_test_flag = net_flag ? 1 : 0;
  for (int i = 0; i < beacons; ++i) t.m_beacons.push_back(RichBeacon(i));
  for (int i = 0; i < nets; ++i) {
    CNetTestInfo n;
    n.m_gateway_num = static_cast<uint8_t>(0x81 + i);
    n.m_directed_rssi = static_cast<int8_t>(-0x22 - i);
    n.m_tiv_rx_rssi = static_cast<int8_t>(-0x33 - i);
    n.m_tiv_rx_snr = static_cast<int8_t>(0x04 + i);
    n.m_zor_rx_rssi = static_cast<int8_t>(-0x44 - i);
    n.m_zor_rx_snr = static_cast<int8_t>(0x05 + i);
    t.m_net_tests.push_back(n);
  }
  return t;
}

// The built packet against its layout; the counters it carries, in order.
std::vector<uint32_t> ExpectLayout(const Bytes &got, const Layout &want) {
  EXPECT_EQ(got.size(), want.b.size());
  // With unequal sizes the recorded offsets could point outside the packet, so the comparison
  // stops here. The empty result also fails callers that expect counters.
  if (got.size() != want.b.size()) return {};
  Bytes expect = want.b;
  for (size_t at : want.times) {
    const uint64_t t = BE(got, at, 8);
    EXPECT_LE(t, NowMs());
    EXPECT_GT(t + 5000, NowMs());
    // Copies the actual time into the expected bytes once it has passed its own check, leaving the
    // comparison below to judge the remaining fields.
    std::copy(got.begin() + static_cast<long>(at), got.begin() + static_cast<long>(at + 8),
              expect.begin() + static_cast<long>(at));
  }
  std::vector<uint32_t> counters;
  for (size_t at : want.counters) {
    counters.push_back(static_cast<uint32_t>(BE(got, at, 4)));
    std::copy(got.begin() + static_cast<long>(at), got.begin() + static_cast<long>(at + 4),
              expect.begin() + static_cast<long>(at));
  }
  // Comparing hex text makes a failure print both packets in full.
  EXPECT_EQ(frame_decoder::Hex(got), frame_decoder::Hex(expect));
  return counters;
}

TEST_F(BuildersTest, TagPacketsByteForByte) {
  // plain has one report with beacons and one without; mixed puts a GPS report between two net
  // reports, the last without beacons. Together they cover empty sub-lists and changes of form
  // within a packet.
  const std::vector<CTivInfo> plain = {RichTag(1, 2, 0, false), RichTag(2, 0, 0, false)};
  const std::vector<CTivInfo> mixed = {RichTag(1, 2, 2, true), RichTag(2, 1, 0, false), RichTag(3, 0, 1, true)};
  // The braces build the string from three characters, so the leading zero stays in it, where a C
  // string would end at once. The temporary lives until the builder call is over, so data()
  // remains valid for that long.
  auto head = [](char letter, char sub) { return std::string{0, letter, sub}; };
  char ws = 0;
  struct Case {
    const char *what;
    std::function<int()> build;
    std::function<void(Layout &)> layout;
    int counters;
  } cases[] = {
      {"Tiv R0: T17", [&] { return proto.PackageTiv(head('R', 0).data(), plain, buf.data(), len, ws); },
       [&](Layout &l) {
         l.Header('v', 'F', 2, 20 + 2 * 17, 2);
         for (const CTivInfo &t : plain) T17(l, t);
       },
       0},
      {"Tiv S1: T21", [&] { return proto.PackageTiv(head('S', 1).data(), plain, buf.data(), len, ws); },
       [&](Layout &l) {
         l.Header('v', 'F', 4, 20 + 2 * 21, 2);
         for (const CTivInfo &t : plain) T21(l, t);
       },
       0},
      {"Tiv Q3: T22", [&] { return proto.PackageTiv(head('Q', 3).data(), plain, buf.data(), len, ws); },
       [&](Layout &l) {
         l.Header('v', 'F', 1, 20 + 2 * 22, 2);
         for (const CTivInfo &t : plain) T22(l, t);
       },
       0},
      {"Tiv S7: T22 and counter", [&] { return proto.PackageTiv(head('S', 7).data(), plain, buf.data(), len, ws); },
       [&](Layout &l) {
         l.Header('v', 'F', 6, 24 + 2 * 22, 2);
         for (const CTivInfo &t : plain) T22(l, t);
         l.Counter();
       },
       1},
      {"TivBeacons Q: TB16, B21",
       [&] { return proto.PackageTivBeacons(head('Q', 0).data(), plain, buf.data(), len, ws); },
       [&](Layout &l) {
         l.Header('v', 'G', 2, (16 + 2 * 21) + 16, 2);
         for (const CTivInfo &t : plain) {
           TB16(l, t);
           for (const CIbeaconInfo &b : t.m_beacons) B21(l, b);
         }
       },
       0},
      {"TivBeacons P: TB16, B3",
       [&] { return proto.PackageTivBeacons(head('P', 4).data(), plain, buf.data(), len, ws); },
       [&](Layout &l) {
         l.Header('v', 'G', 1, (16 + 2 * 3) + 16, 2);
         for (const CTivInfo &t : plain) {
           TB16(l, t);
           for (const CIbeaconInfo &b : t.m_beacons) B3(l, b);
         }
       },
       0},
      {"TivBeacons S2: net and GPS forms",
       [&] { return proto.PackageTivBeacons(head('S', 2).data(), mixed, buf.data(), len, ws); },
       [&](Layout &l) {
         // The second report has no net flag and takes the GPS form, without a counter under this
         // sub-version. The length is 77 + 51 + 29 = 157, header not counted.
         l.Header('v', 'G', 4, (23 + 12 + 42) + (30 + 21) + (23 + 6), 3);
         TB23(l, mixed[0]);
         TB30(l, mixed[1]);
         TB23(l, mixed[2]);
       },
       0},
      {"TivBeacons S5: a counter after each GPS form",
       [&] {
         return proto.PackageTivBeacons(head('S', 5).data(), {mixed[1], mixed[0], mixed[1]}, buf.data(), len, ws);
       },
       [&](Layout &l) {
         // Both GPS forms end in their own counter after the beacon, 34 + 21 = 55 bytes each, so
         // the total is 55 + 77 + 55 = 187.
         l.Header('v', 'G', 7, (34 + 21) + (23 + 12 + 42) + (34 + 21), 3);
         TB30(l, mixed[1]);
         l.Counter();
         TB23(l, mixed[0]);
         TB30(l, mixed[1]);
         l.Counter();
       },
       2},
      {"TivV5306: T34 and counter", [&] { return proto.PackageTivV5306(plain, buf.data(), len); },
       [&](Layout &l) {
         l.Header('v', 'F', 7, 24 + 2 * 34, 2);
         for (const CTivInfo &t : plain) T34(l, t);
         l.Counter();
       },
       1},
      {"TivNetV5306: T22 and counter", [&] { return proto.PackageTivNetV5306(plain, buf.data(), len); },
       [&](Layout &l) {
         l.Header('v', 'F', 6, 24 + 2 * 22, 2);
         for (const CTivInfo &t : plain) T22(l, t);
         l.Counter();
       },
       1},
      {"TivBeaconsV5306: TB27, B21 and counter", [&] { return proto.PackageTivBeaconsV5306(plain, buf.data(), len); },
       [&](Layout &l) {
         l.Header('v', 'G', 8, 24 + (27 + 42) + 27, 2);
         for (const CTivInfo &t : plain) TB27(l, t);
         l.Counter();
       },
       1},
      {"TivAndBeaconsAll: TA25, B6 and counter", [&] { return proto.PackageTivAndBeaconsAll(plain, buf.data(), len); },
       [&](Layout &l) {
         l.Header('v', 'H', 1, 16 + (25 + 12) + 25, 2);
         for (const CTivInfo &t : plain) TA25(l, t);
         l.Counter();
       },
       1},
      {"TivNetBeaconsV5306: TB23 of the net reports and counter",
       [&] { return proto.PackageTivNetBeaconsV5306(mixed, buf.data(), len); },
       [&](Layout &l) {
         // The GPS report is dropped, so the count is 2 for a list of three. The length of 77 + 29
         // = 106 covers neither the header nor the counter at the end.
         l.Header('v', 'G', 4, (23 + 12 + 42) + (23 + 6), 2);
         TB23(l, mixed[0]);
         TB23(l, mixed[2]);
         l.Counter();
       },
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Reset for each row, so that a builder which does not set len cannot pass with the value of
    // the row before.
    len = -1;
    ASSERT_EQ(Run(c.build), 0);
    Layout want;
    c.layout(want);
    EXPECT_EQ(ExpectLayout(Packet(), want).size(), static_cast<size_t>(c.counters));
  }
}

// Each counter belongs to its builders: consecutive packets carry consecutive
// values, and the GPS forms of one packet take one value each.
TEST_F(BuildersTest, TagCountersAdvanceByTheirBuilders) {
  const std::vector<CTivInfo> one = {RichTag(1, 1, 0, false)};
  const std::string s7{0, 'S', 7};
  char ws = 0;
  // Reads the last four bytes, which suits packets that end in a counter. For PackageTivBeacons
  // that means a GPS form must come last.
  auto counter_at_end = [&] { return static_cast<uint32_t>(BE(Packet(), static_cast<size_t>(len - 4), 4)); };
  Run([&] { return proto.PackageTiv(s7.data(), one, buf.data(), len, ws); });
  const uint32_t tiv = counter_at_end();
  Run([&] { return proto.PackageTiv(s7.data(), {}, buf.data(), len, ws); });  // an empty list advances it too
  EXPECT_EQ(counter_at_end(), tiv + 1);

  // PackageTivV5306 and PackageTivNetV5306 share one counter, separate from the one of PackageTiv:
  // after these two builds PackageTiv continues with tiv + 2, as if nothing had come between.
  Run([&] { return proto.PackageTivV5306(one, buf.data(), len); });
  const uint32_t tiv_new = counter_at_end();
  Run([&] { return proto.PackageTivNetV5306(one, buf.data(), len); });
  EXPECT_EQ(counter_at_end(), tiv_new + 1);
  Run([&] { return proto.PackageTiv(s7.data(), one, buf.data(), len, ws); });
  EXPECT_EQ(counter_at_end(), tiv + 2);

  // Two GPS forms in one packet, then one in the next.
  Run([&] { return proto.PackageTivBeacons(s7.data(), {one[0], one[0]}, buf.data(), len, ws); });
  // One GPS form with a single beacon takes 30 + 21 + 4 = 55 bytes. The first counter is thus at
  // 20 + 55 - 4 = 71 and the second at 126.
  const size_t form = 34 + 21;
  const uint32_t beacon = static_cast<uint32_t>(BE(Packet(), 20 + form - 4, 4));
  EXPECT_EQ(BE(Packet(), 20 + 2 * form - 4, 4), beacon + 1u);
  Run([&] { return proto.PackageTivBeacons(s7.data(), one, buf.data(), len, ws); });
  EXPECT_EQ(counter_at_end(), beacon + 2);
  Run([&] { return proto.PackageTivV5306(one, buf.data(), len); });
  EXPECT_EQ(counter_at_end(), tiv_new + 2);
}

TEST_F(BuildersTest, StationAndQN4PacketsByteForByte) {
  std::vector<CVopInfo> vops(3);
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 6; ++k) vops[i].m_mac[k] = static_cast<unsigned char>(0xC0 + 8 * i + k);
    vops[i].m_battery = static_cast<int8_t>(0x30 + i);
  }
  // The three stations have two, no and one beacon. The beacon packet sends the first beacon of a
  // station and leaves out a station without any, so it must count two records of 36 bytes.
  vops[0].m_beacons = {RichBeacon(1), RichBeacon(2)};
  vops[2].m_beacons = {RichBeacon(3)};
  std::vector<CQN4Info> qn4s(2);
  for (int i = 0; i < 2; ++i) {
    CQN4Info &q = qn4s[i];
    for (int k = 0; k < 6; ++k) q.m_mac[k] = static_cast<unsigned char>(0xD0 + 8 * i + k);
    q.m_status = static_cast<int8_t>(0x21 + i);
    for (int k = 0; k < 4; ++k) q.m_data_counter_bytes[k] = static_cast<unsigned char>(0x61 + k);
    q.m_device_kind = static_cast<uint8_t>(i);
    q.m_retry = 0x22;
    q.m_time_stamp = 0x3132333435363738ull + static_cast<unsigned>(i);
    for (int k = 0; k < 3; ++k) q.m_qn4_version[k] = static_cast<unsigned char>(0x95 + k);
    // Deliberately different from the real lists of none and two beacons: the packet must carry
    // this field as it stands, not the size of the list.
    q.m_beacon_num = 0x23;
    q.m_cell_num = 0x24;
    q.m_lora_num = 0x25;
    q.m_upload_bits = 0x26;
    q.m_channel = 0x27;
    q.m_rssi = -90;
    q.m_snr = 0x28;
  }
  for (int k = 0; k < 2; ++k) {
    CQN4BeaconInfo b;
    for (int j = 0; j < 6; ++j) b.m_mac[j] = static_cast<unsigned char>(0xE0 + 8 * k + j);
    b.m_battery = static_cast<uint8_t>(0x41 + k);
    b.m_rssi = -200 - k;
    b.m_event_type = 0x42;
    for (int j = 0; j < 3; ++j) b.m_version[j] = static_cast<unsigned char>(0x71 + j);
    b.m_trigger_num[0] = 0x43;
    b.m_trigger_num[1] = 0x44;
    b.m_antenna_num = 0x45;
    qn4s[1].m_beacons.push_back(b);
  }
  struct Case {
    const char *what;
    std::function<int()> build;
    std::function<void(Layout &)> layout;
  } cases[] = {
      {"Vop: V7", [&] { return proto.PackageVop(vops, buf.data(), len); },
       [&](Layout &l) {
         l.Header('w', 'F', 1, 20 + 3 * 7, 3);
         for (const CVopInfo &v : vops) l.Raw(v.m_mac, 6).U8(v.m_battery);
       }},
      {"VopBeacons: VB36 of the reports with a beacon", [&] { return proto.PackageVopBeacons(vops, buf.data(), len); },
       [&](Layout &l) {
         l.Header('w', 'G', 1, 20 + 2 * 36, 2);
         for (const CVopInfo &v : {vops[0], vops[2]}) {
           const CIbeaconInfo &b = v.m_beacons.front();
           l.Raw(v.m_mac, 6).Raw(b.m_mac, 6).Raw(b.m_uuid, 16).Raw(b.m_major, 2).Raw(b.m_minor, 2);
           l.U8(b.m_measured_power).U8(b.m_rssi).U8(b.m_battery).U8(b.m_temperature);
         }
       }},
      {"QN4: Q31", [&] { return proto.PackageQN4(nullptr, qn4s, buf.data(), len); },
       [&](Layout &l) {
         l.Header('x', 'F', 1, 25 + 2 * 31, 2).U8(31).BE(0, 4);
         for (const CQN4Info &q : qn4s) {
           l.Raw(q.m_mac, 6).U8(q.m_status).Raw(q.m_data_counter_bytes, 4).U8(q.m_device_kind).U8(q.m_retry);
           l.BE(q.m_time_stamp, 8).Raw(q.m_qn4_version, 3).U8(q.m_beacon_num).U8(q.m_cell_num).U8(q.m_lora_num);
           l.U8(q.m_upload_bits).U8(q.m_channel).U8(q.m_rssi).U8(q.m_snr);
         }
       }},
      {"QN4Beacons: Q21, QB15", [&] { return proto.PackageQN4Beacons(nullptr, qn4s, buf.data(), len); },
       [&](Layout &l) {
         // Two reports of 21 bytes, the second followed by two beacons of 15, give a stated length
         // of 72. The 25 bytes before the records are not counted, in contrast to PackageQN4,
         // whose 25 + 2 * 31 = 87 is the whole packet.
         l.Header('x', 'G', 1, 21 + (21 + 2 * 15), 2).U8(21).BE(0, 4);
         for (const CQN4Info &q : qn4s) {
           l.Raw(q.m_mac, 6).U8(q.m_status).Raw(q.m_qn4_version, 3).U8(q.m_device_kind).U8(q.m_beacon_num).U8(15);
           l.BE(q.m_time_stamp, 8);
           for (const CQN4BeaconInfo &b : q.m_beacons) {
             l.Raw(b.m_mac, 6).U8(b.m_battery).U8(b.m_rssi).U8(b.m_event_type).Raw(b.m_version, 3);
             l.Raw(b.m_trigger_num, 2).U8(b.m_antenna_num);
           }
         }
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    len = -1;
    ASSERT_EQ(Run(c.build), 0);
    Layout want;
    c.layout(want);
    ExpectLayout(Packet(), want);
  }
}

TEST_F(BuildersTest, GateV2PacketsByteForByte) {
  CIbeaconInfo full = RichBeacon(1);
  CIbeaconInfo unset = RichBeacon(2);  // lengths beyond the 31-byte areas: what the areas hold
  unset.m_adv_data_len = -1;
  unset.m_response_data_len = 40;
  const std::vector<CIbeaconInfo> beacons = {full, unset};
  // The 15 bytes that modes 2 and 3 have in common; mode 3 continues with UUID, major and minor.
  auto mode2 = [](Layout &l, const CIbeaconInfo &b) {
    l.U8(b.m_rssi).U8(b.m_measured_power).U8(b.m_tx_power).U8(b.m_battery).BE(b.m_response_value & 0xFFFF, 2);
    l.Raw(b.m_beacon_version, 3).Raw(b.m_mac, 6);
  };
  for (int mode = 1; mode <= 5; ++mode) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(Run([&] { return proto.PackageGateV2Beacons(nullptr, mode, beacons, buf.data(), len); }), 0);
    // The records are laid out first, because the header in front of them states the total length,
    // which in modes 4 and 5 depends on the data.
    Layout records;
    for (const CIbeaconInfo &b : beacons) {
      // A negative length counts as 0 and one above 31 as 31, both in the length byte and in the
      // bytes copied. In mode 5 the records are therefore 9 + 3 + 2 = 14 and 9 + 0 + 31 = 40
      // bytes, and the packet 75.
      const int a = b.m_adv_data_len < 0 ? 0 : std::min<int>(b.m_adv_data_len, 31);
      const int r = b.m_response_data_len < 0 ? 0 : std::min<int>(b.m_response_data_len, 31);
      if (mode == 1) records.U8(b.m_rssi).Raw(b.m_mac, 6);
      if (mode == 2) mode2(records, b);
      if (mode == 3) {
        mode2(records, b);
        records.Raw(b.m_uuid, 16).Raw(b.m_major, 2).Raw(b.m_minor, 2);
      }
      if (mode == 4) records.U8(b.m_rssi).U8(a).Raw(b.m_mac, 6).Raw(b.m_adv_data, static_cast<size_t>(a));
      if (mode == 5) {
        records.U8(b.m_rssi).U8(a).U8(r).Raw(b.m_mac, 6).Raw(b.m_adv_data, static_cast<size_t>(a));
        records.Raw(b.m_response_data, static_cast<size_t>(r));
      }
    }
    Layout want;
    want.GateV2Header(mode, static_cast<int>(21 + records.b.size()), 2).Raw(records.b.data(), records.b.size());
    ExpectLayout(Packet(), want);
  }

  std::vector<CTriggerLf> triggers(2);
  for (int i = 0; i < 2; ++i) {
    CTriggerLf &t = triggers[i];
    t.Rssi = -300 - i;
    t.Txpower = static_cast<uint8_t>(0x51 + i);
    t.Battery = 0x52;
    t.EventType = 0x53;
    t.BleCounter = 0x1FE + i;
    t.AntennaNumber = 0x54;
    // Exceeds 16 bits on purpose: the upper part is dropped and 300 is sent, as 01 2C.
    t.BroadcastInterval = 0x10000 + 300;
    t.TriggerNumber[0] = 0x55;
    t.TriggerNumber[1] = 0x56;
    for (int k = 0; k < 4; ++k) t.TriggerExtra[k] = static_cast<unsigned char>(0x61 + k);
    for (int k = 0; k < 3; ++k) t.Version[k] = static_cast<unsigned char>(0x71 + k);
    for (int k = 0; k < 6; ++k) t.Mac[k] = static_cast<unsigned char>(0x81 + 8 * i + k);
  }
  ASSERT_EQ(Run([&] { return proto.PackageGateV2Triggers(nullptr, triggers, buf.data(), len); }), 0);
  Layout want;
  want.GateV2Header(0x11, 21 + 2 * 23, 2);
  for (const CTriggerLf &t : triggers) {
    want.U8(t.Rssi).U8(t.Txpower).U8(t.Battery).U8(t.EventType).U8(t.BleCounter).U8(t.AntennaNumber);
    want.BE(static_cast<uint32_t>(t.BroadcastInterval) & 0xFFFF, 2).Raw(t.TriggerNumber, 2).Raw(t.TriggerExtra, 4);
    want.Raw(t.Version, 3).Raw(t.Mac, 6);
  }
  ExpectLayout(Packet(), want);
}

TEST_F(BuildersTest, PassThroughHeaderByteForByte) {
  char version[6];
  CParametersConfig::GetInstance()->GetSoftWareVersionNew(version);
  const bool short_header = static_cast<unsigned char>(version[2]) >= 0x80 ||
                            static_cast<unsigned char>(version[3]) >= 0x80;
  ASSERT_EQ(Run([&] { return proto.BuildTivAndBeaconsThrough({}, buf.data(), len); }), 0);
  const Bytes p = Packet();
  Layout want;
  // Byte 2 and the sequence number are taken from the packet itself, so this test does not judge
  // them; the step of the sequence is checked in PassThroughFrameGroupsTheRawAreas.
  want.U8(0x19).U8(0x18).U8(p.at(2)).BE(0, 4).U8('I').U8('2').BE(BE(p, 9, 8), 8);
  if (short_header) {
    want.U8(0x40).U8(0).U8(0x01).U8(0).U8(2);
  } else {
    // The long header inserts the gateway address and the low 16 bits of this identifier, eight
    // bytes in all, which accounts for the difference between 30 and 22.
    const uint32_t id = CParametersConfig::GetInstance()->GetSocketConnectID(3);
    want.U8(0x60).U8(0).Raw(U(kMac), 6).BE(id & 0xFFFF, 2).U8(0x01).U8(0).U8(2);
  }
  want.U8(0);
  ExpectLayout(p, want);
}

// The RSSI values fit 2 * v - 92 kept to a signed byte: 40 gives -12, and 200 gives 308, which
// wraps to 52. The second version fits v - 93. For the battery 0x20 and 0x2F agree, so the low
// four bits make no difference there, and upper halves of 3 and 0 both give 36.
TEST(OlderDecoders, RssiAndBattery) {
  CPacketProtocolZorLora proto;
  EXPECT_EQ(proto.DecodeRssi(40), -12);
  EXPECT_EQ(proto.DecodeRssi(200), 52);
  EXPECT_EQ(proto.DecodeRssi(0), -92);
  EXPECT_EQ(proto.DecodeRssiV2(30), -63);
  EXPECT_EQ(proto.DecodeRssiV2(93), 0);
  EXPECT_EQ(proto.DecodeBattery(0x2F), 23);
  EXPECT_EQ(proto.DecodeBattery(0x20), 23);
  EXPECT_EQ(proto.DecodeBattery(0x3F), 36);
  EXPECT_EQ(proto.DecodeBattery(0x02), 36);
}

}  // namespace
