#include "configurator_uplink.h"

#include "log.h"

// Until the store's uplink code exists the gateway stays on Ethernet with the
// LAN address that the start-up load found; the address update is not made.
namespace configurator_uplink {

int InitIP() { return 0; }
int GetIPInitFlag() { return 1; }
int CheckIsUsing4GNet() { return -1; }
int CheckIsUsingEtherNet() { return 0; }
int AutoSwitchNetMode() { return 0; }
int SetOuterOrInnerHeart(char) { return 0; }
int UpdateHeartBeatDesAddr() {
  LOG_ERR(" Heart address update not available\r\n");
  return -1;
}

}  // namespace configurator_uplink
