// The platform's answer to an end-device firmware request (CODE 0x07): the
// image's URL, handed to the radio side's firmware cache.

#include <atomic>
#include <cstring>

#include "configurator/config_protocol.h"
#include "configurator/end_device_firmware_hook.h"
#include "util/log.h"

namespace {
std::atomic<EndDeviceFirmwareStarter> g_starter{nullptr};

// Payload: byte 1 status, bytes 2..33 firmware id, byte 34 URL length n, bytes 35.. the URL.
constexpr int kOffStatus = 1;
constexpr int kOffFirmwareId = 2;
constexpr int kFirmwareIdLen = 32;
constexpr int kOffUrlLen = 34;
constexpr int kOffUrl = 35;
constexpr unsigned char kStatusMissing = 0;
constexpr unsigned char kStatusAvailable = 1;
constexpr unsigned kUrlLenMin = 10;
constexpr unsigned kUrlLenNoRoom = 255;  // the cache holds URLs of at most 254 characters
constexpr int kUrlBufSize = 256;
}  // namespace

void SetEndDeviceFirmwareStarter(EndDeviceFirmwareStarter starter) { g_starter.store(starter); }

EndDeviceFirmwareStarter GetEndDeviceFirmwareStarter() { return g_starter.load(); }

int CConfigProtocol::UnpackageEndDeviceFirmwareCurlCommand(const char *payload, const int &len, char) {
  if (len < kOffUrl || len < kOffUrl + static_cast<unsigned char>(payload[kOffUrlLen])) {
    LOG_ERR("platfotm firmware url len is wrong %d!\r\n", len);
    return -1;
  }
  unsigned char status = static_cast<unsigned char>(payload[kOffStatus]);
  if (status == kStatusMissing) {
    LOG_ERR("platfotm firmware file does not exist !\r\n");
    return -1;
  }
  if (status != kStatusAvailable) {
    LOG_ERR("firmware file curl other status !\r\n");
    return -1;
  }
  unsigned url_len = static_cast<unsigned char>(payload[kOffUrlLen]);
  if (url_len < kUrlLenMin) {
    LOG_ERR("url length [%u] is not correct !\r\n", url_len);
    return -1;
  }
  if (url_len == kUrlLenNoRoom) return 0;

  char firmware_id[kFirmwareIdLen];
  char url[kUrlBufSize];
  std::memset(url, 0, sizeof url);
  std::memcpy(firmware_id, payload + kOffFirmwareId, sizeof firmware_id);
  std::memcpy(url, payload + kOffUrl, url_len);
  EndDeviceFirmwareStarter starter = g_starter.load();
  if (starter != nullptr) starter(url, firmware_id);
  return 0;
}
