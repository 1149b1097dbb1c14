// Messages that the settings store builds on its own codec: byte layouts,
// frame numbers, the modem queries of the run message and the evidence record.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "configurator/asynchronous_send_queue.h"
#include "support/links_test_support.h"
#include "configurator/parameters_config.h"
#include "configurator/store_test_support.h"
#include "configurator/zor_lora_hooks.h"
#include "support/modem_peer.h"
#include "support/capture_output.h"
#include "zor_lora/report_records.h"

namespace {

using Bytes = std::vector<unsigned char>;

class MessageHooks : public CZorLoraHooks {
 public:
  int Init(char *) override { return 0; }
  int StartZorLora() override { return 0; }
  void update_zor_parameter() override {}
  void GetTransceiverHardwareVersioin(char *out2) override { std::memset(out2, 0, 2); }
  void GetTransceiverFirewareVersioin(char *out4) override { std::memset(out4, 0, 4); }
  unsigned char GetChannelBusyState() override { return busy; }
  int PushTivInfo(const CTivInfo &info) override {
    records.push_back(info);
    return 0;
  }
  unsigned char busy = 2;
  std::vector<CTivInfo> records;
};

// Reads the frame number from bytes 9 to 16, high byte first, so a tail of 01 02 after six zeros
// gives 258. The size is not checked here, and the caller must pass a frame of at least 17 bytes.
uint64_t Seq(const Bytes &f) {
  uint64_t s = 0;
  for (int i = 9; i < 17; ++i) s = s << 8 | f[i];
  return s;
}

// High byte first: 0x6D 0x60 gives 28000. The caller vouches for i + 1 being inside the frame.
unsigned U16(const Bytes &f, size_t i) { return f[i] << 8 | f[i + 1]; }

// Fixture for the message tests. Stores are locals of the test bodies, so they are gone before
// TearDown takes the hooks away and before key and options are destroyed.
class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_test::QuietStore(options, &key, "/nonexistent-dir/device_param.bin");
    SetZorLoraHooks(&hooks);
    // The send queue is a single instance shared by the tests of this process. Draining it here
    // and again in TearDown keeps PopRunMessage from picking up another test's frame.
    links_test::DrainQueues();
  }
  void TearDown() override {
    SetZorLoraHooks(nullptr);
    links_test::DrainQueues();
  }

  std::unique_ptr<CParametersConfig> NewStore() {
    // The options are read at this point, so a test that needs other settings, such as the modem
    // port, changes them before it calls NewStore.
    std::unique_ptr<CParametersConfig> s(new CParametersConfig(options));
    return s;
  }

  // For builders that write into a caller's buffer and report the length. The bytes are copied out
  // before the buffer goes away, and a length left at 0 gives an empty vector.
  static Bytes Call(std::function<void(char *, int &)> build, std::string *log = nullptr) {
    char out[1024];
    int len = 0;
    std::string l = zor_test::CaptureStdout([&] { build(out, len); });
    if (log) *log = l;
    return Bytes(out, out + len);
  }

  // The run message goes to the send queue and not to a buffer, so it is fetched there. The frame
  // arrives as a heap array that the caller must release with delete[]. An empty queue gives an
  // empty vector, which the size checks of the tests then report.
  Bytes PopRunMessage() {
    char *frame = nullptr;
    int len = 0;
    links_test::CaptureStdout([&] { len = CAsynchronousSendQueue::GetInstance()->GetFrontSend(frame); });
    if (len <= 0) return {};
    Bytes out(frame, frame + len);
    delete[] frame;
    return out;
  }

  PlatformKey key;
  ParametersConfigOptions options;
  MessageHooks hooks;
};

void ExpectHead(const Bytes &f, unsigned char type, unsigned char code, unsigned char sub) {
  // A failed ASSERT leaves just this helper and the test carries on, so tests that index beyond
  // the head check the size themselves. The frame number in bytes 9 to 16 is left out because it
  // changes from frame to frame.
  ASSERT_GE(f.size(), 30u);
  EXPECT_EQ(f[0], 0x19);
  EXPECT_EQ(f[1], 0x18);
  EXPECT_EQ(f[7], 'I');
  EXPECT_EQ(f[8], '2');
  EXPECT_EQ(f[17], type);
  EXPECT_EQ(f[18], 0);
  EXPECT_EQ(f[25], 0);
  EXPECT_EQ(f[26], 0);
  EXPECT_EQ(f[27], code);
  EXPECT_EQ(f[28], sub);
  EXPECT_EQ(f[29], 2);
}

