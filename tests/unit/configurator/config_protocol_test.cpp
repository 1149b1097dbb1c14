/*
 * Checks CConfigProtocol's frames byte for byte against layouts written out by hand. FakeSource
 * supplies the mode, LAN address, auto mode and versions, so a test sets a field of src and looks
 * for it in the next frame built. Init has to run before a frame can carry the configured MAC, and
 * the fixture does that for its tests. Sequence numbers advance with the frames built, so the
 * order of calls inside a test is part of what it expects. The last test reads its frames back
 * from the shared send queue instead of from a local buffer.
 */
#include "configurator/config_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The mutex covers only the copies made by the array getters. Tests write the fields without it,
// so they must do so between builder calls and never while other threads are building.
class FakeSource : public CConfigProtocolSource {
 public:
  unsigned char mode = 2;
  unsigned char ip[4] = {192, 168, 1, 77};
  char auto_mode = 1;
  unsigned char ap_version = 19;
  unsigned char hw[2] = {0x12, 0x34};
  unsigned char fw[4] = {0xA1, 0xB2, 0xC3, 0xD4};
  std::mutex m;

  unsigned char GetAESKeyRequest() override { return mode; }
  void GetLanIp(char *out) override {
    std::lock_guard<std::mutex> l(m);
    std::memcpy(out, ip, 4);
  }
  char GetAutoOrNormalMode() override { return auto_mode; }
  unsigned char GetApSendProtocolVersion() override { return ap_version; }
  void GetTransceiverHardwareVersioin(char *out) override {
    std::lock_guard<std::mutex> l(m);
    std::memcpy(out, hw, 2);
  }
  void GetTransceiverFirewareVersioin(char *out) override {
    std::lock_guard<std::mutex> l(m);
    std::memcpy(out, fw, 4);
  }
};

char kMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
char kIp[4] = {10, 0, 0, 1};

// Converts to unsigned bytes, so that 0xA0 compares equal to the literal even where char is
// signed. The caller must keep n within the buffer.
Bytes Take(const char *p, int n) { return Bytes(p, p + n); }

// Reads the sequence number from bytes 9 to 16, highest byte first: a tail of 01 02 gives 258.
// Without the cast, a byte of 0x80 or more could sign-extend and overwrite the higher bytes
// already gathered.
uint64_t Seq(const char *frame) {
  uint64_t v = 0;
  for (int i = 9; i < 17; ++i) v = (v << 8) | static_cast<unsigned char>(frame[i]);
  return v;
}

struct ConfigProtocolTest : ::testing::Test {
  FakeSource src;
  // Declared after src because it holds a pointer to it: members are destroyed in reverse order,
  // so the codec goes first.
  CConfigProtocol codec{&src};
  void SetUp() override { codec.Init(kMac, kIp, 10); }
};

TEST_F(ConfigProtocolTest, HeartbeatFrameIsTheFiftySixBytesOfTheLayout) {
  char out[64];
  // 0xEE occurs nowhere in the expected frame, so a byte that the builder skips shows up as a
  // mismatch.
  std::memset(out, 0xEE, sizeof out);
  int len = 0;
  ASSERT_EQ(0, codec.GetHeartThrough(out, len));
  ASSERT_EQ(56, len);
  // Offsets that other tests rely on: number at 9, type at 17, MAC at 19, CODE at 27, LAN address
  // at 44, period at 48, hardware version at 50, firmware version at 52 to 55.
  const Bytes expected = {
      0x19, 0x18, 0x02, 0x00, 0x00, 0x00, 0x00, 'I',  '2',                    // prefix
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,                          // heartbeat number 1
      0x60, 0x00, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E,                          // type, 0, MAC
      0x00, 0x00, 0x03, 0x00, 0x02,                                            // conn id, CODE, SUB, ver
      0x00, 0xB5, 0xB5, 0x20, 0x01, 0x03, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00,
      192,  168,  1,    77,                                                    // LAN address
      10,   0x01,                                                              // period, auto mode
      0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4};                                     // versions
  EXPECT_EQ(expected, Take(out, 56));
  char ip[4];
  codec.GetIpv4(ip);
  EXPECT_EQ(0, std::memcmp(ip, src.ip, 4)) << "the heartbeat refreshes the codec's LAN address";
}

TEST_F(ConfigProtocolTest, HeartbeatCarriesTheVersionsOfTheMomentItIsBuilt) {
  char a[64], b[64];
  int len;
  codec.GetHeartThrough(a, len);
  // Changes the first hardware byte (offset 50) and the last firmware byte (offset 55), so both
  // ends of the version block are seen to be read again for the second frame.
  src.hw[0] = 0x55;
  src.fw[3] = 0x66;
  codec.GetHeartThrough(b, len);
  EXPECT_EQ(0x12, static_cast<unsigned char>(a[50]));
  EXPECT_EQ(0xD4, static_cast<unsigned char>(a[55]));
  EXPECT_EQ(0x55, static_cast<unsigned char>(b[50]));
  EXPECT_EQ(0x66, static_cast<unsigned char>(b[55]));
  EXPECT_EQ(2u, Seq(b));
}

