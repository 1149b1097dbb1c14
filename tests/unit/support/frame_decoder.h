#ifndef ZOR_TESTS_UNIT_SUPPORT_FRAME_DECODER_H
#define ZOR_TESTS_UNIT_SUPPORT_FRAME_DECODER_H

// The platform peer's decoder as the judge of the frames a unit test caught:
// the frames go to decode_gateway_frames.py, its lines come back.

#include <string>
#include <vector>

namespace frame_decoder {

using Frame = std::vector<unsigned char>;

std::string Hex(const unsigned char *data, size_t len);
inline std::string Hex(const Frame &f) { return Hex(f.data(), f.size()); }

// Output lines of the decoder for frames, opened with keys (16 bytes each) and iv.
std::vector<std::string> Decode(const std::vector<Frame> &frames, const std::vector<Frame> &keys, const Frame &iv);

// The lines that begin with prefix.
std::vector<std::string> Lines(const std::vector<std::string> &lines, const std::string &prefix);

}  // namespace frame_decoder

#endif
