#ifndef ZOR_UTIL_EINTR_H
#define ZOR_UTIL_EINTR_H

#include <cerrno>

// Repeats a system call that a signal cut short (a negative result with EINTR)
// and returns its first other result, with the call's own errno:
//   ssize_t n = RetryEintr([&] { return recv(fd, buf, sizeof buf, 0); });
// Calls with a deadline of their own (poll, select) recompute it instead.
template <typename Call>
auto RetryEintr(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

#endif
