/*
 * Sends the watchdog heartbeat from a SIGALRM handler: Init derives the tick threshold, installs
 * the handler, arms the timer and sets up the socket, and TimerFunction then counts ticks until a
 * send is due. A signal handler gets no object pointer, so the counters, the payload and the
 * socket are static. They are shared by all instances, so only one timer should exist at a time.
 */
#include "timer.h"

#include <cerrno>
#include <cstring>

#include "util/log.h"
#include "util/socket.h"

namespace {

constexpr int kFirstTickS = 1;

int ArmRealTimer(const struct itimerval *value) { return setitimer(ITIMER_REAL, value, nullptr); }

}  // namespace

char CTimer::m_watchdog_datas[2];
volatile sig_atomic_t CTimer::m_watchdog_trigger_threshold = 0;
volatile sig_atomic_t CTimer::m_watchdog_trigger_index = 0;
CSocketUdp *CTimer::m_socket_heart = nullptr;

CTimer::CTimer() : m_period_ms(0), m_heartbeat_ms(0) {
  m_socket_heart = new CSocketUdp();
  m_watchdog_datas[0] = 0x0F;
  m_watchdog_datas[1] = 0x0D;
  m_watchdog_trigger_index = 0;
  m_watchdog_trigger_threshold = 0;
}

CTimer::~CTimer() {
  delete m_socket_heart;
  m_socket_heart = nullptr;
}

int CTimer::Init(int period_ms, int heartbeat_ms, const char *watchdog_ip, unsigned watchdog_port,
                 ArmFunction arm) {
  // A zero or negative tick cannot be armed and would divide by zero below.
  if (period_ms <= 0) {
    LOG_ERR(" setitimer error: %d\r\n", EINVAL);
    return -1;
  }
  m_period_ms = period_ms;
  m_heartbeat_ms = heartbeat_ms;
  // 2000 / 100 gives 20: twenty ticks are counted and the 21st sends, so heartbeats are 2.1 s
  // apart. A heartbeat shorter than the tick gives 0 and sends on every tick.
  m_watchdog_trigger_threshold = heartbeat_ms / period_ms;

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = &CTimer::TimerFunction;
  sigemptyset(&action.sa_mask);
  // Without this flag, restartable system calls would fail with EINTR whenever a tick interrupts
  // them.
  action.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &action, nullptr);

  struct itimerval value;
  value.it_value.tv_sec = kFirstTickS;
  value.it_value.tv_usec = 0;
  value.it_interval.tv_sec = period_ms / 1000;
  // tv_usec must stay below one million, hence the split: 1500 ms becomes 1 s and 500000 us.
  value.it_interval.tv_usec = (period_ms % 1000) * 1000;
  if ((arm ? arm : &ArmRealTimer)(&value) != 0) {
    LOG_ERR(" setitimer error: %d\r\n", errno);
    return -1;
  }
  LOG_INF(" setitimer start sucess!\r\n");
  return m_socket_heart->InitIp(watchdog_ip, watchdog_port);
}

// Constant time, no lock, no allocation, no log line: one compare or one send.
void CTimer::TimerFunction(int) {
  if (m_watchdog_trigger_index < m_watchdog_trigger_threshold) {
    m_watchdog_trigger_index = m_watchdog_trigger_index + 1;
    return;
  }
  if (m_socket_heart != nullptr) m_socket_heart->Sendto(m_watchdog_datas, sizeof m_watchdog_datas);
  m_watchdog_trigger_index = 0;
}
