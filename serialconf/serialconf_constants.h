#ifndef ZOR_SERIALCONF_SERIALCONF_CONSTANTS_H
#define ZOR_SERIALCONF_SERIALCONF_CONSTANTS_H

// Fixed values of the console tool: ports, line settings, buffer sizes,
// exchange timing, console limits and the commands it runs.

#include <cstddef>

namespace serialconf {

// Module ports: channel 2 is the slave module, every other value the master.
constexpr const char *kMasterPort = "/dev/ttyS1";
constexpr const char *kSlavePort = "/dev/ttyS2";
constexpr unsigned char kMasterChannel = 1;
constexpr unsigned char kSlaveChannel = 2;
constexpr int kModuleBaudRate = 115200;
constexpr int kModuleDataBits = 8;
constexpr int kModuleStopBits = 1;
constexpr int kModuleParity = 'N';
constexpr unsigned kSerialSetupSettleUs = 100 * 1000;

// One exchange: reads take at most this many bytes; the gathered reply holds
// at most kGatherSize, and no accepted reply is longer than 255 bytes.
constexpr size_t kReadChunk = 256;
constexpr size_t kGatherSize = 512;
constexpr int kMaxReplyLength = 255;
// Reads of 0 bytes are repeated without counting a poll; a port that keeps
// returning end of file counts one poll per this many of them.
constexpr int kZeroReadRepeatLimit = 256;
constexpr size_t kVersionSize = 3;

// Frame families and codes the dispatcher refuses before anything is sent.
constexpr unsigned char kRoutingByte = 0xFF;
constexpr int kFailShortFrame = -33;
constexpr int kFailUnknownCode = -32;

// Exchange timing classes, in microseconds.
struct TimingClass {
  unsigned wait_us;   // after the write
  unsigned pause_us;  // between polls
  int polls;
};
constexpr TimingClass kTimingStandard = {0, 10000, 5};
constexpr TimingClass kTimingSave = {0, 20000, 5};
constexpr TimingClass kTimingScan = {10000, 10000, 100};
constexpr TimingClass kTimingDetail = {10000, 1000, 25};
constexpr TimingClass kTimingIdentity = {10000, 100000, 600};
constexpr TimingClass kTimingSlow = {0, 100000, 300};
constexpr TimingClass kTimingCentral = {0, 10000, 300};
constexpr TimingClass kTimingStationDetail = {6500, 500, 50};

// Parameter layer.
constexpr int kWhitelistSlots = 10;
constexpr size_t kBeaconEntrySize = 24;
constexpr size_t kClassNodeBlockSize = 9;
constexpr size_t kClassNodeReadSize = 8;
constexpr int kClassCount = 3;
constexpr size_t kDeviceSupportSize = 4;
constexpr size_t kMinRptIntervalSize = 3;
constexpr size_t kVersionBytes = 6;
constexpr size_t kReadReplyArea = 22;      // most reads, the version included
constexpr size_t kStatusReplyArea = 256;
constexpr size_t kLongestReplyArea = 256;
constexpr size_t kWhitelistReplySize = 28;
constexpr unsigned kBandBaseLow = 400;     // '@' band and every band but 'B'
constexpr unsigned kBandBaseB = 850;
constexpr unsigned kBeaconFreqBase = 400;  // synchronisation broadcast, every band
constexpr unsigned char kCwCodeBase = 0xD0;

// Console.
constexpr int kBoxInner = 111;             // columns between the two borders
constexpr size_t kPasswordMax = 20;
constexpr int kLoginTries = 3;
constexpr int kDiscardCount = 50;          // characters dropped after a refused answer
constexpr int kMenuFirst = 1;
constexpr int kMenuLast = 35;
constexpr int kKeyEnter = 13;
constexpr int kKeyClear = 8;
// What a dialog returns when it was left without a write: not 0, so nothing is
// saved after it, and not a failure code.
constexpr int kDialogLeft = 1;

// The password hash (crypt(3) SHA-512, "$6$...") in the working directory.
constexpr const char *kPasswordFile = "serialconf.passwd";

// Shell commands; none carries outside input.
constexpr const char *kKillAllCommand = "./kill_all.sh";
constexpr const char *kClearCommand = "clear";
constexpr const char *kStatusLedOnCommand = "echo 1 > /sys/class/gpio/gpio5/value";

}  // namespace serialconf

#endif
