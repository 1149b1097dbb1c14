#ifndef ZOR_CONFIGURATOR_LINK_CONSTANTS_H
#define ZOR_CONFIGURATOR_LINK_CONSTANTS_H

// Sizes, limits and periods of the platform links, their queues and the uplink.

#include <cstddef>

// A bounded queue drops its oldest entries while it holds more than this.
constexpr size_t kQueueMaxEntries = 100;

// Older command frames shorter than this carry no download command.
constexpr int kOldCommandMinLen = 80;

#endif
