#ifndef ZOR_ZOR_LORA_PLATFORM_OTA_H
#define ZOR_ZOR_LORA_PLATFORM_OTA_H

// End-device firmware provider: a cache of the 10 images downloaded last, each
// of 1 to 1048576 bytes, that end devices read chunk by chunk. A miss asks the
// platform for the image's URL on the data link; the platform's answer starts
// one detached download thread that fetches the image over HTTP.
//
// Locking: firmware_list_mutex guards the cache only for a search-and-copy or a
// slot update; the transfer, the file and the request run outside it. The busy
// flag keeps url_download_parm to one writer (the starter) and one reader (the
// running download).

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "util/mutex.h"

class CAES;
class CSocketTcp;

namespace zor_lora {
constexpr int kFirmwareIdLen = 32;
constexpr int kFirmwareSlots = 10;
constexpr long kFirmwareMaxSize = 1048576;
constexpr int kFirmwareUrlField = 255;  // a URL of at most 254 characters and its zero
constexpr long kFirmwareDownloadTimeoutS = 10;
constexpr const char *kFirmwareTempDir = "/tmp";
constexpr const char *kFirmwareProtocols = "http,https";
}  // namespace zor_lora

// The system's fixed values; tests point them at a temporary directory and a
// shorter transfer limit.
struct PlatFormOTAOptions {
  std::string temp_dir = zor_lora::kFirmwareTempDir;
  long timeout_s = zor_lora::kFirmwareDownloadTimeoutS;
};

class PlatFormOTA {
 public:
  static PlatFormOTA *GetInstance();

  explicit PlatFormOTA(const PlatFormOTAOptions &options = PlatFormOTAOptions());
  ~PlatFormOTA();
  PlatFormOTA(const PlatFormOTA &) = delete;
  PlatFormOTA &operator=(const PlatFormOTA &) = delete;

  // Copies length bytes of the image firmware_id from offset to dest; 0 on a
  // miss (after asking the platform) or for a range beyond the image.
  int receive_ota_data(const char *firmware_id, uint32_t offset, uint8_t length, char *dest);
  // Sends the firmware request for firmware_id on the data link; 0 always.
  int req_firmware_url(const char *firmware_id);
  // 0 when a download thread was started, -1 while one runs or for a URL of
  // 255 characters or more.
  int StartPlatformOTADownloadBin(const char *url, const char *firmware_id);
  static void *PlatformOTADownloadBinPthread(void *arg);
  void download_firmware(const char *url, const char *firmware_id);
  int get_firmware_info(const char *firmware_id, std::vector<unsigned char> &out);

  bool IsDownloading() const { return m_busy.load() != 0; }
  int GetFirmwareCount();
  const PlatFormOTAOptions &GetOptions() const { return m_options; }

 private:
  struct url_download_parm {
    PlatFormOTA *owner;
    char url[zor_lora::kFirmwareUrlField];
    char firmware_id[zor_lora::kFirmwareIdLen + 1];
  };
  struct firmware_slot {
    char firmware_id[zor_lora::kFirmwareIdLen];
    uint32_t size;
    unsigned char *image;
  };
  struct device_firmware_list {
    uint8_t count;
    uint8_t next;
    firmware_slot slots[zor_lora::kFirmwareSlots];
  };

  // Opens the temporary file of firmware_id; null when the id would leave the
  // temporary directory or the file cannot be made.
  FILE *OpenTempFile(const char *firmware_id, std::string &path);
  // Moves a downloaded image into the slot that next names.
  void StoreImage(const char *firmware_id, unsigned char *image, uint32_t size);

  static std::atomic<PlatFormOTA *> m_instance;
  static CMutex m_mutex;

  PlatFormOTAOptions m_options;
  std::atomic<uint8_t> m_busy;
  pthread_t m_download_tid;
  CSocketTcp *m_tcp_socket;
  CAES *m_aes;
  url_download_parm m_url_download_parm;
  device_firmware_list m_device_firmware_list;
  CMutex firmware_list_mutex;
};

// The transfer's write callback: appends to the open temporary file and stops
// the transfer (a short count) once the image would exceed 1048576 bytes.
size_t ota_fwrite(void *block, size_t size, size_t nmemb, void *file);

// Makes the platform link's end-device firmware answer (CODE 0x07) start its
// download in the singleton; the radio side calls it once at start-up.
void InstallPlatFormOTAStarter();

#endif
