// The platform client's side of the older radio-module image download and of
// the factory path, and the small operations of the same family. Nothing in
// the running program starts them.

#include <string>

#include "configurator/config_protocol.h"
#include "configurator/platform_link_constants.h"
#include "configurator/configurator_api.h"
#include "configurator/configurator_bootloader.h"
#include "configurator/configurator_upgrade.h"
#include "util/log.h"
#include "configurator/parameters_config.h"

using legacy_bootloader::Generation;

namespace {

// A setting of the installation; empty when the key is missing.
std::string InstallationSetting(const char *key) {
  std::string value;
  CParametersConfig::GetInstance()->ReadConfigUnit(key, value);
  return value;
}

}  // namespace

int CConfiguratorApi::BootloaderTcpInit() {
  CParametersConfig *store = CParametersConfig::GetInstance();
  m_download_flag.store(true);
  const std::string inner = store->GetServerIPInner();
  const int inner_port = store->GetServerPortInner();
  LOG_RAW("<INOF>\t<Configurator Bootloader>\tInner server InitIP:%s,Port:%d\n", inner.c_str(), inner_port);
  int r = m_bootloader_socket_inner.InitIp(inner.c_str(), static_cast<unsigned>(inner_port),
                                           platform_link::kLinkTimeoutS);
  if (r != 0)
    LOG_RAW("<INOF>\t<Configurator Bootloader>\tInner server InitIP failed! ret=%d\n", r);
  else
    LOG_RAW("<INOF>\t<Configurator Bootloader>\tInner server InitIP success!\n");

  // The legacy download server is a setting; without it the outer server serves.
  std::string host = InstallationSetting(legacy_bootloader::kLegacyServerHostKey);
  if (host.empty()) host = store->GetServerIPOuter();
  const int outer_port = store->GetServerPortOuter();
  LOG_RAW("<INFO>\t<Configurator Bootloader>\tInitHost(%s, %d, %u)\n", host.c_str(), outer_port,
          platform_link::kLinkTimeoutS);
  r = m_bootloader_socket_outer.InitHost(host.c_str(), static_cast<unsigned>(outer_port),
                                         platform_link::kLinkTimeoutS);
  LOG_RAW("<INFO>\t<Configurator Bootloader>\tInitHost return: %d\n", r);

  int ret = store->GetApSendProtocolVersion() < legacy_bootloader::kNewerGenerationVersion
                ? StartThreadBootloaderDownload()
                : StartThreadBootloaderDownloadNew();
  if (ret < 0) {
    LOG_RAW("<ERROR>\t<Configurator Bootloader>\tStartThreadBootloader failed! ret = %d\n", ret);
    // No thread will end the download: the heartbeats must not wait for it.
    m_download_flag.store(false);
  }
  return ret;
}

int CConfiguratorApi::OlderImageDownload(const Generation &gen) {
  char request[legacy_bootloader::kNewerRequestLen];
  gen.build(*m_config_protocol, fileid_array, request);
  legacy_bootloader::VerifiedImage image;
  // Held for the whole transfer, as the older download always did.
  m_mutex.Lock();
  // The transfer clears m_download_flag on every way out, so that the heartbeat
  // threads never keep waiting for a download that ended.
  if (legacy_bootloader::FetchImage(gen, m_bootloader_socket_inner, m_bootloader_socket_outer, request,
                                    Upgrade().transceiver_image, filemd5_array, m_download_flag, image) == 0)
    m_config_protocol->UnpackageBootloaderDownloadCommand(image.last_block, image.total);
  m_mutex.Unlock();
  return 0;
}

int CConfiguratorApi::ThreadBootloader() { return OlderImageDownload(legacy_bootloader::kOlder); }
int CConfiguratorApi::ThreadBootloaderNew() { return OlderImageDownload(legacy_bootloader::kNewer); }

int CConfiguratorApi::BootloaderFactoryGetMd5() {
  return legacy_bootloader::FactoryGetMd5(m_bootloader_socket_factory,
                                          InstallationSetting(legacy_bootloader::kFactoryServerIpKey),
                                          legacy_bootloader::kFactoryPort, *m_config_protocol, filemd5_array);
}

int CConfiguratorApi::BootloaderFactoryGetFiles() {
  return legacy_bootloader::FactoryGetFiles(m_bootloader_socket_factory, *m_config_protocol,
                                            Upgrade().transceiver_image, filemd5_array);
}

int CConfiguratorApi::ProcessSystemFlags() {
  return m_config_protocol->ProcessSystemUpgradeInit(CParametersConfig::GetInstance()->GetSystemUpgradeFlag());
}

int CConfiguratorApi::SystemHeartChange(char period) {
  signed char before = m_heartbeat_period.exchange(static_cast<signed char>(period));
  LOG_RAW("<DEBUG>\t<Configurator>\tIn ConfiguratorApi,heartbeat changed, before = %c, after = %c\n", before, period);
  return 0;
}

int CConfiguratorApi::ClearParameters() {
  m_state.HeartFailedCnt.store(0);
  return 0;
}
