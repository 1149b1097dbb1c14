#ifndef ZOR_CONFIGURATOR_PLATFORM_KEY_H
#define ZOR_CONFIGURATOR_PLATFORM_KEY_H

// The secrets provisioned with the installation: the default key of the
// session key exchange and IV_VALUE, the initialisation vector of every
// encrypted platform frame. They come from "platform.key" in the working
// directory: two lines "key=" and "iv=", each 32 hexadecimal digits. The
// values never appear in a log line.

#include <cstdint>
#include <string>

constexpr const char *kPlatformKeyPath = "platform.key";
constexpr int kPlatformKeySize = 16;

struct PlatformKey {
  uint8_t key[kPlatformKeySize] = {};
  uint8_t iv[kPlatformKeySize] = {};
  bool loaded = false;  // false: both stay all zero
};

// Reads a provisioning file. A missing or malformed file logs one error line
// and leaves *out all zero (loaded false); returns 0 on success, -1 otherwise.
int LoadPlatformKey(const std::string &path, PlatformKey *out);

// The process's provisioning, read from kPlatformKeyPath on the first call
// (the settings store's construction makes that call before anything else).
const PlatformKey &GetProvisionedPlatformKey();

#endif
