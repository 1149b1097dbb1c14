// The upload cycle against a stand-in data link and clock; the frames it sends
// are judged by the platform peer's decoder.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/capture_output.h"
#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "support/frame_decoder.h"
#include "zor_lora/datas_buffer.h"
#include "zor_lora/parameter_zor_lora.h"
#include "zor_lora/zor_lora_upload.h"

using frame_decoder::Frame;

namespace {

const unsigned char kMac[6] = {0x00, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5};

// Supplies the packet builder with a chosen encryption mode and zeros for the other values. Mode 2
// leads to encrypted frames and mode 0 to clear ones.
class ModeSource : public CConfigProtocolSource {
 public:
  explicit ModeSource(unsigned char mode) : m_mode(mode) {}
  unsigned char GetAESKeyRequest() override { return m_mode; }
  void GetLanIp(char *out4) override { std::memset(out4, 0, 4); }
  char GetAutoOrNormalMode() override { return 0; }
  unsigned char GetApSendProtocolVersion() override { return 0; }
  void GetTransceiverHardwareVersioin(char *out2) override { std::memset(out2, 0, 2); }
  void GetTransceiverFirewareVersioin(char *out4) override { std::memset(out4, 0, 4); }

 private:
  unsigned char m_mode;
};

// Records every frame offered to the link; sends listed in fail_sends (0-based
// call numbers) fail. A successful key request installs the next test key.
// Each look at the peer takes the next of states (then kOpen).
class FakeLink : public CUploadLink {
 public:
  PeerState GetPeerState() override {
    // Counts every look, including those answered with the default, so a test can check how often
    // the state was asked for.
    ++peer_looks;
    if (states.empty()) return PeerState::kOpen;
    PeerState s = states.front();
    states.erase(states.begin());
    return s;
  }
  int SendDatasNew(char *data, int len) override {
    // The frame is recorded before the outcome is decided, so a failed send also appears in sent.
    // Its call number is its index there; clearing sent starts the numbering again at 0.
    sent.emplace_back(reinterpret_cast<unsigned char *>(data), reinterpret_cast<unsigned char *>(data) + len);
    return fail_sends.count(static_cast<int>(sent.size()) - 1) ? -1 : 0;
  }
  int Reopen(const std::string &address, unsigned port) override {
    // Refused attempts are recorded as well, which lets tests count tries and not just successes.
    reopens.push_back(address + ":" + std::to_string(port));
    return reopen_result;
  }
  int RequestAESKey() override {
    ++key_requests;
    // A failed request leaves both the stored key and next_key untouched.
    if (key_result != 0) return key_result;
    // The first byte goes from 0x5A to 0x5B on the first success, then to 0x5C. After a cycle
    // next_key therefore holds the key in force, so tests read it after the cycle and not before.
    next_key[0] = static_cast<unsigned char>(next_key[0] + 1);
    CParametersConfig::GetInstance()->SetAESKey(reinterpret_cast<const char *>(next_key.data()), 3);
    return 0;
  }

