// Steps of the send threads: the run message rhythm, the split onto the two
// links, and the per-link send with its reopen-and-resend once.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "configurator/asynchronous_send_queue.h"
#include "configurator/configurator_api.h"
#include "configurator/configurator_api_send_threads.h"
#include "support/links_test_support.h"
#include "configurator/parameters_config.h"
#include "configurator/store_test_support.h"
#include "util/socket_tcp.h"

namespace {

using namespace send_threads;
using Bytes = std::vector<unsigned char>;

// The expected sleep is what is left of a 10 s period, in microseconds: 200 ms elapsed leaves 9800
// ms, so 9800000. From 9500 ms on it stays at a floor of 500 ms. A negative elapsed time lengthens
// the sleep, up to 30 s at -20000 ms; one millisecond further, at -20001, it drops to the floor.
TEST(SendThreads, RunMessageRhythm) {
  const struct {
    int64_t elapsed_ms;
    uint64_t sleep_us;
  } cases[] = {
      {0, 10000000},      {200, 9800000},     {9499, 501000},    {9500, 500000},
      {9600, 500000},     {-20000, 30000000}, {-20001, 500000},  {-1, 10001000},
  };
  for (const auto &c : cases) EXPECT_EQ(RunMessageSleepUs(c.elapsed_ms), c.sleep_us) << c.elapsed_ms;
}

// Builds a frame of len bytes, which must be at least 29 because byte 28 is written. The 0x5A
// filler makes a stray write show up in a whole-frame compare; bytes 25 and 26 start at zero
// because the split puts the connection ID there.
Bytes Frame(unsigned char code, unsigned char subcode, size_t len = 40) {
  Bytes f(len, 0x5A);
  f[0] = 0x19;
  f[1] = 0x18;
  f[25] = 0;
  f[26] = 0;
  f[27] = code;
  f[28] = subcode;
  return f;
}

TEST(SendThreads, SplitGivesEachLinkItsConnectionId) {
  // The queue is one object for the whole process, so frames left by an earlier test would be
  // popped here first.
  links_test::DrainQueues();
  CAsynchronousSendQueue *q = CAsynchronousSendQueue::GetInstance();
  struct Case {
    Bytes frame;
    bool report;
  };
  // The report result needs code 0x60 together with subcode 2: 0x66 with 2 and 0x60 with 1 both
  // come back false.
  const Case cases[] = {{Frame(0x04, 0), false}, {Frame(0x60, 2, 32), true}, {Frame(0x66, 2, 32), false},
                        {Frame(0x60, 1, 32), false}};
  for (const Case &c : cases) {
    Bytes f = c.frame;
    EXPECT_EQ(SplitForLinks(reinterpret_cast<const char *>(f.data()), static_cast<int>(f.size()), 0x12345, 0x00BEEF,
                            q),
              c.report);
    char *outer = nullptr;
    char *inner = nullptr;
    // Both pops hand over a buffer that the caller must free with delete[], so the bytes are
    // copied out first.
    ASSERT_EQ(q->ThreadHandleGetFrontSendOuter(outer), static_cast<int>(f.size()));
    ASSERT_EQ(q->ThreadHandleGetFrontSendInner(inner), static_cast<int>(f.size()));
    Bytes o(outer, outer + f.size()), i(inner, inner + f.size());
    delete[] outer;
    delete[] inner;
    // 0x12345 is cut to 0x2345 and stored high byte first, giving 0x23 and 0x45; the inner
    // 0x00BEEF fits whole.
    EXPECT_EQ(o[25], 0x23);  // the low 16 bits of the ID
    EXPECT_EQ(o[26], 0x45);
    EXPECT_EQ(i[25], 0xBE);
    EXPECT_EQ(i[26], 0xEF);
    // With the ID bytes set back to zero, the compare with the input proves that nothing else was
    // changed.
    o[25] = o[26] = i[25] = i[26] = 0;
    EXPECT_EQ(o, f);
    EXPECT_EQ(i, f);
  }
}

// Writes each operation down as text with its key, so a case can compare the exact order of calls,
// and takes the results of Open and EncryptAndSend from the case.
class FakeLink : public CSendLinkOps {
 public:
  bool UsingNetMode4G() override { return on_4g; }
  void Close(char key) override { calls.push_back("close " + std::to_string(key)); }
  int Open(char key) override {
    calls.push_back("open " + std::to_string(key));
    return open_ok ? 0 : -1;
  }
  void RequestKey(char key) override { calls.push_back("key " + std::to_string(key)); }
  int EncryptAndSend(char key, const char *plain, int len) override {
    calls.push_back("send " + std::to_string(key));
    // The platform's run-message answer, read by the receive thread while the send is still in hand.
    if (answer_on_send != nullptr) answer_on_send->store(true);
    sent.push_back(Bytes(plain, plain + len));
    // Results are used up from the front, one per send; an empty list means success.
    bool ok = send_results.empty() ? true : send_results.front();
    if (!send_results.empty()) send_results.erase(send_results.begin());
    return ok ? 0 : -1;
  }
  bool on_4g = false;
  bool open_ok = true;
  std::atomic<bool> *answer_on_send = nullptr;
  std::vector<bool> send_results;
  std::vector<std::string> calls;
  std::vector<Bytes> sent;
};

TEST(SendThreads, SendQueuedFrame) {
  using V = std::vector<std::string>;
  struct Case {
    const char *name;
    const SendLink *link;
    Bytes frame;
    bool alive;
    bool download;
    bool on_4g;
    bool open_ok;
    std::vector<bool> sends;
    V calls;
    bool answer_during_send = false;
  };
  const Bytes run = Frame(0x04, 0);
  const Bytes report = Frame(0x66, 2, 32);
  // A reopen shows as close, open, key. When open fails, a second close follows and the frame is
  // not sent. The inner link case combines both reasons to reopen: the unanswered run message does
  // it before the first send, that send fails, and a second reopen leads to the resend, eight
  // calls in all.
  const Case cases[] = {
      {"answered link", &kOuterLink, run, true, false, false, true, {true}, {"send 1"}},
      {"unanswered run message reopens first", &kOuterLink, run, false, false, false, true, {true},
       {"close 1", "open 1", "key 1", "send 1"}},
      {"no reopen during a download", &kOuterLink, run, false, true, false, true, {true}, {"send 1"}},
      {"reports are sent without the check", &kOuterLink, report, false, false, false, true, {true}, {"send 1"}},
      {"reopen fails: dropped", &kOuterLink, run, false, false, false, false, {}, {"close 1", "open 1", "close 1"}},
      {"failed send: reopen and resend once", &kOuterLink, run, true, false, false, true, {false, false},
       {"send 1", "close 1", "open 1", "key 1", "send 1"}},
      {"failed send, reopen fails", &kOuterLink, run, true, false, false, false, {false},
       {"send 1", "close 1", "open 1", "close 1"}},
      {"inner link", &kInnerLink, run, false, false, false, true, {false, true},
       {"close 2", "open 2", "key 2", "send 2", "close 2", "open 2", "key 2", "send 2"}},
      {"inner link on 4G drops the frame", &kInnerLink, run, true, false, true, true, {}, {}},
      {"outer link on 4G sends", &kOuterLink, run, true, false, true, true, {true}, {"send 1"}},
      {"an answer during the send is kept", &kOuterLink, run, true, false, false, true, {true}, {"send 1"}, true},
      {"an answer during the resend is kept", &kInnerLink, run, true, false, false, true, {false, true},
       {"send 2", "close 2", "open 2", "key 2", "send 2"}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeLink ops;
    ops.on_4g = c.on_4g;
    ops.open_ok = c.open_ok;
    ops.send_results = c.sends;
    std::atomic<bool> alive{c.alive};
    if (c.answer_during_send) ops.answer_on_send = &alive;
    std::string log = links_test::CaptureStdout([&] {
      SendQueuedFrame(ops, *c.link, reinterpret_cast<const char *>(c.frame.data()), static_cast<int>(c.frame.size()),
                      alive, c.download);
    });
    EXPECT_EQ(ops.calls, c.calls) << log;
    // A resend carries the popped bytes again, with the length of the first try.
    for (const Bytes &s : ops.sent) EXPECT_EQ(s, c.frame);
    // The flag must end up clear, even when the frame was dropped on 4G, so that the next run
    // message can tell whether an answer came. Two things leave it set: a download, which sets it
    // even from false, and an answer during the send, which would be lost if the flag were cleared
    // after sending.
    EXPECT_EQ(alive.load(), c.download || c.answer_during_send);
  }
}

// The platform client's link object as the send threads use it, on a link that
// another thread opened (as ThreadInit does before the send threads start).
class ClientLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { CloseLinks(); }
  void TearDown() override { CloseLinks(); }
  // Links are found by key in a store shared by the process, so a fresh object can close what
  // others opened, and no open link is carried into the next test.
  static void CloseLinks() {
    links_test::CaptureStdout([] {
      CSocketTcp s;
      for (char k = 1; k <= 3; ++k) s.CloseNew(k);
    });
  }
  store_test::UciConfig uci;
};

TEST_F(ClientLinkTest, SendsWaitTheOpeningTimeoutFromTheFirstFrame) {
  links_test::TestServer server;
  CSocketTcp opener;
  int rc = -1;
  links_test::CaptureStdout([&] { rc = opener.InitIpNew("127.0.0.1", server.port(), 10, kOuterLink.socket_key); });
  ASSERT_EQ(rc, 0);
  int peer = server.Accept();
  ASSERT_GE(peer, 0);

  CConfiguratorApi api(CConfiguratorEnv::System());
  CClientLinkOps ops(&api);
  Bytes f = Frame(0x04, 0);
  links_test::CaptureStdout([&] {
    rc = ops.EncryptAndSend(kOuterLink.socket_key, reinterpret_cast<const char *>(f.data()),
                            static_cast<int>(f.size()));
  });
  EXPECT_EQ(rc, 0);
  // The client object did not open this link. The descriptor comes from the shared store, so the
  // 10 s below is the timeout given to InitIpNew, found on the socket that carried the frame.
  int fd = CParametersConfig::GetInstance()->GetSocketFd(kOuterLink.socket_key);
  timeval tv{};
  socklen_t tv_len = sizeof tv;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &tv_len), 0);
  EXPECT_EQ(tv.tv_sec, 10);
  EXPECT_EQ(tv.tv_usec, 0);
}

