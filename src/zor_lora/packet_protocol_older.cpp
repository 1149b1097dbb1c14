// Reply parsers of the older radio module: beacon scan responses, tag control,
// node-class parameters, numbers and versions. Each reply ends with the 8-bit
// sum of the bytes before it.

#include <cstring>
#include <iostream>

#include "zor_lora/packet_protocol_zor_lora.h"
#include "util/crc.h"
#include "util/log.h"
#include "zor_lora/parameter_zor_lora.h"
#include "zor_lora/zor_lora_constants.h"

namespace {

using zor_lora::kLogErr;

constexpr int kBeaconResponseLen = 31;
// Index of the XOR key. A 26-byte block that starts at offset 4 ends at index 29, just before it.
constexpr int kBeaconKeyPos = 30;
constexpr int kBeaconBlockLen = 26;
constexpr int kNodeParasLen = 9;

// Bytes are read as unsigned: where char is signed, 0x89 would read as -119 and never match a
// header constant.
const unsigned char *U(const char *p) { return reinterpret_cast<const unsigned char *>(p); }

// Log lines show the first two bytes even of replies too short to hold them.
unsigned ByteOr0(const unsigned char *f, int len, int i) { return (f != nullptr && i < len) ? f[i] : 0u; }

// Reads two bytes unchecked, so callers test pointer and length first in the same || chain.
bool VersionHeader(const unsigned char *f) { return f[0] == 0x89 && f[1] == 'S'; }

}  // namespace

// A null text sets badbit on std::cout, which then drops all later output until its state is
// cleared.
std::ostream &handle_zor_lora_helper(const char *text) {
  if (text == nullptr) {
    std::cout.setstate(std::ios_base::badbit);
    return std::cout;
  }
  return std::cout << text;
}

// Types 3 and 5 follow the rule only with subtype 3; the other listed types follow it whatever
// their subtype.
int CPacketProtocolZorLora::IsIntervalFiveSecondProtocol(unsigned char type, unsigned char subtype) {
  switch (type) {
    case 7:
    case 8:
    case 9:
    case 18: return 1;
    case 3:
    case 5: return subtype == 3 ? 1 : 0;
    default: return 0;
  }
}

// Returns 0 only for a frame with the 0x86 'C' header and a nonzero head. The other form also
// fills beacon but returns -1, so -1 does not mean that beacon is unchanged.
int CPacketProtocolZorLora::BeaconResponseProcess(const char *frame, int len, int head, CIbeaconInfo &beacon) {
  const unsigned char *f = U(frame);
  if (f == nullptr || len < kBeaconResponseLen) {
    LOG_RAW("%sBeaconResponseProcess length false! len = %d\n", kLogErr, len);
    return -1;
  }
  int start;
  int result;
  if (f[2] == 0x86 && f[3] == 'C' && head != 0) {
    beacon.m_response_flag = 1;
    start = 4;
    result = 0;
  } else {
    // The form without that header is decoded only if this record's response flag is already set;
    // otherwise nothing is written.
    if (beacon.m_response_flag == 0) return -1;
    start = 2;
    result = -1;
  }
  unsigned char d[kBeaconBlockLen];
  // The length check above guarantees that the key at index 30 can be read. Both offsets stay
  // below it, so the key is never XORed with itself.
  for (int i = 0; i < kBeaconBlockLen; ++i) d[i] = f[start + i] ^ f[kBeaconKeyPos];
  beacon.m_beacon_version[0] = d[0];
  beacon.m_beacon_version[1] = d[1];
  beacon.m_beacon_version[2] = d[2];
  beacon.m_battery = static_cast<int8_t>(d[3]);
  beacon.m_measured_power = static_cast<int8_t>(d[20]);
  beacon.m_tx_power = static_cast<int8_t>(d[21]);
  // With e = 120, type 7 gives 1000 + 50 * 20 = 2000, while a type outside the rule gives 1200. At
  // e = 100 both formulas give 1000.
  const int e = d[22];
  // Types of the five-second rule count intervals above 100 in 50 ms steps from one second.
  if (IsIntervalFiveSecondProtocol(d[0], d[1]) && e > 100)
    beacon.m_response_value = 1000 + 50 * (e - 100);
  else
    beacon.m_response_value = 10 * e;
  return result;
}

