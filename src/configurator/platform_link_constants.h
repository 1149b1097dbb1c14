#ifndef ZOR_CONFIGURATOR_PLATFORM_LINK_CONSTANTS_H
#define ZOR_CONFIGURATOR_PLATFORM_LINK_CONSTANTS_H

// The fixed values of the platform link: every code, period and limit that the
// link's code uses by name. The frame layout and the link numbers, which the
// radio side and util share, are in util/platform_wire.h.

#include "util/platform_wire.h"

namespace platform_link {

// Older frame generation: the `I& header` below this ApSendProtocolVersion,
// the 14-byte form from it on; kind, code byte and u16 count follow either.
constexpr unsigned char kLegacyNewHeaderVersion = 19;
constexpr int kLegacyOldHeaderLen = 8;
constexpr int kLegacyNewHeaderLen = 14;

// Message codes used by the link itself.
constexpr unsigned char kCodeKeyRequest = 0x02;
constexpr unsigned char kCodeHeartbeat = 0x03;
constexpr unsigned char kCodeRunMessage = 0x04;
constexpr unsigned char kCodeBootloaderData = 0x05;
constexpr unsigned char kCodeHeartAddress = 0x69;

// Heartbeat and key request frames.
constexpr int kHeartbeatLen = 56;
constexpr int kKeyRequestLen = 37;
constexpr int kKeyAnswerKeyOff = 25;
constexpr int kSessionKeyLen = 16;
constexpr int kKeyAnswerMinLen = kKeyAnswerKeyOff + kSessionKeyLen;  // 41

// Buffers.
constexpr int kHeartBufLen = 256;
constexpr int kKeyRequestBufLen = 64;

// Outer port rule.
constexpr int kOuterPortDefault = 27000;
constexpr int kOuterPortOld = 10001;

// Timing.
constexpr unsigned kLinkTimeoutS = 10;
constexpr long long kMinSleepUs = 500001;
constexpr long long kMaxSleepUs = 30000000;
constexpr long long kFallbackSleepUs = 500000;
constexpr unsigned kReceivePauseUs = 10000;
constexpr unsigned long long kStaleCycleMs = 30000;
constexpr unsigned long long kRebootAfterMs = 479999;  // a streak longer than this restarts
constexpr int kNoAckRebootCount = 50;
constexpr unsigned kFailedDecisionsToClose = 3;
constexpr int kLanRefreshPasses = 30;

// HeartBeatSendStatus bits.
constexpr unsigned char OuterHeartHasSend = 1;
constexpr unsigned char InnerHeartHasSend = 2;
constexpr unsigned char DataHeartHasSend = 4;
constexpr unsigned char AllHeartHasSend = 7;

// Work mode of the radio (uwb_gateway_work_mode).
constexpr int kWorkModeOn = 0;
constexpr int kWorkModeOff = 4;

// Radio-module on/off requests of the supervision.
constexpr int kRadioModuleOff = 4;
constexpr int kRadioModuleOn = 5;

}  // namespace platform_link

#endif
