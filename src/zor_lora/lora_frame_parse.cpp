/*
 * Received bytes pass through lora_frame_parse, which checks them and keeps a copy of the header;
 * the getters then pick bit fields out of that copy and mac_cmd_parse reads the command from the
 * payload. The MAC and period-report answers echo parts of the same saved header, so they must
 * follow the parse of the frame they answer, on the same object. The broadcast needs no parsed
 * frame and is built from the settings and the device MAC. Each builder works out the length,
 * allocates a zeroed block, fills it and adds the CRC last.
 */
#include "zor_lora/lora_frame_parse.h"

#include <cstdlib>
#include <cstring>

#include "configurator/parameters_config.h"
#include "util/crc.h"
#include "util/data_convert_util.h"
#include "util/log.h"

using namespace zor_lora;

namespace {

class StoreLoraFrameSource : public CLoraFrameSource {
 public:
  CUWBInfo *GetUWBInfo() override {
    return CParametersConfig::GetInstance()->GetParamterZorLoraPtr()->m_uwb_info.get();
  }
  void GetDeviceMac(unsigned char *out6) override {
    CParametersConfig::GetInstance()->GetDeviceMac(reinterpret_cast<char *>(out6));
  }
};

// The CRC over everything before the last two bytes, most significant first.
inline void PutCrc(uint8_t *frame, uint16_t len) {
  // len is the length of the whole frame: for the 45-byte broadcast the CRC covers bytes 0 to 42
  // and lands in bytes 43 and 44.
  PutBe16(frame + len - kCrcLen, GetCRC16CCITTResultByCPU(frame, len - kCrcLen));
}

uint8_t *AllocFrame(uint16_t len) {
  uint8_t *p = static_cast<uint8_t *>(malloc(len));
  if (p == nullptr) {
    LOG_ERR("Malloc serialize data buffer failed !\r\n");
    return nullptr;
  }
  // Bytes that a builder does not write go on the air as zero instead of old heap contents.
  memset(p, 0, len);
  return p;
}

// Bytes of a custom record that can go on the air: a length above the data
// area means the record is damaged, and the area is all it can carry.
inline uint8_t CustomLen(const dev_custom_param_t &custom) {
  return custom.len > kDevCustomParamDataSize ? static_cast<uint8_t>(kDevCustomParamDataSize) : custom.len;
}

}  // namespace

CLoraFrameSource *DefaultLoraFrameSource() {
  static StoreLoraFrameSource source;
  return &source;
}

CLoraFrameParse::CLoraFrameParse() : CLoraFrameParse(DefaultLoraFrameSource()) {}

// A null source is replaced by the default one, so the builders use m_source without a check.
CLoraFrameParse::CLoraFrameParse(CLoraFrameSource *source)
    : m_source(source != nullptr ? source : DefaultLoraFrameSource()),
      m_frame_type(0),
      m_header{},
      m_counter{},
      m_payload(nullptr) {}

