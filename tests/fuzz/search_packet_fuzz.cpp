// The search listener's handling of a received UDP packet: the listener's
// 20-byte buffer (filled with '0' before each receive) holds what arrived.
// An accepted packet begins "I&", has 0xB5 0x00 at 8..9 and names the inner
// server as a dotted quad of its bytes 12..15 and the port of bytes 16..17,
// and is taken only when that differs from the stored server.
//
// Input: the stored server's last address byte and port (3 bytes), then the
// datagram (cut to 20 bytes, as the listener's receive does).

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "configurator/config_protocol.h"
#include "configurator/configurator_tasks.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zor_fuzz::QuietLogs();
  static CConfigProtocol codec;
  zor_fuzz::Input in(data, size);
  const uint8_t stored_last = in.Byte();
  const unsigned stored_port = in.U16();
  const std::string stored_ip = "192.168.1." + std::to_string(stored_last);
  std::vector<uint8_t> datagram = in.Bytes(64);
  if (datagram.empty()) return 0;  // a receive of nothing never reaches the handling

  std::vector<uint8_t> buf(20, '0');
  const size_t received = datagram.size() < buf.size() ? datagram.size() : buf.size();
  std::memcpy(buf.data(), datagram.data(), received);
  zor_fuzz::Exact packet(buf);

  std::string ip;
  unsigned port = 0;
  const bool take = SearchPacketTarget(codec, packet.chars(), static_cast<int>(received), stored_ip, stored_port,
                                       ip, port);
  if (take) {
    const uint8_t *p = packet.data();
    char want[16];
    std::snprintf(want, sizeof want, "%u.%u.%u.%u", p[12], p[13], p[14], p[15]);
    FUZZ_CHECK(received == 20 && p[0] == 'I' && p[1] == '&' && p[8] == 0xB5 && p[9] == 0);
    FUZZ_CHECK(ip == want);
    FUZZ_CHECK(port == (static_cast<unsigned>(p[16]) << 8 | p[17]));
    FUZZ_CHECK(ip != stored_ip || port != stored_port);
  }
  return 0;
}
