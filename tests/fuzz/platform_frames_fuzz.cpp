// The platform link's frame splitter with its reassembly across receives:
// the input's bytes arrive on one link in receives cut at pseudo-random
// places. Every queued frame must be a whole frame of the input as the wire
// format defines it, every byte must be queued, counted as dropped or still
// waiting for the rest of its frame; and when the input is a clean run of
// frames, the frames come out the same wherever the receives were cut.
//
// Input: link (1 byte), seed of the cuts (2 bytes), the received bytes.

#include <algorithm>
#include <vector>

#include "configurator/asynchronous_send_queue.h"
#include "configurator/platform_link_constants.h"
#include "util/platform_wire.h"
#include "fuzz/fuzz_support.h"
#include "util/socket_tcp.h"

namespace {

// The wire format, read here on its own: 19 18 at 0..1, 'I' at 7, one of
// 0x28 0x29 0x32 at 8, the body length big-endian at 3..6; a frame holds its
// 9-byte prefix and its body, no more than 1024 bytes in all.
bool StartsFrame(const uint8_t *p) {
  return p[0] == 0x19 && p[1] == 0x18 && p[7] == 'I' && (p[8] == 0x28 || p[8] == 0x29 || p[8] == 0x32);
}

size_t FrameLen(const uint8_t *p) {
  uint32_t body = static_cast<uint32_t>(p[3]) << 24 | p[4] << 16 | p[5] << 8 | p[6];
  return 9 + std::min<uint32_t>(body, 1024 - 9);
}

// The frames of a clean run (whatever is too short to be judged at its end
// aside), or false when the run holds anything else.
bool CleanFrames(const std::vector<uint8_t> &in, std::vector<std::vector<uint8_t>> &frames) {
  size_t pos = 0;
  while (in.size() - pos >= 9) {
    if (!StartsFrame(in.data() + pos)) return false;
    size_t n = FrameLen(in.data() + pos);
    if (n > in.size() - pos) return true;
    frames.emplace_back(in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + n));
    pos += n;
  }
  return true;
}

bool IsSubstring(const std::vector<uint8_t> &hay, const uint8_t *needle, size_t n) {
  return std::search(hay.begin(), hay.end(), needle, needle + n) != hay.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zor_fuzz::QuietLogs();
  zor_fuzz::Store();
  zor_fuzz::Input in(data, size);
  const char key = static_cast<char>(1 + in.Byte() % 3);
  uint32_t seed = in.U16() | 1u;
  const std::vector<uint8_t> bytes = in.Rest();

  static CSocketTcp *socket = new CSocketTcp();
  CAsynchronousSendQueue *queue = CAsynchronousSendQueue::GetInstance();
  // The counter only grows (and may wrap after a long run).
  const unsigned dropped_before = static_cast<unsigned>(CSocketTcp::GetReceivedErrorCount());

  std::vector<std::vector<uint8_t>> got;
  size_t queued = 0;
  bool full = false;
  for (size_t pos = 0; pos < bytes.size();) {
    seed = seed * 1103515245u + 12345u;
    // Mostly small pieces, now and then up to one whole receive buffer.
    size_t cut = (seed >> 16) % 8 == 0 ? 1 + (seed >> 8) % platform_link::kFrameBufLen : 1 + (seed >> 16) % 64;
    cut = std::min(cut, bytes.size() - pos);
    zor_fuzz::Exact piece(bytes.data() + pos, cut);
    socket->PushDatasToQueue(piece.chars(), piece.len(), key);
    pos += cut;
    // The receive thread takes every queued frame before its next receive.
    // The queue holds 100 frames and drops its oldest beyond them (logged):
    // a receive of more than 100 tiny frames loses some on purpose.
    size_t taken = 0;
    for (;; ++taken) {
      char *frame = nullptr;
      char frame_key = 0;
      int len = queue->GetSocketDatasQueue(frame, &frame_key);
      if (len <= 0 || frame == nullptr) {
        delete[] frame;
        break;
      }
      const uint8_t *f = reinterpret_cast<const uint8_t *>(frame);
      FUZZ_CHECK(frame_key == key);
      FUZZ_CHECK(len >= 9 && len <= platform_link::kFrameBufLen);
      FUZZ_CHECK(StartsFrame(f));
      FUZZ_CHECK(static_cast<size_t>(len) == FrameLen(f));
      FUZZ_CHECK(IsSubstring(bytes, f, static_cast<size_t>(len)));
      got.emplace_back(f, f + len);
      queued += static_cast<size_t>(len);
      delete[] frame;
    }
    if (taken >= platform_link::kQueueMaxEntries) full = true;
  }
  const size_t dropped = static_cast<unsigned>(CSocketTcp::GetReceivedErrorCount()) - dropped_before;
  FUZZ_CHECK(queued + dropped <= bytes.size());
  // What is neither queued nor dropped waits for the rest of one frame.
  FUZZ_CHECK(full || bytes.size() - queued - dropped < static_cast<size_t>(platform_link::kFrameBufLen));

  std::vector<std::vector<uint8_t>> want;
  if (!full && CleanFrames(bytes, want)) {
    FUZZ_CHECK(dropped == 0);
    FUZZ_CHECK(got == want);
  }

  // The next input starts on a fresh link, as after a reopen.
  socket->CloseNew(key);
  return 0;
}
