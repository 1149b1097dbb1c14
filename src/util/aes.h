#ifndef ZOR_UTIL_AES_H
#define ZOR_UTIL_AES_H

// Frame cipher: AES-128 (FIPS-197) in CBC mode with PKCS#7 padding, in place,
// over the body behind the 9-byte frame prefix of a platform frame.

#include <cstdint>

constexpr int AES_BLOCKLEN = 16;
constexpr int AES_KEYLEN = 16;
constexpr int AES_keyExpSize = 176;  // the 11 round keys of AES-128


struct AES_ctx {
  uint8_t RoundKey[AES_keyExpSize];
  uint8_t Iv[AES_BLOCKLEN];
};

class CAES {
 public:
  // Supplies the key of a socket_key (the session key of links 1 to 3, the
  // default key for any other value) and the IV_VALUE. Installed once at
  // start-up by the settings store; until then key and IV are all zero.
  using KeyProvider = void (*)(char socket_key, unsigned char key[AES_KEYLEN], unsigned char iv[AES_BLOCKLEN]);
  // nullptr installs the all-zero default; returns the provider it replaced.
  static KeyProvider SetKeyProvider(KeyProvider provider);

  CAES() {}
  ~CAES() {}

  // Mode 0 or 3: writes the body length into bytes 3..6 and returns it. Else
  // pads and encrypts the body (the buffer holds *total_len + 16 bytes), writes
  // the padded body length into bytes 3..6 and returns the new *total_len.
  // A frame shorter than its prefix is refused with -1 and left untouched.
  static int AES_CBC_encrypt_Datas(unsigned char *frame, int *total_len, char socket_key);
  // 0 when the frame may be parsed (padding stripped from *total_len), -1 when
  // an encrypted frame is rejected; bytes 3..6 keep the received length.
  static int AES_CBC_decrypt_Datas(unsigned char *frame, int *total_len, char socket_key);
  static int AES_CBC_encrypt_Datas(char *frame, int *total_len, char socket_key) {
    return AES_CBC_encrypt_Datas(reinterpret_cast<unsigned char *>(frame), total_len, socket_key);
  }
  static int AES_CBC_decrypt_Datas(char *frame, int *total_len, char socket_key) {
    return AES_CBC_decrypt_Datas(reinterpret_cast<unsigned char *>(frame), total_len, socket_key);
  }

  // Building blocks: FIPS-197 AES-128 and SP 800-38A CBC.
  static void AES_init_ctx_iv(AES_ctx *ctx, const uint8_t *key, const uint8_t *iv);
  static void AES_ctx_set_iv(AES_ctx *ctx, const uint8_t *iv);
  static void AES_CBC_encrypt_buffer(AES_ctx *ctx, uint8_t *data, uint32_t len);
  static void AES_CBC_decrypt_buffer(AES_ctx *ctx, uint8_t *data, uint32_t len);

  static void KeyExpansion(uint8_t *round_keys, const uint8_t *key);
  static void Cipher(uint8_t *state, const uint8_t *round_keys);
  static void InvCipher(uint8_t *state, const uint8_t *round_keys);
  static void AddRoundKey(uint8_t round, uint8_t *state, const uint8_t *round_keys);
  static void SubBytes(uint8_t *state);
  static void ShiftRows(uint8_t *state);
  static void MixColumns(uint8_t *state);
  static void InvSubBytes(uint8_t *state);
  static void InvShiftRows(uint8_t *state);
  static void InvMixColumns(uint8_t *state);
  static uint8_t xtime(uint8_t x);
  static void XorWithIv(uint8_t *block, const uint8_t *iv);

  // dst receives len bytes plus p = 16 - len % 16 bytes of value p.
  static void PKCS5Padding(const uint8_t *src, int len, uint8_t *dst, int *out_len);
  // 0 and the unpadded bytes in dst when the padding checks (a last byte of 0
  // strips nothing), else -1.
  static int InvPKCS5Padding(const uint8_t *src, int len, uint8_t *dst, int *out_len);
  // Lowercase hex of len bytes and a newline.
  static void phex(const uint8_t *data, int len);
};

#endif
