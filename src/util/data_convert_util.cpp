/*
 * Converts between integers, raw bytes and the text forms of hex data, IPv4 addresses and bit
 * masks. Most integer conversions go through PutBe and GetBe with the field width; the text
 * conversions work character by character and mostly tolerate malformed input instead of reporting
 * it. The functions keep no state and write into buffers that the caller must size, since no
 * capacity is passed. The int results are mostly a constant 0, except where a function returns a
 * byte count or, in the address check, a verdict.
 */
#include "util/data_convert_util.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Channel masks hold sixteen positions in their two bytes.
constexpr size_t kChannelPositions = 16;
// Length of the text that ChannelBytesToStr produces: eight positions from the low byte and five
// from the high byte.
constexpr size_t kChannelTextLen = 13;
constexpr size_t kWifiScanTypeBits = 8;
// Each dotted part is collected in a buffer of this size, terminator included.
constexpr size_t kIpPartBuf = 8;
constexpr int kIpBytes = 4;

// Value of one hexadecimal digit, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

int CDataConvertUtil::Uint16ToBytes2(uint16_t value, unsigned char *out) {
  PutBe(out, value, 2);
  return 0;
}

int CDataConvertUtil::Uint32ToBytes2(uint32_t value, unsigned char *out) {
  // Only the low 16 bits are written: 0x12345 is stored as 0x2345.
  PutBe(out, value & 0xFFFF, 2);
  return 0;
}

void CDataConvertUtil::UlToCharArray(uint32_t value, unsigned char *out) { PutBe(out, value, 4); }

int CDataConvertUtil::Uint32ToBytes4Option(uint32_t value, unsigned char *out) {
  PutBe(out, value, 4);
  return 0;
}

// Writes the low byte first, so 0x12345678 becomes 78 56 34 12. It is not interchangeable with
// Uint32ToBytes4Option, which goes through PutBe.
int CDataConvertUtil::Uint32ToBytes4(const uint32_t *value, unsigned char *out) {
  uint32_t v = *value;
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
  return 0;
}

int CDataConvertUtil::Uint64ToBytes6(uint64_t value, unsigned char *out) {
  PutBe(out, value, 6);
  return 0;
}

int CDataConvertUtil::Uint64ToBytes8(uint64_t value, unsigned char *out) {
  PutBe(out, value, 8);
  return 0;
}

int CDataConvertUtil::Bytes2ToUint16(uint16_t *out, const unsigned char *in) {
  *out = static_cast<uint16_t>(GetBe(in, 2));
  return 0;
}

int CDataConvertUtil::Bytes2ToInt16(int *out, const unsigned char *in) {
  *out = static_cast<int>(GetBe(in, 2));
  return 0;
}

int CDataConvertUtil::Bytes2ToUint32(uint32_t *out, const unsigned char *in) {
  *out = static_cast<uint32_t>(GetBe(in, 2));
  return 0;
}

int CDataConvertUtil::Bytes4ToUint32(uint32_t *out, const unsigned char *in) {
  *out = static_cast<uint32_t>(GetBe(in, 4));
  return 0;
}

int CDataConvertUtil::Bytes4ToDecimal(uint32_t *out, const unsigned char *in) {
  return Bytes4ToUint32(out, in);
}

uint32_t CDataConvertUtil::CharArrayToUL(const unsigned char *in) {
  return static_cast<uint32_t>(GetBe(in, 4));
}

int CDataConvertUtil::Bytes6ToUint64(uint64_t *out, const unsigned char *in) {
  *out = GetBe(in, 6);
  return 0;
}

// Adds to the value already in *out, so the caller must set it to 0 for a plain conversion. A len
// of 0 or less leaves it unchanged.
int CDataConvertUtil::BytesToUint64(uint64_t *out, const unsigned char *in, int len) {
  if (len <= 0) return 0;
  // More than eight bytes cannot fit the value; callers pass at most eight.
  if (len > 8) len = 8;
  *out += GetBe(in, len);
  return 0;
}

