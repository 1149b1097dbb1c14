#ifndef ZOR_CONFIGURATOR_ZOR_LORA_HOOKS_H
#define ZOR_CONFIGURATOR_ZOR_LORA_HOOKS_H

// The calls that the platform link makes into the radio object. The radio side
// installs its implementation at start-up; the platform link never includes
// the radio object's header, so the two libraries do not depend on each other.
class CTivInfo;
class CConfigProtocol;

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
  // The platform's Wi-Fi and reboot commands; the reboot follows about 10 s later.
  virtual int wifi_startup() { return -1; }
  virtual int wifi_shutdown() { return -1; }
  virtual int request_system_reboot() { return -1; }
  // Channel load class of the last 5 s window (uwb_ch_busy of the run message).
  virtual unsigned char GetChannelBusyState() { return 0; }
  // The process's ZeroMQ context (the radio object's m_zmq_context); null: none yet.
  virtual void *GetZmqContext() { return nullptr; }
  // Pushes one report record into the radio object's record buffer.
  virtual int PushTivInfo(const CTivInfo &) { return -1; }
  // The radio object's codec: it sends the upgrade result reports.
  virtual CConfigProtocol *GetConfigProtocolPtr() { return nullptr; }
  // Connects the update reply socket and starts the transceiver firmware
  // write on the verified image; 0 or the thread creation's error.
  virtual int StartTransceiverUpdate() { return -1; }
};

// Null until the radio side installs its hooks; callers then carry on without
// the radio (versions read as zero, StartZorLora fails).
void SetZorLoraHooks(CZorLoraHooks *hooks);
CZorLoraHooks *GetZorLoraHooks();

#endif
