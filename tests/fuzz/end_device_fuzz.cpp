// End-device frames: the frame codec alone (a frame, its MAC command, and
// the MAC answer, period-report answer and broadcast built from what it
// decoded, each of which must carry a right CRC and decode again), and the
// radio object's interaction steps around it: a code 7 message from the
// transceiver (link, answers, forwarding) and a platform frame for a device.
//
// Input: up to four messages, each: form (1 byte: bits 0..1 the step, bit 2
// the CRC left as it came instead of made right, bit 3 the frame's cell and
// gateway left as they came instead of the gateway's own), RSSI and the
// frame length byte's offset (2 bytes, device messages), command index (1
// byte, platform frames), the frame's length (1 byte) and the frame; behind a
// frame for the codec alone, the parameter blocks for its answers.

#include <zmq.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "configurator/parameters_config.h"
#include "fuzz/fuzz_support.h"
#include "zor_lora/lora_frame_parse.h"
#include "zor_lora/parameter_zor_lora.h"
#include "zor_lora/uwb_info.h"
#include "zor_lora/zor_lora_api.h"
#include "zor_lora/zor_lora_interact.h"

namespace {

constexpr uint16_t kCell = 0x0102;
constexpr uint16_t kGateway = 0x0304;
constexpr int kMessagesMax = 4;

class Services : public CInteractServices {
 public:
  bool GetSyncFlag() override { return true; }
  time_t Now() override { return 0x5F000000; }
  int ReloadCustomParam(CParametersConfig *, CUWBInfo &) override { return 0; }
  uint8_t ReceiveOtaData(const uint8_t *, uint32_t offset, uint8_t len, uint8_t *out) override {
    std::memset(out, static_cast<int>(offset & 0xFF), len);
    return (offset & 1) != 0 ? len : 0;
  }
  void EvidenceReport(CParametersConfig *, const uint8_t *frame, uint32_t len, uint8_t, uint8_t) override {
    // The whole frame must be readable.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  }
};

struct Radio {
  Radio() {
    CParametersConfig *store = zor_fuzz::Store();
    CUWBInfo *info = store->GetParamterZorLoraPtr()->m_uwb_info.get();
    info->uwb_cell_number = kCell;
    info->uwb_gateway_number = kGateway;
    const std::string &dir = zor_fuzz::TempDir();
    ZorLoraOptions o;
    o.store = store;
    o.serial_path = "/nonexistent/ttyS1";
    o.reboot_log_path = dir + "/";
    o.gpio_reset_path = dir + "/gpio4";
    o.gpio_wifi_led_path = dir + "/gpio44";
    o.reboot_command = "/nonexistent/reboot";
    o.wifi_command = "/nonexistent/wifi";
    o.iwconfig_command = "/nonexistent/iwconfig";
    o.transceiver_image_dir = dir;
    api = new CZorLoraApi(o);
    api->SetInteractServices(&services);
    ctx = zmq_ctx_new();
    pull = zmq_socket(ctx, ZMQ_PULL);
    zmq_bind(pull, "inproc://end_device_fuzz");
    push = zmq_socket(ctx, ZMQ_PUSH);
    zmq_connect(push, "inproc://end_device_fuzz");
  }
  // The commands queued for the transceiver, freed as the sender would.
  void Drain() {
    CZorLoraFrameCodec::Cmd_t cmd;
    while (zmq_recv(pull, &cmd, sizeof cmd, ZMQ_DONTWAIT) == static_cast<int>(sizeof cmd)) {
      if (cmd.data != nullptr && cmd.len != 0) free(cmd.data);
    }
  }
  Services services;
  CZorLoraApi *api;
  void *ctx, *pull, *push;
};

// A built frame carries a right CRC; the MAC answer and the broadcast are
// frames the codec itself reads (the period-report answer has a header of
// its own, which only devices read).
void CheckBuilt(uint8_t *frame, uint16_t len, int rc, bool readable) {
  if (rc != 0) {
    FUZZ_CHECK(frame == nullptr);
    return;
  }
  FUZZ_CHECK(frame != nullptr && len >= 2);
  const uint16_t crc = zor_fuzz::Crc16AugCcitt(frame, len - 2u);
  FUZZ_CHECK(frame[len - 2] == (crc >> 8) && frame[len - 1] == (crc & 0xFF));
  if (readable) {
    zor_fuzz::Exact copy(frame, len);
    CLoraFrameParse again;
    FUZZ_CHECK(again.lora_frame_parse(copy.data(), static_cast<uint16_t>(copy.len())) == 0);
  }
  free(frame);
}

void Codec(zor_fuzz::Input &in, zor_fuzz::Exact &frame) {
  CLoraFrameParse parser;
  if (parser.lora_frame_parse(frame.data(), static_cast<uint16_t>(frame.len())) != 0) return;
  uint8_t mac[4];
  parser.get_frame_dev_mac_addr(mac);
  (void)parser.get_dev_type();
  (void)parser.get_frame_count();
  (void)parser.get_dev_gateway_cfg_cnt();
  (void)parser.get_frame_gateway_param_req();
  const uint8_t *payload = parser.get_fram_payload();
  const unsigned payload_len = parser.get_frame_payload_len();
  if (parser.get_frame_type() != LORA_FRAME_TYPE_BROADCAST) {
    FUZZ_CHECK(payload >= frame.data() && payload + payload_len <= frame.data() + frame.len());
  }

  CLoraFrameParse::mac_cmd_t cmd{};
  const bool has_cmd = parser.mac_cmd_parse(&cmd) == 0;
  if (has_cmd && cmd.len != 0) FUZZ_CHECK(cmd.data >= payload && cmd.data + cmd.len <= payload + payload_len);
  uint8_t *out = nullptr;
  uint16_t out_len = 0;
  if (has_cmd) {
    int rc = parser.serialize_mac_ack(&cmd, &out, &out_len);
    CheckBuilt(out, out_len, rc, true);
    out = nullptr;
  }

  gateway_param_t param{};
  param.config_state = in.Byte();
  param.len = in.Byte();
  in.Fill(param.data, sizeof param.data);
  dev_custom_param_t custom{};
  custom.dev_type = in.Byte();
  custom.len = in.Byte();
  custom.config_state = in.Byte();
  in.Fill(custom.data, sizeof custom.data);
  int rc = parser.serialize_prd_rpt_ack(&param, has_cmd ? &cmd : nullptr, in.Bool() ? &custom : nullptr, &out,
                                       &out_len);
  CheckBuilt(out, out_len, rc, false);
  out = nullptr;
  std::vector<uint8_t> raw = in.Bytes(in.Byte());
  rc = parser.serialize_prd_rpt_ack(raw.data(), static_cast<uint8_t>(raw.size()), has_cmd ? &cmd : nullptr, &out,
                                    &out_len);
  CheckBuilt(out, out_len, rc, false);
  out = nullptr;
  rc = parser.serialize_broadcast(&out, &out_len);
  CheckBuilt(out, out_len, rc, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zor_fuzz::QuietLogs();
  static Radio *radio = new Radio();
  zor_fuzz::Input in(data, size);
  std::vector<std::vector<uint8_t>> devices;
  for (int m = 0; m < kMessagesMax && in.Left() > 0; ++m) {
    const uint8_t form = in.Byte();
    const uint8_t rssi = in.Byte();
    const uint8_t len_fix = in.Byte();
    const uint8_t index = in.Byte();
    std::vector<uint8_t> f = in.Bytes(in.Byte());
    if ((form & 8) == 0 && f.size() >= 9) {
      f[5] = kCell >> 8;
      f[6] = kCell & 0xFF;
      f[7] = kGateway >> 8;
      f[8] = kGateway & 0xFF;
    }
    if ((form & 4) == 0 && f.size() >= 2) {
      const uint16_t crc = zor_fuzz::Crc16AugCcitt(f.data(), f.size() - 2);
      f[f.size() - 2] = static_cast<uint8_t>(crc >> 8);
      f[f.size() - 1] = static_cast<uint8_t>(crc);
    }
    if (f.size() >= 13) devices.emplace_back(f.begin() + 9, f.begin() + 13);

    switch (form & 3) {
      case 0:
      case 3: {
        zor_fuzz::Exact frame(f);
        Codec(in, frame);
        break;
      }
      case 1: {
        // The transceiver's message: channel, RSSI, frame length, frame; the
        // length byte is usually right.
        const size_t n = f.size() + 3;
        uint8_t *msg = static_cast<uint8_t *>(malloc(n));
        msg[0] = 36;
        msg[1] = rssi;
        msg[2] = static_cast<uint8_t>(f.size() + (len_fix < 0xF0 ? 0 : len_fix));
        if (!f.empty()) std::memcpy(msg + 3, f.data(), f.size());
        radio->api->HandleDeviceMsg(data_msg_t{msg, static_cast<uint32_t>(n)}, radio->push);
        break;
      }
      case 2: {
        uint8_t *msg = static_cast<uint8_t *>(malloc(f.empty() ? 1 : f.size()));
        if (!f.empty()) std::memcpy(msg, f.data(), f.size());
        radio->api->HandleNetMsg(net_cmd_t{static_cast<uint8_t>(index % 8), 0, static_cast<uint16_t>(f.size()), msg},
                                 radio->push);
        break;
      }
    }
    radio->Drain();
  }
  // Commands still waiting for their devices end with the input. (The
  // record's pointers sit unaligned in its packed layout, where the leak
  // checker does not look for them.)
  for (const std::vector<uint8_t> &mac : devices) radio->api->erase_net_mac_cmd(mac.data());
  FUZZ_CHECK(radio->api->GetNetMacCmdCount() == 0);
  return 0;
}
