#ifndef ZOR_CONFIGURATOR_PLATFORM_LINK_CONSTANTS_H
#define ZOR_CONFIGURATOR_PLATFORM_LINK_CONSTANTS_H

// The fixed values of the platform link, in one place: every code, payload
// layout, period and limit that the link, its commands and the client's
// threads use by name. The frame layout and the link numbers, which the
// radio side and util share, are in util/platform_wire.h.

#include <cstddef>
#include <cstdint>

#include "util/platform_wire.h"

namespace platform_link {

// Older frame generation: the `I& header` below this ApSendProtocolVersion,
// the 14-byte form from it on; kind, code byte and u16 count follow either.
constexpr unsigned char kLegacyNewHeaderVersion = 19;
constexpr int kLegacyOldHeaderLen = 8;
constexpr int kLegacyNewHeaderLen = 14;

// The session key exchange's code; the others are the commands' below.
constexpr unsigned char kCodeKeyRequest = 0x02;

// Message codes (CODE: byte 19 of a platform frame, byte 27 of a gateway frame);
// CODE_DATA_UPLOAD is in util/platform_wire.h, since the radio side writes it.
constexpr unsigned char CODE_HEART_BEAT = 0x03;
constexpr unsigned char CODE_RUN_MESSAGE = 0x04;
constexpr unsigned char CODE_UWB_BOOTLOADER = 0x05;
constexpr unsigned char CODE_AP_UPGRADE_FILE = 0x06;
constexpr unsigned char CODE_END_DEVICE_FIRMWARE = 0x07;
constexpr unsigned char CODE_SERVER_UTC = 0x0C;
constexpr unsigned char CODE_UWB_STATUS = 0x51;
constexpr unsigned char CODE_SEND_DESTINATION = 0x52;
constexpr unsigned char CODE_CONFIG_WIRELESS = 0x53;
constexpr unsigned char CODE_CONFIG_WORK_MODE = 0x54;
constexpr unsigned char CODE_CONFIG_MULTI_TERMINAL_PARAM = 0x55;
constexpr unsigned char CODE_CLOSE_CONFIG_WIRELESS = 0x58;
constexpr unsigned char CODE_CONFIG_BOOTLOADER = 0x60;
constexpr unsigned char CODE_ACK_TERMINAL = 0x62;
constexpr unsigned char CODE_MAC_CMD = 0x63;
constexpr unsigned char CODE_CONFIG_NET_WORK_MODE = 0x64;
constexpr unsigned char CODE_AP_REBOOT = 0x65;
constexpr unsigned char CODE_AP_SYSTEM_UPGRADE = 0x66;
constexpr unsigned char CODE_CONFIG_AES = 0x67;
constexpr unsigned char CODE_HEART_ADDRESS = 0x69;
constexpr unsigned char CODE_CONFIG_WIFI = 0x70;

// Reply error codes.
constexpr unsigned char ERR_LENGTH = 0xF1;
constexpr unsigned char ERR_NOT_EFFECTIVE = 0xF2;
constexpr unsigned char ERR_MV_INDEX = 0xF3;
constexpr unsigned char kErrNo4G = 0x00;

// Payload layouts.
constexpr int kWirelessPayloadLen = 22;
constexpr int kWhiteListVersionMax = 7;
constexpr int kDeviceTypeCount = 15;
constexpr int kCloseModeMax = 3;
constexpr int kNetModePayloadLen = 2;
constexpr unsigned char kNetPolicyEthernet = 1;
constexpr unsigned char kNetPolicyEthernet4G = 2;
constexpr int kSendDestinationMinLen = 10;
constexpr int kSendDestinationFixedLen = 5;  // length byte, port, frequency
constexpr unsigned char kAesOn = 0xF0;
constexpr unsigned char kAesOff = 0xF1;
constexpr unsigned char kAesModeOn = 2;
constexpr unsigned char kAesModeOff = 0;

// End-device commands: where the forwarded frame starts in the received frame.
constexpr int kAckTerminalDataOffset = 26;
constexpr int kMacCmdIndexOffset = 26;
constexpr int kMacCmdDataOffset = 28;
constexpr unsigned char kAckTerminalCmdIndex = 6;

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

// Send queues: a bounded queue drops its oldest entries while it holds more than this.
constexpr size_t kQueueMaxEntries = 100;

// Older command frames shorter than this carry no download command.
constexpr int kOldCommandMinLen = 80;

// ---------------------------------------------------------------- client threads

// Clock synchronisation.
constexpr uint64_t kServerUtcCycleUs = 40000000;   // one cycle of ThreadServerUtcReq
constexpr uint64_t kServerUtcNtpWaitUs = 15000000;  // ntpd's run to the time request
constexpr unsigned kServerUtcResyncCycles = 44;     // synchronised: every 45th cycle
constexpr int kOffServerUtcTime = 22;               // 32-bit little-endian seconds
constexpr int kServerUtcAnswerLen = kOffServerUtcTime + 4;
constexpr uint32_t kServerUtcToleranceS = 2;
constexpr const char *kNtpCommand = "ntpd";

// Search listener.
constexpr unsigned kSearchPort = 27001;
constexpr int kSearchPacketLen = 20;
constexpr unsigned char kSearchByte0 = 'I';
constexpr unsigned char kSearchByte1 = '&';
constexpr int kOffSearchMarker = 8;
constexpr unsigned char kSearchMarker = 0xB5;
constexpr int kOffSearchMarkerZero = 9;
constexpr int kOffSearchIp = 12;
constexpr int kOffSearchPort = 16;
constexpr char kSearchFill = '0';
constexpr uint64_t kSearchRetryUs = 2000000;

// 4G check.
constexpr uint64_t kCheck4gIdleUs = 500000;
constexpr uint64_t kCheck4gTryPauseUs = 1000000;
constexpr uint64_t kCheck4gDhcpPauseUs = 2000000;
constexpr uint64_t kCheck4gLinkPauseUs = 2000000;
constexpr int kCheck4gLinkProbes = 3;
constexpr unsigned char kCheck4gFailuresToPowerCycle = 3;

}  // namespace platform_link

#endif
