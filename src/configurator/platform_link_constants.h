#ifndef ZOR_CONFIGURATOR_PLATFORM_LINK_CONSTANTS_H
#define ZOR_CONFIGURATOR_PLATFORM_LINK_CONSTANTS_H

// Layout of the platform frame and the fixed values of the platform link:
// every offset, code, period and limit that the link's code uses by name.

namespace platform_link {

// Frame prefix, both directions.
constexpr unsigned char kStart1 = 0x19;
constexpr unsigned char kStart2 = 0x18;
constexpr unsigned char kMarkerI = 'I';
constexpr unsigned char kMarkerGateway = '2';
constexpr int kPrefixLen = 9;
constexpr int kOffMode = 2;
constexpr int kOffBodyLen = 3;

// Encryption mode byte.
constexpr unsigned char kModeClear = 0;
constexpr unsigned char kModeEncrypted = 2;
constexpr unsigned char kModeClearToo = 3;

// Long header (gateway frames).
constexpr int kOffSeq = 9;
constexpr int kOffFrameType = 17;
constexpr int kOffMac = 19;
constexpr int kOffConnectId = 25;
constexpr int kOffCode = 27;
constexpr int kOffSubcode = 28;
constexpr int kOffProtVersion = 29;
constexpr int kLongHeaderLen = 30;

// Short header (platform frames).
constexpr int kOffShortCode = 19;
constexpr int kOffShortSubcode = 20;
constexpr int kOffShortProtVersion = 21;
constexpr int kShortHeaderLen = 22;

// Older frame generation: the `I& header` below this ApSendProtocolVersion,
// the 14-byte form from it on; kind, code byte and u16 count follow either.
constexpr unsigned char kLegacyNewHeaderVersion = 19;
constexpr int kLegacyOldHeaderLen = 8;
constexpr int kLegacyNewHeaderLen = 14;

constexpr unsigned char kFrameTypeRequest = 0x60;       // FRAME_TYPE_REQUEST
constexpr unsigned char kFrameTypeReply = 0xA0;         // FRAME_TYPE_REPLY
constexpr unsigned char kFrameTypeRequestShort = 0x40;  // FRAME_TYPE_REQUEST_SHORT
constexpr unsigned char kFrameTypeReplyShort = 0x80;    // the older status reply's short header

constexpr unsigned char GET_REQUEST = 0;
constexpr unsigned char GET_RESPOND = 1;
constexpr unsigned char GET_ACK = 2;
constexpr unsigned char kProtVersion = 2;
constexpr signed char kProtVersionLimit = 3;  // accepted from the platform: below this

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

// Link numbers (socket_key).
constexpr char kOuterKey = 1;
constexpr char kInnerKey = 2;
constexpr char kDataKey = 3;
constexpr char kDefaultKey = static_cast<char>(255);

// Buffers.
constexpr int kFrameBufLen = 1024;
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