  std::vector<Frame> sent;
  std::set<int> fail_sends;
  std::vector<std::string> reopens;
  int reopen_result = 0;
  int key_result = 0;
  int key_requests = 0;
  Frame next_key = Frame(16, 0x5A);
  std::vector<PeerState> states;
  int peer_looks = 0;
};

// Time stands still unless a test moves it, and a sleep is recorded without waiting. Wall time and
// monotonic time are separate values, so moving one shows which of them a rule depends on.
class FakeClock : public CUploadClock {
 public:
  int64_t WallMs() override { return now_ms; }
  int64_t MonotonicMs() override { return mono_ms; }
  void SleepUs(uint64_t us) override {
    sleeps.push_back(us);
    // Ends the thread loop from within: clearing the flag during sleep number stop_after lets that
    // many cycles run and no more.
    if (run_flag != nullptr && sleeps.size() >= stop_after) run_flag->store(0);
  }
  int64_t now_ms = 1000000;
  int64_t mono_ms = 5000;
  std::vector<uint64_t> sleeps;
  std::atomic<uint8_t> *run_flag = nullptr;
  size_t stop_after = 1;
};

Frame DeviceFrame(size_t n, unsigned char seed) {
  Frame f(n);
  for (size_t i = 0; i < n; ++i) f[i] = static_cast<unsigned char>(seed + i * 7);
  return f;
}

// The uploaded record of an end-device frame: [0x00, n, frame, RSSI, 0x00].
Frame Record(const Frame &frame, unsigned char rssi) {
  // Four bytes more than the frame, all zero at first, which already sets the first and last byte.
  // A 20-byte frame gives a 24-byte record with 20 at index 1 and the RSSI at index 22.
  Frame r(frame.size() + 4, 0x00);
  r[1] = static_cast<unsigned char>(frame.size());
  std::copy(frame.begin(), frame.end(), r.begin() + 2);
  r[frame.size() + 2] = rssi;
  return r;
}

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = CParametersConfig::GetInstance();
    // The parameter store is shared by the whole process and key requests replace its key, so each
    // test puts the known key for link 3 back.
    zor_test::CaptureStdout([&] { store->SetAESKey(reinterpret_cast<const char *>(key.data()), 3); });
    iv.resize(16);
    store->GetIVValue(iv.data());
    // No test pushes more than 300 records between two cycles, so the 512 bound seen in the tests
    // is that of the upload's waiting list and not of this buffer.
    buffer.Init(300);
    params.m_uwb_info->SetSendIpSniffer("127.0.0.1");
    params.m_uwb_info->uwb_send_port_sniffer = 5000;
    // A frequency of 1 gives cycles of one second; the test of the idle thread sets 0 for the fast
    // cycle.
    params.m_uwb_info->uwb_send_fre_sniffer = 1;
    builder.Init(reinterpret_cast<const char *>(kMac));
  }

  // Pushes n records with frames of the given sizes (cycled) and returns their uploaded bytes.
  std::vector<Frame> Push(size_t n, std::vector<size_t> sizes = {20, 32, 74}) {
    std::vector<Frame> records;
    for (size_t i = 0; i < n; ++i) {
      // The seed goes on counting over several calls of Push, so neighbouring records differ and a
      // lost, doubled or swapped one is noticed. The sizes start again with each call.
      Frame f = DeviceFrame(sizes[i % sizes.size()], static_cast<unsigned char>(pushed));
      CTivInfo info;
      // Runs from 0xB0 to 0xBF, negative values when seen as a signed byte. The cast passes the
      // bits through, and the record is expected to hold the same byte.
      unsigned char rssi = static_cast<unsigned char>(0xB0 + pushed % 16);
      info.FillUwbRaw(f.data(), static_cast<unsigned>(f.size()), static_cast<int8_t>(rssi));
      buffer.PushTivInfo(info);
      records.push_back(Record(f, rssi));
      ++pushed;
    }
    return records;
  }

  std::string Cycle() {
    return zor_test::CaptureStdout([&] { upload.RunCycle(); });
  }

  std::vector<std::string> Decoded(std::vector<Frame> keys = {}) {
    // The "key=" number in the decoded text is a position in this list. With the default list, 0
    // means the key from SetUp.
    if (keys.empty()) keys.push_back(key);
    return frame_decoder::Decode(link.sent, keys, iv);
  }

  // The entries of each decoded upload frame, in order.
  static std::vector<std::vector<std::string>> Entries(const std::vector<std::string> &lines) {
    std::vector<std::vector<std::string>> out;
    for (const std::string &l : lines) {
      if (l.compare(0, 6, "frame ") == 0) out.emplace_back();
      // Cuts off the entry number and keeps the hex text: for "entry 12 00AB" the search from
      // index 6 finds the blank after 12. A record without data leaves an empty string.
      if (l.compare(0, 6, "entry ") == 0 && !out.empty()) out.back().push_back(l.substr(l.find(' ', 6) + 1));
    }
    return out;
  }

  CParametersConfig *store = nullptr;
  Frame key = Frame(16, 0x3C);
  Frame iv;
  ModeSource source{2};
  // Declared after the source it points to. The upload object below is in turn bound to everything
  // above it, so these members must keep their order.
  CPacketProtocolZorLora builder{&source};
  CDatasBuffer buffer;
  CParameterZorLora params;
  FakeLink link;
  FakeClock clock;
  CZorLoraUpload upload{buffer, builder, link, clock, params};
  size_t pushed = 0;
};

