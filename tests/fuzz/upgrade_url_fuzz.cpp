// The URL part of the upgrade commands (CODE 0x60 and 0x66): payload byte
// 65 holds the URL's length, the text follows. The decoder may only take a
// URL that lies wholly inside the payload, and hands it on zero-terminated.
//
// Input: the command's payload (behind the 22-byte short header).

#include <cstring>

#include "configurator/config_protocol.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zor_fuzz::QuietLogs();
  if (size > 1024 - 22) size = 1024 - 22;
  zor_fuzz::Exact payload(data, size);
  char url[kUpgradeUrlBufLen];
  std::memset(url, 'x', sizeof url);
  const int len = payload.len();
  const int r = CConfigProtocol::UnpackageUpgradeUrl(payload.chars(), len, url);
  if (len < 71) {
    FUZZ_CHECK(r == 0);
    return 0;
  }
  const unsigned url_len = data[65];
  if (url_len < 10 || url_len > static_cast<unsigned>(len - 66)) {
    FUZZ_CHECK(r == -1);
    return 0;
  }
  FUZZ_CHECK(r == 1);
  const size_t kept = url_len < sizeof url ? url_len : sizeof url - 1;
  FUZZ_CHECK(std::memcmp(url, data + 66, kept) == 0);
  FUZZ_CHECK(url[kept] == 0);
  return 0;
}