// Swaps in place and also returns the result. The bits pass through an unsigned copy so that the
// shifts do not act on a negative number.
int16_t CDataConvertUtil::SwapEndianInt16(int16_t *value) {
  uint16_t u;
  std::memcpy(&u, value, sizeof u);
  u = SwapEndianUint16(&u);
  std::memcpy(value, &u, sizeof u);
  return *value;
}

uint16_t CDataConvertUtil::SwapEndianUint16(uint16_t *value) {
  *value = static_cast<uint16_t>((*value >> 8) | (*value << 8));
  return *value;
}

int32_t CDataConvertUtil::SwapEndianInt32(int32_t *value) {
  uint32_t u;
  std::memcpy(&u, value, sizeof u);
  u = SwapEndianUint32(&u);
  std::memcpy(value, &u, sizeof u);
  return *value;
}

uint32_t CDataConvertUtil::SwapEndianUint32(uint32_t *value) {
  // The copy keeps the original while *value is rewritten: 0x11223344 becomes 0x44332211.
  uint32_t v = *value;
  *value = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  return *value;
}

std::string CDataConvertUtil::BytesToHexString(const unsigned char *data, int len) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (len <= 0) return std::string();
  // The string gets its full size first and the digits are then set by index: bytes 0A F3 give
  // "0AF3".
  std::string s(static_cast<size_t>(len) * 2, '0');
  for (int i = 0; i < len; ++i) {
    s[2 * i] = kDigits[data[i] >> 4];
    s[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
  return s;
}

void CDataConvertUtil::convertUnCharToStr(char *buf, const unsigned char *data, int len) {
  if (len <= 0) return;
  // Each call writes two digits and a terminator, which the next call overwrites, so buf needs 2 *
  // len + 1 bytes. With a len of 0 or less buf is not even terminated.
  for (int i = 0; i < len; ++i) std::snprintf(buf + 2 * i, 3, "%02X", data[i]);
}

// Accepts an odd number of digits, the last one forming a byte by itself: "ABC" gives AB 0C and
// returns 2. out therefore needs room for half the text length, rounded up.
int CDataConvertUtil::convertStrToUnChar(const char *text, unsigned char *out) {
  size_t n = std::strlen(text);
  int count = 0;
  for (size_t i = 0; i < n; i += 2) {
    // A pair is read as one hexadecimal number: its leading digits count,
    // reading stops at the first character that is not a digit.
    unsigned v = 0;
    for (size_t k = i; k < i + 2 && k < n; ++k) {
      int d = HexDigit(text[k]);
      if (d < 0) break;
      v = v * 16 + static_cast<unsigned>(d);
    }
    out[count++] = static_cast<unsigned char>(v);
  }
  return count;
}

// Differs from convertStrToUnChar on irregular input: an odd last digit is dropped, and a bad
// character counts as a 0 digit in its own place. "ABC" gives only AB, and "1G" gives 0x10 where
// the other function gives 0x01.
int CDataConvertUtil::HexStringToBytes(const std::string &text, unsigned char *out) {
  size_t n = std::strlen(text.c_str());
  size_t pairs = n / 2;
  for (size_t i = 0; i < pairs; ++i) {
    int hi = HexDigit(text[2 * i]);
    int lo = HexDigit(text[2 * i + 1]);
    out[i] = static_cast<unsigned char>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo));
  }
  return static_cast<int>(pairs);
}

int CDataConvertUtil::StringToChars(const std::string &text, char *dst, int *len) {
  // Copies no terminator, so the length in *len is the only mark of the end; zero bytes inside
  // text are copied too.
  std::memcpy(dst, text.data(), text.size());
  *len = static_cast<int>(text.size());
  return 0;
}

int CDataConvertUtil::CharsToString(std::string &dst, const char *text) {
  dst = text;
  return 0;
}