// Every path returns -1 and leaves the result argument unwritten; the checks only decide which
// line is logged.
int CPacketProtocolZorLora::HandleZorLoraTivControl(const char *reply, int len, int & /*result*/) {
  const unsigned char *f = U(reply);
  if (f == nullptr || len < 4) {
    LOG_RAW("%sHandleZorLoraTivControl length false! len = %d\n", kLogErr, len);
    return -1;
  }
  const unsigned sum = Sum8(f, len - 1);
  if (sum != f[len - 1]) {
    LOG_RAW("%sHandleZorLoraTivControl checksum  false!checksum_raw = %02x, checksum_c = %02x\n", kLogErr, f[len - 1],
            sum);
    return -1;
  }
  // The module defines no tag control reply that the gateway accepts.
  LOG_RAW("%sHandleZorLoraTivControl false header: header1= %02x, header2= %02x\n", kLogErr, f[0], f[1]);
  return -1;
}

// Length and checksum are both checked before the first write, so a refused reply leaves paras as
// it was.
int CPacketProtocolZorLora::HandleZorLoraNodeParas(const char *reply, int len, CNodeParas &paras) {
  const unsigned char *f = U(reply);
  if (f == nullptr || len != kNodeParasLen) {
    LOG_RAW("%sHandleZorLoraNodeParas length false! len = %d\n", kLogErr, len);
    return -1;
  }
  if (Sum8(f, kNodeParasLen - 1) != f[kNodeParasLen - 1]) {
    LOG_RAW("%sHandleZorLoraNodeParas checksum false!", kLogErr);
    return -1;
  }
  paras.decoded[0] = static_cast<int8_t>(f[0]);      // maximum report count
  // The two-byte fields are high byte first and unsigned: 0x01 0x2C gives 300.
  paras.decoded[1] = (f[1] << 8) | f[2];             // motion interval
  paras.decoded[2] = (f[3] << 8) | f[4];             // sleep interval
  paras.decoded[3] = static_cast<int8_t>(f[5]);      // alarm
  paras.decoded[4] = (f[6] << 8) | f[7];             // indicator
  std::memcpy(paras.raw, f, kNodeParasRaw);
  return 0;
}

// The sum of a single byte is that byte, so a valid reply holds it twice. The value is signed:
// 0xFE 0xFE gives -2. On failure value is untouched.
int CPacketProtocolZorLora::HandleZorLoraNumber(const char *reply, int len, int &value) {
  const unsigned char *f = U(reply);
  if (f == nullptr || len != 2) {
    LOG_RAW("%sHandleZorLoraNumber length false or header false! len = %d, header1 = %02x, header2 = %02x\n", kLogErr,
            len, ByteOr0(f, len, 0), ByteOr0(f, len, 1));
    return -1;
  }
  if (f[1] != f[0]) return -1;
  value = static_cast<int8_t>(f[0]);
  return 0;
}

int CPacketProtocolZorLora::HandleZorLoraVersion(const char *reply, int len, char *version) {
  const unsigned char *f = U(reply);
  if (f == nullptr || len != 9 || !VersionHeader(f)) {
    LOG_RAW("%sHandleZorLoraVersion length false or header false! len = %d, header1 = %02x, header2 = %02x\n", kLogErr,
            len, ByteOr0(f, len, 0), ByteOr0(f, len, 1));
    return -1;
  }
  // The sum covers bytes 0 to 4 and sits at index 5, although the reply is nine bytes long; bytes
  // 6 to 8 are not examined.
  if (Sum8(f, 5) != f[5]) return -1;
  std::memcpy(version, f + 2, 3);
  return 0;
}

// The version buffer must hold six bytes for either length. It is written only after the checksum
// matches.
int CPacketProtocolZorLora::HandleZorLoraVersionNew(const char *reply, int len, char *version) {
  const unsigned char *f = U(reply);
  if (f == nullptr || (len != 9 && len != 8) || !VersionHeader(f)) {
    LOG_RAW("%sHandleZorLoraVersionNew length false or header false! len = %d, header1 = %02x, header2 = %02x\n",
            kLogErr, len, ByteOr0(f, len, 0), ByteOr0(f, len, 1));
    return -1;
  }
  if (Sum8(f, len - 1) != f[len - 1]) return -1;
  // Two header bytes and the sum are left out: nine bytes give six version bytes, eight give five,
  // and the sixth is then zeroed.
  std::memcpy(version, f + 2, static_cast<size_t>(len - 3));
  if (len == 8) version[5] = 0;
  return 0;
}