// The two send threads reopen their links at once, and the heartbeat threads
// open theirs meanwhile: each opening gets its own result (run under
// ThreadSanitizer, a shared result is a reported race).
TEST_F(ClientLinkTest, SimultaneousOpeningsKeepTheirOwnResults) {
  links_test::TestServer outer;
  CParametersConfig *store = CParametersConfig::GetInstance();
  links_test::CaptureStdout([&] {
    store->SetServerIPOuter("127.0.0.1");
    store->SetServerPortOuter(outer.port());
    // Nothing listens here: the inner opening fails while the outer one succeeds.
    store->SetServerIPInner("127.0.0.1");
    store->SetServerPortInner(1);
  });
  CConfiguratorApi api(CConfiguratorEnv::System());
  CClientLinkOps outer_ops(&api), inner_ops(&api);
  constexpr int kRounds = 20;
  // No lock is needed: each vector is filled by one thread and read after that thread is joined.
  std::vector<int> outer_results, inner_results, heart_results;
  // Two openers of the outer link: every connection is accepted.
  std::thread acceptor([&] {
    // Threads a and c each open the outer link 20 times, so 40 connections are due; a failed
    // accept ends the loop early.
    for (int i = 0; i < 2 * kRounds; ++i)
      if (outer.Accept() < 0) break;
  });
  links_test::CaptureStdout([&] {
    std::thread a([&] {
      for (int i = 0; i < kRounds; ++i) outer_results.push_back(outer_ops.Open(kOuterLink.socket_key));
    });
    std::thread b([&] {
      for (int i = 0; i < kRounds; ++i) inner_results.push_back(inner_ops.Open(kInnerLink.socket_key));
    });
    std::thread c([&] {
      for (int i = 0; i < kRounds; ++i) heart_results.push_back(api.OpenLink(kOuterLink.socket_key));
    });
    // The joins stay inside the capture so that no opener is still printing when stdout is given
    // back.
    a.join();
    b.join();
    c.join();
  });
  acceptor.join();
  EXPECT_EQ(outer_results, std::vector<int>(kRounds, 0));
  EXPECT_EQ(inner_results, std::vector<int>(kRounds, -1));
  EXPECT_EQ(heart_results, std::vector<int>(kRounds, 0));
}

}  // namespace
