// Report packets of the older generation, checked byte by byte against the
// receiver's layouts.

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capture_output.h"
#include "configurator/parameters_config.h"
#include "zor_lora/packet_protocol_zor_lora.h"
#include "zor_lora/trigger_lf.h"

namespace {

using Bytes = std::vector<unsigned char>;

const char kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

uint64_t BE(const Bytes &b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
  return v;
}

uint64_t NowMs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

class BuildersTest : public ::testing::Test {
 protected:
  BuildersTest() : buf(70000, 0x5A) { proto.Init(kMac); }
  CPacketProtocolZorLora proto;
  std::vector<char> buf;
  int len = -1;
  std::string out;
  Bytes Packet() const { return Bytes(buf.begin(), buf.begin() + len); }
  template <typename Fn>
  int Run(Fn fn) {
    int r = 0;
    out = zor_test::CaptureStdout([&] { r = fn(); });
    return r;
  }
  void ExpectHeader(const Bytes &p, unsigned char kind, unsigned char letter, int version, uint64_t length,
                    int count) {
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
      EXPECT_GT(t + 5000, NowMs());
      EXPECT_EQ(p[19], count);
    }
  }
};

TEST_F(BuildersTest, EmptyListsGiveTheirHeaders) {
  std::vector<CTivInfo> none;
  const char p0[3] = {0, 'S', 0}, p7[3] = {0, 'S', 7};
  char ws = 0;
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
    if (c.kind == 'x') {
      EXPECT_EQ(buf[20], c.length == 0 ? 21 : 31);
      EXPECT_EQ(BE(Packet(), 21, 4), 0u);
    }
  }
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

TEST_F(BuildersTest, BeaconCountersAdvanceOncePerPacketAndNetBeaconsOnlyReads) {
  std::vector<CTivInfo> none;
  Run([&] { return proto.PackageTivBeaconsV5306(none, buf.data(), len); });
  const uint64_t first = BE(Packet(), 20, 4);
  Run([&] { return proto.PackageTivBeaconsV5306(none, buf.data(), len); });
  EXPECT_EQ(BE(Packet(), 20, 4), first + 1);
  CPacketProtocolZorLora other;  // the counters belong to the process
  other.Init(kMac);
  Run([&] { return other.PackageTivAndBeaconsAll(none, buf.data(), len); });
  EXPECT_EQ(BE(Packet(), 12, 4), first + 2);
  Run([&] { return proto.PackageTivNetBeaconsV5306(none, buf.data(), len); });
  EXPECT_EQ(BE(Packet(), 20, 4), first + 2);
  EXPECT_NE(out.find("PackageBeaconNetNew beacon_udp_counter_new = "), std::string::npos);
}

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
    tivs[1].m_work_status = 6;
    ASSERT_EQ(Run([&] { return proto.PackageTiv(head, tivs, buf.data(), len, ws); }), 0);
    const int base = c.counter ? 24 : 20;
    ASSERT_EQ(len, base + 2 * c.size);
    const Bytes p = Packet();
    ExpectHeader(p, 'v', 'F', c.version, static_cast<uint64_t>(base + 2 * c.size), 2);
    EXPECT_EQ(ws, 6);
    EXPECT_EQ(Bytes(p.begin() + 20, p.begin() + 29), (Bytes{1, 2, 3, 4, 5, 6, 3, 4, 2}));
    EXPECT_EQ(BE(p, 29, 8), 0x0102030405060708ull);
    if (c.size == 21) {
      EXPECT_EQ(Bytes(p.begin() + 37, p.begin() + 41), (Bytes{0xE3, 22, 0xB5, 0xF8}));
    }
    if (c.size == 22) {
      EXPECT_EQ(Bytes(p.begin() + 37, p.begin() + 42), (Bytes{0xE3, 9, 22, 0xB5, 0xF8}));
    }
    if (c.counter) {
      EXPECT_GT(BE(p, static_cast<size_t>(20 + 2 * c.size), 4), 0u);
    }
  }
}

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
    const int sub = letter == 'P' ? 3 : 21;
    ASSERT_EQ(len, 20 + 16 + 2 * sub);
    const Bytes p = Packet();
    ExpectHeader(p, 'v', 'G', letter == 'P' ? 1 : 2, static_cast<uint64_t>(16 + 2 * sub), 1);
    EXPECT_EQ(p[26], 4);  // work status
    EXPECT_EQ(p[27], 2);  // beacons
    if (sub == 21) {
      EXPECT_EQ(p[36], 0);
      EXPECT_EQ(p[51], 15);
      EXPECT_EQ(Bytes(p.begin() + 52, p.begin() + 57), (Bytes{0, 7, 0x12, 0x34, 0xBA}));
    } else {
      EXPECT_EQ(Bytes(p.begin() + 36, p.begin() + 39), (Bytes{0xBA, 0x12, 0x34}));
    }
  }

  // Letter 'S': each report in its own form, the version byte by the last one.
  CTivInfo net = SampleTiv();
  net.m_net_test_flag = 1;
  net.m_net_tests.resize(2);
  net.m_net_tests[1].m_directed_rssi = -80;
  net.m_beacons = {b};
  CTivInfo gps = SampleTiv();
  gps.m_gps_state = 2;
  const char s5[3] = {0, 'S', 5};
  ASSERT_EQ(Run([&] { return proto.PackageTivBeacons(s5, {gps, net}, buf.data(), len, ws); }), 0);
  const Bytes p = Packet();
  ExpectHeader(p, 'v', 'G', 4, 34u + 23 + 12 + 21, 2);
  ASSERT_EQ(len, 20 + 34 + 23 + 12 + 21);
  EXPECT_EQ(p[29], 2);                // GPS state of the GPS form
  const size_t n = 20 + 34;           // the net form follows the GPS form and its counter
  EXPECT_EQ(Bytes(p.begin() + n, p.begin() + n + 6), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(p[n + 8], 1);
  EXPECT_EQ(p[n + 23 + 6 + 1], 0xB0);  // second net entry's directed RSSI
  ASSERT_EQ(Run([&] { return proto.PackageTivBeacons(s5, {net, gps}, buf.data(), len, ws); }), 0);
  EXPECT_EQ(buf[2], 7);
}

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
  EXPECT_EQ(Bytes(p.begin() + 12, p.begin() + 16), (Bytes{3, 4, 5, 6}));
  EXPECT_EQ(p[12 + 17], 0xFF);  // low 8 bits of the frame counter
  EXPECT_EQ(p[12 + 24], 1);
  EXPECT_EQ(Bytes(p.begin() + 37, p.begin() + 43), (Bytes{0x05, 1, 0, 0, 2, 0xBA}));
  EXPECT_EQ(out.rfind("\n<DEBUG>\t<Zor Lora>\tV31PackageTivAndBeaconsAll\tMac:010203040506", 0), 0u) << out;
}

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
      EXPECT_EQ(BE(p, 25, 2), 0x2345u);
    }
    if (c.mode == 4) {
      EXPECT_EQ(p[22], 3);
    }
    if (c.mode == 5) {
      EXPECT_EQ(Bytes(p.begin() + 22, p.begin() + 24), (Bytes{3, 0}));
    }
  }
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
  buf[0] = 0x77;
  EXPECT_EQ(Run([&] { return proto.PackageTivNew(0x14, none, buf.data(), len, 0); }), 0);
  EXPECT_EQ(len, 30);
  EXPECT_EQ(out, "\n<ERROR>\t<Zor Lora>\tIn PackageTivNew Unknow apsendprotocolversion = 0x14\n");
  EXPECT_EQ(Run([&] { return proto.PackageTivBeaconsNew(0x12, none, buf.data(), len, 0); }), 0);
  EXPECT_EQ(out, "\n<ERROR>\t<Zor Lora>\tIn PackageTivBeaconsNew Unknow apsendprotocolversion = 0x12\n");
  EXPECT_EQ(buf[0], 0x77);
}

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
  heavy.m_beacons.resize(15);
  std::vector<CTivInfo> big(255, heavy);
  len = 5;
  EXPECT_EQ(Run([&] { return proto.PackageTivBeaconsV5306(big, buf.data(), len); }), -1);
  EXPECT_EQ(len, 5);
  big.resize(100);
  EXPECT_EQ(Run([&] { return proto.PackageTivBeaconsV5306(big, buf.data(), len); }), 0);
  EXPECT_EQ(len, 24 + 100 * (27 + 15 * 21));
}