// The checks run from the outside in: length, CRC, format, type, then the inner lengths. The saved
// header, counter and payload position change only after a device frame has passed them, so a
// rejected frame leaves the previous ones in place.
int CLoraFrameParse::lora_frame_parse(const uint8_t *frame, uint16_t len) {
  if (frame == nullptr || len == 0) return -1;
  // Without this, the CRC position computed below would lie before the buffer.
  if (len < kCrcLen) {
    LOG_ERR("Frame length %u is too short !\r\n", static_cast<unsigned>(len));
    return -1;
  }
  const uint16_t get_crc = GetBe16(frame + len - 2);
  const uint16_t cal_crc = GetCRC16CCITTResultByCPU(frame, len - kCrcLen);
  if (get_crc != cal_crc) {
    LOG_ERR("Check frame CRC failed !\n get_crc: 0X%04X\n cal_crc: 0X%04X\r\n", get_crc, cal_crc);
    return -1;
  }
  // Byte 0 holds the format in its upper five bits and the frame type in the lower three.
  if ((frame[0] >> 3) != kLoraFrameFormat) {
    LOG_ERR("Frame format not support %02X !\r\n", frame[0] & 0xF8);
    return -1;
  }
  const uint8_t type = frame[0] & 0x07;
  if (type >= 3 && type != LORA_FRAME_TYPE_NOT_SUPPORTED) {
    LOG_ERR("Frame type not support %02X !\r\n", type);
    return -1;
  }
  // The type is kept although the parse fails, so get_frame_type can report it.
  if (type == LORA_FRAME_TYPE_NOT_SUPPORTED) {
    m_frame_type = type;
    LOG_ERR("Not support now !\r\n");
    return -1;
  }
  // A broadcast is accepted on its CRC, format and type alone; its contents are not decoded.
  if (type == LORA_FRAME_TYPE_BROADCAST) {
    m_frame_type = type;
    return 0;
  }

  // A device frame: its header, its payload and the trailer must all lie
  // inside the frame before any of them is read.
  const size_t header_len = type == LORA_FRAME_TYPE_MAC ? kMacFrameHeaderLen : kPeriodReportHeaderLen;
  // Also makes the reads of bytes 2, 13 and 14 below stay inside the frame.
  if (len < header_len + kDeviceFrameTrailerLen) {
    LOG_ERR("Frame length %u is too short for its header !\r\n", static_cast<unsigned>(len));
    return -1;
  }
  const uint8_t b2 = frame[2], b13 = frame[13], b14 = frame[14];
  // The eight-bit length is scattered, with its low six bits in byte 13. For a length of 200 (128
  // + 64 + 8), byte 13 carries 8 in both frame types; a MAC frame then has bits 2 and 0 of byte 2
  // set, a period report bits 0 and 5 of byte 14.
  const unsigned payload_len =
      type == LORA_FRAME_TYPE_MAC
          ? (((b2 >> 2) & 1u) << 7) | ((b2 & 1u) << 6) | (b13 & 0x3Fu)
          : ((b14 & 1u) << 7) | (((b14 >> 5) & 1u) << 6) | (b13 & 0x3Fu);
  // A frame longer than its parts is accepted, since only a payload reaching into the trailer or
  // beyond is refused.
  if (header_len + payload_len + kDeviceFrameTrailerLen > len) {
    LOG_ERR("Frame payload length %u does not fit frame length %u !\r\n", payload_len, static_cast<unsigned>(len));
    return -1;
  }

  if (type == LORA_FRAME_TYPE_MAC) {
    LOG_INF("The frame is MAC frame, parsing ......\r\n");
  } else {
    LOG_INF("The frame is device period report frame, parsing ......\r\n");
  }
  m_frame_type = type;
  // A MAC header is shorter than the array, so clearing it first keeps bytes of an earlier period
  // report from remaining behind it.
  memset(m_header, 0, sizeof m_header);
  memcpy(m_header, frame, header_len);
  m_payload = frame + header_len;
  // The counter opens the trailer and is located from the frame's end, not from the end of the
  // payload.
  memcpy(m_counter, frame + len - kDeviceFrameTrailerLen, sizeof m_counter);
  return 0;
}

// Four bits, 3 to 6, of a byte whose position depends on the frame type: 0x2A gives device type 5.
uint8_t CLoraFrameParse::get_dev_type() const {
  if (m_frame_type == LORA_FRAME_TYPE_MAC) return (m_header[14] >> 3) & 0x0F;
  if (m_frame_type == LORA_FRAME_TYPE_PERIOD_REPORT) return (m_header[16] >> 3) & 0x0F;
  return 0;
}

// Must split the bits exactly as lora_frame_parse does, because mac_cmd_parse relies on this value
// being the length that was checked against the frame.
uint8_t CLoraFrameParse::get_frame_payload_len() const {
  const uint8_t b2 = m_header[2], b13 = m_header[13], b14 = m_header[14];
  if (m_frame_type == LORA_FRAME_TYPE_MAC)
    return static_cast<uint8_t>((((b2 >> 2) & 1) << 7) | ((b2 & 1) << 6) | (b13 & 0x3F));
  if (m_frame_type == LORA_FRAME_TYPE_PERIOD_REPORT)
    return static_cast<uint8_t>(((b14 & 1) << 7) | (((b14 >> 5) & 1) << 6) | (b13 & 0x3F));
  return 0;
}

