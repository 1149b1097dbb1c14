/*
 * Writes captured frames to a temporary file, runs a Python decoder on it with the keys and iv in
 * hex, and returns the decoder's output as lines. Lines then narrows that output to one kind by
 * prefix. A failing decoder shows up as an extra last line, not as an error.
 */
#include "support/frame_decoder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "support/peer_process.h"

namespace frame_decoder {

std::string Hex(const unsigned char *data, size_t len) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::vector<std::string> Decode(const std::vector<Frame> &frames, const std::vector<Frame> &keys, const Frame &iv) {
  char path[] = "/tmp/zor_frames_XXXXXX";
  int fd = mkstemp(path);
  std::string data;
  for (const Frame &f : frames) {
    // Each frame is preceded by its length as four bytes, high byte first: 300 bytes give 00 00 01
    // 2C.
    uint32_t n = static_cast<uint32_t>(f.size());
    unsigned char len[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                            static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    data.append(reinterpret_cast<char *>(len), 4);
    data.append(reinterpret_cast<const char *>(f.data()), f.size());
  }
  if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) data.clear();
  close(fd);
  std::string key_arg;
  // Keys are joined by commas into one argument; no keys give an empty one.
  for (const Frame &k : keys) key_arg += (key_arg.empty() ? "" : ",") + Hex(k);
  peer_process::Result r = peer_process::Run(
      {peer_process::kPython, std::string(ZOR_TEST_TOOLS_DIR) + "/unit/support/decode_gateway_frames.py", path,
       key_arg, Hex(iv)},
      30.0);
  // Only after Run has returned, since the decoder opens the file by its path.
  unlink(path);
  std::vector<std::string> lines;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (r.status != 0) lines.push_back("decoder exit " + std::to_string(r.status));
  return lines;
}

std::vector<std::string> Lines(const std::vector<std::string> &lines, const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
  return out;
}

}  // namespace frame_decoder
