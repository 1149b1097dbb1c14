#ifndef ZOR_UTIL_DATA_CONVERT_UTIL_H
#define ZOR_UTIL_DATA_CONVERT_UTIL_H

// Byte and text converters of every wire and log format. All packers and
// readers are big-endian except Uint32ToBytes4. Buffers belong to the caller,
// who sizes them; no converter keeps state, so all may run on any thread.

#include <cstdint>
#include <string>

// Big-endian fields of fixed-layout frames as expressions: n bytes (at most 8),
// most significant first. The converters below are built on them.
inline void PutBe(void *out, uint64_t value, int n) {
  unsigned char *p = static_cast<unsigned char *>(out);
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
}
inline uint64_t GetBe(const void *in, int n) {
  const unsigned char *p = static_cast<const unsigned char *>(in);
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
inline void PutBe16(void *out, uint16_t value) { PutBe(out, value, 2); }
inline void PutBe32(void *out, uint32_t value) { PutBe(out, value, 4); }
inline void PutBe64(void *out, uint64_t value) { PutBe(out, value, 8); }
inline uint16_t GetBe16(const void *in) { return static_cast<uint16_t>(GetBe(in, 2)); }
inline uint32_t GetBe32(const void *in) { return static_cast<uint32_t>(GetBe(in, 4)); }

class CDataConvertUtil {
 public:
  CDataConvertUtil() {}
  ~CDataConvertUtil() {}

  // Integer packers (out receives the bytes).
  static int Uint16ToBytes2(uint16_t value, unsigned char *out);
  static int Uint32ToBytes2(uint32_t value, unsigned char *out);  // low 16 bits
  static void UlToCharArray(uint32_t value, unsigned char *out);
  static int Uint32ToBytes4Option(uint32_t value, unsigned char *out);
  static int Uint32ToBytes4(const uint32_t *value, unsigned char *out);  // little-endian
  static int Uint64ToBytes6(uint64_t value, unsigned char *out);  // low 48 bits
  static int Uint64ToBytes8(uint64_t value, unsigned char *out);

  // Integer readers.
  static int Bytes2ToUint16(uint16_t *out, const unsigned char *in);
  static int Bytes2ToInt16(int *out, const unsigned char *in);  // 0..65535, no sign
  static int Bytes2ToUint32(uint32_t *out, const unsigned char *in);
  static int Bytes4ToUint32(uint32_t *out, const unsigned char *in);
  static int Bytes4ToDecimal(uint32_t *out, const unsigned char *in);
  static uint32_t CharArrayToUL(const unsigned char *in);
  static int Bytes6ToUint64(uint64_t *out, const unsigned char *in);
  // Adds the value of in[0..len-1] to *out; callers clear *out first.
  static int BytesToUint64(uint64_t *out, const unsigned char *in, int len);

  static int16_t SwapEndianInt16(int16_t *value);
  static uint16_t SwapEndianUint16(uint16_t *value);
  static int32_t SwapEndianInt32(int32_t *value);
  static uint32_t SwapEndianUint32(uint32_t *value);

  // Text converters.
  static std::string BytesToHexString(const unsigned char *data, int len);
  static void convertUnCharToStr(char *buf, const unsigned char *data, int len);
  static int convertStrToUnChar(const char *text, unsigned char *out);
  static int HexStringToBytes(const std::string &text, unsigned char *out);
  static int StringToChars(const std::string &text, char *dst, int *len);
  static int CharsToString(std::string &dst, const char *text);
  static int IpStrToBytes(const std::string &text, char *out);
  static int IpBytesToStr(const char *ip4, std::string &dst);
  static int ChannelStrToBytes(const std::string &text, char *out);
  static int ChannelBytesToStr(const char *in, std::string &dst);
  static int WifiScanDataTypeStrToBytes(const std::string &text, char *out);
  static int WifiScanDataTypeBytesToStr(const char *in, std::string &dst);

  // The same operations for buffers held as char (receive buffers, frames).
  static int Uint16ToBytes2(uint16_t value, char *out) { return Uint16ToBytes2(value, U(out)); }
  static int Uint32ToBytes2(uint32_t value, char *out) { return Uint32ToBytes2(value, U(out)); }
  static void UlToCharArray(uint32_t value, char *out) { UlToCharArray(value, U(out)); }
  static int Uint32ToBytes4Option(uint32_t value, char *out) { return Uint32ToBytes4Option(value, U(out)); }
  static int Uint32ToBytes4(const uint32_t *value, char *out) { return Uint32ToBytes4(value, U(out)); }
  static int Uint64ToBytes6(uint64_t value, char *out) { return Uint64ToBytes6(value, U(out)); }
  static int Uint64ToBytes8(uint64_t value, char *out) { return Uint64ToBytes8(value, U(out)); }
  static int Bytes2ToUint16(uint16_t *out, const char *in) { return Bytes2ToUint16(out, U(in)); }
  static int Bytes2ToInt16(int *out, const char *in) { return Bytes2ToInt16(out, U(in)); }
  static int Bytes2ToUint32(uint32_t *out, const char *in) { return Bytes2ToUint32(out, U(in)); }
  static int Bytes4ToUint32(uint32_t *out, const char *in) { return Bytes4ToUint32(out, U(in)); }
  static int Bytes4ToDecimal(uint32_t *out, const char *in) { return Bytes4ToDecimal(out, U(in)); }
  static uint32_t CharArrayToUL(const char *in) { return CharArrayToUL(U(in)); }
  static int Bytes6ToUint64(uint64_t *out, const char *in) { return Bytes6ToUint64(out, U(in)); }
  static int BytesToUint64(uint64_t *out, const char *in, int len) { return BytesToUint64(out, U(in), len); }
  static std::string BytesToHexString(const char *data, int len) { return BytesToHexString(U(data), len); }
  static void convertUnCharToStr(char *buf, const char *data, int len) { convertUnCharToStr(buf, U(data), len); }
  static int convertStrToUnChar(const char *text, char *out) { return convertStrToUnChar(text, U(out)); }
  static int HexStringToBytes(const std::string &text, char *out) { return HexStringToBytes(text, U(out)); }

 private:
  static unsigned char *U(char *p) { return reinterpret_cast<unsigned char *>(p); }
  static const unsigned char *U(const char *p) { return reinterpret_cast<const unsigned char *>(p); }
};

class CDatasCheck {
 public:
  CDatasCheck() {}
  ~CDatasCheck() {}

  // 0 for dotted-quad IPv4 text, -1 otherwise (callers then resolve it as a host name).
  static int IsIPAddress(const std::string &text);
};

#endif
