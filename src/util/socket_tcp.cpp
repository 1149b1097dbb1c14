// CSocketTcp: construction and the per-call API on the object's own descriptor;
// util/socket_tcp.h says where the rest of the class is built.

#include "util/socket_tcp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "util/eintr.h"
#include "util/log.h"
#include "util/socket.h"

namespace {

using Clock = std::chrono::steady_clock;

// A zero tv switches the timeout off, so a timeout_s of 0 means waiting without limit.
int SetTimeout(int fd, int option, const struct timeval &tv) {
  return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// One whole write of the exchange; the per-call API has no budget beyond the
// socket's own send timeout.
int SendWhole(int fd, const char *data, int len) {
  // send may take only part of the data: if a first call takes 600 of 1000 bytes, the second sends
  // 400 from data + 600. A len of 0 or less sends nothing and returns 0.
  int sent = 0;
  while (sent < len) {
    ssize_t r = RetryEintr([&] { return send(fd, data + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL); });
    if (r <= 0) return -1;
    sent += static_cast<int>(r);
  }
  return sent;
}

}  // namespace

CSocketTcp::CSocketTcp() : CSocketTcp(kTcpInitialTimeoutSec) {}

CSocketTcp::CSocketTcp(unsigned timeout_s)
    : m_inited(false),
      m_connect_budget_us(kTcpConnectBudgetUs),
      m_socket_fd(-1),
      m_time_out{static_cast<time_t>(timeout_s), 0},
      m_time_out_send_to{static_cast<time_t>(timeout_s), 0},
      m_max_fd(0) {
  std::memset(&m_server_addr, 0, sizeof m_server_addr);
  std::memset(m_recv_buf, 0, sizeof m_recv_buf);
  std::memset(m_reply_buf, 0, sizeof m_reply_buf);
  FD_ZERO(&m_read_fds);
  // A send on a link that the peer closed must fail, not end the process.
  signal(SIGPIPE, SIG_IGN);
}

CSocketTcp::~CSocketTcp() {
  if (m_socket_fd >= 0) close(m_socket_fd);
}

// Only records the destination; the sending calls open their sockets later. A failed lookup
// returns before RecordInit, so the previous destination and timeouts stay in force.
int CSocketTcp::InitHost(const char *host, unsigned port, unsigned timeout_s) {
  struct in_addr addr;
  if (!ResolveIpv4(host, &addr)) {
    LOG_RAW("<ERROR>\t<Socket Util>\tInit udp socket failed: (h=gethostbyname(%s)==NULL)\n", host ? host : "");
    return -1;
  }
  struct sockaddr_in server_addr;
  std::memset(&server_addr, 0, sizeof server_addr);
  server_addr.sin_family = AF_INET;
  server_addr.sin_addr = addr;
  server_addr.sin_port = htons(static_cast<uint16_t>(port));
  RecordInit(server_addr, timeout_s);
  LOG_RAW("<INFO>\t<Socket Util>\tInit tcp host socket success, m_time_out = %d, m_time_out_send_to = %d\n",
          static_cast<int>(timeout_s), static_cast<int>(timeout_s));
  return 0;
}

int CSocketTcp::InitIp(const char *ip, unsigned port, unsigned timeout_s) {
  struct sockaddr_in server_addr;
  std::memset(&server_addr, 0, sizeof server_addr);
  server_addr.sin_family = AF_INET;
  server_addr.sin_addr.s_addr = inet_addr(ip ? ip : "");
  server_addr.sin_port = htons(static_cast<uint16_t>(port));
  RecordInit(server_addr, timeout_s);
  LOG_RAW("<INFO>\t<Socket Util>\tInit tcp ip socket success, m_time_out = %d, m_time_out_send_to = %d\n",
          static_cast<int>(timeout_s), static_cast<int>(timeout_s));
  return 0;
}

void CSocketTcp::RecordInit(const struct sockaddr_in &server_addr, unsigned timeout_s) {
  // One hold of the lock covers address, timeouts and flag, so no getter sees them half written.
  std::lock_guard<std::mutex> guard(m_state_lock);
  m_server_addr = server_addr;
  m_time_out.tv_sec = static_cast<time_t>(timeout_s);
  m_time_out_send_to.tv_sec = static_cast<time_t>(timeout_s);
  m_inited = true;
}

// Returns a copy, so the caller does not hold the lock during its socket calls. Each getter locks
// for itself, and two calls in a row can straddle a RecordInit from another thread.
struct timeval CSocketTcp::TimeOut() const {
  std::lock_guard<std::mutex> guard(m_state_lock);
  return m_time_out;
}

bool CSocketTcp::Inited() const {
  std::lock_guard<std::mutex> guard(m_state_lock);
  return m_inited;
}

struct timeval CSocketTcp::TimeOutSendTo() const {
  std::lock_guard<std::mutex> guard(m_state_lock);
  return m_time_out_send_to;
}

struct sockaddr_in CSocketTcp::ServerAddr() const {
  std::lock_guard<std::mutex> guard(m_state_lock);
  return m_server_addr;
}

// The download readers wait 10 s per receive, and the object keeps that timeout.
struct timeval CSocketTcp::SetDownloadTimeOut() {
  std::lock_guard<std::mutex> guard(m_state_lock);
  m_time_out.tv_sec = kTcpDownloadTimeoutSec;
  m_time_out.tv_usec = 0;
  return m_time_out;
}

// Blocking connect of fd to the server; retried every 80 ms while the budget
// lasts (only after EINPROGRESS when only_in_progress). The last connect result.
int CSocketTcp::ConnectWithRetries(int fd, bool only_in_progress) {
  Clock::time_point start = Clock::now();
  // Copied once, so all attempts go to the same server even if another thread records a new one
  // meanwhile.
  const struct sockaddr_in server_addr = ServerAddr();
  int ret = connect(fd, reinterpret_cast<const struct sockaddr *>(&server_addr), sizeof server_addr);
  // When each connect fails at once, the four pauses of 80 ms add up to about 320 ms, so the retry
  // count ends the loop before the 400 ms budget does. A slow connect can use up the budget alone
  // and then gets no retry.
  for (int retry = 0; ret != 0 && retry < kTcpConnectRetryMax; ++retry) {
    if (only_in_progress && errno != EINPROGRESS) break;
    if (Clock::now() - start >= std::chrono::microseconds(m_connect_budget_us)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(kTcpConnectRetryUs));
    ret = connect(fd, reinterpret_cast<const struct sockaddr *>(&server_addr), sizeof server_addr);
    // The earlier attempt may complete during the pause; connect then reports EISCONN, which here
    // means success.
    if (ret != 0 && errno == EISCONN) ret = 0;
  }
  return ret;
}

// Leaves its connection open in m_socket_fd, where DownloadReceive reads the answer; a connection
// from an earlier call is closed first.
int CSocketTcp::UpdataSend(char *data, int len) {
  if (!Inited()) return -1;
  if (m_socket_fd >= 0) Close();
  m_socket_fd = socket(AF_INET, SOCK_STREAM, 0);
  if (m_socket_fd < 0) return -1;
  // On Linux the send timeout also bounds a blocking connect, which then fails with EINPROGRESS,
  // the one error after which ConnectWithRetries may go on here.
  SetTimeout(m_socket_fd, SO_SNDTIMEO, TimeOut());
  int ret = ConnectWithRetries(m_socket_fd, true);
  if (ret != 0) {
    Close();
    return ret;
  }
  SendWhole(m_socket_fd, data, len);
  return ret;
}

// Needs the connection of an earlier UpdataSend. Returns the byte count, 0 when the peer has
// closed, or -1; dst is written only when bytes arrived.
int CSocketTcp::DownloadReceive(char *dst, int size) {
  if (!Inited() || m_socket_fd < 0) return -1;
  SetTimeout(m_socket_fd, SO_RCVTIMEO, TimeOut());
  int want = std::min(std::max(size, 0), platform_link::kFrameBufLen);
  ssize_t n = RetryEintr([&] { return recv(m_socket_fd, m_recv_buf, static_cast<size_t>(want), 0); });
  if (n > 0) std::memcpy(dst, m_recv_buf, static_cast<size_t>(n));
  return static_cast<int>(n);
}

// Uses a local descriptor, so the connection kept by UpdataSend is untouched. Passing false allows
// a retry after other connect errors too, such as a refused connection.
int CSocketTcp::Sendto(char *data, int len) {
  if (!Inited()) return -1;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  SetTimeout(fd, SO_SNDTIMEO, TimeOutSendTo());
  int ret = ConnectWithRetries(fd, false);
  if (ret != 0) {
    close(fd);
    return ret;
  }
  SendWhole(fd, data, len);
  close(fd);
  return 0;
}

// Makes one connection per call: it sends data, waits for one receive, gives that to handler and
// sends back what handler put in m_reply_buf. Without a handler, or with out_len left at 0, no
// reply goes out and the result is still 0.
int CSocketTcp::SendAndReceive(Handler handler, void *user, char *data, int len) {
  if (!Inited()) return -1;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    LOG_RAW("<DEBUG>\t<Socket Util>\tCreate tcp socket failed!\n");
    return -1;
  }
  if (SetTimeout(fd, SO_SNDTIMEO, TimeOut()) < 0)
    LOG_RAW("<DEBUG>\t<Socket Util>\tSet tcp socket send timeout failed!\n");
  int ret = ConnectWithRetries(fd, true);
  if (ret != 0) {
    // Saved first, because the logging may change errno.
    int err = errno;
    LOG_RAW("<DEBUG>\t<Socket Util>\tTcp socket connect to server failed! ret=%d,errno=%d, errno means: %s\n", ret,
            err, strerror(err));
    close(fd);
    return ret;
  }
  SendWhole(fd, data, len);
  if (SetTimeout(fd, SO_RCVTIMEO, TimeOut()) < 0)
    LOG_RAW("<DEBUG>\t<Socket Util>\tSet tcp socket receive timeout failed!\n");
  ssize_t n = RetryEintr([&] { return recv(fd, m_recv_buf, sizeof m_recv_buf, 0); });
  // Covers an error, a receive timeout and a peer that closed without answering.
  if (n <= 0) {
    close(fd);
    return -1;
  }
  int in_len = static_cast<int>(n);
  int out_len = 0;
  if (handler != nullptr) handler(m_recv_buf, in_len, m_reply_buf, out_len, user);
  // handler sets out_len itself; the cap keeps SendWhole from reading past m_reply_buf.
  out_len = std::min(out_len, platform_link::kFrameBufLen);
  if (out_len > 0) SendWhole(fd, m_reply_buf, out_len);
  close(fd);
  return 0;
}

int CSocketTcp::Close() {
  if (m_socket_fd < 0) return -1;
  int ret = close(m_socket_fd);
  m_socket_fd = -1;
  return ret;
}
