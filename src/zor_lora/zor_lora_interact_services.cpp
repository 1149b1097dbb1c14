// The gateway's own services of the interaction thread.

#include "zor_lora/zor_lora_interact.h"

#include "configurator/configurator_api.h"
#include "configurator/device_multi_param.h"
#include "configurator/parameters_config.h"
#include "zor_lora/platform_ota.h"

// Connects the interaction thread's service interface to the gateway's singletons, clock and
// parameter store, turning their results into the interface's conventions.
bool CInteractServices::GetSyncFlag() { return CConfiguratorApi::GetInstance()->GetSyncFlag(); }

time_t CInteractServices::Now() { return time(nullptr); }

int CInteractServices::ReloadCustomParam(CParametersConfig *store, CUWBInfo &info) {
  // ReloadTable signals success with 1, so each other result becomes -1.
  return CDeviceMultiParam(store->GetDeviceParamPath()).ReloadTable(info) == 1 ? 0 : -1;
}

uint8_t CInteractServices::ReceiveOtaData(const uint8_t *firmware_id32, uint32_t offset, uint8_t len, uint8_t *out) {
  int n = PlatFormOTA::GetInstance()->receive_ota_data(reinterpret_cast<const char *>(firmware_id32), offset, len,
                                                      reinterpret_cast<char *>(out));
  // The range test comes before the narrowing cast: a result of 256 would otherwise turn into 0,
  // and a negative one into a false length.
  return n > 0 && n <= len ? static_cast<uint8_t>(n) : 0;
}

void CInteractServices::EvidenceReport(CParametersConfig *store, const uint8_t *frame, uint32_t len, uint8_t rssi,
                                       uint8_t last) {
  store->UWBBeaconEvidenceReport(frame, len, rssi, last);
}

CInteractServices *CInteractServices::System() {
  // Built on the first call and shared by all callers afterwards.
  static CInteractServices services;
  return &services;
}
