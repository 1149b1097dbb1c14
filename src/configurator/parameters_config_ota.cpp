// The end-device firmware request, built on the settings store's codec so that
// it shares that codec's frame numbers with the store's other messages.

#include <cstring>

#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "configurator/platform_link_constants.h"
#include "util/data_convert_util.h"
#include "util/log.h"

using namespace platform_link;

namespace {
constexpr int kFirmwareIdLen = 32;
constexpr int kFirmwareRequestLen = kLongHeaderLen + kFirmwareIdLen;  // 62
}  // namespace

int CParametersConfig::PackagePlatformOTADatas(const char *firmware_id, char *out, int &length) {
  m_config_protocol->WriteLongHeader(out, GetAESKeyRequest(), false, kFrameTypeRequest, CODE_END_DEVICE_FIRMWARE,
                                     GET_REQUEST);
  {
    std::lock_guard<std::mutex> lock(m_value_mutex);
    std::memcpy(out + kOffMac, m_device_mac, sizeof m_device_mac);
  }
  LOG_RAW("mac is %s\r\n", zorlog::HexDump(out + kOffMac, kDeviceMacSize).c_str());
  std::memcpy(out + kLongHeaderLen, firmware_id, kFirmwareIdLen);
  LOG_INF(" Before Encrypt Package UWB data = %s, len = %d\r\n", zorlog::HexDump(out, kFirmwareRequestLen).c_str(),
          kFirmwareRequestLen);
  length = kFirmwareRequestLen;
  return 0;
}
