/*
 * Starts and joins the object's timer thread. StartThreadTimer passes the object itself as the
 * thread argument, and the static entry calls the virtual ThreadTimer on it, so the object must
 * outlive the thread.
 */
#include "zor_lora/zor_lora_base.h"

#include <cstring>

#include "util/log.h"
#include "util/thread_start.h"

CZorLoraBase::CZorLoraBase() {
  std::memset(&m_tid_timer, 0, sizeof m_tid_timer);
  std::memset(&m_tid_serial, 0, sizeof m_tid_serial);
}

CZorLoraBase::~CZorLoraBase() {}

void *CZorLoraBase::ThreadTimerFunc(void *arg) {
  CZorLoraBase *self = static_cast<CZorLoraBase *>(arg);
  LOG_INF(" Thread timer start!\r\n");
  self->ThreadTimer();
  return nullptr;
}

int CZorLoraBase::StartThreadTimer() {
  int ret = ZorThreadCreate(&m_tid_timer, &CZorLoraBase::ThreadTimerFunc, this);
  if (ret != 0) {
    LOG_ERR(" Create thread timer failed, ret = %d\r\n", ret);
    return -1;
  }
  m_timer_started = true;
  LOG_INF(" Create thread timer success, ret = %d\r\n", ret);
  return 0;
}

int CZorLoraBase::JoinThreadTimer() {
  if (!m_timer_started) return -1;
  int ret = pthread_join(m_tid_timer, nullptr);
  // Cleared only after a successful join, so a second call returns -1 instead of joining the same
  // handle twice.
  if (ret == 0) m_timer_started = false;
  return ret;
}

// Nothing is started into the serial handle, so there is nothing to join.
int CZorLoraBase::JoinThreadSerial() { return -1; }
