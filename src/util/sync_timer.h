#ifndef ZOR_UTIL_SYNC_TIMER_H
#define ZOR_UTIL_SYNC_TIMER_H

#include <atomic>
#include <cstdint>

#include "util/mutex.h"

// A millisecond clock that runs on the wall clock from a time stamp set from
// outside.
class CSyncTimer {
 public:
  static CSyncTimer *GetInstance();

  int InitTimeStampBase();
  void SetTimeStamp(uint64_t ts);
  uint64_t GetCurrentTimeStamp();

  // Wall clock in milliseconds: seconds x 1000 + microseconds / 1000.
  static uint64_t WallClockMs();

 private:
  CSyncTimer() {}

  static std::atomic<CSyncTimer *> m_instance;
  static CMutex m_mutex;

  std::atomic<uint64_t> m_current_time_stamp{0};
  std::atomic<uint64_t> m_base{0};
  std::atomic<uint64_t> m_set_time_stamp{0};
};

#endif
