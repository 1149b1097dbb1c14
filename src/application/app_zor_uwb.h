#ifndef ZOR_APPLICATION_APP_ZOR_UWB_H
#define ZOR_APPLICATION_APP_ZOR_UWB_H

// The two application objects of the radio object. Each owns an upload
// builder that nothing uses; CAppZorUWB also runs the 4G start-up probe.

#include <functional>

class CPacketProtocolZorLora;

// What the probe needs of the rest of the gateway; empty members take the
// settings store (GetIsSupport4G, Read4GInfoFromSIM) and sleep(3).
struct ZorUWBProbeOptions {
  std::function<signed char()> support_4g;
  // One AT exchange with SIM card `sim`: 1 recognised, -2 not, -1 device failed.
  std::function<int(int sim, const char *cmd)> at_exchange;
  std::function<void(unsigned seconds)> sleep_s;
};

class CAppZorLoraV3_1 {
 public:
  CAppZorLoraV3_1();
  ~CAppZorLoraV3_1();
  CAppZorLoraV3_1(const CAppZorLoraV3_1 &) = delete;
  CAppZorLoraV3_1 &operator=(const CAppZorLoraV3_1 &) = delete;

 private:
  CPacketProtocolZorLora *m_packet_protocol;
};

class CAppZorUWB {
 public:
  explicit CAppZorUWB(const ZorUWBProbeOptions &options = ZorUWBProbeOptions());
  ~CAppZorUWB();
  CAppZorUWB(const CAppZorUWB &) = delete;
  CAppZorUWB &operator=(const CAppZorUWB &) = delete;

  // The 4G start-up probe; the arguments are not used. Always 0.
  int HandzorUWBVersion(char *req, int len, char *out);

 private:
  CPacketProtocolZorLora *m_packet_protocol;
  ZorUWBProbeOptions m_options;
};

#endif
