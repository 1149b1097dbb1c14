#ifndef ZOR_TESTS_UNIT_SUPPORT_LINKS_TEST_SUPPORT_H
#define ZOR_TESTS_UNIT_SUPPORT_LINKS_TEST_SUPPORT_H

// Small helpers of the queue, link and uplink tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "configurator/asynchronous_send_queue.h"
#include "support/capture_output.h"

namespace links_test {

using zor_test::CaptureStdout;

inline size_t CountOf(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
  return n;
}

// Empties every byte queue of the singleton, so that a case starts clean even
// when the whole binary runs in one process.
inline void DrainQueues() {
  CAsynchronousSendQueue *q = CAsynchronousSendQueue::GetInstance();
  char *frame = nullptr;
  char key = 0;
  while (q->GetSocketDatasQueue(frame, &key) >= 0) delete[] frame;
  CaptureStdout([&] {
    while (q->GetFrontSend(frame) >= 0) delete[] frame;
    while (q->GetFrontSendThrough(frame) >= 0) delete[] frame;
  });
  while (q->ThreadHandleGetFrontSendOuter(frame) >= 0) delete[] frame;
  while (q->ThreadHandleGetFrontSendInner(frame) >= 0) delete[] frame;
}

// A listening loopback socket; the test accepts and talks on the raw descriptors.
class TestServer {
 public:
  explicit TestServer(int backlog = 16, int rcvbuf = 0) { Open(htonl(INADDR_LOOPBACK), 0, backlog, rcvbuf); }
  // On a fixed address and port, for a peer the gateway reaches at a port of the system.
  TestServer(const char *ip, unsigned port) { Open(inet_addr(ip), port, 16, 0); }
  ~TestServer() {
    for (int c : accepted_) close(c);
    close(fd_);
  }
  unsigned port() const { return port_; }
  bool listening() const { return listening_; }
  int Accept(int timeout_ms = 5000) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return -1;
    int c = accept(fd_, nullptr, nullptr);
    if (c >= 0) accepted_.push_back(c);
    return c;
  }

 private:
  void Open(in_addr_t address, unsigned port, int backlog, int rcvbuf) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (rcvbuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(static_cast<uint16_t>(port));
    listening_ = bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd_, backlog) == 0;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
  }

  int fd_;
  unsigned port_ = 0;
  bool listening_ = false;
  std::vector<int> accepted_;
};

// Up to n bytes from fd, as many as arrive within timeout_ms.
inline std::vector<char> ReadExactly(int fd, size_t n, int timeout_ms = 5000) {
  std::vector<char> out(n);
  size_t got = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got < n && std::chrono::steady_clock::now() < end) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) != 1) continue;
    ssize_t r = recv(fd, out.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

}  // namespace links_test

#endif
