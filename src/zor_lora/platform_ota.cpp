/*
 * Serves end devices slices of cached firmware images and fetches the missing ones. A lookup that
 * finds no image sends a request to the platform; its answer comes back through the installed
 * starter, which claims the busy flag and launches the download thread. That thread writes the
 * transfer to a temporary file, reads the file into a heap buffer and hands the buffer to the ring
 * of slots, where the next lookup finds it. The caller of the failed lookup is not told when the
 * image arrives and has to ask again.
 */
#include "zor_lora/platform_ota.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "configurator/end_device_firmware_hook.h"
#include "configurator/parameters_config.h"
#include "util/aes.h"
#include "util/log.h"
#include "util/platform_wire.h"
#include "util/socket_tcp.h"
#include "util/thread_start.h"

using namespace zor_lora;

std::atomic<PlatFormOTA *> PlatFormOTA::m_instance{nullptr};
CMutex PlatFormOTA::m_mutex;

namespace {
// The id as text of at most 32 characters, for the log and the file name.
std::string IdText(const char *firmware_id) { return std::string(firmware_id, strnlen(firmware_id, kFirmwareIdLen)); }

// The hook takes a plain function, so the singleton is looked up at each call and is created by
// the first one if nothing else has used it yet.
int StartThroughSingleton(const char *url, const char *firmware_id) {
  return PlatFormOTA::GetInstance()->StartPlatformOTADownloadBin(url, firmware_id);
}
}  // namespace

void InstallPlatFormOTAStarter() { SetEndDeviceFirmwareStarter(&StartThroughSingleton); }

PlatFormOTA *PlatFormOTA::GetInstance() {
  // This acquire pairs with the release store below: a thread that sees the pointer without taking
  // the mutex also sees the finished object behind it.
  PlatFormOTA *instance = m_instance.load(std::memory_order_acquire);
  if (instance != nullptr) return instance;
  m_mutex.Lock();
  // A second look is needed because another thread may have created the object while this one
  // waited; the mutex already gives the ordering, so relaxed is enough.
  instance = m_instance.load(std::memory_order_relaxed);
  if (instance == nullptr) {
    instance = new PlatFormOTA();
    m_instance.store(instance, std::memory_order_release);
  }
  m_mutex.Unlock();
  return instance;
}

PlatFormOTA::PlatFormOTA(const PlatFormOTAOptions &options)
    : m_options(options), m_busy(0), m_download_tid(), m_tcp_socket(new CSocketTcp()), m_aes(new CAES()) {
  std::memset(&m_url_download_parm, 0, sizeof m_url_download_parm);
  // Zeroed slots hold null images, which lets the destructor free all ten without looking at
  // count.
  std::memset(&m_device_firmware_list, 0, sizeof m_device_firmware_list);
}

PlatFormOTA::~PlatFormOTA() {
  m_busy.store(0);
  delete m_tcp_socket;
  delete m_aes;
  for (firmware_slot &slot : m_device_firmware_list.slots) free(slot.image);
}

// Ids are compared as 32 raw bytes, so firmware_id must have 32 readable bytes, and bytes after a
// terminating zero count too. The search does not stop at a match: if two slots hold the same id,
// the later slot decides the result.
int PlatFormOTA::receive_ota_data(const char *firmware_id, uint32_t offset, uint8_t length, char *dest) {
  LOG_INF("EndDeviceFirmware req id is %s\r\n\r\n", IdText(firmware_id).c_str());
  bool matched = false;
  int taken = 0;
  firmware_list_mutex.Lock();
  for (int i = 0; i < m_device_firmware_list.count; ++i) {
    const firmware_slot &slot = m_device_firmware_list.slots[i];
    if (std::memcmp(slot.firmware_id, firmware_id, kFirmwareIdLen) != 0) continue;
    matched = true;
    // The sum is taken in 64 bits because offset 0xFFFFFFFF with length 16 would wrap to 15 and
    // pass. For an image of 1000 bytes, offset 900 with length 100 is served and length 101 is
    // refused.
    if (static_cast<uint64_t>(offset) + length > slot.size) {
      LOG_ERR("ERROR: offset + data_len bigger than  pvWrite.size().\r\n\r\n");
      taken = 0;
    } else {
      std::memcpy(dest, slot.image + offset, length);
      taken = length;
    }
  }
  firmware_list_mutex.Unlock();
  // Only an unknown id leads to a request; a range beyond a cached image returns 0 without one.
  if (!matched) {
    req_firmware_url(firmware_id);
    return 0;
  }
  return taken;
}