TEST_F(UploadTest, BatchesOfFiveDecodedByThePlatformPeer) {
  struct Case {
    size_t records;
    std::vector<size_t> batches;
  } cases[] = {{0, {}}, {5, {5}}, {7, {5, 2}}, {10, {5, 5}}, {1, {1}}};
  // The sequence number belongs to the builder and goes on over all cases. It counts frames and
  // not cycles, so the case without records uses none.
  uint64_t seq = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.records);
    link.sent.clear();
    std::vector<Frame> records = Push(c.records);
    Cycle();
    // Full batches of five come first and the rest goes in a smaller one: 7 records give 5 and 2.
    // With no records no empty frame is sent.
    ASSERT_EQ(link.sent.size(), c.batches.size());
    std::vector<std::string> lines = Decoded();
    std::vector<std::string> frames = frame_decoder::Lines(lines, "frame ");
    std::vector<std::string> uploads = frame_decoder::Lines(lines, "upload ");
    ASSERT_EQ(frames.size(), c.batches.size()) << ::testing::PrintToString(lines);
    std::vector<std::vector<std::string>> entries = Entries(lines);
    size_t next = 0;
    for (size_t b = 0; b < c.batches.size(); ++b) {
      ++seq;
      std::string conn = std::to_string(store->GetSocketConnectID(3));
      EXPECT_EQ(frames[b], "frame kind=upload code=1 sub=0 seq=" + std::to_string(seq) + " type=96 conn=" + conn +
                               " mode=2 mac=00A1B2C3D4E5 key=0 problems=0");
      unsigned sum = 0;
      std::vector<std::string> want;
      for (size_t i = 0; i < c.batches[b]; ++i, ++next) {
        // Adds whole records, four bytes more than the device frames. The first five have 24, 36,
        // 78, 24 and 36 bytes, so byte32 is 198.
        sum += static_cast<unsigned>(records[next].size());
        want.push_back(frame_decoder::Hex(records[next]));
      }
      EXPECT_EQ(uploads[b], "upload byte32=" + std::to_string(sum & 0xFF) + " count=" +
                                std::to_string(c.batches[b]) + " entries=" + std::to_string(c.batches[b]));
      // Compares content and order; next runs on over the batches, so a record repeated at a batch
      // boundary would fail.
      EXPECT_EQ(entries[b], want);
    }
    EXPECT_EQ(upload.GetPendingCount(), 0u);
  }
  EXPECT_TRUE(link.reopens.empty());
}

TEST_F(UploadTest, ClearFramesAndTheEightBitDataSum) {
  ModeSource clear(0);
  // Needs its own builder, since the mode comes from the source that the builder was given.
  CPacketProtocolZorLora clear_builder(&clear);
  clear_builder.Init(reinterpret_cast<const char *>(kMac));
  CZorLoraUpload clear_upload(buffer, clear_builder, link, clock, params);
  // Five entries of 255 bytes: 1275, whose low 8 bits are 0xFB.
  std::vector<Frame> records = Push(5, {251});
  zor_test::CaptureStdout([&] { clear_upload.RunCycle(); });
  ASSERT_EQ(link.sent.size(), 1u);
  // Each 255-byte record takes 257 bytes in the frame, two more than its own length. The other 34
  // bytes do not depend on the number of records, and 34 + 1285 makes 1319 in all.
  EXPECT_EQ(link.sent[0].size(), 34u + 5 * 257);
  std::vector<std::string> lines = Decoded();
  EXPECT_EQ(frame_decoder::Lines(lines, "frame ")[0].find("mode=0 mac=00A1B2C3D4E5 key=clear problems=0") !=
                std::string::npos,
            true)
      << ::testing::PrintToString(lines);
  // 1275 - 4 * 256 = 251, the value that remains in one byte.
  EXPECT_EQ(frame_decoder::Lines(lines, "upload ")[0], "upload byte32=251 count=5 entries=5");
}

