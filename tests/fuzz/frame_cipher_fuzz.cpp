// The frame cipher's decryption and padding check on any received frame, and
// its encryption of any frame checked against OpenSSL and decrypted back.
//
// Input: link (1 byte), then the frame. Links 1 to 3 and the default key all
// hold the harness key until a key exchange, which never happens here.

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "util/aes.h"

namespace {

// AES-128-CBC with PKCS#7 padding by OpenSSL.
std::vector<uint8_t> Reference(const uint8_t *body, size_t n) {
  std::vector<uint8_t> out(n + 16);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int a = 0, b = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, zor_fuzz::kKey, zor_fuzz::kIv);
  EVP_EncryptUpdate(ctx, out.data(), &a, body, static_cast<int>(n));
  EVP_EncryptFinal_ex(ctx, out.data() + a, &b);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(a + b));
  return out;
}

uint32_t Be32(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zor_fuzz::QuietLogs();
  zor_fuzz::Store();
  zor_fuzz::Input in(data, size);
  static const char kKeys[] = {1, 2, 3, static_cast<char>(255)};
  const char key = kKeys[in.Byte() % 4];
  const std::vector<uint8_t> frame = in.Bytes(1024);
  const int n = static_cast<int>(frame.size());

  // Decryption of a received frame: exactly its bytes, nothing past them.
  {
    zor_fuzz::Exact received(frame);
    int len = n;
    int r = CAES::AES_CBC_decrypt_Datas(received.data(), &len, key);
    FUZZ_CHECK(r == 0 || r == -1);
    if (r != 0) FUZZ_CHECK(len == n);
    if (r == 0 && n >= 9 && frame[2] != 0 && frame[2] != 3) {
      // The padding removed is 1..16 bytes of the body, or none for a last byte of 0.
      FUZZ_CHECK(len <= n && len >= n - 16 && len >= 9);
    }
    if (r == 0 && n >= 9 && (frame[2] == 0 || frame[2] == 3)) FUZZ_CHECK(len == n);
  }

  // Encryption of a frame to send: the buffer holds the frame and 16 bytes more.
  if (n >= 9) {
    std::vector<uint8_t> buf(frame);
    buf.resize(frame.size() + 16);
    zor_fuzz::Exact sent(buf);
    int len = n;
    int r = CAES::AES_CBC_encrypt_Datas(sent.data(), &len, key);
    const uint8_t *s = sent.data();
    if (frame[2] == 0 || frame[2] == 3) {
      FUZZ_CHECK(r == n - 9 && len == n);
      FUZZ_CHECK(Be32(s + 3) == static_cast<uint32_t>(n - 9));
    } else {
      std::vector<uint8_t> want = Reference(frame.data() + 9, frame.size() - 9);
      FUZZ_CHECK(r == len && len == static_cast<int>(9 + want.size()));
      FUZZ_CHECK(Be32(s + 3) == want.size());
      FUZZ_CHECK(std::equal(want.begin(), want.end(), s + 9));
      int back = len;
      FUZZ_CHECK(CAES::AES_CBC_decrypt_Datas(sent.data(), &back, key) == 0);
      FUZZ_CHECK(back == n);
      FUZZ_CHECK(std::equal(frame.begin() + 9, frame.end(), s + 9));
    }
  }
  return 0;
}
