#ifndef ZOR_ZOR_LORA_PARAMETER_ZOR_LORA_H
#define ZOR_ZOR_LORA_PARAMETER_ZOR_LORA_H

// Radio and server parameter record, kept twice by the settings store (active
// and staging). Header-only for the same reason as uwb_info.h: the store in
// zor_configurator builds it, and zor_lora links against zor_configurator.
//
// Of the record's own fields the running gateway reads only the support-4G
// flag and the auto/normal mode; the rest are the older radio module's
// settings, copied with the record and kept at their defaults.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "zor_lora/relaxed_field.h"
#include "zor_lora/uwb_info.h"

constexpr int kNodeParasCount = 3;     // one per node class
constexpr int kNodeParasDecoded = 5;
constexpr int kNodeParasRaw = 8;
constexpr int kQN4NodeParasDecoded = 5;
constexpr int kQN4NodeParasRaw = 5;
constexpr int kBeaconWhitelistDecoded = 5;
constexpr int kBeaconWhitelistRaw = 24;
constexpr int kModuleBlockSize = 256;

// Node-class parameter set of the older radio module: the module's 9-byte
// block (count, motion interval, sleep interval, alarm, indicator, sum) decoded
// and raw without its sum byte.
class CNodeParas {
 public:
  CNodeParas() {
    for (auto &v : decoded) v = 255;
    std::memset(raw, 0xFF, sizeof raw);
  }
  ~CNodeParas() {}
  CNodeParas(const CNodeParas &) = default;
  CNodeParas &operator=(const CNodeParas &other) {
    if (this != &other) {
      std::memcpy(decoded, other.decoded, sizeof decoded);
      std::memcpy(raw, other.raw, sizeof raw);
    }
    return *this;
  }

  int32_t decoded[kNodeParasDecoded];  // max count, motion, sleep, alarm, indicator
  uint8_t raw[kNodeParasRaw];
};

class CQN4NodeParas {
 public:
  CQN4NodeParas() {
    std::memset(decoded, 0, sizeof decoded);
    std::memset(raw, 0, sizeof raw);
  }
  ~CQN4NodeParas() {}
  CQN4NodeParas(const CQN4NodeParas &) = default;
  CQN4NodeParas &operator=(const CQN4NodeParas &other) {
    if (this != &other) {
      std::memcpy(decoded, other.decoded, sizeof decoded);
      std::memcpy(raw, other.raw, sizeof raw);
    }
    return *this;
  }

  uint32_t decoded[kQN4NodeParasDecoded];
  uint8_t raw[kQN4NodeParasRaw];
};

// One beacon white-list entry; raw is the module's form: index, UUID (16),
// major, minor start, minor end (2 each, BE), present flag.
class CBeaconWhitelist {
 public:
  CBeaconWhitelist() {
    std::memset(decoded, 0, sizeof decoded);
    std::memset(raw, 0, sizeof raw);
  }
  ~CBeaconWhitelist() {}
  CBeaconWhitelist(const CBeaconWhitelist &) = default;
  CBeaconWhitelist &operator=(const CBeaconWhitelist &other) {
    if (this != &other) {
      std::memcpy(decoded, other.decoded, sizeof decoded);
      std::memcpy(raw, other.raw, sizeof raw);
    }
    return *this;
  }

  int32_t decoded[kBeaconWhitelistDecoded];
  uint8_t raw[kBeaconWhitelistRaw];
};

class CParameterZorLora {
 public:
  // UUID number to the 16 bytes of that UUID; the record does not own the bytes.
  using UuidMap = std::map<int, unsigned char *>;

  CParameterZorLora() {
    for (int i = 0; i < kNodeParasCount; ++i) {
      m_node_paras[i].reset(new CNodeParas());
      m_qn4_node_paras[i].reset(new CQN4NodeParas());
      m_node_paras_2[i].reset(new CNodeParas());
    }
    static const uint8_t kBytesC[21] = {0x00, 0xFF, 0x05, 0xA0, 0x00, 0xFF, 0xFF, 0x01, 0x00, 'm', '2',
                                        0x00, 0x00, 0x00, 0x00, 0x07, 'a',  'e',  0xFF, 0xFF, 0xFF};
    std::memcpy(m_module_bytes_c, kBytesC, sizeof kBytesC);
    static const uint8_t kBytesF[17] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 92, 105, 0, 0, 10, 2, 88, 0xFF};
    std::memcpy(m_module_bytes_f, kBytesF, sizeof kBytesF);
    static const uint8_t kBytesH[21] = {0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 'm', '2',
                                        0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
    std::memcpy(m_module_bytes_h, kBytesH, sizeof kBytesH);
    std::memset(m_send_ip_public_bytes, 0, sizeof m_send_ip_public_bytes);
    std::memset(m_module_block_a, 0, sizeof m_module_block_a);
    std::memset(m_module_bytes_e, 0, sizeof m_module_bytes_e);
    std::memset(m_module_block_b, 0, sizeof m_module_block_b);
    std::memset(m_locate_private_tail, 0, sizeof m_locate_private_tail);
  }
  ~CParameterZorLora() = default;