TEST_F(MessagesTest, StatusReplySizesAndFrameNumbers) {
  auto store = NewStore();
  CUWBInfo &info = *store->GetParamterZorLoraPtr()->m_uwb_info;
  auto time_request = [&] { return Call([&](char *o, int &l) { store->GetServerUtcReqThrough(o, l); }); };
  auto status = [&] { return Call([&](char *o, int &l) { store->GetUWBBeaconStatus(o, l); }); };

  Bytes t1 = time_request();
  ASSERT_EQ(t1.size(), 30u);
  ExpectHead(t1, 0x60, 0x0C, 0);
  Bytes s = status();
  EXPECT_EQ(s.size(), 70u);  // no address, no 4G
  ExpectHead(s, 0xA0, 0x51, 1);
  Bytes t2 = time_request();
  // The status reply carries k + 1 but takes two numbers.
  EXPECT_EQ(Seq(s), Seq(t1) + 1);
  // The numbers are compared by distance, since the starting value is not fixed: with t1 at n, the
  // status shows n + 1, t2 shows n + 3, and n + 2 appears in neither.
  EXPECT_EQ(Seq(t2), Seq(t1) + 3);

  info.SetSendIpSniffer("10.0.0.9");
  info.uwb_send_port_sniffer.store(28000);
  info.uwb_send_fre_sniffer.store(3);
  // The bytes within these wider values differ, so a swapped byte order would show up in the
  // checks below.
  info.uwb_gateway_number.store(0x0102);
  info.uwb_ble_data_communicate_addr.store(0xA1B2C3D4);
  info.uwb_cell_number.store(0x0A0B);
  info.uwb_wifi_switch.store(1);
  info.uwb_gateway_auto_close_mode.store(2);
  s = status();
  ASSERT_EQ(s.size(), 78u);
  const size_t L = 8;
  EXPECT_EQ(s[30], L);
  EXPECT_EQ(std::string(s.begin() + 31, s.begin() + 39), "10.0.0.9");
  EXPECT_EQ(U16(s, L + 31), 28000u);
  EXPECT_EQ(U16(s, L + 33), 3u);
  EXPECT_EQ(s[L + 35], info.uwb_station_type.load());
  EXPECT_EQ(s[L + 36], 0);
  EXPECT_EQ(s[L + 37], 0);
  EXPECT_EQ(s[L + 38], 0);  // uwb_4G_on
  // Fields behind the address text move with its length. Here P is 47, so the last one, P + 30, is
  // byte 77, the end of the 78-byte frame.
  const size_t P = L + 39;
  EXPECT_EQ(s[P], store->GetEthernetOr4GNet());
  EXPECT_EQ(s[P + 1], 2);
  EXPECT_EQ(U16(s, P + 3), 0x0102u);
  EXPECT_EQ(U16(s, P + 10), 0xA1B2u);
  EXPECT_EQ(U16(s, P + 12), 0xC3D4u);
  EXPECT_EQ(U16(s, P + 15), 0x0A0Bu);
  EXPECT_EQ(s[P + 29], 1);
  EXPECT_EQ(s[P + 30], 0);
}

TEST_F(MessagesTest, RunMessageWithoutModem) {
  auto store = NewStore();
  CUWBInfo &info = *store->GetParamterZorLoraPtr()->m_uwb_info;
  info.uwb_bat_info.store(0x55);
  info.uwb_gateway_work_mode.store(4);
  info.uwb_ap_reset_times.store(0x0304);
  info.uwb_timestamp_low.store(0x0708);
  info.uwb_wq_locate_beacon_max.store(9);
  info.uwb_wifi_switch.store(1);
  // Differs from the hook's initial 2, so a 3 in both the frame and uwb_ch_busy shows that the
  // report asked the hook and stored its answer.
  hooks.busy = 3;
  std::string log = zor_test::CaptureStdout([&] { EXPECT_EQ(store->UWBBeaconRunMessageReport(), 0); });
  Bytes f = PopRunMessage();
  ASSERT_EQ(f.size(), 69u) << log;
  ExpectHead(f, 0x60, 0x04, 0);
  EXPECT_EQ(f[30], 0);  // Ethernet
  EXPECT_EQ(f[31], 0);
  EXPECT_EQ(f[32], 0x55);
  EXPECT_EQ(f[33], 4);
  EXPECT_EQ(f[34], 3);  // the channel state just read
  EXPECT_EQ(U16(f, 47), 0xFFFFu);
  EXPECT_EQ(U16(f, 53), 0x0304u);
  EXPECT_EQ(U16(f, 61), 0x0708u);
  EXPECT_EQ(f[66], 9);
  EXPECT_EQ(f[67], 1);
  EXPECT_EQ(f[68], 0);
  EXPECT_EQ(info.uwb_ch_busy.load(), 3);
  EXPECT_NE(log.find("] Before Encrypt Get UWB Status len = 69 , datas:"), std::string::npos) << log;
}

