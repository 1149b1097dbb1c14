// Keyed platform links against real loopback TCP servers written here.
#include "util/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/links_test_support.h"
#include "configurator/parameters_config.h"

namespace {

using links_test::CaptureStdout;
using links_test::CountOf;
using links_test::ReadExactly;
using links_test::TestServer;
using Bytes = std::vector<char>;

// Builds a 9-byte header and a body: three leading bytes, the declared length in four bytes with
// the high one first, 'I' and the marker. A length of 300 gives 00 00 01 2C. The declared length
// is separate from body_bytes so that a header can promise more than follows. Body bytes count up
// from fill, so a lost or shifted byte changes the frame.
Bytes PlatformFrame(uint32_t declared, size_t body_bytes, char marker = '2', char fill = 0x5A) {
  Bytes f = {0x19, 0x18, 0x00, static_cast<char>(declared >> 24), static_cast<char>(declared >> 16),
             static_cast<char>(declared >> 8), static_cast<char>(declared), 'I', marker};
  for (size_t i = 0; i < body_bytes; ++i) f.push_back(static_cast<char>(fill + i));
  return f;
}

Bytes Frame(uint32_t body, char fill = 0x5A) { return PlatformFrame(body, body, '2', fill); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of ending the test process
// by SIGPIPE.
void SendRaw(int fd, const Bytes &b) { ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), (ssize_t)b.size()); }


struct Popped {
  Bytes frame;
  char key;
};

// Empties the queue. A negative length means that nothing is left; otherwise the queue hands over
// an array that the caller must free with delete[].
std::vector<Popped> PopAll() {
  std::vector<Popped> out;
  char *f = nullptr;
  char key = 0;
  int len;
  while ((len = CAsynchronousSendQueue::GetInstance()->GetSocketDatasQueue(f, &key)) >= 0) {
    out.push_back({Bytes(f, f + len), key});
    delete[] f;
  }
  return out;
}

CParametersConfig *Store() { return CParametersConfig::GetInstance(); }

// Links, kept tails and the queue belong to the process, not to sock, so they are cleared both
// before and after each test. Otherwise a link left open by one test would be found by the next.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  void Reset() {
    CaptureStdout([] {
      // A separate object can close the links because they are registered by key in the store.
      // Closing a link that is not open just returns -1.
      CSocketTcp s;
      for (char k = 1; k <= 3; ++k) s.CloseNew(k);
    });
    links_test::DrainQueues();
  }
  // Opens link key to the server; the server's end of the link.
  int Open(TestServer &srv, char key) {
    // Works in one thread: the kernel completes the connection through the listen backlog before
    // Accept is called. EXPECT is used because ASSERT cannot return from a function with a result.
    int rc = -1;
    CaptureStdout([&] { rc = sock.InitIpNew("127.0.0.1", srv.port(), 2, key); });
    EXPECT_EQ(rc, 0);
    return srv.Accept();
  }
  void Push(const Bytes &b, char key = 1) {
    Bytes copy = b;
    out += CaptureStdout([&] { sock.PushDatasToQueue(copy.data(), static_cast<int>(copy.size()), key); });
  }
  // Runs the receive loop's select until the queue holds want frames or 2 s pass.
  std::vector<Popped> SelectUntil(size_t want) {
    // On a timeout the result is shorter than want, so callers check the size before they index
    // it.
    std::vector<Popped> got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      out += CaptureStdout([&] { sock.SelectNew(); });
      for (Popped &p : PopAll()) got.push_back(p);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
  }
  CSocketTcp sock;
  std::string out;
};

TEST_F(LinkTest, TwoFramesInOneReceiveAreQueuedInOrder) {
  Push(Cat({Frame(28, 1), Frame(40, 2)}), 2);
  auto got = PopAll();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].frame, Frame(28, 1));
  EXPECT_EQ(got[1].frame, Frame(40, 2));
  EXPECT_EQ(got[0].key, 2);
  EXPECT_EQ(got[1].key, 2);
}