TEST_F(ConfigProtocolTest, KeyRequestIsClearWhateverTheEncryptionSwitchAndMarksTheDataLink) {
  struct Case {
    char socket_key;
    unsigned char byte36;
  } cases[] = {{1, 1}, {2, 1}, {3, 0}, {static_cast<char>(255), 1}, {0, 1}};
  // Byte 36 is 0 for socket key 3 alone; the other values tried, 0 and 255 included, give 1.
  uint64_t n = 0;
  for (const Case &c : cases) {
    char out[64];
    std::memset(out, 0xEE, sizeof out);
    int len = 0;
    ASSERT_EQ(0, codec.ApRequestAESKeyThrough(out, len, c.socket_key));
    ASSERT_EQ(37, len);
    ++n;
    // Byte 2 stays 0 although src.mode is 2, and the MAC appears twice, at 19 and again at 30.
    const Bytes expected = {
        0x19, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 'I', '2',
        0, 0, 0, 0, 0, 0, 0, static_cast<unsigned char>(n),
        0x60, 0x00, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E,
        0x00, 0x00, 0x02, 0x00, 0x02,
        0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E,
        c.byte36};
    EXPECT_EQ(expected, Take(out, 37)) << "socket_key " << static_cast<int>(c.socket_key);
  }
}

// Heartbeats have their own counter, while key requests, acknowledgements and NextFrameSeq share
// another. The calls therefore give 1 (key), 1 (heartbeat), 2 (acknowledgement), 2 (heartbeat) and
// 3 (NextFrameSeq).
TEST_F(ConfigProtocolTest, CountersStartAtOneAndAreIndependent) {
  char out[64];
  int len;
  codec.ApRequestAESKeyThrough(out, len, 1);
  EXPECT_EQ(1u, Seq(out));
  codec.GetHeartThrough(out, len);
  EXPECT_EQ(1u, Seq(out));
  codec.GetThroughAck(SERVER_PACKET_GATEWAY_UPGRADE, out, len, 0, true);
  EXPECT_EQ(2u, Seq(out));
  codec.GetHeartThrough(out, len);
  EXPECT_EQ(2u, Seq(out));
  EXPECT_EQ(3u, codec.NextFrameSeq());
}

TEST(ConfigProtocolConcurrency, ConcurrentBuildersGetDistinctConsecutiveNumbers) {
  FakeSource src;
  CConfigProtocol codec(&src);
  codec.Init(kMac, kIp, 10);
  constexpr int kThreads = 6, kEach = 2000;
  // One vector per thread, so the threads need no lock to record their numbers and the codec's own
  // synchronisation is the thing under test.
  std::vector<std::vector<uint64_t>> heart(kThreads), frame(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      char out[64];
      int len;
      for (int i = 0; i < kEach; ++i) {
        codec.GetHeartThrough(out, len);
        heart[t].push_back(Seq(out));
        // Even threads draw frame numbers through a builder and odd ones directly; both ways must
        // use the same counter or the merged series would hold duplicates.
        if (t % 2 == 0) {
          codec.ApRequestAESKeyThrough(out, len, 3);
          frame[t].push_back(Seq(out));
        } else {
          frame[t].push_back(codec.NextFrameSeq());  // the store's builders take numbers directly
        }
      }
    });
  }
  for (auto &th : threads) th.join();
  for (auto *all : {&heart, &frame}) {
    std::vector<uint64_t> v;
    for (auto &part : *all) v.insert(v.end(), part.begin(), part.end());
    std::sort(v.begin(), v.end());
    ASSERT_EQ(static_cast<size_t>(kThreads * kEach), v.size());
    // Each series holds 6 * 2000 = 12000 numbers. Once sorted they must be exactly 1 to 12000, so
    // a number given out twice or skipped breaks the match at that index.
    for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(i + 1, v[i]);
  }
}

TEST_F(ConfigProtocolTest, PrefixCarriesTheEncryptionModeExceptOnTheKeyRequest) {
  for (unsigned char mode : {0, 2}) {
    src.mode = mode;
    char out[64];
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(0, codec.CopyHeaderUWB(out));
    EXPECT_EQ((Bytes{0x19, 0x18, mode, 0, 0, 0, 0, 'I', '2'}), Take(out, 9));
    // The header copy must end after nine bytes; the tenth still holds the fill value.
    EXPECT_EQ(0xEE, static_cast<unsigned char>(out[9]));
    int len;
    codec.GetHeartThrough(out, len);
    EXPECT_EQ(mode, static_cast<unsigned char>(out[2]));
    codec.ApRequestAESKeyThrough(out, len, 1);
    EXPECT_EQ(0, out[2]);
  }
}

