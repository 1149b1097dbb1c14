/*
 * Writes the gateway's outgoing platform frames into buffers the caller supplies: heartbeat, key
 * request and acknowledgements, the last also in an older layout. The current layout starts with a
 * common prefix, to which the long or short header adds a sequence number and the codes, and the
 * frame builders then append their data. Identity comes from the Init calls, while the cipher
 * mode, versions and address come from a source object. Buffer sizes are not checked, so each
 * buffer must have room for the whole frame.
 */
#include "configurator/config_protocol.h"

#include <cstring>

#include <zmq.h>

#include "configurator/platform_link_constants.h"
#include "util/data_convert_util.h"

using namespace platform_link;

namespace {

// The 9-byte prefix of a gateway frame; its body length stays zero until the
// cipher or the sender fills it in.
void WritePrefix(char *out, unsigned char mode) {
  out[0] = static_cast<char>(kStart1);
  out[1] = static_cast<char>(kStart2);
  out[kOffMode] = static_cast<char>(mode);
  std::memset(out + kOffBodyLen, 0, 4);
  out[kOffMarker] = static_cast<char>(kMarkerI);
  out[kOffMarkerGateway] = static_cast<char>(kMarkerGateway);
}

// The byte right after the older header, which tells an acknowledgement from a refusal.
constexpr unsigned char kLegacyAck = 0xD4;
constexpr unsigned char kLegacyNack = 0xD5;
constexpr int kLegacyAckDataLen = 8;

struct LegacyCodeEntry {
  unsigned char type;
  unsigned char code;
};

// Used unless the version bytes select the other table. Codes are not unique: types 0x14, 0x1A and
// 0x35 all give 0x07, so a code cannot be turned back into its type.
constexpr LegacyCodeEntry kLegacyTableA[] = {
    {0x0F, 0x01}, {0x11, 0x02}, {0x12, 0x03}, {0x14, 0x07}, {0x15, 0x04}, {0x17, 0x05}, {0x18, 0x06},
    {0x1A, 0x07}, {0x1B, 0x0E}, {0x1C, 0x0F}, {0x1D, 0x10}, {0x1E, 0x11}, {0x29, 0x08}, {0x2A, 0x09},
    {0x2E, 0x12}, {0x31, 0x13}, {0x34, 0x14}, {0x35, 0x07}, {0x36, 0x16}, {0x37, 0x17},
};

// The same type can have another code here: 0x15 gives 0x03, but 0x04 in the first table. Types
// 0x2C and 0x2F are found only here.
constexpr LegacyCodeEntry kLegacyTableB[] = {
    {0x15, 0x03}, {0x17, 0x04}, {0x18, 0x05}, {0x2C, 0x07}, {0x2F, 0x11}, {0x31, 0x13},
};

// Fixed heartbeat bytes 30..43.
constexpr unsigned char kHeartFixed[] = {0x00, 0xB5, 0xB5, 0x20, 0x01, 0x03, 0x01,
                                         0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00};

// Keeps the four bytes in memory order, so GetIpv4 returns them unchanged on any byte order. The
// word is a container for one atomic store, not a number to compare or shift.
uint32_t PackIp(const char *ipv4) {
  uint32_t w;
  std::memcpy(&w, ipv4, 4);
  return w;
}

}  // namespace

CConfigProtocol::CConfigProtocol() : CConfigProtocol(nullptr) {}

// A null source is kept as null and replaced by the default one at each use. The version bytes
// start as 0xFF, whose high nibble is 15 and not 6, so they select the first code table.
CConfigProtocol::CConfigProtocol(CConfigProtocolSource *source)
    : m_frame_seq(0),
      m_source(source),
      m_heart_seq(0),
      m_ipv4(0),
      m_heart_period(10),
      m_net_cmd_socket(nullptr) {
  std::memset(m_gateway_mac, 0xFF, sizeof m_gateway_mac);
  std::memset(m_version_bytes, 0xFF, sizeof m_version_bytes);
}

CConfigProtocol::~CConfigProtocol() {
  if (m_net_cmd_socket != nullptr) {
    zmq_close(m_net_cmd_socket);
    m_net_cmd_socket = nullptr;
  }
}

// Both addresses are raw bytes, not text: ipv4 is read as exactly 4 bytes.
int CConfigProtocol::Init(char *mac, char *ipv4, char period) {
  std::memcpy(m_gateway_mac, mac, sizeof m_gateway_mac);
  m_ipv4.store(PackIp(ipv4));
  m_heart_period = static_cast<signed char>(period);
  return 0;
}

int CConfigProtocol::Init(char *mac) {
  std::memcpy(m_gateway_mac, mac, sizeof m_gateway_mac);
  return 0;
}

