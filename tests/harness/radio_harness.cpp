// Test program for the device sandbox: the settings store and the radio
// object alone, started as zor starts them, without the platform link.
// Arguments: a FIFO whose lines stand in for the platform, then optionally
// "no-identity" (the device MAC is never read and stays all zero). Lines:
//   set KEY VALUE   a radio setting changed in memory, as a platform command does
//   reboot          the platform's reboot command
// Never run it outside the sandbox: it writes GPIO files and runs "reboot".

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "configurator/parameters_config.h"
#include "configurator/settings_keys.h"
#include "zor_lora/zor_lora_api.h"

namespace {

bool SetByName(CParametersConfig *store, const std::string &name, uint32_t value) {
  for (int i = 0; i < kSettingsKeyCount; ++i) {
    SettingsKeyId id = static_cast<SettingsKeyId>(i);
    if (name == GetSettingsKey(id).name) {
      store->SaveSettingsKey(id, value);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  ZorLoraInstallHooks();
  if (!(argc > 2 && std::strcmp(argv[2], "no-identity") == 0))
    CParametersConfig::RegisterIdentityHook(&CParametersConfig::LoadDeviceIdentity);
  CParametersConfig *store = CParametersConfig::GetInstance();
  store->Init();
  char mac[6];
  store->GetDeviceMac(mac);
  CZorLoraApi *radio = CZorLoraApi::GetInstance();
  printf("harness: radio Init %d\n", radio->Init(mac));
  radio->StartZorLora();
  printf("harness: started\n");
  if (argc < 2) {
    for (;;) pause();
  }
  for (;;) {
    std::ifstream fifo(argv[1]);
    std::string line;
    while (std::getline(fifo, line)) {
      std::istringstream in(line);
      std::string word, key;
      in >> word;
      if (word == "set") {
        uint32_t value = 0;
        in >> key >> value;
        bool ok = SetByName(store, key, value);
        radio->update_zor_parameter();
        printf("harness: set %s %u %s\n", key.c_str(), value, ok ? "done" : "unknown");
      } else if (word == "reboot") {
        printf("harness: reboot request %d\n", radio->request_system_reboot());
      }
    }
    usleep(100 * 1000);
  }
}
