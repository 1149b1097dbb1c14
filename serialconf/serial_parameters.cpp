/*
 * Holds the tool's shared state and carries out the exchanges with the radio module: a value is
 * packed into a frame, sent through Serial, and the reply is decoded into a number or a text.
 * Parameter frames start with the routing byte, which their sum leaves out, while 'g' and 'f'
 * frames are summed from the first byte. Serial has to be opened before any of these calls. The
 * version must be read first, because its first letter selects the frequency base and the way
 * coverage and work mode are decoded. Writes do not touch ReadParameters, so a changed value shows
 * up there only after another read.
 */
#include "serialconf/serial_parameters.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "util/crc.h"
#include "util/data_convert_util.h"

namespace serialconf {

// The single link that all frames in this code go through; main opens it with Init before the
// first read.
CZorLoraSerial Serial;
SerialParameters WriteParameters;
SerialParameters ReadParameters;
Beacon ReadBeaconList[kWhitelistSlots];
// These texts are set by ReadAllParameters and printed by Display; they are kept apart from the
// numeric record.
std::string CoverageArea;
std::string ZORWorkMode;
std::string ZorPowerMode;
std::string TxPowerLevel;
std::string SupportFunction;
std::string DeviceNumberString;
unsigned char cycflag = 0;

namespace {

constexpr size_t kWriteReplyArea = 2;
constexpr size_t kModuleReplyArea = 3;
// A frame is its payload plus three bytes, so a payload may have at most 29. The 24-byte whitelist
// entry makes a frame of 27.
constexpr size_t kMaxFrame = 32;

// [0xFF][W][payload][sum of W and the payload] through the link.
int32_t SendParameter(unsigned char command, const unsigned char *payload, size_t len, unsigned char *reply) {
  // Callers must keep len within kMaxFrame - 3. WriteLoraNumber(5) gives FF 46 05 4B.
  unsigned char frame[kMaxFrame];
  frame[0] = kRoutingByte;
  frame[1] = command;
  memcpy(frame + 2, payload, len);
  // Summing starts at frame[1], so the routing byte stays out: 0x46 + 0x05 = 0x4B.
  frame[2 + len] = Sum8(frame + 1, len + 1);
  return Serial.SerialControl(reinterpret_cast<const char *>(frame), static_cast<int>(len + 3),
                              reinterpret_cast<char *>(reply));
}

int32_t WriteBlock(unsigned char command, const unsigned char *payload, size_t len) {
  unsigned char reply[kWriteReplyArea] = {0, 0};
  return SendParameter(command, payload, len, reply);
}

// Only the low 8 bits are sent, so callers must pass a value that fits: 300 would go out as 0x2C,
// which is 44.
int32_t WriteByte(unsigned char command, uint32_t value) {
  const unsigned char payload[1] = {static_cast<unsigned char>(value)};
  return WriteBlock(command, payload, 1);
}

// High byte first, low 16 bits only. WriteGPSActiveInterval(300) sends FF 74 01 2C A1.
int32_t WriteWord(unsigned char command, uint32_t value) {
  const unsigned char payload[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  return WriteBlock(command, payload, 2);
}

// [0xFF][R][R]: a read and its own sum; the reply area starts zeroed.
int32_t SendRead(unsigned char command, unsigned char *reply, size_t area = kReadReplyArea) {
  // Readers decode the area even when the exchange fails, so zeroing it makes an untouched area
  // read as 0 instead of leftover stack bytes.
  memset(reply, 0, area);
  unsigned char frame[3] = {kRoutingByte, command, command};
  return Serial.SerialControl(reinterpret_cast<const char *>(frame), 3, reinterpret_cast<char *>(reply));
}

// base is added to the reply byte: with base 400, a byte of 70 gives 470. If the link leaves the
// area untouched, the value becomes base itself, so check the result to tell the two apart.
int32_t ReadByte(unsigned char command, uint32_t *value, uint32_t base = 0) {
  unsigned char reply[kReadReplyArea];
  const int32_t result = SendRead(command, reply);
  *value = reply[0] + base;
  return result;
}

// Takes the first two reply bytes as big-endian: 0x01 0x2C gives 300.
int32_t ReadWord(unsigned char command, uint32_t *value) {
  unsigned char reply[kReadReplyArea];
  const int32_t result = SendRead(command, reply);
  *value = GetBe16(reply);
  return result;
}

int32_t ReadClassNode(unsigned char cls, unsigned char *block) {
  unsigned char reply[kReadReplyArea] = {};
  // The class number is part of the request, so the sum is 0x61 plus cls: class 2 sends FF 61 02
  // 63.
  unsigned char frame[4] = {kRoutingByte, 0x61, cls, static_cast<unsigned char>(0x61 + cls)};
  const int32_t result =
      Serial.SerialControl(reinterpret_cast<const char *>(frame), 4, reinterpret_cast<char *>(reply));
  // Copied whatever the result is, so block must have room for kClassNodeReadSize bytes even when
  // the read fails.
  memcpy(block, reply, kClassNodeReadSize);
  return result;
}

// 'g'/'f' requests: [first][code][payload][sum of all before], sent whole.
int32_t SendModule(unsigned char first, unsigned char code, const unsigned char *payload, size_t len,
                   unsigned char *reply) {
  unsigned char frame[kMaxFrame];
  frame[0] = first;
  frame[1] = code;
  // The CW test has no body and passes no payload at all.
  if (len > 0) memcpy(frame + 2, payload, len);
  // Here the sum includes the first byte, unlike in SendParameter: the whitelist request for slot
  // 3 is 66 66 03 CF.
  frame[2 + len] = Sum8(frame, len + 2);
  return Serial.SerialControl(reinterpret_cast<const char *>(frame), static_cast<int>(len + 3),
                              reinterpret_cast<char *>(reply));
}

// The caller decides what counts as success. The number on the failure line is the link's result,
// so a positive one means that a reply came but did not have the expected bytes.
void PrintResultLine(bool ok, int32_t result, const char *success, const char *failure) {
  if (ok) {
    std::cout << success;
  } else {
    std::cout << failure << result;
  }
  std::cout << "\n" << StarRule() << std::endl;
}

int32_t WriteGFlag(unsigned char code, int32_t choice, unsigned char reply_letter) {
  unsigned char reply[kModuleReplyArea] = {0, 0, 0};
  const unsigned char payload[1] = {static_cast<unsigned char>(choice)};
  const int32_t result = SendModule('g', code, payload, 1, reply);
  // The module accepts with 0x89 followed by a letter that depends on the code: 'T' for 'G' and
  // 'U' for 'H'. The value returned below is the link's result alone; the letter check only
  // affects the printed line.
  PrintResultLine(result > 0 && reply[0] == 0x89 && reply[1] == reply_letter, result, "|  配置成功!",
                  "|  配置失败！ ret = ");
  return result;
}

}  // namespace

// The byte is compared as signed, so one of 0x80 or above is negative and sorts before 'C' in
// ReadZORWorkMode.
signed char VersionLetter() { return static_cast<signed char>(ReadParameters.Version[0]); }

// Worked out on each call from ReadParameters, so a frequency read before the version gets the low
// base. A version left at zero also gives the low base.
unsigned BandBase() { return VersionLetter() == 'B' ? kBandBaseB : kBandBaseLow; }

// For the parameters below, the read command is the write command plus one, as in 0x46 and 0x47.
// The whitelist is the exception, as it is read with an 'f' request.
int32_t WriteLoraNumber(uint32_t value) { return WriteByte(0x46, value); }
int32_t WriteSF(uint32_t value) { return WriteByte(0x4C, value); }
// No base is subtracted here, so value must already be the offset from BandBase(): 70 for 470 when
// the base is 400.
int32_t WriteCentralFrequency1(uint32_t value) { return WriteByte(0x4E, value); }
int32_t WriteCentralFrequency2(uint32_t value) { return WriteByte(0x62, value); }
// Both frequencies travel in one frame, so changing one means sending the other again with it.
// They are offsets too.
int32_t WriteDirectFrequency(uint32_t frequency1, uint32_t frequency2) {
  const unsigned char payload[2] = {static_cast<unsigned char>(frequency1), static_cast<unsigned char>(frequency2)};
  return WriteBlock(0x56, payload, 2);
}
int32_t WriteCommunicateMode(uint32_t value) { return WriteByte(0x58, value); }
int32_t WriteCellNumberHigh(uint32_t value) { return WriteByte(0x5C, value); }
int32_t WriteCellNumberLow(uint32_t value) { return WriteByte(0x5E, value); }
int32_t WriteClassNodeParameters(const unsigned char *block) { return WriteBlock(0x60, block, kClassNodeBlockSize); }
// entry must hold the full 24 bytes in the layout of Beacon, with the slot index first and the
// valid flag last.
int32_t WriteBeaconWhiteList(const unsigned char *entry) { return WriteBlock(0x64, entry, kBeaconEntrySize); }
int32_t WriteGPSOnOff(uint32_t value) { return WriteByte(0x68, value); }
int32_t WriteGPSActiveInterval(uint32_t value) { return WriteWord(0x74, value); }
int32_t WriteGPSSleepInterval(uint32_t value) { return WriteWord(0x76, value); }
int32_t WriteBaseStationConfigStatus(uint32_t value) { return WriteByte(0x78, value); }
int32_t WriteSelfCheckInterval(uint32_t value) { return WriteWord(0x7A, value); }
int32_t WriteTxPowerLevel(uint32_t value) { return WriteByte(0x84, value); }
int32_t WriteDeviceSupportFunction(const unsigned char *block) {
  return WriteBlock(0x86, block, kDeviceSupportSize);
}
int32_t WriteLoraNumberHigh(uint32_t value) { return WriteByte(0x88, value); }
int32_t WriteBeaconSignalInterval(uint32_t value) { return WriteByte(0x8A, value); }
int32_t WriteBeaconSignalCentralFreq(uint32_t value) { return WriteByte(0x8C, value); }
int32_t WriteBeaconSignalTimeOffset(uint32_t value) { return WriteWord(0x8E, value); }
int32_t WritePublicPingSlotPeriod(uint32_t value) { return WriteByte(0x90, value); }
int32_t WriteZorPowerMode(uint32_t value) { return WriteByte(0x92, value); }
int32_t WriteCommunicationPowerAdaptive(uint32_t value) { return WriteByte(0x94, value); }
int32_t WriteRxDelay(uint32_t value) { return WriteByte(0x96, value); }
int32_t WriteUUIDVersion(uint32_t value) { return WriteByte(0x98, value); }
int32_t WriteLCNetWorkMode(uint32_t value) { return WriteByte(0x9C, value); }
int32_t WriteMinRptInterval(const unsigned char *block) { return WriteBlock(0x9E, block, kMinRptIntervalSize); }
int32_t WriteDirectBroadcastPwr(uint32_t value) { return WriteByte(0xA0, value); }
// A negative value goes out as its two's complement byte: -2 is sent as 0xFE, and the matching
// read restores the sign.
int32_t WriteSLchannelSwitchThreshold(int32_t value) { return WriteByte(0xA2, static_cast<uint32_t>(value)); }

int32_t WriteSave() {
  unsigned char reply[kWriteReplyArea] = {0, 0};
  // A fixed frame: the routing byte stands in all three places, with no parameter command or
  // value.
  const unsigned char frame[3] = {kRoutingByte, kRoutingByte, kRoutingByte};
  const int32_t result =
      Serial.SerialControl(reinterpret_cast<const char *>(frame), 3, reinterpret_cast<char *>(reply));
  // Success needs both a reply and 'U' as its first byte; the returned result reflects only the
  // link.
  PrintResultLine(result > 0 && reply[0] == 'U', result, "|  保存配置成功!", "|  保存配置失败！ ret = ");
  return result;
}

int32_t WriteOnOffFlag(int32_t code) { return WriteGFlag('G', code, 'T'); }

int32_t WriteOutFlag(int32_t code) { return WriteGFlag('H', code, 'U'); }

// code is the request's second byte, not a payload. Nothing is printed and the reply is not
// examined, so the caller has only the link's result to go on.
int32_t WriteCWCommand(int32_t code) {
  unsigned char reply[kModuleReplyArea] = {0, 0, 0};
  return SendModule('g', static_cast<unsigned char>(code), nullptr, 0, reply);
}

// Returns the number of bytes stored, 3 or 6, and not the link's result, so a failure cannot be
// told from a short version here. version needs room for 6 bytes.
int32_t ReadVersion(unsigned char *version) {
  unsigned char reply[kReadReplyArea] = {};
  const unsigned char frame[3] = {'g', 'F', 0xAD};
  const int32_t result =
      Serial.SerialControl(reinterpret_cast<const char *>(frame), 3, reinterpret_cast<char *>(reply));
  // Six version bytes are taken only from a result of 7 or more. Anything shorter, failures
  // included, stores three, which are zero if the link left the area untouched.
  if (result < 7) {
    memcpy(version, reply + 2, 3);
    return 3;
  }
  memcpy(version, reply + 2, 6);
  return 6;
}

int32_t ReadLoraNumber(uint32_t *value) { return ReadByte(0x47, value); }
int32_t ReadSF(uint32_t *value) { return ReadByte(0x4D, value); }
// BandBase() is evaluated at the call, so ReadVersion must already have filled ReadParameters.
int32_t ReadCentralFrequency1(uint32_t *value) { return ReadByte(0x4F, value, BandBase()); }
int32_t ReadCentralFrequency2(uint32_t *value) { return ReadByte(0x63, value, BandBase()); }
int32_t ReadDirectFrequency(uint32_t *frequency1, uint32_t *frequency2) {
  unsigned char reply[kReadReplyArea];
  const int32_t result = SendRead(0x57, reply);
  *frequency1 = reply[0] + BandBase();
  *frequency2 = reply[1] + BandBase();
  return result;
}
int32_t ReadCommunicateMode(uint32_t *value) { return ReadByte(0x59, value); }
int32_t ReadCellNumberHigh(uint32_t *value) { return ReadByte(0x5D, value); }
int32_t ReadCellNumberLow(uint32_t *value) { return ReadByte(0x5F, value); }
// The three readers differ only in the class number sent, which matches the row that
// ReadAllParameters fills.
int32_t ReadClassNodeParametersA(unsigned char *block) { return ReadClassNode(0, block); }
int32_t ReadClassNodeParametersB(unsigned char *block) { return ReadClassNode(1, block); }
int32_t ReadClassNodeParametersC(unsigned char *block) { return ReadClassNode(2, block); }

int32_t ReadBeaconWhiteList(Beacon *list) {
  int32_t result = 0;
  for (int n = 0; n < kWhitelistSlots; ++n) {
    unsigned char reply[kWhitelistReplySize] = {};
    const unsigned char payload[1] = {static_cast<unsigned char>(n)};
    result = SendModule('f', 'f', payload, 1, reply);
    // Only a reply of the exact length replaces a slot. After any other result the slot keeps its
    // earlier entry and a line on the console names it, counting from 0.
    if (result == static_cast<int32_t>(kWhitelistReplySize)) {
      memcpy(&list[n], reply + 3, kBeaconEntrySize);
    } else {
      std::cout << "获取第 " << n << " 条Beacon白名单失败！ret = " << result << std::endl;
    }
  }
  // This is the last slot's result only; problems with earlier slots are reported just by the
  // printed lines.
  return result;
}

int32_t ReadGPSOnOff(signed char *value) {
  unsigned char reply[kReadReplyArea];
  const int32_t result = SendRead(0x69, reply);
  *value = static_cast<signed char>(reply[0]);
  return result;
}
int32_t ReadGPSActiveInterval(uint32_t *value) { return ReadWord(0x75, value); }
int32_t ReadGPSSleepInterval(uint32_t *value) { return ReadWord(0x77, value); }
int32_t ReadBaseStationConfigStatus(uint32_t *value) { return ReadByte(0x79, value); }
int32_t ReadSelfCheckInterval(uint32_t *value) { return ReadWord(0x7B, value); }
int32_t ReadLoraNumberHigh(uint32_t *value) { return ReadByte(0x89, value); }
int32_t ReadBeaconSignalInterval(uint32_t *value) { return ReadByte(0x8B, value); }
// This frequency has a fixed base of its own and does not depend on the version letter.
int32_t ReadBeaconSignalCentralFreq(uint32_t *value) { return ReadByte(0x8D, value, kBeaconFreqBase); }
int32_t ReadBeaconSignalTimeOffset(uint32_t *value) { return ReadWord(0x8F, value); }
int32_t ReadPublicPingSlotPeriod(uint32_t *value) { return ReadByte(0x91, value); }
int32_t ReadCommunicationPowerAdaptive(uint32_t *value) { return ReadByte(0x95, value); }
int32_t ReadRxDelay(uint32_t *value) { return ReadByte(0x97, value); }
int32_t ReadUUIDVersion(uint32_t *value) { return ReadByte(0x99, value); }
int32_t ReadLCNetWorkMode(uint32_t *value) { return ReadByte(0x9D, value); }
// The bytes are stored undecoded, and the table prints them as hex.
int32_t ReadMinRptInterval(unsigned char *block) {
  unsigned char reply[kReadReplyArea];
  const int32_t result = SendRead(0x9F, reply);
  memcpy(block, reply, kMinRptIntervalSize);
  return result;
}
int32_t ReadDirectBroadcastPwr(uint32_t *value) { return ReadByte(0xA1, value); }
// The sign is extended from 8 bits: 0xFE becomes -2, where ReadByte would give 254.
int32_t ReadSLchannelSwitchThreshold(int32_t *value) {
  unsigned char reply[kReadReplyArea];
  const int32_t result = SendRead(0xA3, reply);
  *value = static_cast<signed char>(reply[0]);
  return result;
}

// A coverage name stands for a mode and spreading factor pair, and the 'E' module has its own mode
// parameter and table. Both numbers are stored in ReadParameters as a side effect. A failed SF
// read or a pair outside the table gives the error text.
std::string ReadCoverageArea() {
  int32_t sf_result;
  if (VersionLetter() == 'E') {
    ReadLCNetWorkMode(&ReadParameters.LCNetWorkMode);
    sf_result = ReadSF(&ReadParameters.SF);
    if (sf_result < 0) return "CoverageArea Error!";
    const uint32_t mode = ReadParameters.LCNetWorkMode, sf = ReadParameters.SF;
    if (mode == 0 && sf == 10) return "S3L";
    if (mode == 1 && sf == 11) return "S3XL";
    if (mode == 2 && sf == 7) return "4S";
    return "CoverageArea Error!";
  }
  ReadCommunicateMode(&ReadParameters.CommunicateMode);
  sf_result = ReadSF(&ReadParameters.SF);
  if (sf_result < 0) return "CoverageArea Error!";
  const uint32_t mode = ReadParameters.CommunicateMode, sf = ReadParameters.SF;
  // Mode 3 is XS whatever the spreading factor; only mode 2 needs it, with 7 for S and 9 for M.
  if (mode == 3) return "XS";
  if (mode == 2 && sf == 7) return "S";
  if (mode == 2 && sf == 9) return "M";
  return "CoverageArea Error!";
}

std::string ReadZORWorkMode() {
  static const char *const kModes[] = {"正常模式", "激活模式", "注销模式", "网络覆盖模式", "无线通信关闭模式"};
  unsigned char reply[kStatusReplyArea] = {};
  const unsigned char frame[3] = {'f', 'm', 0xD3};
  const int32_t result =
      Serial.SerialControl(reinterpret_cast<const char *>(frame), 3, reinterpret_cast<char *>(reply));
  // The mode sits at byte 3 for versions below 'C' and at byte 20 from 'C' on, so an 'E' module is
  // read at byte 20.
  const unsigned char mode = VersionLetter() < 'C' ? reply[3] : reply[20];
  // Rejecting modes above 4 also keeps the index inside the five texts.
  if (result < 0 || reply[0] != 0x88 || reply[1] != 'm' || mode > 4) return "默认值 0xFF 模式";
  return kModes[mode];
}

std::string ReadZorPowerMode() {
  static const char *const kModes[] = {"基站标准功耗模式", "基站太阳能功耗模式", "基站低功耗模式"};
  std::string text = "Error!";
  unsigned char reply[kReadReplyArea];
  SendRead(0x93, reply);
  // The reply byte alone decides: 0 to 2 pick a text, and anything larger leaves "Error!".
  if (reply[0] <= 2) text = kModes[reply[0]];
  return text;
}

std::string ReadTxPowerLevel() {
  static const char *const kLevels[] = {"发送功率等级 P1（20dbm）", "发送功率等级 P2（25dbm）",
                                        "发送功率等级 P3（30dbm）"};
  std::string text = "Error!";
  unsigned char reply[kReadReplyArea];
  SendRead(0x85, reply);
  // Levels count from 1, hence the minus one: byte 2 gives the P2 text. A zeroed area falls
  // outside the range and gives "Error!".
  if (reply[0] >= 1 && reply[0] <= 3) text = kLevels[reply[0] - 1];
  return text;
}

std::string ReadDeviceSupportFunction() {
  // The reply's length is the module's own (all gathered bytes but the sum),
  // so the area holds the longest reply the link accepts.
  unsigned char reply[kLongestReplyArea];
  SendRead(0x87, reply, sizeof(reply));
  std::string text;
  // Each of the first four bytes adds one phrase, and an unlisted value takes the last choice.
  // Bytes 2, 1, 4, 0 give ZOR2P with backup power, main and slave devices, and no 4G.
  text += reply[0] == 1 ? "ZOR1P，" : reply[0] == 2 ? "ZOR2P，" : "未知设备型号，";
  text += reply[1] == 1 ? "支持备用电源，" : "不支持备用电源，";
  text += reply[2] == 4 ? "支持主路设备和从路设备，" : "仅支持主路设备，";
  text += reply[3] == 1 ? "支持4G功能" : "不支持4G功能";
  return text;
}

// record must be ReadParameters itself, because the version letter and the coverage reader work on
// that global. Results of the single reads are not collected, so one failed read does not stop the
// pass.
void ReadAllParameters(SerialParameters &record) {
  // Has to stay first: the coverage, work mode and frequency reads below depend on the version
  // letter.
  record.VersionLength = static_cast<signed char>(ReadVersion(record.Version));
  // This call is also what fills LCNetWorkMode, and only for an 'E' module; the pass has no
  // separate read for it.
  CoverageArea = ReadCoverageArea();
  ZORWorkMode = ReadZORWorkMode();
  ReadLoraNumber(&record.LoraNumber);
  ReadSF(&record.SF);
  ReadCentralFrequency1(&record.CentralFrequency1);
  ReadCentralFrequency2(&record.CentralFrequency2);
  ReadDirectFrequency(&record.DirectFrequency1, &record.DirectFrequency2);
  ReadCommunicateMode(&record.CommunicateMode);
  ReadCellNumberHigh(&record.CellNumberHigh);
  ReadCellNumberLow(&record.CellNumberLow);
  ReadGPSOnOff(&record.GPSOnOff);
  ReadGPSActiveInterval(&record.GPSActiveInterval);
  ReadGPSSleepInterval(&record.GPSSleepInterval);
  ReadBaseStationConfigStatus(&record.BaseStationConfigStatus);
  ReadClassNodeParametersA(record.ClassNodeParameters[0]);
  ReadClassNodeParametersB(record.ClassNodeParameters[1]);
  ReadClassNodeParametersC(record.ClassNodeParameters[2]);
  // The entries go to the global list, not into record.
  ReadBeaconWhiteList(ReadBeaconList);
  ReadSelfCheckInterval(&record.SelfCheckInterval);
  ReadLoraNumberHigh(&record.LoraNumberHigh);
  ReadBeaconSignalInterval(&record.BeaconSignalInterval);
  ReadBeaconSignalCentralFreq(&record.BeaconSignalCentralFreq);
  ReadBeaconSignalTimeOffset(&record.BeaconSignalTimeOffset);
  ZorPowerMode = ReadZorPowerMode();
  ReadCommunicationPowerAdaptive(&record.CommunicationPowerAdaptive);
  ReadRxDelay(&record.RxDelay);
  ReadPublicPingSlotPeriod(&record.PublicPingSlotPeriod);
  TxPowerLevel = ReadTxPowerLevel();
  SupportFunction = ReadDeviceSupportFunction();
  ReadUUIDVersion(&record.UUIDVersion);
  ReadMinRptInterval(record.MinRptInterval);
  ReadDirectBroadcastPwr(&record.DirectBroadcastPwr);
  ReadSLchannelSwitchThreshold(&record.SLchannelSwitchThreshold);
}

// The line is kBoxInner + 2 columns wide with its borders; BlankLine matches it so that the box
// edges line up.
std::string StarRule() { return "|" + std::string(kBoxInner, '*') + "|"; }

std::string BlankLine() { return "|" + std::string(kBoxInner, ' ') + "|"; }

void RunShell(const char *command) {
  // The command writes to the terminal on its own, so text still buffered here would appear after
  // its output, for example after the screen was cleared.
  std::cout.flush();
  fflush(stdout);
  if (system(command) == -1) {
    // Its result is not looked at; the console goes on either way.
  }
}

}  // namespace serialconf
