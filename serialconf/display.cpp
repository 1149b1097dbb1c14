/*
 * Prints the parameter table on standard output from the values the last read pass left behind,
 * and turns numeric codes into the texts shown beside them. Nothing here talks to the module, so
 * ReadAllParameters has to run before Display, or the table shows older or zeroed values. Numbers
 * come from ReadParameters and whitelist rows from ReadBeaconList, while a few rows print texts
 * that the read pass has already decoded into globals. DisplayHeader clears the screen, so it
 * belongs before any output that should stay visible.
 */
#include <cstdint>
#include <iostream>

#include "serialconf/serial_parameters.h"
#include "util/data_convert_util.h"

namespace serialconf {

namespace {

// A stored byte shown as the system shows it: taken as signed 8 bits,
// widened to 32 and printed unsigned (0xFF prints as 4294967295).
uint32_t Widened(unsigned char byte) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(byte))); }
// Overload for GPSOnOff, which the record already holds as a signed char; -1 prints as 4294967295.
uint32_t Widened(signed char byte) { return static_cast<uint32_t>(static_cast<int32_t>(byte)); }

// The lines carry no line breaks of their own; DisplayHeader puts one in front of each.
const char *const kHeaderLines[] = {
    "|***************************************************************************************************************|",
    "|               砾衡基站参数配置功能（小区编号高位/导向广播频点1/2），取值范围（0-255），十进制数               |",
    "|               例：配置小区编号高位时，输入的值就是将要配置的值，输入100，配置值为100                          |",
    "|               例：配置覆盖模式时有 XS  S  M 三种模式，需要配置成 M 模式，就只输入  M  即可                    |",
    "|               例：询问是否要继续配置是（y）/否（n），只需要输入 n 即可                                        |",
    "|***************************************************************************************************************|"};

// Indexed by class number, 0 for A, 1 for B and 2 for C, the same order as the rows of
// ClassNodeParameters. Each label ends where the first byte of the block is printed.
const char *const kClassLabels[kClassCount] = {"|(29).A类节点参数-> 最大上报数量：", "|(30).B类节点参数-> 最大上报数量：",
                                               "|(31).C类节点参数-> 最大上报数量："};

}  // namespace

// The code works as two bits: 1 is the one-key alarm, 2 the tamper alarm, and 3 both. Display
// passes a widened byte, so a stored 0xFF arrives as 4294967295 and gets the default text.
std::string AlarmFlagChange(uint32_t code) {
  switch (code) {
    case 0:
      return " (报警标志位功能关闭)";
    case 1:
      return " (打开一键报警功能)";
    case 2:
      return " (打开防拆报警功能)";
    case 3:
      return " (打开一键报警，和防拆报警功能)";
    default:
      return " (未知报警标志位功能)";
  }
}

// Two bits again: 1 is the communication light, 2 the battery light, 3 both. Display passes only
// the second of the two indicator bytes.
std::string LedChange(uint32_t code) {
  switch (code) {
    case 0:
      return " (LED指示灯功能关闭)";
    case 1:
      return " (打开通信指示灯功能)";
    case 2:
      return " (打开电量指示灯功能)";
    case 3:
      return " (打开通信，电量指示灯功能)";
    default:
      return " (未知指示灯功能)";
  }
}

// Any non-zero value counts as on, not just 1.
std::string Flag(uint32_t value) { return value != 0 ? " (开)" : " (关)"; }

void DisplayHeader() {
  // RunShell returns only after the clear command has ended, so the header lands on the emptied
  // screen.
  RunShell(kClearCommand);
  for (const char *line : kHeaderLines) std::cout << "\n" << line;
  std::cout.flush();
}