int CConfigProtocol::InitIP(char *ipv4) {
  m_ipv4.store(PackIp(ipv4));
  return 0;
}

int CConfigProtocol::InitVersion() { return 0; }

void CConfigProtocol::GetGatewayMac(char *out6) const { std::memcpy(out6, m_gateway_mac, 6); }

// One load gives all four bytes from the same store, even if a heartbeat updates the address
// meanwhile.
void CConfigProtocol::GetIpv4(char *out4) const {
  uint32_t w = m_ipv4.load();
  std::memcpy(out4, &w, 4);
}

// Writes the prefix alone and takes no sequence number, so the caller adds everything after it.
int CConfigProtocol::CopyHeaderUWB(char *out) {
  CConfigProtocolSource *src = m_source ? m_source : DefaultConfigProtocolSource();
  WritePrefix(out, src->GetAESKeyRequest());
  return 0;
}

int CConfigProtocol::CopyHeaderThrough(char *out) { return CopyHeaderUWB(out); }

// Lays out the 30-byte header and returns the sequence number it used. Heartbeats draw theirs from
// NextHeartSeq, other frames from NextFrameSeq. The connect id is left as zero.
uint64_t CConfigProtocol::WriteLongHeader(char *out, unsigned char mode, bool heartbeat,
                                          unsigned char frame_type, unsigned char code,
                                          unsigned char subcode) {
  WritePrefix(out, mode);
  uint64_t seq = heartbeat ? NextHeartSeq() : NextFrameSeq();
  PutBe64(out + kOffSeq, seq);
  out[kOffFrameType] = static_cast<char>(frame_type);
  out[18] = 0;
  std::memcpy(out + kOffMac, m_gateway_mac, 6);
  out[kOffConnectId] = 0;
  out[kOffConnectId + 1] = 0;
  out[kOffCode] = static_cast<char>(code);
  out[kOffSubcode] = static_cast<char>(subcode);
  out[kOffProtVersion] = static_cast<char>(kProtVersion);
  return seq;
}

// Leaves out the MAC and the connect id, which is why the code, subcode and protocol version have
// offsets of their own here.
uint64_t CConfigProtocol::WriteShortHeader(char *out, unsigned char mode, unsigned char frame_type, unsigned char code,
                                           unsigned char subcode) {
  WritePrefix(out, mode);
  uint64_t seq = NextFrameSeq();
  PutBe64(out + kOffSeq, seq);
  out[kOffFrameType] = static_cast<char>(frame_type);
  out[18] = 0;
  out[kOffShortCode] = static_cast<char>(code);
  out[kOffShortSubcode] = static_cast<char>(subcode);
  out[kOffShortProtVersion] = static_cast<char>(kProtVersion);
  return seq;
}

int CConfigProtocol::GetHeartThrough(char *out, int &len) {
  CConfigProtocolSource *src = m_source ? m_source : DefaultConfigProtocolSource();
  // Zeroed first, so that address bytes the source does not fill in go out as zeros rather than
  // stack contents.
  char ip[4] = {0, 0, 0, 0};
  src->GetLanIp(ip);
  // Each heartbeat replaces the address set by Init or InitIP, so GetIpv4 then returns the one
  // last sent.
  m_ipv4.store(PackIp(ip));
  char hw[2] = {0, 0};
  char fw[4] = {0, 0, 0, 0};
  src->GetTransceiverHardwareVersioin(hw);
  src->GetTransceiverFirewareVersioin(fw);

  WriteLongHeader(out, src->GetAESKeyRequest(), true, kFrameTypeRequest, CODE_HEART_BEAT, GET_REQUEST);
  std::memcpy(out + kLongHeaderLen, kHeartFixed, sizeof kHeartFixed);
  // The header ends at byte 29 and the 14 fixed bytes fill 30 to 43, so the address starts at 44.
  // The firmware version ends the frame in bytes 52 to 55.
  std::memcpy(out + 44, ip, 4);
  out[48] = static_cast<char>(m_heart_period);
  out[49] = src->GetAutoOrNormalMode();
  std::memcpy(out + 50, hw, 2);
  std::memcpy(out + 52, fw, 4);
  len = kHeartbeatLen;
  return 0;
}

int CConfigProtocol::ApRequestAESKeyThrough(char *out, int &len, char socket_key) {
  // The key request always travels in clear: the link has no usable key yet.
  WriteLongHeader(out, kModeClear, false, kFrameTypeRequest, kCodeKeyRequest, GET_REQUEST);
  std::memcpy(out + kLongHeaderLen, m_gateway_mac, 6);
  // Tells which socket the key is for: 0 for kDataKey, 1 for any other value. The MAC before it
  // fills bytes 30 to 35, repeating the one in the header.
  out[36] = socket_key == kDataKey ? 0 : 1;
  len = kKeyRequestLen;
  return 0;
}

