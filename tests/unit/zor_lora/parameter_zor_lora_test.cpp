// Radio parameter records: defaults, deep copies, self-assignment.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "zor_lora/parameter_zor_lora.h"
#include "zor_lora/uwb_info.h"

namespace {

// Default construction alone must leave the record usable: scalars set, arrays filled and every
// owned sub-object allocated. Changing a default in the constructor means changing the matching
// line here.
TEST(ParameterZorLora, FreshRecordHoldsTheDefaults) {
  CParameterZorLora r;
  EXPECT_EQ(r.m_locate_ip, "127.0.0.1");
  EXPECT_EQ(r.m_tag_ip, "127.0.0.1");
  EXPECT_EQ(r.m_locate_private_ip, "127.0.0.1");
  EXPECT_EQ(r.m_locate_port, 10000);
  EXPECT_EQ(r.m_tag_port, 10000);
  EXPECT_EQ(r.m_locate_private_port, 10001);
  EXPECT_EQ(r.m_locate_private_spare, 10);
  // The member and its _value partner hold the same number, written here once in hex and once in
  // decimal: 0x13 is 19, and 0xFF below is 255.
  EXPECT_EQ(r.m_ap_send_protocol_version.load(), 0x13);
  EXPECT_EQ(r.m_ap_send_protocol_version_value.load(), 19);
  EXPECT_EQ(r.m_zor_version_result.load(), 0xFF);
  EXPECT_EQ(r.m_zor_version_result_value.load(), 255);
  EXPECT_EQ(r.m_is_support_4g.load(), 0);
  EXPECT_EQ(r.m_auto_or_normal_mode.load(), 0);
  EXPECT_EQ(r.m_module_words_d[4], -100);
  EXPECT_EQ(r.m_module_words_d[15], 1440);
  EXPECT_EQ(r.m_module_bytes_c[2], 0x05);
  // Read high byte first, bytes 0x05 and 0xA0 give 5 * 256 + 160 = 1440, the number that
  // m_module_words_d[15] holds above.
  EXPECT_EQ(r.m_module_bytes_c[3], 0xA0);
  EXPECT_EQ(r.m_module_bytes_c[9], 'm');
  EXPECT_EQ(r.m_module_bytes_f[9], 92);
  EXPECT_EQ(r.m_module_bytes_f[16], 0xFF);
  EXPECT_EQ(r.m_module_words_h[14], 1);
  EXPECT_EQ(r.m_module_bytes_h[0], 0xFF);
  EXPECT_TRUE(r.m_uuid_map.empty());
  for (int i = 0; i < kNodeParasCount; ++i) {
    // ASSERT rather than EXPECT, because the lines below dereference these pointers and a null one
    // has to end the test first.
    ASSERT_TRUE(r.m_node_paras[i] && r.m_node_paras_2[i] && r.m_qn4_node_paras[i]);
    EXPECT_EQ(r.m_node_paras[i]->decoded[2], 255);
    EXPECT_EQ(r.m_node_paras[i]->raw[7], 0xFF);
    EXPECT_EQ(r.m_qn4_node_paras[i]->decoded[0], 0u);
  }
  ASSERT_TRUE(r.m_beacon_whitelist && r.m_beacon_whitelist_2 && r.m_uwb_info);
  EXPECT_EQ(r.m_beacon_whitelist->raw[23], 0);
}

TEST(UWBInfo, FreshRecordHoldsTheDefaults) {
  CUWBInfo i;
  EXPECT_EQ(i.uwb_Config_key2_high.load(), 0xFFFF);
  EXPECT_EQ(i.uwb_tdoa_locate_beacon_min.load(), 3);
  EXPECT_EQ(i.uwb_toa_locate_beacon_max.load(), 1);
  EXPECT_EQ(i.uwb_wq_locate_beacon_max.load(), 5);
  EXPECT_EQ(i.uwb_station_type.load(), 3);
  EXPECT_EQ(i.uwb_gateway_number.load(), 0xFFFF);
  EXPECT_EQ(i.uwb_cell_number.load(), 0xFFFF);
  EXPECT_EQ(i.uwb_ble_broadcast_power.load(), 21);
  EXPECT_EQ(i.uwb_ble_broadcast_interval.load(), 1000);
  EXPECT_EQ(i.uwb_ble_data_communicate_channel.load(), 36);
  EXPECT_EQ(i.uwb_ble_data_communicate_addr.load(), 0x9BD71FB6u);
  EXPECT_EQ(i.uwb_ble_data_communicate_rate.load(), 1);
  EXPECT_EQ(i.uwb_beacon_scan_number_min.load(), 3);
  EXPECT_EQ(i.uwb_wifi_switch.load(), 1);
  EXPECT_EQ(i.uwb_ntp_port.load(), 0);
  EXPECT_EQ(i.uwb_gateway_param.len, 12);
  EXPECT_EQ(i.param_slots[0].value, 0u);
  EXPECT_EQ(i.param_slots[8].value, 0xFFFFu);
  EXPECT_EQ(i.param_slots[11].raw[1], 0xFF);
  EXPECT_EQ(i.param_slots[1].value, 255u);
  EXPECT_EQ(i.GetSendIpSniffer(), "");
  // The backup follows the table directly, as the file and the radio side expect.
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(i.dev_custom_param_backup) -
                reinterpret_cast<const uint8_t *>(i.dev_custom_param),
            540);
}