int CDataConvertUtil::IpStrToBytes(const std::string &text, char *out) {
  char part[kIpPartBuf];
  size_t used = 0;
  int written = 0;
  auto flush = [&]() {
    part[used] = '\0';
    if (written < kIpBytes) out[written++] = static_cast<char>(std::atoi(part) & 0xFF);
    used = 0;
  };
  for (char c : text) {
    if (c == '.') {
      flush();
    } else if (used + 1 < kIpPartBuf) {
      part[used++] = c;
    }
  }
  // The last part has no dot after it, so it is stored here.
  flush();
  return 0;
}

int CDataConvertUtil::IpBytesToStr(const char *ip4, std::string &dst) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", static_cast<unsigned char>(ip4[0]),
                static_cast<unsigned char>(ip4[1]), static_cast<unsigned char>(ip4[2]),
                static_cast<unsigned char>(ip4[3]));
  dst = buf;
  return 0;
}

int CDataConvertUtil::ChannelStrToBytes(const std::string &text, char *out) {
  unsigned char mask[2] = {0, 0};
  // Positions past the sixteenth have no bit in the two mask bytes.
  size_t n = text.size() < kChannelPositions ? text.size() : kChannelPositions;
  for (size_t i = 0; i < n; ++i) {
    // Characters 0 to 7 go to the second byte and 8 to 15 to the first, lowest bit first.
    // "1000000010000" sets bit 0 in both, giving 01 01. A character other than '1' leaves its bit
    // clear, as does a missing one.
    if (text[i] == '1') mask[1 - i / 8] |= static_cast<unsigned char>(1u << (i % 8));
  }
  out[0] = static_cast<char>(mask[0]);
  out[1] = static_cast<char>(mask[1]);
  return 0;
}

// Reverses the mapping of ChannelStrToBytes for thirteen positions; the top three bits of in[0] do
// not appear in the text.
int CDataConvertUtil::ChannelBytesToStr(const char *in, std::string &dst) {
  std::string s(kChannelTextLen, '0');
  unsigned char lo = static_cast<unsigned char>(in[1]);
  unsigned char hi = static_cast<unsigned char>(in[0]);
  for (size_t i = 0; i < 8; ++i)
    if (lo & (1u << i)) s[i] = '1';
  for (size_t j = 0; j < kChannelTextLen - 8; ++j)
    if (hi & (1u << j)) s[8 + j] = '1';
  dst = s;
  return 0;
}

// Character i sets bit i, so the leftmost character is the lowest bit: "10100000" gives 0x05.
// Characters after the eighth are ignored.
int CDataConvertUtil::WifiScanDataTypeStrToBytes(const std::string &text, char *out) {
  unsigned char v = 0;
  size_t n = text.size() < kWifiScanTypeBits ? text.size() : kWifiScanTypeBits;
  for (size_t i = 0; i < n; ++i)
    if (text[i] == '1') v |= static_cast<unsigned char>(1u << i);
  *out = static_cast<char>(v);
  return 0;
}

// Writes the lowest bit first, as WifiScanDataTypeStrToBytes reads it: 0x05 gives "10100000".
int CDataConvertUtil::WifiScanDataTypeBytesToStr(const char *in, std::string &dst) {
  std::string s(kWifiScanTypeBits, '0');
  unsigned char v = static_cast<unsigned char>(*in);
  for (size_t i = 0; i < kWifiScanTypeBits; ++i)
    if (v & (1u << i)) s[i] = '1';
  dst = s;
  return 0;
}

// Returns 0 for a valid address and -1 otherwise, so the result must not be used as a truth value.
// inet_pton wants all four decimal parts, each at most 255: "10.1" is refused here although
// IpStrToBytes would accept it.
int CDatasCheck::IsIPAddress(const std::string &text) {
  struct in_addr addr;
  return inet_pton(AF_INET, text.c_str(), &addr) == 1 ? 0 : -1;
}
