/*
 * Computes MD5 digests piece by piece: MD5Init loads the starting state, MD5Update may follow
 * repeatedly with data of any size, and MD5Final pads the message and writes the digest. Full
 * 64-byte blocks go through MD5Transform at once, while a remainder waits in the context's buffer.
 * The bit count also gives the write position in that buffer. MD5Final clears the context, so
 * another message needs MD5Init first.
 */
#include "util/md5.h"

#include <cstring>

namespace {

constexpr unsigned kBlock = 64;
constexpr unsigned kLengthAt = 56;  // padding runs up to 56 mod 64, then the bit count

// Per-round shift amounts and the sine-derived constants of RFC 1321.
constexpr unsigned kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must lie in 1..31, as the entries of kShift do; 0 would shift a 32-bit value by 32, which is
// undefined.
uint32_t RotateLeft(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void MD5Init(MD5Context *context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  std::memset(context->buffer, 0, sizeof context->buffer);
}

void MD5Update(MD5Context *context, const unsigned char *data, unsigned len) {
  // Bits to bytes, then modulo 64: after 100 bytes the count is 800, 800 >> 3 is 100, and 100 & 63
  // leaves 36 bytes buffered.
  unsigned index = (context->count[0] >> 3) & (kBlock - 1);
  uint32_t bits = static_cast<uint32_t>(len) << 3;
  context->count[0] += bits;
  // A sum smaller than its addend means the low word wrapped, so one is carried into the high
  // word.
  if (context->count[0] < bits) context->count[1]++;
  // The top three bits of len, lost in the shift by 3, belong to the high word.
  context->count[1] += static_cast<uint32_t>(len) >> 29;

  unsigned part = kBlock - index;
  unsigned i = 0;
  if (len >= part) {
    std::memcpy(&context->buffer[index], data, part);
    MD5Transform(context->state, context->buffer);
    for (i = part; i + kBlock - 1 < len; i += kBlock) MD5Transform(context->state, &data[i]);
    index = 0;
  }
  if (len > i) std::memcpy(&context->buffer[index], &data[i], len - i);
}

void MD5Final(MD5Context *context, unsigned char digest[16]) {
  static const unsigned char kPadding[kBlock] = {0x80};
  unsigned char bits[8];
  // The length is saved before padding, because the MD5Update calls below advance count as well.
  MD5Encode(bits, context->count, 8);
  unsigned index = (context->count[0] >> 3) & (kBlock - 1);
  // Adds 1 to 64 bytes: index 36 takes 20 to reach 56, while index 60 takes 60, finishing this
  // block and reaching 56 in the next.
  unsigned pad_len = index < kLengthAt ? kLengthAt - index : kBlock + kLengthAt - index;
  MD5Update(context, kPadding, pad_len);
  MD5Update(context, bits, 8);
  MD5Encode(digest, context->state, 16);
  // The context holds message bytes; leave nothing of them behind.
  std::memset(context, 0, sizeof *context);
}

void MD5Transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  MD5Decode(x, block, kBlock);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (unsigned i = 0; i < 64; ++i) {
    unsigned round = i / 16;
    uint32_t f;
    unsigned g;
    // Each round has its own mixing function and its own order of reading the 16 words: for i =
    // 17, g is 86 % 16 = 6.
    switch (round) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (b & d) | (c & ~d); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    uint32_t next = b + RotateLeft(a + f + x[g] + kT[i], kShift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void MD5Encode(unsigned char *output, const uint32_t *input, unsigned len) {
  for (unsigned i = 0, j = 0; j < len; ++i, j += 4) {
    // Low byte first: 0x67452301 is written as 01 23 45 67.
    output[j] = static_cast<unsigned char>(input[i] & 0xff);
    output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xff);
    output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xff);
    output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xff);
  }
}

void MD5Decode(uint32_t *output, const unsigned char *input, unsigned len) {
  for (unsigned i = 0, j = 0; j < len; ++i, j += 4)
    output[i] = static_cast<uint32_t>(input[j]) | (static_cast<uint32_t>(input[j + 1]) << 8) |
                (static_cast<uint32_t>(input[j + 2]) << 16) | (static_cast<uint32_t>(input[j + 3]) << 24);
}
