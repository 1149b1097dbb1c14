#ifndef ZOR_CONFIGURATOR_CONFIGURATOR_UPLINK_H
#define ZOR_CONFIGURATOR_CONFIGURATOR_UPLINK_H

// The settings store's uplink operations (LAN address, 4G modem, heart
// address update) as the platform client calls them, in one place.
namespace configurator_uplink {

int InitIP();
int GetIPInitFlag();
int CheckIsUsing4GNet();     // 0 when the 4G interface holds an address
int CheckIsUsingEtherNet();  // moves the uplink back to Ethernet when eth0.2 has an address
int AutoSwitchNetMode();
int SetOuterOrInnerHeart(char which);
int UpdateHeartBeatDesAddr();

}  // namespace configurator_uplink

#endif
