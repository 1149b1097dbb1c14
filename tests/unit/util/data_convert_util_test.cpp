/*
 * Table-driven checks of the conversions between integers, byte buffers, hex text, dotted IP text
 * and strings of 0/1 flags. Writers run on buffers filled with 0xEE, so each case proves both the
 * bytes that are written and the neighbours that must stay untouched. Readers deliver through an
 * out-pointer and mostly return 0, so the value and the return code are checked separately.
 * Several cases pin down what happens to short, overlong or malformed text, which callers can't
 * learn from the return code.
 */
#include "util/data_convert_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using C = CDataConvertUtil;

// Runs fn on a buffer pre-filled with 0xEE so that bytes a converter must not
// touch show up as written.
Bytes Packed(size_t size, const std::function<void(unsigned char *)> &fn) {
  // The four extra bytes are a guard zone behind the converter's output; WithGuard adds the same
  // four to the expected value, so an overrun makes the vectors differ.
  Bytes out(size + 4, 0xEE);
  fn(out.data());
  return out;
}

// Takes ints so that tables can list plain hex literals; each value is cut to its low byte.
Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<unsigned char>(x));
  return b;
}

// Works on its own copy, so the table's expected value stays as written.
Bytes WithGuard(Bytes b) {
  b.insert(b.end(), 4, 0xEE);
  return b;
}

// size is the number of bytes the converter may write, without the guard that Packed adds.
struct PackCase {
  const char *name;
  size_t size;
  std::function<void(unsigned char *)> fn;
  Bytes expected;
};

// All rows put the high byte first except Uint32ToBytes4, which gives 78 56 34 12 for 0x12345678.
// The narrowing ones keep the low end: Uint32ToBytes2 gives 56 78, and Uint64ToBytes6 drops the
// top bytes 11 22.
TEST(DataConvertUtil, PackersWriteExactlyTheirBytes) {
  const uint32_t v32 = 0x12345678;
  const std::vector<PackCase> cases = {
      {"Uint16ToBytes2", 2, [](unsigned char *o) { C::Uint16ToBytes2(0xA1B2, o); }, B({0xA1, 0xB2})},
      {"Uint32ToBytes2", 2, [&](unsigned char *o) { C::Uint32ToBytes2(v32, o); }, B({0x56, 0x78})},
      {"UlToCharArray", 4, [&](unsigned char *o) { C::UlToCharArray(v32, o); }, B({0x12, 0x34, 0x56, 0x78})},
      {"Uint32ToBytes4Option", 4, [&](unsigned char *o) { C::Uint32ToBytes4Option(v32, o); },
       B({0x12, 0x34, 0x56, 0x78})},
      {"Uint32ToBytes4", 4, [&](unsigned char *o) { C::Uint32ToBytes4(&v32, o); }, B({0x78, 0x56, 0x34, 0x12})},
      {"Uint64ToBytes6", 6, [](unsigned char *o) { C::Uint64ToBytes6(0x1122334455667788ULL, o); },
       B({0x33, 0x44, 0x55, 0x66, 0x77, 0x88})},
      {"Uint64ToBytes8", 8, [](unsigned char *o) { C::Uint64ToBytes8(0x1122334455667788ULL, o); },
       B({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88})},
  };
  for (const auto &c : cases) EXPECT_EQ(Packed(c.size, c.fn), WithGuard(c.expected)) << c.name;
}