TEST_F(MessagesTest, EvidenceRecord) {
  auto store = NewStore();
  unsigned char frame[20];
  for (int i = 0; i < 20; ++i) frame[i] = static_cast<unsigned char>(i + 1);
  std::string log = zor_test::CaptureStdout([&] { store->UWBBeaconEvidenceReport(frame, 20, 0xB5, 0); });
  ASSERT_EQ(hooks.records.size(), 1u);
  const unsigned char *raw = hooks.records[0].m_uwb_raw;
  EXPECT_EQ(raw[0], 24);
  // 0x00 0x14 is 20 with the high byte first, the size of the frame. With the frame and two
  // closing bytes that makes 2 + 20 + 2 = 24, the count in raw[0].
  Bytes want = {0x00, 0x14};
  want.insert(want.end(), frame, frame + 20);
  want.push_back(0xB5);
  want.push_back(0x00);
  EXPECT_EQ(Bytes(raw + 1, raw + 25), want);
  EXPECT_NE(log.find(", length = 24\r\n"), std::string::npos) << log;

  // The largest frame whose record length still fits one byte, and the first that does not.
  unsigned char big[255] = {};
  // 251 + 4 is 255, the largest count one byte holds. With 252 it would be 256, so that record is
  // refused: an error is logged and the hook is not called.
  zor_test::CaptureStdout([&] { store->UWBBeaconEvidenceReport(big, 251, 0x01, 0); });
  ASSERT_EQ(hooks.records.size(), 2u);
  EXPECT_EQ(hooks.records[1].m_uwb_raw[0], 255);
  log = zor_test::CaptureStdout([&] { store->UWBBeaconEvidenceReport(big, 252, 0x01, 0); });
  EXPECT_EQ(hooks.records.size(), 2u);
  EXPECT_NE(log.find("[Err]"), std::string::npos) << log;
}

// ---------------------------------------------------------------- with the modem peer

std::vector<std::string> Lines(const std::string &path) {
  // A file that cannot be opened gives an empty vector, because the first getline already fails.
  std::ifstream f(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

TEST_F(MessagesTest, RunMessageWith4GAsksTheModem) {
  char tmpl[] = "/tmp/zrXXXXXX";
  std::string dir = mkdtemp(tmpl);
  options.uplink.modem_port = dir + "/m";
  options.uplink.work_dir = dir + "/";
  // Short waits are real, as the peer needs time to answer. Longer ones return at once to keep the
  // test quick.
  options.uplink.sleep_ms = [](unsigned ms) {
    if (ms <= 200) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  };
  {
    // The inner scope ends the store first and then the peer, both before the directory is
    // removed.
    modem_peer::ModemPeer modem(dir + "/m", {}, dir + "/commands");
    auto store = NewStore();
    CUWBInfo &info = *store->GetParamterZorLoraPtr()->m_uwb_info;
    info.uwb_4G_on.store(1);
    info.uwb_wifi_switch.store(1);
    auto run = [&] {
      std::string log = zor_test::CaptureStdout([&] { store->UWBBeaconRunMessageReport(); });
      Bytes f = PopRunMessage();
      // EXPECT and not ASSERT, because ASSERT cannot be used in a lambda that returns a value. The
      // caller asserts the size before indexing.
      EXPECT_EQ(f.size(), 74u) << log;
      return f;
    };
    Bytes f = run();
    ASSERT_EQ(f.size(), 74u);
    EXPECT_EQ(f[31], 1);
    EXPECT_EQ(f[32], store->Get4GInfoCardOnOffFlag(1));
    // The RSSI can be negative and travels as one byte: -67 is sent as 189.
    EXPECT_EQ(f[34], static_cast<unsigned char>(store->Get4GInfoRSSI(1)));
    EXPECT_EQ(f[36], 0);
    // The last two bytes stood at 67 and 68 without the modem. The 4G message is five bytes
    // longer, 74 against 69, and they move by five.
    EXPECT_EQ(f[72], 1);
    EXPECT_EQ(f[73], 0);
    std::vector<std::string> first = Lines(dir + "/commands");
    ASSERT_GE(first.size(), 4u);
    EXPECT_NE(first[0].find("AT+CSQ"), std::string::npos) << first[0];

    // Once the three queries were answered, the next run message asks only for the signal.
    run();
    std::vector<std::string> second = Lines(dir + "/commands");
    // The command file keeps growing, so the lines of the first run are cut off to leave those of
    // the second.
    second.erase(second.begin(), second.begin() + static_cast<long>(first.size()));
    int queries = 0;
    for (const std::string &l : second) {
      if (l.find("ate0") != std::string::npos || l.find("CPIN") != std::string::npos ||
          l.find("CNSMOD") != std::string::npos)
        ++queries;
    }
    ASSERT_GE(second.size(), 1u);
    EXPECT_NE(second[0].find("AT+CSQ"), std::string::npos);
    // Counts lines, so a repeated query adds up too. Up to two are tolerated, and a full round of
    // three fails.
    EXPECT_LT(queries, 3);  // those answered are not asked again

    // After a modem reset all three are asked again.
    size_t before = Lines(dir + "/commands").size();
    store->SetIsReset4GMode();
    run();
    std::vector<std::string> third = Lines(dir + "/commands");
    third.erase(third.begin(), third.begin() + static_cast<long>(before));
    std::string joined;
    for (const std::string &l : third) joined += l + "\n";
    EXPECT_NE(joined.find("ate0"), std::string::npos) << joined;
    EXPECT_NE(joined.find("AT+CPIN?"), std::string::npos) << joined;
    EXPECT_NE(joined.find("AT+CNSMOD?"), std::string::npos) << joined;
    // The reset mark reads 0 again once the run message has gone round the modem.
    EXPECT_EQ(store->CheckIsReset4GMode(), 0);
  }
  std::string rm = "rm -rf " + dir;
  EXPECT_EQ(std::system(rm.c_str()), 0);
}

}  // namespace
