/*
 * Accepts a search packet only by its exact length and marker bytes, then copies out its IPv4
 * address and port, leaving both outputs untouched on -1.
 */
#include "configurator/config_protocol.h"
#include "configurator/configurator_tasks.h"

using namespace platform_link;

int CConfigProtocol::UnpackageSearch(const char *in, const int &len, unsigned char *ip4, unsigned int &port) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(in);
  if (len != kSearchPacketLen || p[0] != kSearchByte0 || p[1] != kSearchByte1 || p[kOffSearchMarker] != kSearchMarker ||
      p[kOffSearchMarkerZero] != 0x00)
    return -1;
  for (int i = 0; i < 4; ++i) ip4[i] = p[kOffSearchIp + i];
  // High byte first: 0x69 0x78 gives 105 * 256 + 120 = 27000.
  port = static_cast<unsigned>(p[kOffSearchPort]) * 256u + p[kOffSearchPort + 1];
  return 0;
}