// Multi-byte input is read with the high byte first: 11 22 becomes 0x1122.
TEST(DataConvertUtil, Readers) {
  const unsigned char be[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  const unsigned char ffff[2] = {0xFF, 0xFF};
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  int i = 0;
  EXPECT_EQ(C::Bytes2ToUint16(&u16, be), 0);
  EXPECT_EQ(u16, 0x1122);
  // FF FF must come out as 65535 and not -1: despite the name there is no sign extension into the
  // int.
  EXPECT_EQ(C::Bytes2ToInt16(&i, ffff), 0);
  EXPECT_EQ(i, 65535);
  EXPECT_EQ(C::Bytes2ToUint32(&u32, ffff), 0);
  EXPECT_EQ(u32, 0xFFFFu);
  EXPECT_EQ(C::Bytes4ToUint32(&u32, be), 0);
  EXPECT_EQ(u32, 0x11223344u);
  u32 = 0;
  EXPECT_EQ(C::Bytes4ToDecimal(&u32, be + 4), 0);
  EXPECT_EQ(u32, 0x55667788u);
  EXPECT_EQ(C::CharArrayToUL(be), 0x11223344u);
  // Starting from all ones shows that the six-byte reader replaces the whole value: the top 16
  // bits must end up zero.
  u64 = ~0ULL;
  EXPECT_EQ(C::Bytes6ToUint64(&u64, be + 2), 0);
  EXPECT_EQ(u64, 0x0000334455667788ULL);

  const unsigned char two[2] = {0x00, 0x02};
  // Unlike the fixed-width readers, BytesToUint64 builds on what the target already holds: 1
  // combined with the bytes 00 02 gives 3. A caller that wants just the bytes must set the target
  // to 0 first, as the next case does.
  u64 = 1;
  EXPECT_EQ(C::BytesToUint64(&u64, two, 2), 0);
  EXPECT_EQ(u64, 3u);
  u64 = 0;
  C::BytesToUint64(&u64, be, 8);
  EXPECT_EQ(u64, 0x1122334455667788ULL);
  // A length of zero or below reads nothing and leaves the target at 7.
  u64 = 7;
  C::BytesToUint64(&u64, be, 0);
  C::BytesToUint64(&u64, be, -3);
  EXPECT_EQ(u64, 7u);
  u64 = 0;
  C::BytesToUint64(&u64, be, 12);  // clamped: never reads past eight bytes
  EXPECT_EQ(u64, 0x1122334455667788ULL);
}

// The fields are written back to back, so the 32-bit value starts at offset 2; the helpers must
// work at any byte offset, without relying on alignment.
TEST(DataConvertUtil, BigEndianFieldHelpers) {
  unsigned char b[8] = {};
  PutBe16(b, 0xA1B2);
  PutBe32(b + 2, 0x01020304u);
  EXPECT_EQ(std::vector<unsigned char>(b, b + 6), (std::vector<unsigned char>{0xA1, 0xB2, 1, 2, 3, 4}));
  EXPECT_EQ(GetBe16(b), 0xA1B2);
  EXPECT_EQ(GetBe32(b + 2), 0x01020304u);
  PutBe64(b, 0x0102030405060708ull);
  EXPECT_EQ(GetBe(b, 8), 0x0102030405060708ull);
  EXPECT_EQ(GetBe(b + 5, 3), 0x060708u);  // any width up to eight bytes
}

// Each swap changes the variable itself and also returns the new value. The signed cases move a
// set high bit into the sign position: 0x00FF becomes 0xFF00, which is -256 as int16_t, so the
// expected values need the casts.
TEST(DataConvertUtil, SwapEndianInPlace) {
  uint16_t u16 = 0x1234;
  EXPECT_EQ(C::SwapEndianUint16(&u16), 0x3412);
  EXPECT_EQ(u16, 0x3412);
  int16_t i16 = 0x00FF;
  EXPECT_EQ(C::SwapEndianInt16(&i16), static_cast<int16_t>(0xFF00));
  uint32_t u32 = 0x12345678;
  EXPECT_EQ(C::SwapEndianUint32(&u32), 0x78563412u);
  int32_t i32 = 0x11223380;
  EXPECT_EQ(C::SwapEndianInt32(&i32), static_cast<int32_t>(0x80332211u));
  EXPECT_EQ(i32, static_cast<int32_t>(0x80332211u));
}

TEST(DataConvertUtil, HexText) {
  const unsigned char data[3] = {0x00, 0xAB, 0x5F};
  EXPECT_EQ(C::BytesToHexString(data, 3), "00AB5F");
  EXPECT_EQ(C::BytesToHexString(data, 0), "");
  // A negative length is treated like zero and gives an empty string.
  EXPECT_EQ(C::BytesToHexString(data, -1), "");

  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  // Three bytes need seven chars: six digits at 0 to 5 and the terminator at 6. buf[7] keeping its
  // 'x' shows that nothing goes beyond that.
  C::convertUnCharToStr(buf, data, 3);
  EXPECT_STREQ(buf, "00AB5F");
  EXPECT_EQ(buf[7], 'x');
  std::memset(buf, 'x', sizeof buf);
  // With length 0 not even a terminator is written, so the caller's buffer keeps its old content
  // and can't be read as an empty string.
  C::convertUnCharToStr(buf, data, 0);
  EXPECT_EQ(buf[0], 'x');

  // The same text goes through both parsers because they differ on odd lengths and on characters
  // that aren't hex digits.
  struct HexCase {
    const char *text;
    Bytes strict;  // HexStringToBytes
    Bytes loose;   // convertStrToUnChar
  };
  // For "0a1B2" the strict parser drops the lone last digit, while the loose one turns it into 02.
  // For "G1zz" the strict one counts a bad character as a zero nibble, so "G1" gives 01, while the
  // loose one gives 00 for that pair.
  const std::vector<HexCase> cases = {
      {"0a1B2", B({0x0A, 0x1B}), B({0x0A, 0x1B, 0x02})},
      {"", B({}), B({})},
      {"F", B({}), B({0x0F})},
      {"ffEE", B({0xFF, 0xEE}), B({0xFF, 0xEE})},
      {"G1zz", B({0x01, 0x00}), B({0x00, 0x00})},
  };
  for (const auto &c : cases) {
    Bytes out(8, 0xEE);
    int n = C::HexStringToBytes(std::string(c.text), out.data());
    ASSERT_EQ(n, static_cast<int>(c.strict.size())) << c.text;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.strict) << c.text;
    // The byte after the last one written must still be 0xEE: neither parser appends a terminator.
    // The buffer has eight bytes, so index n exists in every row.
    EXPECT_EQ(out[n], 0xEE) << c.text;
    out.assign(8, 0xEE);
    n = C::convertStrToUnChar(c.text, out.data());
    ASSERT_EQ(n, static_cast<int>(c.loose.size())) << c.text;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.loose) << c.text;
    EXPECT_EQ(out[n], 0xEE) << c.text;
  }
  // A text with an embedded NUL is taken up to it.
  Bytes out(4, 0xEE);
  EXPECT_EQ(C::HexStringToBytes(std::string("AB\0CD", 5), out.data()), 1);
}

