// Command dispatcher. For now it notes the answers that keep the links alive
// (heartbeat and run message); the platform's commands and their replies are
// handled here as their handlers arrive.

#include "config_protocol.h"
#include "configurator_api.h"
#include "log.h"
#include "platform_link_constants.h"

using namespace platform_link;

int CConfigProtocol::UnpackageThrough(char *in, int len, char *, int &outlen, char socket_key) {
  outlen = 0;
  if (len < kShortHeaderLen) {
    LOG_ERR("In UnpackageThrough frame too short, len = %d\r\n", len);
    return 0;
  }
  unsigned char code = static_cast<unsigned char>(in[kOffShortCode]);
  unsigned char subcode = static_cast<unsigned char>(in[kOffShortSubcode]);
  signed char version = static_cast<signed char>(in[kOffShortProtVersion]);
  if (version >= kProtVersionLimit) return 0;
  if (subcode != GET_RESPOND) return 0;
  if (code == kCodeHeartbeat)
    CConfiguratorApi::GetInstance()->SetHeartAliveFlag(socket_key, true);
  else if (code == kCodeRunMessage)
    CConfiguratorApi::GetInstance()->SetRunMessageAliveFlag(socket_key, true);
  return 0;
}
