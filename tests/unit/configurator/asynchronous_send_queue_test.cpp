/*
 * Drives the process-wide send queue object through its push, pop and wait methods and checks
 * order, loss at the bound, reported lengths and log lines. The singleton's queues outlive a test,
 * so the fixture drains them before and after each one. Frames are heap arrays that a push hands
 * over and that the test deletes once a pop gives them back. The control record tests fill the
 * queues indirectly, through codec calls, and then compare the popped records byte by byte.
 */
#include "configurator/asynchronous_send_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "configurator/config_protocol.h"
#include "support/links_test_support.h"

namespace {

using links_test::CaptureStdout;
using links_test::CountOf;

// The id goes into the first two bytes, low byte first, so len must be at least 2. Frame(0x0201)
// starts with 01 02 and the rest is zero. The block comes from new[], which is why each popped
// frame is released with delete[].
char *Frame(int id, int len = 4) {
  char *f = new char[len];
  std::memset(f, 0, static_cast<size_t>(len));
  f[0] = static_cast<char>(id);
  f[1] = static_cast<char>(id >> 8);
  return f;
}

// The casts keep bytes of 0x80 and above positive. Without them id 149, byte 0x95, could be
// sign-extended and come back as a negative number where char is signed.
int IdOf(const char *f) {
  return static_cast<unsigned char>(f[0]) | (static_cast<unsigned char>(f[1]) << 8);
}

// A received platform frame whose bytes 3..6 declare the body length.
char *ReceivedFrame(uint32_t body) {
  // The block is 1024 bytes whatever length the header declares, so a declared body that is too
  // large still leaves a length capped at 1024 inside the allocation.
  char *f = new char[1024];
  std::memset(f, 0, 1024);
  f[0] = 0x19;
  f[1] = 0x18;
  // The length is stored most significant byte first: a body of 28 becomes 00 00 00 1C.
  f[3] = static_cast<char>(body >> 24);
  f[4] = static_cast<char>(body >> 16);
  f[5] = static_cast<char>(body >> 8);
  f[6] = static_cast<char>(body);
  f[7] = 'I';
  f[8] = '(';
  return f;
}

class QueueTest : public ::testing::Test {
 protected:
  // Draining before the test as well as after it keeps entries left by other users of the
  // singleton out of the counts below.
  void SetUp() override { links_test::DrainQueues(); }
  void TearDown() override { links_test::DrainQueues(); }
};

CAsynchronousSendQueue *Q() { return CAsynchronousSendQueue::GetInstance(); }

TEST_F(QueueTest, SingletonIsOneObject) { EXPECT_EQ(Q(), CAsynchronousSendQueue::GetInstance()); }

// Each bounded queue keeps the newest 101 of 150 pushes, in order, with one drop line per loss.
struct BoundedCase {
  const char *name;
  // Member pointers let one loop run the same check on four queues. A push returns 0, and a pop
  // returns the entry's length, or -1 when the queue is empty.
  int (CAsynchronousSendQueue::*push)(char *, int);
  int (CAsynchronousSendQueue::*pop)(char *&);
  const char *drop_line;
};

TEST_F(QueueTest, BoundedQueuesKeepTheNewest101) {
  const BoundedCase cases[] = {
      {"outer", &CAsynchronousSendQueue::ThreadHandlePushBackSendOuter,
       &CAsynchronousSendQueue::ThreadHandleGetFrontSendOuter,
       "]Thread Handle Push Back Send Outer remove outoff buffer datas: "},
      {"inner", &CAsynchronousSendQueue::ThreadHandlePushBackSendInner,
       &CAsynchronousSendQueue::ThreadHandleGetFrontSendInner,
       "]Thread Handle Push Back Send Inner remove outoff buffer datas: "},
      {"send", &CAsynchronousSendQueue::PushBackSend, &CAsynchronousSendQueue::GetFrontSend,
       "<WARN>\t<Configurator>\tPushBackSend remove outoff buffer datas: "},
      {"through", &CAsynchronousSendQueue::PushBackSendThrough, &CAsynchronousSendQueue::GetFrontSendThrough,
       "<WARN>\t<Configurator>\tThrough PushBackSend remove outoff buffer datas: "},
  };
  for (const BoundedCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = CaptureStdout([&] {
      // The lengths cycle through 4, 5 and 6, so an entry that came back with its neighbour's
      // length would be noticed.
      for (int i = 0; i < 150; ++i) EXPECT_EQ((Q()->*c.push)(Frame(i, 4 + i % 3), 4 + i % 3), 0);
    });
    // A push drops the oldest entry when 101 are already held, so 150 pushes lose 150 - 101 = 49.
    EXPECT_EQ(CountOf(out, c.drop_line), 49u);
    std::vector<int> ids;
    std::string pops = CaptureStdout([&] {
      char *f = nullptr;
      int len;
      while ((len = (Q()->*c.pop)(f)) >= 0) {
        EXPECT_EQ(len, 4 + IdOf(f) % 3);
        ids.push_back(IdOf(f));
        delete[] f;
      }
    });
    ASSERT_EQ(ids.size(), 101u);
    // Ids 0 to 48 were dropped, so the survivors run from 49 to 149.
    for (int i = 0; i < 101; ++i) EXPECT_EQ(ids[static_cast<size_t>(i)], 49 + i);
  }
}

TEST_F(QueueTest, DropLinesShowTheDroppedEntry) {
  std::string out = CaptureStdout([&] {
    for (int i = 0; i < 101; ++i) Q()->ThreadHandlePushBackSendOuter(Frame(i), 4);
    Q()->ThreadHandlePushBackSendOuter(Frame(0x0201), 4);  // the 102nd push drops frame 0
  });
  EXPECT_NE(out.find("]Thread Handle Push Back Send Outer remove outoff buffer datas: 00000000, size = 101\r\n"),
            std::string::npos)
      << out;
  out = CaptureStdout([&] {
    // Each array has four bytes but is pushed with length 2, so the log shows just 0B0A. The first
    // push reports size 0, the count before its own entry is added, and the 102nd push is the
    // first to drop.
    for (int i = 0; i < 102; ++i) Q()->PushBackSend(Frame(0x0A0B), 2);
  });
  EXPECT_NE(out.find("] PushBackSend datas: 0B0A, size = 0\r\n"), std::string::npos);
  EXPECT_NE(out.find("<WARN>\t<Configurator>\tPushBackSend remove outoff buffer datas: 0B0A\tsize = 101\n"),
            std::string::npos)
      << out;
  out = CaptureStdout([&] {
    char *f = nullptr;
    // After one drop and one push the queue still holds 101 entries. The pop reports size = 101,
    // so the count is taken before the entry is removed.
    ASSERT_EQ(Q()->GetFrontSend(f), 2);
    delete[] f;
  });
  EXPECT_NE(out.find("]Asynchronous GetFrontSend datas: 0B0A, size = 101\r\n"), std::string::npos) << out;
}

TEST_F(QueueTest, EmptyPopsGiveMinusOneAndLeaveThePointer) {
  // The address of a local serves as a recognisable non-null pointer. It is compared and not read
  // through, which shows that an empty pop writes neither the pointer nor the key.
  char sentinel = 0;
  char *f = &sentinel;
  char key = 7;
  EXPECT_EQ(Q()->GetFrontSend(f), -1);
  EXPECT_EQ(Q()->GetFrontSendThrough(f), -1);
  EXPECT_EQ(Q()->ThreadHandleGetFrontSendOuter(f), -1);
  EXPECT_EQ(Q()->ThreadHandleGetFrontSendInner(f), -1);
  EXPECT_EQ(Q()->GetSocketDatasQueue(f, &key), -1);
  EXPECT_EQ(f, &sentinel);
  EXPECT_EQ(key, 7);
}

// The three queues that a send thread empties, with the wait that replaces its polling.
struct WaitCase {
  const char *name;
  int (CAsynchronousSendQueue::*push)(char *, int);
  // The second argument is the longest wait in milliseconds; the result follows the plain pop, a
  // length or -1.
  int (CAsynchronousSendQueue::*wait)(char *&, int);
};
const WaitCase kWaitCases[] = {
    {"send", &CAsynchronousSendQueue::PushBackSend, &CAsynchronousSendQueue::WaitFrontSend},
    {"outer", &CAsynchronousSendQueue::ThreadHandlePushBackSendOuter,
     &CAsynchronousSendQueue::ThreadHandleWaitFrontSendOuter},
    {"inner", &CAsynchronousSendQueue::ThreadHandlePushBackSendInner,
     &CAsynchronousSendQueue::ThreadHandleWaitFrontSendInner},
};

// A waiter is woken by the push, not by the end of its wait: frames pushed by
// another thread arrive long before a wait of a minute would end, in order.
TEST_F(QueueTest, WaitersWakeOnEachPushInOrder) {
  using Clock = std::chrono::steady_clock;
  constexpr int kMinuteMs = 60000;
  for (const WaitCase &c : kWaitCases) {
    SCOPED_TRACE(c.name);
    // The waiter thread fills ids and longest, and this thread reads them after the join, so no
    // lock is needed.
    std::vector<int> ids;
    Clock::duration longest{};
    std::string out = CaptureStdout([&] {
      std::thread waiter([&] {
        for (int i = 0; i < 3; ++i) {
          // Starting from null makes a wait that timed out harmless: the id is skipped and
          // delete[] of null does nothing.
          char *f = nullptr;
          Clock::time_point t0 = Clock::now();
          int len = (Q()->*c.wait)(f, kMinuteMs);
          longest = std::max(longest, Clock::now() - t0);
          EXPECT_EQ(len, 4 + i);
          if (f != nullptr) ids.push_back(IdOf(f));
          delete[] f;
        }
      });
      for (int i = 0; i < 3; ++i) {
        // The pause gives the waiter time to block before the push. The result does not depend on
        // it, since a frame pushed first would be taken at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        (Q()->*c.push)(Frame(7 + i, 4 + i), 4 + i);
      }
      waiter.join();
    });
    EXPECT_EQ(ids, (std::vector<int>{7, 8, 9}));
    // A wake by the push takes about 20 ms, while a missed one would last the full 60000 ms. Half
    // of that leaves wide room for a slow machine.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(), kMinuteMs / 2);
  }
}

// An entry already queued is taken at once; an empty queue gives -1 once the
// wait is over and leaves the pointer, like the plain pop.
TEST_F(QueueTest, WaitOnEmptyQueueEndsWithMinusOne) {
  using Clock = std::chrono::steady_clock;
  for (const WaitCase &c : kWaitCases) {
    SCOPED_TRACE(c.name);
    CaptureStdout([&] { (Q()->*c.push)(Frame(3), 4); });
    char *f = nullptr;
    // A wait of 0 ms must still take an entry that is already there, so the queue is looked at
    // before the time limit counts.
    CaptureStdout([&] { EXPECT_EQ((Q()->*c.wait)(f, 0), 4); });
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(IdOf(f), 3);
    delete[] f;

    char marker = 0;
    char *p = &marker;
    Clock::time_point t0 = Clock::now();
    EXPECT_EQ((Q()->*c.wait)(p, 30), -1);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(30));
    EXPECT_EQ(p, &marker);
  }
}

