// Uplink selection, device MAC and the 4G modem's AT exchange. The modem is
// the Python modem peer on a pty; commands and files point into a temp dir.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/links_test_support.h"
#include "configurator/parameters_config.h"
#include "configurator/store_test_support.h"
#include "support/modem_peer.h"

namespace {

using links_test::CaptureStdout;
using links_test::CountOf;

using store_test::ReadFile;
using store_test::WriteFile;

// Gives the store a pretend board inside a temp directory: GPIO values are plain files, shell
// commands append a word to "calls", addresses come from files that a test rewrites, and waits are
// recorded. Tests then read those files to see what the store did and in which order.
class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zmXXXXXX";  // short: "ls" of the port must fit in 20 bytes
    dir = mkdtemp(tmpl);
    mkdir((dir + "/gpio11").c_str(), 0755);
    mkdir((dir + "/gpio3").c_str(), 0755);
    // The line starts high, so a drop to 0 during a reset can be told from the resting state.
    WriteFile(dir + "/gpio11/value", "1\n");
    port = dir + "/m";
    store_test::QuietStore(options, &key, dir + "/device_param.bin");
    UplinkPlatform &u = options.uplink;
    store_test::ModemBoard(u, dir);
    // cat runs when the store asks for the address, so a test changes the address by rewriting the
    // file. An empty file stands for an interface without one.
    u.eth_ip_command = "cat " + dir + "/eth_ip";
    u.usb_ip_command = "cat " + dir + "/usb_ip";
    u.network_restart = "echo network >> " + dir + "/calls";
    u.dhcp_command = "echo udhcpc >> " + dir + "/calls";
    u.reboot_command = "echo reboot >> " + dir + "/calls";
    // Notes the length of each wait and the level of gpio11 at that moment. A pulse can be seen
    // just this way, since the file reads 1 again by the time the call returns. Waits above 200 ms
    // are recorded but not slept. The lambda holds this, so a store must not outlive the fixture.
    u.sleep_ms = [this](unsigned ms) {
      sleeps.push_back(ms);
      gpio11_at_sleep.push_back(ReadFile(dir + "/gpio11/value"));
      if (ms <= 200) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
  }
  void TearDown() override {
    // The peer works in this directory, so it is ended before the directory is removed.
    modem.reset();
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(std::system(rm.c_str()), 0);
  }
  void StartModem(const std::vector<std::string> &args = {}) {
    // The old peer has to be gone before the new one is built, because both use the same port
    // path. The reset with new alone would build the second while the first still ran.
    modem.reset();
    modem.reset(new modem_peer::ModemPeer(port, args, dir + "/commands"));
  }
  int Exchange(CParametersConfig &store, const std::string &command, unsigned char card = 1) {
    int rc = 0;
    // Output is appended, so a test can still find the lines of an earlier exchange at its end.
    log += CaptureStdout([&] { rc = store.Read4GInfoFromSIM(command, card); });
    return rc;
  }
  // Returns the commands written since the test began. Peers started later in the same test add to
  // the same file, which is why some counts below are sums such as 1 + 5.
  std::vector<std::string> Commands() {
    std::vector<std::string> out;
    std::istringstream in(ReadFile(dir + "/commands"));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  PlatformKey key;
  ParametersConfigOptions options;
  std::string dir, port, log;
  std::vector<unsigned> sleeps;
  std::vector<std::string> gpio11_at_sleep;
  std::unique_ptr<modem_peer::ModemPeer> modem;
};

// The rows follow rssi = 2 * n - 113, with n the first number of the answer: 46 - 113 = -67 and 10
// - 113 = -103. 99 gets no special treatment and gives 198 - 113 = 85.
TEST_F(NetTest, SignalQualityGivesTheRssi) {
  const struct {
    const char *answer;
    int rssi;
  } cases[] = {{"+CSQ: 23,99", -67}, {"+CSQ: 5,99", -103}, {"+CSQ: 99,99", 85}};
  for (const auto &c : cases) {
    StartModem({"--answer", std::string("AT+CSQ=") + c.answer});
    CParametersConfig store(options);
    // The last line read is the OK, which matches no row.
    EXPECT_EQ(Exchange(store, "AT+CSQ\r\n"), -2) << c.answer;
    EXPECT_EQ(store.Get4GInfoRSSI(1), c.rssi) << c.answer;
    // Card 2 was not queried and keeps its initial 127, so the cards have separate values.
    EXPECT_EQ(store.Get4GInfoRSSI(2), 127);
  }
  EXPECT_NE(log.find("]Card 1 CSQ Value = 23, RSSI = -67\r\n"), std::string::npos) << log;
  // The log names /dev/ttyUSB1 although the bytes go to the port in the temp directory.
  EXPECT_NE(log.find("]Card 1 Put Command to /dev/ttyUSB1 : AT+CSQ\r\n"), std::string::npos);
}

TEST_F(NetTest, SimCardState) {
  StartModem();
  CParametersConfig store(options);
  EXPECT_EQ(store.Get4GInfoCardOnOffFlag(1), 0);
  EXPECT_EQ(Exchange(store, "AT+CPIN?\r\n"), 1);
  EXPECT_EQ(store.Get4GInfoCardOnOffFlag(1), 1);
  EXPECT_NE(log.find("]Card 1 CPIN flag 1 \r\n"), std::string::npos);
  EXPECT_EQ(Commands().size(), 1u);

  StartModem({"--mode", "error"});
  // A fresh store starts with the card flag at 0, and the refused query for card 2 must leave it
  // there.
  CParametersConfig other(options);
  EXPECT_EQ(Exchange(other, "AT+CPIN?\r\n", 2), -2);
  EXPECT_EQ(other.Get4GInfoCardOnOffFlag(2), 0);
  EXPECT_EQ(Commands().size(), 1u + 5u);  // written five times
}

TEST_F(NetTest, AttachState) {
  StartModem();
  CParametersConfig store(options);
  EXPECT_EQ(Exchange(store, "AT+CGATT?\r\n"), 1);
  EXPECT_NE(log.find("]CGATT=1!\r\n"), std::string::npos);
  EXPECT_NE(log.find("]CGATT is ok\r\n"), std::string::npos);

  // The same store is used again, so its earlier success must not carry over: an answer of 0
  // counts as no match and the command is written five times.
  StartModem({"--answer", "AT+CGATT?=+CGATT: 0"});
  EXPECT_EQ(Exchange(store, "AT+CGATT?\r\n"), -2);
  EXPECT_EQ(Commands().size(), 1u + 5u);
}

// The two digits after 8986 choose the operator: 00 gives 1, 06 gives 2 and 11 gives 3. Others,
// such as 10, give 255 and a log line with the digits.
TEST_F(NetTest, IccidGivesTheOperator) {
  const struct {
    const char *line;
    int op;
    int length;
  } cases[] = {
      {"+ICCID: 89860012345678901234", 1, 20},   // line of 29 characters with its end, less 9
      {"+ICCID: 89861112345678901234", 3, 19},   // one character fewer for operator 3
      {"+ICCID: 89861012345678901234", 255, 20},
      {"+ICCID: 89860612345678901234", 2, 20},
  };
  for (const auto &c : cases) {
    StartModem({"--answer", std::string("AT+CICCID=") + c.line});
    CParametersConfig store(options);
    EXPECT_EQ(Exchange(store, "AT+CICCID\r\n"), -2);
    // Zero-filled, so the text compared below ends properly whatever length was copied.
    char iccid[40] = {};
    char op = 0;
    EXPECT_EQ(store.Get4GInfoICCID(1, iccid, &op), c.length) << c.line;
    // op is a plain char, which may be signed. Without the cast 255 could read as -1.
    EXPECT_EQ(static_cast<unsigned char>(op), c.op) << c.line;
    // Skips the eight characters of "+ICCID: ". For operator 3 the expected text is 19 characters,
    // so the last digit of the line is dropped.
    EXPECT_EQ(std::string(iccid), std::string(c.line + 8, static_cast<size_t>(c.length)));
  }
  EXPECT_NE(log.find("]Card 1 China Mobil Operator, ICCID length = 20, 89860012345678901234\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("]Card 1 Uknow Operator 10, maybe test card or Inactive, ICCID length = 20, "),
            std::string::npos);
}

TEST_F(NetTest, ModemSetUpCommands) {
  StartModem();
  CParametersConfig store(options);
  EXPECT_EQ(Exchange(store, "ate0\r\n"), 1);  // the OK that ends the reply is the matching line
  EXPECT_EQ(Exchange(store, "at+dialmode=0\r\n"), 1);
  EXPECT_EQ(Exchange(store, "at+dialmode?\r\n"), 1);
  EXPECT_EQ(Exchange(store, "AT+CNSMOD?\r\n"), -2);
  // The value is stored although the exchange returned -2, so the return code does not say whether
  // an answer was understood. The closing OK is what failed to match.
  EXPECT_EQ(store.GetCNSMODValue(1), 8);
  EXPECT_NE(log.find("]Close 4G echo success !!\r\n"), std::string::npos);
  EXPECT_NE(log.find("]Set RNDIS OK !!!\r\n"), std::string::npos);
  EXPECT_NE(log.find("]DIALMODE is ok\r\n"), std::string::npos);
  EXPECT_NE(log.find("]Card 1 CNSMOD =  8\r\n"), std::string::npos);
  // Four commands, one line each: the -2 for AT+CNSMOD? did not cause a repeat, unlike the -2 for
  // AT+CPIN? or AT+CGATT? in the tests above.
  EXPECT_EQ(Commands(), (std::vector<std::string>{"ate0", "at+dialmode=0", "at+dialmode?", "AT+CNSMOD?"}));
}

TEST_F(NetTest, ModemThatBreaksOffOrStaysSilent) {
  for (const char *mode : {"cut", "silence", "garbage"}) {
    SCOPED_TRACE(mode);
    // Removes what the previous mode left behind, so the count of one below belongs to this mode.
    unlink((dir + "/4g_test.txt").c_str());
    StartModem({"--mode", mode});
    CParametersConfig store(options);
    // -1 stands for no usable reply, as opposed to -2, where lines came but the last did not
    // match.
    EXPECT_EQ(Exchange(store, "AT+CSQ\r\n"), -1);
    std::string file = ReadFile(dir + "/4g_test.txt");
    EXPECT_EQ(CountOf(file, "\xEF\xBF\xBD\xEF\xBF\xBDGet command Return Failed!!\n"), 1u) << file;
  }
  EXPECT_NE(log.find("]Get command Return Failed!\r\n"), std::string::npos);
}

TEST_F(NetTest, MissingPortOnlyLogs) {
  CParametersConfig store(options);
  // No peer is running, so the port path does not exist. Opening fails with the same -1 as a
  // silent modem, but nothing is written to 4g_test.txt.
  EXPECT_EQ(Exchange(store, "AT+CSQ\r\n"), -1);
  EXPECT_NE(log.find("]Open 4G Modem /dev/ttyUSB1 Failed!\r\n"), std::string::npos);
  EXPECT_NE(access((dir + "/4g_test.txt").c_str(), F_OK), 0);
  int ok = 1;
  log = CaptureStdout([&] { ok = store.Is4GPortAtOk(); });
  EXPECT_EQ(ok, 0);
  EXPECT_NE(log.find("]ls /dev/ttyUSB1 return err, strcmp err\r\n"), std::string::npos);
  StartModem();
  log = CaptureStdout([&] { ok = store.Is4GPortAtOk(); });
  EXPECT_EQ(ok, 1);
  // ls prints the path with its own newline, and the log line adds \r\n after it.
  EXPECT_NE(log.find("]ls /dev/ttyUSB1 return ok: " + port + "\n\r\n"), std::string::npos) << log;
}

TEST_F(NetTest, ExchangesNeverOverlap) {
  StartModem();
  CParametersConfig store(options);
  int results[4] = {};
  // One capture surrounds all the threads, and they call the store directly, because Exchange
  // appends to the shared log and is not meant for parallel use. Each thread writes its own slot
  // of results, read after the joins.
  CaptureStdout([&] {
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
      ts.emplace_back([&, i] { results[i] = store.Read4GInfoFromSIM("AT+CPIN?\r\n", 1); });
    for (auto &t : ts) t.join();
  });
  for (int r : results) EXPECT_EQ(r, 1);
  // Four threads, four commands. A reply taken by the wrong thread would show up as a repeated
  // command or as a result other than 1.
  EXPECT_EQ(Commands().size(), 4u);
}

// The plain words must fill the line up to its end, so "OK then" and "ERRORS" are not final, while
// "+CME ERROR:" and "+CMS ERROR:" may be followed by a number.
TEST_F(NetTest, FinalResultLines) {
  CParametersConfig store(options);
  const struct {
    const char *line;
    int final;
  } cases[] = {{"OK\n", 1},          {"OK\r\n", 1},         {"ERROR\n", 1},       {"BUSY\r\n", 1},
               {"NO ANSWER\n", 1},   {"NO CARRIER\n", 1},   {"NO DIALTONE\n", 1}, {"+CME ERROR: 10\n", 1},
               {"+CMS ERROR: 500\n", 1}, {"OK then\n", 0},  {"\n", 0},            {"+CSQ: 1,2\n", 0},
               {"ERRORS\n", 0}};
  for (const auto &c : cases) {
    std::string out = CaptureStdout([&] { EXPECT_EQ(store.is_final_result(c.line), c.final) << c.line; });
    // Final lines other than OK are echoed to stdout between two newlines. OK and lines that are
    // not final print nothing.
    if (c.final && std::strncmp(c.line, "OK", 2) != 0) {
      EXPECT_EQ(out, std::string("\n") + c.line + "\n");
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

TEST_F(NetTest, AddressOfTheUplinkInUse) {
  CParametersConfig store(options);
  WriteFile(dir + "/eth_ip", "192.168.10.20\n");
  WriteFile(dir + "/usb_ip", "10.64.0.2\n");
  char ip[4];
  CaptureStdout([&] { EXPECT_EQ(store.InitIP(), 0); });
  EXPECT_EQ(store.GetUsingNetMode(), 0);
  EXPECT_EQ(store.GetIPInitFlag(), 1);
  store.GetLanIp(ip);
  EXPECT_EQ(std::memcmp(ip, "\xC0\xA8\x0A\x14", 4), 0);

  // The Ethernet address vanishes: reported, though the stored one stays.
  WriteFile(dir + "/eth_ip", "");
  WriteFile(dir + "/usb_ip", "");
  std::string out = CaptureStdout([&] { EXPECT_EQ(store.CheckIsUsingEtherNet(), -1); });
  // The flag falls to 0 while GetLanIp goes on giving the old bytes, so the flag is what tells
  // whether the address is current.
  EXPECT_EQ(store.GetIPInitFlag(), 0);
  store.GetLanIp(ip);
  EXPECT_EQ(std::memcmp(ip, "\xC0\xA8\x0A\x14", 4), 0);
  EXPECT_NE(out.find("]CheckIsUsingEtherNet ret = -1, Lan ip is Empty will get again after 10s\r\n"),
            std::string::npos);

  // No Ethernet address: InitIP falls through to usb0, card 1 then card 2.
  WriteFile(dir + "/usb_ip", "10.64.0.2\n");
  out = CaptureStdout([&] { EXPECT_EQ(store.InitIP(), 0); });
  EXPECT_EQ(store.GetUsingNetMode(), 1);
  EXPECT_EQ(store.GetLanIpText(), "10.64.0.2");
  EXPECT_NE(out.find("]CheckIsUsing4GNet ret = 0 Change using   net to 4GNet Lan ip is: 10.64.0.2\r\n"),
            std::string::npos)
      << out;
  // A second store is needed because the first is already on 4G with card 1. The mode is 0 for
  // Ethernet and otherwise the number of the card in use.
  CParametersConfig card2(options);
  card2.Set4GNowUsingCardNumber(2);
  CaptureStdout([&] { card2.InitIP(); });
  EXPECT_EQ(card2.GetUsingNetMode(), 2);

  // On 4G, InitIP reads usb0 only.
  WriteFile(dir + "/eth_ip", "192.168.10.20\n");
  WriteFile(dir + "/usb_ip", "10.64.0.9\n");
  CaptureStdout([&] { store.InitIP(); });
  // The Ethernet address is back, yet InitIP alone does not return to it. That step belongs to
  // AutoSwitchNetMode, tested below.
  EXPECT_EQ(store.GetUsingNetMode(), 1);
  EXPECT_EQ(store.GetLanIpText(), "10.64.0.9");
}

// The hook is registered as a plain function pointer, which cannot carry state, so the count is a
// global that the test sets to 0 first. Calls with false are not counted.
int g_hook_calls = 0;
void CountHook(bool value) {
  if (value) ++g_hook_calls;
}

TEST_F(NetTest, AutoSwitchPolicies) {
  CParametersConfig::RegisterCheck4gFlagHook(&CountHook);
  g_hook_calls = 0;
  WriteFile(dir + "/eth_ip", "");
  {
    CParametersConfig store(options);
    CaptureStdout([&] { store.ConfirmEthernetOr4GNet(1, 2); });
    std::string out = CaptureStdout([&] { EXPECT_EQ(store.AutoSwitchNetMode(), 0); });
    EXPECT_NE(out.find("]In AutoSwitchNetMode Only EtherNet Mode, So do not need switch to 4G!!!\r\n"),
              std::string::npos);
  }
  {
    CParametersConfig store(options);
    // With these settings the missing Ethernet address does not move the uplink either, whereas
    // the store left at its defaults below goes to 4G and returns 1.
    CaptureStdout([&] { store.ConfirmEthernetOr4GNet(2, 1); });
    CaptureStdout([&] { EXPECT_EQ(store.AutoSwitchNetMode(), 0); });
  }
  CParametersConfig store(options);  // policy 2, card 1 only: the defaults
  std::string out = CaptureStdout([&] { EXPECT_EQ(store.AutoSwitchNetMode(), 1); });
  EXPECT_EQ(store.Get4GNowUsingCardNumber(), 1);
  EXPECT_NE(out.find("]In AutoSwitchNetMode EtherNetPriority!!!\r\n"), std::string::npos);
  // Ethernet still down: stays on 4G card 1.
  CaptureStdout([&] { EXPECT_EQ(store.AutoSwitchNetMode(), 1); });
  // Neither going to 4G nor staying there calls the hook with true. The return to Ethernet does,
  // once.
  EXPECT_EQ(g_hook_calls, 0);
  // Ethernet back: the modem line is pulsed and the uplink returns.
  WriteFile(dir + "/eth_ip", "192.168.10.20\n");
  // Drops the waits of the earlier switches, so what follows belongs to the way back.
  sleeps.clear();
  gpio11_at_sleep.clear();
  CaptureStdout([&] { EXPECT_EQ(store.AutoSwitchNetMode(), 0); });
  EXPECT_EQ(g_hook_calls, 1);
  // One wait of 100 ms with gpio11 at 0, and 1 again afterwards: a low pulse of 100 ms. ASSERT
  // guards the index on the next line.
  ASSERT_EQ(sleeps, std::vector<unsigned>({100}));
  EXPECT_EQ(gpio11_at_sleep[0], "0\n");
  EXPECT_EQ(ReadFile(dir + "/gpio11/value"), "1\n");
  // The hook belongs to the class and not to one store, so it would stay registered for later
  // tests.
  CParametersConfig::RegisterCheck4gFlagHook(nullptr);
}

TEST_F(NetTest, ModemResets) {
  StartModem();
  CParametersConfig store(options);
  CaptureStdout([&] { store.AtRst4g(1); });
  // No answer line is recognised for the reset, so it goes out five times.
  EXPECT_EQ(Commands(), std::vector<std::string>(5, "at+crest"));
  // Just the last wait is checked, because the five exchanges before it may have added waits of
  // their own.
  EXPECT_EQ(sleeps.back(), 30000u);
  sleeps.clear();
  gpio11_at_sleep.clear();
  std::string out = CaptureStdout([&] { store.Rest4G(); });
  // The order matters: entry 1 is the 2000 ms wait during which gpio11 is low, and the line is
  // high again when the call ends.
  EXPECT_EQ(sleeps, std::vector<unsigned>({3000, 2000, 40000}));
  EXPECT_EQ(gpio11_at_sleep[1], "0\n");
  EXPECT_EQ(ReadFile(dir + "/gpio11/value"), "1\n");
  EXPECT_NE(out.find("]Rest4G\r\n"), std::string::npos);
  CaptureStdout([&] { EXPECT_EQ(store.QcrmCall(1), 0); });
  EXPECT_EQ(Commands().back(), "at+dialmode=0");
  // The file covers the whole test, so this is the order over all three calls: two network
  // restarts, then the DHCP client.
  EXPECT_EQ(ReadFile(dir + "/calls"), "network\nnetwork\nudhcpc\n");
}

// The reader fails three times and succeeds on the fourth call, which costs three waits of 1000
// ms. The first byte is 0, so a check of that byte alone would wrongly reject the address.
TEST_F(NetTest, MacWithALeadingZeroByteIsAValidAddress) {
  int calls = 0;
  options.uplink.read_hwaddr = [&](const std::string &ifname, unsigned char *mac) {
    EXPECT_EQ(ifname, "eth0.2");
    if (++calls <= 3) return -1;  // not there yet
    const unsigned char m[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::memcpy(mac, m, 6);
    return 0;
  };
  CParametersConfig store(options);
  char mac[6];
  std::string text;
  std::string out = CaptureStdout([&] { EXPECT_EQ(store.GetMacDevice(mac, text), 0); });
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(sleeps, std::vector<unsigned>({1000, 1000, 1000}));
  EXPECT_EQ(text, "001A2B3C4D5E");
  EXPECT_NE(out.find("]The device mac is: 001A2B3C4D5E\r\n"), std::string::npos);
  EXPECT_NE(ReadFile(dir + "/dev_mac.txt").find(" MAC is 001A2B3C4D5E\n"), std::string::npos);
}

TEST_F(NetTest, MacThatNeverAppearsRestartsTheDevice) {
  // The read reports success but delivers six zero bytes, which the store treats as no address
  // yet, in contrast to the single leading zero above.
  options.uplink.read_hwaddr = [](const std::string &, unsigned char *mac) {
    std::memset(mac, 0, 6);
    return 0;
  };
  // Replaces the recording version, so the repeated tries take no time.
  options.uplink.sleep_ms = [](unsigned) {};
  CParametersConfig store(options);
  char mac[6];
  std::string text;
  // The call runs in a child process because it ends the process. Changes to variables are lost
  // with the child, so the checks below read files. The reboot command is an echo, which makes
  // this harmless to the machine running the test.
  EXPECT_EXIT(store.GetMacDevice(mac, text), ::testing::ExitedWithCode(255), "");
  EXPECT_EQ(ReadFile(dir + "/calls"), "reboot\n");
  EXPECT_NE(ReadFile(dir + "/reboot_times.txt").find(" Get device MAC failed\n"), std::string::npos);
}

}  // namespace