TEST_F(UploadTest, RecordWithoutDataHasAnEntryButIsNotCounted) {
  std::vector<Frame> records = Push(2);
  buffer.PushTivInfo(CTivInfo());  // length byte 0
  Cycle();
  std::vector<std::string> lines = Decoded();
  // The two records have 24 and 36 bytes, so the sum is 60. The empty one adds nothing to it or to
  // the count, yet still takes a place among the entries.
  EXPECT_EQ(frame_decoder::Lines(lines, "upload ")[0],
            "upload byte32=" + std::to_string((records[0].size() + records[1].size()) & 0xFF) + " count=2 entries=3");
  EXPECT_EQ(frame_decoder::Lines(lines, "entry 3"), std::vector<std::string>{"entry 3 "});
  EXPECT_NE(lines[0].find("problems=0"), std::string::npos) << ::testing::PrintToString(lines);
}

TEST_F(UploadTest, BlankAddressKeepsTheNewestRecordsWithinTheBound) {
  // A blank address holds the uploads back while cycles go on moving records from the buffer to
  // the waiting list.
  params.m_uwb_info->SetSendIpSniffer(" ");
  std::vector<Frame> records = Push(300);
  std::string out = Cycle();
  std::vector<Frame> more = Push(212);
  records.insert(records.end(), more.begin(), more.end());
  out += Cycle();
  EXPECT_TRUE(link.sent.empty());
  // 300 + 212 reaches the bound exactly, which must not yet count as an overflow.
  EXPECT_EQ(upload.GetPendingCount(), 512u);
  EXPECT_EQ(out.find("tiv_datas_public overflow!"), std::string::npos);
  // Three more make 515, so the three oldest are dropped.
  more = Push(3);
  records.insert(records.end(), more.begin(), more.end());
  out = Cycle();
  EXPECT_NE(out.find(" tiv_datas_public overflow!\r\n"), std::string::npos);
  EXPECT_NE(out.find(" 3 oldest waiting records dropped, the newest 512 kept\r\n"), std::string::npos) << out;
  EXPECT_EQ(upload.GetPendingCount(), 512u);
  EXPECT_TRUE(link.sent.empty());

  // Once the address is set, exactly the newest 512 go out, oldest first.
  params.m_uwb_info->SetSendIpSniffer("127.0.0.1");
  Cycle();
  EXPECT_EQ(upload.GetPendingCount(), 0u);
  std::vector<std::string> got;
  for (auto &e : Entries(Decoded())) got.insert(got.end(), e.begin(), e.end());
  std::vector<std::string> want;
  // Starts at 3 because records 0 to 2 were the ones dropped.
  for (size_t i = 3; i < records.size(); ++i) want.push_back(frame_decoder::Hex(records[i]));
  EXPECT_EQ(got, want);
}

TEST_F(UploadTest, FailedSendReopensRekeysAndSendsTheSameFrameOnce) {
  // Just the first send fails; the resend is call 1 and succeeds.
  link.fail_sends = {0};
  std::vector<Frame> records = Push(7);
  std::string out = Cycle();
  EXPECT_NE(out.find("<ERROR>\t<Zor Lora>\tm_tcp_send_socket_new->m_socket_datas_fd failed! 1\n"), std::string::npos);
  EXPECT_EQ(link.reopens, std::vector<std::string>{"127.0.0.1:5000"});
  EXPECT_EQ(link.key_requests, 1);
  ASSERT_EQ(link.sent.size(), 3u);  // failed frame, its resend, the second batch
  // Taken after the cycle, when the key request has already changed it.
  Frame new_key = link.next_key;
  // Both keys are needed: the failed frame was encrypted under the first and the other two under
  // the second, hence key=0 and then key=1.
  std::vector<std::string> lines = Decoded({key, new_key});
  std::vector<std::string> frames = frame_decoder::Lines(lines, "frame ");
  ASSERT_EQ(frames.size(), 3u) << ::testing::PrintToString(lines);
  std::string conn = " conn=" + std::to_string(store->GetSocketConnectID(3)) + " ";
  EXPECT_NE(frames[0].find("seq=1 "), std::string::npos);
  EXPECT_NE(frames[0].find("key=0"), std::string::npos);
  // The resend is the same frame under the new key and the new connection ID.
  EXPECT_NE(frames[1].find("seq=1 "), std::string::npos);
  EXPECT_NE(frames[1].find(conn), std::string::npos);
  EXPECT_NE(frames[1].find("key=1 problems=0"), std::string::npos);
  // The resend reused number 1, so the second batch gets 2 and the sequence has no gap.
  EXPECT_NE(frames[2].find("seq=2 "), std::string::npos);
  EXPECT_NE(frames[2].find("key=1 problems=0"), std::string::npos);
  std::vector<std::vector<std::string>> entries = Entries(lines);
  // The resend carries the same records. Together with the second batch that makes 5 + 2 = 7, so
  // none is lost or sent in a further frame.
  EXPECT_EQ(entries[0], entries[1]);
  EXPECT_EQ(entries[1].size() + entries[2].size(), 7u);
  EXPECT_EQ(upload.GetPendingCount(), 0u);
}

