#include "configurator_uplink.h"

#include "parameters_config.h"

namespace configurator_uplink {

int InitIP() { return CParametersConfig::GetInstance()->InitIP(); }
int GetIPInitFlag() { return CParametersConfig::GetInstance()->GetIPInitFlag(); }
int CheckIsUsing4GNet() { return CParametersConfig::GetInstance()->CheckIsUsing4GNet(); }
int CheckIsUsingEtherNet() { return CParametersConfig::GetInstance()->CheckIsUsingEtherNet(); }
int AutoSwitchNetMode() { return CParametersConfig::GetInstance()->AutoSwitchNetMode(); }
int SetOuterOrInnerHeart(char which) {
  CParametersConfig::GetInstance()->SetOuterOrInnerHeart(which);
  return 0;
}
int UpdateHeartBeatDesAddr() {
  // The heart address command and its update come with the command handlers.
  return -1;
}

}  // namespace configurator_uplink
