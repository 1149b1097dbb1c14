// The platform command dispatcher fed decrypted frames of every CODE, with
// what it reaches outside the codec standing in: the settings store without a
// configuration tool, a radio that only counts, and client services that keep
// the multi-terminal file in a temporary directory and check server time
// answers. CODE 0x60 and 0x66 start download threads on the link, so their
// payload goes to the URL part's decoder instead (upgrade_url_fuzz.cpp takes
// that one further).
//
// Input: link (1 byte), form (1 byte), then either the whole frame (form bit
// 0 set) or CODE index, SUBCODE, prot_version and the payload behind the
// 22-byte short header.

#include <cstring>
#include <vector>

#include "configurator/config_protocol.h"
#include "configurator/config_protocol_commands.h"
#include "configurator/configurator_tasks.h"
#include "configurator/device_multi_param.h"
#include "configurator/parameters_config.h"
#include "configurator/zor_lora_hooks.h"
#include "fuzz/fuzz_support.h"
#include "zor_lora/uwb_info.h"

namespace {

using namespace platform_link;

class QuietRadio : public CZorLoraHooks {
 public:
  int Init(char *) override { return 0; }
  int StartZorLora() override { return 0; }
  void update_zor_parameter() override {}
  void GetTransceiverHardwareVersioin(char *out2) override { std::memset(out2, 0, 2); }
  void GetTransceiverFirewareVersioin(char *out4) override { std::memset(out4, 0, 4); }
  int wifi_startup() override { return 0; }
  int wifi_shutdown() override { return 0; }
  int request_system_reboot() override { return 0; }
};

class Source : public CConfigProtocolSource {
 public:
  unsigned char GetAESKeyRequest() override { return 2; }
  void GetLanIp(char *out4) override { std::memset(out4, 10, 4); }
  char GetAutoOrNormalMode() override { return 0; }
  unsigned char GetApSendProtocolVersion() override { return 19; }
  void GetTransceiverHardwareVersioin(char *out2) override { std::memset(out2, 0, 2); }
  void GetTransceiverFirewareVersioin(char *out4) override { std::memset(out4, 0, 4); }
};

class Services : public CConfigCommandServices {
 public:
  Services() : m_file(zor_fuzz::TempDir() + "/device_param.bin") {}
  void SetHeartAliveFlag(char) override {}
  void SetRunMessageAliveFlag(char) override {}
  int UpdateDatasDesAddr() override { return 0; }
  int WriteDeviceMultiParam() override {
    return m_file.WriteTable(*zor_fuzz::Store()->GetParamterZorLoraPtr()->m_uwb_info);
  }
  int ReadDeviceMultiParam(char *buf540) override { return m_file.Read(buf540); }
  void SetStationWorkModeCheckFlag(bool) override {}
  void ServerUtcAnswer(char *frame, int len, int &outlen, char socket_key) override {
    gateway_param_t param{};
    ApplyServerUtcAnswer(frame, len, socket_key, 0x5F000000u, param);
    outlen = 0;
  }
  int BootloaderGetFileIdMd5(char *, char *) override { return 0; }
  int BootloaderTcpInit() override { return 0; }

 private:
  CDeviceMultiParam m_file;
};

const unsigned char kCodes[] = {
    CODE_DATA_UPLOAD,        CODE_HEART_BEAT,
    CODE_RUN_MESSAGE,        CODE_UWB_BOOTLOADER,
    CODE_END_DEVICE_FIRMWARE, CODE_SERVER_UTC,
    CODE_UWB_STATUS,         CODE_SEND_DESTINATION,
    CODE_CONFIG_WIRELESS,    CODE_CONFIG_WORK_MODE,
    CODE_CONFIG_MULTI_TERMINAL_PARAM, CODE_CLOSE_CONFIG_WIRELESS,
    CODE_CONFIG_BOOTLOADER,  CODE_ACK_TERMINAL,
    CODE_MAC_CMD,            CODE_CONFIG_NET_WORK_MODE,
    CODE_AP_REBOOT,          CODE_AP_SYSTEM_UPGRADE,
    CODE_CONFIG_AES,         CODE_HEART_ADDRESS,
    CODE_CONFIG_WIFI,        0x02,
};

// The SUBCODE each command expects, so that most built frames get past it.
unsigned char ExpectedSubcode(unsigned char code) {
  switch (code) {
    case CODE_DATA_UPLOAD:
    case CODE_HEART_BEAT:
    case CODE_RUN_MESSAGE:
    case CODE_UWB_BOOTLOADER:
    case CODE_END_DEVICE_FIRMWARE:
    case CODE_SERVER_UTC:
      return 1;
    default:
      return 0;
  }
}

std::vector<uint8_t> BuildFrame(zor_fuzz::Input &in) {
  const unsigned char code = kCodes[in.Byte() % sizeof kCodes];
  const uint8_t sub = in.Byte();
  const uint8_t version = in.Byte();
  std::vector<uint8_t> f = {0x19, 0x18, 0x02, 0, 0, 0, 0, 'I', 0x32, 0, 0, 0, 0, 0, 0, 0, 7, 0xA0, 0};
  f.push_back(code);
  f.push_back(sub < 0xF0 ? ExpectedSubcode(code) : sub);
  f.push_back(version < 0xF0 ? version % 3 : version);
  std::vector<uint8_t> payload = in.Bytes(1024 - f.size());
  f.insert(f.end(), payload.begin(), payload.end());
  const uint32_t body = static_cast<uint32_t>(f.size() - 9);
  f[3] = static_cast<uint8_t>(body >> 24);
  f[4] = static_cast<uint8_t>(body >> 16);
  f[5] = static_cast<uint8_t>(body >> 8);
  f[6] = static_cast<uint8_t>(body);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zor_fuzz::QuietLogs();
  zor_fuzz::Store();
  static QuietRadio radio;
  static Source source;
  static Services services;
  static CConfigProtocol *codec = [] {
    SetZorLoraHooks(&radio);
    CConfigProtocol *c = new CConfigProtocol(&source);
    char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    c->Init(mac);
    c->SetCommandServices(&services);
    return c;
  }();

  zor_fuzz::Input in(data, size);
  const char socket_key = static_cast<char>(1 + in.Byte() % 3);
  const bool raw = (in.Byte() & 1) != 0;
  zor_fuzz::Exact frame(raw ? in.Bytes(1024) : BuildFrame(in));

  const int len = frame.len();
  const unsigned char code = len > 19 ? frame.data()[19] : 0;
  if (code == CODE_CONFIG_BOOTLOADER || code == CODE_AP_SYSTEM_UPGRADE) {
    if (len >= 22) {
      zor_fuzz::Exact payload(frame.data() + 22, static_cast<size_t>(len - 22));
      char url[kUpgradeUrlBufLen];
      CConfigProtocol::UnpackageUpgradeUrl(payload.chars(), payload.len(), url);
    }
    return 0;
  }

  // The receive thread's reply buffer: one frame.
  zor_fuzz::Exact out(std::vector<uint8_t>(1024, 0));
  int outlen = 0;
  codec->UnpackageThrough(frame.chars(), len, out.chars(), outlen, socket_key);
  FUZZ_CHECK(outlen >= 0 && outlen <= kFramePlainMax);
  if (outlen > 0) FUZZ_CHECK(out.data()[0] == 0x19 && out.data()[1] == 0x18);
  return 0;
}