TEST_F(QueueTest, ReceivedFramesKeepTheirLinkAndOrder) {
  // The keys are out of numeric order, so a queue sorted or grouped by key would fail.
  const char keys[] = {2, 1, 3};
  for (char k : keys) {
    char *f = ReceivedFrame(28);
    // The first body byte repeats the key, so the key reported by the pop can be checked against
    // the frame it came with.
    f[9] = k;
    Q()->PushSocketDatasQueue(f, k);
  }
  for (char k : keys) {
    char *f = nullptr;
    char key = 0;
    ASSERT_EQ(Q()->GetSocketDatasQueue(f, &key), 37);
    EXPECT_EQ(key, k);
    EXPECT_EQ(f[9], k);
    delete[] f;
  }
}

TEST_F(QueueTest, ReceivedFrameLengthComesFromItsHeader) {
  const struct {
    uint32_t body;
    // The result is the nine header bytes plus the declared body, capped at 1024: 1015 + 9 just
    // fits and 1016 + 9 = 1025 is cut. The last two values would turn negative as signed numbers,
    // and 0xFFFFFFFF + 9 would wrap to 8 in 32 bits.
    int len;
  } cases[] = {{0, 9}, {28, 37}, {1015, 1024}, {1016, 1024}, {0x80000000u, 1024}, {0xFFFFFFFFu, 1024}};
  for (const auto &c : cases) {
    Q()->PushSocketDatasQueue(ReceivedFrame(c.body), 1);
    char *f = nullptr;
    char key = 0;
    EXPECT_EQ(Q()->GetSocketDatasQueue(f, &key), c.len) << c.body;
    delete[] f;
  }
}

