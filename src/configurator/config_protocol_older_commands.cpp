// Older forms of the dispatcher's handlers and of the older frame generation's
// download command and status reply. The running dispatcher does not call
// them; they keep the bounds of the running handlers.

#include <algorithm>
#include <cstring>
#include <string>

#include "configurator/config_protocol.h"
#include "configurator/config_protocol_commands.h"
#include "configurator/parameters_config.h"
#include "configurator/platform_link_constants.h"
#include "configurator/uplink_platform.h"
#include "configurator/zor_lora_hooks.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "zor_lora/parameter_zor_lora.h"

using namespace platform_link;

namespace {

// Checks older commands, applies them to the settings store or the download services, and builds
// older replies. The two Through handlers test length, then value, and touch the store only when
// both pass. UnpackageBootloader reads the subcode, runs UnpackageBootloaderUpdataCommand and
// turns its result into an acknowledgement or a refusal. Both locate their fields through
// OlderHeaderLen, so the active protocol version must match the frame's layout.
// GetZorLoraStatusThrough builds its reply by moving one write position through the buffer.
constexpr int kFileFieldLen = 32;
constexpr int kOlderUpdataMinLen = 80;
constexpr unsigned char kSubcodeUpdataCommand = 0;
constexpr int kAddressTextMax = 255;            // behind one length byte
constexpr int kNodeBlockLen = 23;
constexpr unsigned char kSimCards[] = {1, 2};

// The status reply writes a block by its parts but advances by kNodeBlockLen. If the two
// disagreed, blocks would overlap or leave gaps, so a mismatch stops the build.
static_assert(kNodeParasRaw + 3 * kNodeParasDecoded == kNodeBlockLen, "one node block");

// Where the older frame's header ends for the active protocol version.
int OlderHeaderLen(unsigned char version) {
  return version < kLegacyNewHeaderVersion ? kLegacyOldHeaderLen : kLegacyNewHeaderLen;
}

}  // namespace

// The err byte is written only on failure, so the caller must set it beforehand if it reads it
// after a success.
int CConfigProtocol::UnpackageConfigOpenOrClose2640ModeThrough(const char *payload, const int &len,
                                                               unsigned char *err) {
  if (len <= 0) {
    *err = ERR_LENGTH;
    LOG_ERR("Open Or Close Wireless config data len error!, len:%d\r\n", len);
    return -1;
  }
  // Reading the byte as unsigned makes 0x80 to 0xFF count as 128 to 255. As negative numbers they
  // would slip under the upper bound, which is the only range test.
  unsigned mode = static_cast<unsigned char>(payload[0]);
  if (mode > static_cast<unsigned>(kCloseModeMax)) {
    *err = ERR_NOT_EFFECTIVE;
    LOG_ERR("Config Open Or Close Wireless is not effective , data:%d\r\n", mode);
    return -1;
  }
  LOG_INF("Config Open Or Close Wireless is effective , data:%d\r\n", mode);
  CParametersConfig *store = CParametersConfig::GetInstance();
  store->SaveUWBWirelessCloseMode(static_cast<unsigned char>(mode));
  store->WriteUWBWirelessCloseMode(mode);
  // The radio side is told last, so an update that reads the store finds the new mode. Without
  // registered hooks the setting is still stored and the command still succeeds.
  if (CZorLoraHooks *radio = GetZorLoraHooks()) radio->update_zor_parameter();
  return 0;
}

int CConfigProtocol::UnpackageNetWorkModeThrough(const char *payload, const int &len, unsigned char *err) {
  if (len < kNetModePayloadLen) {
    *err = ERR_LENGTH;
    LOG_ERR("Net Work Mode config data len error!, len:%d\r\n", len);
    return -1;
  }
  unsigned char policy = static_cast<unsigned char>(payload[0]);
  // The first byte alone decides acceptance; the second is passed to the store as received, as a
  // signed value.
  if (policy != kNetPolicyEthernet && policy != kNetPolicyEthernet4G) {
    *err = ERR_NOT_EFFECTIVE;
    LOG_ERR("Net_mode data is not effective , data:%d\r\n", policy);
    return -1;
  }
  CParametersConfig::GetInstance()->ConfirmEthernetOr4GNet(static_cast<signed char>(payload[0]),
                                                           static_cast<signed char>(payload[1]));
  return 0;
}

