#ifndef ZOR_UTIL_THREAD_START_H
#define ZOR_UTIL_THREAD_START_H

#include <pthread.h>

// Creates a thread with default attributes whose signal mask blocks SIGALRM,
// so only main takes the 100 ms timer signal and no worker's timed wait or
// socket call is cut short by it. Result as pthread_create.
int ZorThreadCreate(pthread_t *thread, void *(*entry)(void *), void *arg);

// Asks SCHED_FIFO with the given priority for the calling thread. Without the
// right (tests, unprivileged runs) the thread keeps the default policy; that is
// logged once per process. Returns the pthread_setschedparam result.
int ZorThreadRequestFifo(int priority);

#endif