TEST_F(QueueTest, ReceivedFrameQueueDropsWithTwoLinesEach) {
  std::string out = CaptureStdout([&] {
    // Each frame declares its own number as the body length, so the length popped later tells
    // which frame is now at the front.
    for (int i = 0; i < 103; ++i) Q()->PushSocketDatasQueue(ReceivedFrame(static_cast<uint32_t>(i)), 3);
  });
  EXPECT_EQ(CountOf(out, "]Socket Push datas remove outoff buffer datas Full!\r\n"), 2u);
  EXPECT_EQ(CountOf(out, "<WARN>\t<Configurator>\tSocket Push datas remove outoff buffer datas Full!\n"), 2u);
  char *f = nullptr;
  char key = 0;
  ASSERT_EQ(Q()->GetSocketDatasQueue(f, &key), 9 + 2);  // frames 0 and 1 gave way
  delete[] f;
}

TEST_F(QueueTest, ControlRecordsOfTheLinkSupervision) {
  CConfigProtocol codec;
  std::string out = CaptureStdout([&] {
    EXPECT_EQ(codec.CloseOrOpenZOR2640(4), 0);
    EXPECT_EQ(codec.CloseOrOpenZOR2640(5), 0);
  });
  EXPECT_NE(out.find("] Close Or Open Push back ZOR-Lora datas:674704B2\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("] Close Or Open Push back ZOR-Lora datas:674705B3\r\n"), std::string::npos) << out;
  const unsigned char want[2][4] = {{0x67, 0x47, 0x04, 0xB2}, {0x67, 0x47, 0x05, 0xB3}};
  for (const auto &w : want) {
    CControlParas *p = nullptr;
    // A failed ASSERT inside the lambda leaves just the lambda, so the null check after it is what
    // stops the test before p is used.
    CaptureStdout([&] { ASSERT_EQ(Q()->GetFrontRecvZorLora(p), 0); });
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->code, 41);
    ASSERT_EQ(p->first_parts.size(), 1u);
    ASSERT_EQ(p->first_parts.front().second, 4);
    // The last byte is the sum of the others modulo 256: 0x67 + 0x47 + 0x04 = 0xB2.
    EXPECT_EQ(std::memcmp(p->first_parts.front().first, w, 4), 0);
    EXPECT_TRUE(p->second_parts.empty());
    delete p;
  }
  CControlParas *p = nullptr;
  EXPECT_EQ(Q()->GetFrontRecvZorLora(p), -1);
}

