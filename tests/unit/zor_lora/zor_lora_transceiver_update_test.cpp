// Transceiver firmware write: the update thread against a scripted
// transceiver on the serial command endpoint and the update socket pair.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zmq.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "configurator/asynchronous_send_queue.h"
#include "configurator/configurator_api.h"
#include "support/links_test_support.h"
#include "support/capture_output.h"
#include "zor_lora/factory_image_source.h"
#include "zor_lora/zor_lora_api.h"
#include "zor_lora/zor_lora_serial.h"

namespace {

using Cmd_t = CZorLoraFrameCodec::Cmd_t;
// Thirty-two hex digits in mixed case plus the terminator, 33 bytes in all. The digits are
// expected to reach the transceiver unchanged, so the two halves also show that no case conversion
// takes place.
const char kMd5[] = "0123456789abcdef0123456789ABCDEF";

class UpdateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into its argument, so the template has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/zor_trx_update_testXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::ofstream(dir + "/gpio4") << "1\n";
    std::ofstream(dir + "/gpio44") << "1\n";
    mkdir((dir + "/cc2640_bin").c_str(), 0755);
    // The send queue is one instance for the whole process. A report left there by an earlier test
    // would be the first thing Report finds, so the queues are emptied before the test as well as
    // after it.
    links_test::DrainQueues();
  }
  void TearDown() override {
    std::string rm = "rm -rf " + dir;
    // A non-fatal failure, so the queues are still drained for the next test when the directory
    // cannot be removed.
    if (std::system(rm.c_str()) != 0) ADD_FAILURE() << rm;
    links_test::DrainQueues();
  }
  ZorLoraOptions Options() const {
    ZorLoraOptions o;
    o.serial_path = dir + "/no_such_port";
    o.reboot_log_path = dir + "/reboot_times.txt";
    o.reboot_log_name = dir + "/reboot_times.txt";
    o.gpio_reset_path = dir + "/gpio4";
    o.gpio_wifi_led_path = dir + "/gpio44";
    o.reboot_command = dir + "/none";
    o.wifi_command = dir + "/none";
    o.iwconfig_command = dir + "/none";
    o.transceiver_image_dir = dir + "/cc2640_bin";
    // The two 30 ms waits keep the tests that use up every retry short: six silent tries take
    // about 180 ms, well inside the five seconds that Report allows. The result wait stays long so
    // that a scripted verdict arrives before it ends.
    o.ota_config_wait_ms = 30;
    o.ota_data_wait_ms = 30;
    o.ota_result_wait_ms = 2000;
    return o;
  }
  // Writes an image of n bytes as the download does and announces it with
  // announced bytes (default: n).
  std::string WriteImage(size_t n, long announced = -1, const std::string &name = "bootloader.bin",
                         unsigned seed = 1) {
    std::string image(n, '\0');
    // The seed sets the first byte and the step is 7, so seed 1 gives 1, 8, 15 and seed 99 gives
    // 99, 106, 113. Two images of equal size can thus be told apart. The pattern repeats after 256
    // bytes, so successive full packets differ by their index and not by their data.
    for (size_t i = 0; i < n; ++i) image[i] = static_cast<char>(i * 7 + seed);
    std::ofstream(dir + "/cc2640_bin/" + name, std::ios::binary) << image;
    CConfiguratorApi *api = CConfiguratorApi::GetInstance();
    // Any negative value selects the real size. Passing a length that differs from n is how a test
    // makes the announcement and the file on disk disagree.
    api->m_transceiver_filelen.store(static_cast<uint32_t>(announced < 0 ? static_cast<long>(n) : announced));
    char id[32] = {0};
    char md5[33];
    // Copies all 33 bytes, terminator included, into a writable buffer, since the constant itself
    // cannot be handed over as one.
    std::memcpy(md5, kMd5, 33);
    api->BootloaderGetFileIdMd5(id, md5);
    return image;
  }
  // The upgrade result report of the thread; -1 when none came in time.
  static int Report(unsigned char *code = nullptr) {
    CAsynchronousSendQueue *q = CAsynchronousSendQueue::GetInstance();
    // Polls up to 500 times with 10 ms between tries, about five seconds, because the update
    // thread queues its report at a time the test cannot know.
    for (int i = 0; i < 500; ++i) {
      char *frame = nullptr;
      int len = -1;
      // Output of the queue call is captured so that hundreds of empty polls do not fill the test
      // log.
      links_test::CaptureStdout([&] { len = q->GetFrontSend(frame); });
      if (len >= 0) {
        // A report is 32 bytes long with the result at offset 30. A frame of another length gives
        // -2, which no test expects, so it cannot pass for a failed update (0) or a missing report
        // (-1).
        int result = len == 32 ? frame[30] : -2;
        if (code) *code = static_cast<unsigned char>(frame[27]);
        // The queue hands the buffer over to its caller, so it is released here after both bytes
        // have been read.
        delete[] frame;
        return result;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // Until the update thread has ended (its exit line written).
  static void WaitEnd(CZorLoraApi &radio) {
    // Gives up after about five seconds; the checks below then fail instead of the test hanging.
    for (int i = 0; i < 500 && radio.GetRunningThreads() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(radio.GetRunningThreads(), 0);
    // The acknowledgement socket exists for the length of the update, and Reply depends on that.
    // After this point no further command can come from the thread, so tests may drain the
    // endpoint without waiting.
    EXPECT_EQ(radio.GetSendOtaAckSkt(), nullptr);
  }

  std::string dir;
};

// Serial send endpoint as the transceiver sees it.
struct Transceiver {
  // The socket is opened in the radio's own ZeroMQ context. Declare the Transceiver after the
  // radio, so that it is destroyed first: ZeroMQ does not finish terminating a context while a
  // socket in it is open.
  explicit Transceiver(CZorLoraApi &radio) : radio(radio) {
    pull = zmq_socket(radio.GetZmqContext(), ZMQ_PULL);
    zmq_bind(pull, zor_lora::kEndpointSerialCmdRecv);
  }
  ~Transceiver() {
    // Commands carry a raw pointer to their data, and whoever receives one owns it. Those the test
    // did not take are received here just to free that data.
    Cmd_t c;
    while (Take(&c, 0)) std::free(c.data);
    zmq_close(pull);
  }
  // Waits up to ms milliseconds and returns false on a timeout or an error, leaving c as it was.
  // On true the caller must free c->data. A wait of 0 looks once and returns at once.
  bool Take(Cmd_t *c, int ms = 2000) {
    zmq_pollitem_t item{pull, 0, ZMQ_POLLIN, 0};
    if (zmq_poll(&item, 1, ms) <= 0) return false;
    // The structure itself travels as the message, pointer included, which works because both ends
    // share one process. A message of another size is not accepted as a command.
    return zmq_recv(pull, c, sizeof *c, 0) == static_cast<int>(sizeof *c);
  }
  // Answers the update thread with a command code and at most one data byte; a negative byte sends
  // the code without data. Take a command first, since receiving one shows that the thread has
  // started sending.
  void Reply(uint8_t code, int byte = -1) {
    Cmd_t r{code, nullptr, 0, 0};
    if (byte >= 0) {
      // The buffer is not freed here because its pointer goes out in the message and ownership
      // goes with it.
      r.data = static_cast<unsigned char *>(std::malloc(1));
      r.data[0] = static_cast<unsigned char>(byte);
      r.len = 1;
    }
    void *skt = radio.GetSendOtaAckSkt();
    // A fatal assertion leaves just this function. The test carries on after it, although it is
    // marked as failed.
    ASSERT_NE(skt, nullptr);
    ASSERT_EQ(zmq_send(skt, &r, sizeof r, 0), static_cast<int>(sizeof r));
  }
  CZorLoraApi &radio;
  void *pull;
};

// Walks the full exchange: announcement (8), its acknowledgement, two packets (9) each
// acknowledged with 0, then the verdict (10). The image of 300 bytes is chosen so that the second
// packet is partly filled.
TEST_F(UpdateFixture, ImageOf300BytesIsWrittenInTwoPacketsAndReportedGood) {
  std::string image = WriteImage(300);
  CZorLoraApi radio(Options());
  Transceiver trx(radio);
  ASSERT_EQ(radio.StartTransceiverUpdate(), 0);
  Cmd_t c;
  ASSERT_TRUE(trx.Take(&c));
  ASSERT_EQ(c.CmdIndex, 8);
  // Four bytes of image length followed by the 32 MD5 digits without a terminator.
  ASSERT_EQ(c.len, 36);
  // The length goes out with its high byte first: 300 is 0x012C, hence 0, 0, 1, 0x2C.
  EXPECT_EQ(std::vector<unsigned char>(c.data, c.data + 4), (std::vector<unsigned char>{0, 0, 1, 0x2C}));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(c.data) + 4, 32), std::string(kMd5));
  std::free(c.data);
  trx.Reply(8);
  std::vector<std::vector<unsigned char>> packets;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(trx.Take(&c));
    ASSERT_EQ(c.CmdIndex, 9);
    // A packet has a fixed size, 4 header bytes and 256 data bytes, even when less of the image is
    // left.
    ASSERT_EQ(c.len, 260);
    packets.emplace_back(c.data, c.data + c.len);
    std::free(c.data);
    // Data byte 0 means accepted. The thread sends the next packet after this answer, so the loop
    // must reply before it takes again.
    trx.Reply(9, 0);
  }
  // May be sent straight after the last acknowledgement: the socket keeps messages in order, so
  // the thread reads the acknowledgement first.
  trx.Reply(10, 0);
  unsigned char code = 0;
  EXPECT_EQ(Report(&code), 1);
  EXPECT_EQ(code, 0x60);
  WaitEnd(radio);
  EXPECT_EQ(std::vector<unsigned char>(packets[0].begin(), packets[0].begin() + 4),
            (std::vector<unsigned char>{0, 0, 1, 0}));
  EXPECT_EQ(std::string(packets[0].begin() + 4, packets[0].end()), image.substr(0, 256));
  EXPECT_EQ(packets[1][1], 1);
  // The second packet holds the remaining 300 - 256 = 44 bytes at offsets 4 to 47. Offsets 48 to
  // 259, 212 bytes, are filled with 0xFF.
  EXPECT_EQ(std::string(packets[1].begin() + 4, packets[1].begin() + 48), image.substr(256));
  EXPECT_EQ(std::vector<unsigned char>(packets[1].begin() + 48, packets[1].end()),
            std::vector<unsigned char>(212, 0xFF));
}

