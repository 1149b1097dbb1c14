// The harnesses' settings store; in a file of its own so that harnesses
// without a store link none.

#include <cstring>

#include "configurator/parameters_config.h"
#include "configurator/platform_key.h"
#include "fuzz/fuzz_support.h"

namespace zor_fuzz {

CParametersConfig *Store(const char *modem_port) {
  // The lambda runs once, as the static is initialised; later calls skip it and return the same
  // pointer. A harness with its own port, such as modem_at_fuzz.cpp, must therefore pass the path
  // in its very first call.
  static CParametersConfig *store = [modem_port] {
    // Static because the options take only its address, which has to stay valid after this lambda
    // returns.
    static PlatformKey key;
    std::memcpy(key.key, kKey, sizeof key.key);
    std::memcpy(key.iv, kIv, sizeof key.iv);
    key.loaded = true;
    const std::string &dir = TempDir();
    ParametersConfigOptions o;
    o.uci_command = "/nonexistent/uci";
    o.device_param_path = dir + "/device_param.bin";
    o.platform_key = &key;
    o.load_identity = [](CParametersConfig &) {};
    o.switch_wifi = [](bool) {};
    o.uplink.modem_port = modem_port != nullptr ? modem_port : "/nonexistent/ttyUSB1";
    o.uplink.gpio_dir = dir + "/gpio";
    o.uplink.work_dir = dir + "/";
    o.uplink.eth_ip_command = "/nonexistent/ifconfig";
    o.uplink.usb_ip_command = "/nonexistent/ifconfig";
    o.uplink.network_restart = "/nonexistent/network";
    o.uplink.dhcp_command = "/nonexistent/udhcpc";
    o.uplink.reboot_command = "/nonexistent/reboot";
    // The string argument is ignored: each request succeeds with the same six bytes, the ones
    // dispatcher_fuzz.cpp gives its codec.
    o.uplink.read_hwaddr = [](const std::string &, unsigned char *mac6) {
      static const unsigned char kMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
      std::memcpy(mac6, kMac, 6);
      return 0;
    };
    o.uplink.sleep_ms = [](unsigned) {};
    CParametersConfig::SetInstanceOptions(o);
    return CParametersConfig::GetInstance();
  }();
  return store;
}

}  // namespace zor_fuzz
