/*
 * Encrypts and decrypts the body of a platform frame in place, leaving the prefix readable. The
 * two frame functions look at the mode byte first; for an encrypted mode they get key and IV from
 * the installed provider, expand the key into a context on the stack and run the CBC loops, which
 * call Cipher or InvCipher for each 16-byte block. No cipher context is carried from one frame to
 * the next, and the provider pointer is the only mutable state that calls share. The S-boxes are
 * built at compile time.
 */
#include "util/aes.h"

#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "util/data_convert_util.h"
#include "util/log.h"
#include "util/platform_wire.h"

namespace {

constexpr int kNb = 4;   // columns of the state
constexpr int kNk = 4;   // 32-bit words of the key
constexpr int kNr = 10;  // rounds of AES-128

// Multiplies in GF(2^8) by shift and add: for each set bit of b the current multiple of a is XORed
// into p, then a is doubled and, if its top bit was set, reduced with 0x1B. Mul(0x80, 2) doubles
// 0x80 to 0x1B and returns that.
constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  for (int i = 0; i < 8; ++i) {
    if (b & 1) p = static_cast<uint8_t>(p ^ a);
    bool hi = a & 0x80;
    a = static_cast<uint8_t>(a << 1);
    if (hi) a = static_cast<uint8_t>(a ^ 0x1B);
    b = static_cast<uint8_t>(b >> 1);
  }
  return p;
}

constexpr uint8_t Rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

// The S-box of FIPS-197 section 5.1.1: the multiplicative inverse in GF(2^8)
// followed by the affine transformation. The inverses come from the powers of
// the generator 3 (x^-1 = 3^(255 - log3 x)), a few thousand steps instead of a
// search per byte, so that every compiler's constant evaluation finishes.
constexpr std::array<uint8_t, 256> MakeSbox() {
  std::array<uint8_t, 256> power{};
  std::array<uint8_t, 256> log{};
  uint8_t p = 1;
  for (int i = 0; i < 255; ++i) {
    power[i] = p;
    log[p] = static_cast<uint8_t>(i);
    p = Mul(p, 3);
  }
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    // Zero has no inverse and maps to 0, so s[0] is 0x63. The modulo matters for x = 1: its log is
    // 0, and power[255] was never filled, while 255 % 255 reads power[0] = 1 and gives s[1] =
    // 0x7C.
    uint8_t inv = x == 0 ? 0 : power[(255 - log[x]) % 255];
    s[x] = static_cast<uint8_t>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
  }
  return s;
}

constexpr std::array<uint8_t, 256> MakeInvSbox(const std::array<uint8_t, 256> &s) {
  std::array<uint8_t, 256> inv{};
  for (int x = 0; x < 256; ++x) inv[s[x]] = static_cast<uint8_t>(x);
  return inv;
}

constexpr std::array<uint8_t, 256> kSbox = MakeSbox();
constexpr std::array<uint8_t, 256> kInvSbox = MakeInvSbox(kSbox);
constexpr uint8_t kRcon[kNr] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

void ZeroKey(char, unsigned char key[AES_KEYLEN], unsigned char iv[AES_BLOCKLEN]) {
  std::memset(key, 0, AES_KEYLEN);
  std::memset(iv, 0, AES_BLOCKLEN);
}

// Atomic, so the provider can be replaced while another thread starts a frame. It is never null,
// because SetKeyProvider stores ZeroKey for nullptr; InitFrameContext relies on that and calls it
// unchecked.
std::atomic<CAES::KeyProvider> g_key_provider{&ZeroKey};

// Asks the provider again for each frame, so a new key applies from the next frame on, and each
// CBC chain starts from the provider's IV, not from the previous frame's last block.
void InitFrameContext(AES_ctx *ctx, char socket_key) {
  unsigned char key[AES_KEYLEN];
  unsigned char iv[AES_BLOCKLEN];
  g_key_provider.load()(socket_key, key, iv);
  CAES::AES_init_ctx_iv(ctx, key, iv);
}

bool IsClearMode(unsigned char mode) { return mode == platform_link::kModeClear || mode == platform_link::kModeClearToo; }

}  // namespace