  // Records are created only by the default constructor and copied only by
  // assignment; each keeps its own member records.
  CParameterZorLora(const CParameterZorLora &) = delete;

  CParameterZorLora &operator=(const CParameterZorLora &other) {
    if (this == &other) return *this;
    m_locate_ip = other.m_locate_ip;
    m_locate_port = other.m_locate_port;
    m_locate_spare = other.m_locate_spare;
    m_locate_tcp = other.m_locate_tcp;
    m_tag_ip = other.m_tag_ip;
    m_tag_port = other.m_tag_port;
    std::memcpy(m_module_words_a, other.m_module_words_a, sizeof m_module_words_a);
    m_is_support_4g_value = other.m_is_support_4g_value;
    std::memcpy(m_module_words_b, other.m_module_words_b, sizeof m_module_words_b);
    m_tag_tcp = other.m_tag_tcp;
    std::memcpy(m_module_words_c, other.m_module_words_c, sizeof m_module_words_c);
    std::memcpy(m_module_words_d, other.m_module_words_d, sizeof m_module_words_d);
    m_zor_version_result_value = other.m_zor_version_result_value;
    m_ap_send_protocol_version_value = other.m_ap_send_protocol_version_value;
    m_auto_or_normal_mode_value = other.m_auto_or_normal_mode_value;
    std::memcpy(m_module_words_e, other.m_module_words_e, sizeof m_module_words_e);
    m_module_bytes_a = other.m_module_bytes_a;
    m_is_support_4g = other.m_is_support_4g;
    std::memcpy(m_module_bytes_b, other.m_module_bytes_b, sizeof m_module_bytes_b);
    m_auto_or_normal_mode = other.m_auto_or_normal_mode;
    m_ap_send_protocol_version = other.m_ap_send_protocol_version;
    m_zor_version_result = other.m_zor_version_result;
    std::memcpy(m_module_bytes_c, other.m_module_bytes_c, sizeof m_module_bytes_c);
    m_module_words_f = other.m_module_words_f;
    m_module_bytes_d = other.m_module_bytes_d;
    std::memcpy(m_send_ip_public_bytes, other.m_send_ip_public_bytes, sizeof m_send_ip_public_bytes);
    std::memcpy(m_module_block_a, other.m_module_block_a, sizeof m_module_block_a);
    std::memcpy(m_module_bytes_e, other.m_module_bytes_e, sizeof m_module_bytes_e);
    std::memcpy(m_module_block_b, other.m_module_block_b, sizeof m_module_block_b);
    std::memcpy(m_module_bytes_f, other.m_module_bytes_f, sizeof m_module_bytes_f);
    std::memcpy(m_module_bytes_g, other.m_module_bytes_g, sizeof m_module_bytes_g);
    std::memcpy(m_module_words_g, other.m_module_words_g, sizeof m_module_words_g);
    std::memcpy(m_module_words_h, other.m_module_words_h, sizeof m_module_words_h);
    std::memcpy(m_module_bytes_h, other.m_module_bytes_h, sizeof m_module_bytes_h);
    std::memcpy(m_module_words_i, other.m_module_words_i, sizeof m_module_words_i);
    std::memcpy(m_module_bytes_i, other.m_module_bytes_i, sizeof m_module_bytes_i);
    std::memcpy(m_module_bytes_j, other.m_module_bytes_j, sizeof m_module_bytes_j);
    m_locate_private_ip = other.m_locate_private_ip;
    m_locate_private_port = other.m_locate_private_port;
    m_locate_private_spare = other.m_locate_private_spare;
    std::memcpy(m_locate_private_tail, other.m_locate_private_tail, sizeof m_locate_private_tail);

    for (int i = 0; i < kNodeParasCount; ++i) *m_node_paras[i] = *other.m_node_paras[i];
    for (int i = 0; i < kNodeParasCount; ++i) *m_qn4_node_paras[i] = *other.m_qn4_node_paras[i];
    *m_beacon_whitelist = *other.m_beacon_whitelist;
    *m_uwb_info = *other.m_uwb_info;
    for (int i = 0; i < kNodeParasCount; ++i) *m_node_paras_2[i] = *other.m_node_paras_2[i];
    *m_beacon_whitelist_2 = *other.m_beacon_whitelist_2;

    // The maps share the UUID bytes with the source; only the nodes are new.
    m_uuid_map = other.m_uuid_map;
    m_uuid_map_2 = other.m_uuid_map_2;
    return *this;
  }