TEST_F(UploadTest, RemainderFailureLogsItsOwnLine) {
  // Two records make no full batch, so this failure comes from the remainder and its message ends
  // in 2, where that of a full batch ends in 1.
  link.fail_sends = {0};
  Push(2);
  std::string out = Cycle();
  EXPECT_NE(out.find(" m_tcp_send_socket_new->m_socket_datas_fd failed! 2\r\n"), std::string::npos);
  EXPECT_EQ(link.sent.size(), 2u);
}

TEST_F(UploadTest, LinkThatCannotBeRestoredKeepsUnsentRecords) {
  struct Case {
    const char *what;
    int reopen, key;
    std::set<int> fails;
    size_t requests;
  } cases[] = {{"reopen fails", -1, 0, {0}, 0}, {"key fails", 0, -1, {0}, 1}, {"resend fails", 0, 0, {0, 1}, 1}};
  // The cases stop the recovery at each of its steps. A refused reopen leads to no key request, a
  // refused key leads to no resend, and in the last case the resend itself (call 1) fails.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeLink dead;
    dead.reopen_result = c.reopen;
    dead.key_result = c.key;
    dead.fail_sends = c.fails;
    // Each case gets a new link and a new upload object, so its waiting list starts empty and its
    // call numbers at 0.
    CZorLoraUpload up(buffer, builder, dead, clock, params);
    std::vector<Frame> records = Push(7);
    zor_test::CaptureStdout([&] { up.RunCycle(); });
    EXPECT_EQ(dead.reopens.size(), 1u);
    EXPECT_EQ(static_cast<size_t>(dead.key_requests), c.requests);
    // Records leave the list after a successful send and not before, so the five of the failed
    // batch are still counted with the other two.
    EXPECT_EQ(up.GetPendingCount(), 7u);
    // Marks where the failed attempts end, so that just the frames of the second try are judged.
    size_t tried = dead.sent.size();

    // The next try, a second later, on a working link delivers all seven, in order.
    clock.mono_ms += zor_lora::kUploadReopenRetryMs;
    dead.fail_sends.clear();
    dead.reopen_result = 0;
    dead.key_result = 0;
    zor_test::CaptureStdout([&] { up.RunCycle(); });
    EXPECT_EQ(up.GetPendingCount(), 0u);
    std::vector<Frame> delivered(dead.sent.begin() + static_cast<std::ptrdiff_t>(tried), dead.sent.end());
    ASSERT_EQ(delivered.size(), 2u);
    // dead.next_key is read after the second cycle and so is the key of the last successful
    // request, also in the case that requested twice.
    std::vector<Frame> keys = {key, dead.next_key};
    std::vector<std::vector<std::string>> entries = Entries(frame_decoder::Decode(delivered, keys, iv));
    std::vector<std::string> got;
    for (auto &e : entries) got.insert(got.end(), e.begin(), e.end());
    std::vector<std::string> want;
    for (const Frame &r : records) want.push_back(frame_decoder::Hex(r));
    EXPECT_EQ(got, want);
  }
}