TEST_F(UpdateFixture, SilentAnnouncementFailsAfterSixTries) {
  WriteImage(512);
  CZorLoraApi radio(Options());
  Transceiver trx(radio);
  ASSERT_EQ(radio.StartTransceiverUpdate(), 0);
  // Nothing answers the announcement, so the report arrives once the tries are used up.
  EXPECT_EQ(Report(), 0);
  WaitEnd(radio);
  int announcements = 0;
  Cmd_t c;
  // The thread has ended, so everything it sent is already waiting and a wait of 0 is enough to
  // count it.
  while (trx.Take(&c, 0)) {
    announcements += c.CmdIndex == 8;
    std::free(c.data);
  }
  // The first announcement and five repeats.
  EXPECT_EQ(announcements, 6);
}

// Stops an update halfway, at packet 1, and then starts another in the same process. The second
// radio must begin with packet 0, so a position kept from the first run would show up here.
TEST_F(UpdateFixture, UnansweredPacketIsResentFiveTimesThenTheNextUpdateStartsAtZero) {
  std::string image = WriteImage(512);
  {
    CZorLoraApi radio(Options());
    Transceiver trx(radio);
    ASSERT_EQ(radio.StartTransceiverUpdate(), 0);
    Cmd_t c;
    ASSERT_TRUE(trx.Take(&c));
    std::free(c.data);
    trx.Reply(8);
    ASSERT_TRUE(trx.Take(&c));  // packet 0, acknowledged
    std::free(c.data);
    trx.Reply(9, 0);
    // Packet 1 is left in the endpoint unanswered on purpose. The report comes after the thread
    // has run through its resends.
    EXPECT_EQ(Report(), 0);
    WaitEnd(radio);
    std::vector<int> indices;
    while (trx.Take(&c, 0)) {
      // The packet index is in the first two bytes, high byte first.
      if (c.CmdIndex == 9) indices.push_back((c.data[0] << 8) | c.data[1]);
      std::free(c.data);
    }
    // Six equal entries: packet 1 as first sent and its five resends. No packet 2 or repeated
    // packet 0 may appear between them.
    EXPECT_EQ(indices, std::vector<int>(6, 1));
  }
  CZorLoraApi radio(Options());
  Transceiver trx(radio);
  ASSERT_EQ(radio.StartTransceiverUpdate(), 0);
  Cmd_t c;
  ASSERT_TRUE(trx.Take(&c));
  std::free(c.data);
  trx.Reply(8);
  ASSERT_TRUE(trx.Take(&c));
  ASSERT_EQ(c.CmdIndex, 9);
  EXPECT_EQ((c.data[0] << 8) | c.data[1], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(c.data) + 4, 256), image.substr(0, 256));
  std::free(c.data);
  // A refusal ends the update with a failure report, unlike silence, which leads to resends.
  trx.Reply(9, 3);  // refused
  EXPECT_EQ(Report(), 0);
  WaitEnd(radio);
}

