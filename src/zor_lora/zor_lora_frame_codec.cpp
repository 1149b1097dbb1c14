#include "zor_lora/zor_lora_frame_codec.h"

#include <cstdlib>
#include <cstring>

#include "util/crc.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "zor_lora/zor_lora_constants.h"

using namespace zor_lora;

namespace {

// Appends one body byte to the frame, escaped so that 0xAA and 0xBB appear on
// the wire only as delimiters.
inline void PutEscaped(unsigned char *out, uint32_t &n, unsigned char b) {
  switch (b) {
    case kFrameStart:
      out[n++] = kFrameEscape;
      out[n++] = kEscapedStart;
      break;
    case kFrameEnd:
      out[n++] = kFrameEscape;
      out[n++] = kEscapedEnd;
      break;
    case kFrameEscape:
      out[n++] = kFrameEscape;
      out[n++] = kEscapedEscape;
      break;
    default:
      out[n++] = b;
      break;
  }
}

}  // namespace

uint8_t CZorLoraFrameCodec::GetCheckSum(const unsigned char *data, uint16_t len) {
  if (data == nullptr) return 0;
  return Sum8(data, len);
}

int CZorLoraFrameCodec::PackCmd2Msg(const Cmd_t *cmd, Msg_t *msg) {
  if (cmd == nullptr || msg == nullptr || msg->buf == nullptr) return -1;
  const uint32_t length = static_cast<uint32_t>(cmd->len) + 2;
  if (length >= kCmdLengthLimit) {
    LOG_ERR("Cmd length is too long !\r\n");
    return -1;
  }
  if (cmd->len != 0 && cmd->data == nullptr) return -1;

  unsigned char *out = msg->buf;
  uint32_t n = 0;
  uint8_t sum = 0;
  auto body = [&](unsigned char b) {
    sum = static_cast<uint8_t>(sum + b);
    PutEscaped(out, n, b);
  };
  out[n++] = kFrameStart;
  body(static_cast<unsigned char>(length >> 8));
  body(static_cast<unsigned char>(length & 0xFF));
  body(cmd->CmdIndex);
  for (uint16_t i = 0; i < cmd->len; ++i) body(cmd->data[i]);
  PutEscaped(out, n, sum);
  out[n++] = kFrameEnd;
  msg->len = n;
  return 0;
}

int CZorLoraFrameCodec::UnpackMsg2Cmd(Msg_t *msg, Cmd_t *cmd) {
  if (msg == nullptr || cmd == nullptr) return -1;
  const unsigned char *frame = msg->buf;
  const uint32_t frame_len = msg->len;
  if (frame == nullptr || frame_len < 2 || frame[0] != kFrameStart || frame[frame_len - 1] != kFrameEnd) {
    LOG_ERR("Msg format is not correct !\r\n");
    free(msg->buf);
    msg->buf = nullptr;
    return -1;
  }

  // Only the bytes between the delimiters are unescaped, so a lone 0xCC just
  // before the closing 0xBB stays a literal byte and the frame end stays intact.
  unsigned char body[kMaxUnpackedBody];
  uint32_t b = 0;
  int ret = 0;
  const uint32_t last = frame_len - 1;
  for (uint32_t i = 1; i < last; ++i) {
    unsigned char c = frame[i];
    if (c == kFrameEscape && i + 1 < last) {
      const unsigned char next = frame[i + 1];
      if (next == kEscapedStart || next == kEscapedEnd || next == kEscapedEscape) {
        c = next == kEscapedStart ? kFrameStart : next == kEscapedEnd ? kFrameEnd : kFrameEscape;
        ++i;
      }
    }
    if (b >= kMaxUnpackedBody) {
      LOG_ERR("Unpacked CMD length is bigger than %u !\r\n", static_cast<unsigned>(kMaxUnpackedBody));
      ret = -1;
      break;
    }
    body[b++] = c;
  }

  if (ret == 0) {
    const uint32_t length = b >= 2 ? GetBe16(body) : 0;
    if (b < kFrameBodyOverhead || length < 2 || b != length + 2) {
      LOG_ERR("Message format error !\r\n");
      ret = -1;
    } else if (GetCheckSum(body, static_cast<uint16_t>(length + 1)) != body[b - 1]) {
      LOG_ERR("Unpack msg CheckSum failed !\r\n");
      ret = -1;
    } else {
      cmd->CmdIndex = body[2];
      cmd->len = static_cast<uint16_t>(b - kFrameBodyOverhead);
      if (cmd->len != 0) {
        if (cmd->data == nullptr) {
          ret = -1;
        } else {
          memcpy(cmd->data, body + 3, cmd->len);
        }
      }
    }
  }
  free(msg->buf);
  msg->buf = nullptr;
  return ret;
}

int CZorLoraFrameCodec::CutNextFrame(const unsigned char *block, uint32_t n, uint32_t *pos, uint32_t *start,
                                     uint32_t *len, uint32_t *dropped) {
  if (block == nullptr || pos == nullptr || start == nullptr || len == nullptr || dropped == nullptr) return 0;
  // 0xAA appears on the wire only as a frame start, so the latest one before an
  // end begins the frame: a start torn off by a transceiver reset cannot swallow
  // the complete frame behind it. An end without a start is skipped.
  bool have_start = false;
  uint32_t begin = 0;
  for (uint32_t i = *pos; i < n; ++i) {
    if (block[i] == kFrameStart) {
      have_start = true;
      begin = i;
    } else if (block[i] == kFrameEnd && have_start) {
      *dropped += begin - *pos;
      *start = begin;
      *len = i - begin + 1;
      *pos = i + 1;
      return 1;
    }
  }
  // No further frame; the receive side hands over only blocks that end in
  // 0xBB, so a start without an end is a torn tail that no later block completes.
  if (n > *pos) *dropped += n - *pos;
  *pos = n;
  return 0;
}