int PlatFormOTA::req_firmware_url(const char *firmware_id) {
  char frame[platform_link::kFrameBufLen];
  std::memset(frame, 0, sizeof frame);
  int len = 0;
  // len is handed on from the packer to the encryption and then to the send, so these three calls
  // must stay in this order.
  CParametersConfig::GetInstance()->PackagePlatformOTADatas(firmware_id, frame, len);
  CAES::AES_CBC_encrypt_Datas(frame, &len, platform_link::kDataKey);
  m_tcp_socket->SendDatasNew(platform_link::kDataKey, frame, len);
  return 0;
}

int PlatFormOTA::StartPlatformOTADownloadBin(const char *url, const char *firmware_id) {
  // The exchange tests and claims in one step, so two starters cannot both proceed. From here on
  // each way out without a running thread must clear the flag again; otherwise download_firmware
  // clears it at its end.
  if (m_busy.exchange(1) != 0) return -1;
  size_t url_len = strnlen(url, kFirmwareUrlField);
  if (url_len >= static_cast<size_t>(kFirmwareUrlField)) {
    m_busy.store(0);
    return -1;
  }
  // The zeroes left behind the copies terminate both strings: the URL is at most 254 of 255 bytes
  // and the id 32 of 33.
  std::memset(&m_url_download_parm, 0, sizeof m_url_download_parm);
  m_url_download_parm.owner = this;
  std::memcpy(m_url_download_parm.url, url, url_len);
  std::memcpy(m_url_download_parm.firmware_id, firmware_id, kFirmwareIdLen);
  // The thread gets the member record rather than the caller's pointers, so the caller's strings
  // may go away once this returns.
  if (ZorThreadCreate(&m_download_tid, &PlatFormOTA::PlatformOTADownloadBinPthread, &m_url_download_parm) != 0) {
    LOG_ERR("platform ota download thread create failed\r\n");
    exit(-1);
  }
  return 0;
}

void *PlatFormOTA::PlatformOTADownloadBinPthread(void *arg) {
  // Nobody joins this thread; detached, it gives back its resources when it ends.
  pthread_detach(pthread_self());
  url_download_parm *parm = static_cast<url_download_parm *>(arg);
  parm->owner->download_firmware(parm->url, parm->firmware_id);
  return nullptr;
}

// The file position equals the bytes stored so far, as the file starts empty and is written in
// sequence. With 1048000 bytes held, a block of 576 still fits and one of 577 makes libcurl abort
// with a write error.
size_t ota_fwrite(void *block, size_t size, size_t nmemb, void *file) {
  FILE *f = static_cast<FILE *>(file);
  long held = ftell(f);
  // Stopping here keeps an oversized image from filling the temporary directory.
  if (held < 0 || static_cast<unsigned long long>(held) + static_cast<unsigned long long>(size) * nmemb >
                      static_cast<unsigned long long>(kFirmwareMaxSize)) {
    LOG_ERR("platform ota download firmware err,firmware length is %lld\r\n\r\n",
            static_cast<long long>(held) + static_cast<long long>(size * nmemb));
    return 0;
  }
  return fwrite(block, size, nmemb, f);
}

FILE *PlatFormOTA::OpenTempFile(const char *firmware_id, std::string &path) {
  std::string id = IdText(firmware_id);
  // The id becomes part of a path, and a '/' in it could lead to another directory.
  if (id.find('/') != std::string::npos) {
    LOG_ERR("platform ota firmware id %s holds a '/', nothing downloaded\r\n\r\n", id.c_str());
    return nullptr;
  }
  path = m_options.temp_dir + "/" + id + ".bin";
  // Created afresh for this process only; a link planted under the name is not followed.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "w+");
  // When fdopen fails the descriptor is still owned here, so it is closed and the new file removed
  // before null is returned.
  if (f == nullptr) {
    close(fd);
    unlink(path.c_str());
  }
  return f;
}

