#ifndef ZOR_ZOR_LORA_LORA_FRAME_PARSE_H
#define ZOR_ZOR_LORA_LORA_FRAME_PARSE_H

// Codec of the frames that end devices and the gateway exchange over the
// radio: checks and decodes one received frame, extracts its MAC command, and
// builds the gateway's MAC answer, period-report answer and 45-byte broadcast.
// Every frame ends with CRC-16/AUG-CCITT, most significant byte first.

#include <cstdint>

#include "zor_lora/uwb_info.h"
#include "zor_lora/zor_lora_constants.h"

// What the codec reads from the rest of the gateway when it builds a frame.
class CLoraFrameSource {
 public:
  virtual ~CLoraFrameSource() = default;
  // The active record's gateway radio settings.
  virtual CUWBInfo *GetUWBInfo() = 0;
  virtual void GetDeviceMac(unsigned char *out6) = 0;
};

// The source backed by the settings store.
CLoraFrameSource *DefaultLoraFrameSource();

class CLoraFrameParse {
 public:
  // One MAC command.
  struct mac_cmd_t {
    uint8_t id;
    uint8_t cnt;
    uint8_t len;
    uint8_t *data;     // len bytes; into the parsed frame, or a heap copy of a stored command
    uint8_t need_ack;  // kept until the device acknowledges it (pending platform commands)
    uint8_t *retry;    // heap byte: sends left of a pending platform command
  } __attribute__((packed));

  CLoraFrameParse();
  explicit CLoraFrameParse(CLoraFrameSource *source);

  // Checks and decodes one frame. The payload position points into frame,
  // which must outlive every use of the payload and of commands taken from it.
  int lora_frame_parse(const uint8_t *frame, uint16_t len);

  // Valid after a parse that returned 0.
  uint8_t get_frame_type() const { return m_frame_type; }
  uint8_t get_dev_type() const;
  uint8_t get_frame_payload_len() const;
  uint8_t get_dev_gateway_cfg_cnt() const;
  uint8_t get_reply_type() const;
  uint16_t get_frame_cell_number() const;
  uint16_t get_frame_gateway_number() const;
  const uint8_t *get_fram_payload() const { return m_payload; }
  void get_frame_dev_mac_addr(uint8_t *out4) const;
  uint16_t get_frame_count() const;
  uint8_t get_frame_gateway_param_req() const;

  // The one MAC command of the parsed MAC frame; need_ack and retry stay as they are.
  int mac_cmd_parse(mac_cmd_t *out) const;

  // Each builder hands out a malloc'd block of exactly the frame's length,
  // which the caller frees; on failure *out holds no block.
  int serialize_mac_ack(const mac_cmd_t *cmd, uint8_t **out, uint16_t *out_len);
  // custom: the live record of the settings table; a record of device type 0
  // gets bit 0 of its data byte 3 set (the caller holds the table's lock).
  int serialize_prd_rpt_ack(const gateway_param_t *param, const mac_cmd_t *cmd, dev_custom_param_t *custom,
                            uint8_t **out, uint16_t *out_len);
  // The older form with raw parameter bytes.
  int serialize_prd_rpt_ack(const uint8_t *params, uint8_t params_len, const mac_cmd_t *cmd, uint8_t **out,
                            uint16_t *out_len);
  int serialize_broadcast(uint8_t **out, uint16_t *out_len);

 private:
  bool IsDeviceFrame() const {
    return m_frame_type == LORA_FRAME_TYPE_MAC || m_frame_type == LORA_FRAME_TYPE_PERIOD_REPORT;
  }
  // The period-report answer header shared by both forms.
  void FillPeriodAnswerHeader(uint8_t *p, uint8_t payload_len, bool param, bool cmd, bool custom,
                              uint8_t config_cnt) const;

  CLoraFrameSource *m_source;
  uint8_t m_frame_type;
  // Header bytes 0..16 of the last device frame, decoded by the getters.
  uint8_t m_header[zor_lora::kPeriodReportHeaderLen];
  uint8_t m_counter[4];
  const uint8_t *m_payload;
};

#endif
