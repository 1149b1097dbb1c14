/*
 * Checks how the thread base class starts, runs and joins its threads. Recorder replaces the
 * thread bodies with ones that note their name and their signal mask, so a test can start threads,
 * wait for the bodies by join or by count, and then compare names, masks and captured log lines.
 * The names are read without the lock, so the waiting has to come first. The Recorder objects are
 * never freed, because detached threads may still be using them when a test ends.
 */
#include "configurator/configurator_base.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

// Records which bodies ran and whether SIGALRM was blocked on their thread.
class Recorder : public CConfiguratorBase {
 public:
  std::mutex m;
  std::set<std::string> ran;
  std::atomic<int> unblocked{0};
  std::atomic<int> count{0};

  void Note(const char *name) {
    sigset_t cur;
    // With a null set the call changes nothing and just reads the thread's mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &cur);
    if (!sigismember(&cur, SIGALRM)) ++unblocked;
    std::lock_guard<std::mutex> l(m);
    ran.insert(name);
    // Raised last, so a thread that has seen the count also sees the name and the mask result
    // behind it.
    ++count;
  }
  // Polls up to 500 times at 10 ms, about 5 s, and returns false when fewer than n bodies have
  // reported by then.
  bool WaitCount(int n) {
    for (int i = 0; i < 500 && count.load() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return count.load() >= n;
  }

  int ThreadAPSystemUpgradeDownload() override { Note("upgrade"); return 0; }
  int ThreadBootloaderThrough() override { Note("through"); return 0; }
  int ThreadBootloaderNew() override { Note("new"); return 0; }
  int ThreadBootloader() override { Note("old"); return 0; }
  int ThreadTimer() override { Note("timer"); return 0; }
  int ThreadTimerInnerHeart() override { Note("inner"); return 0; }
  int ThreadTimerDataHeart() override { Note("data"); return 0; }
  int ThreadCheckAndConfig() override { Note("check"); return 0; }
  // These three have no joiner, as in the program: they release themselves.
  int ThreadRunMessage() override { pthread_detach(pthread_self()); Note("run"); return 0; }
  int Thread4gCheck() override { pthread_detach(pthread_self()); Note("4g"); return 0; }
  int ThreadHandle() override { Note("handle"); return 0; }
  int ThreadHandleOuter() override { Note("outer"); return 0; }
  int ThreadHandleInner() override { Note("hinner"); return 0; }
  int ThreadSearch() override { Note("search"); return 0; }
  int ThreadInit() override { Note("init"); return 0; }
  int ThreadReceiveDatas() override {
    Note("receive");
    // A thread that joined itself would wait for its own end, so an error is expected. The result
    // is stored after Note, so the count does not cover it; joining this thread does.
    self_join = JoinThreadReceiveDatas();
    return 0;
  }
  int ThreadServerUtcReq() override { pthread_detach(pthread_self()); Note("utc"); return 0; }

  std::atomic<int> self_join{0};

  // Starts the thirteen threads other than the downloads and ORs their results, so 0 means that
  // all of them started.
  int StartAll() {
    int r = 0;
    for (int (Recorder::*start)() :
         {&Recorder::StartThreadTimer, &Recorder::StartThreadTimerInnerHeart,
          &Recorder::StartThreadTimerDataHeart, &Recorder::StartThreadCheckAndConfig,
          &Recorder::StartThreadRunMessage, &Recorder::StartThreadServerUtcReq,
          &Recorder::StartThread4gCheck, &Recorder::StartThreadHandle, &Recorder::StartThreadHandleOuter,
          &Recorder::StartThreadHandleInner, &Recorder::StartThreadSearch, &Recorder::StartThreadInit,
          &Recorder::StartThreadReceiveDatas})
      r |= (this->*start)();
    return r;
  }
  // Uses | and not ||, so a failed join does not skip the ones after it. Ten threads are joined
  // here; the other three of StartAll detach themselves and are waited for by count.
  int JoinAll() {
    return JoinThreadTimer() | JoinThreadTimerInnerHeart() | JoinThreadTimerDataHeart() |
           JoinThreadCheckAndConfig() | JoinThreadHandle() | JoinThreadHandleOuter() |
           JoinThreadHandleInner() | JoinThreadSearch() | JoinThreadInit() | JoinThreadReceiveDatas();
  }
  using CConfiguratorBase::StartThreadAPSystemUpgradeDownload;
  using CConfiguratorBase::StartThreadBootloaderDownload;
  using CConfiguratorBase::StartThreadBootloaderDownloadNew;
  using CConfiguratorBase::StartThreadBootloaderDownloadThrough;
  using CConfiguratorBase::StartThreadReceiveDatas;
  using CConfiguratorBase::JoinThreadReceiveDatas;
};

TEST(ConfiguratorBase, EveryBodyRunsOnItsOwnThreadWithTheTimerSignalBlocked) {
  // The creating thread keeps its own mask: only created threads block SIGALRM.
  sigset_t before, after;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  static Recorder *keep = new Recorder;  // outlives the detached threads, as the client does
  Recorder &r = *keep;
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, r.StartAll());
  ASSERT_EQ(0, r.JoinAll());
  // The run-message, server-time and 4G threads have no joiner: wait for their bodies.
  ASSERT_TRUE(r.WaitCount(13));
  std::string out = testing::internal::GetCapturedStdout();
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  EXPECT_EQ(sigismember(&before, SIGALRM), sigismember(&after, SIGALRM));
  // The count shows that thirteen bodies ran; thirteen distinct names show that none ran in place
  // of another.
  EXPECT_EQ(13u, r.ran.size());
  EXPECT_EQ(0, r.unblocked.load());
  EXPECT_NE(0, r.self_join.load()) << "joining the receive loop from itself must fail at once";
  // Threads print side by side in no fixed order, so each line is looked for by itself.
  EXPECT_THAT(out, testing::HasSubstr("] Create thread timer success, ret = 0\r\n"));
  EXPECT_THAT(out, testing::HasSubstr("] Create ThreadServerUtcReq success, ret = 0\r\n"));
  EXPECT_THAT(out, testing::HasSubstr("] Create thread Thread4gCheck success, ret = 0\r\n"));
  EXPECT_THAT(out, testing::HasSubstr("]<Configurator>\tThread init start!\r\n"));
  EXPECT_THAT(out, testing::HasSubstr("] StartThreadServerUtcReq start!\r\n"));
  EXPECT_THAT(out, testing::HasSubstr("<INFO>\t<Configurator>\tThread timer Inner Heart end!\n"));
}

