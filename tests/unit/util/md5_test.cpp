/*
 * Checks the MD5 code against the published RFC 1321 digests and against OpenSSL as an independent
 * reference. A digest takes one MD5Init, any number of MD5Update calls, including none, and one
 * MD5Final that writes 16 bytes. The context carries partial blocks from one update to the next,
 * which is why the same message is fed in many piece sizes.
 */
#include "util/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Lowercase and high nibble first, the form in which the expected digests are written.
std::string Hex(const unsigned char *d, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

// Feeds the message in a single update, so the piecewise test is what covers partial blocks.
std::string Md5Whole(const std::string &msg) {
  MD5Context ctx;
  unsigned char digest[16];
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char *>(msg.data()), static_cast<unsigned>(msg.size()));
  MD5Final(&ctx, digest);
  return Hex(digest, 16);
}

TEST(Md5, Rfc1321TestSuite) {
  const std::vector<std::pair<std::string, std::string>> suite = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &c : suite) EXPECT_EQ(Md5Whole(c.first), c.second) << '"' << c.first << '"';
}

TEST(Md5, FinalWithoutUpdateIsEmptyDigest) {
  MD5Context ctx;
  unsigned char digest[16];
  MD5Init(&ctx);
  MD5Final(&ctx, digest);
  EXPECT_EQ(Hex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

// EVP_Digest does the whole computation in one call and sets n to the digest length, 16 for MD5.
std::string Oracle(const std::vector<unsigned char> &msg) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(msg.data(), msg.size(), digest, &n, EVP_md5(), nullptr);
  return Hex(digest, n);
}

TEST(Md5, PiecewiseFeedingGivesTheSameDigest) {
  // The default-style fixed seed makes a failure repeatable. Padding needs one byte plus an
  // eight-byte length, so 55 bytes still fit one 64-byte block and 56 need a second; 119 and 120
  // are the same border one block later.
  std::mt19937 rng(1321);
  // Lengths around the block and padding boundaries, and the size of the parameter file.
  for (size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 540u, 1000u}) {
    std::vector<unsigned char> msg(len);
    for (auto &b : msg) b = static_cast<unsigned char>(rng());
    const std::string expected = Oracle(msg);
    for (unsigned piece = 1; piece <= 64; ++piece) {
      MD5Context ctx;
      unsigned char digest[16];
      MD5Init(&ctx);
      // The last piece may be shorter: 65 bytes in pieces of 64 are fed as 64 and 1. With len 0
      // there is no update at all.
      for (size_t off = 0; off < len; off += piece) {
        unsigned n = static_cast<unsigned>(std::min<size_t>(piece, len - off));
        MD5Update(&ctx, msg.data() + off, n);
      }
      MD5Final(&ctx, digest);
      ASSERT_EQ(Hex(digest, 16), expected) << "len " << len << " piece " << piece;
    }
  }
}

// The length argument counts bytes, not words: 8 covers both words in either direction.
TEST(Md5, EncodeDecodeAreLittleEndian) {
  const uint32_t words[2] = {0x04030201, 0xDDCCBBAA};
  unsigned char bytes[8];
  MD5Encode(bytes, words, 8);
  EXPECT_EQ(Hex(bytes, 8), "01020304aabbccdd");
  uint32_t back[2];
  MD5Decode(back, bytes, 8);
  EXPECT_EQ(back[0], words[0]);
  EXPECT_EQ(back[1], words[1]);
}

}  // namespace
