/*
 * Checks four utilities: reading a list file, running a detached thread, a settable millisecond
 * clock, and three linked lists of timed records. Many checks compare the exact lines printed to
 * standard output, so the tests capture it, with a file of their own where another thread is still
 * writing. The lists and the clock are shared by the whole process. The list fixture therefore
 * sets both before each test and empties the lists after it, and the time stamps used there are
 * relative to that clock.
 */
#include "util/file_util.h"
#include "util/slist_node.h"
#include "util/sync_timer.h"
#include "util/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

TEST(FileUtil, ReadAppleMacListKeepsOneEntryPerLine) {
  // A writable array is needed because mkstemp replaces the X characters in place.
  char path[] = "/tmp/zor_mac_listXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The temporary stream is destroyed at the end of the statement, which writes the text out
  // before the file is read.
  std::ofstream(path) << "A\nA\n\nB\n";
  std::map<std::string, std::string> list;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CFileUtil::ReadAppleMacList(path, list), 0);
  // The number printed counts the lines that are not empty, A, A and B, while the map keeps one
  // entry for the repeated A and so has 2.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "<INFO>\t<Wifi Sniffer>\tRead apple mac num = 3\n");
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list["A"], "A");
  EXPECT_EQ(list["B"], "B");
  unlink(path);

  testing::internal::CaptureStdout();
  EXPECT_EQ(CFileUtil::ReadAppleMacList("/nonexistent/zor/list.txt", list), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "<ERROR>\t<Wifi Sniffer>\tOpen file failed!!!\n");
}

class Counter : public CThread {
 public:
  // Atomic because the new thread adds to it while the test's own thread reads it.
  std::atomic<int> runs{0};

 protected:
  void Run() override { ++runs; }
};