// StringToChars copies by the string's length, so the embedded NUL is carried over and len is 4.
// No terminator is added: dst[4] keeps its 'x', and the caller must rely on len.
TEST(DataConvertUtil, StringCopies) {
  char dst[8];
  std::memset(dst, 'x', sizeof dst);
  int len = -1;
  EXPECT_EQ(C::StringToChars(std::string("ab\0c", 4), dst, &len), 0);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(std::memcmp(dst, "ab\0c", 4), 0);
  EXPECT_EQ(dst[4], 'x');
  std::string s = "old";
  EXPECT_EQ(C::CharsToString(s, "new text"), 0);
  EXPECT_EQ(s, "new text");
}

// IpStrToBytes returns 0 for every row, even for text that is no address; CDatasCheck::IsIPAddress
// is the call that tells them apart.
TEST(DataConvertUtil, IpText) {
  struct IpCase {
    const char *text;
    Bytes expected;  // all 4 output bytes, pre-filled with 0xEE
  };
  // Only fields present in the text are written: "10.1" leaves the last two bytes at 0xEE, and an
  // empty text still writes one zero. A field keeps its low byte, so 256 becomes 0. Fields after
  // the fourth are ignored. A long field counts only its first seven digits: 1234567 is 0x12D687,
  // stored as 0x87.
  const std::vector<IpCase> cases = {
      {"192.168.1.20", B({0xC0, 0xA8, 0x01, 0x14})},
      {"10.1", B({0x0A, 0x01, 0xEE, 0xEE})},
      {"", B({0x00, 0xEE, 0xEE, 0xEE})},
      {"256.0.0.1", B({0x00, 0x00, 0x00, 0x01})},
      {"host.example", B({0x00, 0x00, 0xEE, 0xEE})},
      {"1.2.3.4.5.6", B({0x01, 0x02, 0x03, 0x04})},
      {"1234567890123.7", B({static_cast<unsigned char>(1234567 & 0xFF), 0x07, 0xEE, 0xEE})},
  };
  for (const auto &c : cases) {
    char out[8];
    std::memset(out, static_cast<char>(0xEE), sizeof out);
    EXPECT_EQ(C::IpStrToBytes(c.text, out), 0);
    EXPECT_EQ(Bytes(out, out + 4), c.expected) << c.text;
    EXPECT_EQ(Bytes(out + 4, out + 8), Bytes(4, 0xEE)) << c.text;
  }
  // The casts are needed where char is signed. The bytes must still print as 192 and 255, not as
  // negative numbers.
  const char ip[4] = {static_cast<char>(0xC0), static_cast<char>(0xA8), 0x01, 0x14};
  std::string s;
  EXPECT_EQ(C::IpBytesToStr(ip, s), 0);
  EXPECT_EQ(s, "192.168.1.20");
  const char high[4] = {static_cast<char>(0xFF), static_cast<char>(0x80), 0, 0};
  C::IpBytesToStr(high, s);
  EXPECT_EQ(s, "255.128.0.0");
}