void Display() {
  const SerialParameters &p = ReadParameters;
  // ReadVersion yields 3 or 6, but the length is clamped to 0 through kVersionBytes so that the
  // hex conversion below stays inside Version.
  int version_length = p.VersionLength;
  if (version_length < 0) version_length = 0;
  if (version_length > static_cast<int>(kVersionBytes)) version_length = static_cast<int>(kVersionBytes);

  std::cout << "\n" << StarRule() << "\n" << BlankLine();
  std::cout << "\n|" << std::string(38, ' ') << DeviceNumberString << " 基站/网关版本号："
            << CDataConvertUtil::BytesToHexString(p.Version, version_length);
  std::cout << "\n" << BlankLine() << "\n|基站当前参数如下：" << std::string(93, ' ') << "|\n" << BlankLine();
  std::cout << "\n|" "(1). 基站编号：-------------------------->   " << p.LoraNumber;
  // Rows 2, 14, 19, 23 and 24 print texts made during the read pass; changing the matching number
  // in the record does not change them.
  std::cout << "\n|" "(2). 覆盖范围：-------------------------->   " << CoverageArea;
  // The band base was added when the byte was read, so the frequency is printed as it stands.
  std::cout << "\n|" "(3). 中心频点1：------------------------->   " << p.CentralFrequency1;
  std::cout << "\n|" "(4). 中心频点2：------------------------->   " << p.CentralFrequency2;
  std::cout << "\n|" "(5). 导向广播频点1：--------------------->   " << p.DirectFrequency1;
  std::cout << "\n|" "(6). 导向广播频点2：--------------------->   " << p.DirectFrequency2;
  std::cout << "\n|" "(7). 小区编号高位：---------------------->   " << p.CellNumberHigh;
  std::cout << "\n|" "(8). 小区编号低位：---------------------->   " << p.CellNumberLow;
  std::cout << "\n|" "(9). GPS开/关: -------------------------->   " << Widened(p.GPSOnOff) << Flag(Widened(p.GPSOnOff));
  std::cout << "\n|" "(10).GPS运动定位间隔：------------------->   " << p.GPSActiveInterval;
  std::cout << "\n|" "(11).GPS休眠定位间隔：------------------->   " << p.GPSSleepInterval;
  std::cout << "\n|" "(12).基站配置状态：---------------------->   " << p.BaseStationConfigStatus;
  std::cout << "\n|" "(13).基站自检间隔：---------------------->   " << p.SelfCheckInterval;
  std::cout << "\n|" "(14).基站工作模式：---------------------->   " << ZORWorkMode;
  std::cout << "\n|" "(15).基站编号高位：---------------------->   " << p.LoraNumberHigh;
  std::cout << "\n|" "(16).基站同步广播间隔：------------------>   " << p.BeaconSignalInterval;
  std::cout << "\n|" "(17).基站同步广播频点：------------------>   " << p.BeaconSignalCentralFreq;
  std::cout << "\n|" "(18).基站同步广播偏移量：---------------->   " << p.BeaconSignalTimeOffset;
  std::cout << "\n|" "(19).基站功耗模式：---------------------->   " << ZorPowerMode;
  // This value was widened without a sign when read, so 0xFF shows as 255 here, unlike in the GPS
  // row.
  std::cout << "\n|" "(20).基站回复终端功率自适应标志位：------>   " << p.CommunicationPowerAdaptive << Flag(p.CommunicationPowerAdaptive);
  std::cout << "\n|" "(21).基站RxDelay：----------------------->   " << p.RxDelay;
  std::cout << "\n|" "(22).基站PublicPingSlot：---------------->   " << p.PublicPingSlotPeriod;
  std::cout << "\n|" "(23).基站发送功率等级：------------------>   " << TxPowerLevel;
  std::cout << "\n|" "(24).基站支持功能：---------------------->   " << SupportFunction;
  std::cout << "\n|" "(25).基站白名单版本号：------------------>   " << p.UUIDVersion;
  std::cout << "\n|" "(26).大覆盖基站最小上报间隔：------------>   " << CDataConvertUtil::BytesToHexString(p.MinRptInterval, static_cast<int>(kMinRptIntervalSize));
  std::cout << "\n|" "(27).大覆盖基站导向广播功率：------------>   " << p.DirectBroadcastPwr;
  std::cout << "\n|" "(27).大覆盖网络覆盖模式：---------------->   " << p.LCNetWorkMode;
  std::cout << "\n|" "(27).大覆盖扩频因子：-------------------->   " << p.SF;
  // The threshold is signed, so a module byte of 0xFE shows as -2.
  std::cout << "\n|" "(28).大覆盖通道切换阈值：---------------->   " << p.SLchannelSwitchThreshold;
  for (int c = 0; c < kClassCount; ++c) {
    const unsigned char *b = p.ClassNodeParameters[c];
    // Block layout: byte 0 is the maximum report count, bytes 1-2 and 3-4 are big-endian
    // intervals, byte 5 is the alarm flag, and bytes 6-7 are the indicator field. Interval bytes
    // 0x01 0x2C print as 300.
    std::cout << "\n" << kClassLabels[c] << Widened(b[0]) << " 运动上报间隔：" << GetBe16(b + 1)
              << "  休眠上报间隔：" << GetBe16(b + 3) << "  报警标志位：" << Widened(b[5])
              << AlarmFlagChange(Widened(b[5])) << "  指示灯功能：" << CDataConvertUtil::BytesToHexString(b + 6, 2)
              << LedChange(Widened(b[7]));
  }
  for (int n = 0; n < kWhitelistSlots; ++n) {
    const Beacon &e = ReadBeaconList[n];
    // Only a flag of exactly 1 makes a row. A slot that has never been read is still zero and is
    // skipped.
    if (e.ValidFlag != 1) continue;
    // Row numbers go on from the class rows, which end at 31: slot 0 prints as row 32 and Beacon
    // number 1.
    std::cout << "\n|(" << n + 32 << ").Beacon编号：" << n + 1 << " UUID:"
              << CDataConvertUtil::BytesToHexString(e.UUID, static_cast<int>(sizeof(e.UUID)))
              << "   Major:" << GetBe16(e.Major) << "   MinorStart:" << GetBe16(e.MinorStart)
              << "   MinorEnd:" << GetBe16(e.MinorEnd);
  }
  std::cout << "\n" << BlankLine() << "\n" << StarRule() << std::endl;
}

}  // namespace serialconf
