/*
 * Hands the object through pthread_create to the static ThreadFunc, which calls the derived Run on
 * the new thread.
 */
#include "util/thread.h"

#include <csignal>

#include "util/log.h"

CThread::CThread() : m_thread(), m_attr(), m_joinable(false) {}

CThread::~CThread() {}

// Call it only once the derived object is fully constructed, since Run may start before this
// returns.
int CThread::StartThread() {
  int ret = pthread_attr_init(&m_attr);
  if (ret != 0) {
    LOG_RAW("<ERROR>\t<Util>\tCreate thread failed, ret = %d\n", ret);
    return ret;
  }
  ret = pthread_attr_setdetachstate(&m_attr, PTHREAD_CREATE_DETACHED);
  if (ret == 0) {
    // The new thread inherits this mask: only main takes the timer signal.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    ret = pthread_create(&m_thread, &m_attr, &CThread::ThreadFunc, this);
    // Restored before ret is looked at, so a failed creation also leaves the caller's mask as it
    // was.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  // The attributes are read only at creation, so they can go in either case.
  pthread_attr_destroy(&m_attr);
  if (ret != 0) {
    LOG_RAW("<ERROR>\t<Util>\tCreate thread failed, ret = %d\n", ret);
    return ret;
  }
  m_joinable = false;
  LOG_RAW("<INFO>\t<Util>\tCreate thread success, ret = %d\n", 0);
  return 0;
}

void CThread::JoinThread() {
  if (m_joinable) {
    pthread_join(m_thread, nullptr);
    m_joinable = false;
  }
  LOG_RAW("<INFO>\t<Util>\tThread join!\n");
}

void *CThread::ThreadFunc(void *object) {
  LOG_RAW("<INFO>\t<Util>\tThread start!\n");
  static_cast<CThread *>(object)->Run();
  LOG_RAW("<INFO>\t<Util>\tThread end!\n");
  return nullptr;
}
