#ifndef ZOR_UTIL_MUTEX_H
#define ZOR_UTIL_MUTEX_H

#include <pthread.h>

// The one lock type: a default (non-recursive) pthread mutex. It is never
// destroyed, since the class-static locks of the singletons outlive every user.
class CMutex {
 public:
  CMutex();
  ~CMutex();
  CMutex(const CMutex &) = delete;
  CMutex &operator=(const CMutex &) = delete;

  int Lock();
  int Unlock();
  // The standard names, so that std::unique_lock and std::condition_variable_any
  // can hold a CMutex.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

 private:
  pthread_mutex_t m_lock;
};

#endif