uint8_t CLoraFrameParse::get_dev_gateway_cfg_cnt() const {
  return m_frame_type == LORA_FRAME_TYPE_PERIOD_REPORT ? m_header[15] : 0;
}

// Shares byte 13 with the low payload length bits; without a device frame the result is 1.
uint8_t CLoraFrameParse::get_reply_type() const { return IsDeviceFrame() ? (m_header[13] >> 6) : 1; }

// 0xFFFF stands for "no device frame parsed", here and in the gateway number below.
uint16_t CLoraFrameParse::get_frame_cell_number() const {
  return IsDeviceFrame() ? GetBe16(m_header + 5) : 0xFFFF;
}

uint16_t CLoraFrameParse::get_frame_gateway_number() const {
  return IsDeviceFrame() ? GetBe16(m_header + 7) : 0xFFFF;
}

void CLoraFrameParse::get_frame_dev_mac_addr(uint8_t *out4) const {
  // out4 keeps its old contents when the last frame was not a device frame.
  if (out4 != nullptr && IsDeviceFrame()) memcpy(out4, m_header + 9, 4);
}

// A MAC frame carries 16 bits, high byte first. A period report carries 12: byte 4 is the upper
// part and the high nibble of byte 3 the lower, so byte 4 = 0x12 and byte 3 = 0x30 give 0x123.
uint16_t CLoraFrameParse::get_frame_count() const {
  if (m_frame_type == LORA_FRAME_TYPE_MAC) return GetBe16(m_header + 3);
  if (m_frame_type == LORA_FRAME_TYPE_PERIOD_REPORT)
    return static_cast<uint16_t>(m_header[4] * 16 + (m_header[3] >> 4));
  return 0;
}

uint8_t CLoraFrameParse::get_frame_gateway_param_req() const {
  return m_frame_type == LORA_FRAME_TYPE_PERIOD_REPORT ? (m_header[14] >> 7) : 0;
}

int CLoraFrameParse::mac_cmd_parse(mac_cmd_t *out) const {
  if (m_frame_type != LORA_FRAME_TYPE_MAC || out == nullptr || m_payload == nullptr) return -1;
  const unsigned payload_len = get_frame_payload_len();
  // The upper nibble of the first payload byte is the number of commands; an empty payload counts
  // as none and is refused below.
  const unsigned cmd_number = payload_len > 0 ? (m_payload[0] >> 4) : 0;
  if (cmd_number != 1 || payload_len < kMacCmdHeaderLen) {
    LOG_ERR("Parse mac_cmd failed, cmd_number: %u, payload_len %u !\r\n", cmd_number, payload_len);
    return -1;
  }
  const unsigned len = m_payload[3];
  // The command's own length byte comes from the air, so it is checked against the payload: 10
  // payload bytes with a 4-byte command header leave room for 6 data bytes.
  if (kMacCmdHeaderLen + len > payload_len) {
    LOG_ERR("Parse mac_cmd failed, cmd len %u exceeds payload_len %u !\r\n", len, payload_len);
    return -1;
  }
  out->id = m_payload[1];
  out->cnt = m_payload[2];
  out->len = static_cast<uint8_t>(len);
  // Points into the received frame, so it must not be freed or used after that frame is gone. A
  // command without data gets null.
  out->data = len != 0 ? const_cast<uint8_t *>(m_payload + kMacCmdHeaderLen) : nullptr;
  return 0;
}