// Standard output goes to a file that the test can read while threads still write.
class StdoutFile {
 public:
  StdoutFile() {
    // Text still buffered belongs to the old output and must leave before the descriptor is
    // switched.
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    fd_ = mkstemp(path_);
    dup2(fd_, STDOUT_FILENO);
  }
  ~StdoutFile() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(fd_);
    unlink(path_);
  }
  // Opens the file by its path, which gives the reader a position of its own and leaves the one
  // used for writing alone.
  std::string Text() const {
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Looks up to 1000 times with 5 ms between, so it gives up after about 5 seconds at the
  // earliest.
  bool WaitFor(const std::string &text) const {
    for (int i = 0; i < 1000; ++i) {
      if (Text().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  char path_[32] = "/tmp/zor_thread_testXXXXXX";
  int saved_ = -1;
  int fd_ = -1;
};

TEST(Thread, StartRunsTheBodyDetached) {
  Counter c;
  std::string out;
  {
    StdoutFile capture;
    EXPECT_EQ(c.StartThread(), 0);
    // The thread uses c, and being detached it cannot be joined; waiting for its last line keeps c
    // alive until the body has run.
    EXPECT_TRUE(capture.WaitFor("<INFO>\t<Util>\tThread end!\n"));
    c.JoinThread();  // detached: returns at once
    // The text must be taken inside this block, as leaving it deletes the file.
    out = capture.Text();
  }
  EXPECT_EQ(c.runs.load(), 1);
  // The creator's line and the thread's first line may come in either order.
  const size_t created = out.find("<INFO>\t<Util>\tCreate thread success, ret = 0\n");
  const size_t start = out.find("<INFO>\t<Util>\tThread start!\n");
  const size_t end = out.find("<INFO>\t<Util>\tThread end!\n");
  const size_t join = out.find("<INFO>\t<Util>\tThread join!\n");
  ASSERT_NE(created, std::string::npos) << out;
  ASSERT_NE(join, std::string::npos) << out;
  EXPECT_LT(start, end) << out;
  EXPECT_LT(end, join) << out;
  EXPECT_LT(created, join) << out;
}

TEST(SyncTimer, RunsOnFromTheSetTimeStamp) {
  CSyncTimer *t = CSyncTimer::GetInstance();
  EXPECT_EQ(t, CSyncTimer::GetInstance());
  // Taken before the clock is set, and the matching reading after it is queried, so elapsed is an
  // upper bound for the time that the clock may have advanced.
  const uint64_t before = CSyncTimer::WallClockMs();
  t->SetTimeStamp(1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint64_t got = t->GetCurrentTimeStamp();
  const uint64_t elapsed = CSyncTimer::WallClockMs() - before;
  EXPECT_GE(got, 1000u + 20u);
  EXPECT_LE(got, 1000u + elapsed);
  // Starting the base again drops the set value: without that the clock would still read 1020 or
  // more.
  EXPECT_EQ(t->InitTimeStampBase(), 0);
  EXPECT_LT(t->GetCurrentTimeStamp(), 1000u);
}

class Slist : public ::testing::Test {
 protected:
  // Capture starts first because the list functions print. A test that takes the captured text has
  // to start a new capture, since TearDown takes it once more. The clock is set to 5000000 so that
  // stamps such as Now() - 1000 stay above zero in an unsigned type.
  void SetUp() override {
    testing::internal::CaptureStdout();
    CSlistNode::InitLinkNode();
    CSyncTimer::GetInstance()->SetTimeStamp(5000000);
  }
  // Empties the lists while output is still captured, so that nothing is left for the next test.
  void TearDown() override {
    CSlistNode::ClearAllLinkNode();
    testing::internal::GetCapturedStdout();
  }
  static uint64_t Now() { return CSyncTimer::GetInstance()->GetCurrentTimeStamp(); }
  static RegAttribute Reg(uint64_t ts, unsigned char addr0, uint32_t fc = 7, uint8_t type = 1) {
    RegAttribute r{};
    r.TimeStamp = ts;
    r.MacAddr[0] = addr0;
    // A fixed fourth address byte shows in the log as the last two digits, as in 0A0000AB.
    r.MacAddr[3] = 0xAB;
    r.FrameCounter = fc;
    r.Type = type;
    return r;
  }
  // The tag travels as the single data byte and lets a test tell which command came out.
  static MacCMDAttribute Cmd(uint64_t ts, unsigned char tag) {
    MacCMDAttribute m{};
    m.TimeStamp = ts;
    m.Type = 2;
    m.Datas[0] = tag;
    m.DatasLen = 1;
    return m;
  }
};

// The limit is tested before the insert: with 500 held the 501st still goes in, and with 501 held
// the next is refused.
TEST_F(Slist, InsertRefusedWhileMoreThan500AreHeld) {
  for (int i = 0; i < 501; ++i) {
    RegAttribute r = Reg(Now() + 10000, static_cast<unsigned char>(i));
    ASSERT_EQ(CSlistNode::InsertRxLinkNode(&r), 1) << i;
  }
  EXPECT_EQ(CSlistNode::CountRxLinkNode(), 501);
  RegAttribute more = Reg(Now() + 10000, 1);
  // Throws away the 501 lines of the loop, so that the next capture holds the refusal alone.
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  EXPECT_EQ(CSlistNode::InsertRxLinkNode(&more), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "<WARN>\t<CSlist Node>\tInsertRxLinkNode Failed!, NodeLen > 500 = 501\n");
  testing::internal::CaptureStdout();
  RegAttribute out{};
  // The nodes lie at most 10 s ahead, inside the 20 s window, so one is delivered; that leaves 500
  // and makes room for the insert that follows.
  EXPECT_EQ(CSlistNode::PollingRxLinkNode(20000, &out), 1);
  EXPECT_EQ(CSlistNode::InsertRxLinkNode(&more), 1);

  // The other two lists have the same limit, each with a count of its own.
  for (int i = 0; i < 501; ++i) {
    MacCMDAttribute m = Cmd(Now() + 10000, 0);
    ASSERT_EQ(CSlistNode::InsertMacCMDLinkNode(&m), 1);
    RxDataAttribute d{};
    ASSERT_EQ(CSlistNode::InsertRxDataLinkNode(&d), 1);
  }
  MacCMDAttribute m = Cmd(0, 0);
  RxDataAttribute d{};
  EXPECT_EQ(CSlistNode::InsertMacCMDLinkNode(&m), 0);
  EXPECT_EQ(CSlistNode::InsertRxDataLinkNode(&d), 0);
  EXPECT_EQ(CSlistNode::DeleteMacCMDAllNode() != nullptr, true);
  EXPECT_EQ(CSlistNode::MacCMDLinkNodeLen, 0);
}

TEST_F(Slist, InsertLineShowsTheRecord) {
  RegAttribute r = Reg(1234, 0x0A, 99);
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  CSlistNode::InsertRxLinkNode(&r);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "<INFO>\t<CSlist Node>\tInsertRxLinkNode Sucess!, NodeLen = 1\tTimeStamp = 1234"
            "\tMacAddr = 0A0000AB\tFrameCounter = 99\n");
  testing::internal::CaptureStdout();
}

TEST_F(Slist, PollingRxLinkNodeExpiresAndDeliversWithinTheWindow) {
  const uint64_t now = Now();
  RegAttribute soon = Reg(now + 1, 1);
  RegAttribute far = Reg(now + 100000, 2);
  RegAttribute in_window = Reg(now + 30000, 3);
  CSlistNode::InsertRxLinkNode(&in_window);
  CSlistNode::InsertRxLinkNode(&far);
  CSlistNode::InsertRxLinkNode(&soon);  // front
  RegAttribute out{};
  // The expired node goes, the far one is skipped, the one in the window is delivered.
  EXPECT_EQ(CSlistNode::PollingRxLinkNode(50000, &out), 1);
  EXPECT_EQ(out.MacAddr[0], 3);
  // Of three nodes one expired and one was delivered, which leaves the far one; the count and the
  // RxLinkNodeLen field must agree on that.
  EXPECT_EQ(CSlistNode::CountRxLinkNode(), 1);
  EXPECT_EQ(CSlistNode::RxLinkNodeLen, 1);
  // 100 s ahead with a 50 s window stays.
  EXPECT_EQ(CSlistNode::PollingRxLinkNode(50000, &out), 0);
  EXPECT_EQ(CSlistNode::CountRxLinkNode(), 1);
}

TEST_F(Slist, MacCommandsInTimeOrderEqualStampsInInsertionOrder) {
  const uint64_t base = Now() + 100000;
  // Sorted by stamp the tags are 2 (+10), 4 (+20), 1 (+30), 3 (+30) and 5 (+40). Tag 3 follows tag
  // 1 because it was inserted later with an equal stamp.
  for (auto [ts, tag] : {std::pair<uint64_t, int>{base + 30, 1}, {base + 10, 2}, {base + 30, 3}, {base + 20, 4},
                         {base + 40, 5}}) {
    MacCMDAttribute m = Cmd(ts, static_cast<unsigned char>(tag));
    ASSERT_EQ(CSlistNode::InsertMacCMDLinkNode(&m), 1);
  }
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Hearder InsertMacCMDLinkNode Sucess!, NodeLen = 1\tTimeStamp = " + std::to_string(base + 30)),
            std::string::npos);
  // The +10 record goes in front of the +30 one and has no predecessor, which the log shows as an
  // UpNode stamp of 0.
  EXPECT_NE(log.find("Middle InsertMacCMDLinkNode Sucess!, NodeLen = 2\tTimeStamp = " + std::to_string(base + 10) +
                     "\tNextNode TimeStamp = " + std::to_string(base + 30) + "\tUpNode TimeStamp = 0\n"),
            std::string::npos)
      << log;
  // An equal stamp is placed behind the one already there, so this record lands at the tail and
  // names the same stamp as its predecessor.
  EXPECT_NE(log.find("Tail InsertMacCMDLinkNode Sucess!, NodeLen = 3\tTimeStamp = " + std::to_string(base + 30) +
                     "\tUpNode TimeStamp = " + std::to_string(base + 30) + "\n"),
            std::string::npos)
      << log;
  testing::internal::CaptureStdout();
  // The window of 200 s covers all five stamps, so polling until it no longer returns 1 empties
  // the list in its own order.
  std::string order;
  MacCMDAttribute out{};
  while (CSlistNode::PollingMacCMDLinkNode(200000, &out) == 1) order += std::to_string(out.Datas[0]);
  EXPECT_EQ(order, "24135");
  EXPECT_EQ(CSlistNode::CountMacCMDLinkNode(), 0);
}

// The results are -1 for a command whose time has passed, 0 when nothing is due within the window,
// and 1 for a delivery. A late command is still copied out and removed, or the second poll would
// meet it again.
TEST_F(Slist, PollingMacCommandResults) {
  const uint64_t now = Now();
  MacCMDAttribute past = Cmd(now - 5, 1), ahead = Cmd(now + 40000, 2);
  CSlistNode::InsertMacCMDLinkNode(&ahead);
  CSlistNode::InsertMacCMDLinkNode(&past);
  MacCMDAttribute out{};
  EXPECT_EQ(CSlistNode::PollingMacCMDLinkNode(1000, &out), -1);
  EXPECT_EQ(out.Datas[0], 1);
  EXPECT_EQ(CSlistNode::PollingMacCMDLinkNode(1000, &out), 0);  // outside the window
  // The command is 40 s ahead, so the window of 60 s reaches it where 1 s did not.
  EXPECT_EQ(CSlistNode::PollingMacCMDLinkNode(60000, &out), 1);
  EXPECT_EQ(out.Datas[0], 2);
}

TEST_F(Slist, ReceivedDataByKeyAndByAge) {
  RxDataAttribute d{};
  d.MacAddr[0] = 0x11;
  d.Type = 4;
  d.FrameCounter = 77;
  d.TimeStamp = Now() - 1000;
  d.DatasLen = 200;  // more than a record holds: copies stop at 83 bytes
  std::memset(d.Datas, 0x5A, sizeof d.Datas);
  ASSERT_EQ(CSlistNode::InsertRxDataLinkNode(&d), 1);
  RegAttribute key = Reg(0, 0x11, 77, 4);
  // Reg puts 0xAB there, but the stored record has 0, and the addresses have to match.
  key.MacAddr[3] = 0;
  RegAttribute wrong = key;
  // One differing frame counter is enough to miss the record; a match hands it over and takes it
  // off the list.
  wrong.FrameCounter = 78;
  RxDataAttribute out{};
  EXPECT_EQ(CSlistNode::PollingRxDataLinkNode(&wrong, &out), 0);
  EXPECT_EQ(CSlistNode::PollingRxDataLinkNode(&key, &out), 1);
  EXPECT_EQ(out.DatasLen, 83u);
  EXPECT_EQ(out.Datas[82], 0x5A);
  EXPECT_EQ(CSlistNode::CountRxDataLinkNode(), 0);

  d.DatasLen = 2;
  CSlistNode::InsertRxDataLinkNode(&d);
  // The record is about 1000 ms old, so it outlives a limit of 5000 and is dropped at 500.
  EXPECT_EQ(CSlistNode::PollingRxDataLinkNodeIsTimeHasGone(5000), 0);
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  EXPECT_EQ(CSlistNode::PollingRxDataLinkNodeIsTimeHasGone(500), 1);
  std::string log = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  // A search limited to position 0 tests for a prefix; the time stamp after it varies, so the rest
  // of the line is checked on its own.
  EXPECT_EQ(log.rfind("<INFO>\t<CSlist Node>\tPollingRxDataLinkNodeIsTimeHasGone Delete NodeLen = 0\tMacAddr = 11000000"
                      "\tTimeStamp = ",
                      0),
            0u)
      << log;
  // RxDelay shows the limit that was passed in, 500, and not the record's age.
  EXPECT_NE(log.find("\tRxDelay = 500\tFrameCounter = 77\tDatas : 5A5A\n"), std::string::npos) << log;
}

TEST_F(Slist, DeleteOperations) {
  // The two records differ only in the first address byte, so deleting one must leave the other,
  // and deleting it again finds nothing.
  RegAttribute a = Reg(Now() + 9000, 1, 1, 1), b = Reg(Now() + 9000, 2, 1, 1);
  CSlistNode::InsertRxLinkNode(&a);
  CSlistNode::InsertRxLinkNode(&b);
  EXPECT_EQ(CSlistNode::DeleteRxLinkNode(&a), 1);
  EXPECT_EQ(CSlistNode::CountRxLinkNode(), 1);
  EXPECT_EQ(CSlistNode::DeleteRxLinkNode(&a), 0);
  EXPECT_NE(CSlistNode::DeleteRxAllNode(), nullptr);
  EXPECT_EQ(CSlistNode::CountRxLinkNode(), 0);
  EXPECT_EQ(CSlistNode::RxLinkNodeLen, 0);

  MacCMDAttribute m = Cmd(Now() + 9000, 7);
  CSlistNode::InsertMacCMDLinkNode(&m);
  EXPECT_EQ(CSlistNode::DeleteMacCMDLinkNode(&m), 1);
  EXPECT_EQ(CSlistNode::MacCMDLinkNodeLen, 0);

  RxDataAttribute d{};
  d.FrameCounter = 3;
  CSlistNode::InsertRxDataLinkNode(&d);
  EXPECT_EQ(CSlistNode::DeleteRxDataLinkNode(&d), 1);
  EXPECT_EQ(CSlistNode::DeleteRxDataLinkNode(&d), 0);
  // The list is already empty here, and the call still returns a non-null pointer.
  EXPECT_NE(CSlistNode::DeleteRxDataAllNode(), nullptr);
}

}  // namespace
