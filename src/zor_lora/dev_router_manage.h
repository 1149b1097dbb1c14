#ifndef ZOR_ZOR_LORA_DEV_ROUTER_MANAGE_H
#define ZOR_ZOR_LORA_DEV_ROUTER_MANAGE_H

// Radio link assignment: every end device that asks gets its own channel and
// access address, drawn in turn from two fixed tables, never the gateway's own
// pair (with which the gateway broadcasts and answers the request itself).

#include <cstdint>
#include <map>

#include "zor_lora/zor_lora_constants.h"

// A device's link; also the 9 data bytes of the link answer on the air.
struct dev_comu_param_t {
  uint8_t channel;
  uint8_t access_addr[4];  // most significant byte first
  uint8_t reserved[4];
} __attribute__((packed));
static_assert(sizeof(dev_comu_param_t) == 9, "dev_comu_param_t is 9 bytes on the air");

// The assignment state: links by device MAC and the two cursors.
class CDevRouterTable {
 public:
  // Hands out the next link avoiding the gateway's own channel and address,
  // fills out and stores it for the device (unless the map is full, which
  // empties it instead).
  void request_comu_parameter(const unsigned char *mac, dev_comu_param_t *out, uint8_t own_channel,
                              uint32_t own_access_addr);
  // 0 and out filled, or -1 with out untouched.
  int obtain_dev_router(const unsigned char *mac, dev_comu_param_t *out);

  size_t size() const { return comu_param_map.size(); }

  static const uint8_t usable_channel[zor_lora::kUsableChannelCount];
  static const uint32_t usable_access_addr[zor_lora::kUsableAccessAddrCount];

 private:
  // Keyed by the device MAC read as a 32-bit big-endian number.
  std::map<uint32_t, dev_comu_param_t> comu_param_map;
  uint8_t cur_useable_channel_index = 0;
  uint8_t cur_useable_access_addr_index = 0;
};

// The gateway's one assignment table. Only the end-device interaction thread
// calls it, so it takes no lock.
class CDevRouterManage {
 public:
  CDevRouterManage() = delete;

  // Reads the gateway's own channel and address from the active settings.
  static void request_comu_parameter(const unsigned char *mac, dev_comu_param_t *out);
  static int obtain_dev_router(const unsigned char *mac, dev_comu_param_t *out);

 private:
  static CDevRouterTable &Table();
};

#endif