TEST_F(LinkTest, FrameStartMarkers) {
  const struct {
    char marker;
    bool accepted;
  } cases[] = {{'(', true}, {')', true}, {'2', true}, {'1', false}, {0, false}};
  for (const auto &c : cases) {
    // The counter covers the whole process and is not reset, so tests compare differences. A
    // refused frame counts in full, 9 + 20 = 29 bytes.
    int64_t before = CSocketTcp::GetReceivedErrorCount();
    Push(PlatformFrame(20, 20, c.marker), 3);
    auto got = PopAll();
    EXPECT_EQ(got.size(), c.accepted ? 1u : 0u) << c.marker;
    EXPECT_EQ(CSocketTcp::GetReceivedErrorCount() - before, c.accepted ? 0 : 29) << c.marker;
  }
}

TEST_F(LinkTest, ManyFramesInALongRunAreAllQueued) {
  Bytes run;
  // 30 frames of 109 bytes make 3270, more than three times the 1024-byte buffer, so some frames
  // lie across a buffer edge.
  for (int i = 0; i < 30; ++i) run = Cat({run, Frame(100, static_cast<char>(i))});
  Push(run);
  auto got = PopAll();
  ASSERT_EQ(got.size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(got[static_cast<size_t>(i)].frame, Frame(100, static_cast<char>(i)));
}

TEST_F(LinkTest, DeclarationAbove1015IsClampedToOneBuffer) {
  // 9 + 1015 = 1024 fills a buffer exactly. The header still declares 2000 in the queued frame:
  // the clamp limits how much is taken and does not rewrite the field.
  Bytes f = PlatformFrame(2000, 1015);
  Push(f);
  auto got = PopAll();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].frame.size(), 1024u);
  EXPECT_EQ(got[0].frame, f);
}

TEST_F(LinkTest, ReceiveThatStartsNoFrameIsCounted) {
  int64_t before = CSocketTcp::GetReceivedErrorCount();
  Bytes junk(60, 0x11);
  Push(junk);
  EXPECT_TRUE(PopAll().empty());
  int64_t now = CSocketTcp::GetReceivedErrorCount();
  EXPECT_EQ(now - before, 60);
  // The message prints the running total of the counter, not the 60 bytes of this call.
  EXPECT_NE(out.find("]Socket tcp Push Datas To Queue Failed error_len = " + std::to_string(now) + "\r\n"),
            std::string::npos)
      << out;
}

TEST_F(LinkTest, DroppedBytesAreCountedPastTwoGibibytes) {
  const int64_t before = CSocketTcp::GetReceivedErrorCount();
  Bytes junk(1 << 20, 0x11);  // dropped buffer by buffer
  // 2^31 / 2^20 + 1 = 2049 calls of 1 MiB each, one more than needed to reach 2^31, which a signed
  // 32-bit counter cannot hold.
  const int64_t rounds = (int64_t{1} << 31) / static_cast<int64_t>(junk.size()) + 1;
  // Two million error lines go to /dev/null rather than into memory.
  fflush(nullptr);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  for (int64_t i = 0; i < rounds; ++i) sock.PushDatasToQueue(junk.data(), static_cast<int>(junk.size()), 1);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(CSocketTcp::GetReceivedErrorCount() - before, rounds * static_cast<int64_t>(junk.size()));
  Push(Bytes(60, 0x11));
  const int64_t now = CSocketTcp::GetReceivedErrorCount();
  EXPECT_GT(now, int64_t{INT32_MAX});
  EXPECT_NE(out.find("]Socket tcp Push Datas To Queue Failed error_len = " + std::to_string(now) + "\r\n"),
            std::string::npos)
      << out;
}

