/*
 * Builds the platform key record from a text file, all or nothing. The first
 * GetProvisionedPlatformKey call runs LoadPlatformKey, which opens the file and passes it to
 * ParsePlatformKey; that reads line by line and has ParseHex16 turn each value into bytes. Parsing
 * fills a local record that is copied to the caller only once both values are complete, so a
 * half-read file never reaches *out.
 */
#include "configurator/platform_key.h"

#include <fstream>
#include <mutex>

#include "util/log.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly 32 hexadecimal digits into 16 bytes.
bool ParseHex16(const std::string &text, uint8_t *out) {
  if (text.size() != 2 * kPlatformKeySize) return false;
  for (int i = 0; i < kPlatformKeySize; ++i) {
    int hi = HexDigit(text[2 * i]);
    int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool ParsePlatformKey(std::istream &in, PlatformKey *key) {
  bool have_key = false;
  bool have_iv = false;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty()) continue;
    // The two lines may come in either order. A repeated key= or iv= fails its have_ test, drops
    // to the last branch and rejects the whole file, as does an unknown line.
    if (line.compare(0, 4, "key=") == 0 && !have_key) {
      if (!ParseHex16(line.substr(4), key->key)) return false;
      have_key = true;
    } else if (line.compare(0, 3, "iv=") == 0 && !have_iv) {
      if (!ParseHex16(line.substr(3), key->iv)) return false;
      have_iv = true;
    } else {
      return false;
    }
  }
  return have_key && have_iv;
}

}  // namespace

int LoadPlatformKey(const std::string &path, PlatformKey *out) {
  *out = PlatformKey();
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    LOG_ERR(" Open platform key file %s failed, no session key exchange can succeed !\r\n", path.c_str());
    return -1;
  }
  PlatformKey parsed;
  if (!ParsePlatformKey(file, &parsed)) {
    // The line itself is not shown: it may hold the secret.
    LOG_ERR(" Platform key file %s is malformed, no session key exchange can succeed !\r\n", path.c_str());
    return -1;
  }
  parsed.loaded = true;
  *out = parsed;
  return 0;
}

const PlatformKey &GetProvisionedPlatformKey() {
  static PlatformKey key;
  static std::once_flag once;
  // A failed load also uses up the once_flag, so the file is not tried again while the process
  // runs.
  std::call_once(once, [] { LoadPlatformKey(kPlatformKeyPath, &key); });
  return key;
}
