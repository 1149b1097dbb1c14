#ifndef ZOR_SERIALCONF_SERIAL_PARAMETERS_H
#define ZOR_SERIALCONF_SERIAL_PARAMETERS_H

// The module's parameters as the technician typed them (WriteParameters) and
// as read back (ReadParameters), and one function per parameter that builds
// its frame, runs it through Serial and decodes the answer.

#include <cstdint>
#include <string>

#include "serialconf/serialconf_constants.h"
#include "serialconf/zor_lora_serial.h"

namespace serialconf {

// One whitelist entry: the 24 bytes of the write payload and of bytes 3-26 of
// the read reply, multi-byte fields big-endian.
struct Beacon {
  unsigned char Index;
  unsigned char UUID[16];
  unsigned char Major[2];
  unsigned char MinorStart[2];
  unsigned char MinorEnd[2];
  unsigned char ValidFlag;
};
static_assert(sizeof(Beacon) == kBeaconEntrySize, "a whitelist entry is 24 bytes on the wire");

struct SerialParameters {
  unsigned char Version[kVersionBytes];
  signed char VersionLength;
  uint32_t LoraNumber;
  uint32_t SF;
  uint32_t DirectFrequency1;
  uint32_t DirectFrequency2;
  uint32_t CommunicateMode;
  uint32_t CellNumberHigh;
  uint32_t CellNumberLow;
  unsigned char ClassNodeBlock[kClassNodeBlockSize];
  unsigned char ClassNodeParameters[kClassCount][kClassNodeReadSize];
  uint32_t CentralFrequency2;
  uint32_t CentralFrequency1;
  Beacon BeaconEntry;
  signed char GPSOnOff;
  uint32_t GPSActiveInterval;
  uint32_t GPSSleepInterval;
  uint32_t BaseStationConfigStatus;
  uint32_t SelfCheckInterval;
  int32_t OnOffChoice;
  int32_t OutChoice;
  uint32_t LoraNumberHigh;
  uint32_t BeaconSignalInterval;
  uint32_t BeaconSignalCentralFreq;
  uint32_t BeaconSignalTimeOffset;
  uint32_t PublicPingSlotPeriod;
  uint32_t CommunicationPowerAdaptive;
  uint32_t RxDelay;
  uint32_t UUIDVersion;
  uint32_t CWChannel;
  uint32_t LCNetWorkMode;
  unsigned char MinRptInterval[kMinRptIntervalSize];
  uint32_t DirectBroadcastPwr;
  int32_t SLchannelSwitchThreshold;
};

// Program-wide state of the tool.
extern CZorLoraSerial Serial;
extern SerialParameters WriteParameters;
extern SerialParameters ReadParameters;
extern Beacon ReadBeaconList[kWhitelistSlots];
extern std::string CoverageArea;
extern std::string ZORWorkMode;
extern std::string ZorPowerMode;
extern std::string TxPowerLevel;
extern std::string SupportFunction;
extern std::string DeviceNumberString;
extern unsigned char cycflag;

// The frequency band of the module read back at start: the byte that a
// frequency in MHz loses on the wire ('B': 850, any other module: 400).
unsigned BandBase();
// The first version byte as the tool compares it.
signed char VersionLetter();

// Writes: the link's result (reply length above 0, or the failure code).
int32_t WriteLoraNumber(uint32_t value);
int32_t WriteSF(uint32_t value);
int32_t WriteCentralFrequency1(uint32_t value);
int32_t WriteCentralFrequency2(uint32_t value);
int32_t WriteDirectFrequency(uint32_t frequency1, uint32_t frequency2);
int32_t WriteCommunicateMode(uint32_t value);
int32_t WriteCellNumberHigh(uint32_t value);
int32_t WriteCellNumberLow(uint32_t value);
int32_t WriteClassNodeParameters(const unsigned char *block);
int32_t WriteBeaconWhiteList(const unsigned char *entry);
int32_t WriteGPSOnOff(uint32_t value);
int32_t WriteGPSActiveInterval(uint32_t value);
int32_t WriteGPSSleepInterval(uint32_t value);
int32_t WriteBaseStationConfigStatus(uint32_t value);
int32_t WriteSelfCheckInterval(uint32_t value);
int32_t WriteTxPowerLevel(uint32_t value);
int32_t WriteDeviceSupportFunction(const unsigned char *block);
int32_t WriteLoraNumberHigh(uint32_t value);
int32_t WriteBeaconSignalInterval(uint32_t value);
int32_t WriteBeaconSignalCentralFreq(uint32_t value);
int32_t WriteBeaconSignalTimeOffset(uint32_t value);
int32_t WritePublicPingSlotPeriod(uint32_t value);
int32_t WriteZorPowerMode(uint32_t value);
int32_t WriteCommunicationPowerAdaptive(uint32_t value);
int32_t WriteRxDelay(uint32_t value);
int32_t WriteUUIDVersion(uint32_t value);
int32_t WriteLCNetWorkMode(uint32_t value);
int32_t WriteMinRptInterval(const unsigned char *block);
int32_t WriteDirectBroadcastPwr(uint32_t value);
int32_t WriteSLchannelSwitchThreshold(int32_t value);
int32_t WriteSave();
int32_t WriteOnOffFlag(int32_t code);
int32_t WriteOutFlag(int32_t code);
int32_t WriteCWCommand(int32_t code);

// Reads: the destination gets what the reply area holds, failed or not.
int32_t ReadVersion(unsigned char *version);
int32_t ReadLoraNumber(uint32_t *value);
int32_t ReadSF(uint32_t *value);
int32_t ReadCentralFrequency1(uint32_t *value);
int32_t ReadCentralFrequency2(uint32_t *value);
int32_t ReadDirectFrequency(uint32_t *frequency1, uint32_t *frequency2);
int32_t ReadCommunicateMode(uint32_t *value);
int32_t ReadCellNumberHigh(uint32_t *value);
int32_t ReadCellNumberLow(uint32_t *value);
int32_t ReadClassNodeParametersA(unsigned char *block);
int32_t ReadClassNodeParametersB(unsigned char *block);
int32_t ReadClassNodeParametersC(unsigned char *block);
int32_t ReadBeaconWhiteList(Beacon *list);
int32_t ReadGPSOnOff(signed char *value);
int32_t ReadGPSActiveInterval(uint32_t *value);
int32_t ReadGPSSleepInterval(uint32_t *value);
int32_t ReadBaseStationConfigStatus(uint32_t *value);
int32_t ReadSelfCheckInterval(uint32_t *value);
int32_t ReadLoraNumberHigh(uint32_t *value);
int32_t ReadBeaconSignalInterval(uint32_t *value);
int32_t ReadBeaconSignalCentralFreq(uint32_t *value);
int32_t ReadBeaconSignalTimeOffset(uint32_t *value);
int32_t ReadPublicPingSlotPeriod(uint32_t *value);
int32_t ReadCommunicationPowerAdaptive(uint32_t *value);
int32_t ReadRxDelay(uint32_t *value);
int32_t ReadUUIDVersion(uint32_t *value);
int32_t ReadLCNetWorkMode(uint32_t *value);
int32_t ReadMinRptInterval(unsigned char *block);
int32_t ReadDirectBroadcastPwr(uint32_t *value);
int32_t ReadSLchannelSwitchThreshold(int32_t *value);

// Code-to-text readers of the read pass.
std::string ReadCoverageArea();
std::string ReadZORWorkMode();
std::string ReadZorPowerMode();
std::string ReadTxPowerLevel();
std::string ReadDeviceSupportFunction();

void ReadAllParameters(SerialParameters &record);

// The parameter table.
std::string AlarmFlagChange(uint32_t code);
std::string LedChange(uint32_t code);
std::string Flag(uint32_t value);
void DisplayHeader();
void Display();

// Box lines.
std::string StarRule();
std::string BlankLine();
// Flushes the console before a shell command, then runs it; its result is not looked at.
void RunShell(const char *command);

}  // namespace serialconf

#endif