TEST_F(UploadTest, KeptRecordsStayWithinTheBound) {
  link.reopen_result = -1;
  link.fail_sends = {0};
  Push(300);
  // The first send fails and the reopen is refused. The clock does not move afterwards, so the
  // following cycles just collect records.
  Cycle();
  Push(210);
  Cycle();
  // 300 + 210 stays two below the bound. The next three make 513, and a single record has to go.
  EXPECT_EQ(upload.GetPendingCount(), 510u);
  Push(3);
  std::string out = Cycle();
  EXPECT_NE(out.find(" tiv_datas_public overflow!\r\n"), std::string::npos);
  EXPECT_NE(out.find(" 1 oldest waiting records dropped, the newest 512 kept\r\n"), std::string::npos) << out;
  EXPECT_EQ(upload.GetPendingCount(), 512u);
}

TEST_F(UploadTest, LinkClosedByTheServerIsReopenedBeforeTheBatch) {
  // One closed answer; the look before the second batch finds the list empty and reports the link
  // as open.
  link.states = {CUploadLink::PeerState::kClosed};
  std::vector<Frame> records = Push(7);
  std::string out = Cycle();
  EXPECT_NE(out.find(" Upload data link closed by the server, reopening it\r\n"), std::string::npos) << out;
  // The closed link is noticed before sending, so no frame is lost on it and the send error must
  // not appear.
  EXPECT_EQ(out.find("m_socket_datas_fd failed!"), std::string::npos) << out;
  EXPECT_EQ(link.reopens, std::vector<std::string>{"127.0.0.1:5000"});
  EXPECT_EQ(link.key_requests, 1);
  // Both batches go out once, on the new link under its new key.
  ASSERT_EQ(link.sent.size(), 2u);
  // Decoding with the new key alone proves that no frame went out under the old one.
  std::vector<std::string> lines = frame_decoder::Decode(link.sent, {link.next_key}, iv);
  std::vector<std::string> frames = frame_decoder::Lines(lines, "frame ");
  ASSERT_EQ(frames.size(), 2u) << ::testing::PrintToString(lines);
  for (const std::string &f : frames) EXPECT_NE(f.find("key=0 problems=0"), std::string::npos) << f;
  std::vector<std::string> got;
  for (auto &e : Entries(lines)) got.insert(got.end(), e.begin(), e.end());
  std::vector<std::string> want;
  for (const Frame &r : records) want.push_back(frame_decoder::Hex(r));
  EXPECT_EQ(got, want);
  EXPECT_EQ(link.peer_looks, 2);  // asked before every batch
}

TEST_F(UploadTest, LinkStillHoldingTheServersLastBytesWaitsForTheReceiveLoop) {
  // The server has closed, but bytes it sent are still unread. Reopening now would discard them,
  // so the batch waits and the link is left alone.
  link.states = {CUploadLink::PeerState::kClosing};
  Push(3);
  Cycle();
  EXPECT_TRUE(link.sent.empty());
  EXPECT_TRUE(link.reopens.empty());
  EXPECT_EQ(upload.GetPendingCount(), 3u);
  link.states = {CUploadLink::PeerState::kClosed};
  Cycle();
  EXPECT_EQ(link.reopens.size(), 1u);
  EXPECT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(upload.GetPendingCount(), 0u);

  // Bytes that nobody reads hold the batches back for a second at most.
  link.states.assign(200, CUploadLink::PeerState::kClosing);
  Push(2);
  // The hundred cycles run at 0, 10, ... 990 ms and all of them wait. The loop leaves the clock at
  // 1000 ms, where the next cycle reopens the link although the bytes are still there.
  for (int i = 0; i < 100; ++i, clock.mono_ms += 10) Cycle();
  EXPECT_EQ(link.reopens.size(), 1u);
  EXPECT_EQ(upload.GetPendingCount(), 2u);
  Cycle();
  EXPECT_EQ(link.reopens.size(), 2u);
  EXPECT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(upload.GetPendingCount(), 0u);
}

