#ifndef ZOR_CONFIGURATOR_LINK_CONSTANTS_H
#define ZOR_CONFIGURATOR_LINK_CONSTANTS_H

// Sizes, limits and periods of the platform links, their queues and the uplink.

#include <cstddef>

// Platform frame: 9 header bytes (0x19 0x18, mode, 32-bit body length, 'I', type)
// and a body clamped so that a frame never exceeds one 1024-byte buffer.
constexpr int kPlatformFrameHeaderLen = 9;
constexpr int kPlatformFrameMaxLen = 1024;
constexpr unsigned int kPlatformFrameMaxBody = kPlatformFrameMaxLen - kPlatformFrameHeaderLen;

// A bounded queue drops its oldest entries while it holds more than this.
constexpr size_t kQueueMaxEntries = 100;

// Older command frames shorter than this carry no download command.
constexpr int kOldCommandMinLen = 80;

#endif