// Writes one recognisable number into a sample of each kind of storage: plain fields, arrays,
// atomics, separately allocated nodes, the map and the nested info object. A copy that forgets one
// kind then shows up as a missing seed. Calls accumulate in the map, since each new seed adds a
// key, while the other members are overwritten.
void Scribble(CParameterZorLora &r, uint8_t seed, unsigned char *uuid) {
  r.m_locate_ip = "10.0.0." + std::to_string(seed);
  r.m_locate_port = seed;
  r.m_module_words_c[5] = seed;
  r.m_module_block_b[200] = seed;
  r.m_is_support_4g = seed;
  r.m_is_support_4g_value = seed;
  r.m_node_paras[1]->decoded[3] = seed;
  r.m_node_paras_2[2]->raw[0] = seed;
  r.m_qn4_node_paras[0]->raw[4] = seed;
  r.m_beacon_whitelist_2->decoded[4] = seed;
  // Stores only the pointer, so the caller's array must outlive any use of the entry.
  r.m_uuid_map[seed] = uuid;
  CUWBInfo &u = *r.m_uwb_info;
  u.uwb_cell_number = seed;
  // The seed fits in the low byte, so the sum never carries: seed 7 gives 0x01020307.
  u.uwb_ble_data_communicate_addr = 0x01020300u + seed;
  u.SetSendIpSniffer("data" + std::to_string(seed));
  u.uwb_gateway_param.data[11] = seed;
  u.dev_custom_param[14].data[29] = seed;
  u.dev_custom_param_backup[0].dev_type = seed;
  u.uwb_ntp_port = seed;
}

TEST(ParameterZorLora, AssignmentIsDeepAndKeepsOwnMembers) {
  unsigned char uuid[16] = {1, 2, 3};
  CParameterZorLora a;
  CParameterZorLora b;
  Scribble(b, 7, uuid);
  // Addresses taken before the assignment show afterwards that values were written into the
  // existing objects and that the pointers were neither replaced nor shared.
  CNodeParas *a_node = a.m_node_paras[1].get();
  CUWBInfo *a_info = a.m_uwb_info.get();
  a = b;
  EXPECT_EQ(a.m_node_paras[1].get(), a_node);
  EXPECT_EQ(a.m_uwb_info.get(), a_info);
  EXPECT_NE(a.m_uwb_info.get(), b.m_uwb_info.get());
  EXPECT_EQ(a.m_locate_ip, "10.0.0.7");
  EXPECT_EQ(a.m_locate_port, 7);
  EXPECT_EQ(a.m_module_words_c[5], 7);
  EXPECT_EQ(a.m_module_block_b[200], 7);
  EXPECT_EQ(a.m_is_support_4g.load(), 7);
  EXPECT_EQ(a.m_is_support_4g_value.load(), 7);
  EXPECT_EQ(a.m_node_paras[1]->decoded[3], 7);
  EXPECT_EQ(a.m_node_paras_2[2]->raw[0], 7);
  EXPECT_EQ(a.m_qn4_node_paras[0]->raw[4], 7);
  EXPECT_EQ(a.m_beacon_whitelist_2->decoded[4], 7);
  EXPECT_EQ(a.m_uuid_map.at(7), uuid);  // same bytes, not a copy
  const CUWBInfo &u = *a.m_uwb_info;
  EXPECT_EQ(u.uwb_cell_number.load(), 7);
  EXPECT_EQ(u.uwb_ble_data_communicate_addr.load(), 0x01020307u);
  EXPECT_EQ(u.GetSendIpSniffer(), "data7");
  // The text is read through the getter and straight from the character array, so both views must
  // agree after a copy.
  EXPECT_STREQ(u.uwb_send_ip_sniffer_chars, "data7");
  EXPECT_EQ(u.uwb_gateway_param.data[11], 7);
  EXPECT_EQ(u.dev_custom_param[14].data[29], 7);
  EXPECT_EQ(u.dev_custom_param_backup[0].dev_type, 7u);
  EXPECT_EQ(u.uwb_ntp_port.load(), 7);

  // Later changes of the source do not reach the copy.
  Scribble(b, 9, uuid);
  // Had the two records shared a node, this would now read 9.
  EXPECT_EQ(a.m_node_paras[1]->decoded[3], 7);
  EXPECT_EQ(a.m_uwb_info->uwb_cell_number.load(), 7);
  EXPECT_EQ(a.m_uwb_info->GetSendIpSniffer(), "data7");
  // The map itself is copied, so key 9, added to b afterwards, is absent here even though the
  // mapped pointers are shared.
  EXPECT_EQ(a.m_uuid_map.count(9), 0u);

  // Destroying a copy leaves the shared UUID bytes alone.
  {
    // The copy dies at the closing brace while its map still points at uuid. That array lives on
    // the stack, so a destructor that freed mapped pointers would be undefined behaviour.
    std::unique_ptr<CParameterZorLora> c(new CParameterZorLora());
    *c = b;
  }
  EXPECT_EQ(uuid[2], 3);
}

