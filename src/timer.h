#ifndef ZOR_TIMER_H
#define ZOR_TIMER_H

#include <csignal>
#include <sys/time.h>

class CSocketUdp;

// The 100 ms interval timer of zor. Its SIGALRM handler sends the watchdog
// heartbeat on every (threshold + 1)-th tick, whatever the other threads do,
// so the watchdog sees the death of the process, not the health of its threads.
class CTimer {
 public:
  // Arms the interval timer; the default is setitimer(ITIMER_REAL, ...).
  using ArmFunction = int (*)(const struct itimerval *value);

  CTimer();
  ~CTimer();
  CTimer(const CTimer &) = delete;
  CTimer &operator=(const CTimer &) = delete;

  int Init(int period_ms, int heartbeat_ms, const char *watchdog_ip = "127.0.0.1",
           unsigned watchdog_port = 10001, ArmFunction arm = nullptr);

  static void TimerFunction(int signal_number);

  static char m_watchdog_datas[2];
  static volatile sig_atomic_t m_watchdog_trigger_threshold;
  static volatile sig_atomic_t m_watchdog_trigger_index;
  static CSocketUdp *m_socket_heart;

 private:
  int m_period_ms;
  int m_heartbeat_ms;
};

#endif
