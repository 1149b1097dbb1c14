/*
 * Forwards each uplink call to the CParametersConfig singleton and keeps no state of its own.
 * Results pass back unchanged, except in SetOuterOrInnerHeart.
 */
#include "configurator/configurator_uplink.h"

#include "configurator/parameters_config.h"

namespace configurator_uplink {

int InitIP() { return CParametersConfig::GetInstance()->InitIP(); }
int GetIPInitFlag() { return CParametersConfig::GetInstance()->GetIPInitFlag(); }
int CheckIsUsing4GNet() { return CParametersConfig::GetInstance()->CheckIsUsing4GNet(); }
int CheckIsUsingEtherNet() { return CParametersConfig::GetInstance()->CheckIsUsingEtherNet(); }
int AutoSwitchNetMode() { return CParametersConfig::GetInstance()->AutoSwitchNetMode(); }
// The 0 is fixed and says nothing about whether the store accepted the choice.
int SetOuterOrInnerHeart(char which) {
  CParametersConfig::GetInstance()->SetOuterOrInnerHeart(which);
  return 0;
}
int UpdateHeartBeatDesAddr() { return CParametersConfig::GetInstance()->UpdateHeartBeatDesAddr(); }

}  // namespace configurator_uplink
