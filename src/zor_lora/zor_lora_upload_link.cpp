// The real data link of the upload; kept apart so that the upload cycle's
// tests link without the platform client.

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

#include "configurator/configurator_api.h"
#include "configurator/parameters_config.h"
#include "util/data_convert_util.h"
#include "util/platform_wire.h"
#include "util/socket_tcp.h"
#include "zor_lora/zor_lora_upload.h"

using namespace zor_lora;

CUploadLink::PeerState CDataUploadLink::GetPeerState() {
  int fd = CParametersConfig::GetInstance()->GetSocketFd(platform_link::kDataKey);
  if (fd <= 0) return PeerState::kOpen;  // no link: the send fails and reopens it
  pollfd p{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
  if (poll(&p, 1, 0) <= 0 || (p.revents & POLLNVAL) != 0) return PeerState::kOpen;
  // A peek leaves every byte to the receive loop, which reads the same link.
  char byte;
  ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return PeerState::kClosed;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? PeerState::kOpen : PeerState::kClosed;
  return (p.revents & (POLLRDHUP | POLLHUP)) != 0 ? PeerState::kClosing : PeerState::kOpen;
}

int CDataUploadLink::SendDatasNew(char *data, int len) { return m_socket->SendDatasNew(platform_link::kDataKey, data, len); }

int CDataUploadLink::Reopen(const std::string &address, unsigned port) {
  m_socket->CloseNew(platform_link::kDataKey);
  if (CDatasCheck::IsIPAddress(address) == 0)
    return m_socket->InitIpNew(address.c_str(), port, kUploadReopenTimeoutS, platform_link::kDataKey);
  return m_socket->InitHostNew(address.c_str(), port, kUploadReopenTimeoutS, platform_link::kDataKey);
}

int CDataUploadLink::RequestAESKey() { return CConfiguratorApi::GetInstance()->RequestAESKey(platform_link::kDataKey); }

int ZorLoraUploadThread(CDatasBuffer &buffer, CPacketProtocolZorLora &builder, CSocketTcp *socket,
                        const std::atomic<uint8_t> &run_flag) {
  CDataUploadLink link(socket);
  CUploadClock clock;
  CZorLoraUpload upload(buffer, builder, link, clock, *CParametersConfig::GetInstance()->GetParamterZorLoraPtr());
  return upload.ThreadTimer(run_flag);
}