CAES::KeyProvider CAES::SetKeyProvider(KeyProvider provider) {
  return g_key_provider.exchange(provider ? provider : &ZeroKey);
}

int CAES::AES_CBC_encrypt_Datas(unsigned char *frame, int *total_len, char socket_key) {
  if (*total_len < platform_link::kPrefixLen) return -1;
  const int body_len = *total_len - platform_link::kPrefixLen;
  if (IsClearMode(frame[platform_link::kOffMode])) {
    CDataConvertUtil::Uint32ToBytes4Option(static_cast<uint32_t>(body_len), frame + platform_link::kOffBodyLen);
    return body_len;
  }
  AES_ctx ctx;
  InitFrameContext(&ctx, socket_key);
  unsigned char *body = frame + platform_link::kPrefixLen;
  // A body that already ends on a block boundary gets a whole extra block, so there is always a
  // pad byte to read back. 20 bytes gain 12 bytes of value 12 and 16 bytes gain 16 of value 16;
  // both become 32.
  const int pad = AES_BLOCKLEN - body_len % AES_BLOCKLEN;
  std::memset(body + body_len, pad, static_cast<size_t>(pad));
  const int padded = body_len + pad;
  AES_CBC_encrypt_buffer(&ctx, body, static_cast<uint32_t>(padded));
  CDataConvertUtil::Uint32ToBytes4Option(static_cast<uint32_t>(padded), frame + platform_link::kOffBodyLen);
  *total_len = platform_link::kPrefixLen + padded;
  return *total_len;
}

int CAES::AES_CBC_decrypt_Datas(unsigned char *frame, int *total_len, char socket_key) {
  if (*total_len < platform_link::kPrefixLen) return -1;
  // Tested before the length checks, because a clear body may be empty or of any length.
  if (IsClearMode(frame[platform_link::kOffMode])) return 0;
  const int body_len = *total_len - platform_link::kPrefixLen;
  if (body_len <= 0 || body_len % AES_BLOCKLEN != 0) return -1;
  AES_ctx ctx;
  InitFrameContext(&ctx, socket_key);
  unsigned char *body = frame + platform_link::kPrefixLen;
  // Works in place, so a frame refused by the padding check below has already lost its ciphertext
  // and cannot be decrypted again.
  AES_CBC_decrypt_buffer(&ctx, body, static_cast<uint32_t>(body_len));
  // The last byte tells how many bytes to strip: a 41-byte frame has a 32-byte body, and if that
  // ends in twelve bytes of 12, *total_len drops to 29.
  const int c = body[body_len - 1];
  if (c == 0) return 0;
  if (c > body_len) return -1;
  for (int i = body_len - c; i < body_len; ++i)
    if (body[i] != c) return -1;
  *total_len -= c;
  return 0;
}

void CAES::AES_init_ctx_iv(AES_ctx *ctx, const uint8_t *key, const uint8_t *iv) {
  KeyExpansion(ctx->RoundKey, key);
  std::memcpy(ctx->Iv, iv, AES_BLOCKLEN);
}

void CAES::AES_ctx_set_iv(AES_ctx *ctx, const uint8_t *iv) { std::memcpy(ctx->Iv, iv, AES_BLOCKLEN); }

// Chains each block to the ciphertext before it; iv just points at that block inside data, so
// nothing is copied in the loop. Bytes after the last whole block stay as they are, so callers pad
// first.
void CAES::AES_CBC_encrypt_buffer(AES_ctx *ctx, uint8_t *data, uint32_t len) {
  const uint8_t *iv = ctx->Iv;
  for (uint32_t i = 0; i + AES_BLOCKLEN <= len; i += AES_BLOCKLEN) {
    XorWithIv(data + i, iv);
    Cipher(data + i, ctx->RoundKey);
    iv = data + i;
  }
  // Saves the last ciphertext block so that another call with this context continues the chain.
  // With no whole block, iv still points at ctx->Iv and there is nothing to copy.
  if (iv != ctx->Iv) std::memcpy(ctx->Iv, iv, AES_BLOCKLEN);
}

