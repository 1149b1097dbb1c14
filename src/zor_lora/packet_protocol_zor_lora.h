#ifndef ZOR_LORA_PACKET_PROTOCOL_ZOR_LORA_H
#define ZOR_LORA_PACKET_PROTOCOL_ZOR_LORA_H

// Upload builder of the data server frames (CODE 0x01). Its own codec numbers
// the upload frames, so they carry a sequence of their own, starting at 1.

#include <cstddef>
#include <string>
#include <vector>

#include "report_records.h"

class CAES;
class CConfigProtocol;
class CConfigProtocolSource;

namespace zor_lora {
// Data upload frame: 34 bytes of head, then per record its index, its length
// byte n and the n bytes of m_uwb_raw.
constexpr int kUploadHeadLen = 34;
constexpr int kUploadBatchMax = 5;
constexpr int kUploadEntryMax = 2 + 255;
constexpr int kUploadFramePlainMax = kUploadHeadLen + kUploadBatchMax * kUploadEntryMax;
constexpr int kUploadFrameBufSize = kUploadFramePlainMax + 16;  // room for the cipher's padding
constexpr unsigned char kCodeDataUpload = 0x01;
constexpr int kUploadOffByte30 = 30;
constexpr int kUploadOffDataSum = 32;
constexpr int kUploadOffCount = 33;
constexpr char kUploadSocketKey = 3;  // the data link
}  // namespace zor_lora

class CPacketProtocolZorLora {
 public:
  CPacketProtocolZorLora();
  // Frames read their encryption mode from source (null: the settings store).
  explicit CPacketProtocolZorLora(CConfigProtocolSource *source);
  ~CPacketProtocolZorLora();
  CPacketProtocolZorLora(const CPacketProtocolZorLora &) = delete;
  CPacketProtocolZorLora &operator=(const CPacketProtocolZorLora &) = delete;

  // Keeps the 6-byte gateway MAC and its uppercase hexadecimal text.
  int Init(const char *mac);

  const unsigned char *GetGatewayMac() const { return m_gateway_mac; }
  const std::string &GetGatewayMacText() const { return m_gateway_mac_text; }

  // Builds one data upload frame of at most kUploadBatchMax records into out
  // (kUploadFrameBufSize bytes) and encrypts it for the data link; len receives
  // the frame's total length. 0, or -1 for a batch that does not fit.
  int PackageUWBDatas(std::vector<CTivInfo> &records, char *out, int &len);

  // The same frame in clear, before the cipher: a sender that must send it
  // again after a new key encrypts this copy anew.
  int BuildUWBDatas(const std::vector<CTivInfo> &records, char *out, int &len);

 private:
  unsigned char m_gateway_mac[6];
  std::string m_gateway_mac_text;
  CAES *m_aes;
  CConfigProtocol *m_config_protocol;
};

#endif
