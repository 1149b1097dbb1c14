// The settings store's network side: device MAC, the LAN address of the uplink
// in use, the choice between Ethernet and 4G, and the 4G modem's AT port.
//
// Shell commands here are the system's fixed texts (no value from outside
// reaches them); their paths come from UplinkPlatform, whose defaults are the
// device's own.

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "configurator/config_protocol.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "configurator/parameters_config.h"

namespace {

// Null means that no hook is installed. AutoSwitchNetMode loads the pointer once and both tests
// and calls that copy, so a registration at the same moment cannot slip a null between the two.
std::atomic<void (*)(bool)> g_check_4g_flag_hook{nullptr};

// Exchanges with the modem never overlap, whichever thread starts them.
std::mutex g_modem_mutex;

// The waits in this file go through here, so a sleep_ms set in the platform options replaces real
// time for all the modem, GPIO and retry delays.
void Sleep(const UplinkPlatform &p, unsigned ms) {
  if (p.sleep_ms)
    p.sleep_ms(ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Blocks until the command has ended and drops its exit status, so callers go on in the same way
// whether it worked or not.
void Shell(const std::string &command) {
  int rc = std::system(command.c_str());
  (void)rc;
}

// A dated line appended to a file of the working directory.
void DatedLine(const UplinkPlatform &p, const char *separator, const char *text, const char *file) {
  // The separator and text are pasted into the command unquoted, so they must hold no characters
  // that the shell would interpret. work_dir and file are joined without a slash, so work_dir has
  // to end with one.
  Shell(std::string("echo $(date +%Y-%m-%d-%H:%M:%S)") + separator + text + " >> " + p.work_dir + file);
}

void ModemFailureLine(const UplinkPlatform &p, const char *text) { DatedLine(p, ":", text, "4g_test.txt"); }

void GpioWrite(const UplinkPlatform &p, int line, int value) {
  Shell("echo " + std::to_string(value) + " > " + p.gpio_dir + "/gpio" + std::to_string(line) + "/value");
}

// Runs a command and reads at most max bytes of its output; false when it cannot start.
bool ReadCommand(const std::string &command, int max, std::string &out) {
  // Cleared first, so a caller that ignores the return value sees empty text rather than an older
  // result.
  out.clear();
  FILE *fp = popen(command.c_str(), "r");
  if (fp == nullptr) return false;
  char buf[64] = {};
  // The limit is the smaller of max and 63, the buffer size less one; a larger max does not yield
  // more text.
  size_t n = std::fread(buf, 1, static_cast<size_t>(std::min<int>(max, sizeof buf - 1)), fp);
  out.assign(buf, n);
  // Drain the rest so that the pipeline never blocks on a full pipe.
  while (std::fread(buf, 1, sizeof buf, fp) > 0) {
  }
  // The exit status is not looked at: a command that started but failed still gives true, with
  // whatever it printed. Callers therefore judge by the text.
  pclose(fp);
  return true;
}

// The address of one interface from its pipeline; false when it has none.
bool ReadAddress(const std::string &pipeline, unsigned char *ip4, std::string &text) {
  // Both outputs are written even when the result is false. The callers pass local variables for
  // this reason and copy them to the shared members only on success, so a failed read leaves the
  // last known address in place.
  std::string out;
  ReadCommand(pipeline, kPipelineReadMax, out);
  // Only one trailing newline is removed; the remaining text is both parsed and kept as the
  // printable address.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  char bytes[4] = {0, 0, 0, 0};
  CDataConvertUtil::IpStrToBytes(out, bytes);
  std::memcpy(ip4, bytes, 4);
  text = out;
  return (bytes[0] | bytes[1] | bytes[2] | bytes[3]) != 0;
}

// Asks the kernel for the interface's address through an ioctl. The datagram socket is only the
// handle that the ioctl needs; nothing is sent on it.
int ReadHardwareAddress(const std::string &ifname, unsigned char *mac6) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  // The structure was zeroed and one byte is held back, so the name stays terminated even if it
  // has to be cut.
  std::strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
  int rc = ioctl(fd, SIOCGIFHWADDR, &ifr);
  // Closed before the result is tested, so the failure path does not leak the descriptor.
  close(fd);
  if (rc < 0) return -1;
  std::memcpy(mac6, ifr.ifr_hwaddr.sa_data, 6);
  return 0;
}

// Digits at pos, one or two, as a number; -1 when there is none.
int NumberAt(const char *line, size_t len, size_t pos) {
  // Position 6 of "+CSQ: 18,99" gives 18 and of "+CSQ: 5,99" gives 5. A third digit would be
  // ignored, so the result lies between 0 and 99 or is -1. The length test comes first and covers
  // lines that are too short.
  if (pos >= len || line[pos] < '0' || line[pos] > '9') return -1;
  int v = line[pos] - '0';
  if (pos + 1 < len && line[pos + 1] >= '0' && line[pos + 1] <= '9') v = v * 10 + (line[pos + 1] - '0');
  return v;
}

bool Begins(const char *line, const char *prefix) { return std::strncmp(line, prefix, std::strlen(prefix)) == 0; }

}  // namespace

// A new hook replaces the earlier one, and nullptr removes it. It runs on the thread that calls
// AutoSwitchNetMode, which waits for it to return.
void CParametersConfig::RegisterCheck4gFlagHook(void (*hook)(bool value)) { g_check_4g_flag_hook.store(hook); }

// ---------------------------------------------------------------- identity

void CParametersConfig::LoadDeviceIdentity(CParametersConfig &store) {
  // The MAC comes first because GetMacDevice does not return without one. A missing LAN address is
  // tolerated: InitLanIp then only clears m_ip_init_flag, and the address can be fetched later.
  store.GetMacDevice(reinterpret_cast<char *>(store.m_device_mac), store.m_device_mac_text);
  store.InitLanIp(reinterpret_cast<char *>(store.m_lan_ip), store.m_lan_ip_text);
}

// Retries until the interface reports a usable address, so the only return value is 0. With a
// limit of 3, reads 1 and 2 would each be followed by a wait, and a failed third read would lead
// to the log line, the reboot command and the end of the process.
int CParametersConfig::GetMacDevice(char *mac6, std::string &mac_text) {
  const UplinkPlatform &p = m_options.uplink;
  unsigned char mac[6];
  std::memset(mac6, 0, 6);
  for (int attempt = 1;; ++attempt) {
    // Cleared for each attempt, so the zero test below judges this read and not bytes left by the
    // one before.
    std::memset(mac, 0, sizeof mac);
    int rc = p.read_hwaddr ? p.read_hwaddr(p.eth_interface, mac) : ReadHardwareAddress(p.eth_interface, mac);
    // Only an all-zero address means "not yet there": vendor addresses may begin with 00.
    bool zero = std::all_of(mac, mac + 6, [](unsigned char b) { return b == 0; });
    if (rc == 0 && !zero) break;
    if (attempt >= kMacReadAttempts) {
      Shell(std::string("echo $(date +%Y-%m-%d-%H:%M:%S) Get device MAC failed >> ") + p.work_dir +
            "reboot_times.txt");
      Sleep(p, kMacRetryMs);
      Shell(p.reboot_command);
      // The reboot command may return before the system goes down; leaving here keeps the process
      // from running on without a MAC.
      std::exit(-1);
    }
    Sleep(p, kMacRetryMs);
  }
  std::string text = CDataConvertUtil::BytesToHexString(mac, 6);
  {
    // The retries work on a local buffer and the lock covers only the final copy, so other users
    // of m_value_mutex are not held up during the waits.
    std::lock_guard<std::mutex> lock(m_value_mutex);
    std::memcpy(mac6, mac, 6);
    mac_text = text;
  }
  LOG_INF("The device mac is: %s\r\n", text.c_str());
  Shell("echo $(date +%Y-%m-%d-%H:%M:%S) MAC is " + text + "  >> " + p.work_dir + "dev_mac.txt");
  return 0;
}

// ---------------------------------------------------------------- LAN address

int CParametersConfig::InitLanIp(char *ip4, std::string &ip_text) {
  // Reads into locals first. On failure only m_ip_init_flag changes; the stored address and the
  // network mode stay as they were.
  unsigned char bytes[4];
  std::string text;
  if (!ReadAddress(m_options.uplink.eth_ip_command, bytes, text)) {
    m_ip_init_flag = 0;
    LOG_INF("Lan ip is Empty will get again after 10s\r\n");
    return -1;
  }
  m_ip_init_flag = 1;
  // Mode 0 stands for Ethernet, 1 for 4G on card 1 and 2 for 4G on the other card.
  m_using_net_mode = 0;
  {
    std::lock_guard<std::mutex> lock(m_value_mutex);
    std::memcpy(ip4, bytes, 4);
    ip_text = text;
  }
  // The codec keeps its own idea of the address, so it has to be told whenever the stored one
  // changes. The local copy is passed, which needs no lock.
  m_config_protocol->InitIP(reinterpret_cast<char *>(bytes));
  LOG_INF("Lan ip is: %s\r\n", text.c_str());
  return 0;
}

// The 4G counterpart of InitLanIp, reading the USB interface instead. The network mode is changed
// only after an address was found.
int CParametersConfig::Init4GLanIp(char *ip4, std::string &ip_text) {
  unsigned char bytes[4];
  std::string text;
  if (!ReadAddress(m_options.uplink.usb_ip_command, bytes, text)) {
    m_ip_init_flag = 0;
    LOG_ERR("4G Lan ip is Empty will get again after 10s\r\n");
    return -1;
  }
  m_ip_init_flag = 1;
  // The mode follows the selected card: 1 for card 1, and 2 for any other card number.
  m_using_net_mode = m_card_number == 1 ? 1 : 2;
  {
    std::lock_guard<std::mutex> lock(m_value_mutex);
    std::memcpy(ip4, bytes, 4);
    ip_text = text;
  }
  m_config_protocol->InitIP(reinterpret_cast<char *>(bytes));
  LOG_INF("4G Lan ip is: %s\r\n", text.c_str());
  return 0;
}

// Refreshes the address of the uplink in use. Ethernet without an address falls back to 4G, but a
// failing 4G uplink does not fall back to Ethernet here; that change is made by
// CheckIsUsingEtherNet. The return value is 0 in every case, so success has to be read from
// GetIPInitFlag.
int CParametersConfig::InitIP() {
  if (m_using_net_mode != 0) {
    Init4GLanIp(reinterpret_cast<char *>(m_lan_ip), m_lan_ip_text);
  } else if (InitLanIp(reinterpret_cast<char *>(m_lan_ip), m_lan_ip_text) != 0) {
    CheckIsUsing4GNet();
  }
  return 0;
}

// Init4GLanIp informs the codec only when it finds an address. The second InitIP also covers the
// failure case by passing on whatever GetLanIp supplies.
int CParametersConfig::IpInitAfterRst4g() {
  Init4GLanIp(reinterpret_cast<char *>(m_lan_ip), m_lan_ip_text);
  char ip[4];
  GetLanIp(ip);
  m_config_protocol->InitIP(ip);
  return 0;
}

// More than a query: when Ethernet has an address, this makes it the uplink in use and stores the
// address. When it has none, m_ip_init_flag is cleared, while the mode and the stored address are
// kept.
int CParametersConfig::CheckIsUsingEtherNet() {
  unsigned char bytes[4];
  std::string text;
  if (!ReadAddress(m_options.uplink.eth_ip_command, bytes, text)) {
    m_ip_init_flag = 0;
    LOG_INF("CheckIsUsingEtherNet ret = -1, Lan ip is Empty will get again after 10s\r\n");
    return -1;
  }
  m_ip_init_flag = 1;
  {
    std::lock_guard<std::mutex> lock(m_value_mutex);
    std::memcpy(m_lan_ip, bytes, 4);
    m_lan_ip_text = text;
  }
  m_config_protocol->InitIP(reinterpret_cast<char *>(bytes));
  // Tests the old mode, so this must stay ahead of the assignment of 0 below. Mode 2 skips the
  // power cycle.
  if (m_using_net_mode == 1) {
    // The modem on card 1 is power-cycled once the uplink leaves it.
    GpioWrite(m_options.uplink, 11, 0);
    // Keeps the line low long enough between the two writes; the caller is blocked for this time.
    Sleep(m_options.uplink, kGpioPulseMs);
    GpioWrite(m_options.uplink, 11, 1);
  }
  m_using_net_mode = 0;
  LOG_INF("CheckIsUsingEtherNet ret = 0 Change using net to EtherNet Lan ip is: %s\r\n", text.c_str());
  return 0;
}

// The fallback that InitIP uses when Ethernet has no address. It is also a switch and not just a
// check: success moves the mode to 4G on the card that m_card_number names and stores the address.
int CParametersConfig::CheckIsUsing4GNet() {
  unsigned char bytes[4];
  std::string text;
  if (!ReadAddress(m_options.uplink.usb_ip_command, bytes, text)) {
    m_ip_init_flag = 0;
    LOG_INF("CheckIsUsing4GNet ret = -1, 4GNet Lan ip is Empty will get again after 10s\r\n");
    return -1;
  }
  m_using_net_mode = m_card_number == 1 ? 1 : 2;
  m_ip_init_flag = 1;
  {
    std::lock_guard<std::mutex> lock(m_value_mutex);
    std::memcpy(m_lan_ip, bytes, 4);
    m_lan_ip_text = text;
  }
  m_config_protocol->InitIP(reinterpret_cast<char *>(bytes));
  LOG_INF("CheckIsUsing4GNet ret = 0 Change using   net to 4GNet Lan ip is: %s\r\n", text.c_str());
  return 0;
}

// Returns the mode that holds after the decision. Only policy 2 combined with SIM order 2 can
// change it; any other combination returns the current mode untouched. Under that combination, a
// call in mode 0 moves to 4G card 1, and a later call in mode 1 probes Ethernet and returns to it
// if it has an address.
int CParametersConfig::AutoSwitchNetMode() {
  unsigned char policy = m_ethernet_or_4g_net;
  if (policy == 1) {
    LOG_INF("In AutoSwitchNetMode Only EtherNet Mode, So do not need switch to 4G!!!\r\n");
  } else if (policy == 2) {
    LOG_INF("In AutoSwitchNetMode EtherNetPriority!!!\r\n");
    if (m_sim_chose_order == 2) {
      if (m_using_net_mode == 0) {
        LOG_INF("In AutoSwitchNetMode  EtherNetPriorityMode SIM choice only card1 "
                "UsingEtherNet->Using4GNetCard1!!!\r\n");
        // Ethernet is not probed before it is given up, so calling this in mode 0 is itself the
        // request to leave it. No 4G address is read here either; the next InitIP does that
        // because the mode is no longer 0.
        m_using_net_mode = 1;
        m_card_number = 1;
      } else if (m_using_net_mode == 1) {
        // A successful probe has already set mode 0, stored the address and power-cycled the
        // modem, so only the hook remains to be called.
        if (CheckIsUsingEtherNet() != 0) {
          LOG_INF("In AutoSwitchNetMode  EtherNetPriorityMode SIM choice only card1 "
                  "Using4GNetCard1->Using4GNetCard1 EtherNet is not work!!!\r\n");
          m_using_net_mode = 1;
          m_card_number = 1;
        } else if (void (*hook)(bool) = g_check_4g_flag_hook.load()) {
          // Reached only on the way back from 4G to Ethernet.
          hook(true);
        }
      }
    }
  }
  return m_using_net_mode;
}

// ---------------------------------------------------------------- 4G modem

int CParametersConfig::Is4GPortAtOk() {
  // Lists the port and expects its path echoed exactly, with one newline. For a missing device ls
  // writes its complaint to stderr, which popen does not capture, so the output differs from the
  // path. A path too long for the read limit could not match either.
  const std::string &port = m_options.uplink.modem_port;
  std::string out;
  if (!ReadCommand("ls " + port, kPipelineReadMax, out)) {
    LOG_ERR("popen ls /dev/ttyUSB1 err\r\n");
    return 0;
  }
  if (out == port + "\n") {
    LOG_INF("ls /dev/ttyUSB1 return ok: %s\r\n", out.c_str());
    return 1;
  }
  LOG_ERR("ls /dev/ttyUSB1 return err, strcmp err\r\n");
  return 0;
}

// Tells whether a line closes the modem's reply. The plain results must match as whole lines
// including their line end, while the CME and CMS errors match by prefix because an error number
// follows. Results other than OK are also logged.
int CParametersConfig::is_final_result(const char *line) {
  if (std::strcmp(line, "OK\n") == 0 || std::strcmp(line, "OK\r\n") == 0) return 1;
  static const char *const kFinals[] = {"ERROR", "BUSY", "NO ANSWER", "NO CARRIER", "NO DIALTONE"};
  bool final = Begins(line, "+CME ERROR:") || Begins(line, "+CMS ERROR:");
  for (const char *f : kFinals) {
    std::string s(f);
    if (line == s + "\n" || line == s + "\r\n") final = true;
  }
  if (!final) return 0;
  LOG_RAW("\n%s\n", line);
  return 1;
}

namespace {

// What a matching reply line does.
enum class AtEffect {
  kCpinFlag,     // the card's CPIN flag := 1
  kSignal,       // RSSI from the CSQ number at line position 6
  kIccid,        // operator and ICCID from the line
  kNetworkMode,  // CNSMOD from the number at line position 11
  kLog,          // the row's text only
  kSetMark,      // the row's text, and the row's mark set for the rest of the call
  kFunctionSet,  // the row's text; the call returns 1 at once
  kMarkedOk,     // needs the row's mark: the row's text, and the mark cleared
};

// One row of the table that maps a command and a reply line to an effect. Handling a new reply
// usually means adding a row, with attention to its place, since an earlier row that fits hides
// it.
struct AtReplyRule {
  const char *command;  // nullptr: any command
  const char *line;     // what the line begins with, or is when whole
  bool whole;
  AtEffect effect;
  const char *text;     // the Inf text of the rows with a fixed one
  // Set only in the kSetMark and kMarkedOk rows, which use it to name one flag in the caller's
  // marks. It is null elsewhere, so no other effect may follow it.
  bool CParametersConfig::AtReplyMarks::*mark;
};

typedef CParametersConfig::AtReplyMarks Marks;

// Tried in this order; the first row whose command and line fit decides.
const AtReplyRule kAtReplyRules[] = {
    {"AT+CPIN?\r\n", "OK\n", true, AtEffect::kCpinFlag, nullptr, nullptr},
    {"AT+CSQ\r\n", "+CSQ", false, AtEffect::kSignal, nullptr, nullptr},
    {"AT+CICCID\r\n", "+ICCID", false, AtEffect::kIccid, nullptr, nullptr},
    {"AT+CNSMOD?\r\n", "+CNSMOD", false, AtEffect::kNetworkMode, nullptr, nullptr},
    {"ate0\r\n", "OK", false, AtEffect::kLog, "Close 4G echo success !!\r\n", nullptr},
    {"at+dialmode=0\r\n", "OK", false, AtEffect::kLog, "Set RNDIS OK !!!\r\n", nullptr},
    {"at+dialmode?\r\n", "+DIALMODE: 0", false, AtEffect::kSetMark, "+DIALMODE: 0\r\n", &Marks::dial},
    {"AT+CGATT?\r\n", "+CGATT: 1", false, AtEffect::kSetMark, "CGATT=1!\r\n", &Marks::attach},
    {"AT+CPSI?\r\n", "+CPSI: LTE", false, AtEffect::kSetMark, "CPSI, LTE has infor!\r\n", &Marks::lte},
    {"AT+CFUN=0\r\n", "OK", false, AtEffect::kFunctionSet, "AT+CFUN=0 set ok\r\n", nullptr},
    {"AT+CFUN=1\r\n", "OK", false, AtEffect::kFunctionSet, "AT+CFUN=1 set ok\r\n", nullptr},
    {nullptr, "OK", false, AtEffect::kMarkedOk, "CGATT is ok\r\n", &Marks::attach},
    {nullptr, "OK", false, AtEffect::kMarkedOk, "CPSI LTE is ok\r\n", &Marks::lte},
    {nullptr, "OK", false, AtEffect::kMarkedOk, "DIALMODE is ok\r\n", &Marks::dial},
};

// Operators by the two ICCID digits at line positions 12 and 13; the kept ICCID
// is the line's length less cut characters.
struct IccidOperator {
  // The two digits read as one number, so "00" is 0 and "07" is 7.
  int digits;
  unsigned char code;
  // Counts the eight characters of "+ICCID: " plus what is dropped at the end. A 29-character line
  // with 20 digits and a newline keeps 20 with a cut of 9, and 19 with a cut of 10, as far as
  // kIccidMax allows.
  int cut;
  const char *name;
};
const IccidOperator kIccidOperators[] = {
    {0, 1, 9, "China Mobil"},   {2, 1, 9, "China Mobil"},    {4, 1, 9, "China Mobil"},
    {7, 1, 9, "China Mobil"},   {8, 1, 9, "China Mobil"},    {1, 2, 9, "China Unicom"},
    {6, 2, 9, "China Unicom"},  {9, 2, 9, "China Unicom"},   {3, 3, 10, "China Telecom"},
    {5, 3, 10, "China Telecom"}, {11, 3, 10, "China Telecom"},
};
constexpr unsigned char kUnknownOperator = 255;
constexpr int kIccidCutUnknown = 9;
constexpr size_t kIccidTextAt = 8;
// Four digits past the start of the ICCID text at position 8.
constexpr size_t kIccidDigitsAt = 12;
constexpr size_t kCsqAt = 6;
// Points at the second number: in "+CNSMOD: 0,7" position 9 holds the 0 and position 11 the 7.
constexpr size_t kCnsmodAt = 11;

// Commands are compared in full, with case and line end, so "at+csq" or a missing "\r\n" would
// match no row that names a command. Rows without a command depend on the mark, which ties a plain
// OK to the information line seen before it.
bool RuleFits(const AtReplyRule &rule, const std::string &command, const char *line, const Marks &marks) {
  if (rule.command != nullptr && command != rule.command) return false;
  if (rule.whole ? std::strcmp(line, rule.line) != 0 : !Begins(line, rule.line)) return false;
  // The order of the two tests matters: the mark pointer is null in most rows and may be followed
  // only once the effect is known to be kMarkedOk.
  return rule.effect != AtEffect::kMarkedOk || marks.*rule.mark;
}

// Fills the operator and ICCID fields from one line, or returns false and leaves info untouched
// when the line is too short to hold both operator digits.
bool ReadIccid(const char *line, size_t len, int card_no, Card4GInfo &info) {
  // Passing this means at least 14 characters, which also keeps the unsigned subtraction of
  // kIccidTextAt further down from wrapping.
  if (len <= kIccidDigitsAt + 1) return false;
  const char hi = line[kIccidDigitsAt], lo = line[kIccidDigitsAt + 1];
  // Anything but two digits gives -1, which no table row has, so it ends up as the unknown
  // operator.
  const int g = (hi >= '0' && hi <= '9' && lo >= '0' && lo <= '9') ? (hi - '0') * 10 + (lo - '0') : -1;
  const IccidOperator *op = nullptr;
  for (const IccidOperator &o : kIccidOperators) {
    if (o.digits == g) op = &o;
  }
  info.operator_code = op ? op->code : kUnknownOperator;
  const int cut = op ? op->cut : kIccidCutUnknown;
  // Clamped at both ends: a short line cannot give a negative count, and a long one cannot overrun
  // the ICCID field.
  int keep = std::max(0, std::min(kIccidMax, static_cast<int>(len) - cut));
  // Keeps the copy inside the line. The present cuts of 9 and 10 are already stricter; this would
  // take effect for a cut below 8.
  keep = std::min(keep, static_cast<int>(len - kIccidTextAt));
  // A shorter ICCID must not leave the last digits of an earlier one behind it.
  std::memset(info.iccid, 0, sizeof info.iccid);
  std::memcpy(info.iccid, line + kIccidTextAt, static_cast<size_t>(keep));
  info.iccid_length = keep;
  // Built with an explicit length because a full field has no terminating zero.
  const std::string iccid(info.iccid, static_cast<size_t>(keep));
  if (op)
    LOG_INF("Card %d %s Operator, ICCID length = %d, %s\r\n", card_no, op->name, keep, iccid.c_str());
  else
    LOG_INF("Card %d Uknow Operator %d, maybe test card or Inactive, ICCID length = %d, %s\r\n", card_no, g, keep,
            iccid.c_str());
  return true;
}

}  // namespace

// Interprets one reply line, touching only the info and marks passed in; storing the result is
// left to Read4GInfoFromSIM. The first fitting row decides, and kOther means that no value was
// taken from the line.
CParametersConfig::AtReplyLine CParametersConfig::ApplyAtReplyLine(const std::string &command, const char *line,
                                                                   int card_no, Card4GInfo &info,
                                                                   AtReplyMarks &marks) {
  const size_t len = std::strlen(line);
  for (const AtReplyRule &rule : kAtReplyRules) {
    if (!RuleFits(rule, command, line, marks)) continue;
    switch (rule.effect) {
      case AtEffect::kCpinFlag:
        // Set by the OK that closes the reply, not by the +CPIN line itself. No row sets it back
        // to 0.
        info.cpin_flag = 1;
        if (card_no == 1)
          LOG_INF("Card 1 CPIN flag %d \r\n", 1);
        else
          LOG_INF("Card 2 CPIN flag %d\r\n", 1);
        return AtReplyLine::kAnswer;
      case AtEffect::kSignal: {
        const int csq = NumberAt(line, len, kCsqAt);
        if (csq < 0) return AtReplyLine::kOther;
        // A value of 18 gives 2 * 18 - 113 = -77. NumberAt yields at most 99, so the result stays
        // between -113 and 85 and fits a signed char.
        info.rssi = static_cast<signed char>(2 * csq - 113);
        LOG_INF("Card %d CSQ Value = %d, RSSI = %d\r\n", card_no, csq, info.rssi);
        return AtReplyLine::kAnswer;
      }
      case AtEffect::kIccid:
        return ReadIccid(line, len, card_no, info) ? AtReplyLine::kAnswer : AtReplyLine::kOther;
      case AtEffect::kNetworkMode: {
        const int mode = NumberAt(line, len, kCnsmodAt);
        if (mode < 0) return AtReplyLine::kOther;
        info.cnsmod = mode;
        LOG_INF("Card %d CNSMOD =  %d\r\n", card_no, mode);
        return AtReplyLine::kAnswer;
      }
      case AtEffect::kLog:
        LOG_INF("%s", rule.text);
        return AtReplyLine::kAnswer;
      case AtEffect::kSetMark:
        // Remembered so that the OK following this line is recognised by a kMarkedOk row instead
        // of falling through to kOther.
        marks.*rule.mark = true;
        LOG_INF("%s", rule.text);
        return AtReplyLine::kAnswer;
      case AtEffect::kFunctionSet:
        LOG_INF("%s", rule.text);
        return AtReplyLine::kFunctionSet;
      case AtEffect::kMarkedOk:
        LOG_INF("%s", rule.text);
        // Used up by this OK, so a later one needs a new information line first.
        marks.*rule.mark = false;
        return AtReplyLine::kMarkedOk;
    }
  }
  return AtReplyLine::kOther;
}

// Sends one command and reads the reply lines into the cached record of the card. Returns 1 when
// the last line read was understood, -2 when it was not, and -1 when the port failed or gave no
// line. It blocks through several waits and takes m_value_mutex itself, so callers must not hold
// that mutex.
int CParametersConfig::Read4GInfoFromSIM(std::string command, unsigned char card) {
  const UplinkPlatform &p = m_options.uplink;
  std::lock_guard<std::mutex> exchange(g_modem_mutex);
  // The card selects only the cached record and the log text; the port opened below is the same
  // for both. Any number other than 1 means the second record.
  const int index = card == 1 ? 0 : 1;
  const int card_no = card == 1 ? 1 : 2;
  if (command.size() > static_cast<size_t>(kModemLineMax)) command.resize(kModemLineMax);

  FILE *fp = std::fopen(p.modem_port.c_str(), "r+");
  if (fp == nullptr) {
    LOG_ERR("Open 4G Modem /dev/ttyUSB1 Failed!\r\n");
    return -1;
  }
  Sleep(p, kModemOpenWaitMs);
  // Closes the stream before returning -1, so neither fp nor the descriptor taken from it may be
  // used afterwards.
  auto fail = [&](const char *file_text) {
    std::fclose(fp);
    ModemFailureLine(p, file_text);
    return -1;
  };
  int fd = fileno(fp);
  if (fd < 0) {
    LOG_ERR("fileno err, return  = %d\r\n", fd);
    return fail("fileno err!!");
  }

  // Two separate outcomes are tracked: result follows the latest line and becomes the return
  // value, while ends records whether an attempt brought an answer and so whether another one is
  // needed.
  int result = -2;
  // Counted over all attempts together, so kModemLinesMax bounds the whole call and not each
  // attempt.
  int lines = 0;
  AtReplyMarks marks;
  char line[kModemLineMax + 1];
  for (int attempt = 1; attempt <= kModemAttempts; ++attempt) {
    LOG_INF("Card %d Put Command to /dev/ttyUSB1 : %s\r\n", static_cast<int>(card), command.c_str());
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
      LOG_ERR("fcntl get flags err!!, flags = %d\r\n", flags);
      return fail("fcntl get flags err!!");
    }
    // Without this, the reads below would hang on a silent modem while g_modem_mutex is held.
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
      LOG_ERR("fcntl set O_NONBLOCK err!!\r\n");
      return fail("fcntl set O_NONBLOCK err!!");
    }
    // Written straight to the descriptor, past the stream's buffer, so the command leaves at once.
    // A partial write counts as a failure, since the modem would see a broken command.
    if (write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
      LOG_ERR("Put to /dev/ttyUSB1 failed! %s\r\n", command.c_str());
      return fail("Put to /dev/ttyUSB1 failed!");
    }
    // The reads do not wait, so the reply needs this time to arrive.
    Sleep(p, kModemReplyWaitMs);

