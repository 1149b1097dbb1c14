/*
 * Checks how CTimer arms its interval timer and on which ticks it sends its UDP heartbeat. A fake
 * arming function records the requested times instead of starting a real timer, and the tests then
 * call TimerFunction by hand, once per simulated tick. A loopback socket receives what is sent, so
 * ticks and datagrams can be matched exactly without waiting.
 */
#include "timer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

// A loopback listener on a port of its own, read without waiting.
struct Listener {
  int fd = -1;
  unsigned port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the kernel picks a free one; getsockname reads it back for the
    // test to pass to Init.
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
  // Datagrams waiting now; a datagram to loopback is queued before sendto returns.
  std::vector<std::vector<unsigned char>> Drain() {
    std::vector<std::vector<unsigned char>> out;
    unsigned char buf[64];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) >= 0) out.emplace_back(buf, buf + n);
    return out;
  }
};

itimerval g_armed;
int g_arm_calls;
// Returns success without arming anything, so no SIGALRM arrives to add ticks of its own.
int FakeArm(const itimerval *v) {
  g_armed = *v;
  ++g_arm_calls;
  return 0;
}
int FailingArm(const itimerval *) {
  errno = EINVAL;
  return -1;
}

TEST(CTimer, ArmsOneSecondThenTheTick) {
  struct Case {
    int period_ms;
    // The period is split into whole seconds and the rest in microseconds: 1500 ms becomes 1 s and
    // 500000 us, and 1000 ms leaves 0 us.
    long interval_s, interval_us;
  } cases[] = {{100, 0, 100000}, {1500, 1, 500000}, {1000, 1, 0}};
  for (const Case &c : cases) {
    Listener l;
    CTimer timer;
    g_arm_calls = 0;
    ASSERT_EQ(0, timer.Init(c.period_ms, 2000, "127.0.0.1", l.port, &FakeArm));
    EXPECT_EQ(1, g_arm_calls);
    EXPECT_EQ(1, g_armed.it_value.tv_sec);
    EXPECT_EQ(0, g_armed.it_value.tv_usec);
    EXPECT_EQ(c.interval_s, g_armed.it_interval.tv_sec);
    EXPECT_EQ(c.interval_us, g_armed.it_interval.tv_usec);
  }
}

TEST(CTimer, EveryTwentyFirstTickSendsTheTwoHeartbeatBytes) {
  Listener l;
  CTimer timer;
  ASSERT_EQ(0, timer.Init(100, 2000, "127.0.0.1", l.port, &FakeArm));
  // 2000 ms of heartbeat over a 100 ms tick gives 20; the send comes on the tick after that many,
  // hence 21.
  EXPECT_EQ(20, CTimer::m_watchdog_trigger_threshold);
  std::vector<int> sent_at;
  // 63 ticks are three full rounds of 21, which also shows that the count starts afresh after a
  // send.
  for (int tick = 1; tick <= 63; ++tick) {
    CTimer::TimerFunction(SIGALRM);
    auto got = l.Drain();
    for (auto &d : got) {
      EXPECT_EQ((std::vector<unsigned char>{0x0F, 0x0D}), d);
      sent_at.push_back(tick);
    }
  }
  // First tick 1.0 s after Init, so tick 21 is at 3.0 s, then every 2.1 s.
  EXPECT_EQ((std::vector<int>{21, 42, 63}), sent_at);
}

TEST(CTimer, HeartbeatShorterThanTheTickSendsOnEveryTick) {
  Listener l;
  CTimer timer;
  ASSERT_EQ(0, timer.Init(100, 50, "127.0.0.1", l.port, &FakeArm));
  for (int tick = 1; tick <= 5; ++tick) {
    CTimer::TimerFunction(SIGALRM);
    EXPECT_EQ(1u, l.Drain().size()) << "tick " << tick;
  }
}

TEST(CTimer, FailedArmingReturnsMinusOneAndNeverSends) {
  Listener l;
  CTimer timer;
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, timer.Init(100, 2000, "127.0.0.1", l.port, &FailingArm));
  // A period of 0 is refused even though this arming function would succeed.
  EXPECT_EQ(-1, timer.Init(0, 2000, "127.0.0.1", l.port, &FakeArm));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("] setitimer error: 22\r\n"));
  // 50 ticks would hold two sends at the usual threshold of 20, so silence here shows that the
  // failed Init left sending off.
  for (int tick = 0; tick < 50; ++tick) CTimer::TimerFunction(SIGALRM);
  EXPECT_TRUE(l.Drain().empty());
}

}  // namespace
