/*
 * Tells the time as the last set stamp plus the wall time passed since then: 5000 set at wall time
 * 100000 reads 5250 at 100250.
 */
#include "util/sync_timer.h"

#include <sys/time.h>

std::atomic<CSyncTimer *> CSyncTimer::m_instance{nullptr};
CMutex CSyncTimer::m_mutex;

CSyncTimer *CSyncTimer::GetInstance() {
  CSyncTimer *p = m_instance.load();
  if (p == nullptr) {
    m_mutex.Lock();
    // Another thread may have created the instance while this one waited for the lock.
    p = m_instance.load();
    if (p == nullptr) {
      p = new CSyncTimer();
      m_instance.store(p);
    }
    m_mutex.Unlock();
  }
  return p;
}

uint64_t CSyncTimer::WallClockMs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

int CSyncTimer::InitTimeStampBase() {
  m_current_time_stamp.store(0);
  m_base.store(WallClockMs());
  m_set_time_stamp.store(0);
  return 0;
}

void CSyncTimer::SetTimeStamp(uint64_t ts) {
  m_set_time_stamp.store(ts);
  m_base.store(WallClockMs());
}

uint64_t CSyncTimer::GetCurrentTimeStamp() {
  // Until a base is stored, both stored values are 0 and the plain wall clock comes out.
  uint64_t now = m_set_time_stamp.load() + (WallClockMs() - m_base.load());
  m_current_time_stamp.store(now);
  return now;
}
