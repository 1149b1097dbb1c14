/*
 * Checks how a router table hands out Bluetooth Low Energy links, a channel plus an access
 * address, and keeps the latest one per device MAC. Request drives a local CDevRouterTable, and
 * the link it returns is compared with the static tables or with a later obtain_dev_router lookup.
 * Channels and addresses are walked by cursors that move on with the requests, so expected values
 * depend on how many requests came before. The last test goes through CDevRouterManage, which
 * takes the gateway's own link from the active settings.
 */
#include "zor_lora/dev_router_manage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "configurator/parameters_config.h"
#include "support/capture_output.h"

namespace {

constexpr uint8_t kOwnChannel = 36;
constexpr uint32_t kOwnAddr = 0x9BD71FB6;

// Bytes go most significant first, so 0xA1B2C3D4 becomes A1 B2 C3 D4 and the log prints it in that
// same order.
struct Mac {
  unsigned char b[4];
  explicit Mac(uint32_t v) : b{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)} {}
};

uint32_t Addr(const dev_comu_param_t &p) {
  return (uint32_t(p.access_addr[0]) << 24) | (uint32_t(p.access_addr[1]) << 16) |
         (uint32_t(p.access_addr[2]) << 8) | p.access_addr[3];
}

dev_comu_param_t Request(CDevRouterTable &t, uint32_t mac, uint8_t own_ch = kOwnChannel, uint32_t own = kOwnAddr) {
  dev_comu_param_t p;
  // The 0xEE fill makes a field that the call leaves unwritten stand out, for instance in the
  // check that the reserved bytes come back as zero.
  memset(&p, 0xEE, sizeof p);
  Mac m(mac);
  t.request_comu_parameter(m.b, &p, own_ch, own);
  return p;
}

TEST(DevRouterManage, LinksComeInTurnAndSkipTheGatewaysOwn) {
  CDevRouterTable t;
  // Entry 0 of the address table equals kOwnAddr, so the first request already takes entry 1,
  // while channel 9 does not clash with the own channel 36.
  dev_comu_param_t first = Request(t, 1);
  EXPECT_EQ(first.channel, 9);
  EXPECT_EQ(Addr(first), 0x8EAD8C96u);
  const unsigned char zero[4] = {};
  EXPECT_EQ(memcmp(first.reserved, zero, 4), 0);
  dev_comu_param_t second = Request(t, 2);
  EXPECT_EQ(second.channel, 10);
  EXPECT_EQ(Addr(second), 0x5D6595EBu);

  const uint8_t want_channels[] = {21, 23, 33, 34, 9, 10, 21};  // requests 3 to 9: 36 is skipped
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Request(t, 3 + i).channel, want_channels[i]) << i;
  // Requests 10 to 99 use entries 10 to 99; the 100th wraps past the own entry 0.
  for (int i = 10; i < 100; ++i) EXPECT_EQ(Addr(Request(t, 100 + i)), CDevRouterTable::usable_access_addr[i]);
  EXPECT_EQ(Addr(Request(t, 1000)), 0x8EAD8C96u);
}

TEST(DevRouterManage, OwnChannelAtTheCursorIsSteppedOver) {
  CDevRouterTable t;
  // Channel 9 is entry 0 and clashes, so entry 1 is used and the cursor ends up behind it.
  EXPECT_EQ(Request(t, 1, 9).channel, 10);
  EXPECT_EQ(Request(t, 2, 9).channel, 21);  // the cursor moved to 2
  // An own address that is not at the cursor changes nothing.
  CDevRouterTable u;
  EXPECT_EQ(Addr(Request(u, 1, 9, 0x11111111)), kOwnAddr);
}