// A frame delivered in pieces is queued once, whole, whatever the cut.
TEST_F(LinkTest, FramesSplitAcrossReceivesAreCompleted) {
  // 109 bytes. The cuts are offsets into the frame, not piece lengths: {9, 40} sends 9, 31 and 69
  // bytes.
  const Bytes f = Frame(100);
  const std::vector<std::vector<size_t>> cuts = {
      {59},              // 100 declared body bytes of which only 50 arrived, then the rest
      {19},              // a receive of 19 bytes
      {5},               // less than a header
      {9, 40},           // three pieces
      {3, 8, 9, 10, 108} // a header cut twice
  };
  for (const auto &cut : cuts) {
    size_t start = 0;
    for (size_t c : cut) {
      Push(Bytes(f.begin() + static_cast<long>(start), f.begin() + static_cast<long>(c)));
      EXPECT_TRUE(PopAll().empty());
      start = c;
    }
    Push(Bytes(f.begin() + static_cast<long>(start), f.end()));
    auto got = PopAll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].frame, f);
  }
  // One byte at a time.
  for (size_t i = 0; i < f.size(); ++i) {
    EXPECT_TRUE(PopAll().empty());
    Push(Bytes(1, f[i]));
  }
  auto got = PopAll();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].frame, f);
}

TEST_F(LinkTest, StrayTails) {
  // Ten bytes after a whole frame that begin the next frame are kept and completed.
  Bytes next = Frame(30, 7);
  // Ten bytes are a complete header and one body byte, enough to recognise the next frame.
  Push(Cat({Frame(20), Bytes(next.begin(), next.begin() + 10)}));
  EXPECT_EQ(PopAll().size(), 1u);
  Push(Bytes(next.begin() + 10, next.end()));
  auto got = PopAll();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].frame, next);

  // Ten stray bytes that begin no frame are dropped and counted.
  int64_t before = CSocketTcp::GetReceivedErrorCount();
  Push(Cat({Frame(20), Bytes(10, 0x00)}));
  EXPECT_EQ(PopAll().size(), 1u);
  EXPECT_EQ(CSocketTcp::GetReceivedErrorCount() - before, 10);

  // A short tail is judged once its header is complete; the next receive then stands alone.
  before = CSocketTcp::GetReceivedErrorCount();
  // Four bytes are less than a header, so nothing is counted yet. The next receive supplies the
  // missing five, the header proves bad, and just the four stray bytes are dropped while the frame
  // behind them is kept.
  Push(Cat({Frame(20), Bytes(4, 0x00)}));
  EXPECT_EQ(PopAll().size(), 1u);
  EXPECT_EQ(CSocketTcp::GetReceivedErrorCount() - before, 0);
  Push(Frame(25, 3));
  got = PopAll();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].frame, Frame(25, 3));
  EXPECT_EQ(CSocketTcp::GetReceivedErrorCount() - before, 4);
}

TEST_F(LinkTest, TailBelongsToItsLinkAndGoesWithIt) {
  const Bytes f = Frame(60);
  Push(Bytes(f.begin(), f.begin() + 30), 1);
  Push(Bytes(f.begin(), f.begin() + 30), 2);
  // Link 1's tail is pending as well; mixing the two would give a wrong frame or key.
  Push(Bytes(f.begin() + 30, f.end()), 2);
  auto got = PopAll();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key, 2);
  CaptureStdout([&] { sock.CloseNew(1); });  // discards link 1's tail
  int64_t before = CSocketTcp::GetReceivedErrorCount();
  // The remaining 39 of 69 bytes begin no frame by themselves. The close discarded the tail
  // although link 1 had no open descriptor in this test.
  Push(Bytes(f.begin() + 30, f.end()), 1);
  EXPECT_TRUE(PopAll().empty());
  EXPECT_EQ(CSocketTcp::GetReceivedErrorCount() - before, 39);
}

TEST_F(LinkTest, SelectReadsLink2BeforeLink1) {
  TestServer srv;
  int s1 = Open(srv, 1);
  int s2 = Open(srv, 2);
  ASSERT_GE(s1, 0);
  ASSERT_GE(s2, 0);
  SendRaw(s1, Frame(20, 1));
  SendRaw(s2, Frame(20, 2));
  // Waits until both links are readable, so that one select reports 2. The order of reading then
  // decides, not the order of sending, in which link 1 was first.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int ready = 0;
  CaptureStdout([&] { ready = sock.SelectNew(); });
  EXPECT_EQ(ready, 2);
  auto got = PopAll();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].key, 2);
  EXPECT_EQ(got[0].frame, Frame(20, 2));
  EXPECT_EQ(got[1].key, 1);
}