// The upgrade types get a full header with the result in byte 30; other types carry the result in
// the header's code byte.
int CConfigProtocol::GetThroughAck(ServerPacketType type, char *out, int &len, unsigned char,
                                   bool result) {
  CConfigProtocolSource *src = m_source ? m_source : DefaultConfigProtocolSource();
  unsigned char mode = src->GetAESKeyRequest();
  if (type == SERVER_PACKET_UPGRADE_REPORT || type == SERVER_PACKET_GATEWAY_UPGRADE) {
    unsigned char code = type == SERVER_PACKET_UPGRADE_REPORT ? 0x60 : 0x66;
    WriteLongHeader(out, mode, false, kFrameTypeReply, code, GET_ACK);
    out[30] = result ? 1 : 0;
    out[31] = 0;
    len = 32;
    return 0;
  }
  WriteLongHeader(out, mode, false, kFrameTypeReply, 0, 0);
  out[kOffCode] = result ? 1 : 0;
  out[kOffSubcode] = 0;
  // The header writer fills 30 bytes, so a length of 29 leaves its last byte out of the frame, but
  // the buffer must still have room for it.
  len = 29;
  return 0;
}

// Compares the low 8 bits of the type and returns the first match, or 0x00 for a type the table
// lacks. Type 0x17 gives 0x05 from the first table and 0x04 from the second.
unsigned char CConfigProtocol::LegacyCode(ServerPacketType type, bool table_b) const {
  const LegacyCodeEntry *begin = table_b ? kLegacyTableB : kLegacyTableA;
  size_t n = table_b ? sizeof kLegacyTableB / sizeof kLegacyTableB[0]
                     : sizeof kLegacyTableA / sizeof kLegacyTableA[0];
  for (size_t i = 0; i < n; ++i)
    if (begin[i].type == static_cast<unsigned char>(type)) return begin[i].code;
  return 0x00;
}

// The older 8-byte header has no length field, so nothing in it needs filling in later.
int CConfigProtocol::CopyHeader(char *out) {
  out[0] = 'I';
  out[1] = '&';
  std::memcpy(out + 2, m_gateway_mac, 6);
  return 0;
}

// Writes 14 bytes, ending with the MAC in bytes 8 to 13.
int CConfigProtocol::CopyHeaderNew(char *out) {
  CConfigProtocolSource *src = m_source ? m_source : DefaultConfigProtocolSource();
  out[0] = static_cast<char>(kStart1);
  out[1] = static_cast<char>(kStart2);
  out[2] = 0;
  out[3] = 0;
  out[4] = 0;  // count of the bytes after byte 4, written by the caller
  out[5] = 'I';
  out[6] = 0x27;
  out[7] = static_cast<char>(src->GetApSendProtocolVersion());
  std::memcpy(out + 8, m_gateway_mac, 6);
  return 0;
}

int CConfigProtocol::GetAckOrNack(ServerPacketType type, unsigned char kind, char *out, int &len) {
  CConfigProtocolSource *src = m_source ? m_source : DefaultConfigProtocolSource();
  bool table_b = (m_version_bytes[1] >> 4) == 6;
  // The second code table forces the older header, whatever protocol version the source reports.
  bool old_header = table_b || src->GetApSendProtocolVersion() < kLegacyNewHeaderVersion;
  int off;
  if (old_header) {
    CopyHeader(out);
    off = kLegacyOldHeaderLen;
  } else {
    CopyHeaderNew(out);
    off = kLegacyNewHeaderLen;
  }
  out[off] = static_cast<char>(kind);
  out[off + 1] = static_cast<char>(LegacyCode(type, table_b));
  PutBe16(out + off + 2, kLegacyAckDataLen);
  std::memset(out + off + 4, 0, kLegacyAckDataLen);
  // Kind, code and a two-byte data length make 4 bytes, followed by 8 zero bytes. After the
  // 14-byte header that is 14 + 4 + 8 = 26, after the 8-byte one 20.
  len = off + 4 + kLegacyAckDataLen;
  // For a 26-byte frame the count is 21. It must not be written with the older header, where byte
  // 4 belongs to the MAC.
  if (!old_header) out[4] = static_cast<char>(len - 5);
  return 0;
}

int CConfigProtocol::GetAck(ServerPacketType type, char *out, int &len) {
  return GetAckOrNack(type, kLegacyAck, out, len);
}

// Differs from GetAck in the kind byte alone; the code and the zero data are the same.
int CConfigProtocol::GetNack(ServerPacketType type, char *out, int &len) {
  return GetAckOrNack(type, kLegacyNack, out, len);
}