TEST_F(ConfigProtocolTest, UpgradeResultReports) {
  char out[64];
  int len = 0;
  // Byte 30 carries the result: 1 for true here, 0 for false in the next report.
  codec.GetThroughAck(SERVER_PACKET_GATEWAY_UPGRADE, out, len, 7, true);
  ASSERT_EQ(32, len);
  EXPECT_EQ((Bytes{0xA0, 0x00}), Take(out + 17, 2));
  EXPECT_EQ((Bytes{0x66, 0x02, 0x02, 0x01, 0x00}), Take(out + 27, 5));
  codec.GetThroughAck(SERVER_PACKET_UPGRADE_REPORT, out, len, 0, false);
  ASSERT_EQ(32, len);
  EXPECT_EQ((Bytes{0x60, 0x02, 0x02, 0x00, 0x00}), Take(out + 27, 5));
  // This type gets a shorter frame that ends after byte 28. The buffer still holds bytes of the
  // previous report beyond that, so len alone marks the end.
  codec.GetThroughAck(SERVER_PACKET_TRANSCEIVER_UPGRADE, out, len, 0, true);
  ASSERT_EQ(29, len);
  EXPECT_EQ((Bytes{0x01, 0x00}), Take(out + 27, 2));
}

TEST_F(ConfigProtocolTest, OlderGenerationAcknowledgements) {
  char out[64];
  int len = 0;
  // The source's version selects the layout. At 18 the frame starts with 'I' and has the MAC at
  // byte 2; at 19 a longer head moves the MAC to byte 8, which makes 26 bytes instead of 20.
  src.ap_version = 18;
  codec.GetAck(static_cast<ServerPacketType>(0x1B), out, len);
  ASSERT_EQ(20, len);
  EXPECT_EQ((Bytes{'I', '&', 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0xD4, 0x0E, 0x00, 0x08,
                   0, 0, 0, 0, 0, 0, 0, 0}),
            Take(out, 20));
  src.ap_version = 19;
  codec.GetNack(static_cast<ServerPacketType>(0x99), out, len);
  ASSERT_EQ(26, len);
  EXPECT_EQ((Bytes{0x19, 0x18, 0x00, 0x00, 0x15, 'I', 0x27, 19, 0x00, 0x1A, 0x2B, 0x3C, 0x4D,
                   0x5E, 0xD5, 0x00, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}),
            Take(out, 26));
}

// Uses no fixture, because SetUp would already have called Init. The heartbeat period is 10 even
// before that call.
TEST(ConfigProtocolInit, MacStaysAllOnesUntilInit) {
  FakeSource src;
  CConfigProtocol codec(&src);
  char mac[6];
  codec.GetGatewayMac(mac);
  // The parentheses matter: Bytes(6, 0xFF) is six bytes of 0xFF, whereas braces would make the two
  // bytes 6 and 0xFF.
  EXPECT_EQ(Bytes(6, 0xFF), Take(mac, 6));
  EXPECT_EQ(10, codec.GetHeartPeriod());
  codec.Init(kMac);
  codec.GetGatewayMac(mac);
  EXPECT_EQ(Take(kMac, 6), Take(mac, 6));
}

}  // namespace

#include "configurator/asynchronous_send_queue.h"

namespace {

TEST_F(ConfigProtocolTest, UpgradeResultReportIsQueuedWholeForTheSendThreads) {
  // The queue outlives a single test, so frames left in it are drained first. A positive length
  // from GetFrontSend hands the frame to the caller, who frees it with delete[].
  CAsynchronousSendQueue *queue = CAsynchronousSendQueue::GetInstance();
  char *stale = nullptr;
  while (queue->GetFrontSend(stale) > 0) delete[] stale;
  testing::internal::CaptureStdout();
  // An unknown type is refused without queueing a frame or using up a number: the first frame
  // taken out below has number 1.
  EXPECT_EQ(-1, codec.HandleZorLoraAck2(static_cast<ServerPacketType>('x'), true));
  ASSERT_EQ(0, codec.HandleZorLoraAck2(SERVER_PACKET_TRANSCEIVER_UPGRADE, false));
  ASSERT_EQ(0, codec.HandleZorLoraAck2(SERVER_PACKET_GATEWAY_UPGRADE, true));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("]HandleZorLoraAck2 false ack!\r\n"));
  // Frames come out in the order they were queued. The transceiver report has the 32-byte form
  // with code 0x60 here, not the 29 bytes that GetThroughAck builds for the same type.
  struct Want {
    unsigned char seq, code, result;
  } wants[] = {{1, 0x60, 0}, {2, 0x66, 1}};
  for (const Want &w : wants) {
    char *frame = nullptr;
    ASSERT_EQ(32, queue->GetFrontSend(frame));
    const Bytes expected = {0x19, 0x18, 0x02, 0, 0, 0, 0, 'I', '2', 0, 0, 0, 0, 0, 0, 0, w.seq,
                            0xA0, 0x00, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x00, 0x00,
                            w.code, 0x02, 0x02, w.result, 0x00};
    EXPECT_EQ(expected, Take(frame, 32));
    delete[] frame;
  }
}

}  // namespace
