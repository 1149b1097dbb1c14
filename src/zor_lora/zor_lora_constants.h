#ifndef ZOR_ZOR_LORA_ZOR_LORA_CONSTANTS_H
#define ZOR_ZOR_LORA_ZOR_LORA_CONSTANTS_H

// Fixed values of the radio side: ports, frame layouts, sizes and limits.

#include <cstddef>
#include <cstdint>

namespace zor_lora {

// Level and component of the radio's tab-separated log lines, for the lines
// whose text is put together from parts.
constexpr char kLogErr[] = "<ERROR>\t<Zor Lora>\t";
constexpr char kLogDbg[] = "<DEBUG>\t<Zor Lora>\t";

// Transceiver port.
constexpr const char *kTransceiverPort = "/dev/ttyS1";
constexpr int kTransceiverBaudRate = 230400;
constexpr int kTransceiverDataBits = 8;
constexpr int kTransceiverStopBits = 1;
constexpr int kTransceiverParity = 'N';
constexpr unsigned kSerialMaxBaudRate = 3000000;
constexpr unsigned kSerialSetupSettleUs = 100 * 1000;  // after the line set-up
constexpr unsigned char kSerialReadTimeoutDs = 150;     // VTIME, tenths of a second

// Transceiver frame: 0xAA, escaped body, 0xBB; the body is the 16-bit length
// (code + data + sum), the code, the data and the 8-bit sum.
constexpr unsigned char kFrameStart = 0xAA;
constexpr unsigned char kFrameEnd = 0xBB;
constexpr unsigned char kFrameEscape = 0xCC;
constexpr unsigned char kEscapedStart = 0x01;   // 0xCC 0x01 stands for 0xAA
constexpr unsigned char kEscapedEnd = 0x02;     // 0xCC 0x02 stands for 0xBB
constexpr unsigned char kEscapedEscape = 0x03;  // 0xCC 0x03 stands for 0xCC
constexpr size_t kFrameBodyOverhead = 4;        // length (2), code, sum
constexpr unsigned kCmdLengthLimit = 1057;      // a packed length field of this or more is refused
constexpr size_t kMaxCmdDataLen = kCmdLengthLimit - 3;  // 1054 data bytes
constexpr size_t kMaxUnpackedBody = 1056;       // largest body a received frame may carry
// The largest escaped frame of an accepted command: every body byte escaped.
constexpr size_t kMaxPackedFrameLen = 2 + 2 * (kMaxCmdDataLen + kFrameBodyOverhead);  // 2118

// Transceiver command codes.
enum TransceiverCmd : uint8_t {
  TRANSCEIVER_CMD_COMM_PARAM_CONFIG = 0,
  TRANSCEIVER_CMD_HEART_BEAT = 1,
  TRANSCEIVER_CMD_RX_CONFIG = 2,
  TRANSCEIVER_CMD_IDLE_CONFIG = 3,
  TRANSCEIVER_CMD_SEND_DATA = 4,
  TRANSCEIVER_CMD_SEND_BROADCAST = 5,
  TRANSCEIVER_CMD_GET_STATE = 6,
  TRANSCEIVER_CMD_RECV_DATA = 7,
  TRANSCEIVER_CMD_OTA_CONFIG = 8,
  TRANSCEIVER_CMD_OTA_DATA = 9,
  TRANSCEIVER_CMD_OTA_RESULT = 10,
  TRANSCEIVER_CMD_GET_ABNORMAL_RESULT = 11,
  TRANSCEIVER_CMD_GET_VERSION = 12,
};

// Transceiver states that the supervision compares.
constexpr int kTransceiverStateIdle = 0;
constexpr int kTransceiverStateRx = 1;
constexpr unsigned char kWorkModeRadioOff = 4;  // uwb_gateway_work_mode with the radio switched off
constexpr uint8_t kCodeSignOfLife = 10;         // replies below this code clear the heartbeat misses

// Fixed system paths and commands of the radio side.
constexpr const char *kRebootLogPath = "/home/quorvy_zor/reboot_times.txt";
constexpr const char *kRebootLogName = "reboot_times.txt";  // as the shell lines name it
constexpr const char *kGpioResetPath = "/sys/class/gpio/gpio4/value";
constexpr const char *kGpioWifiLedPath = "/sys/class/gpio/gpio44/value";
constexpr const char *kRebootCommand = "reboot";
constexpr const char *kWifiCommand = "wifi";
constexpr const char *kIwconfigCommand = "iwconfig";
constexpr long kRebootLogMaxSize = 512000;  // a larger log is started anew at Init

// In-process endpoints of the radio threads.
constexpr const char *kEndpointDataProcessSerial = "inproc://data_process_serial";
constexpr const char *kEndpointSerialCmdRecv = "inproc://serial_cmd_recv";
constexpr const char *kEndpointSerialAckRecv = "inproc://serial_ack_recv";
constexpr const char *kEndpointDataFrmDev = "inproc://data_frm_dev";
constexpr const char *kEndpointDataOta = "inproc://data_ota_frm_process_thread";
constexpr const char *kEndpointNetDataRecv = "inproc://net_data_recv";

// I/O threads.
constexpr size_t kUartRecvBufferSize = 20480;
constexpr int kUartRecvEpollMs = 1000;
constexpr unsigned kUartHangupPauseUs = 200 * 1000;  // between reads of a port that went away
constexpr int kUartSendPollMs = 500;                 // quiet time before one resend
constexpr size_t kCmdBufferMax = 300;                // commands awaiting acknowledgement
constexpr int kDataProcessRecvMs = 1000;             // receive bound, so a cleared run flag is seen
constexpr int kRecvThreadPriority = -1;              // the highest SCHED_FIFO priority
constexpr int kDataProcessPriority = 50;
constexpr int kUartSendPriority = 48;
constexpr int kInteractPriority = 45;
constexpr int kChannelBusyPriority = 40;
constexpr int kTransceiverUpdatePriority = 90;
// Transceiver firmware write: 256 image bytes per command-9 packet, and the
// waits for the announcement, each packet and the final result.
constexpr unsigned kOtaPacketData = 256;
constexpr unsigned kOtaPacketLen = 260;
constexpr unsigned kOtaConfigLen = 36;
constexpr int kOtaConfigWaitMs = 2000;
constexpr int kOtaDataWaitMs = 800;
constexpr int kOtaResultWaitMs = 5000;
constexpr int kOtaRetries = 6;  // the 6th failure in a row ends the update
constexpr const char *kReboot2640Script = "/home/quorvy_zor/reboot2640.sh";
constexpr const char *kTransceiverImageName = "bootloader.bin";  // as the download writes it into "cc2640_bin"
constexpr size_t kOtaImagePathSize = 1000;
constexpr int kOtaPacketNotBuilt = -2;  // the image cannot fill the next packet
constexpr int kFactoryPasses = 3;       // fetches of the factory loader

// Supervision, channel load and broadcast.
constexpr unsigned kServiceCycleUs = 500 * 1000;
constexpr unsigned kServiceStepUs = 100 * 1000;     // between threads and commands at start-up
constexpr unsigned char kHeartBeatEvery = 10;       // cycles
constexpr unsigned char kHeartBeatMissLimit = 2;
constexpr unsigned char kStateEvery = 10;
constexpr unsigned char kReconfigDue = 100;
constexpr unsigned char kReconfigAfterReset = 98;
constexpr unsigned char kReconfigMismatch = 101;
constexpr unsigned char kQueryRetryEvery = 5;       // version / abnormal queries until answered
constexpr unsigned char kQueryRefreshEvery = 241;   // once answered
constexpr unsigned char kMacCheckEvery = 20;
constexpr unsigned kGpioResetPulseUs = 500 * 1000;
constexpr unsigned kPlatformRebootPauseS = 10;
constexpr unsigned kRebootPauseS = 1;
constexpr unsigned kChannelBusyWindowUs = 5000 * 1000;
constexpr unsigned kChannelBusyClass1 = 75;
constexpr unsigned kChannelBusyClass2 = 150;
constexpr unsigned kChannelBusyClass3 = 225;
constexpr unsigned kBroadcastExtraUs = 100 * 1000;
constexpr unsigned kBroadcastJitterMod = 100001;    // random part, microseconds
constexpr uint8_t kBroadcastChannelA = 22;
constexpr uint8_t kBroadcastChannelB = 35;
constexpr unsigned kSleepSliceUs = 100 * 1000;      // pause of a thread whose poll fails, instead of spinning
constexpr uint8_t kStateAfterSend = 1;              // the transceiver goes back to receiving
constexpr size_t kSendDataHeaderLen = 7;            // channel, address (4), state, length
constexpr size_t kBroadcastHeaderLen = 3;           // count, state, length (plus the channels)
constexpr size_t kMaxSendFrameLen = 255;            // the 8-bit length field of codes 4 and 5
constexpr size_t kTransceiverVersionSize = 6;       // hardware (2), firmware (4)
constexpr int kRecordBufferProbeLen = 9;

// Report record buffer.
constexpr int kDatasBufferDefaultSize = 500;  // capacity until the radio object's Init
constexpr int kDatasBufferSize = 300;         // capacity set by the radio object's Init

// Raw areas of a tag report record: a length byte, then the data.
constexpr size_t kTivRawSize = 100;
constexpr size_t kBeaconRawSize = 100;
constexpr size_t kUwbRawSize = 300;
// [0x00, frame length, frame, RSSI, 0x00] must keep its length in one byte.
constexpr size_t kUwbRawRecordOverhead = 4;
constexpr size_t kUwbRawMaxFrameLen = 255 - kUwbRawRecordOverhead;  // 251

// Report packets of the older generation (no running path sends them). The
// 16-bit length field bounds a packet, a count byte holds at most 255.
constexpr int kOlderPacketMax = 65535;
constexpr size_t kOlderCountMax = 255;
constexpr size_t kOlderHeaderLen = 20;        // kind, form, version, length, MAC, build time, count
constexpr size_t kOlderGateV2HeaderLen = 21;  // kind, form, version, type, length, MAC, build time, count
constexpr size_t kOlderCounterLen = 4;        // trailing packet counter
constexpr uint8_t kGateV2Kind = 0x85;
constexpr uint8_t kGateV2TypeTriggers = 0x11;  // the scan modes 1 to 5 are the beacon types
constexpr uint8_t kQN4ReportLen = 31;          // fixed part of an 'x' 'F' report
constexpr uint8_t kQN4BeaconReportLen = 21;    // and of an 'x' 'G' report, before its beacons
constexpr uint8_t kQN4BeaconLen = 15;
constexpr size_t kAdvDataMax = 31;  // advertising and scan response data areas

// End-device interaction.
constexpr int kInteractPollMs = 500;
constexpr size_t kDeviceMsgHeaderLen = 3;    // channel, RSSI, frame length
constexpr size_t kNetMacCmdMapMax = 5000;    // waiting platform commands, one per device
constexpr uint8_t kNetCmdIndexDirect = 4;    // sent to the device at once
constexpr uint8_t kNetCmdIndexNoAck = 7;     // sent in a few answers, never acknowledged
constexpr uint8_t kNetCmdNoAckRetry = 5;     // answers that carry such a command
constexpr size_t kOtaReqDataLen = 37;        // offset (4, little-endian), length, firmware id (32)
constexpr size_t kOtaChunkBufferSize = 255;
constexpr size_t kDeviceMacLen = 4;

// Radio link assignment.
constexpr size_t kComuParamMapMax = 5000;
constexpr size_t kUsableChannelCount = 7;
constexpr size_t kUsableAccessAddrCount = 100;

}  // namespace zor_lora

