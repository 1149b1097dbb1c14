// Search packets: the codec's check against a table of packets and against the
// packets that the platform peer's own builder makes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "configurator/config_protocol.h"
#include "configurator/configurator_tasks.h"
#include "support/peer_process.h"

namespace {

// The address is in bytes 12 to 15 and the port in 16 and 17, high byte first: 00 50 is 80. resize
// cuts the packet or pads it with 0x30, so a wrong length is the only thing wrong with those
// variants.
std::vector<unsigned char> Packet(unsigned char b8 = 0xB5, unsigned char b9 = 0x00, size_t len = 20) {
  std::vector<unsigned char> p = {'I', '&', 1, 2, 3, 4, 5, 6, b8, b9, 0xEE, 0xEE, 192, 168, 1, 20, 0x00, 0x50, 7, 7};
  p.resize(len, 0x30);
  return p;
}

// An empty vector may give a null pointer, so the codec has to refuse the length before it reads a
// byte.
int Unpack(CConfigProtocol &codec, const std::vector<unsigned char> &p, unsigned char *ip, unsigned &port) {
  const int len = static_cast<int>(p.size());
  return codec.UnpackageSearch(reinterpret_cast<const char *>(p.data()), len, ip, port);
}

TEST(SearchPacket, AcceptsOnlyTheTwentyByteMarkedPacket) {
  // Each refused packet breaks a single rule, so a failing case points at the check that is
  // missing.
  std::vector<unsigned char> bad_i = Packet(), bad_amp = Packet();
  bad_i[0] = 'i';
  bad_amp[1] = '%';
  const struct {
    const char *name;
    std::vector<unsigned char> packet;
    int result;
  } cases[] = {
      {"valid", Packet(), 0},
      {"byte 8 not 0xB5", Packet(0xB4), -1},
      {"byte 9 not 0", Packet(0xB5, 0x01), -1},
      {"19 bytes", Packet(0xB5, 0x00, 19), -1},
      {"21 bytes", Packet(0xB5, 0x00, 21), -1},
      {"empty", {}, -1},
      {"byte 0 not I", bad_i, -1},
      {"byte 1 not &", bad_amp, -1},
  };
  // Decoding needs neither a source nor a call to Init.
  CConfigProtocol codec;
  for (const auto &c : cases) {
    // These values differ from the packet's address and port, so even a partial write before a
    // refusal would show.
    unsigned char ip[4] = {9, 9, 9, 9};
    unsigned port = 4242;
    EXPECT_EQ(Unpack(codec, c.packet, ip, port), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(std::vector<unsigned char>(ip, ip + 4), (std::vector<unsigned char>{192, 168, 1, 20})) << c.name;
      EXPECT_EQ(port, 80u) << c.name;
    } else {
      // A refused packet leaves the outputs as they were.
      EXPECT_EQ(std::vector<unsigned char>(ip, ip + 4), (std::vector<unsigned char>{9, 9, 9, 9})) << c.name;
      EXPECT_EQ(port, 4242u) << c.name;
    }
  }
}

// The peer's builder is written from the packet layout, not from our codec.
TEST(SearchPacket, DecodesThePlatformPeersPackets) {
  // Prints one packet per line in hex. The import path is relative, so the peers package must be
  // found from the child's working directory.
  const std::string script =
      "import sys; sys.path.insert(0, '.')\n"
      "from peers import platform_codec as c\n"
      "for ip, port, b8, b9 in [('10.0.0.7', 27002, 0xB5, 0), ('255.1.0.254', 65535, 0xB5, 0),"
      " ('192.168.1.20', 80, 0xB6, 0), ('192.168.1.20', 80, 0xB5, 1)]:\n"
      "    print(c.search_packet(ip, port, filler=b'\\xff' * 6, byte8=b8, byte9=b9).hex())\n";
  peer_process::Result r = peer_process::Run({peer_process::kPython, "-c", script}, 20);
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<std::string> lines;
  // Takes only lines that end in a newline; text after the last one is dropped.
  for (size_t pos = 0, nl; (nl = r.output.find('\n', pos)) != std::string::npos; pos = nl + 1)
    lines.push_back(r.output.substr(pos, nl - pos));
  ASSERT_EQ(lines.size(), 4u) << r.output;

  // Same order as the list in the script. The refused packets expect zeros because ip and port
  // start at zero and must stay so.
  const struct {
    int result;
    unsigned char ip[4];
    unsigned port;
  } expected[] = {{0, {10, 0, 0, 7}, 27002}, {0, {255, 1, 0, 254}, 65535}, {-1, {0, 0, 0, 0}, 0}, {-1, {0, 0, 0, 0}, 0}};
  CConfigProtocol codec;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<unsigned char> p;
    // Two hex digits make one byte, so "49" becomes 0x49, the 'I' at the start.
    for (size_t k = 0; k + 1 < lines[i].size(); k += 2)
      p.push_back(static_cast<unsigned char>(std::stoul(lines[i].substr(k, 2), nullptr, 16)));
    ASSERT_EQ(p.size(), 20u) << lines[i];
    unsigned char ip[4] = {0, 0, 0, 0};
    unsigned port = 0;
    EXPECT_EQ(Unpack(codec, p, ip, port), expected[i].result) << lines[i];
    EXPECT_EQ(std::memcmp(ip, expected[i].ip, 4), 0) << lines[i];
    EXPECT_EQ(port, expected[i].port) << lines[i];
  }
}

TEST(SearchPacket, ChangedWhenAddressTextOrPortDiffers) {
  EXPECT_FALSE(SearchAnnouncesChange("192.168.1.20", 80, "192.168.1.20", 80));
  EXPECT_TRUE(SearchAnnouncesChange("192.168.1.20", 81, "192.168.1.20", 80));
  // One address is a prefix of the other, so the comparison has to cover the whole text.
  EXPECT_TRUE(SearchAnnouncesChange("192.168.1.2", 80, "192.168.1.20", 80));
  EXPECT_TRUE(SearchAnnouncesChange("192.168.1.21", 80, "192.168.1.20", 80));
}

}  // namespace