    bool ends = false;
    while (lines < kModemLinesMax) {
      // An end-of-file or error state left on the stream could otherwise make fgets fail without
      // asking the port again.
      clearerr(fp);
      // Running out of lines before a final result ends the whole call, without a further attempt.
      // Values stored from earlier lines remain.
      if (std::fgets(line, sizeof line, fp) == nullptr) {
        std::fclose(fp);
        LOG_ERR("Get command Return Failed!\r\n");
        // The system's line carries two replacement characters before its text.
        DatedLine(p, "\xEF\xBF\xBD\xEF\xBF\xBD", "Get command Return Failed!!", "4g_test.txt");
        return -1;
      }
      ++lines;
      Card4GInfo info;
      {
        std::lock_guard<std::mutex> lock(m_value_mutex);
        // Works on a copy so that m_value_mutex is free during parsing and logging. g_modem_mutex
        // keeps a second exchange from changing the record before it is written back.
        info = m_card_4g_info[index];
      }
      const AtReplyLine verdict = ApplyAtReplyLine(command, line, card_no, info, marks);
      if (verdict == AtReplyLine::kFunctionSet) {
        // Returns without reading the rest of the reply or starting another attempt.
        std::fclose(fp);
        return 1;
      }
      if (verdict == AtReplyLine::kAnswer) {
        ends = true;
        std::lock_guard<std::mutex> lock(m_value_mutex);
        m_card_4g_info[index] = info;
      }
      // Overwritten at each line. For "AT+CGATT?" the line "+CGATT: 1" gives 1, an empty line
      // gives -2, and the marked OK brings it back to 1.
      result = verdict == AtReplyLine::kOther ? -2 : 1;
      // An error result also ends the reading; if no answer came before it, the command is sent
      // again after the retry wait.
      if (is_final_result(line)) break;
    }
    if (ends || attempt == kModemAttempts) break;
    Sleep(p, kModemRetryWaitMs);
  }
  std::fclose(fp);
  return result;
}