TEST_F(LinkTest, SelectCompletesAFrameSentInPieces) {
  TestServer srv;
  int s = Open(srv, 3);
  ASSERT_GE(s, 0);
  Bytes f = Frame(300, 9);
  // 309 bytes in steps of 77 give four full pieces and a last one of a single byte.
  for (size_t i = 0; i < f.size(); i += 77) {
    SendRaw(s, Bytes(f.begin() + static_cast<long>(i), f.begin() + static_cast<long>(std::min(f.size(), i + 77))));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    out += CaptureStdout([&] { sock.SelectNew(); });
  }
  auto got = SelectUntil(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].frame, f);
  EXPECT_EQ(got[0].key, 3);
}

TEST_F(LinkTest, NoLinkMeansNothingToWatchOrSend) {
  int ready = -2, sent = 0, closed = 0;
  std::string log = CaptureStdout([&] {
    ready = sock.SelectNew();
    sent = sock.SendDatasNew(2, const_cast<char *>("x"), 1);
    closed = sock.CloseNew(2);
  });
  // Having no link is no error for the select, while send and close report -1; the register's 0
  // stands for no descriptor.
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(sent, -1);
  EXPECT_EQ(closed, -1);
  EXPECT_NE(log.find("]In Socket, Send Datas , Get Socket Failed socket_fd = 0 socket_key = 2\r\n"), std::string::npos);
  EXPECT_NE(log.find("]In CloseNew socket_fd failed socket_fd = 0\r\n"), std::string::npos);
}

TEST_F(LinkTest, OpenToAClosedPortFailsAndStaysRegistered) {
  int port;
  {
    TestServer gone;
    port = static_cast<int>(gone.port());
  }
  int rc = 0;
  CaptureStdout([&] { rc = sock.InitIpNew("127.0.0.1", static_cast<unsigned>(port), 2, 1); });
  EXPECT_EQ(rc, -1);
  // The failed socket stays in the register, with a number above the three standard streams, until
  // a reopen or CloseNew releases it.
  EXPECT_GE(Store()->GetSocketFd(1), 3);
}

TEST_F(LinkTest, SilentServerCostsTheConnectWait) {
  TestServer srv(0);
  // Fill the accept queue of a server that never accepts: further handshakes stall.
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int c = socket(AF_INET, SOCK_STREAM, 0);
    fcntl(c, F_SETFL, O_NONBLOCK);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(srv.port()));
    connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
    fillers.push_back(c);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int rc = 0;
  auto start = std::chrono::steady_clock::now();
  std::string log = CaptureStdout([&] { rc = sock.InitHostNew("localhost", srv.port(), 2, 2); });
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int c : fillers) close(c);
  EXPECT_EQ(rc, -1);
  // The wait exceeds the 2 passed to the call, so the connect limit is not simply that argument.
  EXPECT_GE(s, 3.0);
  EXPECT_LT(s, 8.0);
  EXPECT_NE(log.find("]select timeout!\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("]In Init Host Tcp socket connect to server failed!"), std::string::npos) << log;
}