// Turns the saved header of the parsed MAC frame into the answer's header, replacing only the
// payload length, reply type and device type, and appends one command.
int CLoraFrameParse::serialize_mac_ack(const mac_cmd_t *cmd, uint8_t **out, uint16_t *out_len) {
  if (cmd == nullptr || out == nullptr || out_len == nullptr) return -1;
  *out = nullptr;
  const unsigned payload_len = cmd->len + kMacCmdHeaderLen;
  if (payload_len > kMaxPayloadLen) {
    LOG_ERR("Serialize cmd payload length %u is too long !\r\n", payload_len);
    return -1;
  }
  const uint16_t len = static_cast<uint16_t>(cmd->len + kMacAnswerOverhead);
  LOG_INF("Serialize cmd data length is %u\r\n", static_cast<unsigned>(len));
  uint8_t *p = AllocFrame(len);
  if (p == nullptr) return -1;

  const uint8_t *h = m_header;
  p[0] = h[0];
  p[1] = h[1];
  // The mask 0xFA clears bits 2 and 0, which take bits 7 and 6 of the new length. A length of 70
  // (64 + 6) sets bit 0 here and puts 6 into byte 13.
  p[2] = static_cast<uint8_t>((h[2] & 0xFA) | (((payload_len >> 7) & 1) << 2) | ((payload_len >> 6) & 1));
  memcpy(p + 3, h + 3, 10);  // frame count, cell, gateway, device MAC
  p[13] = static_cast<uint8_t>((REPLY_TYPE_ACK << 6) | (payload_len & 0x3F));
  // Keeps bit 7 and the low three bits of the request's byte and overwrites the device type
  // between them.
  p[14] = static_cast<uint8_t>((h[14] & 0x87) | (kMacAnswerDevType << 3));
  uint8_t *q = p + kMacFrameHeaderLen;
  *q++ = kMacCmdOneCommand;
  *q++ = cmd->id;
  *q++ = cmd->cnt;
  *q++ = cmd->len;
  if (cmd->len != 0 && cmd->data != nullptr) memcpy(q, cmd->data, cmd->len);
  // Has to come last, because the CRC covers every byte written above.
  PutCrc(p, len);
  *out = p;
  *out_len = len;
  return 0;
}

// This header is laid out differently from the request's: the frame count is left out, so the cell
// number moves from byte 5 to byte 3.
void CLoraFrameParse::FillPeriodAnswerHeader(uint8_t *p, uint8_t payload_len, bool param, bool cmd, bool custom,
                                             uint8_t config_cnt) const {
  const uint8_t *h = m_header;
  p[0] = h[0];
  p[1] = h[1];
  p[2] = h[2] & 0xF8;
  memcpy(p + 3, h + 5, 8);  // cell, gateway, device MAC
  // Here the length splits into seven low bits and one high bit, which goes to bit 3 of byte 13:
  // 130 is sent as 2 in byte 11 plus that bit.
  p[11] = static_cast<uint8_t>((param ? 0x80 : 0) | (payload_len & 0x7F));
  p[12] = config_cnt;
  // A command sets two bits at once, 7 and 1. Bit 1 of the request's byte 14 is returned as bit 2.
  p[13] = static_cast<uint8_t>((cmd ? 0x82 : 0) | (((payload_len >> 7) & 1) << 3) | (h[14] & 0x02 ? 0x04 : 0) |
                               (custom ? 0x01 : 0));
}

