#ifndef ZOR_UTIL_MD5_H
#define ZOR_UTIL_MD5_H

// MD5 (RFC 1321) with the RFC's reference interface, except that MD5Final takes
// the context first and the digest second.

#include <cstdint>

struct MD5Context {
  uint32_t count[2];   // message length in bits, low word first
  uint32_t state[4];
  unsigned char buffer[64];
};

void MD5Init(MD5Context *context);
void MD5Update(MD5Context *context, const unsigned char *data, unsigned len);
void MD5Final(MD5Context *context, unsigned char digest[16]);

// The RFC's block function and its little-endian word/byte conversions.
void MD5Transform(uint32_t state[4], const unsigned char block[64]);
void MD5Encode(unsigned char *output, const uint32_t *input, unsigned len);
void MD5Decode(uint32_t *output, const unsigned char *input, unsigned len);

#endif
