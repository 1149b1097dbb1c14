#ifndef ZOR_ZOR_LORA_PACKET_PROTOCOL_ZOR_LORA_H
#define ZOR_ZOR_LORA_PACKET_PROTOCOL_ZOR_LORA_H

// Upload builder of the data server frames (CODE 0x01). Its own codec numbers
// the upload frames, so they carry a sequence of their own, starting at 1.

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "zor_lora/report_records.h"

class CAES;
class CConfigProtocol;
class CConfigProtocolSource;
class CNodeParas;
class CTriggerLf;

namespace zor_lora {
// Data upload frame: 34 bytes of head, then per record its index, its length
// byte n and the n bytes of m_uwb_raw.
constexpr int kUploadHeadLen = 34;
constexpr int kUploadBatchMax = 5;
constexpr int kUploadEntryMax = 2 + 255;
constexpr int kUploadFramePlainMax = kUploadHeadLen + kUploadBatchMax * kUploadEntryMax;
constexpr int kUploadFrameBufSize = kUploadFramePlainMax + 16;  // room for the cipher's padding
constexpr int kUploadOffByte30 = 30;
constexpr int kUploadOffDataSum = 32;
constexpr int kUploadOffCount = 33;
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

  // ---- Older radio-module generation (packet_protocol_reports.cpp,
  // packet_protocol_older.cpp). No running path calls these; every decoder
  // checks each length before it reads a byte. ----

  // UUID number -> 16-byte UUID, as CParameterZorLora keeps them.
  using UuidMap = std::map<int, unsigned char *>;

  // Report frames: -1 refused, 5 (4 for a station) envelope only, 0 examined.
  int HandleZorLoraTivInfo(const char *version, UuidMap uuid_map, const char *frame, int len,
                           std::vector<CTivInfo> &tivs, std::vector<CTivInfo> &specials, int &counter);
  int HandleZorLoraTivInfoV50(const char *frame, int len, std::vector<CTivInfo> &tivs,
                              std::vector<CTivInfo> &specials, int &counter);
  int HandleZorLoraTivInfoV51(UuidMap uuid_map, const char *frame, int len, std::vector<CTivInfo> &tivs,
                              std::vector<CTivInfo> &specials, int &counter);
  int HandleZorLoraTivInfoV52(UuidMap uuid_map, const char *frame, int len, std::vector<CTivInfo> &tivs,
                              std::vector<CTivInfo> &specials, int &counter);
  int HandleZorLoraTivInfoV53(UuidMap uuid_map, const char *frame, int len, std::vector<CTivInfo> &tivs,
                              std::vector<CTivInfo> &specials, int &counter);
  int HandleZorLoraTivInfoV5301(UuidMap uuid_map, const char *frame, int len, std::vector<CTivInfo> &tivs,
                                std::vector<CTivInfo> &specials, int &counter);
  int HandleZorLoraTivInfoV5302(UuidMap uuid_map, const char *frame, int len, std::vector<CTivInfo> &tivs,
                                std::vector<CTivInfo> &specials, int &counter);
  int HandleZorLoraTivInfoV5306(UuidMap uuid_map, const char *frame, int len, std::vector<CTivInfo> &tivs,
                                std::vector<CTivInfo> &specials, int &counter);
  int HandleZorLoraQN4Info(const char *version, const char *frame, int len, std::vector<CQN4Info> &qn4s,
                           std::vector<CQN4Info> &specials, int &counter);
  int HandleZorLoraQN4InfoV01(const char *frame, int len, std::vector<CQN4Info> &qn4s,
                              std::vector<CQN4Info> &specials, int &counter);
  int HandleZorLoraVopInfo(const char *frame, int len, CVopInfo &vop, int &counter);

  // Module replies: 0 accepted, -1 refused (output untouched).
  int BeaconResponseProcess(const char *frame, int len, int head, CIbeaconInfo &beacon);
  int IsIntervalFiveSecondProtocol(unsigned char type, unsigned char subtype);
  int HandleZorLoraTivControl(const char *reply, int len, int &result);
  int HandleZorLoraNodeParas(const char *reply, int len, CNodeParas &paras);
  int HandleZorLoraNumber(const char *reply, int len, int &value);
  int HandleZorLoraVersion(const char *reply, int len, char *version);     // 3 bytes out
  int HandleZorLoraVersionNew(const char *reply, int len, char *version);  // 6 bytes out

  // Report packets of the older generation (packet_protocol_older_builders.cpp).
  // The caller's buffer holds the whole packet (at most
  // kOlderPacketMax bytes); every builder returns 0 and sets len to the bytes
  // written, or refuses (-1, len untouched, nothing to send) a list whose
  // count byte or length field would wrap.
  int GetHeader(unsigned char kind, unsigned char letter, uint16_t length, unsigned char count, char *buf);
  int GetHeaderGateV2(unsigned char first, unsigned char second, uint16_t length, unsigned char count, char *buf);
  int8_t DecodeRssi(int raw);
  int8_t DecodeRssiV2(int raw);
  int DecodeBattery(unsigned char raw);
  int PackageVop(const std::vector<CVopInfo> &vops, char *buf, int &len);
  int PackageVopBeacons(const std::vector<CVopInfo> &vops, char *buf, int &len);
  int PackageQN4(const char *unused, const std::vector<CQN4Info> &qn4s, char *buf, int &len);
  int PackageQN4Beacons(const char *unused, const std::vector<CQN4Info> &qn4s, char *buf, int &len);
  int PackageTiv(const char *head, const std::vector<CTivInfo> &tivs, char *buf, int &len, char &work_status);
  int PackageTivBeacons(const char *head, const std::vector<CTivInfo> &tivs, char *buf, int &len, char &work_status);
  int PackageTivV5306(const std::vector<CTivInfo> &tivs, char *buf, int &len);
  int PackageTivNetV5306(const std::vector<CTivInfo> &tivs, char *buf, int &len);
  int PackageTivBeaconsV5306(const std::vector<CTivInfo> &tivs, char *buf, int &len);
  int PackageTivAndBeaconsAll(const std::vector<CTivInfo> &tivs, char *buf, int &len);
  int PackageTivNetBeaconsV5306(const std::vector<CTivInfo> &tivs, char *buf, int &len);
  // Pass-through upload frame on the data link, encrypted; len receives its
  // final length. BuildTivAndBeaconsThrough is the same frame in clear.
  int PackageTivAndBeaconsThrough(const std::vector<CTivInfo> &tivs, char *buf, int &len);
  int BuildTivAndBeaconsThrough(const std::vector<CTivInfo> &tivs, char *buf, int &len);
  int PackageTivNew(char ap_send_protocol_version, const std::vector<CTivInfo> &tivs, char *buf, int &len, char mode);
  int PackageTivBeaconsNew(char ap_send_protocol_version, const std::vector<CTivInfo> &tivs, char *buf, int &len,
                           char mode);
  int PackageGateV2Beacons(const char *unused, int scan_mode, const std::vector<CIbeaconInfo> &beacons, char *buf,
                           int &len);
  int PackageGateV2Triggers(const char *unused, const std::vector<CTriggerLf> &triggers, char *buf, int &len);
  // ---- end of the older generation ----

 private:
  unsigned char m_gateway_mac[6];
  std::string m_gateway_mac_text;
  CAES *m_aes;
  CConfigProtocol *m_config_protocol;
};

// Writes text to standard output and returns the stream; a null text writes
// nothing and sets the stream's bad bit.
std::ostream &handle_zor_lora_helper(const char *text);

#endif
