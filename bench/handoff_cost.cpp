// CPU that one wake-up of a thread costs on this host, for the figures of the
// report road: a timed sleep that ends (the polling loops), and a hand-off of
// one message between two threads over a ZeroMQ in-process pair, the receiver
// waiting in zmq_poll as the radio threads do, or in a blocking zmq_recv. Prints CPU microseconds per
// wake-up, of the sleeping thread and of the sender, with the threads on any
// core and on one core, and with the receiver at SCHED_FIFO 45 when allowed.
//
//   build/bench/handoff_cost [messages]

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <zmq.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <thread>

namespace {

constexpr int kGapUs = 3000;  // between two messages: the receiver is asleep each time
constexpr int kFifoPriority = 45;

double ThreadCpuUs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

void SleepUs(long us) {
  timespec ts = {us / 1000000, (us % 1000000) * 1000};
  nanosleep(&ts, nullptr);
}

void PinToCore0() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

bool RequestFifo() {
  sched_param p{};
  p.sched_priority = kFifoPriority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
}

// CPU per ended sleep of kGapUs.
double SleepWakeUs(int n, bool one_core) {
  double cpu = 0;
  std::thread t([&] {
    if (one_core) PinToCore0();
    double t0 = ThreadCpuUs();
    for (int i = 0; i < n; ++i) SleepUs(kGapUs);
    cpu = ThreadCpuUs() - t0;
  });
  t.join();
  return cpu / n;
}

struct HandOff {
  double receiver_us;  // per message, the waiting thread
  double sender_us;    // per message, above the sender's own sleep
  bool fifo;
};

// The receiver waits in zmq_poll (poll = true), as the radio threads with two
// sockets do, or in a blocking zmq_recv.
HandOff ZmqHandOff(void *ctx, int n, bool one_core, bool fifo, bool poll, double sleep_us) {
  HandOff r{0, 0, false};
  // An endpoint of its own per run: a closed socket gives its name back only later.
  static int run = 0;
  char endpoint[64];
  std::snprintf(endpoint, sizeof endpoint, "inproc://handoff_cost_%d", run++);
  void *in = zmq_socket(ctx, ZMQ_PAIR);
  zmq_bind(in, endpoint);
  void *out = zmq_socket(ctx, ZMQ_PAIR);
  zmq_connect(out, endpoint);
  std::thread receiver([&] {
    if (one_core) PinToCore0();
    if (fifo) r.fifo = RequestFifo();
    double t0 = ThreadCpuUs();
    for (int got = 0; got < n;) {
      zmq_pollitem_t item{in, 0, ZMQ_POLLIN, 0};
      if (!poll || (zmq_poll(&item, 1, 500) > 0 && (item.revents & ZMQ_POLLIN))) {
        void *msg = nullptr;
        if (zmq_recv(in, &msg, sizeof msg, 0) == static_cast<int>(sizeof msg)) ++got;
      }
    }
    r.receiver_us = (ThreadCpuUs() - t0) / n;
  });
  std::thread sender([&] {
    if (one_core) PinToCore0();
    double t0 = ThreadCpuUs();
    for (int i = 0; i < n; ++i) {
      SleepUs(kGapUs);
      void *msg = nullptr;
      zmq_send(out, &msg, sizeof msg, 0);
    }
    r.sender_us = (ThreadCpuUs() - t0) / n - sleep_us;
  });
  sender.join();
  receiver.join();
  zmq_close(out);
  zmq_close(in);
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  void *ctx = zmq_ctx_new();
  std::printf("%-10s %-22s %12s %12s\n", "cores", "wake-up", "waiter us", "sender us");
  for (bool one_core : {false, true}) {
    const char *cores = one_core ? "one" : "any";
    double sleep_us = SleepWakeUs(n, one_core);
    std::printf("%-10s %-22s %12.1f %12s\n", cores, "timed sleep ends", sleep_us, "-");
    for (bool fifo : {false, true}) {
      for (bool poll : {true, false}) {
        HandOff h = ZmqHandOff(ctx, n, one_core, fifo, poll, sleep_us);
        if (fifo && !h.fifo) continue;
        char what[40];
        std::snprintf(what, sizeof what, "zmq pair%s%s", poll ? ", poll" : ", recv", fifo ? ", FIFO 45" : "");
        std::printf("%-10s %-22s %12.1f %12.1f\n", cores, what, h.receiver_us, h.sender_us);
      }
    }
  }
  zmq_ctx_destroy(ctx);
  return 0;
}
