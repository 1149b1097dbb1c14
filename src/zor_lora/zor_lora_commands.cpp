// Transceiver command builders and the reset pulse.

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <zmq.h>

#include "util/log.h"
#include "zor_lora/zor_lora_api.h"

using namespace zor_lora;

// Sends the Cmd_t struct itself as the message, so only the data pointer travels, not the bytes
// behind it. A non-empty buffer must come from malloc and belongs to this call: a failed send
// frees it here, while after a successful one the caller must neither free nor reuse it.
int CZorLoraApi::QueueCmd(void *skt, uint8_t code, unsigned char *data, uint16_t len, uint8_t need_ack) {
  Cmd_t cmd{code, data, len, need_ack};
  if (skt != nullptr && zmq_send(skt, &cmd, sizeof cmd, 0) == static_cast<int>(sizeof cmd)) return 0;
  if (data != nullptr && len != 0) free(data);
  return -1;
}

// Gives QueueCmd a heap copy, so callers may pass stack arrays that vanish on return. With a
// non-zero len, data must not be null, as it is not checked before the copy.
int CZorLoraApi::QueueCmdCopy(void *skt, uint8_t code, const uint8_t *data, uint16_t len, uint8_t need_ack) {
  if (skt == nullptr) return -1;
  if (len == 0) return QueueCmd(skt, code, nullptr, 0, need_ack);
  unsigned char *copy = static_cast<unsigned char *>(malloc(len));
  if (copy == nullptr) {
    LOG_ERR("Malloc cmd data memery failed !\r\n");
    return -1;
  }
  std::memcpy(copy, data, len);
  return QueueCmd(skt, code, copy, len, need_ack);
}

int CZorLoraApi::config_transceiver_comm_param(void *skt, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t data[] = {a, b, c, d};
  return QueueCmdCopy(skt, TRANSCEIVER_CMD_COMM_PARAM_CONFIG, data, sizeof data, 1);
}

// Shares its command code with the four-byte form and differs only in length: v follows as two
// bytes, high byte first, so 0x1234 is sent as 0x12, 0x34.
int CZorLoraApi::config_transceiver_comm_param(void *skt, uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t v) {
  const uint8_t data[] = {a, b, c, d, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF)};
  return QueueCmdCopy(skt, TRANSCEIVER_CMD_COMM_PARAM_CONFIG, data, sizeof data, 1);
}

int CZorLoraApi::send_heart_beat(void *skt) { return QueueCmdCopy(skt, TRANSCEIVER_CMD_HEART_BEAT, nullptr, 0, 0); }

int CZorLoraApi::control_transceiver_recv_data(void *skt, uint8_t channel, const uint8_t *addr4) {
  if (skt == nullptr || addr4 == nullptr) return -1;
  const uint8_t data[] = {channel, addr4[0], addr4[1], addr4[2], addr4[3]};
  if (QueueCmdCopy(skt, TRANSCEIVER_CMD_RX_CONFIG, data, sizeof data, 1) != 0) return -1;
  // Set only once the command is queued, so a failed send leaves the previous expectation in
  // place. It does not wait for the transceiver's acknowledgement.
  m_transceiver_expect_state = kTransceiverStateRx;
  return 0;
}

int CZorLoraApi::control_transceiver_idle_state(void *skt) {
  if (QueueCmdCopy(skt, TRANSCEIVER_CMD_IDLE_CONFIG, nullptr, 0, 1) != 0) return -1;
  m_transceiver_expect_state = kTransceiverStateIdle;
  return 0;
}

