// Test program for the device sandbox: the settings store and the radio
// object alone, started as zor starts them, without the platform link.
// Arguments: a FIFO whose lines stand in for the platform, then optionally
// "no-identity" (the device MAC is never read and stays all zero). Lines:
//   set KEY VALUE   a radio setting changed in memory, as a platform command does
//   reboot          the platform's reboot command
//   sync 0|1        the platform client's clock synchronisation state
//   custom T STATE DEV_TYPE HEX
//                   custom parameter record of device type T (and its backup)
//   net INDEX HEX   an end-device frame for a device on "inproc://data_frm_net"
//   platform HEX    a platform frame (clear) through the command dispatcher
// Every report record pushed into the record buffer is printed as
// "harness: record HEX".
// Never run it outside the sandbox: it writes GPIO files and runs "reboot".

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <mutex>
#include <vector>
#include <zmq.h>

#include "configurator/config_protocol.h"
#include "configurator/configurator_api.h"
#include "configurator/parameters_config.h"
#include "configurator/settings_keys.h"
#include "configurator/zor_lora_hooks.h"
#include "util/data_convert_util.h"
#include "zor_lora/parameter_zor_lora.h"
#include "zor_lora/platform_ota.h"
#include "zor_lora/report_records.h"
#include "zor_lora/zor_lora_api.h"

namespace {

bool SetByName(CParametersConfig *store, const std::string &name, uint32_t value) {
  for (int i = 0; i < kSettingsKeyCount; ++i) {
    SettingsKeyId id = static_cast<SettingsKeyId>(i);
    if (name == GetSettingsKey(id).name) {
      store->SaveSettingsKey(id, value);
      return true;
    }
  }
  return false;
}

std::vector<unsigned char> FromHex(const std::string &hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The radio object's hooks, with every pushed report record shown on the way.
class RecordingHooks : public CZorLoraHooks {
 public:
  explicit RecordingHooks(CZorLoraHooks *inner) : m_inner(inner) {}
  int Init(char *mac) override { return m_inner->Init(mac); }
  int StartZorLora() override { return m_inner->StartZorLora(); }
  void update_zor_parameter() override { m_inner->update_zor_parameter(); }
  void GetTransceiverHardwareVersioin(char *out2) override { m_inner->GetTransceiverHardwareVersioin(out2); }
  void GetTransceiverFirewareVersioin(char *out4) override { m_inner->GetTransceiverFirewareVersioin(out4); }
  int wifi_startup() override { return m_inner->wifi_startup(); }
  int wifi_shutdown() override { return m_inner->wifi_shutdown(); }
  int request_system_reboot() override { return m_inner->request_system_reboot(); }
  unsigned char GetChannelBusyState() override { return m_inner->GetChannelBusyState(); }
  void *GetZmqContext() override { return m_inner->GetZmqContext(); }
  int PushTivInfo(const CTivInfo &info) override {
    printf("harness: record %s\n", CDataConvertUtil::BytesToHexString(info.m_uwb_raw + 1, info.m_uwb_raw[0]).c_str());
    return m_inner->PushTivInfo(info);
  }

 private:
  CZorLoraHooks *m_inner;
};

void SetCustom(CParametersConfig *store, int type, int state, uint32_t dev_type, const std::vector<unsigned char> &data) {
  CUWBInfo &info = *store->GetParamterZorLoraPtr()->m_uwb_info;
  std::lock_guard<std::mutex> lock(info.CustomParamMutex());
  dev_custom_param_t &r = info.dev_custom_param[type];
  r.config_state = static_cast<uint8_t>(state);
  r.dev_type = dev_type;
  r.len = static_cast<uint8_t>(data.size() < sizeof r.data ? data.size() : sizeof r.data);
  memcpy(r.data, data.data(), r.len);
  memcpy(info.dev_custom_param_backup, info.dev_custom_param, sizeof info.dev_custom_param);
}

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  ZorLoraInstallHooks();
  InstallPlatFormOTAStarter();
  static RecordingHooks recording(GetZorLoraHooks());
  SetZorLoraHooks(&recording);
  if (!(argc > 2 && std::strcmp(argv[2], "no-identity") == 0))
    CParametersConfig::RegisterIdentityHook(&CParametersConfig::LoadDeviceIdentity);
  CParametersConfig *store = CParametersConfig::GetInstance();
  store->Init();
  char mac[6];
  store->GetDeviceMac(mac);
  CZorLoraApi *radio = CZorLoraApi::GetInstance();
  printf("harness: radio Init %d\n", radio->Init(mac));
  radio->StartZorLora();
  printf("harness: started\n");
  void *net_skt = nullptr;
  CConfigProtocol dispatcher;
  if (argc < 2) {
    for (;;) pause();
  }
  // Opened for reading and writing, the FIFO never reaches its end between two
  // writers, so no line is lost to a close while the next writer is already in.
  std::fstream fifo(argv[1], std::ios::in | std::ios::out);
  for (;;) {
    std::string line;
    while (std::getline(fifo, line)) {
      std::istringstream in(line);
      std::string word, key;
      in >> word;
      if (word == "set") {
        uint32_t value = 0;
        in >> key >> value;
        bool ok = SetByName(store, key, value);
        radio->update_zor_parameter();
        printf("harness: set %s %u %s\n", key.c_str(), value, ok ? "done" : "unknown");
      } else if (word == "reboot") {
        printf("harness: reboot request %d\n", radio->request_system_reboot());
      } else if (word == "sync") {
        int on = 0;
        in >> on;
        CConfiguratorApi::GetInstance()->m_sync_flag = on != 0;
        printf("harness: sync %d\n", on);
      } else if (word == "custom") {
        int type = 0, state = 0;
        uint32_t dev_type = 0;
        std::string hex;
        in >> type >> state >> dev_type >> hex;
        if (type >= 0 && type < kDevCustomParamCount) SetCustom(store, type, state, dev_type, FromHex(hex));
        printf("harness: custom %d\n", type);
      } else if (word == "net") {
        int index = 0;
        std::string hex;
        in >> index >> hex;
        if (net_skt == nullptr) {
          net_skt = zmq_socket(radio->GetZmqContext(), ZMQ_PAIR);
          zmq_connect(net_skt, "inproc://data_frm_net");
        }
        std::vector<unsigned char> frame = FromHex(hex);
        unsigned char *copy = static_cast<unsigned char *>(malloc(frame.size()));
        memcpy(copy, frame.data(), frame.size());
        net_cmd_t msg{static_cast<uint8_t>(index), 0, static_cast<uint16_t>(frame.size()), copy};
        if (zmq_send(net_skt, &msg, sizeof msg, 0) != static_cast<int>(sizeof msg)) free(copy);
        printf("harness: net %d\n", index);
      } else if (word == "platform") {
        std::string hex;
        in >> hex;
        std::vector<unsigned char> frame = FromHex(hex);
        frame.resize(frame.size() + 16);
        char reply[1024];
        int reply_len = 0;
        int rc = dispatcher.UnpackageThrough(reinterpret_cast<char *>(frame.data()), static_cast<int>(frame.size() - 16),
                                             reply, reply_len, 1);
        printf("harness: platform %d\n", rc);
      }
    }
    usleep(100 * 1000);
  }
}
