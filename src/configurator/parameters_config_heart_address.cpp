// Reconnection of the outer and inner links to the server addresses that the
// platform's heart address command stored. Apart from the messages because it
// drives the platform client's links.

#include <string>

#include "configurator/configurator_api.h"
#include "configurator/parameters_config.h"
#include "configurator/platform_link_constants.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "util/socket_tcp.h"

using namespace platform_link;

namespace {
constexpr unsigned kHeartAddressTimeoutS = 10;
}

int CParametersConfig::UpdateHeartBeatDesAddr() {
  CConfiguratorApi *client = CConfiguratorApi::GetInstance();
  CSocketTcp *tcp = client->GetSocketTcpPtr();
  struct Link {
    char socket_key;
    std::string address;
    unsigned port;
    const char *failure;
  };
  const Link links[] = {
      {kInnerKey, GetServerIPInner(), static_cast<unsigned>(GetServerPortInner()),
       " Update heart beat inner, init ip err!\r\n"},
      {kOuterKey, GetServerIPOuter(), static_cast<unsigned>(GetServerPortOuter()),
       " Update heart beat outer, init ip err!\r\n"},
  };
  for (const Link &link : links) {
    int ret = CDatasCheck::IsIPAddress(link.address) == 0
                  ? tcp->InitIpNew(link.address.c_str(), link.port, kHeartAddressTimeoutS, link.socket_key)
                  : tcp->InitHostNew(link.address.c_str(), link.port, kHeartAddressTimeoutS, link.socket_key);
    if (ret != 0) {
      LOG_ERR("%s", link.failure);
      tcp->CloseNew(link.socket_key);
    } else {
      client->RequestAESKey(link.socket_key);
    }
  }
  return 0;
}
