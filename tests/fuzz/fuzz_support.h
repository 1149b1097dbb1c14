#ifndef ZOR_TESTS_FUZZ_FUZZ_SUPPORT_H
#define ZOR_TESTS_FUZZ_FUZZ_SUPPORT_H

// What every decoder harness shares: quiet log lines, a settings store with
// nothing real behind it, and a reader that takes an input apart from the
// front. A harness is one LLVMFuzzerTestOneInput; libFuzzer drives it in the
// fuzz build, replay_main.cpp replays files through it everywhere else.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class CParametersConfig;

namespace zor_fuzz {

// The session key, default key and IV of every harness (the seed corpus is
// encrypted with them: tests/fuzz/make_seeds.py).
extern const uint8_t kKey[16];
extern const uint8_t kIv[16];

// Standard output (where the gateway logs) goes to /dev/null from the first
// call on: a harness runs thousands of inputs a second.
void QuietLogs();

// A private directory under /tmp, made on the first call and left for the
// system's cleanup.
const std::string &TempDir();

// The settings store, built on the first call with nothing real behind it:
// the configuration tool is a program that does not exist (every read finds
// nothing, every write fails), the default key is kKey, files live in
// TempDir(), the uplink's commands do not exist and its waits return at once.
// The modem is the given port (only the first call's counts; none: a port
// that does not exist).
CParametersConfig *Store(const char *modem_port = nullptr);

// Takes bytes from the front of an input; past its end every read gives 0.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
  size_t Left() const { return m_size - m_pos; }
  uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  uint16_t U16() {
    uint16_t hi = Byte();
    return static_cast<uint16_t>(hi << 8 | Byte());
  }
  uint32_t U32() {
    uint32_t hi = U16();
    return hi << 16 | U16();
  }
  bool Bool() { return (Byte() & 1) != 0; }
  // Up to n bytes (fewer at the end).
  std::vector<uint8_t> Bytes(size_t n) {
    n = n < Left() ? n : Left();
    std::vector<uint8_t> out(m_data + m_pos, m_data + m_pos + n);
    m_pos += n;
    return out;
  }
  std::vector<uint8_t> Rest() { return Bytes(Left()); }
  // n bytes into dst, zeros past the end.
  void Fill(void *dst, size_t n) {
    std::vector<uint8_t> b = Bytes(n);
    std::memset(dst, 0, n);
    if (!b.empty()) std::memcpy(dst, b.data(), b.size());
  }

 private:
  const uint8_t *m_data;
  size_t m_size;
  size_t m_pos = 0;
};

// A heap copy of exactly the given bytes, so that the address sanitizer sees
// a read one byte past the end.
class Exact {
 public:
  explicit Exact(const std::vector<uint8_t> &bytes) : m_bytes(bytes.size()) {
    if (!bytes.empty()) std::memcpy(m_bytes.data(), bytes.data(), bytes.size());
    m_bytes.shrink_to_fit();
  }
  Exact(const uint8_t *data, size_t size) : m_bytes(data, data + size) { m_bytes.shrink_to_fit(); }
  uint8_t *data() { return m_bytes.data(); }
  char *chars() { return reinterpret_cast<char *>(m_bytes.data()); }
  int len() const { return static_cast<int>(m_bytes.size()); }

 private:
  std::vector<uint8_t> m_bytes;
};

// CRC-16/AUG-CCITT of the end-device frames, written from its definition.
uint16_t Crc16AugCcitt(const uint8_t *data, size_t len);

}  // namespace zor_fuzz

// A failed invariant aborts, so that libFuzzer keeps the input that broke it.
#define FUZZ_CHECK(cond)                                                                            \
  do {                                                                                              \
    if (!(cond)) ::zor_fuzz::Fail(#cond, __FILE__, __LINE__);                                       \
  } while (0)

namespace zor_fuzz {
[[noreturn]] void Fail(const char *what, const char *file, int line);
}

#endif