TEST_F(UpdateFixture, ResultOfTheRestartedTransceiverDecides) {
  // The failing verdict comes first, so the good run after it also shows that a failed update does
  // not spoil the next one.
  for (int verdict : {2, 0}) {
    // Exactly one packet, so the verdict is due after a single acknowledgement.
    WriteImage(256);
    CZorLoraApi radio(Options());
    Transceiver trx(radio);
    ASSERT_EQ(radio.StartTransceiverUpdate(), 0);
    Cmd_t c;
    ASSERT_TRUE(trx.Take(&c));
    std::free(c.data);
    trx.Reply(8);
    ASSERT_TRUE(trx.Take(&c));
    std::free(c.data);
    trx.Reply(9, 0);
    trx.Reply(10, verdict);
    // Verdict 0 is the good one and becomes report 1; the two values run in opposite directions.
    EXPECT_EQ(Report(), verdict == 0 ? 1 : 0);
    WaitEnd(radio);
  }
}

// The packets (command 9) that the transceiver is sent after it acknowledged
// the announcement, each acknowledged as accepted; at most limit of them.
std::vector<std::vector<unsigned char>> PacketsAfterAnnouncement(Transceiver &trx, size_t limit = 20) {
  std::vector<std::vector<unsigned char>> packets;
  Cmd_t c;
  // The first command is taken as the announcement without looking at its code. If none comes, the
  // result is empty, just as when no packet follows.
  if (!trx.Take(&c)) return packets;
  std::free(c.data);
  trx.Reply(8);
  // 300 ms lies between two waits of the thread. It is longer than the 30 ms after which a packet
  // is resent, and shorter than the 2000 ms spent waiting for the verdict, so the loop ends while
  // a complete update can still be given its verdict.
  while (packets.size() < limit && trx.Take(&c, 300)) {
    if (c.CmdIndex == 9) packets.emplace_back(c.data, c.data + c.len);
    std::free(c.data);
    // An update that failed has closed its socket, and Reply would then record a failure of its
    // own.
    if (trx.radio.GetSendOtaAckSkt() == nullptr) break;
    trx.Reply(9, 0);
  }
  return packets;
}

