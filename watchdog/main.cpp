#include <pthread.h>
#include <unistd.h>

#include "util/log.h"
#include "watchdog/watchdog.h"

namespace {

// Creates a thread with default attributes; a failure is logged once and the
// creation retried until it succeeds.
pthread_t CreateRetrying(void *(*body)(void *), const char *name) {
  pthread_t tid;
  if (pthread_create(&tid, nullptr, body, nullptr) == 0) {
    LOG_RAW("<Watchdog>\tCreate watchdog %s success!\n", name);
    return tid;
  }
  LOG_RAW("<Watchdog>\tCreate watchdog %s error!\n", name);
  do {
    sleep(WATCHDOG_RETRY_S);
  } while (pthread_create(&tid, nullptr, body, nullptr) != 0);
  return tid;
}

}  // namespace

int main() {
  sleep(WATCHDOG_START_DELAY_S);
  LOG_RAW("***************************** Init Watchdog **************************\n");
  pthread_t receive_tid = CreateRetrying(&receiveThread, "receiveThread");
  pthread_t timer_tid = CreateRetrying(&timerThread, "timerThread");
  // The system's own format: the line end comes before the "s".
  LOG_RAW("<Watchdog>\tMax timeout of sniffer heart is:%d\ns\n", WATCHDOG_MAX_TIMEOUT_S);
  pthread_join(receive_tid, nullptr);
  pthread_join(timer_tid, nullptr);
  return 0;
}