// Request bytes of the other builders, each ending in the sum of the bytes before it.
TEST_F(QueueTest, ControlRequestBytes) {
  CConfigProtocol codec;
  char stamp[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  unsigned char length[4] = {0x78, 0x56, 0x34, 0x12};  // 0x12345678, least significant first
  std::string out = CaptureStdout([&] {
    EXPECT_EQ(codec.GetZORStatus(), 0);
    EXPECT_EQ(codec.GetMasterSyncTimeStamp(), 0);
    // The frame pointer is null in these calls, so the length alone decides: 80 is accepted, and
    // 79 gives -1 and queues nothing.
    EXPECT_EQ(codec.UnpackageBootloaderDownloadCommand(nullptr, 80), 0);
    EXPECT_EQ(codec.UnpackageBootloaderDownloadCommand(nullptr, 79), -1);
    EXPECT_EQ(codec.UnpackageUWBBootloaderDownloadCommand(nullptr, length), 0);
    EXPECT_EQ(codec.CloseOrOpenZOR2640Through(5), 0);
    EXPECT_EQ(codec.GetZORStatusThrough(), 0);
    EXPECT_EQ(codec.SetSlaveSyncTimeStamp(stamp), 0);
    EXPECT_EQ(codec.UnpackageBootloaderDownloadCommandThrough(80), 0);
    EXPECT_EQ(codec.UnpackageBootloaderDownloadCommandThrough(79), -1);
  });
  EXPECT_NE(out.find("<DEBUG>\t<Configurator>\tGetZORStatus Push back receive ZOR-Lora datas:666DD3\n"),
            std::string::npos);
  EXPECT_NE(out.find("<DEBUG>\t<Configurator>\tGetZORStatusSlave Push back receive ZOR-Lora datas:67A501\n"),
            std::string::npos);
  EXPECT_NE(out.find("<DEBUG>\t<Bootloader>\tSlave Push back receive ZOR-Lora datas:FDFDFA\n"), std::string::npos);

  const std::vector<std::vector<unsigned char>> first = {
      {0x66, 0x6D, 0xD3}, {0x67, 0xA4, 0x0B}, {0xCC, 0xCC, 0x98}, {0xCC, 0xCC, 0x12, 0x34, 0x56, 0x78, 0xAC}};
  // Codes stand in the order of the calls above; both bootloader requests share code 49.
  const int first_codes[] = {51, 65, 49, 49};
  for (size_t i = 0; i < first.size(); ++i) {
    CControlParas *p = nullptr;
    CaptureStdout([&] { ASSERT_EQ(Q()->GetFrontRecvZorLora(p), 0); });
    EXPECT_EQ(p->code, first_codes[i]);
    ASSERT_EQ(p->first_parts.size(), 1u);
    std::vector<unsigned char> got(p->first_parts.front().first,
                                   p->first_parts.front().first + p->first_parts.front().second);
    EXPECT_EQ(got, first[i]) << i;
    delete p;
  }
  const unsigned char stamp_sum = 0x3A;  // 0x67 + 0xA5 + (1 + ... + 9) + 0x01, modulo 256
  // Records of the Through queue carry their bytes in second_parts, where the other queue's
  // records use first_parts.
  const std::vector<std::vector<unsigned char>> second = {
      {0x67, 0x47, 0x05, 0xB3},
      {0x66, 0x6D, 0xD3},
      {0x67, 0xA5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x00, 0x01, stamp_sum},
      {0xFD, 0xFD, 0xFA}};
  for (size_t i = 0; i < second.size(); ++i) {
    CControlParas *p = nullptr;
    CaptureStdout([&] { ASSERT_EQ(Q()->GetFrontRecvZorLoraThrough(p), 0); });
    ASSERT_EQ(p->second_parts.size(), 1u);
    std::vector<unsigned char> got(p->second_parts.front().first,
                                   p->second_parts.front().first + p->second_parts.front().second);
    EXPECT_EQ(got, second[i]) << i;
    delete p;
  }
  CControlParas *p = nullptr;
  // Both queues are empty now, which also proves that the two refused calls with length 79 left no
  // record behind.
  EXPECT_EQ(Q()->GetFrontRecvZorLora(p), -1);
  EXPECT_EQ(Q()->GetFrontRecvZorLoraThrough(p), -1);
}

}  // namespace