void CAES::AES_CBC_decrypt_buffer(AES_ctx *ctx, uint8_t *data, uint32_t len) {
  uint8_t next_iv[AES_BLOCKLEN];
  for (uint32_t i = 0; i + AES_BLOCKLEN <= len; i += AES_BLOCKLEN) {
    // The ciphertext block is the next block's IV and must be saved before InvCipher overwrites
    // it.
    std::memcpy(next_iv, data + i, AES_BLOCKLEN);
    InvCipher(data + i, ctx->RoundKey);
    XorWithIv(data + i, ctx->Iv);
    std::memcpy(ctx->Iv, next_iv, AES_BLOCKLEN);
  }
}

// Grows the 4 key words to 44, one 16-byte round key for each of the 11 AddRoundKey steps. Each
// word is the one four places back XORed with its predecessor, which is transformed first at every
// fourth word, so the words must be built in ascending order.
void CAES::KeyExpansion(uint8_t *round_keys, const uint8_t *key) {
  std::memcpy(round_keys, key, AES_KEYLEN);
  for (int i = kNk; i < kNb * (kNr + 1); ++i) {
    uint8_t t[4];
    std::memcpy(t, round_keys + 4 * (i - 1), 4);
    if (i % kNk == 0) {
      const uint8_t first = t[0];  // RotWord, SubWord, then Rcon
      // i is 4, 8, ... 40 here, so the index runs from 0 to 9 and stays inside kRcon.
      t[0] = static_cast<uint8_t>(kSbox[t[1]] ^ kRcon[i / kNk - 1]);
      t[1] = kSbox[t[2]];
      t[2] = kSbox[t[3]];
      t[3] = kSbox[first];
    }
    for (int k = 0; k < 4; ++k) round_keys[4 * i + k] = static_cast<uint8_t>(round_keys[4 * (i - kNk) + k] ^ t[k]);
  }
}

void CAES::AddRoundKey(uint8_t round, uint8_t *state, const uint8_t *round_keys) {
  for (int i = 0; i < AES_BLOCKLEN; ++i) state[i] ^= round_keys[round * AES_BLOCKLEN + i];
}

void CAES::SubBytes(uint8_t *state) {
  for (int i = 0; i < AES_BLOCKLEN; ++i) state[i] = kSbox[state[i]];
}

void CAES::InvSubBytes(uint8_t *state) {
  for (int i = 0; i < AES_BLOCKLEN; ++i) state[i] = kInvSbox[state[i]];
}

// The state is kept column by column, as the bytes of the block: byte r + 4c
// is row r of column c.
void CAES::ShiftRows(uint8_t *state) {
  // Row r moves r columns to the left, so byte 1 receives old byte 5. The copy is needed because
  // the moves overwrite bytes still to be read; row 0 does not move, so r starts at 1.
  uint8_t old[AES_BLOCKLEN];
  std::memcpy(old, state, AES_BLOCKLEN);
  for (int c = 0; c < kNb; ++c)
    for (int r = 1; r < 4; ++r) state[r + 4 * c] = old[r + 4 * ((c + r) % kNb)];
}

void CAES::InvShiftRows(uint8_t *state) {
  uint8_t old[AES_BLOCKLEN];
  std::memcpy(old, state, AES_BLOCKLEN);
  for (int c = 0; c < kNb; ++c)
    for (int r = 1; r < 4; ++r) state[r + 4 * ((c + r) % kNb)] = old[r + 4 * c];
}

// Doubles in GF(2^8): 0x57 becomes 0xAE, and 0xAE, whose top bit is set, becomes 0x5C ^ 0x1B =
// 0x47.
uint8_t CAES::xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00)); }

void CAES::MixColumns(uint8_t *state) {
  for (int c = 0; c < kNb; ++c) {
    uint8_t *col = state + 4 * c;
    // Each result needs neighbours that the assignments below overwrite, so all four inputs are
    // read first.
    const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    const uint8_t all = static_cast<uint8_t>(a0 ^ a1 ^ a2 ^ a3);
    // 2a ^ 3b ^ c ^ d == a ^ all ^ xtime(a ^ b)
    col[0] = static_cast<uint8_t>(a0 ^ all ^ xtime(static_cast<uint8_t>(a0 ^ a1)));
    col[1] = static_cast<uint8_t>(a1 ^ all ^ xtime(static_cast<uint8_t>(a1 ^ a2)));
    col[2] = static_cast<uint8_t>(a2 ^ all ^ xtime(static_cast<uint8_t>(a2 ^ a3)));
    col[3] = static_cast<uint8_t>(a3 ^ all ^ xtime(static_cast<uint8_t>(a3 ^ a0)));
  }
}