// The payload is laid out as parameter bytes, then one command, then the custom record, each part
// optional and flagged in the header. A record of device type 0 appears twice, as the command and
// as the record itself.
int CLoraFrameParse::serialize_prd_rpt_ack(const gateway_param_t *param, const mac_cmd_t *cmd,
                                           dev_custom_param_t *custom, uint8_t **out, uint16_t *out_len) {
  if (out == nullptr || out_len == nullptr) return -1;
  *out = nullptr;
  const bool with_param = param != nullptr && param->len != 0;
  if (with_param && param->len > kGatewayParamDataSize) {
    LOG_ERR("Serialize period report gateway parameter length %u is too long !\r\n", param->len);
    return -1;
  }
  const uint8_t param_len = with_param ? param->len : 0;
  const uint8_t custom_len = custom != nullptr ? CustomLen(*custom) : 0;
  const bool with_custom = custom_len != 0;
  // A device of type 0 takes its record's first seven bytes as a 0x0D command
  // in place of the caller's command.
  const bool custom_cmd = with_custom && custom->dev_type == 0;
  const bool with_cmd = custom_cmd || cmd != nullptr;
  const unsigned cmd_len = custom_cmd ? kCustomParamCmdLen : (cmd != nullptr ? cmd->len : 0);

  // The command adds its four header bytes and the record one byte for its device type: 10
  // parameter bytes, a 7-byte command and a 20-byte record make 10 + 11 + 21 = 42.
  const unsigned payload_len =
      param_len + (with_cmd ? cmd_len + kMacCmdHeaderLen : 0) + (with_custom ? custom_len + 1u : 0);
  if (payload_len > kMaxPayloadLen) {
    LOG_ERR("Serialize period report payload length %u is too long !\r\n", payload_len);
    return -1;
  }
  // Declared at function level because cmd may point to it until the command is copied into the
  // frame.
  mac_cmd_t own_cmd{};
  if (custom_cmd) {
    // Done after the length check, so a refused answer leaves the live record unchanged, and
    // before the copying below, so the bytes sent carry the bit.
    custom->data[kCustomParamAckByte] |= 0x01;
    own_cmd.id = MAC_CMD_DEV_CUSTOM_PARAM;
    own_cmd.cnt = 0;
    own_cmd.len = kCustomParamCmdLen;
    own_cmd.data = custom->data;
    cmd = &own_cmd;
  }

  const uint16_t len = static_cast<uint16_t>(kPeriodAnswerHeaderLen + payload_len + kAnswerTrailerLen);
  LOG_INF("Serialize period report response data length is %u\r\n", static_cast<unsigned>(len));
  uint8_t *p = AllocFrame(len);
  if (p == nullptr) return -1;

  FillPeriodAnswerHeader(p, static_cast<uint8_t>(payload_len), with_param, with_cmd, with_custom,
                         m_source->GetUWBInfo()->uwb_gateway_config_cnt);
  uint8_t *q = p + kPeriodAnswerHeaderLen;
  // The platform link may set bits of a parameter byte meanwhile: each byte is read whole.
  for (uint8_t i = 0; i < param_len; ++i) *q++ = GatewayParamLoad(*param, i);
  if (with_cmd) {
    *q++ = kMacCmdOneCommand;
    *q++ = cmd->id;
    *q++ = cmd->cnt;
    *q++ = static_cast<uint8_t>(cmd_len);
    if (cmd_len != 0 && cmd->data != nullptr) memcpy(q, cmd->data, cmd_len);
    q += cmd_len;
  }
  // The record comes last and has no length byte of its own; the device type takes the upper
  // nibble of the byte before its data.
  if (with_custom) {
    *q++ = static_cast<uint8_t>((custom->dev_type & 0x0F) << 4);
    memcpy(q, custom->data, custom_len);
    q += custom_len;
  }
  PutCrc(p, len);
  *out = p;
  *out_len = len;
  return 0;
}

// Differs from the form above in more than the parameter type: there is no custom record, the
// configuration count goes out as 0, and a command without data is left out entirely instead of
// being sent with length 0.
int CLoraFrameParse::serialize_prd_rpt_ack(const uint8_t *params, uint8_t params_len, const mac_cmd_t *cmd,
                                           uint8_t **out, uint16_t *out_len) {
  if (out == nullptr || out_len == nullptr) return -1;
  *out = nullptr;
  const bool with_param = params != nullptr && params_len != 0;
  const bool with_cmd = cmd != nullptr && cmd->len != 0 && cmd->data != nullptr;
  const unsigned payload_len = (with_param ? params_len : 0u) + (with_cmd ? cmd->len + kMacCmdHeaderLen : 0u);
  if (payload_len > kMaxPayloadLen) {
    LOG_ERR("Serialize period report payload length %u is too long !\r\n", payload_len);
    return -1;
  }
  const uint16_t len = static_cast<uint16_t>(kPeriodAnswerHeaderLen + payload_len + kAnswerTrailerLen);
  LOG_INF("Serialize period report response data length is %u\r\n", static_cast<unsigned>(len));
  uint8_t *p = AllocFrame(len);
  if (p == nullptr) return -1;

  FillPeriodAnswerHeader(p, static_cast<uint8_t>(payload_len), with_param, with_cmd, false, 0);
  uint8_t *q = p + kPeriodAnswerHeaderLen;
  if (with_param) {
    memcpy(q, params, params_len);
    q += params_len;
  }
  if (with_cmd) {
    *q++ = kMacCmdOneCommand;
    *q++ = cmd->id;
    *q++ = cmd->cnt;
    *q++ = cmd->len;
    // The command is the last part, so q need not move on.
    memcpy(q, cmd->data, cmd->len);
  }
  PutCrc(p, len);
  *out = p;
  *out_len = len;
  return 0;
}

