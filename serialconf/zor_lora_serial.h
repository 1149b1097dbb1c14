#ifndef ZOR_SERIALCONF_ZOR_LORA_SERIAL_H
#define ZOR_SERIALCONF_ZOR_LORA_SERIAL_H

// The console tool's own radio module port. It shares its name with the
// gateway's transceiver port class and only the line set-up with it; the
// namespace keeps the two apart where both are linked into one binary.
//
// Every request of the module's command set is one row of the request table
// (zor_lora_serial.cpp); the named request operations are thin wrappers that
// run the common exchange with their row.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "serialconf/serialconf_constants.h"

namespace serialconf {

// The port's system calls and the exchange's sleeps, so that a scripted
// module can stand in for the port in tests.
class SerialIo {
 public:
  virtual ~SerialIo() {}
  virtual ssize_t Read(int fd, unsigned char *buf, size_t size);
  virtual ssize_t Write(int fd, const unsigned char *data, size_t len);
  virtual void Sleep(unsigned us);
};

struct RequestRow;

class CZorLoraSerial {
 public:
  // io: the port's calls, the system's own unless a test passes its own.
  explicit CZorLoraSerial(SerialIo *io = nullptr);
  ~CZorLoraSerial();
  CZorLoraSerial(const CZorLoraSerial &) = delete;
  CZorLoraSerial &operator=(const CZorLoraSerial &) = delete;

  int Init(unsigned char port);
  int InitSerial(unsigned char port);
  void SetSpeed(int fd, int baud);
  int SetParity(int fd, int databits, int stopbits, int parity);
  void CloseSerial(int fd);

  // The reply length (above 0) with the reply copied to the start of reply,
  // or the request's negative failure code.
  int SerialControl(const char *frame, int len, char *reply);
  int SnifferSerial(int fd, int len, unsigned char *frame, unsigned char *reply);

  int SerialWriteControl(const char *data, int len);
  int SerialReadControl(unsigned char *buf, int size);

  const unsigned char *Version() const { return m_version; }
  int Baud() const { return m_baud; }
  int Fd() const { return m_fd; }
  // Tests give the object their own descriptor and port calls.
  void SetFd(int fd) { m_fd = fd; }
  void SetIo(SerialIo *io);

  typedef int (CZorLoraSerial::*Operation)(int fd, unsigned char *request, unsigned char *reply);

  // Module requests ('U', 'f', 'g').
  int FlashScanRequest(int fd, unsigned char *request, unsigned char *reply);
  int ScanRequest(int fd, unsigned char *request, unsigned char *reply);
  int DetailRequest(int fd, unsigned char *request, unsigned char *reply);
  int ChangeIdRequest(int fd, unsigned char *request, unsigned char *reply);
  int AbnormalRequest(int fd, unsigned char *request, unsigned char *reply);
  int BroadRequest(int fd, unsigned char *request, unsigned char *reply);
  int CentralRequest(int fd, unsigned char *request, unsigned char *reply);
  int ChangePasscodeRequest(int fd, unsigned char *request, unsigned char *reply);
  int GetTIVInfoRequest(int fd, unsigned char *request, unsigned char *reply);
  int GetTIVInfoDetailRequest(int fd, unsigned char *request, unsigned char *reply);
  int GetUuidInfo(int fd, unsigned char *request, unsigned char *reply);
  int ReleaseAlarmRequest(int fd, unsigned char *request, unsigned char *reply);
  int GetInstructionListRequest(int fd, unsigned char *request, unsigned char *reply);
  int GetlowTriggerInfoRequest(int fd, unsigned char *request, unsigned char *reply);
  int GetGatewayAbnormalInfoRequest(int fd, unsigned char *request, unsigned char *reply);
  int SetScanModleRequest(int fd, unsigned char *request, unsigned char *reply);
  int GetTIVInfoDetailBaseStationRequest(int fd, unsigned char *request, unsigned char *reply);
  int GetScanModleRequest(int fd, unsigned char *request, unsigned char *reply);
  int GetTIVGPSInfoDetailBaseStationRequest(int fd, unsigned char *request, unsigned char *reply);
  int GetBeaconWhitelistRequest(int fd, unsigned char *request, unsigned char *reply);
  int GetAlarmLedControl(int fd, unsigned char *request, unsigned char *reply);
  int SetAlarmLedControl(int fd, unsigned char *request, unsigned char *reply);
  int UnifiedDownloadCommandV53(int fd, unsigned char *request, unsigned char *reply);
  int GetZORStatusInfoRequest(int fd, unsigned char *request, unsigned char *reply);
  int CancelReleaseAlarmRequest(int fd, unsigned char *request, unsigned char *reply);
  int GetBeaconInfoRequest(int fd, unsigned char *request, unsigned char *reply);
  int SetGatewayNumberRequest(int fd, unsigned char *request, unsigned char *reply);
  int GetGatewayNumberRequest(int fd, unsigned char *request, unsigned char *reply);
  int GetVersionRequest(int fd, unsigned char *request, unsigned char *reply);
  int ActivateServesModleRequest(int fd, unsigned char *request, unsigned char *reply);
  int CancleServesModleRequest(int fd, unsigned char *request, unsigned char *reply);
  int SetCWChannel(int fd, unsigned char *request, unsigned char *reply);