TEST_F(BuildersTest, PassThroughFrameGroupsTheRawAreas) {
  char version[6];
  CParametersConfig::GetInstance()->GetSoftWareVersionNew(version);
  const bool short_header = static_cast<unsigned char>(version[2]) >= 0x80 ||
                            static_cast<unsigned char>(version[3]) >= 0x80;
  const size_t payload = short_header ? 22 : 30;

  ASSERT_EQ(Run([&] { return proto.BuildTivAndBeaconsThrough({}, buf.data(), len); }), 0);
  ASSERT_EQ(static_cast<size_t>(len), payload + 1);
  EXPECT_EQ(buf[payload], 0);
  const uint64_t seq = BE(Packet(), 9, 8);
  EXPECT_EQ(static_cast<unsigned char>(buf[17]), short_header ? 0x40 : 0x60);
  EXPECT_EQ(buf[short_header ? 19 : 27], 0x01);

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
  EXPECT_EQ(Bytes(p.begin() + static_cast<long>(payload), p.end()),
            (Bytes{2, 0, 5, 1, 0, 5, 1, 2, 3, 4, 5, 1, 2, 1, 0, 2, 0xAB, 0xCD}));
  EXPECT_NE(out.find("Package Through raw area refused, len = 150"), std::string::npos) << out;
  EXPECT_NE(out.find("<DEBUG>\t<Zor Lora>\tBefore Encrypt Package Through data = "), std::string::npos);

  // The selector of version 0x15 sends it encrypted, whatever the mode.
  int clear_len = len;
  ASSERT_EQ(Run([&] { return proto.PackageTivBeaconsNew(0x15, tivs, buf.data(), len, 3); }), 0);
  EXPECT_GE(len, clear_len);
  EXPECT_EQ(BE(Packet(), 9, 8), seq + 2);
}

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
