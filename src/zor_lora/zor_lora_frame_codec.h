#ifndef ZOR_ZOR_LORA_ZOR_LORA_FRAME_CODEC_H
#define ZOR_ZOR_LORA_ZOR_LORA_FRAME_CODEC_H

// Transceiver frame codec and the records that travel between the radio
// threads. The radio object derives publicly from this class, so callers name
// them CZorLoraApi::Cmd_t, CZorLoraApi::PackCmd2Msg and so on.

#include <cstdint>

class CZorLoraFrameCodec {
 public:
  // One transceiver command or reply. Whoever holds it frees data, but only
  // when data is set and len is not 0: a record with len 0 may carry any pointer.
  struct Cmd_t {
    uint8_t CmdIndex;      // command code
    unsigned char *data;   // heap bytes, or null
    uint16_t len;          // number of data bytes
    uint8_t need_ack;      // 1: the sender keeps it until the transceiver acknowledges the code
  };

  // One escaped frame, 0xAA .. 0xBB.
  struct Msg_t {
    unsigned char *buf;
    uint32_t len;
  };

  // Writes the escaped frame of cmd into msg->buf (the caller's buffer, room for
  // 2 + 2 * (cmd->len + 4) bytes) and its length into msg->len. 0 or -1.
  static int PackCmd2Msg(const Cmd_t *cmd, Msg_t *msg);

  // Decodes one received frame into cmd (cmd->data: a caller buffer of at least
  // msg->len bytes). Always frees msg->buf, whose ownership passes here. 0 or -1.
  static int UnpackMsg2Cmd(Msg_t *msg, Cmd_t *cmd);

  // Low 8 bits of the sum of the bytes.
  static uint8_t GetCheckSum(const unsigned char *data, uint16_t len);

  // Finds the next frame of a received block, scanning from *pos: the frame runs
  // from the latest 0xAA before the next 0xBB to that 0xBB. On 1 the frame is
  // block[*start .. *start + *len) and *pos is just past it; on 0 no frame is
  // left and *pos is n. Every byte skipped outside a frame is added to *dropped.
  static int CutNextFrame(const unsigned char *block, uint32_t n, uint32_t *pos, uint32_t *start,
                          uint32_t *len, uint32_t *dropped);
};

#endif
