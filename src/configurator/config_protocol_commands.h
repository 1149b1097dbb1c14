#ifndef ZOR_CONFIGURATOR_CONFIG_PROTOCOL_COMMANDS_H
#define ZOR_CONFIGURATOR_CONFIG_PROTOCOL_COMMANDS_H

// Names and limits of the platform's commands, and what the dispatcher
// reaches in the platform client. The settings store and the radio hooks are
// reached directly; the client is behind this interface so that the handlers
// can run without a client's threads and links.

#include <cstdint>

namespace platform_commands {

// Message codes (CODE, frame byte 19).
constexpr unsigned char CODE_DATA_UPLOAD = 0x01;
constexpr unsigned char CODE_HEART_BEAT = 0x03;
constexpr unsigned char CODE_RUN_MESSAGE = 0x04;
constexpr unsigned char CODE_UWB_BOOTLOADER = 0x05;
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
constexpr const char *kEndpointDataFrmNet = "inproc://data_frm_net";

// A reply and the cipher's padding must fit the receive thread's 1024-byte buffer.
constexpr int kReplyMaxLen = 1024 - 16;

}  // namespace platform_commands

class CConfigCommandServices {
 public:
  virtual ~CConfigCommandServices() = default;
  virtual void SetHeartAliveFlag(char socket_key) = 0;
  virtual void SetRunMessageAliveFlag(char socket_key) = 0;
  // Reconnects link 3 to the stored data server address and requests its key.
  virtual int UpdateDatasDesAddr() = 0;
  // The multi-terminal parameter file: 1 success, 0 failure.
  virtual int WriteDeviceMultiParam() = 0;
  virtual int ReadDeviceMultiParam(char *buf540) = 0;
  // m_station_work_mode_check_flag of the link supervision.
  virtual void SetStationWorkModeCheckFlag(bool value) = 0;
  // The server time answer (CODE 0x0C), taken by the clock synchronisation.
  virtual void ServerUtcAnswer(char *frame, int len, int &outlen, char socket_key) = 0;
  // The older image download: keep FileId and FileMd5, then start it.
  virtual int BootloaderGetFileIdMd5(char *file_id32, char *file_md5_33) = 0;
  virtual int BootloaderTcpInit() = 0;
};

// The process's platform client and settings store.
CConfigCommandServices *DefaultConfigCommandServices();

#endif
