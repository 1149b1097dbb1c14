#ifndef ZOR_CONFIGURATOR_DEVICE_MULTI_PARAM_H
#define ZOR_CONFIGURATOR_DEVICE_MULTI_PARAM_H

// The multi-terminal parameter file: the 15 custom parameter records of the
// end-device types (540 bytes, as they lie in memory) followed by the MD5 of
// those bytes, 556 bytes in all. The platform client's ReadDeviceMultiParam and
// WriteDeviceMultiParam wrap this class.

#include <string>

#include "zor_lora/uwb_info.h"

constexpr size_t kDeviceParamMd5Size = 16;
constexpr size_t kDeviceParamFileSize = kDevCustomParamTableSize + kDeviceParamMd5Size;  // 556

class CDeviceMultiParam {
 public:
  explicit CDeviceMultiParam(const std::string &path = "/home/quorvy_zor/device_param.bin");

  // Writes the 540 table bytes and their MD5. The file is replaced through a
  // temporary file in the same directory, flushed and renamed, so a crash
  // mid-write leaves the previous table. 1 written, 0 failed.
  int Write(const void *table);
  // Reads the file; only when 556 bytes are there and the MD5 matches are the
  // 540 table bytes copied to table. 1 loaded, 0 failed (table untouched).
  int Read(void *table);

  // The same on a record's table, under its custom parameter lock so that a
  // reload never overwrites a record that a platform command has just stored.
  // WriteTable writes dev_custom_param; ReloadTable reads the file into
  // dev_custom_param and, when that succeeds, copies it into the backup.
  int WriteTable(CUWBInfo &info);
  int ReloadTable(CUWBInfo &info);

  const std::string &path() const { return m_path; }

 private:
  std::string m_path;
};

#endif
