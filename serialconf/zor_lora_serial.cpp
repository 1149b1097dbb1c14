/*
 * Sends binary requests to a serial module and gathers the replies, driven by one table,
 * kRequests, rather than by code per command. SerialControl hands a frame to SnifferSerial, which
 * finds the row for its first two bytes, checks the frame length and calls the row's operation.
 * That operation goes through Exchange back to a row and into RunExchange, which writes, polls,
 * judges the first bytes, derives the reply length and copies the reply out. Init must open the
 * port first. A six-byte version reply leaves state in m_version, and later station GPS replies
 * are measured by it.
 */
#include "serialconf/zor_lora_serial.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "util/crc.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "util/serial_line.h"

namespace serialconf {

// Passes on read's own result: a count, 0 at end of file, or -1, which is the ordinary answer of a
// non-blocking port with nothing waiting. RunExchange treats 0 and -1 differently, so a
// replacement must keep them apart.
ssize_t SerialIo::Read(int fd, unsigned char *buf, size_t size) { return read(fd, buf, size); }

ssize_t SerialIo::Write(int fd, const unsigned char *data, size_t len) { return write(fd, data, len); }

// Carries both the wait after a write and the pause between polls, so a replacement can run an
// exchange without real delays.
void SerialIo::Sleep(unsigned us) { usleep(us); }


namespace {

// Stands in wherever a null SerialIo is given, so m_io can be used without a null test.
SerialIo g_system_io;

// Console text and the log lines go to the same standard output; the log
// writes bypass stdio, so pending console text leaves first.
void FlushConsole() { fflush(stdout); }

// Short alias for the function parameters below and for the OP macro, which needs it to form
// member pointers.
typedef CZorLoraSerial S;

// Builds a row for a plain request: the whole frame is counted and sent, and the reply is
// recognised by two header bytes. The argument at is how many bytes must be in before the reply is
// judged. It exceeds 2 where the length rule looks further: 0x6660 uses 8 because its length
// depends on bytes 2, 5 and 6.
constexpr RequestRow Module(uint16_t code, const char *name, S::Operation op, int sent, FrameRule rule,
                            int length_fail, int exchange_fail, TimingClass timing, int at,
                            unsigned char h0, unsigned char h1, LengthRule length_rule, int length) {
  // The values are positional, so a change in the field order of RequestRow has to be carried into
  // each builder and into the rows written out in full.
  return RequestRow{code, name, op, false, sent, rule, length_fail, exchange_fail, timing, at, false,
                    ReplyCheck::kHeader, {h0, h1, 0}, 2, 0, length_rule, length, {0, 0, 0}, false};
}

// The same with a three-byte header and the sum over the whole reply.
constexpr RequestRow Module3(uint16_t code, const char *name, S::Operation op, int sent, FrameRule rule,
                             int length_fail, int exchange_fail, TimingClass timing, int at,
                             unsigned char h0, unsigned char h1, unsigned char h2, LengthRule length_rule,
                             int length) {
  // The last true makes RunExchange test the final byte once the reply is complete. For 0x5559,
  // with 6 bytes, byte 5 must equal the sum of bytes 0 to 4.
  return RequestRow{code, name, op, false, sent, rule, length_fail, exchange_fail, timing, at, false,
                    ReplyCheck::kHeader, {h0, h1, h2}, 3, 0, length_rule, length, {0, 0, 0}, true};
}

// A reply whose length is picked by one of its bytes.
constexpr RequestRow Kinds(uint16_t code, const char *name, S::Operation op, int length_fail, int exchange_fail,
                           TimingClass timing, int at, unsigned char h0, unsigned char h1, LengthRule length_rule,
                           unsigned char k0, unsigned char k1, unsigned char k2) {
  // k1 is stored twice because the two length rules read different fields: kKindByte3 indexes
  // kinds with reply byte 3, while kNonZeroByte2 picks between length and kinds[0]. For 0x6743
  // that means 40 bytes if reply byte 2 is non-zero and 4 if it is zero.
  return RequestRow{code, name, op, false, 3, FrameRule::kEqual, length_fail, exchange_fail, timing, at, false,
                    ReplyCheck::kHeader, {h0, h1, 0}, 2, 0, length_rule, k1, {k0, k1, k2}, false};
}

// Parameter commands: a write acknowledged by 'U' 'U' ...
constexpr RequestRow ParamUU(uint16_t code, const char *name, S::Operation op, int sent, int length_fail,
                             int exchange_fail) {
  // Both the judging point and the length are 2, so the acknowledgement is complete as soon as it
  // is accepted. The sent count leaves out the leading 0xFF of the caller's frame.
  return RequestRow{code, name, op, true, sent, FrameRule::kEqual, length_fail, exchange_fail, kTimingStandard,
                    2, false, ReplyCheck::kHeader, {'U', 'U', 0}, 2, 0, LengthRule::kFixed, 2, {0, 0, 0},
                    false};
}

// ... or a reply whose byte sum_at is the sum of the bytes before it (a pair: 1).
constexpr RequestRow ParamSum(uint16_t code, const char *name, S::Operation op, int sent, int length_fail,
                              int exchange_fail, int sum_at) {
  // Judging waits for sum_at + 1 bytes, which is also the whole reply, since the sum is its last
  // byte. With sum_at 2, a reply of 0x01 0x2C must be followed by 0x2D.
  return RequestRow{code, name, op, true, sent, FrameRule::kEqual, length_fail, exchange_fail, kTimingStandard,
                    sum_at + 1, false, ReplyCheck::kSum, {0, 0, 0}, 0, sum_at, LengthRule::kFixed, sum_at + 1,
                    {0, 0, 0}, false};
}

// A sum over a single byte is that byte, so an accepted pair is one value sent twice, such as 0x07
// 0x07.
constexpr RequestRow ParamPair(uint16_t code, const char *name, S::Operation op, int sent, int length_fail,
                               int exchange_fail) {
  return ParamSum(code, name, op, sent, length_fail, exchange_fail, 1);
}

// Expands to two arguments, the text and the member pointer, so the name in a row cannot drift
// from the operation it calls.
#define OP(name) #name, &S::name

// One row per request code. The two negative numbers are the results for a wrong frame length and
// for a failed exchange. Several rows share them, for example -83 and -82 in 0x6660, 0x6748 and
// 0x67D1, so a failure number has meaning only together with the code that was sent. Where codes
// share an operation, the first of their rows sets the exchange, so those rows must agree in
// everything that RunExchange reads for them.
const RequestRow kRequests[] = {
    // 'U' requests.
    Module3(0x5553, OP(FlashScanRequest), 2, FrameRule::kNone, 0, -15, kTimingScan, 4, 0x85, 0x06, 0x18,
            LengthRule::kScan, 0),
    Module3(0x5554, OP(ScanRequest), 2, FrameRule::kNone, 0, -1, kTimingScan, 4, 0x85, 0x06, 0x19,
            LengthRule::kScan, 0),
    Module3(0x5555, OP(ScanRequest), 2, FrameRule::kNone, 0, -2, kTimingScan, 4, 0x85, 0x06, 0x19,
            LengthRule::kScan, 0),
    Module3(0x5556, OP(DetailRequest), 3, FrameRule::kEqual, -4, -3, kTimingDetail, 13, 0x14, 0x04, 0x07,
            LengthRule::kDetail, 0),
    Module(0x5557, OP(ChangeIdRequest), 38, FrameRule::kEqual, -6, -5, kTimingIdentity, 2, 0x86, 0x03,
           LengthRule::kFixed, 3),
    Module3(0x5559, OP(AbnormalRequest), 2, FrameRule::kNone, 0, -7, kTimingSlow, 3, '7', 0x09, 'R',
            LengthRule::kFixed, 6),
    Module(0x555A, OP(BroadRequest), 0, FrameRule::kBroadcast, -10, -8, kTimingSlow, 2, 0x89, 0x05,
           LengthRule::kFixed, 3),
    Module(0x555B, OP(CentralRequest), 2, FrameRule::kNone, 0, -11, kTimingCentral, 2, 'u', 0x09,
           LengthRule::kFixed, 3),
    Module(0x555C, OP(ChangePasscodeRequest), 21, FrameRule::kEqual, -13, -12, kTimingSlow, 2, 'c', '$',
           LengthRule::kFixed, 3),
    // 'f' requests: replies begin 0x88.
    Kinds(0x6643, OP(GetTIVInfoRequest), -17, -16, kTimingStandard, 4, 0x88, 'P', LengthRule::kKindByte3, 25, 29,
          5),
    Kinds(0x6653, OP(GetTIVInfoDetailRequest), -29, -28, kTimingStandard, 4, 0x88, 'P', LengthRule::kKindByte3,
          53, 57, 5),
    Module(0x6654, OP(GetUuidInfo), 4, FrameRule::kEqual, -27, -26, kTimingStandard, 2, 0x88, 'T',
           LengthRule::kFixed, 20),
    Module(0x6655, OP(ReleaseAlarmRequest), 8, FrameRule::kEqual, -35, -34, kTimingStandard, 2, 0x88, 'V',
           LengthRule::kFixed, 4),
    Module(0x6656, OP(GetInstructionListRequest), 3, FrameRule::kEqual, -41, -40, kTimingStandard, 2, 0x88, 'S',
           LengthRule::kFixed, 5),
    Module(0x6660, OP(GetlowTriggerInfoRequest), 4, FrameRule::kEqual, -83, -82, kTimingStandard, 8, 0x88, 0x60,
           LengthRule::kTrigger, 0),
    Module(0x6661, OP(GetGatewayAbnormalInfoRequest), 3, FrameRule::kEqual, -89, -88, kTimingStandard, 2, 0x88,
           'a', LengthRule::kFixed, 5),
    Module(0x6662, OP(SetScanModleRequest), 4, FrameRule::kEqual, -85, -84, kTimingStandard, 4, 0x88, 'b',
           LengthRule::kFixed, 4),
    Kinds(0x6663, OP(GetTIVInfoDetailBaseStationRequest), -31, -30, kTimingStationDetail, 4, 0x88, 'P',
          LengthRule::kKindByte3, 56, 60, 5),
    Module(0x6664, OP(GetScanModleRequest), 3, FrameRule::kEqual, -87, -86, kTimingStandard, 2, 0x88, 'd',
           LengthRule::kFixed, 4),
    Module(0x6665, OP(GetTIVGPSInfoDetailBaseStationRequest), 3, FrameRule::kEqual, -91, -90, kTimingStandard, 5,
           0x88, 'P', LengthRule::kStationGps, 0),
    Module(0x6666, OP(GetBeaconWhitelistRequest), 4, FrameRule::kEqual, -93, -92, kTimingStandard, 8, 0x88, 'V',
           LengthRule::kFixed, 28),
    Module(0x666A, OP(GetAlarmLedControl), 3, FrameRule::kEqual, -117, -116, kTimingStandard, 3, 0x88, 'Z',
           LengthRule::kFixed, 4),
    Module(0x666B, OP(SetAlarmLedControl), 4, FrameRule::kEqual, -119, -118, kTimingStandard, 2, 0x88, '[',
           LengthRule::kFixed, 3),
    Module(0x666C, OP(UnifiedDownloadCommandV53), 11, FrameRule::kEqual, -115, -114, kTimingStandard, 4, 0x88,
           'l', LengthRule::kFixed, 5),
    Module(0x666D, OP(GetZORStatusInfoRequest), 3, FrameRule::kEqual, -123, -122, kTimingStandard, 8, 0x88, 'm',
           LengthRule::kFixed, 26),
    Module(0x66A5, OP(CancelReleaseAlarmRequest), 8, FrameRule::kEqual, -39, -38, kTimingStandard, 2, 0x88, 0xA6,
           LengthRule::kFixed, 5),
    // 'g' requests: replies begin 0x89.
    Kinds(0x6743, OP(GetBeaconInfoRequest), -19, -18, kTimingStandard, 3, 0x89, 'P', LengthRule::kNonZeroByte2, 4,
          40, 0),
    Module(0x6744, OP(SetGatewayNumberRequest), 4, FrameRule::kEqual, -21, -20, kTimingStandard, 2, 0x89, 'Q',
           LengthRule::kFixed, 3),
    Module(0x6745, OP(GetGatewayNumberRequest), 3, FrameRule::kEqual, -23, -22, kTimingStandard, 2, 0x89, 'R',
           LengthRule::kFixed, 4),
    Module(0x6746, OP(GetVersionRequest), 3, FrameRule::kEqual, -25, -24, kTimingStandard, 2, 0x89, 'S',
           LengthRule::kVersion, 0),
    Module(0x6747, OP(ActivateServesModleRequest), 4, FrameRule::kEqual, -37, -36, kTimingStandard, 2, 0x89, 'T',
           LengthRule::kFixed, 3),
    Module(0x6748, OP(CancleServesModleRequest), 4, FrameRule::kEqual, -83, -82, kTimingStandard, 2, 0x89, 'U',
           LengthRule::kFixed, 3),
    Module(0x67D1, OP(SetCWChannel), 3, FrameRule::kEqual, -83, -82, kTimingStandard, 3, 0x89, 'V',
           LengthRule::kFixed, 3),
    Module(0x67D2, OP(SetCWChannel), 3, FrameRule::kEqual, -83, -82, kTimingStandard, 3, 0x89, 'V',
           LengthRule::kFixed, 3),
    // Parameter commands: write W, read W + 1.
    ParamUU(0xFF46, OP(SerialWriteGatewayNumber), 3, -45, -44),
    ParamPair(0xFF47, OP(SerialReadGatewayNumber), 2, -47, -46),
    ParamUU(0xFF4C, OP(SerialWriteSF), 3, -49, -48),
    ParamPair(0xFF4D, OP(SerialReadSF), 2, -51, -50),
    ParamUU(0xFF4E, OP(SerialWriteFrequency), 3, -53, -52),
    ParamPair(0xFF4F, OP(SerialReadFrequency), 2, -55, -54),
    ParamUU(0xFF52, OP(SerialWriteFV_H), 3, -57, -56),
    ParamPair(0xFF53, OP(SerialReadFV_H), 2, -59, -58),
    ParamPair(0xFF56, OP(SerialWriteDirectedFrequency), 4, -99, -98),
    ParamSum(0xFF57, OP(SerialReadDirectedFrequency), 2, -101, -100, 2),
    ParamUU(0xFF58, OP(SerialWriteCommunicationMode), 3, -61, -60),
    ParamPair(0xFF59, OP(SerialReadCommunicationMode), 2, -63, -62),
    ParamUU(0xFF5C, OP(SerialWriteCellNumberHigh), 3, -65, -64),
    ParamPair(0xFF5D, OP(SerialReadCellNumberHigh), 2, -67, -66),
    ParamUU(0xFF5E, OP(SerialWriteCellNumberLow), 3, -69, -68),
    ParamPair(0xFF5F, OP(SerialReadCellNumberLow), 2, -71, -70),
    ParamUU(0xFF60, OP(SerialWriteClassNodeParameters), 11, -73, -72),
    RequestRow{0xFF61, OP(SerialReadFClassNodeParameters), true, 3, FrameRule::kEqual, -75, -74, kTimingStandard,
               9, true, ReplyCheck::kSum, {0, 0, 0}, 0, 8, LengthRule::kFixed, 9, {0, 0, 0}, false},
    ParamUU(0xFF62, OP(SerialWriteCH2Frequency), 3, -77, -76),
    ParamPair(0xFF63, OP(SerialReadCH2Frequency), 2, -79, -78),
    ParamUU(0xFF64, OP(SerialWriteBeaconWhitelistRequest), 26, -95, -94),
    ParamPair(0xFF68, OP(SerialWriteGpsOnOffFlag), 3, -103, -102),
    ParamPair(0xFF69, OP(SerialReadGpsOnOffFlag), 2, -105, -104),
    ParamPair(0xFF74, OP(SerialWriteGpsActiveInterval), 4, -107, -106),
    ParamSum(0xFF75, OP(SerialReadGpsActiveInterval), 2, -109, -108, 2),
    ParamPair(0xFF76, OP(SerialWriteGpsSleepInterval), 4, -111, -110),
    ParamSum(0xFF77, OP(SerialReadGpsSleepInterval), 2, -113, -112, 2),
    ParamPair(0xFF78, OP(SerialWriteBaseStationConfigStatus), 3, -115, -114),
    ParamPair(0xFF79, OP(SerialReadBaseStationConfigStatus), 2, -117, -116),
    ParamPair(0xFF7A, OP(SerialWriteSelfCheckInterval), 4, -119, -118),
    ParamSum(0xFF7B, OP(SerialReadSelfCheckInterval), 2, -121, -120, 2),
    ParamPair(0xFF84, OP(SerialWriteTxPowerLevel), 3, -119, -118),
    ParamPair(0xFF85, OP(SerialReadTxPowerLevel), 2, -121, -120),
    ParamPair(0xFF86, OP(SerialWriteDeviceSupportFunction), 6, -119, -118),
    RequestRow{0xFF87, OP(SerialReadDeviceSupportFunction), true, 2, FrameRule::kEqual, -121, -120,
               kTimingStandard, 4, false, ReplyCheck::kTrailingSum, {0, 0, 0}, 0, 0, LengthRule::kTrailing, 0,
               {0, 0, 0}, false},
    ParamUU(0xFF88, OP(SerialWriteGatewayNumberHigh), 3, -45, -44),
    ParamPair(0xFF89, OP(SerialReadGatewayNumberHigh), 2, -47, -46),
    ParamPair(0xFF8A, OP(SerialWriteBeaconInterval), 3, -129, -128),
    ParamPair(0xFF8B, OP(SerialReadBeaconInterval), 2, -129, -128),
    ParamPair(0xFF8C, OP(SerialWriteBeaconFreq), 3, -129, -128),
    ParamPair(0xFF8D, OP(SerialReadBeaconFreq), 2, -129, -128),
    ParamPair(0xFF8E, OP(SerialWriteBeaconTimeOffset), 4, -129, -128),
    ParamSum(0xFF8F, OP(SerialReadBeaconTimeOffset), 2, -129, -128, 2),
    ParamPair(0xFF90, OP(SerialWritePingSlot), 3, -129, -128),
    ParamPair(0xFF91, OP(SerialReadPingSlot), 2, -129, -128),
    ParamPair(0xFF92, OP(SerialWriteZorPowerMode), 3, -129, -128),
    ParamPair(0xFF93, OP(SerialReadZorPowerMode), 2, -129, -128),
    ParamPair(0xFF94, OP(SerialWriteAdaptivePowerMode), 3, -129, -128),
    ParamPair(0xFF95, OP(SerialReadAdaptivePowerMode), 2, -129, -128),
    ParamPair(0xFF96, OP(SerialWriteZorLoraRxDelay), 3, -129, -128),
    ParamPair(0xFF97, OP(SerialReadZorLoraRxDelay), 2, -129, -128),
    ParamPair(0xFF98, OP(SerialWriteZorLoraUUIDVersion), 3, -129, -128),
    ParamPair(0xFF99, OP(SerialReadZorLoraUUIDVersion), 2, -129, -128),
    ParamPair(0xFF9C, OP(SerialWriteLCNetWorkMode), 3, -131, -130),
    ParamPair(0xFF9D, OP(SerialReadLCNetWorkMode), 2, -133, -132),
    ParamPair(0xFF9E, OP(SerialWriteMinRptInterval), 5, -135, -134),
    ParamSum(0xFF9F, OP(SerialReadMinRptInterval), 2, -137, -136, 3),
    ParamPair(0xFFA0, OP(SerialWriteDirectBroadcastPwr), 3, -139, -138),
    ParamPair(0xFFA1, OP(SerialReadDirectBroadcastPwr), 2, -141, -140),
    ParamPair(0xFFA2, OP(SerialWriteSLchannelSwitchThreshold), 3, -139, -138),
    ParamPair(0xFFA3, OP(SerialReadSLchannelSwitchThreshold), 2, -141, -140),
    RequestRow{0xFFFF, OP(SerialSave), true, 2, FrameRule::kEqual, -81, -80, kTimingSave, 1, false,
               ReplyCheck::kFirstU, {0, 0, 0}, 0, 0, LengthRule::kFixed, 2, {0, 0, 0}, false},
};

#undef OP

constexpr size_t kRequestCount = sizeof(kRequests) / sizeof(kRequests[0]);
// Adding or dropping a row stops the build until this number is changed as well.
static_assert(kRequestCount == 96, "the module's command set has 96 request codes");

// Judges a reply once, when row.check_at bytes are in. The caller must guarantee that many,
// because the tests read up to header_len bytes, the byte at sum_at, or the last byte gathered.
bool FirstBytesPass(const RequestRow &row, const unsigned char *gathered, size_t count) {
  switch (row.check) {
    case ReplyCheck::kHeader:
      return memcmp(gathered, row.header, row.header_len) == 0;
    case ReplyCheck::kFirstU:
      // Only the first byte is looked at. For SerialSave the second byte must still arrive, but
      // its value is not compared.
      return gathered[0] == 'U';
    case ReplyCheck::kSum:
      return gathered[row.sum_at] == Sum8(gathered, row.sum_at);
    case ReplyCheck::kTrailingSum:
      // Here the sum sits at the end of whatever has been gathered so far, so the result depends
      // on count and not on a fixed position.
      return gathered[count - 1] == Sum8(gathered, count - 1);
  }
  return false;
}

// Lengths of the station GPS reply by reply byte 3 (0 to 3), per version.
constexpr unsigned char kStationGpsS1[4] = {69, 72, 5, 93};
constexpr unsigned char kStationGpsS2[4] = {69, 85, 5, 93};
// Applies when the stored version matches neither of the other two tables, which includes the
// zeros m_version holds before a version has been read. The tables differ only in entries 0 and 1.
constexpr unsigned char kStationGpsOther[4] = {66, 69, 5, 93};

}  // namespace

// Descriptor 0 means that no port is open yet. CloseSerial ignores it, so an object that was never
// initialised can be destroyed without closing standard input.
CZorLoraSerial::CZorLoraSerial(SerialIo *io) : m_io(io ? io : &g_system_io), m_baud(0), m_fd(0), m_version{0, 0, 0} {}

CZorLoraSerial::~CZorLoraSerial() { CloseSerial(m_fd); }

// The pointer is borrowed: it is not deleted here or in the destructor, so it must outlive its use
// by this object. Null brings back the system calls.
void CZorLoraSerial::SetIo(SerialIo *io) { m_io = io ? io : &g_system_io; }

int CZorLoraSerial::Init(unsigned char port) { return InitSerial(port); }

// Opens the device, then sets speed and parity in that order. Only the parity step decides between
// 0 and -1; a failed open is logged and leaves a negative m_fd.
int CZorLoraSerial::InitSerial(unsigned char port) {
  const char *device = port == kSlaveChannel ? kSlavePort : kMasterPort;
  int result = 0;
  // O_NONBLOCK makes a read return at once when nothing has arrived, and the poll counts in
  // RunExchange rely on that to limit the waiting time. O_NOCTTY keeps the port from becoming the
  // controlling terminal of the process.
  m_fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (m_fd < 0) {
    // The error text is taken before the console flush, which could change errno.
    LOG_STDERR("%s: %s\n", device, strerror(errno));
    FlushConsole();
    LOG_RAW("<ERROR>\t<Zor Lora>\tOpen serial failed!\n");
  }
  SetSpeed(m_fd, kModuleBaudRate);
  if (SetParity(m_fd, kModuleDataBits, kModuleStopBits, kModuleParity) == -1) {
    FlushConsole();
    LOG_RAW("<ERROR>\t<Zor Lora>\tSet Parity Error!\n");
    result = -1;
  }
  usleep(kSerialSetupSettleUs);
  return result;
}

// Looks the rate up in two parallel arrays, so an entry must be added to both at the same index. A
// rate that is not listed changes neither the port nor m_baud.
void CZorLoraSerial::SetSpeed(int fd, int baud) {
  static const int kBauds[] = {115200, 57600, 38400, 19200, 9600, 4800, 2400, 1200, 300};
  static const speed_t kSpeeds[] = {B115200, B57600, B38400, B19200, B9600, B4800, B2400, B1200, B300};
  struct termios options;
  memset(&options, 0, sizeof(options));
  // The current attributes are read first so that only the speed changes and the remaining line
  // settings are kept.
  tcgetattr(fd, &options);
  for (size_t i = 0; i < sizeof(kBauds) / sizeof(kBauds[0]); ++i) {
    if (baud != kBauds[i]) continue;
    // Records the requested rate before it is applied, so m_baud holds it even if tcsetattr fails.
    m_baud = baud;
    tcflush(fd, TCIOFLUSH);
    cfsetispeed(&options, kSpeeds[i]);
    cfsetospeed(&options, kSpeeds[i]);
    if (tcsetattr(fd, TCSANOW, &options) != 0) {
      LOG_STDERR("tcsetattr fd1: %s\n", strerror(errno));
      return;
    }
    // Flushed a second time, since bytes received while the rate was changing may be garbled.
    tcflush(fd, TCIOFLUSH);
    return;
  }
}

int CZorLoraSerial::SetParity(int fd, int databits, int stopbits, int parity) {
  return SerialLineSetParity(fd, databits, stopbits, parity);
}

void CZorLoraSerial::CloseSerial(int fd) {
  // Descriptor 0 is the console's input, never a port this object opened.
  if (fd > 0) close(fd);
}

// Returns the reply length, or a negative failure code. The reply buffer has to hold the longest
// reply the request can bring, up to 255 bytes. The cast only fits the signature of the
// operations; Exchange takes the request as const again.
int CZorLoraSerial::SerialControl(const char *frame, int len, char *reply) {
  return SnifferSerial(m_fd, len, reinterpret_cast<unsigned char *>(const_cast<char *>(frame)),
                       reinterpret_cast<unsigned char *>(reply));
}

// Turns a caller's frame into a request. Nothing is written to the port until the code is known
// and the length fits its row, so the short-frame, unknown-code and length failures leave the
// module untouched.
int CZorLoraSerial::SnifferSerial(int fd, int len, unsigned char *frame, unsigned char *reply) {
  if (len < 2) return kFailShortFrame;
  // The code is the first two bytes, high byte first: 0x55 0x53 gives 0x5553.
  const uint16_t code = GetBe16(frame);
  const RequestRow *row = FindRequest(code);
  if (row == nullptr) return kFailUnknownCode;

  // The leading 0xFF of a parameter command is not part of what is sent, so it is not counted. A
  // frame for 0xFF4C has 4 bytes and is compared as 3.
  const int counted = row->parameter_command ? len - 1 : len;
  switch (row->frame_rule) {
    case FrameRule::kEqual:
      if (counted != row->sent) return row->length_fail;
      break;
    case FrameRule::kBroadcast:
      if (len < 5) return row->length_fail;
      // Byte 4 holds the payload size, and 6 more bytes surround it: a value of 10 requires a
      // frame of 16. A mismatch has its own code, one above the short-frame one, so -9 beside -10.
      if (len != frame[4] + 6) return row->length_fail + 1;
      break;
    case FrameRule::kNone:
      // The given length is not compared. The row sends 2 bytes, and the test at the top has
      // already ensured that those exist.
      break;
  }
  // Drops the 0xFF, which selects the row but is not transmitted.
  unsigned char *request = row->parameter_command ? frame + 1 : frame;
  const int result = (this->*(row->op))(fd, request, reply);
  // Operations report failure only as -1, and the row looked up here makes it specific. This is
  // how 0x5554 and 0x5555 fail with -1 and -2 although they share ScanRequest.
  return result == -1 ? row->exchange_fail : result;
}

// Raw access without table, polling or checks. It calls write directly and not through m_io, so an
// object set by SetIo does not see these bytes; SerialReadControl does the same for reads.
int CZorLoraSerial::SerialWriteControl(const char *data, int len) {
  return static_cast<int>(write(m_fd, data, len));
}

int CZorLoraSerial::SerialReadControl(unsigned char *buf, int size) {
  return static_cast<int>(read(m_fd, buf, size));
}

// Linear search by code; null means that the module's command set has no such request.
const RequestRow *CZorLoraSerial::FindRequest(uint16_t code) {
  for (const RequestRow &row : kRequests) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// Exposes the table for reading. The count pointer must not be null, and the rows live as long as
// the program.
const RequestRow *CZorLoraSerial::Requests(size_t *count) {
  *count = kRequestCount;
  return kRequests;
}

// Finds the row by the operation's own address, because an operation is called without the code
// that selected it. An operation with no row gives -1.
int CZorLoraSerial::Exchange(Operation op, int fd, const unsigned char *request, unsigned char *reply) {
  // Codes that share an operation share its exchange, so the first row serves.
  for (const RequestRow &row : kRequests) {
    if (row.op == op) return RunExchange(row, fd, request, reply);
  }
  return -1;
}

// Works out the full reply length from the bytes gathered so far; -1 means that they describe no
// known reply. Computed lengths are cut to 8 bits, which keeps them at or below 255 and well
// inside the gather buffer. A wrapped value that falls below the judging point is refused by
// RunExchange.
int CZorLoraSerial::ReplyLength(const RequestRow &row, const unsigned char *g, size_t count) {
  switch (row.length_rule) {
    case LengthRule::kFixed:
      return row.length;
    case LengthRule::kScan:
      // Byte 3 counts records of 7 bytes, with 5 bytes around them: 3 records give 26. With 36
      // records the sum is 257, which is cut to 1 and then refused.
      return (7 * g[3] + 5) & 0xFF;
    case LengthRule::kDetail:
      // Two variable parts are sized by bytes 11 and 12, which is why this request is judged only
      // after 13 bytes. Sizes of 10 and 20 give 44.
      return (g[11] + g[12] + 14) & 0xFF;
    case LengthRule::kKindByte3:
      // The bound protects the three-entry array from a larger byte sent by the module.
      return g[3] <= 2 ? row.kinds[g[3]] : -1;
    case LengthRule::kNonZeroByte2:
      return g[2] != 0 ? row.length : row.kinds[0];
    case LengthRule::kTrigger: {
      int c = 0;
      switch (g[2]) {
        case 0:
          return 8;
        case 1:
          c = 7;
          break;
        case 2:
        case 4:
          c = 39;
          break;
        case 3:
        case 5:
          c = 71;
          break;
        default:
          FlushConsole();
          LOG_RAW("<ERROR>\t<Zor Lora>\tcurrent_frame_length ERROR in scan mode!!!");
          return -1;
      }
      // Byte 5 counts blocks of 22 bytes and byte 6 counts blocks whose size was chosen by byte 2.
      // With byte 2 = 2, byte 5 = 1 and byte 6 = 2 the length is 22 + 78 + 8 = 108.
      return (22 * g[5] + c * g[6] + 8) & 0xFF;
    }
    case LengthRule::kStationGps: {
      if (g[3] > 3) {
        FlushConsole();
        LOG_RAW("\n<ERROR>\t<Zor Lora>\tcurrent_frame_length ERROR in TIVv3!");
        return -1;
      }
      const unsigned char *lengths = kStationGpsOther;
      // Needs an earlier GetVersionRequest answered with six bytes; without it the default table
      // is used. For version bytes 'S' and 2, a reply with byte 3 = 1 is expected to have 85 bytes
      // instead of 69.
      if (m_version[1] == 'S' && m_version[2] == 1) lengths = kStationGpsS1;
      if (m_version[1] == 'S' && m_version[2] == 2) lengths = kStationGpsS2;
      return lengths[g[3]];
    }
    case LengthRule::kVersion:
      // Decided once, from the bytes present when the header passes: 7 or more select the 9-byte
      // form, fewer the 6-byte form.
      return count >= 7 ? 9 : 6;
    case LengthRule::kTrailing:
      // The final byte is the sum and is left out of the length, so the caller does not receive
      // it: 5 bytes gathered return 4.
      return static_cast<int>((count - 1) & 0xFF);
  }
  return -1;
}

// Runs one request to its end and blocks the caller meanwhile. It returns the number of bytes
// copied to reply, or -1 for a refused or missing reply, in which case reply is left unwritten.
int CZorLoraSerial::RunExchange(const RequestRow &row, int fd, const unsigned char *request, unsigned char *reply) {
  unsigned char gathered[kGatherSize];
  unsigned char chunk[kReadChunk];
  size_t count = 0;

  // Bytes the module sent before this request are not its reply.
  m_io->Read(fd, chunk, sizeof(chunk));

  // A broadcast row has 0 in sent because its size comes from the frame: request[4] = 10 sends 16
  // bytes. SnifferSerial has checked that the frame is that long.
  const size_t sent = row.frame_rule == FrameRule::kBroadcast ? static_cast<size_t>(request[4]) + 6
                                                               : static_cast<size_t>(row.sent);
  m_io->Write(fd, request, sent);
  if (row.timing.wait_us) m_io->Sleep(row.timing.wait_us);

  bool accepted = false;
  int length = 0;
  int polls = 0;
  int zero_reads = 0;
  for (;;) {
    const ssize_t n = m_io->Read(fd, chunk, sizeof(chunk));
    // An empty read repeats at once, without a pause. The 256th in a row falls through and counts
    // as one poll, so the loop still ends.
    if (n == 0) {
      if (row.code == 0x5553) {
        FlushConsole();
        LOG_RAW("<Zor Lora>\tread ret = 0!\n");
      }
      // End of file on every read must not hold the tool for ever.
      if (++zero_reads < kZeroReadRepeatLimit) continue;
    }
    zero_reads = 0;
    if (n > 0) {
      // Bytes beyond the gather buffer are dropped. It can fill up when the judging point is
      // missed and data keeps coming.
      const size_t room = kGatherSize - count;
      const size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
      memcpy(gathered + count, chunk, take);
      count += take;
    }

    const size_t at = static_cast<size_t>(row.check_at);
    // Judging happens once, at the first read that brings enough bytes. The exact form, used by
    // 0xFF61, wants the total to be 9 right after a read: if it jumps from 8 to 10, the reply is
    // not judged and the polls run out.
    if (!accepted && (row.exact_check_at ? count == at : count >= at)) {
      // A wrong start ends the exchange at once instead of waiting for further bytes.
      if (!FirstBytesPass(row, gathered, count)) return -1;
      accepted = true;
      length = ReplyLength(row, gathered, count);
      // A length shorter than the bytes already judged cannot be this reply.
      if (length < 1 || (row.length_rule != LengthRule::kTrailing && length < row.check_at)) return -1;
    }
    // Tested in the same pass as the acceptance, so a reply that came in one read returns without
    // a pause. Bytes gathered beyond length are discarded.
    if (accepted && count >= static_cast<size_t>(length)) {
      if (row.end_sum && gathered[length - 1] != Sum8(gathered, length - 1)) return -1;
      // Keeps reply bytes 2 to 4 for the station GPS length. The 9-byte form leaves the stored
      // version as it was.
      if (row.length_rule == LengthRule::kVersion && length == 6) memcpy(m_version, gathered + 2, kVersionSize);
      memcpy(reply, gathered, length);
      return length;
    }

    m_io->Sleep(row.timing.pause_us);
    // A read that brought bytes but did not complete the reply also uses up a poll. The standard
    // timing allows 5 polls of 10 ms, about 50 ms in total, and the identity timing 600 of 100 ms,
    // about a minute.
    if (++polls >= row.timing.polls) {
      if (row.length_rule == LengthRule::kStationGps) {
        FlushConsole();
        LOG_RAW("\n<ERROR>\t<Zor Lora>\tabnormal_cnt full!");
      }
      return -1;
    }
  }
}

// The named request operations: one exchange each, parameterised by their row.
#define SERIALCONF_REQUEST(name)                                                      \
  int CZorLoraSerial::name(int fd, unsigned char *request, unsigned char *reply) {    \
    return Exchange(&CZorLoraSerial::name, fd, request, reply);                       \
  }

// Each line defines an operation that passes only its own address to Exchange. Called directly, an
// operation returns plain -1 on failure, and for a parameter command it expects the request
// without the leading 0xFF. A new operation needs a line here and a row in kRequests.
SERIALCONF_REQUEST(FlashScanRequest)
SERIALCONF_REQUEST(ScanRequest)
SERIALCONF_REQUEST(DetailRequest)
SERIALCONF_REQUEST(ChangeIdRequest)
SERIALCONF_REQUEST(AbnormalRequest)
SERIALCONF_REQUEST(BroadRequest)
SERIALCONF_REQUEST(CentralRequest)
SERIALCONF_REQUEST(ChangePasscodeRequest)
SERIALCONF_REQUEST(GetTIVInfoRequest)
SERIALCONF_REQUEST(GetTIVInfoDetailRequest)
SERIALCONF_REQUEST(GetUuidInfo)
SERIALCONF_REQUEST(ReleaseAlarmRequest)
SERIALCONF_REQUEST(GetInstructionListRequest)
SERIALCONF_REQUEST(GetlowTriggerInfoRequest)
SERIALCONF_REQUEST(GetGatewayAbnormalInfoRequest)
SERIALCONF_REQUEST(SetScanModleRequest)
SERIALCONF_REQUEST(GetTIVInfoDetailBaseStationRequest)
SERIALCONF_REQUEST(GetScanModleRequest)
SERIALCONF_REQUEST(GetTIVGPSInfoDetailBaseStationRequest)
SERIALCONF_REQUEST(GetBeaconWhitelistRequest)
SERIALCONF_REQUEST(GetAlarmLedControl)
SERIALCONF_REQUEST(SetAlarmLedControl)
SERIALCONF_REQUEST(UnifiedDownloadCommandV53)
SERIALCONF_REQUEST(GetZORStatusInfoRequest)
SERIALCONF_REQUEST(CancelReleaseAlarmRequest)
SERIALCONF_REQUEST(GetBeaconInfoRequest)
SERIALCONF_REQUEST(SetGatewayNumberRequest)
SERIALCONF_REQUEST(GetGatewayNumberRequest)
SERIALCONF_REQUEST(GetVersionRequest)
SERIALCONF_REQUEST(ActivateServesModleRequest)
SERIALCONF_REQUEST(CancleServesModleRequest)
SERIALCONF_REQUEST(SetCWChannel)
SERIALCONF_REQUEST(SerialWriteGatewayNumber)
SERIALCONF_REQUEST(SerialReadGatewayNumber)
SERIALCONF_REQUEST(SerialWriteSF)
SERIALCONF_REQUEST(SerialReadSF)
SERIALCONF_REQUEST(SerialWriteFrequency)
SERIALCONF_REQUEST(SerialReadFrequency)
SERIALCONF_REQUEST(SerialWriteFV_H)
SERIALCONF_REQUEST(SerialReadFV_H)
SERIALCONF_REQUEST(SerialWriteDirectedFrequency)
SERIALCONF_REQUEST(SerialReadDirectedFrequency)
SERIALCONF_REQUEST(SerialWriteCommunicationMode)
SERIALCONF_REQUEST(SerialReadCommunicationMode)
SERIALCONF_REQUEST(SerialWriteCellNumberHigh)
SERIALCONF_REQUEST(SerialReadCellNumberHigh)
SERIALCONF_REQUEST(SerialWriteCellNumberLow)
SERIALCONF_REQUEST(SerialReadCellNumberLow)
SERIALCONF_REQUEST(SerialWriteClassNodeParameters)
SERIALCONF_REQUEST(SerialReadFClassNodeParameters)
SERIALCONF_REQUEST(SerialWriteCH2Frequency)
SERIALCONF_REQUEST(SerialReadCH2Frequency)
SERIALCONF_REQUEST(SerialWriteBeaconWhitelistRequest)
SERIALCONF_REQUEST(SerialWriteGpsOnOffFlag)
SERIALCONF_REQUEST(SerialReadGpsOnOffFlag)
SERIALCONF_REQUEST(SerialWriteGpsActiveInterval)
SERIALCONF_REQUEST(SerialReadGpsActiveInterval)
SERIALCONF_REQUEST(SerialWriteGpsSleepInterval)
SERIALCONF_REQUEST(SerialReadGpsSleepInterval)
SERIALCONF_REQUEST(SerialWriteBaseStationConfigStatus)
SERIALCONF_REQUEST(SerialReadBaseStationConfigStatus)
SERIALCONF_REQUEST(SerialWriteSelfCheckInterval)
SERIALCONF_REQUEST(SerialReadSelfCheckInterval)
SERIALCONF_REQUEST(SerialWriteTxPowerLevel)
SERIALCONF_REQUEST(SerialReadTxPowerLevel)
SERIALCONF_REQUEST(SerialWriteDeviceSupportFunction)
SERIALCONF_REQUEST(SerialReadDeviceSupportFunction)
SERIALCONF_REQUEST(SerialWriteGatewayNumberHigh)
SERIALCONF_REQUEST(SerialReadGatewayNumberHigh)
SERIALCONF_REQUEST(SerialWriteBeaconInterval)
SERIALCONF_REQUEST(SerialReadBeaconInterval)
SERIALCONF_REQUEST(SerialWriteBeaconFreq)
SERIALCONF_REQUEST(SerialReadBeaconFreq)
SERIALCONF_REQUEST(SerialWriteBeaconTimeOffset)
SERIALCONF_REQUEST(SerialReadBeaconTimeOffset)
SERIALCONF_REQUEST(SerialWritePingSlot)
SERIALCONF_REQUEST(SerialReadPingSlot)
SERIALCONF_REQUEST(SerialWriteZorPowerMode)
SERIALCONF_REQUEST(SerialReadZorPowerMode)
SERIALCONF_REQUEST(SerialWriteAdaptivePowerMode)
SERIALCONF_REQUEST(SerialReadAdaptivePowerMode)
SERIALCONF_REQUEST(SerialWriteZorLoraRxDelay)
SERIALCONF_REQUEST(SerialReadZorLoraRxDelay)
SERIALCONF_REQUEST(SerialWriteZorLoraUUIDVersion)
SERIALCONF_REQUEST(SerialReadZorLoraUUIDVersion)
SERIALCONF_REQUEST(SerialWriteLCNetWorkMode)
SERIALCONF_REQUEST(SerialReadLCNetWorkMode)
SERIALCONF_REQUEST(SerialWriteMinRptInterval)
SERIALCONF_REQUEST(SerialReadMinRptInterval)
SERIALCONF_REQUEST(SerialWriteDirectBroadcastPwr)
SERIALCONF_REQUEST(SerialReadDirectBroadcastPwr)
SERIALCONF_REQUEST(SerialWriteSLchannelSwitchThreshold)
SERIALCONF_REQUEST(SerialReadSLchannelSwitchThreshold)
SERIALCONF_REQUEST(SerialSave)

#undef SERIALCONF_REQUEST

}  // namespace serialconf
