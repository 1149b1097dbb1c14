/*
 * Turns a batch of CTivInfo records into one upload frame for the data link. BuildUWBDatas lays
 * out the clear frame, and PackageUWBDatas calls it and then encrypts the result in place. Init
 * has to run first, because the head carries the gateway MAC, which is all zeros until then.
 */
#include "zor_lora/packet_protocol_zor_lora.h"

#include <cstring>

#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "util/platform_wire.h"
#include "util/aes.h"
#include "util/data_convert_util.h"
#include "util/log.h"

using namespace zor_lora;
using namespace platform_link;

CPacketProtocolZorLora::CPacketProtocolZorLora() : CPacketProtocolZorLora(nullptr) {}

CPacketProtocolZorLora::CPacketProtocolZorLora(CConfigProtocolSource *source)
    : m_aes(new CAES()), m_config_protocol(new CConfigProtocol()) {
  std::memset(m_gateway_mac, 0, sizeof m_gateway_mac);
  if (source != nullptr) m_config_protocol->SetSource(source);
}

CPacketProtocolZorLora::~CPacketProtocolZorLora() {
  delete m_aes;
  m_aes = nullptr;
  delete m_config_protocol;
  m_config_protocol = nullptr;
}

// Reads 6 raw bytes, not text. A null mac keeps the address already held and still returns 0.
int CPacketProtocolZorLora::Init(const char *mac) {
  if (mac == nullptr) return 0;
  std::memcpy(m_gateway_mac, mac, sizeof m_gateway_mac);
  m_gateway_mac_text = CDataConvertUtil::BytesToHexString(m_gateway_mac, sizeof m_gateway_mac);
  return 0;
}

int CPacketProtocolZorLora::BuildUWBDatas(const std::vector<CTivInfo> &records, char *out, int &len) {
  // Tested before a sequence number is taken, so a refused batch uses none up and leaves out and
  // len untouched. An empty batch passes and yields the 34-byte head alone.
  if (records.size() > static_cast<size_t>(kUploadBatchMax)) {
    LOG_ERR(" Package UWB data refused: %d records in one frame\r\n", static_cast<int>(records.size()));
    return -1;
  }
  unsigned char count = 0;
  // The data server reads byte 32 as the older upload format defines it: the
  // sum of the entries' data lengths, in 8 bits.
  unsigned char data_sum = 0;
  for (const CTivInfo &r : records) {
    if (r.m_uwb_raw[0] != 0) ++count;
    // Wraps modulo 256: lengths 200 and 100 give 44.
    data_sum = static_cast<unsigned char>(data_sum + r.m_uwb_raw[0]);
  }

  m_config_protocol->CopyHeaderUWB(out);
  CDataConvertUtil::Uint64ToBytes8(m_config_protocol->NextFrameSeq(), out + kOffSeq);
  out[kOffFrameType] = static_cast<char>(kFrameTypeRequest);
  out[18] = 0;
  std::memcpy(out + kOffMac, m_gateway_mac, sizeof m_gateway_mac);
  CDataConvertUtil::Uint32ToBytes2(CParametersConfig::GetInstance()->GetSocketConnectID(platform_link::kDataKey),
                                   out + kOffConnectId);
  out[kOffCode] = static_cast<char>(platform_link::CODE_DATA_UPLOAD);
  out[kOffSubcode] = static_cast<char>(GET_REQUEST);
  out[kOffProtVersion] = static_cast<char>(kProtVersion);
  out[kUploadOffByte30] = 0x01;
  out[kUploadOffByte30 + 1] = 0x00;
  out[kUploadOffDataSum] = static_cast<char>(data_sum);
  out[kUploadOffCount] = static_cast<char>(count);

  int pos = kUploadHeadLen;
  unsigned char index = 0;
  for (const CTivInfo &r : records) {
    // One byte caps n at 255, so five records end by byte 34 + 5 * 257 = 1319. With n = 3 the
    // first entry fills bytes 34 to 38 and pos becomes 39.
    unsigned char n = r.m_uwb_raw[0];
    out[pos++] = static_cast<char>(++index);
    out[pos++] = static_cast<char>(n);
    std::memcpy(out + pos, r.m_uwb_raw + 1, n);
    pos += n;
  }
  len = pos;
  LOG_INF(" Before Encrypt Package UWB data = %s, len = %d\r\n", zorlog::HexDump(out, len).c_str(),
          len);
  return 0;
}

int CPacketProtocolZorLora::PackageUWBDatas(std::vector<CTivInfo> &records, char *out, int &len) {
  int ret = BuildUWBDatas(records, out, len);
  if (ret != 0) return ret;
  // Padding can lengthen the frame, so len is passed by address and out needs the spare 16 bytes
  // of kUploadFrameBufSize.
  CAES::AES_CBC_encrypt_Datas(out, &len, platform_link::kDataKey);
  return 0;
}
