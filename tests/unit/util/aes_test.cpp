/*
 * Checks the AES-128 code at three levels: single blocks and key expansion, CBC over buffers with
 * its padding, and whole frames with a 9-byte prefix. The lower levels are compared with published
 * vectors, and the frame level with the lower one and with OpenSSL. Frame functions take no key
 * argument; they ask an installed provider, which here copies the globals g_key and g_iv. Tests
 * steer the cipher by changing those globals, and a scoped guard restores the earlier provider
 * afterwards.
 */
#include "util/aes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Two digits make one byte, so "2b7e" gives 0x2b and 0x7e; a single digit left at the end is
// dropped.
Bytes FromHex(const std::string &hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// Test key material handed to the cipher through its provider seam.
unsigned char g_key[AES_KEYLEN];
unsigned char g_iv[AES_BLOCKLEN];
// Holds the selector of the latest provider call, so that a test can see its own argument arrive
// there.
char g_last_socket_key = 0;

// Copies the globals at the time of the call, which is why a test can change g_key or g_iv between
// two frames and have the next one use the new values.
void TestProvider(char socket_key, unsigned char key[AES_KEYLEN], unsigned char iv[AES_BLOCKLEN]) {
  g_last_socket_key = socket_key;
  std::memcpy(key, g_key, AES_KEYLEN);
  std::memcpy(iv, g_iv, AES_BLOCKLEN);
}

// Installs a key provider for one test and puts back the one it found (the
// settings store's, when an earlier test of the process created the store).
class ScopedKeyProvider {
 public:
  // SetKeyProvider returns the provider it replaces, so one call both installs the new one and
  // saves the old one. Guards must be destroyed in reverse order of creation, as nested scopes do.
  explicit ScopedKeyProvider(CAES::KeyProvider provider) : m_previous(CAES::SetKeyProvider(provider)) {}
  ~ScopedKeyProvider() { CAES::SetKeyProvider(m_previous); }
  ScopedKeyProvider(const ScopedKeyProvider &) = delete;
  ScopedKeyProvider &operator=(const ScopedKeyProvider &) = delete;

 private:
  CAES::KeyProvider m_previous;
};

class FrameCipher : public ::testing::Test {
 protected:
  // Sets key and IV anew before each test, because some tests overwrite these globals and would
  // otherwise affect the next one.
  void SetUp() override {
    Bytes k = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    Bytes iv = FromHex("3031323334353637383961626364656a");
    std::memcpy(g_key, k.data(), AES_KEYLEN);
    std::memcpy(g_iv, iv.data(), AES_BLOCKLEN);
  }
  ScopedKeyProvider m_provider{&TestProvider};

  // A frame of the 9-byte prefix, the body, and 16 bytes of room for padding.
  static Bytes Frame(unsigned char mode, const Bytes &body) {
    // Byte 2 is the mode and bytes 3 to 6 are the length, left at zero so that a length found
    // there later was written by the cipher.
    const unsigned char prefix[9] = {0x19, 0x18, mode, 0, 0, 0, 0, 'I', '2'};
    // The 0xEE filler marks room that has not been written, which lets a test detect a write past
    // the padding.
    Bytes f(9 + body.size() + AES_BLOCKLEN, 0xEE);
    std::memcpy(f.data(), prefix, 9);
    if (!body.empty()) std::memcpy(f.data() + 9, body.data(), body.size());
    return f;
  }
  // The length is big-endian: bytes 0, 0, 1, 0 read as 256.
  static uint32_t LenField(const Bytes &f) {
    return (uint32_t{f[3]} << 24) | (uint32_t{f[4]} << 16) | (uint32_t{f[5]} << 8) | f[6];
  }
};

TEST(Aes, Fips197AppendixC1) {
  Bytes key = FromHex("000102030405060708090a0b0c0d0e0f");
  Bytes block = FromHex("00112233445566778899aabbccddeeff");
  uint8_t rk[AES_keyExpSize];
  CAES::KeyExpansion(rk, key.data());
  CAES::Cipher(block.data(), rk);
  EXPECT_EQ(block, FromHex("69c4e0d86a7b0430d8cdb78070b4c55a"));
  CAES::InvCipher(block.data(), rk);
  EXPECT_EQ(block, FromHex("00112233445566778899aabbccddeeff"));
}

TEST(Aes, Fips197KeyExpansionLastRoundKey) {
  Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  uint8_t rk[AES_keyExpSize];
  CAES::KeyExpansion(rk, key.data());
  // The schedule holds 11 round keys of 16 bytes, so the last one, number 10, starts at 160.
  EXPECT_EQ(Bytes(rk + 160, rk + 176), FromHex("d014f9a8c9ee2589e13f0cc8b6630ca6"));
}

TEST(Aes, Sp80038aCbc) {
  const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const Bytes cipher = FromHex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  AES_ctx ctx;
  Bytes data = plain;
  CAES::AES_init_ctx_iv(&ctx, key.data(), iv.data());
  CAES::AES_CBC_encrypt_buffer(&ctx, data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_EQ(data, cipher);  // F.2.1
  // After encryption the context holds the last ciphertext block, which is the IV that a following
  // call needs to continue the chain.
  EXPECT_EQ(Bytes(ctx.Iv, ctx.Iv + 16), Bytes(cipher.end() - 16, cipher.end()));
  // The IV must be set again before decryption, as encryption has moved it on.
  CAES::AES_ctx_set_iv(&ctx, iv.data());
  CAES::AES_CBC_decrypt_buffer(&ctx, data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_EQ(data, plain);  // F.2.2
  // Chaining continues across calls: two halves give the same ciphertext.
  data = plain;
  CAES::AES_ctx_set_iv(&ctx, iv.data());
  CAES::AES_CBC_encrypt_buffer(&ctx, data.data(), 32);
  CAES::AES_CBC_encrypt_buffer(&ctx, data.data() + 32, 32);
  EXPECT_EQ(data, cipher);
}

TEST(Aes, Padding) {
  uint8_t src[40];
  for (int i = 0; i < 40; ++i) src[i] = static_cast<uint8_t>(i);
  uint8_t dst[64];
  int out = 0;
  // The lengths lie on and around block borders: 40 gets 8 bytes of padding and becomes 48, while
  // 16 gets a whole extra block and becomes 32.
  for (int len : {0, 1, 15, 16, 17, 32, 40}) {
    CAES::PKCS5Padding(src, len, dst, &out);
    const int pad = 16 - len % 16;
    ASSERT_EQ(out, len + pad) << len;
    EXPECT_EQ(std::memcmp(dst, src, static_cast<size_t>(len)), 0);
    for (int i = len; i < out; ++i) EXPECT_EQ(dst[i], pad) << len;
    uint8_t back[64];
    int back_len = -1;
    ASSERT_EQ(CAES::InvPKCS5Padding(dst, out, back, &back_len), 0) << len;
    EXPECT_EQ(back_len, len);
    EXPECT_EQ(std::memcmp(back, src, static_cast<size_t>(len)), 0);
  }
  uint8_t bad[16] = {0};
  // The last byte claims five bytes of padding, but only two of the five hold a 5, so the block is
  // refused.
  bad[15] = 5;
  bad[14] = 5;
  EXPECT_EQ(CAES::InvPKCS5Padding(bad, 16, dst, &out), -1);
  // A count of 17 is more than the 16 bytes given.
  bad[15] = 17;
  EXPECT_EQ(CAES::InvPKCS5Padding(bad, 16, dst, &out), -1);
  // A last byte of 0 is taken as no padding at all: the call succeeds and keeps all 16 bytes.
  bad[15] = 0;
  EXPECT_EQ(CAES::InvPKCS5Padding(bad, 16, dst, &out), 0);
  EXPECT_EQ(out, 16);
  EXPECT_EQ(CAES::InvPKCS5Padding(bad, 0, dst, &out), -1);
}

TEST(Aes, XtimeAndPhex) {
  EXPECT_EQ(CAES::xtime(0x57), 0xAE);  // FIPS-197 4.2.1
  // Doubling 0xAE gives 0x15C; the bit above the byte is dropped to leave 0x5C, and the XOR with
  // 0x1B gives 0x47.
  EXPECT_EQ(CAES::xtime(0xAE), 0x47);
  testing::internal::CaptureStdout();
  const uint8_t d[3] = {0x0A, 0xBC, 0xFF};
  CAES::phex(d, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0abcff\n");
}

TEST_F(FrameCipher, EmptyBodyGainsABlockOfSixteens) {
  Bytes f = Frame(2, {});
  int len = 9;
  // The length passed in and out counts the prefix, so 9 becomes 9 + 16 = 25, whereas the length
  // field in the frame counts the body alone, 16.
  EXPECT_EQ(CAES::AES_CBC_encrypt_Datas(f.data(), &len, 3), 25);
  EXPECT_EQ(len, 25);
  EXPECT_EQ(LenField(f), 16u);
  EXPECT_EQ(g_last_socket_key, 3);
  // The block is the encryption of sixteen 16s under the key and IV.
  Bytes block(16, 16);
  AES_ctx ctx;
  CAES::AES_init_ctx_iv(&ctx, g_key, g_iv);
  CAES::AES_CBC_encrypt_buffer(&ctx, block.data(), 16);
  EXPECT_EQ(Bytes(f.begin() + 9, f.begin() + 25), block);
}

TEST_F(FrameCipher, PadLengths) {
  struct Case {
    int body, padded;
  };
  for (Case c : {Case{15, 16}, Case{16, 32}, Case{1, 16}, Case{17, 32}}) {
    Bytes body(static_cast<size_t>(c.body), 0x41);
    Bytes f = Frame(2, body);
    int len = 9 + c.body;
    CAES::AES_CBC_encrypt_Datas(f.data(), &len, 1);
    EXPECT_EQ(len, 9 + c.padded) << c.body;
    EXPECT_EQ(LenField(f), static_cast<uint32_t>(c.padded)) << c.body;
    // A 16-byte body uses up all the room, 9 + 32 = 41 bytes, so there is no filler left to look
    // at; a 15-byte body ends at 25 of 40.
    if (static_cast<size_t>(len) < f.size()) {
      EXPECT_EQ(f[static_cast<size_t>(len)], 0xEE) << "wrote past the padding";
    }
    int dlen = len;
    ASSERT_EQ(CAES::AES_CBC_decrypt_Datas(f.data(), &dlen, 1), 0);
    EXPECT_EQ(dlen, 9 + c.body);
    EXPECT_EQ(Bytes(f.begin() + 9, f.begin() + dlen), body);
    EXPECT_EQ(LenField(f), static_cast<uint32_t>(c.padded)) << "decryption keeps the received length";
  }
}

TEST_F(FrameCipher, ClearModesWriteOnlyTheLength) {
  // Modes 0 and 3 leave the body readable, so neither padding nor a key changes anything in it.
  for (unsigned char mode : {0, 3}) {
    Bytes body(40);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<unsigned char>(i * 7);
    Bytes f = Frame(mode, body);
    Bytes before = f;
    int len = 49;
    // Here the return value is the body length, 40, unlike the whole frame length that mode 2
    // returns.
    EXPECT_EQ(CAES::AES_CBC_encrypt_Datas(f.data(), &len, 1), 40);
    EXPECT_EQ(len, 49);
    EXPECT_EQ(LenField(f), 40u);
    // 40 fits into the lowest byte of the length field, so byte 6 is the only one expected to
    // differ.
    before[6] = 40;
    EXPECT_EQ(f, before);
    EXPECT_EQ(CAES::AES_CBC_decrypt_Datas(f.data(), &len, 1), 0);
    EXPECT_EQ(len, 49);
    EXPECT_EQ(f, before);
  }
}

TEST_F(FrameCipher, RejectsBodiesThatAreNotWholeBlocks) {
  // An empty body is refused as well, because even an empty message is encrypted to one block of
  // padding. A refusal must leave both the frame and the length as they were.
  for (int body : {20, 0, 1, 15}) {
    Bytes f = Frame(2, Bytes(static_cast<size_t>(body), 0x33));
    const Bytes before = f;
    int len = 9 + body;
    EXPECT_EQ(CAES::AES_CBC_decrypt_Datas(f.data(), &len, 1), -1) << body;
    EXPECT_EQ(len, 9 + body);
    EXPECT_EQ(f, before);
  }
}

TEST_F(FrameCipher, RefusesFramesShorterThanThePrefix) {
  Bytes f = Frame(2, {});
  const Bytes before = f;
  // 5 is less than the 9 bytes of prefix, so there is no complete header to work on.
  int len = 5;
  EXPECT_EQ(CAES::AES_CBC_encrypt_Datas(f.data(), &len, 1), -1);
  EXPECT_EQ(CAES::AES_CBC_decrypt_Datas(f.data(), &len, 1), -1);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(f, before);
}

// Encrypts a chosen plaintext block as the platform would and decrypts it as a frame.
class PadCheck : public FrameCipher {
 protected:
  // Encrypts the block without adding any padding, so the caller decides the exact bytes that the
  // pad check will see. The length is set anew on each call, and the frame stays in f.
  int Decrypt(const Bytes &plain, int *len) {
    Bytes block = plain;
    AES_ctx ctx;
    CAES::AES_init_ctx_iv(&ctx, g_key, g_iv);
    CAES::AES_CBC_encrypt_buffer(&ctx, block.data(), static_cast<uint32_t>(block.size()));
    f = Frame(2, block);
    *len = 9 + static_cast<int>(block.size());
    return CAES::AES_CBC_decrypt_Datas(f.data(), len, 2);
  }
  Bytes f;
};

TEST_F(PadCheck, LastByteRules) {
  Bytes p(16, 0x61);
  int len = 0;
  p[15] = 0;
  EXPECT_EQ(Decrypt(p, &len), 0);
  EXPECT_EQ(len, 25);  // a last byte of 0 keeps the length
  // Bytes 11 to 15 are five 5s, so 25 - 5 = 20 remains.
  for (int i = 11; i < 16; ++i) p[i] = 5;
  EXPECT_EQ(Decrypt(p, &len), 0);
  EXPECT_EQ(len, 20);
  // One differing byte inside the claimed five makes the padding invalid, and the length stays at
  // 25.
  p[12] = 4;
  EXPECT_EQ(Decrypt(p, &len), -1);
  EXPECT_EQ(len, 25);
  p.assign(16, 17);
  EXPECT_EQ(Decrypt(p, &len), -1);  // more pad than body
  p.assign(32, 0);
  // The count does not exceed the body, so the refusal comes from the other bytes, which are 0.
  p[31] = 32;  // two blocks: a pad count of 32 needs all 32 bytes equal
  EXPECT_EQ(Decrypt(p, &len), -1);
  // With all 32 bytes equal the whole body counts as padding and only the 9-byte prefix is left; a
  // count above one block is thus accepted.
  p.assign(32, 32);
  EXPECT_EQ(Decrypt(p, &len), 0);
  EXPECT_EQ(len, 9);
}

TEST_F(PadCheck, WrongKeyIsRejected) {
  Bytes body(30, 0x5A);
  Bytes fr = Frame(2, body);
  int len = 39;
  CAES::AES_CBC_encrypt_Datas(fr.data(), &len, 1);
  // One changed key bit is enough, as the provider hands the changed key to the next decryption.
  g_key[0] ^= 1;
  int rejected = 0;
  // A wrong key passes the pad check only by chance; over many IVs almost all fail.
  for (int i = 0; i < 64; ++i) {
    Bytes copy = fr;
    int l = len;
    g_iv[1] = static_cast<unsigned char>(i);
    if (CAES::AES_CBC_decrypt_Datas(copy.data(), &l, 1) != 0) ++rejected;
  }
  EXPECT_GE(rejected, 50);
}

// Runs AES-128-CBC in OpenSSL with the current g_key and g_iv and its default padding. A failed
// call, such as one on bad padding, gives the two marker bytes DE AD in place of the data.
Bytes OpenSslCbc(bool encrypt, const Bytes &in) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, g_key, g_iv, encrypt ? 1 : 0);
  // The final step may write a further block beyond the input size, so the buffer has 32 spare
  // bytes and is cut to the real length afterwards.
  Bytes out(in.size() + 32);
  int n1 = 0, n2 = 0;
  bool ok = EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return Bytes{0xDE, 0xAD};
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

TEST_F(FrameCipher, InteroperatesWithOpenSsl) {
  // A fixed seed gives the same keys and bodies on each run, so a failing length can be
  // reproduced.
  std::mt19937 rng(197);
  // Running through all lengths up to 1008, which is 63 blocks, meets each remainder of 16 many
  // times over.
  for (int body_len = 0; body_len <= 1008; ++body_len) {
    for (auto &k : g_key) k = static_cast<unsigned char>(rng());
    for (auto &v : g_iv) v = static_cast<unsigned char>(rng());
    Bytes body(static_cast<size_t>(body_len));
    for (auto &b : body) b = static_cast<unsigned char>(rng());

    Bytes f = Frame(2, body);
    int len = 9 + body_len;
    CAES::AES_CBC_encrypt_Datas(f.data(), &len, 3);
    Bytes ours(f.begin() + 9, f.begin() + len);
    ASSERT_EQ(OpenSslCbc(false, ours), body) << "body length " << body_len;

    // The other direction: OpenSSL adds the padding, and the frame code has to remove it.
    Bytes theirs = OpenSslCbc(true, body);
    Bytes g = Frame(2, theirs);
    int glen = 9 + static_cast<int>(theirs.size());
    ASSERT_EQ(CAES::AES_CBC_decrypt_Datas(g.data(), &glen, 3), 0) << body_len;
    ASSERT_EQ(glen, 9 + body_len);
    ASSERT_EQ(Bytes(g.begin() + 9, g.begin() + glen), body) << body_len;
  }
}

TEST(FrameCipherDefault, WithoutProviderKeyAndIvAreZero) {
  // A null provider stands for no key source; the guard puts the earlier one back at the end.
  ScopedKeyProvider none(nullptr);
  Bytes f = {0x19, 0x18, 2, 0, 0, 0, 0, 'I', '2'};
  f.resize(9 + 16);
  int len = 9;
  CAES::AES_CBC_encrypt_Datas(f.data(), &len, static_cast<char>(255));
  uint8_t zero[16] = {0};
  Bytes block(16, 16);
  AES_ctx ctx;
  CAES::AES_init_ctx_iv(&ctx, zero, zero);
  CAES::AES_CBC_encrypt_buffer(&ctx, block.data(), 16);
  EXPECT_EQ(Bytes(f.begin() + 9, f.end()), block);
}

// Just the address of this function matters to the test below, which ciphers no frame.
void OtherProvider(char, unsigned char key[AES_KEYLEN], unsigned char iv[AES_BLOCKLEN]) {
  std::memset(key, 0x42, AES_KEYLEN);
  std::memset(iv, 0x24, AES_BLOCKLEN);
}

// Replacing the key source hands back the one in force, so that a test can put
// the settings store's back for the tests after it in the same process.
TEST(FrameCipherDefault, ReplacedProviderIsPutBack) {
  ScopedKeyProvider outer(&OtherProvider);
  { ScopedKeyProvider inner(&TestProvider); }
  // Setting the provider is also the way to read it: the call returns the one in force, and
  // installing the same one again leaves the outer guard's work unchanged.
  EXPECT_EQ(CAES::SetKeyProvider(&OtherProvider), &OtherProvider);
}

}  // namespace