void PlatFormOTA::download_firmware(const char *url, const char *firmware_id) {
  LOG_INF("url is %s\r\n\r\n", url);
  LOG_INF("firmware_id is %s\r\n\r\n", IdText(firmware_id).c_str());
  std::string path;
  FILE *file = OpenTempFile(firmware_id, path);
  if (file == nullptr) {
    m_busy.store(0);
    return;
  }

  CURL *curl = curl_easy_init();
  // Starting from a failure code sends a missing handle down the same path as a failed transfer:
  // logged, nothing stored, file removed.
  CURLcode res = CURLE_FAILED_INIT;
  if (curl != nullptr) {
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kFirmwareProtocols);
    // An error page is no firmware image.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ota_fwrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, m_options.timeout_s);
    // The transfer runs on its own thread: libcurl must neither arm alarm()
    // for its timeout nor touch the process's signal handlers.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    res = curl_easy_perform(curl);
  }
  LOG_INF("\r\npError: %s\r\n\r\n", curl_easy_strerror(res));

  if (res == CURLE_OK) {
    // A stream must be flushed or repositioned between writing and reading; the position at the
    // end is then the image size.
    fflush(file);
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    if (size <= 0 || size > kFirmwareMaxSize) {
      LOG_ERR("platform ota download firmware err,firmware length is %d\r\n\r\n", static_cast<int>(size));
    } else {
      unsigned char *image = static_cast<unsigned char *>(malloc(static_cast<size_t>(size)));
      if (image == nullptr) {
        LOG_ERR("platform ota download firmware malloc err\r\n\r\n");
      } else {
        fseek(file, 0, SEEK_SET);
        size_t got = fread(image, 1, static_cast<size_t>(size), file);
        if (got != static_cast<size_t>(size)) {
          free(image);
          LOG_ERR("platform ota Read error.close file now... %d %d\r\n\r\n", static_cast<int>(got),
                  static_cast<int>(size));
        } else {
          // The buffer now belongs to the slot. On a short read it is freed above instead, so a
          // partial image never enters the cache.
          StoreImage(firmware_id, image, static_cast<uint32_t>(size));
        }
      }
    }
  }

  fclose(file);
  if (curl != nullptr) curl_easy_cleanup(curl);
  if (remove(path.c_str()) != 0) LOG_ERR("platform ota remove %s err\r\n\r\n", path.c_str());
  // This has to come last: url and firmware_id point into the record that the next starter
  // overwrites, and a new download of the same id would use the very file removed above.
  m_busy.store(0);
}

// Takes ownership of image. The slots form a ring: the tenth image brings next back to 0, and the
// eleventh frees slot 0, replaces it and moves next to 1, so the oldest image goes first.
void PlatFormOTA::StoreImage(const char *firmware_id, unsigned char *image, uint32_t size) {
  firmware_list_mutex.Lock();
  device_firmware_list &list = m_device_firmware_list;
  firmware_slot &slot = list.slots[list.next];
  if (list.count == kFirmwareSlots) {
    // The old image is freed under the lock, since receive_ota_data copies from it under the same
    // lock.
    free(slot.image);
    LOG_INF("platform ota free firmware %d\r\n\r\n", list.next);
  }
  std::memcpy(slot.firmware_id, firmware_id, kFirmwareIdLen);
  slot.size = size;
  slot.image = image;
  if (list.count < kFirmwareSlots) ++list.count;
  list.next = static_cast<uint8_t>(list.next + 1 == kFirmwareSlots ? 0 : list.next + 1);
  int count = list.count;
  firmware_list_mutex.Unlock();
  LOG_INF("platform ota firmware total_number is %d\r\n\r\n", count);
}

int PlatFormOTA::get_firmware_info(const char *, std::vector<unsigned char> &) { return 0; }

int PlatFormOTA::GetFirmwareCount() {
  firmware_list_mutex.Lock();
  int count = m_device_firmware_list.count;
  firmware_list_mutex.Unlock();
  return count;
}