int CConfigProtocol::UnpackageBootloaderUpdataCommand(const char *frame, const int &len) {
  CConfigProtocolSource *src = m_source ? m_source : DefaultConfigProtocolSource();
  // With a header of H bytes, the id fills H+4 to H+35 and the MD5 H+36 to H+67. The frame must
  // therefore hold H+68 bytes, and never fewer than 80.
  const int id_at = OlderHeaderLen(src->GetApSendProtocolVersion()) + 4;
  const int md5_at = id_at + kFileFieldLen;
  // Both fields must lie inside the frame: the newer header puts the MD5's end past byte 80.
  if (len < kOlderUpdataMinLen || len < md5_at + kFileFieldLen) return -1;
  LOG_RAW("<INFO>\t<Configurator Bootloader>\tBeging to init BootloaderTcpInit()........\n");
  // The id is passed as exactly 32 bytes with no terminator, while the MD5 gets one extra byte for
  // its closing zero.
  char file_id[kFileFieldLen];
  char file_md5[kFileFieldLen + 1];
  std::memcpy(file_id, frame + id_at, kFileFieldLen);
  std::memcpy(file_md5, frame + md5_at, kFileFieldLen);
  file_md5[kFileFieldLen] = 0;
  // The id and MD5 must be handed over before the download starts. The return value reports that
  // handover, not the start.
  int ret = Services()->BootloaderGetFileIdMd5(file_id, file_md5);
  Services()->BootloaderTcpInit();
  return ret;
}

// On return, type tells how far the command got: 0 when the frame was too short or the subcode
// unknown, SERVER_PACKET_BOOTLOADER_DOWNLOAD once the update command ran, even if it failed. A
// reply is built on every path.
int CConfigProtocol::UnpackageBootloader(const char *frame, const int &len, ServerPacketType &type, char *out,
                                         int &outlen) {
  outlen = -1;
  CConfigProtocolSource *src = m_source ? m_source : DefaultConfigProtocolSource();
  const int code_at = OlderHeaderLen(src->GetApSendProtocolVersion()) + 1;
  // The acknowledgements carry the legacy code 0x00, whatever the command.
  const ServerPacketType ack_type = static_cast<ServerPacketType>(0);
  // The subcode sits at index code_at, so the frame needs at least code_at + 1 bytes before it may
  // be read.
  if (len <= code_at) {
    LOG_RAW("<ERROR>\t<Configurator>\tIn UnpackageBootloader frame too short ! %d\n", len);
    type = static_cast<ServerPacketType>(0);
    GetNack(ack_type, out, outlen);
    return -1;
  }
  unsigned short subcode = static_cast<unsigned char>(frame[code_at]);
  if (subcode != kSubcodeUpdataCommand) {
    type = static_cast<ServerPacketType>(0);
    GetNack(ack_type, out, outlen);
    LOG_RAW("<ERROR>\t<Configurator>\tIn UnpackageBootloader Unknow to unpackage header2 ! %hx\n", subcode);
    return -1;
  }
  LOG_RAW("<DEBUG>\t<Configurator>\tSUBCODE_UPDATA_COMMAND: %hx\n", subcode);
  int ret = UnpackageBootloaderUpdataCommand(frame, len);
  if (ret == 0) {
    LOG_RAW("<DEBUG>\t<Configurator>\tSUBCODE_UPDATA_COMMAND success");
    GetAck(ack_type, out, outlen);
  } else {
    LOG_RAW("<DEBUG>\t<Configurator>\tSUBCODE_UPDATA_COMMAND failed");
    GetNack(ack_type, out, outlen);
  }
  type = SERVER_PACKET_BOOTLOADER_DOWNLOAD;
  return ret;
}

