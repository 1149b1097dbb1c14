#ifndef ZOR_CONFIGURATOR_CONFIG_PROTOCOL_H
#define ZOR_CONFIGURATOR_CONFIG_PROTOCOL_H

#include <atomic>
#include <cstdint>

class CConfigCommandServices;
class CParameterZorLora;

constexpr unsigned kUpgradeUrlBufLen = 256;

// Kinds of gateway reports and of the older generation's commands. Only a few
// values carry a name; the rest are used by number.
enum ServerPacketType : unsigned char {
  SERVER_PACKET_WIRELESS_ON_OFF = 41,
  SERVER_PACKET_BOOTLOADER_DOWNLOAD = 49,
  SERVER_PACKET_STATUS = 51,
  SERVER_PACKET_MASTER_TIME_STAMP = 65,
  SERVER_PACKET_SLAVE_TIME_STAMP = 66,
  SERVER_PACKET_TRANSCEIVER_UPGRADE = '1',
  SERVER_PACKET_UPGRADE_REPORT = '>',
  SERVER_PACKET_GATEWAY_UPGRADE = 'C',
};

// What a frame builder reads from the rest of the gateway at the moment it
// builds a frame. The default reads the settings store and the radio object;
// tests hand in their own.
class CConfigProtocolSource {
 public:
  virtual ~CConfigProtocolSource() = default;
  virtual unsigned char GetAESKeyRequest() = 0;
  virtual void GetLanIp(char *out4) = 0;
  virtual char GetAutoOrNormalMode() = 0;
  virtual unsigned char GetApSendProtocolVersion() = 0;
  virtual void GetTransceiverHardwareVersioin(char *out2) = 0;
  virtual void GetTransceiverFirewareVersioin(char *out4) = 0;
};

// The process-wide source backed by the settings store and the radio object.
CConfigProtocolSource *DefaultConfigProtocolSource();

// Platform frame codec: numbers the gateway's frames, writes their prefix and
// long header and builds the frames whose content it owns. Several threads
// build on one instance at once, so both counters are atomic and the LAN
// address is one 32-bit word.
class CConfigProtocol {
 public:
  CConfigProtocol();
  explicit CConfigProtocol(CConfigProtocolSource *source);
  ~CConfigProtocol();
  CConfigProtocol(const CConfigProtocol &) = delete;
  CConfigProtocol &operator=(const CConfigProtocol &) = delete;

  int Init(char *mac, char *ipv4, char period);
  int Init(char *mac);
  int InitIP(char *ipv4);
  int InitVersion();
  // Where the builders read the frame inputs; null: the settings store and radio object.
  void SetSource(CConfigProtocolSource *source) { m_source = source; }

  int CopyHeaderUWB(char *out);
  int CopyHeaderThrough(char *out);
  int CopyHeader(char *out);
  int CopyHeaderNew(char *out);

  int GetHeartThrough(char *out, int &len);
  int ApRequestAESKeyThrough(char *out, int &len, char socket_key);
  int GetThroughAck(ServerPacketType type, char *out, int &len, unsigned char unused, bool result);
  int GetAck(ServerPacketType type, char *out, int &len);
  int GetNack(ServerPacketType type, char *out, int &len);

  // Upgrade result report ('1' transceiver, 'C' gateway), queued for the send threads.
  int HandleZorLoraAck2(ServerPacketType type, bool result);
  // Start-up report of the last gateway upgrade (SysUpgrade), then SysUpgrade := 4.
  int ProcessSystemUpgradeInit(int flag);
  // CODE 0x60 and 0x66 handlers (payload behind the short header): store the
  // file's id and MD5, build the download request and hand the link to the
  // platform client's download thread. The result of the id/MD5 copy, or -1
  // for a payload too short to hold both.
  int UnpackageBootloaderUpdataCommandThrough(const char *payload, const int &len, char socket_key);
  int UnpackageConfigAPSystemUpgradeThrough(const char *payload, const int &len, char socket_key);
  // Their optional URL part (payload byte 65 its length, then the text): 1 and
  // the text in url (kUpgradeUrlBufLen bytes, zero-terminated, cut to fit), 0
  // for a payload without one, -1 for a length that does not fit the payload.
  static int UnpackageUpgradeUrl(const char *payload, int len, char *url);
  // The two download requests as the handlers build them (62 and 63 bytes).
  void BuildTransceiverFileRequest(const char *file_id, char *out62);
  void BuildApFileRequest(unsigned char kind, const char *file_id, char *out63);

  // Bytes 0..29 of a gateway frame: prefix with the given mode, the counter's
  // next number, frame type, MAC, a zero connection ID, CODE, SUBCODE and
  // prot_version 2. Returns the sequence number written.
  uint64_t WriteLongHeader(char *out, unsigned char mode, bool heartbeat, unsigned char frame_type,
                           unsigned char code, unsigned char subcode);

  // The same with the short header (CODE at byte 19, payload from 22), on m_frame_seq.
  uint64_t WriteShortHeader(char *out, unsigned char mode, unsigned char frame_type, unsigned char code,
                            unsigned char subcode);

  // One fetch-and-add each: the result is the frame's number (the first is 1).
  uint64_t NextFrameSeq() { return m_frame_seq.fetch_add(1) + 1; }
  uint64_t NextHeartSeq() { return m_heart_seq.fetch_add(1) + 1; }