// Source and target are the same object through a reference. An operator that cleared its map or
// strings before reading the source would lose the data, and the map size of 1 below would become
// 0.
TEST(ParameterZorLora, SelfAssignmentChangesNothing) {
  unsigned char uuid[16] = {0};
  CParameterZorLora a;
  Scribble(a, 5, uuid);
  CParameterZorLora &same = a;
  a = same;
  EXPECT_EQ(a.m_locate_ip, "10.0.0.5");
  EXPECT_EQ(a.m_node_paras[1]->decoded[3], 5);
  EXPECT_EQ(a.m_uwb_info->GetSendIpSniffer(), "data5");
  EXPECT_EQ(a.m_uuid_map.size(), 1u);

  // The nested types are assigned to themselves directly as well, because a record that returns
  // early on self-assignment would never reach their operators.
  CUWBInfo &info = *a.m_uwb_info;
  CUWBInfo &info_same = info;
  info = info_same;
  EXPECT_EQ(info.uwb_cell_number.load(), 5);
  EXPECT_EQ(info.dev_custom_param[14].data[29], 5);

  CNodeParas n;
  n.decoded[0] = 1;
  CNodeParas &n_same = n;
  n = n_same;
  EXPECT_EQ(n.decoded[0], 1);
}

// Construction from another object is a separate path from assignment, so a field added to one has
// to be carried by the other too.
TEST(UWBInfo, CopyConstructorCopiesEveryField) {
  unsigned char uuid[16] = {0};
  CParameterZorLora r;
  Scribble(r, 11, uuid);
  CUWBInfo copy(*r.m_uwb_info);
  EXPECT_EQ(copy.uwb_cell_number.load(), 11);
  EXPECT_EQ(copy.GetSendIpSniffer(), "data11");
  EXPECT_EQ(copy.uwb_gateway_param.len, 12);
  // Compares raw bytes over the whole 540-byte span up to the backup, which includes the 11 that
  // Scribble put in entry 14.
  EXPECT_EQ(std::memcmp(copy.dev_custom_param, r.m_uwb_info->dev_custom_param, 540), 0);
}

TEST(UWBInfo, GatewayParamBitUpdatesKeepTheOtherBits) {
  gateway_param_t p = {};
  p.data[11] = 0xC3;
  // The third argument selects the bits to replace and the fourth is already shifted into place.
  // Mask 0x1C covers bits 2 to 4, and 5 << 2 is 0x14, so 0xC3 becomes 0xD7.
  GatewayParamUpdateBits(p, 11, 0x1C, 5 << 2);
  EXPECT_EQ(p.data[11], 0xC3 | 0x14);
  GatewayParamUpdateBits(p, 11, 0x20, 0x20);
  EXPECT_EQ(GatewayParamLoad(p, 11), 0xC3 | 0x14 | 0x20);
  // A zero value under the mask clears bit 5 again, taking 0xF7 back to 0xD7 with the earlier
  // field intact.
  GatewayParamUpdateBits(p, 11, 0x20, 0);
  EXPECT_EQ(p.data[11], 0xC3 | 0x14);
}

}  // namespace