TEST_F(UploadTest, RefusedReopenIsTriedAgainOnlyOnceASecond) {
  link.reopen_result = -1;
  link.fail_sends = {0};
  std::vector<Frame> records = Push(3);
  // This failed attempt starts the one-second pause that the following steps measure.
  Cycle();
  EXPECT_EQ(link.reopens.size(), 1u);
  ASSERT_EQ(link.sent.size(), 1u);
  // 10 ms cycles within the second: the records wait, nothing is tried or logged.
  for (int i = 1; i < 100; ++i) {
    clock.mono_ms += 10;
    Push(1);
    // An empty text also rules out a repeated error message, which would otherwise appear up to a
    // hundred times a second.
    EXPECT_EQ(Cycle(), "") << i;
  }
  EXPECT_EQ(link.reopens.size(), 1u);
  EXPECT_EQ(link.sent.size(), 1u);
  // The 3 first records and 99 from the loop, which ends at 990 ms.
  EXPECT_EQ(upload.GetPendingCount(), 102u);
  // A second after the failed reopen the link is reopened before any send.
  clock.mono_ms += 10;
  Cycle();
  EXPECT_EQ(link.reopens.size(), 2u);
  // The refused reopen comes before any send, so the number of frames has not changed.
  EXPECT_EQ(link.sent.size(), 1u);
  // The pause starts again with each refused attempt: 999 ms after the second one is still too
  // early, and the single millisecond added further down completes it.
  clock.mono_ms += 999;
  Cycle();
  EXPECT_EQ(link.reopens.size(), 2u);
  // Once the server takes connections again, every kept record goes out.
  link.reopen_result = 0;
  clock.mono_ms += 1;
  Cycle();
  EXPECT_EQ(link.reopens.size(), 3u);
  EXPECT_EQ(link.key_requests, 1);
  EXPECT_EQ(upload.GetPendingCount(), 0u);
  // Leaves out the very first frame, whose send failed.
  std::vector<Frame> delivered(link.sent.begin() + 1, link.sent.end());
  // Twenty full batches and one of two records.
  EXPECT_EQ(delivered.size(), 21u);  // 102 records in batches of five
}

// The data link's state as the real link reads it, on a TCP connection over
// loopback registered as link 3: a look never takes a byte from the link.
TEST(UploadDataLink, PeerStateByPeekingOnly) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one; getsockname then reads it back for the
  // connect.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t alen = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr *>(&a), &alen);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  // Completes before accept is called because the listening socket queues the connection, so one
  // thread can play both ends.
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  int server = accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  CParametersConfig *store = CParametersConfig::GetInstance();
  // The descriptor table belongs to the shared store, so the earlier entry is kept and put back at
  // the end.
  const int saved = store->GetSocketFd(3);
  store->SetSocketFd(3, client);
  CDataUploadLink link(nullptr);
  auto readable = [&]() {
    pollfd p{client, POLLIN, 0};
    return poll(&p, 1, 2000) == 1;
  };

  EXPECT_EQ(link.GetPeerState(), CUploadLink::PeerState::kOpen);
  ASSERT_EQ(write(server, "abc", 3), 3);
  // Waits until the bytes have reached the client; otherwise the next look could still see an
  // empty link.
  ASSERT_TRUE(readable());
  EXPECT_EQ(link.GetPeerState(), CUploadLink::PeerState::kOpen);
  // The second look must give the same answer, as it would not if the first one had taken the
  // bytes.
  EXPECT_EQ(link.GetPeerState(), CUploadLink::PeerState::kOpen);
  ASSERT_EQ(write(server, "de", 2), 2);
  close(server);
  // The link is readable already because of the unread bytes, so poll cannot tell when the close
  // arrives. Repeated looks, up to 200 with 1 ms between them, wait for it instead.
  for (int i = 0; i < 200 && link.GetPeerState() != CUploadLink::PeerState::kClosing; ++i) usleep(1000);
  EXPECT_EQ(link.GetPeerState(), CUploadLink::PeerState::kClosing);
  // Every byte is still there for the receive loop.
  char buf[16];
  // Five bytes, "abc" and "de", in spite of all the looks before.
  EXPECT_EQ(recv(client, buf, sizeof buf, 0), 5);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  // With the bytes read, nothing but the close is left, which turns closing into closed.
  EXPECT_EQ(link.GetPeerState(), CUploadLink::PeerState::kClosed);

  // Put back before the client is closed, so that the store does not keep the number of a closed
  // descriptor.
  store->SetSocketFd(3, saved);
  close(client);
  close(listener);
}

