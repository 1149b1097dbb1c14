// Search listener: a service on the local network announces a new inner
// server in a 20-byte UDP packet to port 27001.

#include <cstdio>
#include <cstring>
#include <string>

#include "configurator/config_protocol.h"
#include "configurator/configurator_api.h"
#include "configurator/configurator_tasks.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "configurator/parameters_config.h"
#include "configurator/platform_link_constants.h"
#include "util/socket_tcp.h"

using namespace platform_link;

// Moves the inner link to a server announced on the local network. ThreadSearch opens the UDP
// socket, takes one datagram and closes the socket again, round after round until
// m_search_run_flag is cleared. HandleSearchPacket has the datagram decoded and compared with the
// stored address; only a different address or port is saved, connected to and followed by a
// session key request.
bool SearchAnnouncesChange(const std::string &ip, unsigned port, const std::string &stored_ip,
                           unsigned stored_port) {
  return ip != stored_ip || port != stored_port;
}

// Writes ip and port only when it returns true. The dump reads kSearchPacketLen bytes whatever
// received says, so buf must always have that size.
bool SearchPacketTarget(CConfigProtocol &codec, const char *buf, int received, const std::string &stored_ip,
                        unsigned stored_port, std::string &ip, unsigned &port) {
  const std::string hex = CDataConvertUtil::BytesToHexString(buf, kSearchPacketLen);
  LOG_INF(" Receive search datas: %s\r\n", hex.c_str());
  unsigned char ip4[4];
  unsigned int announced_port = 0;
  if (codec.UnpackageSearch(buf, received, ip4, announced_port) != 0) {
    LOG_ERR(" Search server unpackage failed, datas: %s, lenght:20\r\n", hex.c_str());
    return false;
  }
  // Four bytes printed as numbers: the text is always a dotted quad.
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", ip4[0], ip4[1], ip4[2], ip4[3]);
  if (!SearchAnnouncesChange(text, announced_port, stored_ip, stored_port)) {
    LOG_INF(" Set server inner failed, ip: %s, port: %d\r\n", stored_ip.c_str(), static_cast<int>(stored_port));
    return false;
  }
  ip = text;
  port = announced_port;
  return true;
}

void CConfiguratorApi::HandleSearchPacket(char *buf, int received) {
  CParametersConfig *store = CParametersConfig::GetInstance();
  std::string ip;
  unsigned port = 0;
  if (!SearchPacketTarget(*m_config_protocol, buf, received, store->GetServerIPInner(),
                          static_cast<unsigned>(store->GetServerPortInner()), ip, port))
    return;
  // Saved before connecting, because InitIpNew below is given the address read back from the
  // store.
  store->SetServerIPInner(ip);
  store->SetServerPortInner(port);
  if (m_tcp_socket->InitIpNew(store->GetServerIPInner().c_str(), static_cast<unsigned>(store->GetServerPortInner()),
                              kLinkTimeoutS, kInnerKey) != 0) {
    LOG_INF(" Set server inner failed, ip: %s, port: %d, Ip Init failed!\r\n", ip.c_str(), static_cast<int>(port));
    m_tcp_socket->CloseNew(kInnerKey);
    return;
  }
  LOG_INF(" Set server inner success, ip: %s, port: %d\r\n", ip.c_str(), static_cast<int>(port));
  RequestAESKey(kInnerKey);
}

int CConfiguratorApi::ThreadSearch() {
  char buf[kSearchPacketLen];
  while (m_search_run_flag.load()) {
    bool open = m_search_socket.InitRecv(kSearchPort) == 0;
    // The first failed opening is retried at once; each further failure waits kSearchRetryUs.
    // Clearing the run flag also ends this loop, possibly with no open socket, hence the test of
    // open below.
    while (!open && m_search_run_flag.load()) {
      LOG_INF(" Init search socket failed!\r\n");
      open = m_search_socket.InitRecv(kSearchPort) == 0;
      if (!open) m_env->SleepUs(kSearchRetryUs);
    }
    if (open) {
      LOG_INF(" Init search socket success! Port:%d, Version = %s\r\n", static_cast<int>(kSearchPort), "0000");
      // Refilled for each datagram, so the full-length dump of a short one shows fill bytes
      // instead of the previous packet's.
      std::memset(buf, kSearchFill, sizeof buf);
      int ret = m_search_socket.Receive(buf, kSearchPacketLen);
      if (ret < 1) {
        LOG_ERR(" Search server Receive ret <= 0, ret = %d\r\n", ret);
      } else {
        HandleSearchPacket(buf, ret);
      }
    }
    m_search_socket.Close();
  }
  return m_search_socket.Close();
}