  // Parameter commands (sent without the routing byte).
  int SerialWriteGatewayNumber(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadGatewayNumber(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteSF(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadSF(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteFrequency(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadFrequency(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteFV_H(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadFV_H(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteDirectedFrequency(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadDirectedFrequency(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteCommunicationMode(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadCommunicationMode(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteCellNumberHigh(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadCellNumberHigh(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteCellNumberLow(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadCellNumberLow(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteClassNodeParameters(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadFClassNodeParameters(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteCH2Frequency(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadCH2Frequency(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteBeaconWhitelistRequest(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteGpsOnOffFlag(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadGpsOnOffFlag(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteGpsActiveInterval(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadGpsActiveInterval(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteGpsSleepInterval(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadGpsSleepInterval(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteBaseStationConfigStatus(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadBaseStationConfigStatus(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteSelfCheckInterval(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadSelfCheckInterval(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteTxPowerLevel(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadTxPowerLevel(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteDeviceSupportFunction(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadDeviceSupportFunction(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteGatewayNumberHigh(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadGatewayNumberHigh(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteBeaconInterval(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadBeaconInterval(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteBeaconFreq(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadBeaconFreq(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteBeaconTimeOffset(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadBeaconTimeOffset(int fd, unsigned char *request, unsigned char *reply);
  int SerialWritePingSlot(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadPingSlot(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteZorPowerMode(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadZorPowerMode(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteAdaptivePowerMode(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadAdaptivePowerMode(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteZorLoraRxDelay(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadZorLoraRxDelay(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteZorLoraUUIDVersion(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadZorLoraUUIDVersion(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteLCNetWorkMode(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadLCNetWorkMode(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteMinRptInterval(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadMinRptInterval(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteDirectBroadcastPwr(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadDirectBroadcastPwr(int fd, unsigned char *request, unsigned char *reply);
  int SerialWriteSLchannelSwitchThreshold(int fd, unsigned char *request, unsigned char *reply);
  int SerialReadSLchannelSwitchThreshold(int fd, unsigned char *request, unsigned char *reply);
  int SerialSave(int fd, unsigned char *request, unsigned char *reply);

  // The request table: every code the dispatcher knows, in table order.
  static const RequestRow *FindRequest(uint16_t code);
  static const RequestRow *Requests(size_t *count);

 private:
  int Exchange(Operation op, int fd, const unsigned char *request, unsigned char *reply);
  int RunExchange(const RequestRow &row, int fd, const unsigned char *request, unsigned char *reply);
  int ReplyLength(const RequestRow &row, const unsigned char *gathered, size_t count);

  SerialIo *m_io;
  int m_baud;
  int m_fd;
  unsigned char m_version[kVersionSize];
};

// How the dispatcher checks a frame's length before anything is sent.
enum class FrameRule {
  kEqual,      // the byte count (a parameter command counts without the routing byte)
  kNone,       // no check; the byte count is sent
  kBroadcast,  // at least 5 bytes, then 6 + frame byte 4
};

// What the reply's first bytes must be.
enum class ReplyCheck {
  kHeader,       // header[0..header_len-1]
  kFirstU,       // byte 0 is 'U'
  kSum,          // byte sum_at equals the 8-bit sum of the bytes before it (a pair: 1)
  kTrailingSum,  // the last gathered byte is the sum of all before it
};

// How the reply's length is fixed once its first bytes are accepted.
enum class LengthRule {
  kFixed,          // length
  kScan,           // 7 x byte 3 + 5
  kDetail,         // byte 11 + byte 12 + 14
  kKindByte3,      // by byte 3: 0, 1, 2 give kinds[0..2]
  kNonZeroByte2,   // byte 2 non-zero gives length, 0 gives kinds[0]
  kTrigger,        // by the scan mode in byte 2
  kStationGps,     // by the version bytes and byte 3
  kVersion,        // 9 when at least 7 gathered at the check, else 6
  kTrailing,       // the gathered count minus the sum byte
};

struct RequestRow {
  uint16_t code;
  const char *name;
  CZorLoraSerial::Operation op;
  bool parameter_command;  // routing byte 0xFF in front, not sent
  int sent;
  FrameRule frame_rule;
  int length_fail;
  int exchange_fail;
  TimingClass timing;
  int check_at;
  bool exact_check_at;     // the check runs only when exactly check_at bytes are in
  ReplyCheck check;
  unsigned char header[3];
  int header_len;
  int sum_at;
  LengthRule length_rule;
  int length;
  unsigned char kinds[3];
  bool end_sum;
};

}  // namespace serialconf

#endif