// Payload: the tag-station server's address (length byte and text), its port
// and socket type (u32 each), the record's 4G, version-result, protocol-version
// and mode bytes; the uplink policy, SIM choice and close mode; one block per
// node parameter set (its 8 module bytes, then its five values as u24); then
// for SIM card 1 and 2 the on/off flag, RSSI, CNSMOD, ICCID length and text.
int CConfigProtocol::GetZorLoraStatusThrough(const CParameterZorLora &record, char *out, int &len) {
  // The caller's buffer must hold the largest reply: the header, 256 bytes for the address and its
  // length, 15 fixed bytes, 23 for each node set, and 4 plus kIccidMax for each of the two cards.
  CConfigProtocolSource *src = m_source ? m_source : DefaultConfigProtocolSource();
  CParametersConfig *store = CParametersConfig::GetInstance();
  int pos;
  // A set top bit in version byte 11 or 12 selects the short header: 0x80 does, 0x7F does not. The
  // signed cast gives the same result whether or not plain char is signed.
  if (static_cast<signed char>(m_version_bytes[11]) < 0 || static_cast<signed char>(m_version_bytes[12]) < 0) {
    WriteShortHeader(out, src->GetAESKeyRequest(), kFrameTypeReplyShort, CODE_UWB_STATUS, GET_RESPOND);
    pos = kShortHeaderLen;
  } else {
    WriteLongHeader(out, src->GetAESKeyRequest(), false, kFrameTypeReply, CODE_UWB_STATUS, GET_RESPOND);
    pos = kLongHeaderLen;
  }
  const std::string &address = record.m_tag_ip;
  // The text is cut to what its length byte can express. Uncut, a 300-character address would
  // announce 44 and the reader would take the rest of the text for the port and later fields.
  int n = static_cast<int>(std::min<size_t>(address.size(), kAddressTextMax));
  out[pos++] = static_cast<char>(n);
  std::memcpy(out + pos, address.data(), static_cast<size_t>(n));
  pos += n;
  PutBe32(out + pos, static_cast<uint32_t>(record.m_tag_port));
  PutBe32(out + pos + 4, static_cast<uint32_t>(record.m_tag_tcp));
  pos += 8;
  out[pos++] = static_cast<char>(record.m_is_support_4g.load());
  out[pos++] = static_cast<char>(record.m_zor_version_result.load());
  out[pos++] = static_cast<char>(record.m_ap_send_protocol_version.load());
  out[pos++] = static_cast<char>(record.m_auto_or_normal_mode.load());
  out[pos++] = static_cast<char>(store->GetEthernetOr4GNet());
  out[pos++] = static_cast<char>(store->Get4GSIMChoiceOrder());
  out[pos++] = static_cast<char>(store->GetConfigOpenOrClose2640Mode());
  for (int i = 0; i < kNodeParasCount; ++i) {
    // Every one of the kNodeParasCount pointers must be set, since each is followed without a
    // test.
    const CNodeParas &node = *record.m_node_paras[i];
    std::memcpy(out + pos, node.raw, kNodeParasRaw);
    // Value k starts at offset 8 + 3k of the block, so the last one, k = 4, fills bytes 20 to 22.
    // A value must fit in 24 bits to arrive whole.
    for (int k = 0; k < kNodeParasDecoded; ++k)
      PutBe(out + pos + kNodeParasRaw + 3 * k, static_cast<uint32_t>(node.decoded[k]), 3);
    pos += kNodeBlockLen;
  }
  for (unsigned char card : kSimCards) {
    char iccid[kIccidMax];
    char operator_code = 0;
    int m = store->Get4GInfoICCID(card, iccid, &operator_code);
    // The result is used as a copy size, so it is held between 0 and the buffer size. A negative
    // result would turn into a huge size_t; as 0 it sends an empty ICCID, and the next card's
    // block follows directly.
    m = std::max(0, std::min(m, kIccidMax));
    out[pos++] = static_cast<char>(store->Get4GInfoCardOnOffFlag(card));
    out[pos++] = static_cast<char>(store->Get4GInfoRSSI(card));
    out[pos++] = static_cast<char>(store->GetCNSMODValue(card) & 0xFF);
    out[pos++] = static_cast<char>(m);
    std::memcpy(out + pos, iccid, static_cast<size_t>(m));
    pos += m;
  }
  len = pos;
  LOG_RAW("<INFO>\t<Configurator>\tGet Through Zor Status len = %d  datas = %s\n", len,
          zorlog::HexDump(out, len).c_str());
  return 0;
}