// Character i stands for bit i, and the low eight bits live in the second byte. In "1000000010000"
// index 0 sets bit 0 of mask[1], and index 8 sets bit 0 of mask[0], giving 01 01. Characters other
// than '1' leave their bit clear, as in "x1".
TEST(DataConvertUtil, ChannelMask) {
  struct ChCase {
    std::string text;
    unsigned char b0, b1;
  };
  const std::vector<ChCase> cases = {
      {"1000000010000", 0x01, 0x01},
      {"1111111111111", 0x1F, 0xFF},
      {"", 0x00, 0x00},
      {"0000000000000001", 0x80, 0x00},
      {"x1", 0x00, 0x02},
      // Positions past the sixteenth have no bit and are never written.
      {std::string(16, '0') + std::string(40, '1'), 0x00, 0x00},
  };
  for (const auto &c : cases) {
    char out[6];
    std::memset(out, static_cast<char>(0xEE), sizeof out);
    // The mask sits in the middle of the buffer so that a write before it, as well as one after
    // it, hits a checked 0xEE byte.
    char *mask = out + 2;
    EXPECT_EQ(C::ChannelStrToBytes(c.text, mask), 0);
    EXPECT_EQ(static_cast<unsigned char>(mask[0]), c.b0) << c.text;
    EXPECT_EQ(static_cast<unsigned char>(mask[1]), c.b1) << c.text;
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xEE);
    EXPECT_EQ(static_cast<unsigned char>(out[1]), 0xEE);
    EXPECT_EQ(static_cast<unsigned char>(out[4]), 0xEE);
  }
  // The way back gives 13 characters, lowest bit first: eight from the second byte, then five from
  // the first.
  const char bytes[2] = {0x01, 0x01};
  std::string s;
  EXPECT_EQ(C::ChannelBytesToStr(bytes, s), 0);
  EXPECT_EQ(s, "1000000010000");
  const char full[2] = {static_cast<char>(0xFF), static_cast<char>(0xFF)};
  C::ChannelBytesToStr(full, s);
  EXPECT_EQ(s, "1111111111111");  // bits 5..7 of byte 0 are not shown
}

// The first character is the lowest bit: "01" gives 0x02. Characters after the eighth are ignored,
// so twelve ones give 0xFF and the next byte stays untouched.
TEST(DataConvertUtil, WifiScanDataType) {
  struct WCase {
    std::string text;
    unsigned char value;
  };
  const std::vector<WCase> cases = {
      {"10000001", 0x81}, {"", 0x00}, {"01", 0x02}, {"111111111111", 0xFF}, {"0000000a", 0x00}};
  for (const auto &c : cases) {
    char out[2] = {static_cast<char>(0xEE), static_cast<char>(0xEE)};
    EXPECT_EQ(C::WifiScanDataTypeStrToBytes(c.text, out), 0);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), c.value) << c.text;
    EXPECT_EQ(static_cast<unsigned char>(out[1]), 0xEE);
  }
  const char v = static_cast<char>(0x81);
  std::string s;
  EXPECT_EQ(C::WifiScanDataTypeBytesToStr(&v, s), 0);
  EXPECT_EQ(s, "10000001");
}

// Returns 0 for a valid address and -1 otherwise, so the result must not be used directly as a
// truth value. Exactly four fields from 0 to 255 are accepted, with no blanks around them.
TEST(DatasCheck, IsIPAddress) {
  struct IpCheck {
    const char *text;
    int expected;
  };
  const std::vector<IpCheck> cases = {
      {"10.0.0.1", 0},     {"255.255.255.255", 0}, {"0.0.0.0", 0},   {"10.0.0", -1},
      {"10.0.0.256", -1},  {"10.0.0.1.2", -1},     {"", -1},         {"server.example.com", -1},
      {"localhost", -1},   {" 10.0.0.1", -1},      {"10.0.0.1 ", -1}, {"1.2.3.-4", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(CDatasCheck::IsIPAddress(c.text), c.expected) << '"' << c.text << '"';
}

}  // namespace
