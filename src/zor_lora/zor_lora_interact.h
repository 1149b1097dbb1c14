#ifndef ZOR_ZOR_LORA_ZOR_LORA_INTERACT_H
#define ZOR_ZOR_LORA_ZOR_LORA_INTERACT_H

// What the end-device interaction thread needs from the rest of the gateway:
// the clock state of the platform client, the time, the multi-terminal
// parameter file, the end-device firmware cache and the report road to the
// platform. The gateway uses System(); tests hand the radio object their own.

#include <cstdint>
#include <ctime>
#include <map>

#include "zor_lora/lora_frame_parse.h"

class CParametersConfig;
class CUWBInfo;

// The records of the waiting platform commands by device MAC (read as a
// big-endian 32-bit key). It owns the data and retry buffers of the records it
// holds and frees them when a record is replaced, erased or the map goes.
class CNetMacCmdBuf {
 public:
  CNetMacCmdBuf() = default;
  ~CNetMacCmdBuf() { Clear(); }
  CNetMacCmdBuf(const CNetMacCmdBuf &) = delete;
  CNetMacCmdBuf &operator=(const CNetMacCmdBuf &) = delete;

  // Full map: every record is freed and the map emptied, -1 and nothing is
  // taken over. Else the record's buffers pass to the map; 0.
  int Store(uint32_t key, const CLoraFrameParse::mac_cmd_t &cmd);
  // A copy whose buffers stay the map's; -1 when there is none.
  int Load(uint32_t key, CLoraFrameParse::mac_cmd_t *out) const;
  int Erase(uint32_t key);
  void Clear();
  size_t size() const { return m_map.size(); }

 private:
  static void FreeRecord(CLoraFrameParse::mac_cmd_t &cmd);
  std::map<uint32_t, CLoraFrameParse::mac_cmd_t> m_map;
};

class CInteractServices {
 public:
  virtual ~CInteractServices() = default;

  // True once the gateway's clock is synchronised with the platform.
  virtual bool GetSyncFlag();
  virtual time_t Now();
  // Reloads the custom parameter table of info from the multi-terminal
  // parameter file and copies it into the backup; 0 on success.
  virtual int ReloadCustomParam(CParametersConfig *store, CUWBInfo &info);
  // Bytes of a firmware chunk copied into out (room for 255), 0 when the image
  // is not cached (the cache then asks the platform for it).
  virtual uint8_t ReceiveOtaData(const uint8_t *firmware_id32, uint32_t offset, uint8_t len, uint8_t *out);
  // Hands one end-device frame to the platform as a report record.
  virtual void EvidenceReport(CParametersConfig *store, const uint8_t *frame, uint32_t len, uint8_t rssi,
                              uint8_t last);

  static CInteractServices *System();
};

#endif
