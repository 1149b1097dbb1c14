// Keyed platform links and download receivers of CSocketTcp; util/socket_tcp.h
// says which library builds which part of the class, and why.
//
// Every operation on one socket_key runs under that link's lock, so a link is
// never closed or replaced while another thread sends or receives on it, and a
// frame never leaves on a descriptor that meanwhile belongs to another link.
// The receive loop only tries the lock: while a send or a session key exchange
// holds a link, the loop leaves it for its next pass, so a key answer always
// reaches the exchange that waits for it.

#include "util/socket_tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "configurator/asynchronous_send_queue.h"
#include "util/data_convert_util.h"
#include "util/eintr.h"
#include "util/platform_wire.h"
#include "util/socket.h"
#include "util/log.h"
#include "configurator/parameters_config.h"

namespace {

using Clock = std::chrono::steady_clock;

// Per-link state shared by every CSocketTcp object: the lock and the unfinished
// tail of the last receive. Slot 0 serves any socket_key other than 1, 2, 3.
struct LinkState {
  // Guards the tail below and the link's descriptor in the register. Keys other than 1, 2 and 3
  // share one lock through slot 0.
  std::mutex lock;
  // Holds the start of a frame whose rest has not arrived. The length is clamped to one buffer, so
  // an unfinished frame fits here.
  char tail[platform_link::kFrameBufLen];
  int tail_len = 0;
};

LinkState g_links[4];
// A process lifetime of dropped bytes outgrows 32 bits.
std::atomic<int64_t> g_received_error_count{0};

constexpr char kLinkOrder[] = {2, 1, 3};  // the receive loop reads link 2 first

// Bounds the index, so a zero, negative or large key lands on slot 0 instead of reading outside
// the array.
LinkState &Link(char socket_key) {
  return g_links[(socket_key >= 1 && socket_key <= 3) ? socket_key : 0];
}

// The descriptors live in the configuration singleton, not in a CSocketTcp object. Code that will
// use the descriptor for a keyed link reads it here after taking that link's lock.
int RegisterFd(char socket_key) {
  return CParametersConfig::GetInstance()->GetSocketFd(socket_key);
}

void SetRegisterFd(char socket_key, int fd) {
  CParametersConfig::GetInstance()->SetSocketFd(socket_key, fd);
}

// Needs 9 readable bytes at p, because the last test looks at b[8]. Callers therefore check for
// kPrefixLen bytes first.
bool StartsFrame(const char *p) {
  const unsigned char *b = reinterpret_cast<const unsigned char *>(p);
  return b[0] == 0x19 && b[1] == 0x18 && b[7] == 0x49 &&
         (b[8] == 0x28 || b[8] == 0x29 || b[8] == 0x32);
}

// Bytes of the frame that starts at p (header complete): 9 + body, the body
// clamped so that a frame fits one 1024-byte buffer.
int FrameLength(const char *p) {
  // The body length is the four bytes at offsets 3 to 6. A body of 20 gives a frame of 29 bytes.
  // The clamp is applied before the cast to int, so a huge length field cannot turn negative.
  unsigned int body = 0;
  CDataConvertUtil::Bytes4ToUint32(&body, p + 3);
  return platform_link::kPrefixLen + static_cast<int>(std::min(body, platform_link::kFrameBodyMax));
}

void CountDropped(int bytes) {
  // fetch_add returns the value before the addition, so adding bytes again gives the total right
  // after this call, even when other threads count at the same moment.
  int64_t total = g_received_error_count.fetch_add(bytes) + bytes;
  LOG_ERR("Socket tcp Push Datas To Queue Failed error_len = %lld\r\n", static_cast<long long>(total));
}

void QueueFrame(const char *p, int len, char socket_key) {
  // The copy outlives the caller's buffer. Its pointer goes to the queue, and nothing here touches
  // or frees it afterwards.
  char *frame = new char[len];
  std::memcpy(frame, p, static_cast<size_t>(len));
  CAsynchronousSendQueue::GetInstance()->PushSocketDatasQueue(frame, socket_key);
}

// Splits what one receive brought, continuing the link's kept tail. The
// caller holds the link's lock.
void SplitLocked(LinkState &link, const char *data, int len, char socket_key) {
  // An empty receive leaves the kept tail as it is, so the next bytes still continue it.
  if (len <= 0) return;
  // A tail too short to show a frame header is judged once the header is complete;
  // a tail that proves not to start a frame is dropped, and the new bytes stand alone.
  if (link.tail_len > 0 && link.tail_len < platform_link::kPrefixLen &&
      link.tail_len + len >= platform_link::kPrefixLen) {
    // Joins the tail with just enough new bytes for one header. With a tail of 4 bytes and 20 new
    // ones, 5 are borrowed to make 9; data itself is not consumed.
    char head[platform_link::kPrefixLen];
    std::memcpy(head, link.tail, static_cast<size_t>(link.tail_len));
    std::memcpy(head + link.tail_len, data,
                static_cast<size_t>(platform_link::kPrefixLen - link.tail_len));
    if (!StartsFrame(head)) {
      CountDropped(link.tail_len);
      link.tail_len = 0;
    }
  }
  // The tail is shorter than one frame buffer, and len must not exceed one either, so both fit in
  // this double-sized area.
  char work[2 * platform_link::kFrameBufLen];
  int total = link.tail_len;
  std::memcpy(work, link.tail, static_cast<size_t>(total));
  std::memcpy(work + total, data, static_cast<size_t>(len));
  total += len;
  // The tail now lives in work. It is cleared here so that it stays empty unless the loop below
  // finds a new unfinished piece.
  link.tail_len = 0;

  int offset = 0;
  // Cuts frame after frame. With 40 bytes holding a body of 11, the first 20 are queued; if the
  // next header announces a body of 16, its frame needs 25 bytes, and the 20 present become the
  // tail.
  while (offset < total) {
    int remaining = total - offset;
    const char *p = work + offset;
    if (remaining < platform_link::kPrefixLen) {
      std::memcpy(link.tail, p, static_cast<size_t>(remaining));
      link.tail_len = remaining;
      return;
    }
    // There is no search for a later frame start: everything left in this receive is counted as
    // dropped, and splitting starts afresh with the next receive.
    if (!StartsFrame(p)) {
      CountDropped(remaining);
      return;
    }
    int frame_len = FrameLength(p);
    if (frame_len > remaining) {
      std::memcpy(link.tail, p, static_cast<size_t>(remaining));
      link.tail_len = remaining;
      return;
    }
    QueueFrame(p, frame_len, socket_key);
    // A frame is at least kPrefixLen bytes long, so each round moves forward and the loop ends.
    offset += frame_len;
  }
}

int SetTimeout(int fd, int option, const struct timeval &tv) {
  return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Rounds down to whole milliseconds: 2 s and 500000 us give 2500, while 999 us alone give 0, which
// SendAll treats as no limit.
long long Millis(const struct timeval &tv) {
  return static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// Waits for fd until the deadline; false once it has passed.
bool WaitFd(int fd, short events, Clock::time_point deadline) {
  // The time left is computed anew in each round, so a poll interrupted by a signal does not
  // extend the total wait.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    struct pollfd p = {fd, events, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    // An error or hang-up also counts as ready. The caller's next send or recv then reports what
    // happened.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// Receives until want bytes are in buf or the deadline passes; the count received.
int ReceiveUpTo(int fd, char *buf, int have, int want, Clock::time_point deadline) {
  // Starts from the have bytes already in buf and appends. If have already reaches want, nothing
  // is read.
  while (have < want) {
    if (!WaitFd(fd, POLLIN, deadline)) break;
    // MSG_DONTWAIT leaves the waiting to WaitFd, so the deadline sets the limit and not the
    // socket's own receive timeout.
    ssize_t r = recv(fd, buf + have, static_cast<size_t>(want - have), MSG_DONTWAIT);
    if (r > 0) {
      have += static_cast<int>(r);
    } else if (r == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      // A closed peer or a real error ends the loop with a short count. The caller has to compare
      // the result with want to notice it.
      break;
    }
  }
  return have;
}

// Finds the link whose register holds fd, so that a download reader working on a
// raw descriptor still holds that link's lock.
char KeyOfFd(int fd) {
  // The test fd > 0 matters because a closed link's register holds 0, which would otherwise match
  // descriptor 0. A result of 0 means that no link owns fd, and callers then read without a lock.
  for (char key = 1; key <= 3; ++key)
    if (fd > 0 && RegisterFd(key) == fd) return key;
  return 0;
}

}  // namespace

// The total covers all links and all CSocketTcp objects of the process.
int64_t CSocketTcp::GetReceivedErrorCount() { return g_received_error_count.load(); }

// Writes the whole frame: a partial send continues until every byte is out or the
// send timeout has passed, since a truncated frame desynchronises the peer's stream.
int CSocketTcp::SendAll(int fd, const char *data, int len, const struct timeval &time_out) {
  // A timeout of zero milliseconds means that there is no overall deadline.
  const bool bounded = Millis(time_out) > 0;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(Millis(time_out));
  int sent = 0;
  while (sent < len) {
    // MSG_NOSIGNAL turns a broken connection into an EPIPE error instead of a SIGPIPE signal.
    // MSG_DONTWAIT makes a full send buffer return at once, so that the wait below can respect the
    // deadline.
    ssize_t r =
        RetryEintr([&] { return send(fd, data + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (r > 0) {
      sent += static_cast<int>(r);
      // A peer that drains slowly may let each send succeed a little and never reach the wait
      // below. Checking the deadline here as well keeps such a transfer within the timeout.
      if (sent < len && bounded && Clock::now() >= deadline) {
        errno = EAGAIN;
        return -1;
      }
      continue;
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (bounded ? WaitFd(fd, POLLOUT, deadline)
                  : WaitFd(fd, POLLOUT, Clock::now() + std::chrono::hours(24)))
        continue;
      // WaitFd does not set errno when time runs out. Setting it here lets the callers' logs show
      // a timeout.
      errno = EAGAIN;
    }
    return -1;
  }
  return sent;
}

int CSocketTcp::InitHostNew(const char *host, unsigned port, unsigned timeout_s, char socket_key) {
  LOG_INF("Init Host (%s), Port(%d)\r\n", host, static_cast<int>(port));
  struct in_addr addr;
  // The name is resolved before the lock is taken, so a slow lookup does not block other users of
  // the link.
  if (!ResolveIpv4(host, &addr)) {
    LOG_ERR("Init Host failed: (h=gethostbyname(%s)==NULL)\r\n", host ? host : "");
    return -1;
  }
  struct sockaddr_in server_addr;
  std::memset(&server_addr, 0, sizeof server_addr);
  server_addr.sin_family = AF_INET;
  server_addr.sin_addr = addr;
  server_addr.sin_port = htons(static_cast<uint16_t>(port));
  std::lock_guard<std::mutex> guard(Link(socket_key).lock);
  RecordInit(server_addr, timeout_s);
  return OpenKeyed(host, true, socket_key, server_addr, TimeOut());
}

int CSocketTcp::InitIpNew(const char *ip, unsigned port, unsigned timeout_s, char socket_key) {
  struct sockaddr_in server_addr;
  std::memset(&server_addr, 0, sizeof server_addr);
  server_addr.sin_family = AF_INET;
  server_addr.sin_addr.s_addr = inet_addr(ip ? ip : "");
  server_addr.sin_port = htons(static_cast<uint16_t>(port));
  std::lock_guard<std::mutex> guard(Link(socket_key).lock);
  RecordInit(server_addr, timeout_s);
  return OpenKeyed(ip ? ip : "", false, socket_key, server_addr, TimeOut());
}

// Opens the link to this call's own server address with this call's timeout: another
// thread may meanwhile open another link through the same object.
int CSocketTcp::OpenKeyed(const char *text, bool by_host, char socket_key, const struct sockaddr_in &server_addr,
                          const struct timeval &time_out) {
  // The caller holds the link's lock. If no socket can be created, the function returns before
  // touching the register, and the old connection stays in place.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    if (by_host)
      LOG_ERR("Init Host Create tcp socket failed! socket_fd = %d\r\n", fd);
    else
      LOG_ERR("Init IP(%s) Create tcp socket failed! socket_fd = %d\r\n", text, fd);
    return -1;
  }
  if (by_host)
    LOG_INF("Init Host Create tcp socket success! socket_fd = %d\r\n", fd);
  else
    LOG_INF("In Init Ip(%s) Create tcp socket success! socket_fd = %d\r\n", text, fd);

  int old = RegisterFd(socket_key);
  // Values below 3 are not closed, since 0 means an empty register and 1 and 2 are normally the
  // standard output streams.
  if (old >= 3) close(old);
  // The descriptor is registered before the connect. After a failed connect it stays there, and
  // the next open or CloseNew on this key closes it.
  SetRegisterFd(socket_key, fd);
  // The kept bytes came from the old connection and must not be joined to the new stream.
  Link(socket_key).tail_len = 0;

  if (SetTimeout(fd, SO_SNDTIMEO, time_out) < 0) {
    if (by_host)
      LOG_ERR("Init Host Set tcp socket send timeout failed!\r\n");
    else
      LOG_ERR("Init Ip tcp socket send timeout failed!\r\n");
  } else {
    if (by_host)
      LOG_INF("Init Host Set tcp socket send timeout success!\r\n");
    else
      LOG_INF("Init Ip Set tcp socket send timeout success!\r\n");
  }

  auto connected = [&]() {
    if (by_host)
      LOG_INF("Init Host(%s) Init tcp ip socket connect success socket_fd = %d, m_time_out = %d, "
              "m_time_out_send_to = %d\r\n",
              text, fd, static_cast<int>(time_out.tv_sec), static_cast<int>(time_out.tv_sec));
    else
      LOG_INF("Init IP(%s) Init tcp ip socket connect success socket_fd = %d, m_time_out = %d, "
              "m_time_out_send_to = %d\r\n",
              text, fd, static_cast<int>(time_out.tv_sec), static_cast<int>(time_out.tv_sec));
  };
  // Takes the error number as an argument because the log calls in between may change errno.
  auto connect_failed = [&](int ret, int err) {
    if (by_host)
      LOG_ERR("In Init Host Tcp socket connect to server failed! ret=%d,errno=%d, errno means: %s\r\n",
              ret, err, strerror(err));
    else
      LOG_ERR("In Init IP Tcp socket connect to server failed! ret=%d,errno=%d, errno means: %s\r\n",
              ret, err, strerror(err));
  };

  // Non-blocking mode makes connect return at once with EINPROGRESS, so the wait is bounded by the
  // connect constants. The old flags are put back at the end, because later blocking receives rely
  // on them.
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int result = -1;
  int ret = connect(fd, reinterpret_cast<const struct sockaddr *>(&server_addr), sizeof server_addr);
  if (ret == 0) {
    connected();
    result = 0;
  } else {
    int err = errno;
    LOG_INF("In Socket get the connect result by select()!\r\n");
    if (err != EINPROGRESS) {
      LOG_ERR("errno != EINPROGRESS\r\n");
    } else {
      LOG_INF("In Socket errno = %d\r\n", err);
      Clock::time_point deadline =
          Clock::now() + std::chrono::seconds(kTcpConnectWaitSec) + std::chrono::microseconds(kTcpConnectWaitUs);
      struct pollfd p = {fd, POLLIN | POLLOUT, 0};
      int n;
      for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        p.revents = 0;
        // A negative timeout would make poll wait without limit. Once the deadline has passed the
        // value is held at 0, which still checks the socket one time.
        n = poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      if (n < 0) {
        LOG_ERR("select error!\r\n");
      } else if (n == 0) {
        LOG_ERR("select timeout!\r\n");
        if (by_host) connect_failed(ret, err);
      } else if (p.revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) {
        int so_error = 0;
        socklen_t so_len = sizeof so_error;
        // Readiness only says that the connect has finished. SO_ERROR tells whether it succeeded
        // or, for example, was refused.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &so_len) < 0 || so_error != 0) {
          LOG_ERR("getsockopt error!\r\n");
        } else {
          connected();
          result = 0;
        }
      } else {
        connect_failed(-1, errno);
      }
    }
  }
  fcntl(fd, F_SETFL, flags);
  return result;
}

int CSocketTcp::SendDatasNew(char socket_key, char *data, int len) {
  // One copy of the timeout is taken before the lock and serves the whole call.
  const struct timeval time_out = TimeOut();
  std::lock_guard<std::mutex> guard(Link(socket_key).lock);
  int fd = RegisterFd(socket_key);
  if (fd <= 0) {
    LOG_ERR("In Socket, Send Datas , Get Socket Failed socket_fd = %d socket_key = %d\r\n", fd, socket_key);
    return -1;
  }
  int r = SetTimeout(fd, SO_SNDTIMEO, time_out);
  if (r < 0) {
    LOG_ERR("In Socket, Set tcp socket send timeout failed!\r\n");
    return r;
  }
  LOG_INF("Set tcp socket send timeout success!\r\n");
  int ret = SendAll(fd, data, len, time_out);
  // Saved before the log calls, which may overwrite errno.
  int err = errno;
  if (ret < 0) {
    LOG_ERR("Socket tcp send to server Failed, socket_fd = %d, ret = %d, errno=%d, errno means: %s\r\n",
            fd, ret, err, strerror(err));
    return -1;
  }
  LOG_INF("Socket tcp send to server success, socket_fd = %d, ret = %d, errno=%d, errno means: %s\r\n", fd,
          ret, 0, strerror(0));
  // Success is 0, not the number of bytes sent.
  return 0;
}

int CSocketTcp::SendAndReceiveNew(char socket_key, char *data, int len, char *dst, int &dst_len) {
  const struct timeval time_out = TimeOut();
  LinkState &link = Link(socket_key);
  // Held from the send until the answer is complete, so that the receive loop cannot take the
  // answer. dst needs room for kFrameBufLen bytes.
  std::lock_guard<std::mutex> guard(link.lock);
  int fd = RegisterFd(socket_key);
  if (fd <= 0) {
    LOG_ERR("In Send And Receive Datas , Get Socket Failed socket_fd = %d\r\n", fd);
    return -1;
  }
  int r = SetTimeout(fd, SO_SNDTIMEO, time_out);
  if (r < 0) {
    LOG_ERR("Set tcp socket send timeout failed!\r\n");
    return r;
  }
  if (SendAll(fd, data, len, time_out) < 0) {
    LOG_ERR("Socket tcp send to server Failed, socket_fd = %d\r\n", fd);
    return -1;
  }
  r = SetTimeout(fd, SO_RCVTIMEO, time_out);
  if (r < 0) {
    LOG_ERR("Set tcp socket receive timeout failed!\r\n");
    return r;
  }
  // The clock starts before the first recv, so waiting for the first bytes and completing the
  // answer share one timeout.
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(Millis(time_out));
  char buf[platform_link::kFrameBufLen];
  ssize_t n = RetryEintr([&] { return recv(fd, buf, sizeof buf, 0); });
  // On failure the caller finds 0 here for a closed connection and -1 for an error or timeout.
  dst_len = static_cast<int>(n);
  if (n <= 0) {
    LOG_ERR("recv_data_num <= 0! Receive datas: %s, recvLen: %d\r\n", "", dst_len);
    return -1;
  }
  int got = static_cast<int>(n);
  // An answer split over several segments is completed; bytes after it belong to
  // the receive loop and go to the link's frame splitter.
  if (got < platform_link::kPrefixLen)
    got = ReceiveUpTo(fd, buf, got, platform_link::kPrefixLen, deadline);
  int answer = got;
  // Bytes that do not begin a known frame are handed to the caller just as they came.
  if (got >= platform_link::kPrefixLen && StartsFrame(buf)) {
    int frame_len = FrameLength(buf);
    if (got < frame_len) got = ReceiveUpTo(fd, buf, got, frame_len, deadline);
    // Separates the answer from what follows. With 60 bytes received and a frame of 9 + 32 = 41,
    // dst gets 41 bytes and the splitter the other 19.
    answer = std::min(got, frame_len);
    if (got > answer) SplitLocked(link, buf + answer, got - answer, socket_key);
  }
  std::memcpy(dst, buf, static_cast<size_t>(answer));
  dst_len = answer;
  return 0;
}

int CSocketTcp::SelectNew() {
  CParametersConfig *store = CParametersConfig::GetInstance();
  int fds[4] = {0, 0, 0, 0};
  FD_ZERO(&m_read_fds);
  m_max_fd = 0;
  for (char key = 1; key <= 3; ++key) {
    int fd = store->GetSocketFd(key);
    // FD_SET is undefined for descriptors of FD_SETSIZE or above, so such a link is left out of
    // the set.
    if (fd >= 1 && fd < FD_SETSIZE) {
      fds[static_cast<int>(key)] = fd;
      FD_SET(fd, &m_read_fds);
      m_max_fd = std::max(m_max_fd, fd);
    }
  }
  struct timeval tv = {0, kTcpSelectWaitUs};
  // With no open link the set is empty and this is just a short pause, which keeps a calling loop
  // from spinning.
  int ret = select(m_max_fd + 1, &m_read_fds, nullptr, nullptr, &tv);
  if (ret <= 0) return ret;
  for (char key : kLinkOrder) {
    int fd = fds[static_cast<int>(key)];
    if (fd == 0 || !FD_ISSET(fd, &m_read_fds)) continue;
    LinkState &link = Link(key);
    std::unique_lock<std::mutex> guard(link.lock, std::try_to_lock);
    if (!guard.owns_lock()) continue;  // a send or key exchange holds the link
    if (store->GetSocketFd(key) != fd) continue;  // reopened since the select
    // Another holder of the link may have read the data between select and the lock. MSG_DONTWAIT
    // then returns at once instead of blocking with the lock held.
    ssize_t n = recv(fd, m_recv_buf, sizeof m_recv_buf, MSG_DONTWAIT);
    if (n > 0) SplitLocked(link, m_recv_buf, static_cast<int>(n), key);
  }
  // The number of ready descriptors from select, not of frames queued; a link that was skipped
  // still counts.
  return ret;
}

int CSocketTcp::CloseNew(char socket_key) {
  LinkState &link = Link(socket_key);
  std::lock_guard<std::mutex> guard(link.lock);
  int fd = RegisterFd(socket_key);
  // Cleared even when no descriptor is open, so old bytes cannot reach a later connection.
  link.tail_len = 0;
  if (fd < 3) {
    LOG_ERR("In CloseNew socket_fd failed socket_fd = %d\r\n", fd);
    return -1;
  }
  close(fd);
  LOG_INF("In CloseNew socket_key = %d, socket_fd = %d, will set fd = 0\r\n", socket_key, fd);
  // Done under the same lock as the close, so the next holder of the link does not find a number
  // that the system may already have given to something else.
  SetRegisterFd(socket_key, 0);
  return 0;
}

// Takes the lock itself, so it must not be called by code that already holds this link's lock.
// Malformed bytes do not change the result; they show up in the error count.
int CSocketTcp::PushDatasToQueue(char *data, int len, char socket_key) {
  LinkState &link = Link(socket_key);
  std::lock_guard<std::mutex> guard(link.lock);
  // One receive is at most one buffer; a longer run is split buffer by buffer.
  for (int off = 0; off < len; off += platform_link::kFrameBufLen)
    SplitLocked(link, data + off, std::min(len - off, platform_link::kFrameBufLen), socket_key);
  return 0;
}

// The caller must hold the link's lock and keep it until it has read the answer from fd. Only a
// return of 0 means that the data is out and the receive timeout is set.
int CSocketTcp::SendForDownloadAnswer(char socket_key, char *data, int len, const struct timeval &time_out,
                                      int &fd) {
  fd = RegisterFd(socket_key);
  if (fd <= 0) {
    LOG_RAW("<DEBUG>\t<Socket Util>\tIn Send And Receive Datas , Get Socket Failed socket_fd = %d\n", fd);
    return -1;
  }
  int r = SetTimeout(fd, SO_SNDTIMEO, time_out);
  if (r < 0) {
    LOG_ERR("Set tcp socket send timeout failed!\n\r\n");
    return r;
  }
  int ret = SendAll(fd, data, len, time_out);
  LOG_INF("Send AP update data : %s\r\n", zorlog::HexDump(data, len).c_str());
  if (ret < 0) {
    LOG_ERR("Socket tcp send data to server Failed, socket_fd = %d\r\n", fd);
    return -1;
  }
  r = SetTimeout(fd, SO_RCVTIMEO, time_out);
  if (r < 0) {
    LOG_ERR("Set tcp socket receive timeout failed!\n\r\n");
    return r;
  }
  return 0;
}

int CSocketTcp::BootloaderThroughSendAndReceiveNew(char socket_key, char *data, int len, char *dst,
                                                   int &dst_len) {
  const struct timeval time_out = TimeOut();
  std::lock_guard<std::mutex> guard(Link(socket_key).lock);
  int fd = 0;
  int r = SendForDownloadAnswer(socket_key, data, len, time_out, fd);
  if (r != 0) return r;
  // The 27-byte answer may arrive in pieces; read until it is whole or the timeout passes.
  char buf[platform_link::kDownloadAnswerLen];
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(Millis(time_out));
  // The first recv blocks up to the receive timeout set above; any remaining bytes are then
  // collected until the deadline.
  ssize_t n = RetryEintr([&] { return recv(fd, buf, sizeof buf, 0); });
  int got = static_cast<int>(n);
  if (n > 0 && got < platform_link::kDownloadAnswerLen)
    got = ReceiveUpTo(fd, buf, got, platform_link::kDownloadAnswerLen, deadline);
  // Reports the count even for a short answer, while dst is written only when the answer is whole.
  dst_len = got;
  if (got == platform_link::kDownloadAnswerLen) {
    std::memcpy(dst, buf, platform_link::kDownloadAnswerLen);
    return 0;
  }
  LOG_ERR("trecv_data_num <= 0! Receive datas:%s, recvLen:%u\r\n", zorlog::HexDump(buf, std::max(got, 0)).c_str(),
          static_cast<unsigned>(got));
  return -1;
}

int CSocketTcp::BootloaderThroughSendAndReceive(char socket_key, char *data, int len, char *dst,
                                                int &dst_len) {
  const struct timeval time_out = TimeOut();
  std::lock_guard<std::mutex> guard(Link(socket_key).lock);
  int fd = 0;
  int r = SendForDownloadAnswer(socket_key, data, len, time_out, fd);
  if (r != 0) return r;
  char buf[platform_link::kDownloadAnswerLenOld];
  // Takes what a single recv brings, up to kDownloadAnswerLenOld bytes, and does not wait for
  // more. The caller reads the real size from dst_len.
  ssize_t n = RetryEintr([&] { return recv(fd, buf, sizeof buf, 0); });
  dst_len = static_cast<int>(n);
  if (n > 0) {
    std::memcpy(dst, buf, static_cast<size_t>(n));
    return 0;
  }
  LOG_ERR("trecv_data_num <= 0! Receive datas:%s, recvLen:%u\r\n", "", static_cast<unsigned>(dst_len));
  return -1;
}

// Sends without reading, so any reply stays in the socket for a separate receive call.
int CSocketTcp::BootloaderThroughSend(char socket_key, char *data, int len) {
  const struct timeval time_out = TimeOut();
  std::lock_guard<std::mutex> guard(Link(socket_key).lock);
  int fd = RegisterFd(socket_key);
  if (fd <= 0) {
    LOG_RAW("<DEBUG>\t<Socket Util>\tIn Send And Receive Datas , Get Socket Failed socket_fd = %d\n", fd);
    return -1;
  }
  int r = SetTimeout(fd, SO_SNDTIMEO, time_out);
  if (r < 0) {
    LOG_RAW("<DEBUG>\t<Socket Util>\tSet tcp socket send timeout failed!\n");
    return r;
  }
  int ret = SendAll(fd, data, len, time_out);
  LOG_INF("Send AP update data : %s\r\n", zorlog::HexDump(data, len).c_str());
  if (ret < 0) {
    LOG_ERR("Socket tcp send to server Failed, socket_fd = %d\r\n", fd);
    return -1;
  }
  return 0;
}

int CSocketTcp::TransceiverBootloaderThroughReceive(char *buf, int fd, int size) {
  const struct timeval time_out = TimeOut();
  if (fd < 0) {
    LOG_ERR("Through Receive tcp so  cket failed!\r\n");
    return -1;
  }
  // Stays empty when fd belongs to none of the three links, and the read then runs without a lock.
  std::unique_lock<std::mutex> guard;
  if (char key = KeyOfFd(fd)) guard = std::unique_lock<std::mutex>(Link(key).lock);
  if (SetTimeout(fd, SO_RCVTIMEO, time_out) < 0) LOG_ERR("Set tcp socket receive timeout failed!\r\n");
  ssize_t n = RetryEintr([&] { return recv(fd, buf, static_cast<size_t>(std::max(size, 0)), 0); });
  if (n < 0) {
    LOG_ERR("recv_data_num < 0\r\n");
    return -1;
  }
  // A result of 0 for a positive size means that the peer closed the connection.
  return static_cast<int>(n);
}

// Unlike the overload with a size, this one uses the download timeout and may write up to
// kFrameBufLen bytes to dst.
int CSocketTcp::TransceiverBootloaderThroughReceive(char *dst, int fd) {
  if (fd < 0) {
    LOG_ERR("Through Receive tcp so  cket failed!\r\n");
    return -1;
  }
  std::unique_lock<std::mutex> guard;
  if (char key = KeyOfFd(fd)) guard = std::unique_lock<std::mutex>(Link(key).lock);
  const struct timeval time_out = SetDownloadTimeOut();
  SetTimeout(fd, SO_RCVTIMEO, time_out);
  char buf[platform_link::kFrameBufLen];
  ssize_t n = RetryEintr([&] { return recv(fd, buf, sizeof buf, 0); });
  if (n < 0) {
    LOG_ERR("recv_data_num < 0\r\n");
    return -1;
  }
  std::memcpy(dst, buf, static_cast<size_t>(n));
  return static_cast<int>(n);
}

// Fills buf completely or fails. It returns size on success, 0 when the peer closes first, -1 when
// it gives up and -2 for bad arguments.
int CSocketTcp::BootloaderThroughReceive(char *buf, unsigned size, int fd) {
  if (fd < 0) {
    LOG_ERR("Through Receive tcp so  cket failed!\r\n");
    return -2;
  }
  if (buf == nullptr) {
    LOG_ERR("out_datas is NULL!\r\n");
    return -2;
  }
  std::unique_lock<std::mutex> guard;
  if (char key = KeyOfFd(fd)) guard = std::unique_lock<std::mutex>(Link(key).lock);
  const struct timeval time_out = SetDownloadTimeOut();
  if (SetTimeout(fd, SO_RCVTIMEO, time_out) < 0) LOG_ERR("Set tcp socket receive timeout failed!\r\n");
  unsigned got = 0;
  int timeouts = 0;
  bool failing = false;
  Clock::time_point failing_since;
  while (got < size) {
    ssize_t n = recv(fd, buf + got, size - got, 0);
    if (n > 0) {
      got += static_cast<unsigned>(n);
      // Any progress clears both failure records, so only timeouts in a row count towards the
      // limit.
      timeouts = 0;
      failing = false;
      continue;
    }
    if (n == 0) {
      LOG_ERR("recv_data_num = 0,  TCP was closed!\r\n");
      return 0;
    }
    int err = errno;
    LOG_ERR("recv data errno means: %s\r\n", strerror(err));
    if (err == EAGAIN || err == EWOULDBLOCK) {
      if (++timeouts > kTcpDownloadTimeoutRetries) {
        LOG_ERR("ap system update, retry read count > 5, end update!!!\r\n");
        return -1;
      }
      continue;
    }
    // Other errors are retried, but no longer than one receive timeout.
    if (!failing) {
      failing = true;
      failing_since = Clock::now();
    } else if (Clock::now() - failing_since >= std::chrono::milliseconds(Millis(time_out))) {
      return -1;
    }
    // The pause keeps a lasting error from spinning the loop; an interrupted call is repeated at
    // once.
    if (err != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return static_cast<int>(size);
}
