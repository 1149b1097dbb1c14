#ifndef ZOR_CONFIGURATOR_CONFIG_PROTOCOL_COMMANDS_H
#define ZOR_CONFIGURATOR_CONFIG_PROTOCOL_COMMANDS_H

// What the dispatcher reaches in the platform client. The settings store and
// the radio hooks are reached directly; the client is behind this interface so
// that the handlers can run without a client's threads and links. The
// commands' codes and payload layouts are in platform_link_constants.h.

#include <cstdint>

#include "configurator/platform_link_constants.h"

class CConfigCommandServices {
 public:
  virtual ~CConfigCommandServices() = default;
  virtual void SetHeartAliveFlag(char socket_key) = 0;
  virtual void SetRunMessageAliveFlag(char socket_key) = 0;
  // Reconnects link 3 to the stored data server address and requests its key.
  virtual int UpdateDatasDesAddr() = 0;
  // The multi-terminal parameter file: 1 success, 0 failure.
  virtual int WriteDeviceMultiParam() = 0;
  virtual int ReadDeviceMultiParam(char *buf540) = 0;
  // m_station_work_mode_check_flag of the link supervision.
  virtual void SetStationWorkModeCheckFlag(bool value) = 0;
  // The server time answer (CODE 0x0C), taken by the clock synchronisation.
  virtual void ServerUtcAnswer(char *frame, int len, int &outlen, char socket_key) = 0;
  // The older image download: keep FileId and FileMd5, then start it.
  virtual int BootloaderGetFileIdMd5(char *file_id32, char *file_md5_33) = 0;
  virtual int BootloaderTcpInit() = 0;
};

// The process's platform client and settings store.
CConfigCommandServices *DefaultConfigCommandServices();

#endif