  std::string m_locate_ip{"127.0.0.1"};
  int32_t m_locate_port = 10000;
  int32_t m_locate_spare = 0;
  int32_t m_locate_tcp = 0;  // 0 UDP, other TCP
  std::string m_tag_ip{"127.0.0.1"};
  int32_t m_tag_port = 10000;
  int32_t m_module_words_a[2] = {0, 0};
  RelaxedField<int32_t> m_is_support_4g_value{0};
  int32_t m_module_words_b[2] = {2, 1};
  int32_t m_tag_tcp = 0;
  int32_t m_module_words_c[14] = {0, 1, 0, 109, 50, 0, 0, 0, 7, 97, 101, 255, 255, 255};
  std::unique_ptr<CNodeParas> m_node_paras[kNodeParasCount];
  std::unique_ptr<CQN4NodeParas> m_qn4_node_paras[kNodeParasCount];
  std::unique_ptr<CBeaconWhitelist> m_beacon_whitelist{new CBeaconWhitelist()};
  // Stays the same object for the life of the process; readers keep pointers to it.
  std::unique_ptr<CUWBInfo> m_uwb_info{new CUWBInfo()};
  int32_t m_module_words_d[18] = {0, 0, 0, 0, -100, 0, 92, 105, 255, 10, 600, 0, 255, 255, 0, 1440, 255, 0};
  RelaxedField<int32_t> m_zor_version_result_value{255};
  RelaxedField<int32_t> m_ap_send_protocol_version_value{19};
  RelaxedField<int32_t> m_auto_or_normal_mode_value{0};
  int32_t m_module_words_e[5] = {1, 0, 0, 255, 255};
  uint8_t m_module_bytes_a = 0;
  RelaxedField<uint8_t> m_is_support_4g{0};
  uint8_t m_module_bytes_b[2] = {2, 1};
  RelaxedField<uint8_t> m_auto_or_normal_mode{0};
  RelaxedField<uint8_t> m_ap_send_protocol_version{0x13};
  RelaxedField<uint8_t> m_zor_version_result{0xFF};
  uint8_t m_module_bytes_c[21];
  int32_t m_module_words_f = 0;
  uint8_t m_module_bytes_d = 0;
  uint8_t m_send_ip_public_bytes[4];
  uint8_t m_module_block_a[kModuleBlockSize];
  uint8_t m_module_bytes_e[5];
  uint8_t m_module_block_b[kModuleBlockSize];
  uint8_t m_module_bytes_f[17];
  UuidMap m_uuid_map;
  uint8_t m_module_bytes_g[7] = {1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  int32_t m_module_words_g[13] = {0, 0, 109, 50, 0, 0, 0, 255, 255, 255, 255, 0, 0};
  std::unique_ptr<CNodeParas> m_node_paras_2[kNodeParasCount];
  std::unique_ptr<CBeaconWhitelist> m_beacon_whitelist_2{new CBeaconWhitelist()};
  int32_t m_module_words_h[16] = {0, 0, 255, 255, 255, 255, 255, 0, 255, 255, 255, 255, 0, 255, 1, 0};
  uint8_t m_module_bytes_h[21];
  int32_t m_module_words_i[5] = {0, 0, 0, 255, 255};
  uint8_t m_module_bytes_i[3] = {0xFF, 0xFF, 0xFF};
  UuidMap m_uuid_map_2;
  uint8_t m_module_bytes_j[7] = {1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  std::string m_locate_private_ip{"127.0.0.1"};
  int32_t m_locate_private_port = 10001;
  int32_t m_locate_private_spare = 10;
  uint8_t m_locate_private_tail[8];
};

#endif
