/*
 * Starts threads that have SIGALRM blocked from their first instruction, and lets a running thread
 * ask for real-time scheduling for itself.
 */
#include "util/thread_start.h"

#include <atomic>
#include <csignal>
#include <sched.h>

#include "util/log.h"

int ZorThreadCreate(pthread_t *thread, void *(*entry)(void *), void *arg) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGALRM);
  // The new thread inherits the creator's mask; the creator's own is restored.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  int ret = pthread_create(thread, nullptr, entry, arg);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ret;
}

int ZorThreadRequestFifo(int priority) {
  static std::atomic<bool> reported{false};
  sched_param param{};
  param.sched_priority = priority;
  int ret = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  // exchange returns the old value, so of several threads refused at once just one logs.
  if (ret != 0 && !reported.exchange(true))
    LOG_INF(" SCHED_FIFO %d refused (%d), threads keep the default policy\r\n", priority, ret);
  return ret;
}
