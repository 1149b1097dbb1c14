#ifndef ZOR_CONFIGURATOR_ZOR_LORA_HOOKS_H
#define ZOR_CONFIGURATOR_ZOR_LORA_HOOKS_H

// The calls that the platform link makes into the radio object. The radio side
// installs its implementation at start-up; the platform link never includes
// the radio object's header, so the two libraries do not depend on each other.
class CZorLoraHooks {
 public:
  virtual ~CZorLoraHooks() = default;
  // CZorLoraApi::Init with the device MAC (main's start-up).
  virtual int Init(char *mac) = 0;
  virtual int StartZorLora() = 0;
  // Makes the radio object re-read the active parameter record.
  virtual void update_zor_parameter() = 0;
  virtual void GetTransceiverHardwareVersioin(char *out2) = 0;
  virtual void GetTransceiverFirewareVersioin(char *out4) = 0;
};

// Null until the radio side installs its hooks; callers then carry on without
// the radio (versions read as zero, StartZorLora fails).
void SetZorLoraHooks(CZorLoraHooks *hooks);
CZorLoraHooks *GetZorLoraHooks();

#endif