TEST(ConfiguratorBase, DownloadThreadsDetachAndRunTheirBodies) {
  static Recorder *keep = new Recorder;  // outlives the detached threads, as the client does
  Recorder &r = *keep;
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, r.StartThreadAPSystemUpgradeDownload());
  // Nothing joins a download thread, so the count is the sign that its body ran; starting the next
  // one after that keeps the names coming one at a time.
  ASSERT_TRUE(r.WaitCount(1));
  EXPECT_EQ(0, r.StartThreadBootloaderDownloadThrough());
  ASSERT_TRUE(r.WaitCount(2));
  EXPECT_EQ(0, r.StartThreadBootloaderDownload());
  ASSERT_TRUE(r.WaitCount(3));
  EXPECT_EQ(0, r.StartThreadBootloaderDownloadNew());
  ASSERT_TRUE(r.WaitCount(4));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the end lines out
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ((std::set<std::string>{"upgrade", "through", "old", "new"}), r.ran);
  EXPECT_EQ(0, r.unblocked.load());
  EXPECT_THAT(out, testing::HasSubstr("] Create thread AP System Upgrade download success, ret = 0\r\n"));
  EXPECT_THAT(out, testing::HasSubstr("] AP System Upgrade thread exit success........\r\n"));
  EXPECT_THAT(out, testing::HasSubstr(
      "<INFO>\t<Configurator Bootloader>\tBootloader thread exit success........\n"));
}

TEST(ConfiguratorBase, ReceiveLoopCanBeStartedAgain) {
  static Recorder *keep = new Recorder;  // outlives the detached threads, as the client does
  Recorder &r = *keep;
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, r.StartThreadReceiveDatas());
  ASSERT_TRUE(r.WaitCount(1));
  // The second start comes without a join of the first thread, and the join below must still
  // succeed.
  EXPECT_EQ(0, r.StartThreadReceiveDatas());
  ASSERT_TRUE(r.WaitCount(2));
  EXPECT_EQ(0, r.JoinThreadReceiveDatas());
  testing::internal::GetCapturedStdout();
}

}  // namespace
