#ifndef ZOR_ZOR_LORA_TRIGGER_LF_H
#define ZOR_ZOR_LORA_TRIGGER_LF_H

#include <cstdint>

// One LF trigger event of a device, a record of the older upload protocol.
class CTriggerLf {
 public:
  uint64_t TriggerReserved = 0;
  unsigned char Mac[6] = {};
  unsigned char Version[3] = {};
  uint8_t EventType = 0;
  uint8_t Battery = 0;
  int32_t Rssi = 0;
  unsigned char TriggerNumber[2] = {};
  uint8_t AntennaNumber = 0;
  int32_t BroadcastInterval = 0;
  int32_t TriggerCounter = 0;
  unsigned char TriggerExtra[4] = {};  // carried into the upload as they are
  int32_t BleCounter = 0;
  uint8_t Txpower = 0;
  int64_t Timestamp = 0;
};

#endif