TEST_F(LinkTest, ReopenClosesTheOldDescriptor) {
  TestServer srv;
  int first_srv = Open(srv, 3);
  int first = Store()->GetSocketFd(3);
  int second_srv = Open(srv, 3);
  int second = Store()->GetSocketFd(3);
  ASSERT_GE(first_srv, 0);
  ASSERT_GE(second_srv, 0);
  EXPECT_NE(first, second);
  // The old link is gone: its server end sees the close.
  char c;
  pollfd p = {first_srv, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  // A recv of 0 is the orderly end of the stream, which shows that the old descriptor was really
  // closed.
  EXPECT_EQ(recv(first_srv, &c, 1, 0), 0);
  int rc = -1;
  CaptureStdout([&] { rc = sock.SendDatasNew(3, const_cast<char *>("ab"), 2); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadExactly(second_srv, 2), Bytes({'a', 'b'}));
}

TEST_F(LinkTest, AFrameNeverLeavesOnAnotherLinksDescriptor) {
  TestServer srv;
  ASSERT_EQ(sock.InitIpNew("127.0.0.1", srv.port(), 2, 1), 0);
  ASSERT_GE(srv.Accept(), 0);
  int fd1 = Store()->GetSocketFd(1);
  // Outside a capture, so that no other descriptor takes the freed number first.
  sock.CloseNew(1);
  ASSERT_EQ(sock.InitIpNew("127.0.0.1", srv.port(), 2, 2), 0);
  int s2 = srv.Accept();
  ASSERT_GE(s2, 0);
  // The kernel hands out the lowest free number, so link 2 gets the one link 1 had. This is the
  // precondition of the test: had link 1 kept a stale number, "one" would go out to link 2's
  // server.
  EXPECT_EQ(Store()->GetSocketFd(2), fd1);  // the number came back for link 2
  int rc = 0;
  CaptureStdout([&] { rc = sock.SendDatasNew(1, const_cast<char *>("one"), 3); });
  EXPECT_EQ(rc, -1);
  char c;
  EXPECT_EQ(recv(s2, &c, 1, MSG_DONTWAIT), -1);
}

// A reopen waits for the send in progress on the same link, which completes on the old connection.
TEST_F(LinkTest, ReopenWaitsForTheSendInProgress) {
  TestServer srv(16, 8192);
  int old_end = Open(srv, 3);
  ASSERT_GE(old_end, 0);
  int small = 8192;
  // With small buffers the 512 KiB cannot vanish into the kernel, so the send is still running
  // when the reopen starts. The reader takes at most 4096 bytes per 500 microseconds, at least 64
  // ms in all, against the 20 ms wait below.
  setsockopt(Store()->GetSocketFd(3), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Bytes big(512 * 1024, 'q');
  Bytes received;
  std::thread reader([&] {
    char buf[4096];
    while (received.size() < big.size()) {
      // The 3 s limit ends the reader if the data stops, so that join cannot hang.
      pollfd p = {old_end, POLLIN, 0};
      if (poll(&p, 1, 3000) != 1) break;
      ssize_t r = recv(old_end, buf, sizeof buf, 0);
      if (r <= 0) break;
      received.insert(received.end(), buf, buf + r);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  int sent = -1, reopened = -1;
  CaptureStdout([&] {
    std::thread sender([&] { sent = sock.SendDatasNew(3, big.data(), static_cast<int>(big.size())); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Another object on purpose: the wait has to depend on the link and not on the object that
    // sends.
    CSocketTcp other;
    reopened = other.InitIpNew("127.0.0.1", srv.port(), 2, 3);
    sender.join();
  });
  reader.join();
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(reopened, 0);
  EXPECT_TRUE(received == big);
}

TEST_F(LinkTest, SendFromASlowReaderCompletes) {
  // Small buffers on both ends, so that the frame leaves in many partial sends.
  TestServer srv(16, 8192);
  int s = Open(srv, 1);
  ASSERT_GE(s, 0);
  int small = 8192;
  setsockopt(Store()->GetSocketFd(1), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Bytes big(256 * 1024);
  // i * 7 repeats every 256 bytes, so i / 4096 adds a shift per block; without it, swapped blocks
  // of 4096 bytes would go unnoticed.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  Bytes received;
  std::thread reader([&] {
    char buf[4096];
    while (received.size() < big.size()) {
      pollfd p = {s, POLLIN, 0};
      if (poll(&p, 1, 3000) != 1) break;
      ssize_t r = recv(s, buf, sizeof buf, 0);
      if (r <= 0) break;
      received.insert(received.end(), buf, buf + r);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  int rc = -1;
  std::string log = CaptureStdout([&] { rc = sock.SendDatasNew(1, big.data(), static_cast<int>(big.size())); });
  reader.join();
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(received == big);
  // The log must give the sum of the partial sends, 262144, not the size of the last one.
  EXPECT_NE(log.find(", ret = " + std::to_string(big.size()) + ","), std::string::npos);
}

TEST_F(LinkTest, SendToAReaderThatNeverReadsFailsAfterTheTimeout) {
  TestServer srv;
  int rc = -1;
  CaptureStdout([&] { rc = sock.InitIpNew("127.0.0.1", srv.port(), 1, 2); });
  ASSERT_EQ(rc, 0);
  ASSERT_GE(srv.Accept(), 0);
  // 32 MiB is far more than the socket buffers are expected to take, so the send blocks until the
  // limit of 1 s given to InitIpNew.
  Bytes big(32 * 1024 * 1024, 'x');
  auto start = std::chrono::steady_clock::now();
  std::string log = CaptureStdout([&] { rc = sock.SendDatasNew(2, big.data(), static_cast<int>(big.size())); });
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(rc, -1);
  EXPECT_GE(s, 0.9);
  EXPECT_LT(s, 5.0);
  EXPECT_NE(log.find("]Socket tcp send to server Failed, socket_fd = "), std::string::npos);
}

// Several threads send on one link at once: every frame arrives whole, never interleaved.
TEST_F(LinkTest, ConcurrentSendsKeepFramesWhole) {
  TestServer srv;
  int s = Open(srv, 2);
  ASSERT_GE(s, 0);
  const int threads = 4, frames = 40;
  const size_t len = 1024;
  Bytes received;
  std::thread reader([&] { received = ReadExactly(s, threads * frames * len, 10000); });
  std::atomic<int> failures{0};
  CaptureStdout([&] {
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
      ts.emplace_back([&, t] {
        // One object per thread, so a lock inside the object would not be enough to keep the
        // frames apart.
        CSocketTcp own;
        Bytes f(len, static_cast<char>('a' + t));
        for (int i = 0; i < frames; ++i)
          if (own.SendDatasNew(2, f.data(), static_cast<int>(len)) != 0) ++failures;
      });
    for (auto &th : ts) th.join();
  });
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(received.size(), threads * frames * len);
  // Each thread fills its frames with one letter, so a 1024-byte block with two different letters
  // means mixed frames.
  for (size_t off = 0; off < received.size(); off += len)
    for (size_t i = 1; i < len; ++i) ASSERT_EQ(received[off + i], received[off]) << off;
}

// A session key exchange while the receive loop runs: the answer reaches the exchange.
TEST_F(LinkTest, KeyExchangeGetsItsAnswerWhileTheLoopRuns) {
  TestServer srv;
  int s = Open(srv, 1);
  ASSERT_GE(s, 0);
  int ok = 0;
  std::string log = CaptureStdout([&] {
    std::atomic<bool> run{true};
    CSocketTcp loop;
    // This loop reads the same link as the exchange below. It must not take the answer, even when
    // the first piece has arrived and the second is still missing.
    std::thread receiver([&] {
      while (run) {
        loop.SelectNew();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::thread platform([&] {
      for (int i = 0; i < 20; ++i) {
        Bytes req = ReadExactly(s, 37);
        if (req.size() != 37) return;
        // The fill differs per round, so an answer left over from the round before would not
        // match.
        Bytes answer = Frame(40, static_cast<char>(i));
        // The answer comes in two pieces, the second after a pause.
        send(s, answer.data(), 20, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        send(s, answer.data() + 20, answer.size() - 20, MSG_NOSIGNAL);
      }
    });
    for (int i = 0; i < 20; ++i) {
      char req[37] = {0x19, 0x18};
      char dst[1024];
      int dst_len = 0;
      if (sock.SendAndReceiveNew(1, req, 37, dst, dst_len) == 0 &&
          Bytes(dst, dst + dst_len) == Frame(40, static_cast<char>(i)))
        ++ok;
    }
    platform.join();
    run = false;
    receiver.join();
  });
  EXPECT_EQ(ok, 20) << log;
  EXPECT_TRUE(PopAll().empty());
}

TEST_F(LinkTest, BytesAfterTheKeyAnswerGoToTheReceiveQueue) {
  TestServer srv;
  int s = Open(srv, 3);
  ASSERT_GE(s, 0);
  Bytes answer = Frame(40, 1), command = Frame(30, 2);
  std::thread platform([&] {
    ReadExactly(s, 4);
    // Both frames leave in one send, so the exchange can read past its answer: 49 bytes belong to
    // it and the 39 after them to the queue.
    SendRaw(s, Cat({answer, command}));
  });
  char dst[1024];
  int dst_len = 0;
  int rc = -1;
  CaptureStdout([&] { rc = sock.SendAndReceiveNew(3, const_cast<char *>("keyq"), 4, dst, dst_len); });
  platform.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Bytes(dst, dst + dst_len), answer);
  auto got = PopAll();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].frame, command);
  EXPECT_EQ(got[0].key, 3);
}

TEST_F(LinkTest, KeyExchangeWithoutAnswerFails) {
  TestServer srv;
  int rc = -1;
  CaptureStdout([&] { rc = sock.InitIpNew("127.0.0.1", srv.port(), 1, 2); });
  ASSERT_EQ(rc, 0);
  int s = srv.Accept();
  ASSERT_GE(s, 0);
  char dst[1024];
  int dst_len = 5;
  std::string log = CaptureStdout([&] { rc = sock.SendAndReceiveNew(2, const_cast<char *>("k"), 1, dst, dst_len); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(dst_len, -1);
  EXPECT_NE(log.find("]recv_data_num <= 0! Receive datas: , recvLen: -1\r\n"), std::string::npos) << log;
}

TEST_F(LinkTest, DownloadReceivers) {
  TestServer srv;
  int s = Open(srv, 1);
  ASSERT_GE(s, 0);
  // The 27-byte answer of a download command, in two pieces.
  Bytes answer(27);
  // The bytes 0 to 26 have no frame header, so this path has to return raw data. The image follows
  // without a pause, so the call must also stop at 27.
  for (int i = 0; i < 27; ++i) answer[static_cast<size_t>(i)] = static_cast<char>(i);
  std::thread platform([&] {
    ReadExactly(s, 3);
    SendRaw(s, Bytes(answer.begin(), answer.begin() + 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SendRaw(s, Bytes(answer.begin() + 10, answer.end()));
    // Then an image of 5000 bytes in uneven pieces, and the close.
    Bytes image(5000, 0x42);
    for (size_t i = 0; i < image.size(); i += 1300)
      SendRaw(s, Bytes(image.begin() + static_cast<long>(i),
                       image.begin() + static_cast<long>(std::min(image.size(), i + 1300))));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Closes only the sending direction; the client reads 0 once the image is used up.
    shutdown(s, SHUT_WR);
  });
  char dst[1024];
  int dst_len = 0;
  int rc = -1;
  CaptureStdout([&] { rc = sock.BootloaderThroughSendAndReceiveNew(1, const_cast<char *>("dl!"), 3, dst, dst_len); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Bytes(dst, dst + dst_len), answer);
  std::vector<char> image(5000);
  int fd = Store()->GetSocketFd(1);
  // The image comes in pieces of 1300, 1300, 1300 and 1100 bytes, and the call gathers them until
  // the requested 5000 are there.
  CaptureStdout([&] { rc = sock.BootloaderThroughReceive(image.data(), 5000, fd); });
  EXPECT_EQ(rc, 5000);
  EXPECT_EQ(image, Bytes(5000, 0x42));
  std::string log = CaptureStdout([&] { rc = sock.BootloaderThroughReceive(image.data(), 10, fd); });
  EXPECT_EQ(rc, 0);
  EXPECT_NE(log.find("]recv_data_num = 0,  TCP was closed!\r\n"), std::string::npos);
  platform.join();
  log = CaptureStdout([&] { rc = sock.BootloaderThroughReceive(nullptr, 10, fd); });
  EXPECT_EQ(rc, -2);
  log = CaptureStdout([&] { rc = sock.TransceiverBootloaderThroughReceive(dst, -1, 10); });
  EXPECT_EQ(rc, -1);
  EXPECT_NE(log.find("]Through Receive tcp so  cket failed!\r\n"), std::string::npos);
}

// Callback for SendAndReceive: answers each byte plus one and counts its calls through user. out
// must have room for in_len bytes; 0 reports success.
int Echo(char *in, int &in_len, char *out, int &out_len, void *user) {
  *static_cast<int *>(user) += 1;
  for (int i = 0; i < in_len; ++i) out[i] = static_cast<char>(in[i] + 1);
  out_len = in_len;
  return 0;
}

TEST_F(LinkTest, PerCallApi) {
  TestServer srv;
  CSocketTcp percall;
  char data[] = "hello";
  EXPECT_EQ(percall.UpdataSend(data, 5), -1);  // not initialised
  CaptureStdout([&] { EXPECT_EQ(percall.InitIp("127.0.0.1", srv.port(), 2), 0); });
  EXPECT_EQ(percall.UpdataSend(data, 5), 0);
  int s = srv.Accept();
  ASSERT_GE(s, 0);
  EXPECT_EQ(ReadExactly(s, 5), Bytes(data, data + 5));
  SendRaw(s, Bytes({'o', 'k'}));
  char dst[16];
  // Returns the 2 bytes that are there and does not wait for all 16.
  EXPECT_EQ(percall.DownloadReceive(dst, 16), 2);
  EXPECT_EQ(Bytes(dst, dst + 2), Bytes({'o', 'k'}));
  EXPECT_EQ(percall.Close(), 0);

  int calls = 0;
  std::thread platform([&] {
    int c = srv.Accept();
    ReadExactly(c, 3);
    SendRaw(c, Bytes({1, 2, 3}));
    EXPECT_EQ(ReadExactly(c, 3), Bytes({2, 3, 4}));
  });
  char req[] = "abc";
  // The object was closed above, so this call makes a new connection to the address from InitIp,
  // and the server accepts a second time. It sends abc, gives the answer 1 2 3 to Echo and sends
  // the resulting 2 3 4 back.
  EXPECT_EQ(percall.SendAndReceive(Echo, &calls, req, 3), 0);
  platform.join();
  EXPECT_EQ(calls, 1);
}

}  // namespace

namespace {

// Port of the peer that fd is connected to; 0 when it is not connected.
unsigned PeerPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // 0 and -1 both stand for no link in the register; 0 would otherwise be asked about as stdin.
  if (fd <= 0 || getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// Accepts and closes whatever connections wait, so that the backlog never fills.
void DrainAccepts(int listen_fd) {
  pollfd p = {listen_fd, POLLIN, 0};
  while (poll(&p, 1, 0) == 1) {
    int c = accept(listen_fd, nullptr, nullptr);
    if (c < 0) break;
    close(c);
  }
}

int Listen(unsigned *port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port field is still 0, so the kernel picks a free port; getsockname reads it back.
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  listen(fd, 64);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

// Two threads reopening the outer and the inner link at once through one object:
// each link ends connected to its own server, never to the other call's.
TEST_F(LinkTest, SimultaneousReopensThroughOneObjectKeepTheirOwnServers) {
  unsigned port1 = 0, port2 = 0;
  int outer = Listen(&port1);
  int inner = Listen(&port2);
  ASSERT_NE(port1, port2);
  int rounds = 0, wrong = 0;
  CaptureStdout([&] {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (; rounds < 200 && wrong == 0 && std::chrono::steady_clock::now() < end; ++rounds) {
      std::atomic<int> ready{0};
      int rc1 = -1, rc2 = -1;
      auto reopen = [&](char key, unsigned port, int *rc) {
        ready.fetch_add(1);
        // Spins until both threads are here, so the two calls start as close together as possible.
        while (ready.load() < 2) {
        }
        *rc = sock.InitIpNew("127.0.0.1", port, 2, key);
      };
      std::thread t1(reopen, 1, port1, &rc1);
      std::thread t2(reopen, 2, port2, &rc2);
      t1.join();
      t2.join();
      // Both calls could succeed even if one used the other's server address, so the return codes
      // are not enough and the peer ports are compared.
      if (rc1 != 0 || rc2 != 0 || PeerPort(Store()->GetSocketFd(1)) != port1 ||
          PeerPort(Store()->GetSocketFd(2)) != port2)
        ++wrong;
      // Each round leaves one more connection per listener; 200 rounds would overrun the backlog
      // of 64.
      DrainAccepts(outer);
      DrainAccepts(inner);
    }
  });
  close(outer);
  close(inner);
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(wrong, 0) << "after " << rounds << " rounds";
}
