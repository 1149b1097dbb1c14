// The dispatcher's view of the process's platform client.

#include "configurator/config_protocol_commands.h"
#include "configurator/configurator_api.h"
#include "configurator/platform_link_constants.h"

namespace {

// Forwards each command service to the client singleton, looked up again on every call, so the
// adapter holds no state and one instance can serve all callers. Results pass back unchanged; the
// adapter adds only what the handlers do not supply, such as the true flag value or the payload
// pointer.
class CClientCommandServices : public CConfigCommandServices {
 public:
  void SetHeartAliveFlag(char socket_key) override {
    CConfiguratorApi::GetInstance()->SetHeartAliveFlag(socket_key, true);
  }
  void SetRunMessageAliveFlag(char socket_key) override {
    CConfiguratorApi::GetInstance()->SetRunMessageAliveFlag(socket_key, true);
  }
  int UpdateDatasDesAddr() override { return CConfiguratorApi::GetInstance()->UpdateDatasDesAddr(); }
  int WriteDeviceMultiParam() override { return CConfiguratorApi::GetInstance()->WriteDeviceMultiParam(); }
  int ReadDeviceMultiParam(char *buf540) override { return CConfiguratorApi::GetInstance()->ReadDeviceMultiParam(buf540); }
  void SetStationWorkModeCheckFlag(bool value) override {
    CConfiguratorApi::GetInstance()->GetStationWorkModeCheckFlag()->store(value);
  }
  // The client wants the payload apart from the frame, so the pointer is moved past the short
  // header here. The len passed on still counts the whole frame.
  void ServerUtcAnswer(char *frame, int len, int &outlen, char socket_key) override {
    CConfiguratorApi::GetInstance()->Ack_of_server_utc_req_cb(frame, len, frame + platform_link::kShortHeaderLen, outlen,
                                                              socket_key);
  }
  int BootloaderGetFileIdMd5(char *file_id32, char *file_md5_33) override {
    return CConfiguratorApi::GetInstance()->BootloaderGetFileIdMd5(file_id32, file_md5_33);
  }
  int BootloaderTcpInit() override { return CConfiguratorApi::GetInstance()->BootloaderTcpInit(); }
};

}  // namespace

// The instance is built on the first call and lives until the process ends, so callers must not
// delete the pointer.
CConfigCommandServices *DefaultConfigCommandServices() {
  static CClientCommandServices services;
  return &services;
}
