#include <cstring>

#include "config_protocol.h"
#include "zor_lora_hooks.h"

namespace {

// Reads the frame inputs from the radio object; the settings store's values
// are wired here once the store exists, until then they read as zero.
class CGatewayConfigProtocolSource : public CConfigProtocolSource {
 public:
  unsigned char GetAESKeyRequest() override { return 0; }
  void GetLanIp(char *out4) override { std::memset(out4, 0, 4); }
  char GetAutoOrNormalMode() override { return 0; }
  unsigned char GetApSendProtocolVersion() override { return 19; }
  void GetTransceiverHardwareVersioin(char *out2) override {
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
  static CGatewayConfigProtocolSource source;
  return &source;
}
