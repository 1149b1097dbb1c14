#ifndef ZOR_ZOR_LORA_FACTORY_IMAGE_SOURCE_H
#define ZOR_ZOR_LORA_FACTORY_IMAGE_SOURCE_H

// The factory server's transceiver image as the radio object's factory loader
// fetches it: first the MD5, then the image into "cc2640_bin/bootloader.bin".
// The platform client's factory fetch (BootloaderFactoryGetMd5 and
// BootloaderFactoryGetFiles) attaches itself with SetPlatform; tests hand the
// radio object their own.

class CFactoryImageSource {
 public:
  virtual ~CFactoryImageSource() = default;
  // 0 when the factory MD5 was taken over, else the fetch's status.
  virtual int BootloaderFactoryGetMd5() = 0;
  // 0 when the image was stored and its MD5 matches, else the fetch's status.
  virtual int BootloaderFactoryGetFiles() = 0;

  // The source attached by the platform client; until one is, a source whose
  // fetches fail with -1. SetPlatform runs once, before the threads start.
  static CFactoryImageSource *Platform();
  static void SetPlatform(CFactoryImageSource *source);
};

class CConfiguratorApi;

// The platform client's factory fetches behind the loader's interface. Without
// a client of its own it takes the process's client at each fetch, so that
// attaching it at start-up creates nothing.
class CConfiguratorFactoryImageSource : public CFactoryImageSource {
 public:
  explicit CConfiguratorFactoryImageSource(CConfiguratorApi *api = nullptr) : m_api(api) {}
  int BootloaderFactoryGetMd5() override;
  int BootloaderFactoryGetFiles() override;

 private:
  CConfiguratorApi *Api() const;
  CConfiguratorApi *m_api;
};

// Attaches the process's platform client as the loader's source.
void AttachPlatformFactoryImageSource();

#endif
