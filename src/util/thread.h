#ifndef ZOR_UTIL_THREAD_H
#define ZOR_UTIL_THREAD_H

#include <pthread.h>

// Abstract base of a detached thread whose body is Run. The object must
// outlive its thread.
class CThread {
 public:
  CThread();
  virtual ~CThread();
  CThread(const CThread &) = delete;
  CThread &operator=(const CThread &) = delete;

  // 0, or the error of the failed attribute or creation call.
  int StartThread();
  // Waits only for a joinable thread; those of StartThread are detached.
  void JoinThread();

  static void *ThreadFunc(void *object);

 protected:
  virtual void Run() = 0;

 private:
  pthread_t m_thread;
  pthread_attr_t m_attr;
  bool m_joinable;
};

#endif