// Writes a fixed layout of type, length and value blocks at constant offsets; adding or resizing a
// block shifts every later offset as well as the payload and frame lengths.
int CLoraFrameParse::serialize_broadcast(uint8_t **out, uint16_t *out_len) {
  if (out == nullptr || out_len == nullptr) return -1;
  *out = nullptr;
  const CUWBInfo &info = *m_source->GetUWBInfo();
  unsigned char mac[6] = {};
  m_source->GetDeviceMac(mac);
  LOG_INF("Serialize broadcast data length is %u\r\n", static_cast<unsigned>(kBroadcastLen));
  uint8_t *p = AllocFrame(kBroadcastLen);
  if (p == nullptr) return -1;

  p[0] = static_cast<uint8_t>((kLoraFrameFormat << 3) | LORA_FRAME_TYPE_BROADCAST);
  p[1] = 0x10;
  p[2] = 0x00;
  PutBe16(p + 3, info.uwb_cell_number);
  // Frames carry four MAC bytes, so the first two of the six are dropped.
  memcpy(p + 5, mac + 2, 4);
  p[9] = kBroadcastPayloadLen;
  p[10] = kBroadcastTlvCount;
  // TLV 0: gateway number and work mode.
  p[11] = 0x00;
  // Length of the value that follows: two bytes of gateway number and one of work mode.
  p[12] = 0x03;
  PutBe16(p + 13, info.uwb_gateway_number);
  p[15] = info.uwb_gateway_work_mode;
  // TLV 1: the gateway's own radio link.
  p[16] = 0x01;
  // Nine bytes: interval 2, channel mode 1, channel 1, address 4, rate 1.
  p[17] = 0x09;
  PutBe16(p + 18, info.uwb_ble_broadcast_interval);
  p[20] = info.uwb_ble_broadcast_channel_mode;
  p[21] = info.uwb_ble_data_communicate_channel;
  PutBe32(p + 22, info.uwb_ble_data_communicate_addr);
  p[26] = info.uwb_ble_data_communicate_rate;
  // TLV 2 and 3: location beacon counts, summed as the devices expect even
  // when a value overflows its nibble.
  p[27] = 0x02;
  p[28] = 0x01;
  // A minimum of 2 and a maximum of 5 give 0x25; a maximum of 17 would carry into the upper nibble
  // and give 0x31.
  p[29] = static_cast<uint8_t>(info.uwb_tdoa_locate_beacon_min * 16 + info.uwb_toa_locate_beacon_max);
  p[30] = 0x03;
  p[31] = 0x01;
  p[32] = static_cast<uint8_t>(info.uwb_ibeacon_white_list_version * 16 + info.uwb_wq_locate_beacon_max);
  // TLV 4: status and time stamp.
  p[33] = 0x04;
  p[34] = 0x08;
  // Busy starts at bit 6, synchronous status at bit 5 and the source at bit 3: the values 1, 1 and
  // 2 give 64 + 32 + 16 = 0x70.
  p[35] = static_cast<uint8_t>(info.uwb_ch_busy * 64 + info.uwb_synchronous_status * 32 +
                               info.uwb_synchronous_source * 8);
  p[36] = 0x00;
  // The time stamp goes out as three 16-bit parts, the highest first, and ends right before the
  // CRC.
  PutBe16(p + 37, info.uwb_timestamp_high);
  PutBe16(p + 39, info.uwb_timestamp_middle);
  PutBe16(p + 41, info.uwb_timestamp_low);
  PutCrc(p, kBroadcastLen);
  *out = p;
  *out_len = kBroadcastLen;
  return 0;
}
