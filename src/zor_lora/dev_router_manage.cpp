/*
 * A request takes the next channel and the next access address, steps past the gateway's own
 * values, and stores the pair under the device's MAC, where a later lookup finds it. The two
 * cursors move independently and wrap at different lengths, so a channel that comes round again is
 * paired with another address. CDevRouterManage puts one shared table behind static calls and
 * supplies the gateway's own values from the settings.
 */
#include "zor_lora/dev_router_manage.h"

#include <cstring>

#include "configurator/parameters_config.h"
#include "util/data_convert_util.h"
#include "util/log.h"

using namespace zor_lora;

const uint8_t CDevRouterTable::usable_channel[kUsableChannelCount] = {9, 10, 21, 23, 33, 34, 36};

// Each entry is a valid data-channel access address of Bluetooth Low Energy.
const uint32_t CDevRouterTable::usable_access_addr[kUsableAccessAddrCount] = {
    0x9BD71FB6, 0x8EAD8C96, 0x5D6595EB, 0x951E6545, 0x9515D1F2,  //
    0x337ED367, 0x92264538, 0x75513DE3, 0xD738A12C, 0x982C584C,  //
    0x17ECDCB3, 0x2B84F3F1, 0xB6D6C773, 0xB7089175, 0xB960EEB5,  //
    0x734D7885, 0x0BE8C2F0, 0x8BC87EC2, 0xE73AF74A, 0xBD43F465,  //
    0x0AA30D51, 0x7ABC220B, 0xC77A65E4, 0x905545CF, 0x2BF36670,  //
    0xF54CD883, 0x87DE26D0, 0x10270A15, 0xA64927BE, 0xD0D46092,  //
    0xA57EBEBC, 0xB92EC085, 0x7385449E, 0xAA43A274, 0x5AD9D6CC,  //
    0x5B49AEFA, 0x23A23ABF, 0x58A8A74A, 0xEC492A99, 0x7BEFD291,  //
    0x462C4F25, 0xCFD10A36, 0x29DFB24A, 0x7114484F, 0xC7135CCC,  //
    0x9E39D8EC, 0x9CD26699, 0x9BCBC26E, 0xAD2627B5, 0xD22AC6F9,  //
    0x29957E99, 0xA339CDF4, 0x52EA079C, 0x8D56CB6C, 0x994DA7D0,  //
    0x57305C52, 0xB8D7819B, 0x121855A3, 0x87A9B351, 0x7394BE63,  //
    0x9B0A3BB3, 0x1BE90F2D, 0xB563AEB9, 0x79046CE4, 0x4135EBD2,  //
    0x11682757, 0x20690332, 0x25386DF2, 0x36C096A4, 0x4185141C,  //
    0x962F6FD5, 0x750A0BCD, 0x79B9B40F, 0x386B61C8, 0x6578B172,  //
    0xEDE67A8C, 0xABC4B32D, 0xD2484B66, 0x526E64C6, 0xA345ECC2,  //
    0xB71B1AF9, 0x4E3C6B8E, 0x963A77CB, 0x4D6B0E62, 0xE4B0B6A3,  //
    0x0B67151D, 0xEA7D2EB3, 0x2EE370D4, 0xB0FAFC62, 0x09B510D9,  //
    0x51524973, 0x78E835E4, 0xCB8C40A1, 0x908C8329, 0xA348CBE7,  //
    0x8CA919E0, 0x36B70325, 0x24DB62A6, 0x6109584A, 0x1660795D,  //
};

namespace {

// Only four MAC bytes form the key: 01 02 03 04 becomes 0x01020304.
uint32_t MacKey(const unsigned char *mac) {
  uint32_t key = 0;
  CDataConvertUtil::Bytes4ToUint32(&key, mac);
  return key;
}

}  // namespace

void CDevRouterTable::request_comu_parameter(const unsigned char *mac, dev_comu_param_t *out, uint8_t own_channel,
                                             uint32_t own_access_addr) {
  if (mac == nullptr || out == nullptr) return;
  const uint32_t key = MacKey(mac);

  uint8_t i = cur_useable_channel_index;
  // One step is enough because the neighbouring entry differs. With the cursor at 0 and own
  // channel 9, the device gets channel 10 and the cursor moves to 2.
  if (usable_channel[i] == own_channel) i = static_cast<uint8_t>((i + 1) % kUsableChannelCount);
  const uint8_t channel = usable_channel[i];
  cur_useable_channel_index = static_cast<uint8_t>((i + 1) % kUsableChannelCount);

  uint8_t j = cur_useable_access_addr_index;
  if (usable_access_addr[j] == own_access_addr) j = static_cast<uint8_t>((j + 1) % kUsableAccessAddrCount);
  const uint32_t addr = usable_access_addr[j];
  cur_useable_access_addr_index = static_cast<uint8_t>((j + 1) % kUsableAccessAddrCount);

  // The struct is sent as it stands, so the reserved bytes have to be zero.
  memset(out, 0, sizeof *out);
  out->channel = channel;
  PutBe32(out->access_addr, addr);

  // Keeps the map bounded. After it is emptied, devices stored earlier are not found until they
  // request a link again.
  if (comu_param_map.size() >= kComuParamMapMax) {
    LOG_ERR("Communication parameter map overflow !\r\n");
    comu_param_map.clear();
    return;
  }
  // A repeated request replaces the device's earlier link.
  comu_param_map[key] = *out;
}

// Only reads the map: a lookup neither assigns a link nor moves the cursors.
int CDevRouterTable::obtain_dev_router(const unsigned char *mac, dev_comu_param_t *out) {
  if (mac == nullptr || out == nullptr) return -1;
  const uint32_t key = MacKey(mac);
  auto it = comu_param_map.find(key);
  if (it == comu_param_map.end()) {
    LOG_ERR("Find the mac_value %08X in comu_param_map failed !\r\n", key);
    return -1;
  }
  LOG_INF("Find the mac_value %08X in comu_param_map !\r\n", key);
  *out = it->second;
  return 0;
}

CDevRouterTable &CDevRouterManage::Table() {
  // Built on the first call and kept for the life of the process, so the cursors and links carry
  // over between calls.
  static CDevRouterTable table;
  return table;
}

void CDevRouterManage::request_comu_parameter(const unsigned char *mac, dev_comu_param_t *out) {
  // Read at each request, so changed settings count from the next request on.
  const CUWBInfo &info = *CParametersConfig::GetInstance()->GetParamterZorLoraPtr()->m_uwb_info;
  Table().request_comu_parameter(mac, out, info.uwb_ble_data_communicate_channel,
                                 info.uwb_ble_data_communicate_addr);
}

int CDevRouterManage::obtain_dev_router(const unsigned char *mac, dev_comu_param_t *out) {
  return Table().obtain_dev_router(mac, out);
}
