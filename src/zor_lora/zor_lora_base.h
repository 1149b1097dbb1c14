#ifndef ZOR_ZOR_LORA_ZOR_LORA_BASE_H
#define ZOR_ZOR_LORA_ZOR_LORA_BASE_H

#include <pthread.h>

// Thread base of the radio object: the upload thread's handle, its starter and
// its entry, which runs the object's ThreadTimer.
class CZorLoraBase {
 public:
  CZorLoraBase();
  virtual ~CZorLoraBase();
  CZorLoraBase(const CZorLoraBase &) = delete;
  CZorLoraBase &operator=(const CZorLoraBase &) = delete;

 protected:
  virtual int ThreadTimer() = 0;

  static void *ThreadTimerFunc(void *arg);
  int StartThreadTimer();
  int JoinThreadTimer();
  int JoinThreadSerial();

  pthread_t m_tid_timer;
  pthread_t m_tid_serial;  // no thread is ever started into it
  bool m_timer_started = false;
};

#endif