TEST_F(UpdateFixture, OnlyTheDownloadedImageOfTheAnnouncedLengthIsWritten) {
  struct Case {
    const char *what;
    size_t size;
    long announced;
    bool beside;   // another image of the same size lies beside it, first by name
    bool written;  // the image goes out
  } cases[] = {
      {"image with a neighbour", 512, -1, true, true},
      {"announced beyond the image", 300, 600, false, false},
      {"image longer than announced", 600, 300, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The neighbour has the same length and a different seed, so neither its size nor the packet
    // count would reveal a wrong choice; the comparison of the data does. It is written first so
    // that the announcement ends up being the one for the real image.
    if (c.beside) WriteImage(c.size, -1, "aaa.bin", 99);
    std::string image = WriteImage(c.size, c.announced);
    CZorLoraApi radio(Options());
    Transceiver trx(radio);
    ASSERT_EQ(radio.StartTransceiverUpdate(), 0);
    std::vector<std::vector<unsigned char>> packets = PacketsAfterAnnouncement(trx);
    if (c.written) {
      // 512 bytes fill two packets exactly. The check is fatal because the next lines index both.
      ASSERT_EQ(packets.size(), 2u);
      EXPECT_EQ(std::string(packets[0].begin() + 4, packets[0].end()), image.substr(0, 256));
      EXPECT_EQ(std::string(packets[1].begin() + 4, packets[1].end()), image.substr(256));
      // Sent in this branch alone: the thread is still waiting for a verdict here, while in the
      // other cases it has already given up.
      trx.Reply(10, 0);
      EXPECT_EQ(Report(), 1);
    } else {
      EXPECT_TRUE(packets.empty()) << packets.size() << " packets";
      EXPECT_EQ(Report(), 0);
    }
    WaitEnd(radio);
    // Leaves the directory with the single image for the next case. Where no neighbour was written
    // the call fails, and its result is ignored.
    std::remove((dir + "/cc2640_bin/aaa.bin").c_str());
  }
}

TEST_F(UpdateFixture, ImageUnderAnotherNameIsNotWritten) {
  // The length and checksum are announced properly and the file has the right size; the name is
  // the one thing that differs.
  WriteImage(256, -1, "other.bin");
  CZorLoraApi radio(Options());
  Transceiver trx(radio);
  ASSERT_EQ(radio.StartTransceiverUpdate(), 0);
  EXPECT_TRUE(PacketsAfterAnnouncement(trx).empty());
  EXPECT_EQ(Report(), 0);
  WaitEnd(radio);
}

// The packet builder on its own: a packet that the image cannot fill is
// neither built nor sent, and a resend never sends a packet that was not built.
TEST_F(UpdateFixture, PacketThatCannotBeBuiltIsNeverSent) {
  WriteImage(300);
  // No update thread runs in this test, so the image is loaded by hand. This has to precede the
  // builder calls, which take their data from it.
  ASSERT_EQ(CZorLoraSerial::GetTansceiverUpdateFirewareInfo(dir + "/cc2640_bin"), 0);
  CZorLoraApi radio(Options());
  Transceiver trx(radio);
  void *push = zmq_socket(radio.GetZmqContext(), ZMQ_PUSH);
  ASSERT_EQ(zmq_connect(push, zor_lora::kEndpointSerialCmdRecv), 0);
  Cmd_t c;
  // The builder is told 600 bytes while the image holds 300. It refuses at the very first packet,
  // although the image could fill that one.
  EXPECT_EQ(radio.WirteFirewareData2Transceiver(push, 600, false), zor_lora::kOtaPacketNotBuilt);
  // The last argument asks for a resend. Nothing has been built yet, so there is nothing to
  // repeat.
  EXPECT_EQ(radio.WirteFirewareData2Transceiver(push, 600, true), zor_lora::kOtaPacketNotBuilt);
  EXPECT_EQ(radio.OtaDataSend(600, true, push), -1);
  EXPECT_FALSE(trx.Take(&c, 100));

  // Within the image: packet 0, its resend, packet 1, the end.
  EXPECT_EQ(radio.WirteFirewareData2Transceiver(push, 300, false), 0);
  // A resend repeats the last packet and leaves the position alone, so the call after it builds
  // packet 1.
  EXPECT_EQ(radio.WirteFirewareData2Transceiver(push, 300, true), 0);
  EXPECT_EQ(radio.WirteFirewareData2Transceiver(push, 300, false), 0);
  // 300 bytes are used up after two packets. The return value 1 marks the end, and this call sends
  // nothing.
  EXPECT_EQ(radio.WirteFirewareData2Transceiver(push, 300, false), 1);
  std::vector<int> indices;
  while (trx.Take(&c, 100)) {
    indices.push_back((c.data[0] << 8) | c.data[1]);
    std::free(c.data);
  }
  // Four calls gave three packets. The leading 0 also shows that the refused calls with 600 did
  // not move the position.
  EXPECT_EQ(indices, (std::vector<int>{0, 0, 1}));
  // After the end nothing is left to resend.
  EXPECT_EQ(radio.WirteFirewareData2Transceiver(push, 300, true), zor_lora::kOtaPacketNotBuilt);
  EXPECT_FALSE(trx.Take(&c, 100));
  zmq_close(push);
}

// The radio side's log lines of one update, each as its level and text
// ("Err:text") without the source position and the line end; lines of the
// platform link (its key file, the report queue) are left out.
std::vector<std::string> LogLines(const std::string &out) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    // The last line may lack a line end; it then runs to the end of the text.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Both accepted prefixes are six characters long, so the source position begins at index 6,
    // which is where the comparison below looks.
    if (line.rfind("[Inf][", 0) != 0 && line.rfind("[Err][", 0) != 0) continue;
    // Finds the bracket that closes the source position. For example, "[Err][zor_lora_x]text"
    // becomes "Err:text": three letters from index 1, then what follows that bracket.
    const size_t close = line.find(']', 5);
    if (close == std::string::npos || line.compare(6, 8, "zor_lora") != 0) continue;
    lines.push_back(line.substr(1, 3) + ":" + line.substr(close + 1));
  }
  return lines;
}

