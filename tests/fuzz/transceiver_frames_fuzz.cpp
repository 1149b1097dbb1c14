// The transceiver link's frames: a received block cut into frames (0xAA ..
// 0xBB) and each frame unescaped and checked into a command, as the data
// thread does; every decoded command packed again and decoded back to
// itself; and any command packed into exactly the buffer the sender has for
// it and read back.
//
// Input: form (1 byte); for a block, the block; for a command, its code and
// data.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "zor_lora/zor_lora_constants.h"
#include "zor_lora/zor_lora_frame_codec.h"

namespace {

using Codec = CZorLoraFrameCodec;

// The decoded form of a packed command, which must be the command itself.
void RoundTrip(uint8_t code, const uint8_t *data, uint16_t len) {
  const size_t room = 2 + 2 * (static_cast<size_t>(len) + 4);
  zor_fuzz::Exact packed(std::vector<uint8_t>(room, 0));
  Codec::Cmd_t cmd{code, const_cast<uint8_t *>(data), len, 0};
  Codec::Msg_t msg{packed.data(), 0};
  if (Codec::PackCmd2Msg(&cmd, &msg) != 0) {
    FUZZ_CHECK(static_cast<unsigned>(len) + 2 >= zor_lora::kCmdLengthLimit);
    return;
  }
  FUZZ_CHECK(msg.len <= room);
  const uint8_t *f = packed.data();
  FUZZ_CHECK(f[0] == zor_lora::kFrameStart && f[msg.len - 1] == zor_lora::kFrameEnd);
  for (uint32_t i = 1; i + 1 < msg.len; ++i)
    FUZZ_CHECK(f[i] != zor_lora::kFrameStart && f[i] != zor_lora::kFrameEnd);

  uint32_t pos = 0, start = 0, n = 0, dropped = 0;
  FUZZ_CHECK(Codec::CutNextFrame(f, msg.len, &pos, &start, &n, &dropped) == 1);
  FUZZ_CHECK(start == 0 && n == msg.len && dropped == 0 && pos == msg.len);

  Codec::Msg_t back{static_cast<unsigned char *>(malloc(msg.len)), msg.len};
  std::memcpy(back.buf, f, msg.len);
  std::vector<uint8_t> out(msg.len);
  Codec::Cmd_t decoded{0, out.data(), 0, 0};
  const int r = Codec::UnpackMsg2Cmd(&back, &decoded);
  FUZZ_CHECK(back.buf == nullptr);
  // The reader takes bodies of up to 1056 bytes, two fewer than the writer
  // may produce: its two longest commands are never read back.
  if (len + zor_lora::kFrameBodyOverhead > zor_lora::kMaxUnpackedBody) {
    FUZZ_CHECK(r == -1);
    return;
  }
  FUZZ_CHECK(r == 0);
  FUZZ_CHECK(decoded.CmdIndex == code && decoded.len == len);
  FUZZ_CHECK(len == 0 || std::memcmp(out.data(), data, len) == 0);
}

void Block(const std::vector<uint8_t> &bytes) {
  zor_fuzz::Exact block(bytes);
  const uint32_t total = static_cast<uint32_t>(block.len());
  uint32_t pos = 0, start = 0, len = 0, dropped = 0, framed = 0;
  while (Codec::CutNextFrame(block.data(), total, &pos, &start, &len, &dropped) == 1) {
    FUZZ_CHECK(start + len <= total && len >= 2);
    framed += len;
    unsigned char *frame = static_cast<unsigned char *>(malloc(len));
    std::memcpy(frame, block.data() + start, len);
    Codec::Cmd_t cmd{0, static_cast<unsigned char *>(malloc(len)), 0, 0};
    Codec::Msg_t m{frame, len};
    if (Codec::UnpackMsg2Cmd(&m, &cmd) == 0) {
      FUZZ_CHECK(cmd.len + 4u <= len);
      RoundTrip(cmd.CmdIndex, cmd.data, cmd.len);
    }
    FUZZ_CHECK(m.buf == nullptr);
    free(cmd.data);
  }
  FUZZ_CHECK(pos == total);
  FUZZ_CHECK(framed + dropped == total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zor_fuzz::QuietLogs();
  zor_fuzz::Input in(data, size);
  if ((in.Byte() & 1) == 0) {
    // One receive of the serial thread is at most a few kilobytes.
    Block(in.Bytes(8192));
  } else {
    const uint8_t code = in.Byte();
    std::vector<uint8_t> body = in.Bytes(zor_lora::kMaxCmdDataLen + 8);
    zor_fuzz::Exact exact(body);
    RoundTrip(code, exact.data(), static_cast<uint16_t>(exact.len()));
  }
  return 0;
}
