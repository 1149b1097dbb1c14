#include "zor_lora/zor_lora_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zmq.h>

#include "application/app_zor_uwb.h"
#include "configurator/configurator_api.h"
#include "configurator/parameters_config.h"
#include "support/capture_output.h"
#include "zor_lora/parameter_zor_lora.h"

namespace {

using Cmd_t = CZorLoraApi::Cmd_t;

std::string ReadText(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteText(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

// A temporary directory with stand-ins for every command and file of the
// radio side, so no test can reach the real reboot, wifi or GPIO lines.
class RadioSandbox {
 public:
  RadioSandbox() {
    char dir[] = "/tmp/zor_radio_testXXXXXX";
    m_dir = mkdtemp(dir);
    m_calls = m_dir + "/calls";
    for (const char *name : {"reboot", "wifi", "iwconfig_ok", "iwconfig_fail"}) {
      std::string path = m_dir + "/" + name;
      // iwconfig_ok reports an association with a "Quorvy" network, iwconfig_fail another one.
      std::string out = std::string(name) == "iwconfig_ok"     ? "echo 'ra0 ESSID:\"Quorvy-01\"'\n"
                        : std::string(name) == "iwconfig_fail" ? "echo 'ra0 ESSID:\"Other\"'\n"
                                                               : "";
      WriteText(path, "#!/bin/sh\necho \"" + std::string(name) + " $*\" >> " + m_calls + "\n" + out + "exit 0\n");
      chmod(path.c_str(), 0755);
    }
    WriteText(m_dir + "/gpio4", "1\n");
    WriteText(m_dir + "/gpio44", "1\n");
  }
  ~RadioSandbox() {
    std::string rm = "rm -rf " + m_dir;
    if (system(rm.c_str()) != 0) ADD_FAILURE() << rm;
  }

  ZorLoraOptions Options(bool associated = true) const {
    ZorLoraOptions o;
    o.serial_path = m_dir + "/no_such_port";
    o.reboot_log_path = m_dir + "/reboot_times.txt";
    o.reboot_log_name = m_dir + "/reboot_times.txt";
    o.gpio_reset_path = m_dir + "/gpio4";
    o.gpio_wifi_led_path = m_dir + "/gpio44";
    o.reboot_command = m_dir + "/reboot";
    o.wifi_command = m_dir + "/wifi";
    o.iwconfig_command = m_dir + (associated ? "/iwconfig_ok" : "/iwconfig_fail");
    o.transceiver_image_dir = m_dir + "/cc2640_bin";
    return o;
  }
  std::string Calls() const { return ReadText(m_calls); }
  const std::string &Dir() const { return m_dir; }

 private:
  std::string m_dir;
  std::string m_calls;
};

// A PULL socket bound where the sender thread would be, on the radio's context.
class CommandSink {
 public:
  explicit CommandSink(CZorLoraApi &radio) {
    m_pull = zmq_socket(radio.GetZmqContext(), ZMQ_PULL);
    zmq_bind(m_pull, zor_lora::kEndpointSerialCmdRecv);
    m_push = zmq_socket(radio.GetZmqContext(), ZMQ_PUSH);
    zmq_connect(m_push, zor_lora::kEndpointSerialCmdRecv);
  }
  ~CommandSink() {
    Cmd_t c;
    while (Take(&c, 0)) {
      if (c.data != nullptr && c.len != 0) free(c.data);
    }
    zmq_close(m_push);
    zmq_close(m_pull);
  }
  void *Push() { return m_push; }
  bool Take(Cmd_t *out, int timeout_ms = 1000) {
    zmq_pollitem_t item{m_pull, 0, ZMQ_POLLIN, 0};
    if (zmq_poll(&item, 1, timeout_ms) <= 0) return false;
    return zmq_recv(m_pull, out, sizeof *out, 0) == static_cast<int>(sizeof *out);
  }

 private:
  void *m_pull;
  void *m_push;
};

std::vector<uint8_t> Bytes(const Cmd_t &c) {
  std::vector<uint8_t> v(c.data, c.data + c.len);
  free(c.data);
  return v;
}

TEST(ZorLoraChannelLoad, ClassesAtTheirBoundaries) {
  const struct {
    unsigned count;
    uint8_t cls;
  } cases[] = {{0, 0}, {74, 0}, {75, 1}, {149, 1}, {150, 2}, {224, 2}, {225, 3}, {65535, 3}};
  for (const auto &c : cases) EXPECT_EQ(CZorLoraApi::ChannelBusyClass(c.count), c.cls) << c.count;
}

TEST(ZorLoraBroadcast, ChannelsOfEachMode) {
  const struct {
    uint8_t mode;
    std::vector<uint8_t> channels;
  } cases[] = {{0, {22, 35}}, {1, {22}}, {2, {35}}, {3, {22, 35}}, {255, {22, 35}}};
  for (const auto &c : cases) {
    uint8_t out[2] = {0, 0};
    uint8_t n = CZorLoraApi::BroadcastChannels(c.mode, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.channels) << int(c.mode);
  }
}

TEST(ZorLoraMacCheck, OnlyAnAllZeroMacIsLost) {
  const unsigned char zero[6] = {0, 0, 0, 0, 0, 0};
  const unsigned char vendor[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  const unsigned char last[6] = {0, 0, 0, 0, 0, 1};
  EXPECT_TRUE(CZorLoraApi::IsDeviceMacLost(zero));
  EXPECT_FALSE(CZorLoraApi::IsDeviceMacLost(vendor));
  EXPECT_FALSE(CZorLoraApi::IsDeviceMacLost(last));
}

TEST(ZorLoraCommands, SendDataLayoutAndExpectedState) {
  RadioSandbox box;
  CZorLoraApi radio(box.Options());
  CommandSink sink(radio);
  const uint8_t addr[4] = {0x9B, 0xD7, 0x1F, 0xB6};
  std::vector<uint8_t> frame(20);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_EQ(radio.control_transceiver_send_data(sink.Push(), 36, addr, 1, frame.data(), 20), 0);
  Cmd_t c{};
  ASSERT_TRUE(sink.Take(&c));
  EXPECT_EQ(c.CmdIndex, 4);
  EXPECT_EQ(c.need_ack, 1);
  ASSERT_EQ(c.len, 27);
  std::vector<uint8_t> want = {0x24, 0x9B, 0xD7, 0x1F, 0xB6, 0x01, 0x14};
  want.insert(want.end(), frame.begin(), frame.end());
  EXPECT_EQ(Bytes(c), want);
  EXPECT_EQ(radio.GetTransceiverExpectState(), 1);
}

TEST(ZorLoraCommands, BroadcastLayout) {
  RadioSandbox box;
  CZorLoraApi radio(box.Options());
  CommandSink sink(radio);
  const uint8_t channels[2] = {22, 35};
  std::vector<uint8_t> frame(45, 0x5A);
  ASSERT_EQ(radio.control_transceiver_broadcast(sink.Push(), 2, channels, 1, frame.data(), 45), 0);
  Cmd_t c{};
  ASSERT_TRUE(sink.Take(&c));
  EXPECT_EQ(c.CmdIndex, 5);
  EXPECT_EQ(c.need_ack, 1);
  ASSERT_EQ(c.len, 50);
  std::vector<uint8_t> want = {0x02, 0x16, 0x23, 0x01, 0x2D};
  want.insert(want.end(), frame.begin(), frame.end());
  EXPECT_EQ(Bytes(c), want);
}

TEST(ZorLoraCommands, RefusedArgumentsQueueNothing) {
  RadioSandbox box;
  CZorLoraApi radio(box.Options());
  CommandSink sink(radio);
  const uint8_t addr[4] = {1, 2, 3, 4};
  const uint8_t channels[1] = {22};
  std::vector<uint8_t> frame(256, 1);
  std::string out = zor_test::CaptureStdout([&] {
    EXPECT_EQ(radio.control_transceiver_send_data(sink.Push(), 36, addr, 1, frame.data(), 0), -1);
    // the frame length travels in one byte: 256 would wrap to 0
    EXPECT_EQ(radio.control_transceiver_send_data(sink.Push(), 36, addr, 1, frame.data(), 256), -1);
    EXPECT_EQ(radio.control_transceiver_broadcast(sink.Push(), 1, channels, 1, frame.data(), 256), -1);
    EXPECT_EQ(radio.control_transceiver_broadcast(sink.Push(), 0, channels, 1, frame.data(), 10), -1);
    EXPECT_EQ(radio.control_transceiver_send_data(nullptr, 36, addr, 1, frame.data(), 10), -1);
    EXPECT_EQ(radio.send_heart_beat(nullptr), -1);
  });
  EXPECT_NE(out.find("Check parameter failed !"), std::string::npos);
  Cmd_t c{};
  EXPECT_FALSE(sink.Take(&c, 200));
  // 255 still fits
  ASSERT_EQ(radio.control_transceiver_send_data(sink.Push(), 36, addr, 1, frame.data(), 255), 0);
  ASSERT_TRUE(sink.Take(&c));
  EXPECT_EQ(c.len, 262);
  EXPECT_EQ(Bytes(c)[6], 0xFF);
}

TEST(ZorLoraCommands, FixedLayoutsAndStates) {
  RadioSandbox box;
  CZorLoraApi radio(box.Options());
  CommandSink sink(radio);
  const uint8_t addr[4] = {0x11, 0x22, 0x33, 0x44};
  const struct {
    std::function<int()> build;
    uint8_t code;
    uint8_t need_ack;
    std::vector<uint8_t> data;
    int expect_state;  // -1: not checked
  } cases[] = {
      {[&] { return radio.config_transceiver_comm_param(sink.Push(), 21, 1, 0x12, 0x34); }, 0, 1, {21, 1, 0x12, 0x34}, -1},
      {[&] { return radio.config_transceiver_comm_param(sink.Push(), 1, 2, 3, 4, 0xABCD); }, 0, 1, {1, 2, 3, 4, 0xAB, 0xCD}, -1},
      {[&] { return radio.send_heart_beat(sink.Push()); }, 1, 0, {}, -1},
      {[&] { return radio.control_transceiver_recv_data(sink.Push(), 36, addr); }, 2, 1, {36, 0x11, 0x22, 0x33, 0x44}, 1},
      {[&] { return radio.control_transceiver_idle_state(sink.Push()); }, 3, 1, {}, 0},
      {[&] { return radio.get_transceiver_state(sink.Push()); }, 6, 0, {}, 0},
      {[&] { return radio.Control_transceiver_get_abnormal_result(sink.Push()); }, 11, 0, {}, 0},
      {[&] { return radio.control_transceiver_get_version(sink.Push()); }, 12, 0, {}, 0},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(c.build(), 0) << int(c.code);
    Cmd_t got{};
    ASSERT_TRUE(sink.Take(&got)) << int(c.code);
    EXPECT_EQ(got.CmdIndex, c.code);
    EXPECT_EQ(got.need_ack, c.need_ack) << int(c.code);
    EXPECT_EQ(got.len, c.data.size()) << int(c.code);
    if (got.len != 0) {
      EXPECT_EQ(Bytes(got), c.data) << int(c.code);
    }
    if (c.expect_state >= 0) {
      EXPECT_EQ(radio.GetTransceiverExpectState(), c.expect_state) << int(c.code);
    }
  }
}

TEST(ZorLoraWifi, StartupSkipsWifiUpWhenAssociated) {
  RadioSandbox box;
  EXPECT_EQ(CZorLoraApi::wifi_startup(box.Options(true)), 0);
  EXPECT_EQ(box.Calls(), "iwconfig_ok ra0\n");
  EXPECT_EQ(ReadText(box.Dir() + "/gpio44"), "0\n");
}

TEST(ZorLoraWifi, StartupBringsWifiUpOtherwiseAndShutdownTakesItDown) {
  RadioSandbox box;
  EXPECT_EQ(CZorLoraApi::wifi_startup(box.Options(false)), 0);
  EXPECT_EQ(box.Calls(), "iwconfig_fail ra0\nwifi up\n");
  EXPECT_EQ(ReadText(box.Dir() + "/gpio44"), "0\n");
  EXPECT_EQ(CZorLoraApi::wifi_shutdown(box.Options(false)), 0);
  EXPECT_EQ(box.Calls(), "iwconfig_fail ra0\nwifi up\nwifi down\n");
  EXPECT_EQ(ReadText(box.Dir() + "/gpio44"), "1\n");
}

TEST(ZorLoraReset, PulseLeavesTheLineHigh) {
  RadioSandbox box;
  WriteText(box.Dir() + "/gpio4", "x\n");
  EXPECT_EQ(CZorLoraApi::reset_transceive(box.Options()), 0);
  EXPECT_EQ(ReadText(box.Dir() + "/gpio4"), "1\n");
}

TEST(ZorLoraObject, RequestRebootAndVersionsBeforeAnyReply) {
  RadioSandbox box;
  CZorLoraApi radio(box.Options());
  EXPECT_EQ(radio.request_system_reboot(), 1);
  EXPECT_EQ(box.Calls(), "");  // the restart happens in the supervision thread
  char hw[2] = {1, 1}, fw[4] = {1, 1, 1, 1};
  radio.GetTransceiverHardwareVersioin(hw);
  radio.GetTransceiverFirewareVersioin(fw);
  EXPECT_EQ(std::string(hw, 2), std::string(2, '\0'));
  EXPECT_EQ(std::string(fw, 4), std::string(4, '\0'));
  std::string out = zor_test::CaptureStdout([&] { radio.GetTransceiverHardwareVersioin(nullptr); });
  EXPECT_NE(out.find(" Get Transceiver HardwareVersion , out_version is NULL!"), std::string::npos);
  EXPECT_EQ(radio.TransceiverUpdateCfgStart(), 0);
  EXPECT_NE(radio.GetSendOtaAckSkt(), nullptr);
}

TEST(ZorLoraObject, RebootLogWriteAppendsOneHexLine) {
  RadioSandbox box;
  CZorLoraApi radio(box.Options());
  radio.RebootlogLengthWrite(0x1122334455667788ULL);
  EXPECT_EQ(ReadText(box.Dir() + "/reboot_times.txt"), "334455667788\n");
  EXPECT_EQ(CZorLoraApi::RebootlogLengthGet(box.Dir() + "/reboot_times.txt"), 13);
}

// Init: the reboot log is cut only above 512000 bytes; a port that cannot be
// opened ends Init before the codec and the 4G probe.
TEST(ZorLoraInit, RebootLogSizeRuleAndMissingPort) {
  for (size_t size : {size_t(512000), size_t(512001)}) {
    RadioSandbox box;
    WriteText(box.Dir() + "/reboot_times.txt", std::string(size, 'x'));
    ParametersConfigOptions so;
    so.uci_command = box.Dir() + "/no_uci";
    CParametersConfig store(so);
    ZorLoraOptions o = box.Options();
    o.store = &store;
    CZorLoraApi radio(o);
    char mac[6] = {0, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::string out = zor_test::CaptureStdout([&] { EXPECT_EQ(radio.Init(mac), -1); });
    EXPECT_NE(out.find("<Zor Lora>\tInit CZorLoraAPI: init serial failed! ret = -1"), std::string::npos);
    EXPECT_EQ(out.find("UWB Device Info Init Success"), std::string::npos);
    EXPECT_EQ(ReadText(box.Dir() + "/reboot_times.txt").size(), size == 512000 ? size : 0u) << size;
  }
}

TEST(ZorUWBProbe, NoModemMeansNoWaitAndNoCommands) {
  for (signed char support : {0, 2, -1}) {
    std::vector<std::string> sent;
    unsigned slept = 0;
    ZorUWBProbeOptions o;
    o.support_4g = [&] { return support; };
    o.at_exchange = [&](int, const char *cmd) {
      sent.push_back(cmd);
      return 1;
    };
    o.sleep_s = [&](unsigned s) { slept += s; };
    CAppZorUWB app(o);
    std::string out = zor_test::CaptureStdout([&] { EXPECT_EQ(app.HandzorUWBVersion(nullptr, 9, nullptr), 0); });
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(slept, 0u);
    EXPECT_NE(out.find(" Zor Not Support 4G " + std::to_string(support)), std::string::npos);
    EXPECT_NE(out.find("UWB Device Info Init Success"), std::string::npos);
  }
}

TEST(ZorUWBProbe, ModemGetsFiveSecondsThenSixCommandsEvenWhenTheyFail) {
  std::vector<std::pair<int, std::string>> sent;
  unsigned slept = 0;
  ZorUWBProbeOptions o;
  o.support_4g = [] { return static_cast<signed char>(1); };
  o.at_exchange = [&](int sim, const char *cmd) {
    EXPECT_EQ(slept, 5u);
    sent.emplace_back(sim, cmd);
    return -1;
  };
  o.sleep_s = [&](unsigned s) { slept += s; };
  CAppZorUWB app(o);
  std::string out = zor_test::CaptureStdout([&] { EXPECT_EQ(app.HandzorUWBVersion(nullptr, 9, nullptr), 0); });
  const std::vector<std::pair<int, std::string>> want = {
      {1, "ate0\r\n"}, {1, "at+dialmode=0\r\n"}, {1, "AT+CPIN?\r\n"},
      {1, "AT+CSQ\r\n"}, {1, "AT+CICCID\r\n"}, {1, "AT+CNSMOD?\r\n"}};
  EXPECT_EQ(sent, want);
  EXPECT_NE(out.find("UWB Device Info Init Success"), std::string::npos);
}

// ---------------------------------------------------------------- threads on a pty

// The transceiver's side of a pty: frames written by the radio threads, and
// frames written back.
class PtyTransceiver {
 public:
  PtyTransceiver() {
    char name[128] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty";
    termios t{};
    tcgetattr(m_master, &t);
    cfmakeraw(&t);
    tcsetattr(m_master, TCSANOW, &t);
    m_path = name;
  }
  ~PtyTransceiver() {
    CloseMaster();
    close(m_slave);
  }
  // The port goes away under the gateway.
  void CloseMaster() {
    if (m_master >= 0) close(m_master);
    m_master = -1;
  }
  void Write(uint8_t code, const std::vector<uint8_t> &data) {
    Cmd_t cmd{code, const_cast<unsigned char *>(data.data()), static_cast<uint16_t>(data.size()), 0};
    std::vector<unsigned char> buf(zor_lora::kMaxPackedFrameLen);
    CZorLoraApi::Msg_t msg{buf.data(), 0};
    ASSERT_EQ(CZorLoraApi::PackCmd2Msg(&cmd, &msg), 0);
    ASSERT_EQ(write(m_master, buf.data(), msg.len), static_cast<ssize_t>(msg.len));
  }
  const std::string &Path() const { return m_path; }

  // The code of the next frame, or -1 when none comes within timeout_ms.
  int NextCode(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int code = CutOne();
      if (code >= 0) return code;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      pollfd pfd{m_master, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      unsigned char buf[4096];
      ssize_t n = read(m_master, buf, sizeof buf);
      if (n > 0) m_pending.insert(m_pending.end(), buf, buf + n);
    }
  }
  // Codes of the frames that arrive within timeout_ms.
  std::vector<int> Drain(int timeout_ms) {
    std::vector<int> codes;
    for (int c; (c = NextCode(timeout_ms)) >= 0;) codes.push_back(c);
    return codes;
  }
  // Several frames in one write, as one block for the gateway.
  void WriteMany(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>> &frames) {
    std::vector<unsigned char> all;
    for (const auto &f : frames) {
      Cmd_t cmd{f.first, const_cast<unsigned char *>(f.second.data()), static_cast<uint16_t>(f.second.size()), 0};
      std::vector<unsigned char> buf(zor_lora::kMaxPackedFrameLen);
      CZorLoraApi::Msg_t msg{buf.data(), 0};
      ASSERT_EQ(CZorLoraApi::PackCmd2Msg(&cmd, &msg), 0);
      all.insert(all.end(), buf.begin(), buf.begin() + msg.len);
    }
    ASSERT_EQ(write(m_master, all.data(), all.size()), static_cast<ssize_t>(all.size()));
  }
  void WriteRaw(const std::vector<unsigned char> &bytes) {
    ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // A frame without data (an acknowledgement): AA 00 02 code sum BB.
  void Ack(uint8_t code) {
    const unsigned char f[] = {0xAA, 0x00, 0x02, code, static_cast<unsigned char>(0x02 + code), 0xBB};
    ASSERT_EQ(write(m_master, f, sizeof f), static_cast<ssize_t>(sizeof f));
  }

 private:
  int CutOne() {
    auto start = std::find(m_pending.begin(), m_pending.end(), 0xAA);
    auto end = std::find(start, m_pending.end(), 0xBB);
    if (start == m_pending.end() || end == m_pending.end()) return -1;
    // No codes of these tests need escaping: byte 3 is the code.
    int code = std::distance(start, end) > 3 ? start[3] : -1;
    m_pending.erase(m_pending.begin(), end + 1);
    return code;
  }

  int m_master = -1;
  int m_slave = -1;
  std::string m_path;
  std::vector<unsigned char> m_pending;
};

TEST(ZorLoraThreads, AckClearsEveryPendingCommandOfItsCodeAndTheOldestOtherIsResentOnce) {
  RadioSandbox box;
  PtyTransceiver trx;
  ParametersConfigOptions so;
  so.uci_command = box.Dir() + "/no_uci";
  CParametersConfig store(so);
  // A broadcast every minute: the line stays quiet for the resend.
  store.GetZorLoraParameters()->m_uwb_info->uwb_ble_broadcast_interval = 60000;
  ZorLoraOptions o = box.Options();
  o.serial_path = trx.Path();
  o.store = &store;
  CZorLoraApi radio(o);
  char mac[6] = {0, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  ASSERT_EQ(radio.Init(mac), 0);
  ASSERT_EQ(radio.StartZorLora(), 0);

  // Start-up: 0, 2, 6, 12, 11; acknowledge 0 and 2.
  EXPECT_EQ(trx.NextCode(3000), 0);
  trx.Ack(0);
  EXPECT_EQ(trx.NextCode(3000), 2);
  trx.Ack(2);
  EXPECT_EQ(trx.Drain(700), (std::vector<int>{6, 12, 11}));

  void *push = zmq_socket(radio.GetZmqContext(), ZMQ_PUSH);
  ASSERT_EQ(zmq_connect(push, zor_lora::kEndpointSerialCmdRecv), 0);
  const uint8_t addr[4] = {1, 2, 3, 4};
  const uint8_t frame[3] = {7, 8, 9};
  ASSERT_EQ(radio.control_transceiver_send_data(push, 40, addr, 1, frame, 3), 0);
  ASSERT_EQ(radio.config_transceiver_comm_param(push, 1, 2, 3, 4), 0);
  ASSERT_EQ(radio.control_transceiver_send_data(push, 41, addr, 1, frame, 3), 0);
  EXPECT_EQ(trx.NextCode(1000), 4);
  EXPECT_EQ(trx.NextCode(1000), 0);
  EXPECT_EQ(trx.NextCode(1000), 4);
  trx.Ack(4);
  // After 500 ms of quiet only the code 0 is written again, once.
  std::vector<int> later = trx.Drain(1200);
  std::vector<int> resent;
  for (int c : later)
    if (c == 0 || c == 4) resent.push_back(c);
  EXPECT_EQ(resent, std::vector<int>{0});
  zmq_close(push);
  EXPECT_EQ(radio.GetTransceiverExpectState(), 1);
}

// A radio object started on a pty with its settings in a store of its own.
class RunningRadio {
 public:
  // broadcast_ms: uwb_ble_broadcast_interval; a minute keeps the line quiet.
  explicit RunningRadio(uint16_t broadcast_ms = 60000) : m_store(StoreOptions(m_box)) {
    m_store.GetZorLoraParameters()->m_uwb_info->uwb_ble_broadcast_interval = broadcast_ms;
    ZorLoraOptions o = m_box.Options();
    o.serial_path = m_trx.Path();
    o.store = &m_store;
    m_radio.reset(new CZorLoraApi(o));
    char mac[6] = {0, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(m_radio->Init(mac), 0);
    EXPECT_EQ(m_radio->StartZorLora(), 0);
  }
  CZorLoraApi &Radio() { return *m_radio; }
  PtyTransceiver &Trx() { return m_trx; }
  RadioSandbox &Box() { return m_box; }
  CParametersConfig &Store() { return m_store; }

 private:
  static ParametersConfigOptions StoreOptions(const RadioSandbox &box) {
    ParametersConfigOptions so;
    so.uci_command = box.Dir() + "/no_uci";
    return so;
  }
  RadioSandbox m_box;
  PtyTransceiver m_trx;
  CParametersConfig m_store;
  std::unique_ptr<CZorLoraApi> m_radio;
};

// The broadcast thread sleeps a minute and the channel load thread 5 s; a
// stop ends those sleeps at once instead of leaving the threads to the end of
// the radio object's 10 s wait for them.
TEST(ZorLoraThreads, StopEndsTheLongSleepsAtOnce) {
  std::unique_ptr<RunningRadio> r(new RunningRadio(60000));
  // The start-up commands; the broadcast thread starts 100 ms after the last.
  EXPECT_EQ(r->Trx().NextCode(3000), 0);
  r->Trx().Ack(0);
  EXPECT_EQ(r->Trx().NextCode(3000), 2);
  r->Trx().Ack(2);
  EXPECT_EQ(r->Trx().Drain(700), (std::vector<int>{6, 12, 11}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto t0 = std::chrono::steady_clock::now();
  r.reset();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 5000);
}

TEST(ZorLoraThreads, UpdateRepliesKeepTheirDataAndAHungUpPortIsNotSpunOn) {
  RunningRadio r;
  EXPECT_EQ(r.Trx().NextCode(3000), 0);
  ASSERT_EQ(r.Radio().TransceiverUpdateCfgStart(), 0);
  void *ota = zmq_socket(r.Radio().GetZmqContext(), ZMQ_PAIR);
  ASSERT_EQ(zmq_bind(ota, zor_lora::kEndpointDataOta), 0);
  auto take = [&](Cmd_t *out) {
    zmq_pollitem_t item{ota, 0, ZMQ_POLLIN, 0};
    return zmq_poll(&item, 1, 3000) > 0 && zmq_recv(ota, out, sizeof *out, 0) == static_cast<int>(sizeof *out);
  };
  // Code 9: the reply travels with its data, which the update thread owns.
  r.Trx().Write(9, {0x00, 0x07, 0xAA});
  Cmd_t got{};
  ASSERT_TRUE(take(&got));
  EXPECT_EQ(got.CmdIndex, 9);
  ASSERT_EQ(got.len, 3);
  EXPECT_EQ(Bytes(got), (std::vector<uint8_t>{0x00, 0x07, 0xAA}));
  // Code 10: answered on the line, and the result handed over.
  r.Trx().Drain(300);
  r.Trx().Write(10, {0x02});
  EXPECT_EQ(r.Trx().NextCode(2000), 10);
  ASSERT_TRUE(take(&got));
  EXPECT_EQ(got.CmdIndex, 10);
  EXPECT_EQ(Bytes(got), std::vector<uint8_t>{0x02});
  zmq_close(ota);

  std::string out = zor_test::CaptureStdout([&] {
    r.Trx().CloseMaster();
    usleep(1500 * 1000);
  });
  size_t lines = 0;
  for (size_t at = 0; (at = out.find("Transceiver port hung up", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << out;
}

// Replies of codes 9 and 10 that keep arriving while an update ends are
// dropped, never sent on an update socket without its peer: the data thread
// goes on with the next frames.
TEST(ZorLoraThreads, RepliesAtTheEndOfAnUpdateNeverStopTheDataThread) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    RunningRadio r;
    mkdir((r.Box().Dir() + "/cc2640_bin").c_str(), 0755);
    WriteText(r.Box().Dir() + "/cc2640_bin/bootloader.bin", std::string(256, '\x5A'));
    CConfiguratorApi *api = CConfiguratorApi::GetInstance();
    api->SaveTransceiverFilelen(256);
    char id[32] = {0};
    char md5[33] = "0123456789abcdef0123456789abcdef";
    api->BootloaderGetFileIdMd5(id, md5);
    EXPECT_EQ(r.Trx().NextCode(3000), 0);
    std::string out = zor_test::CaptureStdout([&] {
      ASSERT_EQ(r.Radio().StartTransceiverUpdate(), 0);
      auto next = [&](int code) {
        for (int c = r.Trx().NextCode(3000); c >= 0; c = r.Trx().NextCode(3000))
          if (c == code) return true;
        return false;
      };
      ASSERT_TRUE(next(8));
      r.Trx().Ack(8);
      ASSERT_TRUE(next(9));
      std::vector<std::pair<uint8_t, std::vector<uint8_t>>> burst = {{9, {0}}, {10, {0}}};
      for (int i = 0; i < 300; ++i) burst.push_back({static_cast<uint8_t>(i % 2 ? 10 : 9), {0}});
      r.Trx().WriteMany(burst);
      for (int i = 0; i < 300 && r.Radio().GetSendOtaAckSkt() != nullptr; ++i) usleep(10 * 1000);
      EXPECT_EQ(r.Radio().GetSendOtaAckSkt(), nullptr);
      // The data thread still reads the transceiver.
      r.Trx().Write(6, {static_cast<uint8_t>(0x40 + round)});
      for (int i = 0; i < 200 && r.Radio().GetTransceiverState() != 0x40u + round; ++i) usleep(10 * 1000);
    });
    ASSERT_EQ(r.Radio().GetTransceiverState(), 0x40u + round) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    EXPECT_NE(out.find("OTA update result ok!"), std::string::npos);
  }
}

// The abnormal-result reply: restart-AP count in data bytes 0..1, the 4-hour
// restart count in bytes 4..5, both big-endian; bytes 2..3 are not read and a
// reply too short for the fields changes nothing.
TEST(ZorLoraThreads, AbnormalResultCountersComeFromTheirOwnBytes) {
  RunningRadio r;
  EXPECT_EQ(r.Trx().NextCode(3000), 0);
  CUWBInfo &info = *r.Store().GetZorLoraParameters()->m_uwb_info;
  auto wait_ap = [&](unsigned v) {
    for (int i = 0; i < 200 && info.uwb_zor_restart_ap_cnt.load() != v; ++i) usleep(10 * 1000);
  };
  std::string out = zor_test::CaptureStdout([&] {
    r.Trx().Write(11, {0x12, 0x34, 0xEE, 0xDD, 0x56, 0x78});
    wait_ap(0x1234);
    r.Trx().Write(11, {0x9A, 0xBC, 0x11, 0x22, 0x33});
    r.Trx().Write(6, {0x61});  // a marker that the short reply was handled before it
    for (int i = 0; i < 200 && r.Radio().GetTransceiverState() != 0x61u; ++i) usleep(10 * 1000);
  });
  EXPECT_EQ(info.uwb_zor_restart_ap_cnt.load(), 0x1234u) << out;
  EXPECT_EQ(info.uwb_8251_4h_restart_cnt.load(), 0x5678u) << out;
  EXPECT_EQ(r.Radio().GetTransceiverState(), 0x61u);
  EXPECT_NE(out.find(" Transceiver restart AP count:4660\r\n"), std::string::npos) << out;
}

// Acknowledges what needs it and answers state queries with state; the codes
// the gateway wrote within timeout_ms of quiet.
std::vector<int> AnswerFor(PtyTransceiver &trx, int timeout_ms, int state) {
  std::vector<int> codes;
  for (int c; (c = trx.NextCode(timeout_ms)) >= 0;) {
    codes.push_back(c);
    if (c == 0 || c == 2 || c == 3) trx.Ack(static_cast<uint8_t>(c));
    if (c == 6) trx.Write(6, {static_cast<uint8_t>(state)});
  }
  return codes;
}

// The commands of the next cycle with a heartbeat, from its state query on
// until the cycle's last command; state queries are answered with state.
std::vector<int> CycleAfterStateQuery(PtyTransceiver &trx, int state, int within_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(within_ms);
  bool beat = false;
  while (std::chrono::steady_clock::now() < deadline) {
    int c = trx.NextCode(200);
    if (c == 0 || c == 2 || c == 3) trx.Ack(static_cast<uint8_t>(c));
    if (c == 6) trx.Write(6, {static_cast<uint8_t>(state)});
    if (c == 1) beat = true;
    if (c == 6 && beat) return AnswerFor(trx, 300, state);
  }
  return {-1};
}

// The state query of every 10th cycle: a transceiver whose reported state
// differs from the one it was put in is reconfigured in that same cycle.
TEST(ZorLoraThreads, StateMismatchReconfiguresInTheCycleOfTheQuery) {
  RunningRadio r;
  // Start-up, then the first cycles: the transceiver reports receiving (1),
  // the state it was put in, so the 10th cycle's query changes nothing.
  std::vector<int> cycle = CycleAfterStateQuery(r.Trx(), 1, 9000);
  EXPECT_EQ(std::count(cycle.begin(), cycle.end(), 2), 0) << ::testing::PrintToString(cycle);
  EXPECT_EQ(std::count(cycle.begin(), cycle.end(), 0), 0) << ::testing::PrintToString(cycle);
  // Now it reports idle: the 20th cycle's query is followed by codes 0 and 2.
  r.Trx().Write(6, {0});
  cycle = CycleAfterStateQuery(r.Trx(), 1, 7000);
  std::vector<int> config;
  for (int c : cycle)
    if (c == 0 || c == 2) config.push_back(c);
  EXPECT_EQ(config, (std::vector<int>{0, 2})) << ::testing::PrintToString(cycle);
  EXPECT_EQ(r.Radio().GetTransceiverExpectState(), 1);
}

// Radio frames are counted in windows of 5 s: each window's count gives the
// class of the next 5 s, frames of one window never reach the next.
TEST(ZorLoraThreads, ChannelLoadIsClassifiedOncePerFiveSecondWindow) {
  RunningRadio r;
  EXPECT_EQ(r.Trx().NextCode(3000), 0);
  auto frames = [](size_t n) {
    return std::vector<std::pair<uint8_t, std::vector<uint8_t>>>(n, {7, {36, 0xC4, 3, 0x01, 0x02, 0x03}});
  };
  auto wait_class = [&](uint8_t want, double within_s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(within_s);
    while (r.Radio().GetChannelBusyState() != want && std::chrono::steady_clock::now() < deadline)
      usleep(5 * 1000);
    EXPECT_EQ(r.Radio().GetChannelBusyState(), want);
    return std::chrono::steady_clock::now();
  };
  std::chrono::duration<double> first{}, second{};
  zor_test::CaptureStdout([&] {
    r.Trx().WriteMany(frames(80));
    auto t1 = wait_class(1, 7.0);
    // Right after a window began: exactly the count of the second class.
    r.Trx().WriteMany(frames(150));
    auto t2 = wait_class(2, 7.0);
    auto t3 = wait_class(0, 7.0);
    first = t2 - t1;
    second = t3 - t2;
  });
  EXPECT_GE(first.count(), 4.8);
  EXPECT_LE(first.count(), 6.0);
  EXPECT_GE(second.count(), 4.8);
  EXPECT_LE(second.count(), 6.0);
}

// A frame start torn off by a transceiver reset does not swallow the state
// reply behind it in the same block; its bytes are counted as skipped.
TEST(ZorLoraThreads, TornFrameStartLeavesTheNextFrameWhole) {
  RunningRadio r;
  EXPECT_EQ(r.Trx().NextCode(3000), 0);
  std::string out = zor_test::CaptureStdout([&] {
    r.Trx().WriteRaw({0xAA, 0x00, 0x05, 0x07, 0x24, 0xAA, 0x00, 0x03, 0x06, 0x27, 0x30, 0xBB});
    for (int i = 0; i < 200 && r.Radio().GetTransceiverState() != 0x27u; ++i) usleep(10 * 1000);
  });
  EXPECT_EQ(r.Radio().GetTransceiverState(), 0x27u) << out;
  EXPECT_NE(out.find(" Skipped 5 bytes outside frames ("), std::string::npos) << out;
  EXPECT_EQ(out.find("Unpack command failed !"), std::string::npos) << out;
}

// An update that does not take its replies never holds up the data thread:
// what its socket cannot queue is dropped with the failure line.
TEST(ZorLoraThreads, UpdateSocketThatTakesNothingNeverStopsTheDataThread) {
  RunningRadio r;
  EXPECT_EQ(r.Trx().NextCode(3000), 0);
  ASSERT_EQ(r.Radio().TransceiverUpdateCfgStart(), 0);
  void *ota = zmq_socket(r.Radio().GetZmqContext(), ZMQ_PAIR);
  ASSERT_EQ(zmq_bind(ota, zor_lora::kEndpointDataOta), 0);
  std::string out = zor_test::CaptureStdout([&] {
    // More replies than the socket pair holds (1000 on each side).
    const std::vector<std::pair<uint8_t, std::vector<uint8_t>>> replies(500, {9, {0}});
    for (int i = 0; i < 5; ++i) r.Trx().WriteMany(replies);
    r.Trx().Write(6, {0x33});
    for (int i = 0; i < 500 && r.Radio().GetTransceiverState() != 0x33u; ++i) usleep(10 * 1000);
  });
  EXPECT_EQ(r.Radio().GetTransceiverState(), 0x33u);
  EXPECT_NE(out.find("Send transceiver OTA data response failed !"), std::string::npos);
  // What was queued is there to take.
  Cmd_t got{};
  int taken = 0;
  while (zmq_recv(ota, &got, sizeof got, ZMQ_DONTWAIT) == static_cast<int>(sizeof got)) {
    ++taken;
    free(got.data);
  }
  EXPECT_GE(taken, 1000);
  zmq_close(ota);
}

// Any reply below code 10 is a sign of life, device frames (code 7) included.
TEST(ZorLoraThreads, DeviceFramesAloneKeepTheTransceiverAlive) {
  RunningRadio r;
  int code = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(9);
  while (code != 1 && std::chrono::steady_clock::now() < deadline) code = r.Trx().NextCode(500);
  ASSERT_EQ(code, 1);  // the heartbeat of the 10th cycle
  EXPECT_EQ(r.Radio().GetHeartBeatMissCnt(), 1);
  r.Trx().Write(7, {36, 0xC4, 3, 0x01, 0x02, 0x03});
  for (int i = 0; i < 40 && r.Radio().GetHeartBeatMissCnt() != 0; ++i) usleep(50 * 1000);
  EXPECT_EQ(r.Radio().GetHeartBeatMissCnt(), 0);
}

// A broadcast that cannot be handed to the sender thread restarts the device.
TEST(ZorLoraThreads, FailedBroadcastHandOffIsCountedAndReboots) {
  RunningRadio r(0);
  EXPECT_EQ(r.Trx().NextCode(3000), 0);
  // A closed context makes every send fail, as a lost sender thread would.
  zmq_ctx_shutdown(r.Radio().GetZmqContext());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (r.Box().Calls().find("reboot") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    usleep(50 * 1000);
  EXPECT_NE(r.Box().Calls().find("reboot \n"), std::string::npos) << r.Box().Calls();
  EXPECT_NE(ReadText(r.Box().Dir() + "/reboot_times.txt").find(" Send broadcast fail reboot"), std::string::npos);
  EXPECT_GE(r.Store().GetZorLoraParameters()->m_uwb_info->uwb_direct_bro_err_cnt.load(), 1);
}

}  // namespace
