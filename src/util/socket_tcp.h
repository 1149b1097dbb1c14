#ifndef ZOR_UTIL_SOCKET_TCP_H
#define ZOR_UTIL_SOCKET_TCP_H

// TCP client of the gateway. The keyed API works on the three platform links
// (socket_key 1 outer, 2 inner, 3 data) whose descriptors live in the settings
// store's link register, so every object reaches the same links; an object
// contributes only its timeouts. One object serves several threads at once, so
// an open works on its own destination and timeout and only records them in the
// object afterwards, under the object's state lock.
//
// The class is declared here but built by two libraries: util/socket_tcp.cpp
// (zor_util) builds construction and the per-call API on the object's own
// descriptor; configurator/socket_tcp_links.cpp (zor_configurator) builds the
// keyed links and the download receivers, because they use the settings
// store's link register and the received-frame queue. A program that links
// zor_util alone may use the per-call API only.

#include <netinet/in.h>
#include <sys/select.h>
#include <sys/time.h>

#include <cstdint>
#include <mutex>

#include "util/platform_wire.h"

// Limits of the TCP links.
constexpr unsigned kTcpInitialTimeoutSec = 1;        // an object's timeouts until it is initialised
constexpr int kTcpConnectBudgetUs = 400000;          // per-call API connect retries
constexpr int kTcpConnectRetryUs = 80000;            // pause between those retries
constexpr int kTcpConnectRetryMax = 4;               // further connects after the first
constexpr long kTcpConnectWaitSec = 3;               // keyed open: connect wait ...
constexpr long kTcpConnectWaitUs = 50000;            // ... plus this
constexpr long kTcpSelectWaitUs = 1000;              // receive loop's select
constexpr long kTcpDownloadTimeoutSec = 10;          // download readers' receive timeout
constexpr int kTcpDownloadTimeoutRetries = 5;        // timeouts in a row before giving up

class CSocketTcp {
 public:
  // Handler of SendAndReceive: turns a received exchange into a reply.
  typedef int (*Handler)(char *in, int &in_len, char *out, int &out_len, void *user);

  CSocketTcp();
  // An object whose keyed sends and receives wait timeout_s from the start,
  // before it has opened a link of its own.
  explicit CSocketTcp(unsigned timeout_s);
  ~CSocketTcp();
  CSocketTcp(const CSocketTcp &) = delete;
  CSocketTcp &operator=(const CSocketTcp &) = delete;

  // Keyed links (configurator/socket_tcp_links.cpp).
  int InitHostNew(const char *host, unsigned port, unsigned timeout_s, char socket_key);
  int InitIpNew(const char *ip, unsigned port, unsigned timeout_s, char socket_key);
  int SendDatasNew(char socket_key, char *data, int len);
  int SendAndReceiveNew(char socket_key, char *data, int len, char *dst, int &dst_len);
  int SelectNew();
  int CloseNew(char socket_key);
  int PushDatasToQueue(char *data, int len, char socket_key);

  // Download receivers on the link that carried the download command
  // (configurator/socket_tcp_links.cpp).
  int BootloaderThroughSendAndReceiveNew(char socket_key, char *data, int len, char *dst,
                                         int &dst_len);
  int BootloaderThroughSendAndReceive(char socket_key, char *data, int len, char *dst,
                                      int &dst_len);
  int BootloaderThroughSend(char socket_key, char *data, int len);
  int TransceiverBootloaderThroughReceive(char *buf, int fd, int size);
  int TransceiverBootloaderThroughReceive(char *dst, int fd);
  int BootloaderThroughReceive(char *buf, unsigned size, int fd);

  // Process-wide count of received bytes that the frame splitter dropped.
  static int64_t GetReceivedErrorCount();

  // Per-call API: one connection of the object's own per exchange (util/socket_tcp.cpp).
  int InitHost(const char *host, unsigned port, unsigned timeout_s);
  int InitIp(const char *ip, unsigned port, unsigned timeout_s);
  int UpdataSend(char *data, int len);
  int DownloadReceive(char *dst, int size);
  int Sendto(char *data, int len);
  int SendAndReceive(Handler handler, void *user, char *data, int len);
  int Close();

 private:
  // Shared by the keyed openers once the server address is known; the caller
  // holds the link's lock.
  int OpenKeyed(const char *text, bool by_host, char socket_key, const struct sockaddr_in &server_addr,
                const struct timeval &time_out);
  int SendAll(int fd, const char *data, int len, const struct timeval &time_out);
  // The send half of the two download exchanges; the caller holds the link's lock.
  // -> 0 with fd set, ready for the answer, or the failure result.
  int SendForDownloadAnswer(char socket_key, char *data, int len, const struct timeval &time_out, int &fd);
  int ConnectWithRetries(int fd, bool only_in_progress);
  // The object's last destination and timeouts, read and written under m_state_lock.
  void RecordInit(const struct sockaddr_in &server_addr, unsigned timeout_s);
  bool Inited() const;
  struct timeval TimeOut() const;
  struct timeval TimeOutSendTo() const;
  struct sockaddr_in ServerAddr() const;
  struct timeval SetDownloadTimeOut();

  mutable std::mutex m_state_lock;
  bool m_inited;
  int m_connect_budget_us;
  int m_socket_fd;
  struct sockaddr_in m_server_addr;
  struct timeval m_time_out;
  struct timeval m_time_out_send_to;
  char m_recv_buf[platform_link::kFrameBufLen];
  char m_reply_buf[platform_link::kFrameBufLen];
  fd_set m_read_fds;
  int m_max_fd;
};

#endif
