// The dispatcher's view of the process's platform client.

#include "configurator/config_protocol_commands.h"
#include "configurator/configurator_api.h"
#include "configurator/device_multi_param.h"
#include "configurator/parameters_config.h"
#include "configurator/platform_link_constants.h"

namespace {

class CClientCommandServices : public CConfigCommandServices {
 public:
  void SetHeartAliveFlag(char socket_key) override {
    CConfiguratorApi::GetInstance()->SetHeartAliveFlag(socket_key, true);
  }
  void SetRunMessageAliveFlag(char socket_key) override {
    CConfiguratorApi::GetInstance()->SetRunMessageAliveFlag(socket_key, true);
  }
  int UpdateDatasDesAddr() override { return CConfiguratorApi::GetInstance()->UpdateDatasDesAddr(); }
  int WriteDeviceMultiParam() override {
    CParametersConfig *store = CParametersConfig::GetInstance();
    return CDeviceMultiParam(store->GetDeviceParamPath()).WriteTable(*store->GetParamterZorLoraPtr()->m_uwb_info);
  }
  int ReadDeviceMultiParam(char *buf540) override {
    return CDeviceMultiParam(CParametersConfig::GetInstance()->GetDeviceParamPath()).Read(buf540);
  }
  void SetStationWorkModeCheckFlag(bool value) override {
    CConfiguratorApi::GetInstance()->GetLinkState().m_station_work_mode_check_flag.store(value);
  }
  void ServerUtcAnswer(char *frame, int len, int &outlen, char socket_key) override {
    CConfiguratorApi::GetInstance()->Ack_of_server_utc_req_cb(frame, len, frame + platform_link::kShortHeaderLen, outlen,
                                                              socket_key);
  }
};

}  // namespace

CConfigCommandServices *DefaultConfigCommandServices() {
  static CClientCommandServices services;
  return &services;
}