void CAES::InvMixColumns(uint8_t *state) {
  for (int c = 0; c < kNb; ++c) {
    uint8_t *col = state + 4 * c;
    const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    col[0] = static_cast<uint8_t>(Mul(a0, 0x0e) ^ Mul(a1, 0x0b) ^ Mul(a2, 0x0d) ^ Mul(a3, 0x09));
    col[1] = static_cast<uint8_t>(Mul(a0, 0x09) ^ Mul(a1, 0x0e) ^ Mul(a2, 0x0b) ^ Mul(a3, 0x0d));
    col[2] = static_cast<uint8_t>(Mul(a0, 0x0d) ^ Mul(a1, 0x09) ^ Mul(a2, 0x0e) ^ Mul(a3, 0x0b));
    col[3] = static_cast<uint8_t>(Mul(a0, 0x0b) ^ Mul(a1, 0x0d) ^ Mul(a2, 0x09) ^ Mul(a3, 0x0e));
  }
}

void CAES::Cipher(uint8_t *state, const uint8_t *round_keys) {
  AddRoundKey(0, state, round_keys);
  for (uint8_t round = 1; round < kNr; ++round) {
    SubBytes(state);
    ShiftRows(state);
    MixColumns(state);
    AddRoundKey(round, state, round_keys);
  }
  // The last AES round has no MixColumns, so InvCipher begins its work without InvMixColumns.
  SubBytes(state);
  ShiftRows(state);
  AddRoundKey(kNr, state, round_keys);
}

void CAES::InvCipher(uint8_t *state, const uint8_t *round_keys) {
  AddRoundKey(kNr, state, round_keys);
  for (uint8_t round = kNr - 1; round > 0; --round) {
    InvShiftRows(state);
    InvSubBytes(state);
    // The round key is removed before InvMixColumns, the exact reverse of Cipher, so both
    // directions use the same key schedule.
    AddRoundKey(round, state, round_keys);
    InvMixColumns(state);
  }
  InvShiftRows(state);
  InvSubBytes(state);
  AddRoundKey(0, state, round_keys);
}

void CAES::XorWithIv(uint8_t *block, const uint8_t *iv) {
  for (int i = 0; i < AES_BLOCKLEN; ++i) block[i] ^= iv[i];
}

// dst needs room for up to len + 16 bytes. It may be the same buffer as src, since the copy is a
// memmove. Five bytes gain 11 bytes of value 11 and *out_len becomes 16.
void CAES::PKCS5Padding(const uint8_t *src, int len, uint8_t *dst, int *out_len) {
  if (len < 0) len = 0;
  const int pad = AES_BLOCKLEN - len % AES_BLOCKLEN;
  std::memmove(dst, src, static_cast<size_t>(len));
  std::memset(dst + len, pad, static_cast<size_t>(pad));
  *out_len = len + pad;
}

// Checks the whole padding before writing, so dst and *out_len are unchanged when it returns -1.
// Empty input is refused because it has no last byte to read.
int CAES::InvPKCS5Padding(const uint8_t *src, int len, uint8_t *dst, int *out_len) {
  if (len <= 0) return -1;
  const int c = src[len - 1];
  if (c > len) return -1;
  for (int i = len - c; i < len; ++i)
    if (src[i] != c) return -1;
  *out_len = len - c;
  std::memmove(dst, src, static_cast<size_t>(len - c));
  return 0;
}

// Collects the digits first and logs them in one call, so a dump is a single log entry.
void CAES::phex(const uint8_t *data, int len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string line;
  for (int i = 0; i < len; ++i) {
    line += kDigits[data[i] >> 4];
    line += kDigits[data[i] & 0x0F];
  }
  LOG_RAW("%s\n", line.c_str());
}
