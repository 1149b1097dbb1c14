/*
 * Keeps one datagram descriptor and one IPv4 address per object. A successful set-up call opens
 * the descriptor through OpenDatagram and fills m_addr, which is the peer for a sender and the
 * local address for a listener. Receive and Sendto then work on that pair and return -1 while no
 * descriptor is open. ResolveIpv4 needs no object; InitHost calls it before it touches the socket.
 */
#include "util/socket.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "util/log.h"

bool ResolveIpv4(const char *host, struct in_addr *out) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  // AF_INET keeps other families out of the list, which makes the sockaddr_in cast below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  struct addrinfo *res = nullptr;
  if (host == nullptr || getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) {
    if (res != nullptr) freeaddrinfo(res);
    return false;
  }
  *out = reinterpret_cast<struct sockaddr_in *>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

CSocketUdp::CSocketUdp() : m_socket_fd(-1) { std::memset(&m_addr, 0, sizeof m_addr); }

CSocketUdp::~CSocketUdp() {
  if (m_socket_fd >= 0) Close();
}

// Every set-up opens a fresh socket; one left open by an earlier set-up is
// closed first so that a repeated set-up never leaks a descriptor.
int CSocketUdp::OpenDatagram() {
  if (m_socket_fd >= 0) Close();
  m_socket_fd = socket(AF_INET, SOCK_DGRAM, 0);
  return m_socket_fd;
}

int CSocketUdp::InitHost(const char *host, unsigned port) {
  struct in_addr first;
  // A failed lookup leaves an earlier socket and destination in use, because nothing has been
  // replaced yet.
  if (!ResolveIpv4(host, &first)) {
    LOG_ERR("Init udp socket failed: (h=gethostbyname(%s)==NULL)\r\n", host ? host : "");
    return -1;
  }
  if (OpenDatagram() < 0) {
    LOG_ERR("Init udp socket host failed!\r\n");
    return -1;
  }
  LOG_RAW("<INFO>\t<Socket Util>\tInit udp socket host success!\n");
  std::memset(&m_addr, 0, sizeof m_addr);
  m_addr.sin_family = AF_INET;
  // port must fit 16 bits: the cast keeps the low ones, so 70000 would become 4464.
  m_addr.sin_port = htons(static_cast<uint16_t>(port));
  m_addr.sin_addr = first;
  LOG_INF("Init udp host socket success\r\n");
  return 0;
}

int CSocketUdp::InitIp(const char *ip, unsigned port) {
  if (OpenDatagram() < 0) {
    LOG_ERR("Init udp socket ip failed!\r\n");
    return -1;
  }
  LOG_INF("Init udp socket ip success!\r\n");
  std::memset(&m_addr, 0, sizeof m_addr);
  m_addr.sin_family = AF_INET;
  m_addr.sin_port = htons(static_cast<uint16_t>(port));
  m_addr.sin_addr.s_addr = inet_addr(ip ? ip : "");
  return 0;
}

int CSocketUdp::InitRecv(unsigned port, in_addr_t bind_addr) {
  if (OpenDatagram() < 0) {
    LOG_ERR("Init udp socket receive port failed!\r\n");
    return -1;
  }
  LOG_INF("Init udp socket receive port success!\r\n");
  int on = 1;
  // SO_REUSEADDR has to be set before bind to count for it.
  setsockopt(m_socket_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  std::memset(&m_addr, 0, sizeof m_addr);
  m_addr.sin_family = AF_INET;
  m_addr.sin_port = htons(static_cast<uint16_t>(port));
  m_addr.sin_addr.s_addr = htonl(bind_addr);
  if (bind(m_socket_fd, reinterpret_cast<struct sockaddr *>(&m_addr), sizeof m_addr) < 0) {
    LOG_ERR("Init udp bind listen port failed!\r\n");
    // Resets the descriptor to -1, so a later Receive fails at once instead of waiting on an
    // unbound socket.
    Close();
    return -1;
  }
  LOG_INF("Init udp bind listen port:%d !\r\n", static_cast<int>(port));
  return 0;
}

int CSocketUdp::BindPort() {
  if (m_socket_fd < 0) return -1;
  // Unlike InitRecv, a failed bind here leaves the descriptor open.
  if (bind(m_socket_fd, reinterpret_cast<struct sockaddr *>(&m_addr), sizeof m_addr) < 0) {
    LOG_RAW("<ERROR>\t<Socket Util>\tUdp socket bind listen port failed!\n");
    return -1;
  }
  LOG_RAW("<INFO>\t<Socket Util>\tUdp socket bind listen port success!\n");
  return 0;
}

int CSocketUdp::Receive(char *buf, int size) {
  if (m_socket_fd < 0 || size < 0) return -1;
  // A result of 0 can be an empty datagram, not an end of stream; the sender's address is dropped.
  return static_cast<int>(recvfrom(m_socket_fd, buf, static_cast<size_t>(size), 0, nullptr, nullptr));
}

int CSocketUdp::Sendto(const char *data, int len) {
  if (m_socket_fd < 0 || len < 0) return -1;
  return static_cast<int>(sendto(m_socket_fd, data, static_cast<size_t>(len), 0,
                                 reinterpret_cast<const struct sockaddr *>(&m_addr), sizeof m_addr));
}

int CSocketUdp::Close() {
  int ret = close(m_socket_fd);
  // Cleared even when close fails, so the destructor does not close the same number again.
  m_socket_fd = -1;
  return ret;
}