TEST(UploadPacing, CycleSleep) {
  struct Case {
    uint16_t frequency;
    int64_t elapsed_ms;
    uint64_t sleep_us;
  } cases[] = {
      {0, 40, 10000},        {1, 0, 1000000},        {1, 40, 960000},       {1, 989, 11000},
      {1, 990, 10000},       {1, 5000, 10000},       {1, -3000, 4000000},   {1, -4000, 5000000},
      {1, -4001, 10000},     {7, 40, 960000},
  };
  // The sleep is the cycle time less the time already used, and at least 10 ms: 1000 - 40 gives
  // 960 ms, while 990 and 5000 both give 10 ms. A clock set back lengthens it, 3000 ms back giving
  // 4000 ms, up to 5000 ms; one millisecond further and it falls to 10 ms.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.elapsed_ms);
    EXPECT_EQ(CZorLoraUpload::CycleSleepUs(c.frequency, 1000000, 1000000 + c.elapsed_ms), c.sleep_us);
  }
}

TEST_F(UploadTest, ThreadBodyCyclesWhileItsFlagIsSet) {
  std::atomic<uint8_t> flag{1};
  clock.run_flag = &flag;
  // Two cycles run, and the second finds nothing to send.
  clock.stop_after = 2;
  Push(3);
  std::string out = zor_test::CaptureStdout([&] { upload.ThreadTimer(flag); });
  EXPECT_NE(out.find(" Timer start! m_tid_flag_timer:1 \r\n"), std::string::npos);
  EXPECT_EQ(link.sent.size(), 1u);
  // The fake time does not move during a cycle, so each sleep is the full second.
  EXPECT_EQ(clock.sleeps, (std::vector<uint64_t>{1000000, 1000000}));

  std::atomic<uint8_t> stopped{0};
  out = zor_test::CaptureStdout([&] { upload.ThreadTimer(stopped); });
  EXPECT_NE(out.find(" Timer start! m_tid_flag_timer:0 \r\n"), std::string::npos);
  // With the flag already clear the start line is still written, but no cycle runs and no sleep is
  // added.
  EXPECT_EQ(clock.sleeps.size(), 2u);
}

// With a fast cycle and nothing waiting, the thread sleeps on the record
// buffer instead of cycling every 10 ms; the next push runs the cycle that
// sends it, followed by the usual 10 ms pause.
TEST_F(UploadTest, IdleFastCycleWaitsForTheNextRecord) {
  class SignallingClock : public FakeClock {
   public:
    void SleepUs(uint64_t us) override {
      // The base class goes first because it adds the sleep that the next line counts and clears
      // the flag on the last one.
      FakeClock::SleepUs(us);
      // A promise can be fulfilled once; a second set_value would throw in the thread.
      if (sleeps.size() == 1) first_sleep.set_value();
    }
    std::promise<void> first_sleep;
  };
  SignallingClock idle_clock;
  CZorLoraUpload idle_upload{buffer, builder, link, idle_clock, params};
  params.m_uwb_info->uwb_send_fre_sniffer = 0;
  std::atomic<uint8_t> flag{1};
  idle_clock.run_flag = &flag;
  idle_clock.stop_after = 2;
  std::string out = zor_test::CaptureStdout([&] {
    std::thread body([&] { idle_upload.ThreadTimer(flag); });
    // After the first sleep the thread has finished a cycle without records, so the push below
    // meets it idle and not before its first cycle.
    idle_clock.first_sleep.get_future().wait();
    // Time in which a polling cycle would run again and again on the fake clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Push(1);
    // Joining here ends the thread before the capture closes and before the sleeps are read, so
    // both are complete and need no lock.
    body.join();
  });
  // A thread that kept cycling would spend its second sleep during the 100 ms and stop before the
  // push, leaving no frame at all.
  EXPECT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(idle_clock.sleeps, (std::vector<uint64_t>{10000, 10000}));
}

}  // namespace
