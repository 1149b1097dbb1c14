/*
 * Restarts zor when its heartbeat falls silent. One endless loop receives datagrams and stores the
 * arrival second of each heartbeat; another periodically compares that second with the clock and
 * runs the kill and start scripts once the gap is too large. The two loops share only the atomic
 * timestamp, so neither waits for the other.
 */
#include "watchdog/watchdog.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/log.h"

// Zero makes the age enormous, so a first check that runs before a heartbeat has arrived restarts
// zor at once.
std::atomic<int32_t> g_newest_sniffer_heart{0};
const int g_listen_port = WATCHDOG_LISTEN_PORT;

namespace {
// Each thread reads the clock into its own value.
struct timeval g_t_receive_tmp;
struct timeval g_t_timer_tmp;
}  // namespace

int64_t WatchdogWallClock() {
  gettimeofday(&g_t_timer_tmp, nullptr);
  return static_cast<int64_t>(g_t_timer_tmp.tv_sec);
}

int WatchdogRunScript(const char *command) {
  int status = system(command);
  int code = status;
  // system() returns a wait status, not the exit code: on Linux a script ending with 3 yields 768,
  // which is unpacked to 3 here. A failed call (-1) or a death by signal is passed on raw.
  if (status != -1 && WIFEXITED(status)) code = WEXITSTATUS(status);
  LOG_RAW("<Watchdog>\tRun %s, exit status: %d\n", command, code);
  return code;
}

int timerFunc() { return timerFunc(&WatchdogWallClock, &WatchdogRunScript); }

int timerFunc(WatchdogClock clock, WatchdogRunner run) {
  const int64_t now = clock();
  // With the last beat at 100, a check at 110 gives 10 and does nothing, while one at 111 gives 11
  // and restarts. A clock set back makes the age negative, which also counts as alive.
  const int64_t age = now - g_newest_sniffer_heart.load();
  if (age <= WATCHDOG_MAX_TIMEOUT_S) return 0;
  run(WATCHDOG_KILL_ZOR);
  run(WATCHDOG_KILL_ZOR);
  // The restart counts as a heartbeat, so the new zor gets the whole bound to start.
  g_newest_sniffer_heart.store(static_cast<int32_t>(now));
  run(WATCHDOG_RUN_ZOR);
  LOG_RAW("<Watchdog>\tDouble mode sniffer was die,already restart!\n");
  return 1;
}

bool IsSnifferHeart(const char *buf, int len) {
  // The length test comes first, so the -1 of a failed receive is rejected before the bytes are
  // read.
  return len >= 2 && static_cast<unsigned char>(buf[0]) == WATCHDOG_HEART_0 &&
         static_cast<unsigned char>(buf[1]) == WATCHDOG_HEART_1;
}

void *receiveThread(void *) {
  int fd;
  while ((fd = socket(AF_INET, SOCK_DGRAM, 0)) < 0) sleep(WATCHDOG_RETRY_S);
  int on = 1;
  // Takes effect only if set before bind.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(g_listen_port));
  inet_pton(AF_INET, WATCHDOG_LISTEN_ADDR, &addr.sin_addr);
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0) {
    LOG_RAW("<Watchdog>\tWatchdog bind listen port:%d\n", g_listen_port);
  } else {
    LOG_RAW("<Watchdog>\tWatchdog bind listen port failed!\n");
    do {
      sleep(WATCHDOG_RETRY_S);
    } while (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0);
  }
  char buf[WATCHDOG_RECV_BUF];
  for (;;) {
    // Filled with '0' so that a short or failed receive never matches.
    std::memset(buf, '0', sizeof buf);
    int n = static_cast<int>(recvfrom(fd, buf, sizeof buf, 0, nullptr, nullptr));
    gettimeofday(&g_t_receive_tmp, nullptr);
    if (IsSnifferHeart(buf, n)) {
      g_newest_sniffer_heart.store(static_cast<int32_t>(g_t_receive_tmp.tv_sec));
      LOG_RAW("<Watchdog>\tWatchdog receive sniffer heart beat!\n");
    }
  }
  return nullptr;
}

void *timerThread(void *) {
  for (;;) {
    timerFunc();
    // The pause begins after the check returns, so the time the scripts take adds to the period.
    sleep(WATCHDOG_CHECK_PERIOD_S);
  }
  return nullptr;
}