// Waits the full reset time whatever the modem answered, and reports 0 in either case.
int CParametersConfig::AtRst4g(char card) {
  Read4GInfoFromSIM("at+crest\r\n", static_cast<unsigned char>(card));
  Sleep(m_options.uplink, kAtResetWaitMs);
  return 0;
}

// Restarts the network, then takes the modem's power line low and high again with a wait after
// each step. The caller is blocked for the sum of the three waits. No address is read here;
// IpInitAfterRst4g does that.
int CParametersConfig::Rest4G() {
  const UplinkPlatform &p = m_options.uplink;
  Shell(p.network_restart);
  Sleep(p, kRest4GNetworkWaitMs);
  GpioWrite(p, 11, 0);
  Sleep(p, kRest4GPowerOffMs);
  GpioWrite(p, 11, 1);
  LOG_INF("Rest4G\r\n");
  Sleep(p, kRest4GWaitMs);
  return 0;
}

int CParametersConfig::QcrmCall(unsigned char card) {
  const UplinkPlatform &p = m_options.uplink;
  Shell(p.network_restart);
  if (card == 1) {
    Read4GInfoFromSIM("at+dialmode=0\r\n", 1);
    Shell(p.dhcp_command);
  } else {
    GpioWrite(p, 3, 0);
    Sleep(p, kGpioPulseMs);
    GpioWrite(p, 3, 1);
  }
  return 0;
}

