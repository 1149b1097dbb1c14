/*
 * Gives the protocol codec its settings and radio versions through one shared object that forwards
 * every call to the settings store or the radio hooks.
 */
#include <cstring>

#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "configurator/zor_lora_hooks.h"

namespace {

// The settings store's encryption switch, LAN address and record bytes, and
// the radio object's transceiver versions (zero until the radio is wired).
class CGatewayConfigProtocolSource : public CConfigProtocolSource {
 public:
  unsigned char GetAESKeyRequest() override { return CParametersConfig::GetInstance()->GetAESKeyRequest(); }
  void GetLanIp(char *out4) override { CParametersConfig::GetInstance()->GetLanIp(out4); }
  char GetAutoOrNormalMode() override { return CParametersConfig::GetInstance()->GetAutoOrNormalMode(); }
  unsigned char GetApSendProtocolVersion() override {
    return static_cast<unsigned char>(CParametersConfig::GetInstance()->GetApSendProtocolVersion());
  }
  void GetTransceiverHardwareVersioin(char *out2) override {
    // Clearing first gives the caller zeros instead of uninitialised bytes while no radio hooks
    // are registered.
    std::memset(out2, 0, 2);
    if (CZorLoraHooks *h = GetZorLoraHooks()) h->GetTransceiverHardwareVersioin(out2);
  }
  void GetTransceiverFirewareVersioin(char *out4) override {
    std::memset(out4, 0, 4);
    if (CZorLoraHooks *h = GetZorLoraHooks()) h->GetTransceiverFirewareVersioin(out4);
  }
};

}  // namespace

CConfigProtocolSource *DefaultConfigProtocolSource() {
  // Built on the first call, once even if threads race for it, and kept until the process ends;
  // callers must not delete the pointer.
  static CGatewayConfigProtocolSource source;
  return &source;
}
