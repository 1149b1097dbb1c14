#ifndef ZOR_UTIL_SOCKET_H
#define ZOR_UTIL_SOCKET_H

// Socket wrappers. CSocketUdp: an IPv4 UDP socket that is either a sender to
// one fixed destination or a listener on a port. An object belongs to one
// thread; it holds no lock.

#include <netinet/in.h>

#include "util/socket_tcp.h"  // CSocketTcp, the TCP client beside this UDP socket

// The first IPv4 address of host, looked up with getaddrinfo; false when host
// is null or has none. Every host-name set-up of the UDP and TCP sockets uses it.
bool ResolveIpv4(const char *host, struct in_addr *out);

class CSocketUdp {
 public:
  CSocketUdp();
  ~CSocketUdp();
  CSocketUdp(const CSocketUdp &) = delete;
  CSocketUdp &operator=(const CSocketUdp &) = delete;

  // Sender set-up: the destination is the first IPv4 address of host.
  int InitHost(const char *host, unsigned port);
  // Sender set-up: the destination is the dotted-quad ip (not validated).
  int InitIp(const char *ip, unsigned port);
  // Listener set-up on port; bind_addr (host byte order) is the wildcard
  // address unless a caller narrows it.
  int InitRecv(unsigned port, in_addr_t bind_addr = INADDR_ANY);
  // Binds the open descriptor to the stored address.
  int BindPort();

  // One blocking receive of at most size bytes; a longer datagram is cut.
  int Receive(char *buf, int size);
  // One datagram to the stored destination.
  int Sendto(const char *data, int len);
  int Close();

  int GetFd() const { return m_socket_fd; }

 private:
  int OpenDatagram();

  int m_socket_fd;
  struct sockaddr_in m_addr;
};

#endif
