#include <curl/curl.h>
#include <unistd.h>

#include "configurator/configurator_api.h"
#include "util/log.h"
#include "configurator/parameters_config.h"
#include "timer.h"
#include "zor_lora/zor_lora_api.h"
#include "configurator/zor_lora_hooks.h"

namespace {
constexpr int kTimerTickMs = 100;
constexpr int kWatchdogHeartbeatMs = 2000;
constexpr unsigned kIdleSleepS = 1000;
}  // namespace

// No argument, environment variable or test switch is read: the program runs
// as installed, from its installation directory.
int main() {
  // libcurl's global set-up is not thread-safe: once, before any thread exists.
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // The radio object answers the platform link's calls into the radio side.
  ZorLoraInstallHooks();

  // main keeps SIGALRM unblocked; every other thread is created with it
  // blocked, so the timer's heartbeat flows while the start-up below blocks.
  CTimer timer;
  if (timer.Init(kTimerTickMs, kWatchdogHeartbeatMs) == 0)
    LOG_INF("***************************** Init Timer Success **************************\r\n");
  else
    LOG_ERR("***************************** Init Timer Failed  **************************\r\n");

  // The device's own MAC and LAN address steps of the settings load.
  CParametersConfig::RegisterIdentityHook(&CParametersConfig::LoadDeviceIdentity);
  if (CConfiguratorApi::GetInstance()->Init() == 0)
    LOG_INF("***************************** Init Configurator Success **************************\r\n");
  else
    LOG_ERR("***************************** Init Configurator Failed  **************************\r\n");

  char mac[6] = {0, 0, 0, 0, 0, 0};
  CParametersConfig::GetInstance()->GetDeviceMac(mac);
  CZorLoraHooks *radio = GetZorLoraHooks();
  if (radio != nullptr && radio->Init(mac) == 0)
    LOG_INF("***************************** Init Ble Monitor Success **************************\r\n");
  else
    LOG_ERR("***************************** Init Ble Monitor Failed   **************************\r\n");

  if (CConfiguratorApi::GetInstance()->StartConfigurator() == 0)
    LOG_INF("***************************** Start Configurator Success **************************\r\n");
  else
    LOG_ERR("***************************** Start Configurator Failed   **************************\r\n");

  for (;;) sleep(kIdleSleepS);
}