// End-device radio frames. Byte 0 holds the format (bits 7..3, always 0x1F)
// and the frame type (bits 2..0).
enum LoraFrameType : uint8_t {
  LORA_FRAME_TYPE_MAC = 0,
  LORA_FRAME_TYPE_PERIOD_REPORT = 1,
  LORA_FRAME_TYPE_BROADCAST = 2,
  LORA_FRAME_TYPE_NOT_SUPPORTED = 4,
};

// Reply type of a device frame (byte 13 bits 7..6).
enum LoraReplyType : uint8_t {
  REPLY_TYPE_ACK = 0,      // the device acknowledges an earlier command
  REPLY_TYPE_GATEWAY = 1,  // the gateway answers
  REPLY_TYPE_SERVER = 2,   // meant for the platform
};

// MAC commands that the gateway itself takes part in.
enum LoraMacCmd : uint8_t {
  MAC_CMD_DEV_CUSTOM_PARAM = 0x0D,
  MAC_CMD_OTA_DATA_REQ = 0x18,
  MAC_CMD_OTA_DATA_RSP = 0x19,
  MAC_CMD_COMU_PARAM_REQ = 0x80,
  MAC_CMD_COMU_PARAM_RSP = 0x81,
};

namespace zor_lora {

constexpr uint8_t kLoraFrameFormat = 0x1F;
constexpr size_t kMacFrameHeaderLen = 15;       // payload starts here in a MAC frame
constexpr size_t kPeriodReportHeaderLen = 17;   // and here in a period report
constexpr size_t kDeviceFrameTrailerLen = 6;    // four counter bytes and the CRC
constexpr size_t kCrcLen = 2;
constexpr size_t kAnswerTrailerLen = 6;         // four zero bytes and the CRC
constexpr size_t kMacAnswerOverhead = 25;       // MAC answer length without its command data
// The largest firmware chunk whose 0x19 answer still fits the 8-bit frame
// length of the transceiver's code 4 (its payload length then fits as well).
constexpr size_t kMaxOtaChunkLen = kMaxSendFrameLen - kMacAnswerOverhead;  // 230
constexpr size_t kMacCmdHeaderLen = 4;          // count nibble, id, cnt, len
constexpr uint8_t kMacCmdOneCommand = 0x10;     // one command, the low nibble unused
constexpr uint8_t kMacAnswerDevType = 3;
constexpr size_t kPeriodAnswerHeaderLen = 14;
constexpr size_t kCustomParamCmdLen = 7;        // data bytes of the 0x0D command
constexpr size_t kCustomParamAckByte = 3;       // data byte whose bit 0 the 0x0D rule sets
constexpr size_t kMaxPayloadLen = 255;          // 8-bit payload length field
constexpr size_t kBroadcastLen = 45;
constexpr uint8_t kBroadcastPayloadLen = 0x20;
constexpr uint8_t kBroadcastTlvCount = 5;

}  // namespace zor_lora

#endif