void AckAnnouncement(Transceiver &trx) {
  Cmd_t c;
  ASSERT_TRUE(trx.Take(&c));
  ASSERT_EQ(c.CmdIndex, 8);
  std::free(c.data);
  trx.Reply(8);
}

// Takes the next packet and answers it with code and byte (byte -1: no data).
void AnswerPacket(Transceiver &trx, uint8_t code, int byte) {
  Cmd_t c;
  ASSERT_TRUE(trx.Take(&c));
  ASSERT_EQ(c.CmdIndex, 9);
  std::free(c.data);
  trx.Reply(code, byte);
}

// Every path of an update names its outcome in the lines it logs: the error
// lines are exactly these (a trailing '*' matches any rest, the text of the
// system error), and the info lines named come in this order among the others.
TEST_F(UpdateFixture, EachOutcomeLogsItsLines) {
  const std::string config_ack = "Inf:Received OTA Config Ack";
  const std::string sent = "Inf:Transceiver send 256Bytes OK!";
  const std::string acked = "Inf:Received OTA data Ack, 00";
  const std::string done = "Inf:**********Transceiver Download OK,  Waiting  Transceiver reboot For Update result!";
  const std::string no_answer = "Err:Transceiver update ota data or final result, zmq_poll timeout!, time_out_cnt: ";
  // The transceiver acknowledges the announcement, answers the one packet
  // with code and byte, then sends the replies of codes.
  auto script = [](uint8_t code, int byte, std::vector<int> codes = {}, int value = -1) {
    // Captures by value, since the returned function runs long after the parameters of this call
    // are gone.
    return [=](Transceiver &t) {
      AckAnnouncement(t);
      AnswerPacket(t, code, byte);
      // All follow-up replies share one value; the default of -1 sends them without data.
      for (int c : codes) t.Reply(static_cast<uint8_t>(c), value);
    };
  };
  const std::string other_verdict = "Err:OTA update result, receiced invalid cmdindex:07";
  struct Case {
    const char *what;
    int result_wait_ms;
    std::function<void(Transceiver &)> script;
    std::vector<std::string> lines;
    int report;
  } cases[] = {
      {"verdict ok", 2000, script(9, 0, {10}, 0), {config_ack, sent, acked, done, "Inf:OTA update result ok!"}, 1},
      {"verdict md5", 2000, script(9, 0, {10}, 2),
       {config_ack, sent, acked, done, "Err:OTA update result md5 err, val: 02"}, 0},
      {"verdict format", 2000, script(9, 0, {10}, 1), {done, "Err:OTA update result format err, val: 01"}, 0},
      {"verdict guide", 2000, script(9, 0, {10}, 3), {done, "Err:OTA update result guide err, val: 03"}, 0},
      {"verdict unknown", 2000, script(9, 0, {10}, 7), {done, "Err:OTA update result ,Unknow update result, val: 07"},
       0},
      {"verdict of other codes", 2000, script(9, 0, std::vector<int>(6, 7)),
       {done, other_verdict, other_verdict, other_verdict, other_verdict, other_verdict, other_verdict,
        "Err: OTA update result, expect 0x0A fail for 5 times!!!"},
       0},
      {"no verdict", 50, script(9, 0), {done, no_answer + "0, *"}, 0},
      {"result before the end", 2000, script(10, 1), {config_ack, sent, "Err:OTA update format err, val: 01"}, 0},
      {"md5 result before the end", 2000, script(10, 2), {"Err:OTA update md5 err, val: 02"}, 0},
      {"guide result before the end", 2000, script(10, 3), {"Err:OTA update guide err, val: 03"}, 0},
      {"good result before the end", 2000, script(10, 0), {"Err:Unknow update result, val: 00"}, 0},
      {"refused packet", 2000, script(9, 3), {config_ack, sent, "Err:Received Err update ack:03"}, 0},
      {"silent packets", 2000, [](Transceiver &t) { AckAnnouncement(t); },
       {config_ack, sent, no_answer + "1, *", no_answer + "2, *", no_answer + "3, *", no_answer + "4, *",
        no_answer + "5, *", "Err:Transceiver update ota data zmq_poll failed! *"},
       0},
      {"packets answered with other codes", 2000,
       [](Transceiver &t) {
         AckAnnouncement(t);
         // An answer with a foreign code counts as a failed try and the packet is sent again, so
         // six answers are needed before the thread gives up.
         for (int i = 0; i < 6; ++i) AnswerPacket(t, 7, -1);
       },
       {config_ack, "Err:receiced invalid cmdindex: 07", "Err:receiced invalid cmdindex: 07",
        "Err:receiced invalid cmdindex: 07", "Err:receiced invalid cmdindex: 07", "Err:receiced invalid cmdindex: 07",
        "Err:receiced invalid cmdindex: 07", "Err:receiced invalid cmdindex > 5 times"},
       0},
      {"silent announcement", 2000,
       [](Transceiver &t) {
         Cmd_t c;
         for (int i = 0; i < 6; ++i) {
           // Takes the six announcements without replying, which the thread sees as silence.
           ASSERT_TRUE(t.Take(&c));
           EXPECT_EQ(c.CmdIndex, 8);
           std::free(c.data);
         }
       },
       {"Err:Transceiver update cfg zmq_poll failed! retry cnt over 5 times, Transceiver failure, *"}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // One packet per update keeps the expected lines short: each case needs a single packet answer
    // before its ending.
    WriteImage(256);
    ZorLoraOptions o = Options();
    // Just the case without a verdict shortens this wait, to 50 ms, as it has to sit through it.
    o.ota_result_wait_ms = c.result_wait_ms;
    CZorLoraApi radio(o);
    Transceiver trx(radio);
    std::string out = zor_test::CaptureStdout([&] {
      ASSERT_EQ(radio.StartTransceiverUpdate(), 0);
      c.script(trx);
      // Waiting inside the capture makes sure that the lines the thread writes last are part of
      // the text.
      WaitEnd(radio);
    });
    EXPECT_EQ(Report(), c.report);
    const std::vector<std::string> lines = LogLines(out);
    auto matches = [](const std::string &want, const std::string &line) {
      // Compares the part before the '*' with the start of the line. The long info line with
      // asterisks ends in '!', so it is still compared in full.
      if (!want.empty() && want.back() == '*') return line.rfind(want.substr(0, want.size() - 1), 0) == 0;
      return line == want;
    };
    std::vector<std::string> want_errors, errors;
    for (const std::string &w : c.lines)
      if (w.rfind("Err:", 0) == 0) want_errors.push_back(w);
    for (const std::string &l : lines)
      if (l.rfind("Err:", 0) == 0) errors.push_back(l);
    // Errors must agree in number and order, so an extra one fails the case. This check is fatal
    // because the loop below pairs the two lists by index.
    ASSERT_EQ(errors.size(), want_errors.size()) << out;
    for (size_t i = 0; i < errors.size(); ++i) EXPECT_TRUE(matches(want_errors[i], errors[i])) << errors[i];
    size_t next = 0;
    // Moves on in the expected list on each match and skips other lines. All expected lines were
    // found in order when next reaches the end of the list.
    for (const std::string &l : lines)
      if (next < c.lines.size() && matches(c.lines[next], l)) ++next;
    EXPECT_EQ(next, c.lines.size()) << "missing: " << (next < c.lines.size() ? c.lines[next] : "") << "\n" << out;
  }
}

// Factory fetches with scripted results: one entry per call, in order.
class ScriptedFactory : public CFactoryImageSource {
 public:
  ScriptedFactory(std::vector<int> md5, std::vector<int> files) : m_md5(md5), m_files(files) {}
  int BootloaderFactoryGetMd5() override { return Next(m_md5, calls_md5); }
  int BootloaderFactoryGetFiles() override { return Next(m_files, calls_files); }
  int calls_md5 = 0, calls_files = 0;

 private:
  // Calls beyond the script are still counted and return -9. A loader that fetches too often is
  // thus noticed by the counter and by its result.
  static int Next(const std::vector<int> &v, int &n) { return n < static_cast<int>(v.size()) ? v[n++] : (++n, -9); }
  std::vector<int> m_md5, m_files;
};

TEST_F(UpdateFixture, FactoryLoaderMakesThreePassesAndReturnsTheLastFetch) {
  const std::string pass1 = "\n<INFO>\t<Zor Lora Bootloader>\t**********Factory Bootloader retry times: 1**********\n";
  const std::string md5_failed = "<ERROR>\t<Zor Lora>\tFactory Bootloader Get file md5 failed!\n";
  const std::string files_failed = "<ERROR>\t<Zor Lora>\tFactory Bootloader Get files failed!\n";
  // Expected after each pass whose two fetches both returned 0, with the name chosen by the slave
  // flag and the number of the pass.
  auto fetched = [](const char *who, int pass) {
    return std::string("<ERROR>\t<Zor Lora Bootloadert ") + who + ">\t**********Factory " + who +
           " Bootloader have try to dowloading to cc2640 " + std::to_string(pass) + " times, but failed!**********\n";
  };
  struct Case {
    const char *what;
    std::vector<int> md5, files;
    unsigned char slave;
    int result;
    int files_calls;
    std::string log;
  } cases[] = {
      {"md5 always fails", {-1, -3, -7}, {}, 0, -7, 0,
       pass1 + md5_failed + "\n<INFO>\t<Zor Lora Bootloader>\t**********Factory Bootloader retry times: 2**********\n" +
           md5_failed + "\n<INFO>\t<Zor Lora Bootloader>\t**********Factory Bootloader retry times: 3**********\n" +
           md5_failed},
      {"image fails, then all good", {0, 0, 0}, {-1, 0, 0}, 0, 0, 3,
       pass1 + files_failed + "\n<INFO>\t<Zor Lora Bootloader>\t**********Factory Bootloader retry times: 2**********\n" +
           fetched("Master", 2) +
           "\n<INFO>\t<Zor Lora Bootloader>\t**********Factory Bootloader retry times: 3**********\n" +
           fetched("Master", 3)},
      {"slave, last image fails", {0, 0, 0}, {0, 0, -1}, 1, -1, 3,
       pass1 + fetched("Slave", 1) +
           "\n<INFO>\t<Zor Lora Bootloader>\t**********Factory Bootloader retry times: 2**********\n" +
           fetched("Slave", 2) +
           "\n<INFO>\t<Zor Lora Bootloader>\t**********Factory Bootloader retry times: 3**********\n" +
           files_failed},
  };
  // The cases show how a pass runs: a failed MD5 fetch skips the image fetch, and a pass never
  // ends the loop early. With MD5 results -1, -3, -7 the image is fetched 0 times and the result
  // is -7.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedFactory factory(c.md5, c.files);
    ZorLoraOptions o = Options();
    o.factory_source = &factory;
    CZorLoraApi radio(o);
    Transceiver trx(radio);
    int result = 0;
    std::string log = zor_test::CaptureStdout([&] { result = radio.FactoryBootloader(c.slave); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(factory.calls_md5, 3);
    EXPECT_EQ(factory.calls_files, c.files_calls);
    // The whole text is compared, so the order of the lines and their line ends count too.
    EXPECT_EQ(log, c.log);
    // Nothing goes to the transceiver.
    Cmd_t cmd;
    EXPECT_FALSE(trx.Take(&cmd, 50));
  }
}

// Without a source of its own the loader uses the one the platform client
// attached, and fails every pass while none is.
TEST_F(UpdateFixture, FactoryLoaderUsesThePlatformSource) {
  CZorLoraApi radio(Options());
  int result = 0;
  std::string log = zor_test::CaptureStdout([&] { result = radio.FactoryBootloader(0); });
  EXPECT_EQ(result, -1);
  size_t failed = 0;
  // Moving on by one after each hit keeps the search from finding the same line again.
  for (size_t at = 0; (at = log.find("Factory Bootloader Get file md5 failed!\n", at)) != std::string::npos; ++at)
    ++failed;
  EXPECT_EQ(failed, 3u) << log;

  ScriptedFactory platform({0, 0, 0}, {0, 0, 0});
  CFactoryImageSource::SetPlatform(&platform);
  // The same radio object that just failed now succeeds, so the source is looked up on each call
  // and not fixed at construction.
  zor_test::CaptureStdout([&] { result = radio.FactoryBootloader(0); });
  // The source is a local object held by pointer in shared state. It must be detached before it
  // goes out of scope.
  CFactoryImageSource::SetPlatform(nullptr);
  EXPECT_EQ(result, 0);
  // A good first pass does not end the loop; the image is fetched three times.
  EXPECT_EQ(platform.calls_files, 3);
}

TEST_F(UpdateFixture, MissingImageFailsAfterTheAnnouncement) {
  WriteImage(10);
  // Removing the file after WriteImage keeps the length and checksum announced while the image
  // itself is gone.
  std::remove((dir + "/cc2640_bin/bootloader.bin").c_str());
  CZorLoraApi radio(Options());
  Transceiver trx(radio);
  ASSERT_EQ(radio.StartTransceiverUpdate(), 0);
  Cmd_t c;
  ASSERT_TRUE(trx.Take(&c));
  std::free(c.data);
  // The announcement needs just the stored length and checksum, so it goes out without the file.
  // The update fails once it is acknowledged and data is due.
  trx.Reply(8);
  EXPECT_EQ(Report(), 0);
  WaitEnd(radio);
}

}  // namespace