// ---------------------------------------------------------------- accessors

unsigned char CParametersConfig::Get4GInfoCardOnOffFlag(unsigned char card) {
  // As in the other accessors of the card records, any number but 1 selects the second one. The
  // lock keeps a read from meeting a half-written record.
  std::lock_guard<std::mutex> lock(m_value_mutex);
  return m_card_4g_info[card == 1 ? 0 : 1].cpin_flag;
}

signed char CParametersConfig::Get4GInfoRSSI(unsigned char card) {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  return m_card_4g_info[card == 1 ? 0 : 1].rssi;
}

int CParametersConfig::GetCNSMODValue(unsigned char card) {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  return m_card_4g_info[card == 1 ? 0 : 1].cnsmod;
}

// Copies the ICCID without a terminating zero and returns its length, so dst needs room for
// kIccidMax bytes and must be read by that length. The length is 0 when the line held nothing to
// keep.
int CParametersConfig::Get4GInfoICCID(unsigned char card, char *dst, char *operator_code) {
  std::lock_guard<std::mutex> lock(m_value_mutex);
  const Card4GInfo &info = m_card_4g_info[card == 1 ? 0 : 1];
  std::memcpy(dst, info.iccid, static_cast<size_t>(info.iccid_length));
  *operator_code = static_cast<char>(info.operator_code);
  return info.iccid_length;
}

unsigned char CParametersConfig::Get4GNowUsingCardNumber() { return m_card_number; }
// Changes the card number alone. The network mode follows at the next successful 4G address read,
// which turns card 1 into mode 1 and others into mode 2.
void CParametersConfig::Set4GNowUsingCardNumber(unsigned char card) { m_card_number = card; }
unsigned char CParametersConfig::Get4GSIMChoiceOrder() { return m_sim_chose_order; }
// Stays set until ClearIsReset4GMode is called, because the check does not reset it.
// RefreshRunMessage4GInfo clears it and then repeats its modem queries.
void CParametersConfig::SetIsReset4GMode() { m_reset_4g_mode = 1; }
signed char CParametersConfig::CheckIsReset4GMode() { return m_reset_4g_mode; }
void CParametersConfig::ClearIsReset4GMode() { m_reset_4g_mode = 0; }
// Reflects the latest address read on either uplink: 1 if it found an address, 0 if not.
unsigned char CParametersConfig::GetIPInitFlag() { return m_ip_init_flag; }
void CParametersConfig::SetOuterOrInnerHeart(char link) { m_outer_or_inner_heart = static_cast<signed char>(link); }
signed char CParametersConfig::GetOuterOrInnerHeart() { return m_outer_or_inner_heart; }