  // Command dispatcher: one decrypted platform frame in, its reply (if any) out.
  int UnpackageThrough(char *in, int len, char *out, int &outlen, char socket_key);
  // A search packet: 0 and the announced inner server's address bytes and
  // port when it is one, -1 (outputs untouched) otherwise.
  int UnpackageSearch(const char *in, const int &len, unsigned char *ip4, unsigned int &port);
  // CODE 0x07 handler (payload behind the short header): the platform's
  // end-device firmware URL starts the firmware cache's download. 0 or -1.
  int UnpackageEndDeviceFirmwareCurlCommand(const char *payload, const int &len, char socket_key);
  // Handlers of the dispatcher (config_protocol_commands.cpp).
  int UnpackageUWBWirelessParasThrough(const char *payload, const int &len, unsigned char *err);
  int UnpackageUWBWorkModeThrough(const char *payload, const int &len, unsigned char *err);
  int UnpackageZorLoraSendDestination(const char *payload, const int &len);
  // The close-mode and net-mode settings of CODE 0x58 and 0x64 without their
  // replies (the net mode also without the 4G test): 0, or -1 with the error
  // code stored through err.
  int UnpackageConfigOpenOrClose2640ModeThrough(const char *payload, const int &len, unsigned char *err);
  int UnpackageNetWorkModeThrough(const char *payload, const int &len, unsigned char *err);
  // Download command of the older frame generation (whole frame): keeps
  // FileId and FileMd5 and starts the older download; -1 for a frame too
  // short to hold both, else the result of keeping them.
  int UnpackageBootloaderUpdataCommand(const char *frame, const int &len);
  // An older frame of the download family: its code byte picks the command;
  // out gets the acknowledgement or negative one (outlen 20 or 26).
  int UnpackageBootloader(const char *frame, const int &len, ServerPacketType &type, char *out, int &outlen);
  // The older status reply (CODE 0x51) built from a record; 0.
  int GetZorLoraStatusThrough(const CParameterZorLora &record, char *out, int &len);
  // What the dispatcher reaches in the platform client; null: the process's client.
  void SetCommandServices(CConfigCommandServices *services) { m_command_services = services; }

  // Requests of the older radio-module command set, queued as CControlParas
  // records (config_protocol_control.cpp). CloseOrOpenZOR2640 is the link
  // supervision's on/off request (4 off, 5 on).
  int CloseOrOpenZOR2640(int mode);
  int CloseOrOpenZOR2640Through(int mode);
  int GetZORStatus();
  int GetZORStatusThrough();
  int GetMasterSyncTimeStamp();
  int SetSlaveSyncTimeStamp(char *time_stamp);
  int UnpackageBootloaderDownloadCommand(const char *frame, const int &len);
  int UnpackageBootloaderDownloadCommandThrough(const int &len);
  int UnpackageUWBBootloaderDownloadCommand(const char *frame, unsigned char *length);

  void GetGatewayMac(char *out6) const;
  void GetIpv4(char *out4) const;
  char GetHeartPeriod() const { return m_heart_period; }

  // Also incremented directly by the builders of the settings store's messages and of the uploads.
  std::atomic<uint64_t> m_frame_seq;

 private:
  unsigned char LegacyCode(ServerPacketType type, bool table_b) const;
  int GetAckOrNack(ServerPacketType type, unsigned char kind, char *out, int &len);

  CConfigProtocolSource *m_source;
  std::atomic<uint64_t> m_heart_seq;
  unsigned char m_gateway_mac[6];
  unsigned char m_version_bytes[15];
  std::atomic<uint32_t> m_ipv4;  // the 4 address bytes in frame order, as one word
  signed char m_heart_period;
  void *m_net_cmd_socket;  // PAIR socket to the radio's command endpoint, made by the dispatcher
  CConfigCommandServices *m_command_services = nullptr;

  // Dispatcher (config_protocol_commands.cpp). One row per CODE gives its
  // handler, its reply shape and where its info line is logged; the handlers
  // below carry out one CODE each.
  struct CommandRow;
  struct CommandFrame;
  static const CommandRow kCommandRows[];
  static const CommandRow *FindCommandRow(unsigned char code);
  void LogCommandInfo(const CommandFrame &f);
  // The reply of the row's shape; echo follows the result byte of the echo shape.
  void Reply(CommandFrame &f, bool ok, unsigned char err = 0, const char *echo = nullptr, int echo_len = 0);

  void HandleInfoOnly(CommandFrame &f);
  void HandleHeartBeat(CommandFrame &f);
  void HandleRunMessage(CommandFrame &f);
  void HandleEndDeviceFirmware(CommandFrame &f);
  void HandleServerUtc(CommandFrame &f);
  void HandleUwbStatus(CommandFrame &f);
  void HandleSendDestination(CommandFrame &f);
  void HandleConfigWireless(CommandFrame &f);
  void HandleConfigWorkMode(CommandFrame &f);
  void HandleMultiTerminalParam(CommandFrame &f);
  void HandleCloseConfigWireless(CommandFrame &f);
  void HandleConfigBootloader(CommandFrame &f);
  void HandleAckTerminal(CommandFrame &f);
  void HandleMacCmd(CommandFrame &f);
  void HandleNetWorkMode(CommandFrame &f);
  void HandleApReboot(CommandFrame &f);
  void HandleApSystemUpgrade(CommandFrame &f);
  void HandleConfigAes(CommandFrame &f);
  void HandleHeartAddress(CommandFrame &f);
  void HandleConfigWifi(CommandFrame &f);

  int BuildReplyHeader(char *out, unsigned char code);
  int SendNetCmd(unsigned char cmd_index, const char *data, int len);
  CConfigCommandServices *Services();
};

#endif