TEST(DevRouterManage, EveryRequestGivesANewLinkThatReplacesTheOld) {
  CDevRouterTable t;
  // Both requests use one MAC, so the second link overwrites the first and the size stays 1.
  dev_comu_param_t a = Request(t, 0xA1B2C3D4);
  dev_comu_param_t b = Request(t, 0xA1B2C3D4);
  EXPECT_NE(memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(t.size(), 1u);
  dev_comu_param_t got;
  Mac m(0xA1B2C3D4);
  std::string log = zor_test::CaptureStdout([&] { EXPECT_EQ(t.obtain_dev_router(m.b, &got), 0); });
  EXPECT_EQ(memcmp(&got, &b, sizeof b), 0);
  EXPECT_NE(log.find("]Find the mac_value A1B2C3D4 in comu_param_map !\r\n"), std::string::npos) << log;
}

TEST(DevRouterManage, LookupWithoutALinkFailsAndLeavesOutAlone) {
  CDevRouterTable t;
  Request(t, 7);
  dev_comu_param_t out;
  memset(&out, 0x5A, sizeof out);
  Mac m(0x0000ABCD);
  std::string log = zor_test::CaptureStdout([&] { EXPECT_EQ(t.obtain_dev_router(m.b, &out), -1); });
  EXPECT_NE(log.find("[Err]"), std::string::npos);
  EXPECT_NE(log.find("]Find the mac_value 0000ABCD in comu_param_map failed !\r\n"), std::string::npos) << log;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(&out);
  for (size_t i = 0; i < sizeof out; ++i) EXPECT_EQ(p[i], 0x5A);
}

TEST(DevRouterManage, TheMapEmptiesAt5000Devices) {
  CDevRouterTable t;
  zor_test::CaptureStdout([&] {
    for (uint32_t i = 0; i < 5000; ++i) Request(t, 0x10000 + i);
  });
  ASSERT_EQ(t.size(), 5000u);
  dev_comu_param_t handed;
  // Request 5001 finds the map full: the map is cleared and this device is not stored either, so
  // both lookups below fail. The next request, for 0x42, is stored again.
  std::string log = zor_test::CaptureStdout([&] { handed = Request(t, 0x99999999); });
  EXPECT_NE(log.find("]Communication parameter map overflow !\r\n"), std::string::npos) << log;
  EXPECT_NE(handed.channel, 0xEE);  // the device still gets its link
  EXPECT_EQ(t.size(), 0u);
  dev_comu_param_t out;
  zor_test::CaptureStdout([&] {
    Mac early(0x10000), late(0x99999999);
    EXPECT_EQ(t.obtain_dev_router(early.b, &out), -1);
    EXPECT_EQ(t.obtain_dev_router(late.b, &out), -1);
    Request(t, 0x42);
    Mac next(0x42);
    EXPECT_EQ(t.obtain_dev_router(next.b, &out), 0);
  });
  EXPECT_EQ(t.size(), 1u);
}

// The Bluetooth Low Energy rules for a data-channel access address, checked
// independently of how the table was written down.
bool ValidBleAccessAddress(uint32_t a) {
  int run = 1, longest = 1, transitions = 0;
  for (int bit = 30; bit >= 0; --bit) {
    const bool cur = (a >> bit) & 1, prev = (a >> (bit + 1)) & 1;
    if (cur == prev) {
      longest = std::max(longest, ++run);
    } else {
      run = 1;
      ++transitions;
    }
  }
  int top_transitions = 0;
  // Five neighbouring pairs cover the six top bits, 31 to 26, which need at least two changes
  // between them.
  for (int bit = 30; bit >= 26; --bit) top_transitions += (((a >> bit) & 1) != ((a >> (bit + 1)) & 1));
  const uint32_t adv = 0x8E89BED6;
  // The popcount of the XOR counts differing bits: 0 is the advertising address itself, 1 is an
  // address one bit away, and both are refused.
  const bool near_adv = __builtin_popcount(a ^ adv) <= 1;
  const uint8_t b0 = a & 0xFF;
  const bool four_equal = ((a >> 8) & 0xFF) == b0 && ((a >> 16) & 0xFF) == b0 && (a >> 24) == b0;
  return longest <= 6 && transitions <= 24 && top_transitions >= 2 && !near_adv && !four_equal;
}

TEST(DevRouterManage, TablesHoldDistinctValidEntries) {
  std::set<uint32_t> seen;
  for (uint32_t a : CDevRouterTable::usable_access_addr) {
    EXPECT_TRUE(ValidBleAccessAddress(a)) << std::hex << a;
    // insert reports false in second for a value already in the set, which names the duplicate
    // directly.
    EXPECT_TRUE(seen.insert(a).second) << std::hex << a;
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(CDevRouterTable::usable_access_addr[0], kOwnAddr);
  EXPECT_EQ(CDevRouterTable::usable_access_addr[99], 0x1660795Du);
  const uint8_t channels[] = {9, 10, 21, 23, 33, 34, 36};
  EXPECT_EQ(memcmp(CDevRouterTable::usable_channel, channels, 7), 0);
}

TEST(DevRouterManage, TheGatewayTableReadsItsOwnLinkFromTheActiveSettings) {
  CUWBInfo &info = *CParametersConfig::GetInstance()->GetParamterZorLoraPtr()->m_uwb_info;
  info.uwb_ble_data_communicate_channel = 9;
  info.uwb_ble_data_communicate_addr = kOwnAddr;
  Mac m(0xCAFEF00D);
  dev_comu_param_t link, got;
  std::string log = zor_test::CaptureStdout([&] {
    // Eight requests outnumber the seven channels, so the channel cursor must pass the own channel
    // 9 at least once wherever it starts.
    for (int i = 0; i < 8; ++i) {
      CDevRouterManage::request_comu_parameter(m.b, &link);
      EXPECT_NE(link.channel, 9);
      EXPECT_NE(Addr(link), kOwnAddr);
    }
    EXPECT_EQ(CDevRouterManage::obtain_dev_router(m.b, &got), 0);
  });
  EXPECT_EQ(memcmp(&got, &link, sizeof link), 0);
}

}  // namespace
