/*
 * Gives the harnesses their fixed key and IV, one-time process setup, a bitwise checksum and the
 * abort behind FUZZ_CHECK; function-local statics make repeated setup calls cheap.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>


namespace zor_fuzz {

const uint8_t kKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                          0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
const uint8_t kIv[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                         0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

void QuietLogs() {
  static bool done = false;
  if (done) return;
  done = true;
  // Flushed before the descriptor is swapped, so text already buffered still reaches the old
  // output.
  std::fflush(stdout);
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
}

const std::string &TempDir() {
  static const std::string dir = [] {
    // A writable array, since mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/zor_fuzz_XXXXXX";
    const char *made = mkdtemp(tmpl);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return dir;
}

uint16_t Crc16AugCcitt(const uint8_t *data, size_t len) {
  // Also the result for zero bytes, when the loop is skipped.
  uint16_t crc = 0x1D0F;
  for (size_t i = 0; i < len; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int b = 0; b < 8; ++b)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

// QuietLogs() redirects only standard output, so this message still shows.
void Fail(const char *what, const char *file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::abort();
}

}  // namespace zor_fuzz
