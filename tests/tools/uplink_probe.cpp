// Runs the settings store's identity, uplink and modem operations with the
// device's own interfaces, commands and port, for the tests inside the device
// sandbox. One line per step: "<step> <result> <values...>".
//   uplink_probe mac | lan | lan4g | port | at COMMAND CARD
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "configurator/parameters_config.h"

int main(int argc, char **argv) {
  // Outside the sandbox a missing eth0.2 would end in the host's own reboot.
  std::string check = std::string("/usr/bin/python3 -c \"import sys; sys.path.insert(0, '") + ZOR_TEST_TOOLS_DIR +
                      "/sandbox'); import device; device.require()\"";
  if (std::system(check.c_str()) != 0) {
    std::fprintf(stderr, "uplink_probe: not inside the device sandbox\n");
    return 2;
  }
  ParametersConfigOptions options;
  options.load_identity = [](CParametersConfig &) {};
  options.switch_wifi = [](bool) {};
  CParametersConfig store(options);
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    if (step == "mac") {
      char mac[6];
      std::string text;
      int rc = store.GetMacDevice(mac, text);
      std::printf("mac %d %s\n", rc, text.c_str());
    } else if (step == "lan" || step == "lan4g") {
      char ip[4] = {};
      std::string text;
      int rc = step == "lan" ? store.InitLanIp(ip, text) : store.Init4GLanIp(ip, text);
      std::printf("%s %d %s %d %d\n", step.c_str(), rc, text.empty() ? "-" : text.c_str(),
                  store.GetIPInitFlag(), store.GetUsingNetMode());
    } else if (step == "port") {
      std::printf("port %d\n", store.Is4GPortAtOk());
    } else if (step == "at" && i + 2 < argc) {
      std::string command = std::string(argv[i + 1]) + "\r\n";
      unsigned char card = static_cast<unsigned char>(std::atoi(argv[i + 2]));
      i += 2;
      int rc = store.Read4GInfoFromSIM(command, card);
      char iccid[40] = {};
      char op = 0;
      store.Get4GInfoICCID(card, iccid, &op);
      std::printf("at %d %d %d %d %s\n", rc, store.Get4GInfoCardOnOffFlag(card), store.Get4GInfoRSSI(card),
                  store.GetCNSMODValue(card), iccid[0] ? iccid : "-");
    }
    std::fflush(stdout);
  }
  return 0;
}