int CZorLoraApi::control_transceiver_send_data(void *skt, uint8_t channel, const uint8_t *addr4, uint8_t state,
                                               const uint8_t *frame, uint16_t len) {
  if (skt == nullptr || addr4 == nullptr || frame == nullptr || len == 0) {
    LOG_ERR("Check parameter failed !\r\n");
    return -1;
  }
  // The frame length travels in one byte: a longer frame would go out with a
  // wrapped length that the transceiver cannot cut correctly.
  if (len > kMaxSendFrameLen) {
    LOG_ERR("Send data frame length %u does not fit its length byte !\r\n", len);
    return -1;
  }
  // A 20-byte frame gives 27 bytes: channel at 0, address at 1 to 4, state at 5, length at 6,
  // frame from 7.
  uint16_t n = static_cast<uint16_t>(len + kSendDataHeaderLen);
  unsigned char *data = static_cast<unsigned char *>(malloc(n));
  if (data == nullptr) {
    LOG_ERR("Malloc cmd data memery failed !\r\n");
    return -1;
  }
  data[0] = channel;
  std::memcpy(data + 1, addr4, 4);
  data[5] = state;
  data[6] = static_cast<unsigned char>(len);
  std::memcpy(data + kSendDataHeaderLen, frame, len);
  // QueueCmd owns the buffer from here and frees it on failure, so freeing it again on this path
  // would be a double free.
  if (QueueCmd(skt, TRANSCEIVER_CMD_SEND_DATA, data, n, 1) != 0) return -1;
  m_transceiver_expect_state = state;
  return 0;
}

int CZorLoraApi::control_transceiver_broadcast(void *skt, uint8_t n, const uint8_t *channels, uint8_t state,
                                               const uint8_t *frame, uint16_t len) {
  if (skt == nullptr || n == 0 || channels == nullptr || frame == nullptr || len == 0) return -1;
  if (len > kMaxSendFrameLen) {
    LOG_ERR("Send broadcast frame length %u does not fit its length byte !\r\n", len);
    return -1;
  }
  // With 2 channels and a 45-byte frame this is 50: count at 0, channels at 1 and 2, state at 3,
  // length at 4, frame from 5. The largest case, 255 + 255 + 3 = 513, stays below kMaxCmdDataLen.
  uint16_t total = static_cast<uint16_t>(len + n + kBroadcastHeaderLen);
  unsigned char *data = static_cast<unsigned char *>(malloc(total));
  if (data == nullptr) {
    LOG_ERR("Malloc cmd data memery failed !\r\n");
    return -1;
  }
  data[0] = n;
  std::memcpy(data + 1, channels, n);
  data[1 + n] = state;
  data[2 + n] = static_cast<unsigned char>(len);
  std::memcpy(data + kBroadcastHeaderLen + n, frame, len);
  if (QueueCmd(skt, TRANSCEIVER_CMD_SEND_BROADCAST, data, total, 1) != 0) return -1;
  m_transceiver_expect_state = state;
  return 0;
}

int CZorLoraApi::get_transceiver_state(void *skt) { return QueueCmdCopy(skt, TRANSCEIVER_CMD_GET_STATE, nullptr, 0, 0); }

// data36 must point to at least 36 readable bytes, since the length is fixed and not passed in.
int CZorLoraApi::control_transceiver_firmware_update(void *skt, const uint8_t *data36) {
  if (data36 == nullptr) return -1;
  constexpr uint16_t kOtaConfigLen = 36;
  return QueueCmdCopy(skt, TRANSCEIVER_CMD_OTA_CONFIG, data36, kOtaConfigLen, 1);
}

int CZorLoraApi::Control_transceiver_get_abnormal_result(void *skt) {
  return QueueCmdCopy(skt, TRANSCEIVER_CMD_GET_ABNORMAL_RESULT, nullptr, 0, 0);
}

int CZorLoraApi::control_transceiver_get_version(void *skt) {
  return QueueCmdCopy(skt, TRANSCEIVER_CMD_GET_VERSION, nullptr, 0, 0);
}

int CZorLoraApi::reset_transceive() { return reset_transceive(GetInstance()->m_options); }

// Holds the line low for kGpioResetPulseUs, half a second, and blocks the caller meanwhile. The
// result is the shell status of the final write of 1 alone; the status of the first write is not
// reported.
int CZorLoraApi::reset_transceive(const ZorLoraOptions &options) {
  std::string low = "echo 0 > " + options.gpio_reset_path;
  std::string high = "echo 1 > " + options.gpio_reset_path;
  system(low.c_str());
  usleep(kGpioResetPulseUs);
  return system(high.c_str());
}
