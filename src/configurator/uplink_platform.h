#ifndef ZOR_CONFIGURATOR_UPLINK_PLATFORM_H
#define ZOR_CONFIGURATOR_UPLINK_PLATFORM_H

// The platform ends of the settings store's uplink and modem operations: the
// system's fixed interfaces, commands, device and files. The program keeps the
// defaults; tests point them at stand-ins, ptys and temporary directories.

#include <functional>
#include <string>

// Periods and limits of the uplink and the modem (milliseconds unless named otherwise).
constexpr int kMacReadAttempts = 30;
constexpr unsigned kMacRetryMs = 1000;
constexpr int kPipelineReadMax = 20;       // bytes of an address pipeline's or ls's output
constexpr unsigned kModemOpenWaitMs = 10;
constexpr unsigned kModemReplyWaitMs = 100;
constexpr unsigned kModemRetryWaitMs = 200;
constexpr int kModemAttempts = 5;
constexpr int kModemLinesMax = 101;        // lines read in one call, over all attempts
constexpr int kModemLineMax = 1023;
constexpr int kIccidMax = 32;
constexpr unsigned kGpioPulseMs = 100;
constexpr unsigned kAtResetWaitMs = 30000;
constexpr unsigned kRest4GNetworkWaitMs = 3000;
constexpr unsigned kRest4GPowerOffMs = 2000;
constexpr unsigned kRest4GWaitMs = 40000;

struct UplinkPlatform {
  std::string eth_interface = "eth0.2";
  std::string eth_ip_command =
      "ifconfig eth0.2 |grep inet| sed -n '1p'|awk '{print $2}'|awk -F ':' '{print $2}'";
  std::string usb_ip_command =
      "ifconfig usb0 |grep inet| sed -n '1p'|awk '{print $2}'|awk -F ':' '{print $2}'";
  std::string modem_port = "/dev/ttyUSB1";
  std::string gpio_dir = "/sys/class/gpio";
  // Directory of "dev_mac.txt", "reboot_times.txt" and "4g_test.txt"; empty: the
  // working directory (the installation directory).
  std::string work_dir;
  std::string network_restart = "/etc/init.d/network restart";
  std::string dhcp_command = "udhcpc -i usb0 -n -q";
  std::string reboot_command = "reboot";
  // Hardware address of an interface into mac6; 0 on success. Empty: SIOCGIFHWADDR.
  std::function<int(const std::string &ifname, unsigned char *mac6)> read_hwaddr;
  // Empty: the thread sleeps.
  std::function<void(unsigned ms)> sleep_ms;
};

// Modem state of one SIM card.
struct Card4GInfo {
  unsigned char cpin_flag = 0;     // 1 once "AT+CPIN?" was answered with a bare OK line
  signed char rssi = 127;          // dBm; 127: not measured
  unsigned char operator_code = 255;  // 1, 2, 3 by the ICCID; 255: none recognised
  int iccid_length = 0;
  char iccid[kIccidMax] = {};
  int cnsmod = 0;
};

#endif
