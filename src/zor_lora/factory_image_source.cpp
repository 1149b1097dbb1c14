/*
 * Fetches go through one process-wide source pointer, which falls back to a source that fails
 * every fetch until AttachPlatformFactoryImageSource points it at the configurator client.
 */
#include "zor_lora/factory_image_source.h"

#include <atomic>

#include "configurator/configurator_api.h"

namespace {

// No factory client attached: nothing can be fetched.
class CNoFactory : public CFactoryImageSource {
 public:
  int BootloaderFactoryGetMd5() override { return -1; }
  int BootloaderFactoryGetFiles() override { return -1; }
};

CNoFactory g_no_factory;
// Not owned: whoever attaches a source must keep it alive while it is in use.
std::atomic<CFactoryImageSource *> g_platform{nullptr};

}  // namespace

CFactoryImageSource *CFactoryImageSource::Platform() {
  CFactoryImageSource *source = g_platform.load();
  return source != nullptr ? source : &g_no_factory;
}

void CFactoryImageSource::SetPlatform(CFactoryImageSource *source) { g_platform.store(source); }

CConfiguratorApi *CConfiguratorFactoryImageSource::Api() const {
  return m_api != nullptr ? m_api : CConfiguratorApi::GetInstance();
}

int CConfiguratorFactoryImageSource::BootloaderFactoryGetMd5() { return Api()->BootloaderFactoryGetMd5(); }

int CConfiguratorFactoryImageSource::BootloaderFactoryGetFiles() { return Api()->BootloaderFactoryGetFiles(); }

void AttachPlatformFactoryImageSource() {
  // Static because SetPlatform keeps only the pointer, which must outlive this call.
  static CConfiguratorFactoryImageSource source;
  CFactoryImageSource::SetPlatform(&source);
}
