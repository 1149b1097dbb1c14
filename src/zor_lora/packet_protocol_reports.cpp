// Report frame decoders of the older radio module: tag reports of every
// firmware generation, station reports and QN4 device reports. Lengths are
// exact per data type, and each read is bounded by the frame as well, so a
// malformed frame can only be refused, never read past its end.

#include <sys/time.h>

#include <cstring>
#include <sstream>

#include "zor_lora/packet_protocol_zor_lora.h"
#include "util/crc.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "zor_lora/report_records.h"
#include "zor_lora/zor_lora_constants.h"

namespace {

using UuidMap = CPacketProtocolZorLora::UuidMap;
using zor_lora::kLogDbg;
using zor_lora::kLogErr;

// Turns raw report frames into records for the caller, keeping no state between calls. Version
// bytes select a generation, and V51 to V5302 run through two shared family decoders driven by
// layout constants. Each decoder checks header, length and sum first, then the data type, and only
// then reads fields, because the fixed positions rely on those checks. A result of -1 means the
// envelope was refused. 0 covers a decoded body as well as one that was logged and dropped, so the
// caller must look at the vectors to tell them apart. 4 and 5 stand for short or empty reports.
constexpr int kTagShortest = 5;
// The count field is three bits wide, so seven is its largest value. The V51 entry area fits this
// exactly: it starts at 10, and seven entries of six bytes end at 52, where the special header
// begins.
constexpr int kMaxBeaconEntries = 7;
constexpr int kFirstEntrySize = 6;
constexpr int kUuidSize = 16;
constexpr int kGpsBlockSize = 10;
constexpr int kMaxNetTests = 5;
// Five three-byte headers are what the fixed special lengths leave room for. In V5302 they start
// at 69 and end at 84, the position of the sum in an 85-byte frame; in V5306 they run from 67 to
// 82 in an 83-byte frame.
constexpr int kMaxSpecialHeaders = 5;

// These are the values of frame byte 3 in tag frames, and of its low three bits in QN4 frames.
// TagBodyCheck compares them with an upper bound, so their numeric order matters.
enum DataType { kNormal = 0, kSpecial = 1, kEmptyInfo = 2, kNetTest = 3 };

// Plain char may be signed, and then a byte such as 0x88 would compare as negative and match no
// header test. The decoders therefore read frames through this unsigned view.
const unsigned char *U(const char *p) { return reinterpret_cast<const unsigned char *>(p); }

// For log lines that show bytes a short frame may not hold.
unsigned ByteOr0(const unsigned char *f, int len, int i) { return (f != nullptr && i < len) ? f[i] : 0u; }

// Wall-clock milliseconds since the Unix epoch. The value can jump when the system clock is set,
// so two stamps are no reliable measure of elapsed time.
uint64_t NowMs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

// The text is passed as an argument and not as the format, so a percent sign in it is printed as
// it is. The line end is added here.
void Emit(const std::ostringstream &os) { LOG_RAW("%s\n", os.str().c_str()); }

// int8_t is a character type to a stream, which would print a symbol instead of a number. Widening
// to int avoids that; U8 does the same for values that are really 0 to 255.
int I8(int8_t v) { return v; }
unsigned U8(int8_t v) { return static_cast<uint8_t>(v); }

void SetMac6(uint64_t value, unsigned char *mac) { CDataConvertUtil::Uint64ToBytes6(value, mac); }

// Envelope of the 0x88 0x50 tag family: -1 refused, 5 envelope only, 1 body follows.
int TagEnvelope(const char *name, const unsigned char *f, int len, int &counter) {
  // Null and length are tested before the header bytes, so the short-circuit keeps f[0] and f[1]
  // from being read in a frame too short to hold them.
  if (f == nullptr || len < kTagShortest || f[0] != 0x88 || f[1] != 0x50) {
    LOG_RAW("<ERROR>\t<Zor Lora>\t%s length false or header false! len = %d, header1 = %02x, header2 = %02x\n", name,
            len, ByteOr0(f, len, 0), ByteOr0(f, len, 1));
    return -1;
  }
  // The counter is stored before the sum is verified, so it can change even when the result is -1.
  counter = f[2];
  const unsigned sum = Sum8(f, len - 1);
  if (sum != f[len - 1]) {
    LOG_RAW("<ERROR>\t<Zor Lora>\t%s checksum  false!checksum_raw = %02x, checksum_c = %02x\n", name, f[len - 1], sum);
    return -1;
  }
  // Five bytes are an envelope without a body, and the decoders pass the 5 straight back to the
  // caller. From six bytes on, f[3] is taken as the data type.
  return len == kTagShortest ? 5 : 1;
}

struct UuidTexts {
  const char *found;
  const char *not_found;
  const char *minus;  // a delta larger than the base
};

const UuidTexts kNormalUuid = {"Unpackage Tiv Normal, uuid found:", "Unpackage Tiv Normal, uuid not found:",
                               "Error!!!!! major_minor < minus_num!!!!!"};
const UuidTexts kSpecialUuid = {"Unpackage Tiv Normal, uuid found:", "Unpackage Tiv Special, uuid not found:",
                                "Error!!!!! major_minor < minus_num!!!!!"};
const UuidTexts kV31NormalUuid = {"V31Unpackage Tiv Normal, uuid found:", "V31Unpackage Tiv Normal, uuid not found:",
                                  "V31Error!!!!! major_minor < minus_num!!!!!"};
const UuidTexts kV31SpecialUuid = {"V31Unpackage Tiv Special, uuid found:",
                                   "V31Unpackage Tiv Special, uuid not found:",
                                   "V31Error!!!!! major_minor < minus_num!!!!!"};

// Beacon entries with UUID numbers, from start and never at or beyond limit.
// Every delta counts from the first entry's major_minor. Returns the position
// after the last entry read; a dropped entry still occupies its bytes.
int ReadBeaconsFormB(const UuidMap &map, const unsigned char *f, int start, int limit, int count,
                     const UuidTexts &texts, std::vector<CIbeaconInfo> &out) {
  int pos = start;
  uint64_t base = 0;
  if (count > kMaxBeaconEntries) count = kMaxBeaconEntries;
  for (int i = 0; i < count; ++i) {
    // The two fixed bytes must fit before the size can be worked out, because the size bits sit in
    // the second of them.
    if (pos + 2 > limit) {
      LOG_RAW("%sBeacon entry %d runs past its area, pos = %d, end = %d\n", kLogErr, i + 1, pos, limit);
      return pos;
    }
    // The first entry carries a full four-byte number, whatever its size bits say. Later ones drop
    // as many delta bytes as bits 5..4 state: a second byte of 0xB0 gives 3, so the entry is 2 + 4
    // - 3 = 3 bytes long with a one-byte delta.
    const int size = (i == 0) ? kFirstEntrySize : 2 + 4 - ((f[pos + 1] >> 4) & 0x03);
    if (pos + size > limit) {
      LOG_RAW("%sBeacon entry %d runs past its area, pos = %d, size = %d, end = %d\n", kLogErr, i + 1, pos, size, limit);
      return pos;
    }
    const int uuid_number = f[pos] >> 4;
    // Six bits split over two bytes: the low four of the first and the top two of the second.
    // Bytes 0x2A 0x80 give UUID number 2 and code (10 << 2) | 2 = 42, which becomes an RSSI of 42
    // - 93 = -51.
    const int code = ((f[pos] & 0x0F) << 2) | (f[pos + 1] >> 6);
    uint64_t major_minor;
    if (i == 0) {
      // The base stays fixed for the whole list, so a dropped entry has no effect on the numbers
      // of those after it.
      base = GetBe(f + pos + 2, 4);
      major_minor = base;
    } else {
      uint64_t delta = 0;
      CDataConvertUtil::BytesToUint64(&delta, f + pos + 2, size - 2);
      // The subtraction is unsigned, so a larger delta would wrap to a huge number. Such an entry
      // is skipped, but its bytes are still stepped over to keep the next one aligned.
      if (delta > base) {
        LOG_RAW("%s%s\n", kLogDbg, texts.minus);
        pos += size;
        continue;
      }
      // Major and minor are treated as one 32-bit number, so a borrow can cross from one to the
      // other. Base 0x00010005 minus 3 gives major 1, minor 2; minus 6 it gives 0x0000FFFF, which
      // is major 0, minor 65535.
      major_minor = base - delta;
    }
    CIbeaconInfo beacon;
    beacon.m_uuid_number = uuid_number;
    // The code is 0 to 63, so the RSSI lies between -93 and -30 and fits the signed byte.
    beacon.m_rssi = static_cast<int8_t>(code - 93);
    CDataConvertUtil::Uint16ToBytes2(static_cast<uint16_t>(major_minor >> 16), beacon.m_major);
    CDataConvertUtil::Uint16ToBytes2(static_cast<uint16_t>(major_minor), beacon.m_minor);
    auto it = map.find(uuid_number);
    // A number mapped to a null pointer counts as not found. The beacon is kept in both cases;
    // without a match m_uuid just stays as it was constructed. A mapped pointer must refer to at
    // least 16 readable bytes.
    const bool found = it != map.end() && it->second != nullptr;
    if (found) std::memcpy(beacon.m_uuid, it->second, kUuidSize);
    std::ostringstream os;
    os << kLogDbg << (found ? texts.found : texts.not_found) << "\tuuid number:" << uuid_number
       << "\tuuid:" << zorlog::HexDump(beacon.m_uuid, kUuidSize).c_str();
    Emit(os);
    out.push_back(beacon);
    pos += size;
  }
  // The V53 family uses this position as the start of its GPS block, which is why dropped entries
  // have to be counted in it.
  return pos;
}

unsigned Major(const CIbeaconInfo &b) { return static_cast<unsigned>(GetBe(b.m_major, 2)); }
unsigned Minor(const CIbeaconInfo &b) { return static_cast<unsigned>(GetBe(b.m_minor, 2)); }

void LogBeaconGroups(std::ostringstream &os, const CTivInfo &tiv, int count, const char *empty) {
  // The count is the one stated in the frame and not the size of m_beacons. When the frame
  // announced entries but they were dropped, the empty text does not appear and fewer groups are
  // printed than the logged count.
  if (count == 0) {
    os << empty;
    return;
  }
  int j = 1;
  for (const CIbeaconInfo &b : tiv.m_beacons) {
    os << "\tBeacon" << j++ << ":uuid number:" << b.m_uuid_number
       << "\tuuid:" << zorlog::HexDump(b.m_uuid, kUuidSize).c_str() << "\tmajor:" << Major(b) << "\tminor" << Minor(b)
       << "\trssi:" << b.m_rssi;
  }
}

// Special record of the four-byte special header at s (V50 to V52).
CTivInfo SpecialRecord4(const unsigned char *f, int s) {
  CTivInfo sp;
  // The first header byte moves to third place. Bytes 00 12 34 56 at s are stored as 12 34 00 56,
  // followed by the sum over the four bytes in frame order.
  sp.m_header[0] = f[s + 1];
  sp.m_header[1] = f[s + 2];
  sp.m_header[2] = f[s];
  sp.m_header[3] = f[s + 3];
  sp.m_header[4] = static_cast<unsigned char>(Sum8(f + s, 4));
  return sp;
}

// Special record of a three-byte header at h, stored as h+1, h, h+2, 0.
void SetHeader3(CTivInfo &sp, const unsigned char *f, int h) {
  // The first two bytes change places, so 01 22 33 is stored as 22 01 33 00. The sum covers the
  // three source bytes without the added zero.
  sp.m_header[0] = f[h + 1];
  sp.m_header[1] = f[h];
  sp.m_header[2] = f[h + 2];
  sp.m_header[3] = 0;
  sp.m_header[4] = static_cast<unsigned char>(Sum8(f + h, 3));
}

void LogSpecialHeaderOnly(const CTivInfo &sp) {
  std::ostringstream os;
  os << kLogDbg << "Unpackage Tiv sepcial:"
     << "\tHeader:" << zorlog::HexDump(sp.m_header, 4).c_str();
  Emit(os);
}

// ---------------------------------------------------------------- V51, V52

struct V51Layout {
  const char *name;
  const char *empty;
  const char *false_type;
  const char *normal_len_text;
  const char *special_len_text;
  // Both lengths are whole frame lengths including the closing sum. normal_len - 1 is also where
  // the special header starts, because a special frame puts its header where a normal one has its
  // sum.
  int normal_len;
  int special_len;
  int entry_start;
  // When set, the high half of byte 11 is read as a frame counter. That needs an entry_start
  // beyond 11, or the byte would belong to the first beacon entry.
  bool frame_counter;
};

// Entries take 10 to 51 and the sum of a normal frame is at 52. A special frame has four header
// bytes at 52 to 55 and its sum at 56, which makes 57.
const V51Layout kV51 = {"HandleZorLoraTivInfoV51", "Unpackage Tiv v51 empty info!",
                        "Unpackage false data type v51! data_type=",
                        "Unpackage Tiv normal datas v2 length false, len =",
                        "Unpackage Tiv special datas v2 length false, len =", 53, 57, 10, false};
// The entries start three bytes later than in V51, and both lengths grow by the same three: seven
// entries end at 55, the header takes 55 to 58 and the sum of a special frame is at 59.
const V51Layout kV52 = {"HandleZorLoraTivInfoV52", "Unpackage Tiv v52 empty info!",
                        "Unpackage false data type v52! data_type=",
                        "Unpackage Tiv normal datas v2 length false, len =",
                        "Unpackage Tiv special datas v52 length false, len =", 56, 60, 13, true};

// Data types 0..2 are known; 3 is known only to the V53 family. Returns 1 when
// the body is to be decoded.
int TagBodyCheck(const unsigned char *f, int len, int max_type, const char *empty, const char *false_type,
                 const char *normal_text, const char *special_text, int normal_len, int special_len,
                 int net_len) {
  const int type = f[3];
  // Tested first, so an empty report is accepted at any length. It also has to come before the
  // upper bound, since 2 is above the kSpecial limit that V51 and V52 pass in.
  if (type == kEmptyInfo) {
    LOG_RAW("%s%s\n", kLogDbg, empty);
    return 0;
  }
  // With kSpecial as the limit a net-test frame ends here as an unknown type. That is why V51 and
  // V52 can pass -1 as net_len: it is not compared with a length.
  if (type > max_type) {
    LOG_RAW("%s%s%d\n", kLogDbg, false_type, type);
    return 0;
  }
  // Exact equality is what lets the decoders read fixed positions afterwards without further
  // length checks. A net-test frame of wrong length is reported with the normal text.
  if ((type == kNormal && len != normal_len) || (type == kNetTest && len != net_len)) {
    LOG_RAW("%s%s%d\n", kLogErr, normal_text, len);
    return 0;
  }
  if (type == kSpecial && len != special_len) {
    LOG_RAW("%s%s%d\n", kLogErr, special_text, len);
    return 0;
  }
  return 1;
}

int DecodeV51Family(const V51Layout &lay, const UuidMap &map, const unsigned char *f, int len,
                    std::vector<CTivInfo> &tivs, std::vector<CTivInfo> &specials, int &counter) {
  // Both -1 and 5 go back unchanged; only 1 means that there is a body.
  int r = TagEnvelope(lay.name, f, len, counter);
  if (r != 1) return r;
  if (!TagBodyCheck(f, len, kSpecial, lay.empty, lay.false_type, lay.normal_len_text, lay.special_len_text,
                    lay.normal_len, lay.special_len, -1))
    return 0;
  const bool special = f[3] == kSpecial;
  const int s = lay.normal_len - 1;
  CTivInfo tiv;
  // The number is spread around the status bytes: 4 and 5 hold the upper part, 8 and 9 the lower.
  // The top two bits of byte 4 are masked out. Bytes 41 02 at 4 and 03 04 at 8 give 0x01020304.
  tiv.m_mac_value = (static_cast<uint64_t>(f[4] & 0x3F) << 24) | (static_cast<uint64_t>(f[5]) << 16) |
                    (static_cast<uint64_t>(f[8]) << 8) | f[9];
  SetMac6(tiv.m_mac_value, tiv.m_mac);
  // Byte 6 packs three fields: two bits of battery, three of status and three of beacon count.
  // 0x93 reads as battery 2, status 2 and three beacons.
  tiv.m_battery = static_cast<int8_t>(f[6] >> 6);
  tiv.m_work_status = static_cast<int8_t>((f[6] >> 3) & 0x07);
  const int count = f[6] & 0x07;
  tiv.m_retry = static_cast<int8_t>(f[7] >> 5);
  tiv.m_data_type = 1;
  if (lay.frame_counter) tiv.m_frame_counter = f[11] >> 4;
  // The limit is the start of the special header, or of the sum in a normal frame, so no entry can
  // take in bytes behind the beacon area.
  if (count != 0)
    ReadBeaconsFormB(map, f, lay.entry_start, s, count, special ? kSpecialUuid : kNormalUuid, tiv.m_beacons);
  tiv.m_time_stamp = NowMs();

  std::ostringstream os;
  if (!special) {
    tivs.push_back(tiv);
    os << kLogDbg << "Unpackage Tiv Normal:"
       << "\tMac:" << zorlog::HexDump(tiv.m_mac, 6).c_str();
  } else {
    CTivInfo sp = SpecialRecord4(f, s);
    specials.push_back(sp);
    // The first header byte decides whether the beacon part counts. Only 0 lets the tag record
    // follow; with another value the special record is the whole result and the tag decoded above
    // is discarded.
    if (f[s] != 0) {
      LogSpecialHeaderOnly(sp);
      return 0;
    }
    tivs.push_back(tiv);
    os << kLogDbg << "Unpackage Tiv sepcial:"
       << "\tMac:" << zorlog::HexDump(tiv.m_mac, 6).c_str() << "\tHeader:" << zorlog::HexDump(sp.m_header, 4).c_str();
  }
  os << "\tBattery:" << I8(tiv.m_battery) << "\tStatus:" << I8(tiv.m_work_status) << "\tRetry:" << I8(tiv.m_retry)
     << "\tBeaconNum:" << count;
  LogBeaconGroups(os, tiv, count, "\tBeacons Empty!");
  Emit(os);
  return 0;
}

// ---------------------------------------------------------------- V53 family

enum class V53Kind { kV53, kV5301, kV5302 };

struct V53Layout {
  // The kind selects what the lengths alone cannot tell: where the packet bytes lie and whether a
  // special frame has one header or a counted list.
  V53Kind kind;
  const char *name;
  const char *empty;
  const char *false_type;
  const char *normal_len_text;
  const char *special_len_text;
  int normal_len;
  int special_len;
};

// A normal frame has its sum at 65, directly after the beacon and GPS area. A special frame has
// three header bytes at 65 to 67 and its sum at 68.
const V53Layout kV53 = {V53Kind::kV53, "HandleZorLoraTivInfoV53", "Unpackage Tiv v53 empty info!",
                        "Unpackage false data type v53! data_type=",
                        "Unpackage Tiv normal datas v53 length false, len =",
                        "Unpackage Tiv Special datas v53 length false, len =", 66, 69};
// The packet bytes add three to both V53 lengths. They sit at 65 to 67 in a normal frame, but at
// 68 to 70 in a special one, behind the header.
const V53Layout kV5301 = {V53Kind::kV5301, "HandleZorLoraTivInfoV5301", "Unpackage Tiv v5301 empty info!",
                          "Unpackage false data type v5301! data_type=",
                          "Unpackage Tiv normal datas v5301 length false, len =",
                          "Unpackage Tiv Special datas v5301 length false, len =", 69, 72};
// The packet bytes stay at 65 to 67 in both types. A special frame goes on with a header count at
// 68, room for five headers at 69 to 83 and the sum at 84.
const V53Layout kV5302 = {V53Kind::kV5302, "HandleZorLoraTivInfoV5302", "Unpackage Tiv v5302 empty info!",
                          "Unpackage false data type v5302! data_type=",
                          "Unpackage Tiv normal datas v5302 length false, len =",
                          "Unpackage Tiv Special datas v5302 length false, len =", 69, 85};

// Five entries of six bytes take 62 to 91, which leaves 92 for the sum.
constexpr int kNetTestFrameLen = 93;
// Seven full entries from here end at 55, where the net-test counter begins in the 93-byte frame.
// In the other frame types a GPS block fits behind them.
constexpr int kV53BeaconStart = 13;
constexpr int kNetCounterPos = 55;
constexpr int kNetCountPos = 59;
constexpr int kNetBestPos = 60;
constexpr int kNetEntryBase = 56;  // entry j (1..5) at 56 + 6j

// Header bytes 4..12 of the V53 layout, d bytes further on. Returns the entry count.
int DecodeV53Header(const unsigned char *f, int d, CTivInfo &tiv) {
  tiv.m_mac_value = (static_cast<uint64_t>(f[4 + d] & 0x3F) << 24) | (static_cast<uint64_t>(f[5 + d]) << 16) |
                    (static_cast<uint64_t>(f[8 + d]) << 8) | f[9 + d];
  SetMac6(tiv.m_mac_value, tiv.m_mac);
  tiv.m_battery = static_cast<int8_t>(f[6 + d] >> 6);
  tiv.m_work_status = static_cast<int8_t>((f[6 + d] >> 3) & 0x07);
  tiv.m_retry = static_cast<int8_t>(f[7 + d] >> 5);
  // Byte 7 is shared: retry in bits 7..5, three version bits in 4..2, the GPS flag in bit 1 and
  // the net-test flag in bit 0. The last is read by the net-test decoder itself.
  tiv.m_gps_flag = static_cast<int8_t>((f[7 + d] >> 1) & 0x01);
  tiv.m_data_type = 1;
  tiv.m_frame_counter = f[11 + d] >> 4;
  // Four bits across a byte border: the low two of byte 11 and the top two of byte 12. They become
  // the high half of m_version. With 0x01, 0x80 and a byte 7 of 0x0C, hw is 6 and m_version is
  // 0x63.
  const unsigned hw = ((f[11 + d] & 0x03u) << 2) | (f[12 + d] >> 6);
  tiv.m_version = static_cast<int8_t>((hw << 4) | ((f[7 + d] >> 2) & 0x07u));
  return f[6 + d] & 0x07;
}

void DecodeGps(const unsigned char *f, int o, CTivInfo &tiv) {
  // Two bits give 0 to 3, so a decoded state cannot be -1. The log step relies on this to tell a
  // decoded block from a refused one.
  tiv.m_gps_state = static_cast<int8_t>(f[o] >> 6);
  tiv.m_latitude_south = static_cast<int8_t>((f[o] >> 5) & 0x01);
  tiv.m_longitude_west = static_cast<int8_t>((f[o] >> 4) & 0x01);
  tiv.m_latitude_degree = static_cast<int8_t>(f[o + 1]);
  // The fraction has three bytes in the frame but is converted as four, so a zero is put in front.
  tiv.m_latitude_bytes[0] = 0;
  std::memcpy(tiv.m_latitude_bytes + 1, f + o + 2, 3);
  CDataConvertUtil::Bytes4ToDecimal(&tiv.m_latitude_decimal, tiv.m_latitude_bytes);
  // A longitude can reach 180, which is stored in the signed byte as -76. LogGps prints it through
  // U8 to get 180 back.
  tiv.m_longitude_degree = static_cast<int8_t>(f[o + 5]);
  tiv.m_longitude_bytes[0] = 0;
  std::memcpy(tiv.m_longitude_bytes + 1, f + o + 6, 3);
  CDataConvertUtil::Bytes4ToDecimal(&tiv.m_longitude_decimal, tiv.m_longitude_bytes);
  tiv.m_gps_interval = static_cast<int8_t>(f[o + 9]);
}

// GPS block at o when the flag is set; refused (state left unset) when it
// would reach into the fixed fields behind it at limit.
void GpsOrNone(const unsigned char *f, int o, int limit, CTivInfo &tiv) {
  if (tiv.m_gps_flag == 0) {
    tiv.m_gps_state = 0;
    return;
  }
  // Seven six-byte beacon entries end at 55, and 55 + 10 is exactly the limit of 65, so a block
  // behind a full beacon list still fits.
  if (o + kGpsBlockSize > limit) {
    LOG_RAW("%sGPS block runs past its area, pos = %d, end = %d\n", kLogErr, o, limit);
    return;
  }
  DecodeGps(f, o, tiv);
}

void DecodeNetTestBlock(const unsigned char *f, CTivInfo &tiv) {
  std::memcpy(tiv.m_net_test_frame_counter_bytes, f + kNetCounterPos, 4);
  CDataConvertUtil::Bytes4ToUint32(&tiv.m_net_test_frame_counter, f + kNetCounterPos);
  // The count is kept as stated in the frame, up to 15, while at most five entries are read.
  // m_net_tests can therefore be shorter than m_net_test_count.
  tiv.m_net_test_count = static_cast<int8_t>(f[kNetCountPos] >> 4);
  tiv.m_net_test_best_gateway = static_cast<int8_t>(f[kNetBestPos]);
  const int n = f[kNetCountPos] >> 4;
  for (int j = 1; j <= kMaxNetTests && j <= n; ++j) {
    // j starts at 1, so the first entry is at 56 + 6 = 62 and the fifth at 86 to 91.
    const unsigned char *e = f + kNetEntryBase + 6 * j;
    CNetTestInfo t;
    t.m_gateway_num = e[0];
    t.m_directed_rssi = static_cast<int8_t>(e[1]);
    t.m_tiv_rx_rssi = static_cast<int8_t>(e[2]);
    t.m_tiv_rx_snr = static_cast<int8_t>(e[3]);
    t.m_zor_rx_rssi = static_cast<int8_t>(e[4]);
    t.m_zor_rx_snr = static_cast<int8_t>(e[5]);
    tiv.m_net_tests.push_back(t);
  }
}

void LogGps(std::ostringstream &os, const CTivInfo &tiv) {
  os << "\tGPSstate:" << I8(tiv.m_gps_state)
     << (tiv.m_latitude_south == 1 ? "\tSouthern Latitude:" : "\tNorthern Latitude:") << U8(tiv.m_latitude_degree)
     << "." << tiv.m_latitude_decimal
     << (tiv.m_longitude_west == 1 ? "\tWest Longitude:" : "\tEast Longitude:") << U8(tiv.m_longitude_degree)
     << "." << tiv.m_longitude_decimal << "\tGPS data inteval:" << I8(tiv.m_gps_interval) << "\n";
}

void LogNetTests(std::ostringstream &os, const CTivInfo &tiv) {
  os << "\n Net counter:" << tiv.m_net_test_frame_counter << "\t All number:" << I8(tiv.m_net_test_count)
     << "\t Best gateway num:" << I8(tiv.m_net_test_best_gateway);
  int j = 1;
  for (const CNetTestInfo &t : tiv.m_net_tests) {
    os << "\n Netnum: " << j++ << "\t Gateway number:" << static_cast<unsigned>(t.m_gateway_num)
       << "\t Net RSSI:" << I8(t.m_directed_rssi) << "\t Tiv RX RSSI:" << I8(t.m_tiv_rx_rssi)
       << "\t Tiv RX SNR:" << I8(t.m_tiv_rx_snr) << "\t Zor RX RSSI:" << I8(t.m_zor_rx_rssi)
       << "\t Zor RX SNR:" << I8(t.m_zor_rx_snr);
  }
}

// Net-test frame of the V53 layout, d bytes further on (1 in V5306).
int DecodeNetTestFrame(const UuidMap &map, const unsigned char *f, int d, bool v31, bool alarm_bits,
                       std::vector<CTivInfo> &tivs) {
  CTivInfo tiv;
  // The shared header is decoded before the flag because DecodeV53Header fills in everything
  // except the net-test flag and the alarm bits.
  const int count = DecodeV53Header(f, d, tiv);
  tiv.m_net_test_flag = static_cast<int8_t>(f[7 + d] & 0x01);
  // These are the low six bits of the byte whose top two belong to the version. They are read only
  // for the generations whose caller asks for them, V5302 and V5306.
  if (alarm_bits) tiv.m_tiv_alarm_status = static_cast<int8_t>(f[12 + d] & 0x3F);
  ReadBeaconsFormB(map, f, kV53BeaconStart + d, kNetTestFrameLen + d - 1, count, v31 ? kV31NormalUuid : kNormalUuid,
                   tiv.m_beacons);
  DecodeNetTestBlock(f, tiv);
  tiv.m_time_stamp = NowMs();
  tivs.push_back(tiv);
  std::ostringstream os;
  os << kLogDbg << (v31 ? "V31Unpackage Tiv Normal:" : "Unpackage Tiv Normal:")
     << "\tMac:" << zorlog::HexDump(tiv.m_mac, 6).c_str() << "\tBattery:" << I8(tiv.m_battery)
     << "\tStatus:" << I8(tiv.m_work_status) << "\tRetry:" << I8(tiv.m_retry) << "\tBeaconNum:" << count
     << "\tNetTestInfoFlag:" << I8(tiv.m_net_test_flag);
  LogBeaconGroups(os, tiv, count, v31 ? "\tV31Beacons Empty!" : "\tBeacons Empty!");
  // The flag governs only the log. The net-test block has been decoded into the record either way.
  if (tiv.m_net_test_flag == 1) LogNetTests(os, tiv);
  Emit(os);
  return 0;
}

// Motion and alarm status that V5302 derives from the status code.
void V5302Status(CTivInfo &tiv) {
  // Codes 2, 4 and 6 share motion status 2 and differ in alarm status. The odd codes set neither
  // field, so both keep their constructed values.
  switch (tiv.m_work_status) {
    case 0: tiv.m_motion_status = 0; tiv.m_alarm_status = 0; break;
    case 2: tiv.m_motion_status = 2; tiv.m_alarm_status = 0; break;
    case 4: tiv.m_motion_status = 2; tiv.m_alarm_status = 1; break;
    case 6: tiv.m_motion_status = 2; tiv.m_alarm_status = 2; break;
    default: break;
  }
}

int DecodeV53Family(const V53Layout &lay, const UuidMap &map, const unsigned char *f, int len,
                    std::vector<CTivInfo> &tivs, std::vector<CTivInfo> &specials, int &counter) {
  int r = TagEnvelope(lay.name, f, len, counter);
  if (r != 1) return r;
  if (!TagBodyCheck(f, len, kNetTest, lay.empty, lay.false_type, lay.normal_len_text, lay.special_len_text,
                    lay.normal_len, lay.special_len, kNetTestFrameLen))
    return 0;
  const int type = f[3];
  // Net-test frames have their own fixed length and layout, so they leave before any position of
  // the other two types is used.
  if (type == kNetTest) return DecodeNetTestFrame(map, f, 0, false, lay.kind == V53Kind::kV5302, tivs);

  const bool special = type == kSpecial;
  // V5302 and V5301 normal frames keep their packet bytes at 65..67; the V53
  // and V5301 special headers begin there too.
  constexpr int kFixedAfterArea = 65;
  int special_count = 0;
  if (special && lay.kind == V53Kind::kV5302) {
    // Checked before anything is stored, so a count above five drops the whole frame and leaves no
    // partial set of records.
    special_count = static_cast<int8_t>(f[68]);
    if (special_count > kMaxSpecialHeaders) {
      LOG_RAW("%sUnpackage Tiv Special datas v5302 header count false, count = %d\n", kLogErr, special_count);
      return 0;
    }
  }
  CTivInfo tiv;
  const int count = DecodeV53Header(f, 0, tiv);
  if (lay.kind == V53Kind::kV5302) {
    V5302Status(tiv);
    // The cast to uint8_t must come before the shift. A stored 0x93 is negative as int8_t, and
    // shifting it directly would carry sign bits down and give 0xF9 instead of 9.
    tiv.m_tiv_version[0] = static_cast<unsigned char>(static_cast<uint8_t>(tiv.m_version) >> 4);
    tiv.m_tiv_version[2] = static_cast<unsigned char>(tiv.m_version & 0x07);
    tiv.m_tiv_alarm_status = static_cast<int8_t>(f[12] & 0x3F);
  }
  // The end of the beacon list is kept because the GPS block follows directly and has no fixed
  // start: two entries of 6 and 3 bytes put it at 13 + 9 = 22.
  const int o = ReadBeaconsFormB(map, f, kV53BeaconStart, kFixedAfterArea, count,
                                 special ? kSpecialUuid : kNormalUuid, tiv.m_beacons);
  GpsOrNone(f, o, kFixedAfterArea, tiv);
  const bool packet_bytes = lay.kind != V53Kind::kV53;
  if (packet_bytes) {
    // In a special V5301 frame 65 to 67 hold the header, so the packet bytes come three later. In
    // the other cases handled here they follow the beacon and GPS area directly.
    const int p = (special && lay.kind == V53Kind::kV5301) ? 68 : 65;
    tiv.m_channel = static_cast<int8_t>(f[p]);
    tiv.m_rssi = static_cast<int8_t>(f[p + 1]);
    tiv.m_snr = static_cast<int8_t>(f[p + 2]);
  }

  // sp is declared outside the branch that fills it, so this pointer remains valid down to the log
  // line. It stays null for normal frames and for V5302, which logs its headers one by one.
  const CTivInfo *header_shown = nullptr;
  CTivInfo sp;
  if (special) {
    if (lay.kind == V53Kind::kV5302) {
      for (int h = 0; h < special_count; ++h) {
        CTivInfo one;
        // Each header becomes a record of its own that repeats the tag's address, so it can be
        // matched to its tag without relying on the order in the vector.
        one.m_mac_value = tiv.m_mac_value;
        std::memcpy(one.m_mac, tiv.m_mac, 6);
        SetHeader3(one, f, 69 + 3 * h);
        specials.push_back(one);
        std::ostringstream hs;
        hs << kLogDbg << "Unpackage Tiv Special Header:" << h << "  " << zorlog::HexDump(one.m_header, 4).c_str();
        Emit(hs);
      }
    } else {
      sp.m_mac_value = tiv.m_mac_value;
      std::memcpy(sp.m_mac, tiv.m_mac, 6);
      SetHeader3(sp, f, 65);
      specials.push_back(sp);
      // Here the value 1 in the first header byte lets the tag record follow, where the V51 family
      // expects 0. With another value only the special record is stored. V5302 has no such test
      // and stores its tag in every case.
      if (f[65] != 1) {
        LogSpecialHeaderOnly(sp);
        return 0;
      }
      header_shown = &sp;
    }
  }
  tiv.m_time_stamp = NowMs();
  tivs.push_back(tiv);

  std::ostringstream os;
  os << kLogDbg << (special ? "Unpackage Tiv Special:" : "Unpackage Tiv Normal:")
     << "\tMac:" << zorlog::HexDump(tiv.m_mac, 6).c_str();
  if (header_shown != nullptr) os << "\tHeader:" << zorlog::HexDump(header_shown->m_header, 4).c_str();
  os << "\tBattery:" << I8(tiv.m_battery) << "\tStatus:" << I8(tiv.m_work_status) << "\tRetry:" << I8(tiv.m_retry)
     << "\tBeaconNum:" << count;
  if (packet_bytes)
    os << "\tPacketChannel:" << I8(tiv.m_channel) << "\tPacketRSSI:" << I8(tiv.m_rssi)
       << "\tPacketSNR:" << I8(tiv.m_snr);
  LogBeaconGroups(os, tiv, count, "\tBeacons Empty!");
  // The GPS part ends the line itself; without it a line end closes it.
  if (tiv.m_gps_flag == 1 && tiv.m_gps_state != -1) {
    LogGps(os, tiv);
    LOG_RAW("%s", os.str().c_str());
  } else {
    Emit(os);
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- dispatch

int CPacketProtocolZorLora::HandleZorLoraTivInfo(const char *version, UuidMap uuid_map, const char *frame, int len,
                                                 std::vector<CTivInfo> &tivs, std::vector<CTivInfo> &specials,
                                                 int &counter) {
  if (version == nullptr) return -1;
  // The letters are byte values and not text: 'P' is 0x50, so a version byte of 0x50 selects V50,
  // 0x51 V51, and so on to 'S' for 0x53. V5306 has no case here and is reached by calling its own
  // handler.
  switch (static_cast<unsigned char>(version[1])) {
    case 'P': return HandleZorLoraTivInfoV50(frame, len, tivs, specials, counter);
    case 'Q': return HandleZorLoraTivInfoV51(uuid_map, frame, len, tivs, specials, counter);
    case 'R': return HandleZorLoraTivInfoV52(uuid_map, frame, len, tivs, specials, counter);
    case 'S':
      // The third byte is read only in the 'S' case. Values other than 0 and 1 all go to V5302, so
      // version must then have three readable bytes.
      if (version[2] == 0) return HandleZorLoraTivInfoV53(uuid_map, frame, len, tivs, specials, counter);
      if (version[2] == 1) return HandleZorLoraTivInfoV5301(uuid_map, frame, len, tivs, specials, counter);
      return HandleZorLoraTivInfoV5302(uuid_map, frame, len, tivs, specials, counter);
    default: return -1;
  }
}

int CPacketProtocolZorLora::HandleZorLoraQN4Info(const char *version, const char *frame, int len,
                                                 std::vector<CQN4Info> &qn4s, std::vector<CQN4Info> &specials,
                                                 int &counter) {
  if (version == nullptr) return -1;
  const unsigned char v0 = static_cast<unsigned char>(version[0]);
  if (v0 == 0x99) return -1;
  // The high half of the first byte must be 9 and the second byte 1. 0x91 0x01 qualifies, for
  // instance, while 0x99 has already been turned away above.
  if ((v0 >> 4) == 0x09 && version[1] == 1) return HandleZorLoraQN4InfoV01(frame, len, qn4s, specials, counter);
  return -1;
}

// ---------------------------------------------------------------- V50

int CPacketProtocolZorLora::HandleZorLoraTivInfoV50(const char *frame, int len, std::vector<CTivInfo> &tivs,
                                                    std::vector<CTivInfo> &specials, int &counter) {
  constexpr int kNormalLen = 25;
  constexpr int kSpecialLen = 28;
  constexpr int kEntryStart = 8;
  constexpr int kEntryBits = 18;
  const unsigned char *f = U(frame);
  int r = TagEnvelope("HandleZorLoraTivInfoV50", f, len, counter);
  if (r != 1) return r;
  const int type = f[3];
  if (type == kEmptyInfo) {
    LOG_RAW("%sUnpackage Tiv empty info!\n", kLogDbg);
    return 0;
  }
  if (type > kSpecial) {
    LOG_RAW("%sUnpackage false data type! data_type=%d\n", kLogDbg, type);
    return 0;
  }
  if (type == kNormal && len != kNormalLen) {
    LOG_RAW("<Error>\t<Zor Lora>\tunpackage tiv normal datas length false, len =%d\n", len);
    return 0;
  }
  if (type == kSpecial && len != kSpecialLen) {
    LOG_RAW("%sUnpackage Tiv special datas length false, len =%d\n", kLogErr, len);
    return 0;
  }
  CTivInfo tiv;
  // Fourteen bits of address, so the largest value is 0x3FFF. The top two bits of byte 4 are
  // masked out.
  tiv.m_mac_value = (static_cast<uint64_t>(f[4] & 0x3F) << 8) | f[5];
  SetMac6(tiv.m_mac_value, tiv.m_mac);
  tiv.m_battery = static_cast<int8_t>(f[6] >> 6);
  tiv.m_work_status = static_cast<int8_t>((f[6] >> 3) & 0x07);
  const int count = f[6] & 0x07;
  tiv.m_retry = static_cast<int8_t>(f[7] >> 5);
  tiv.m_data_type = 1;
  // Seven 18-bit entries end at bit 126 of bytes 8..23, inside every length accepted above.
  for (int i = 0; i < count; ++i) {
    uint32_t bits = 0;
    for (int b = 0; b < kEntryBits; ++b) {
      // Entries are packed without padding, highest bit first, so they start in the middle of a
      // byte. Entry 1 starts at bit 18, which is byte 8 + 2 = 10, two bits below its top.
      const int bit = kEntryBits * i + b;
      bits = (bits << 1) | ((f[kEntryStart + bit / 8] >> (7 - bit % 8)) & 0x01u);
    }
    CIbeaconInfo beacon;
    // The upper 13 of the 18 bits are the minor, at most 8191. This form has neither major nor
    // UUID, so those fields stay as constructed.
    CDataConvertUtil::Uint16ToBytes2(static_cast<uint16_t>(bits >> 5), beacon.m_minor);
    // The lower five bits are a level in steps of two: 0 gives -92 and 31 gives -30.
    beacon.m_rssi = static_cast<int8_t>((static_cast<int>(bits & 0x1F) - 46) * 2);
    tiv.m_beacons.push_back(beacon);
  }
  tiv.m_time_stamp = NowMs();
  if (type == kSpecial) {
    const int s = kNormalLen - 1;
    CTivInfo sp = SpecialRecord4(f, s);
    specials.push_back(sp);
    // As in the V51 family, only 0 in the first header byte lets the tag record be stored beside
    // the special one. The summary line below is written for normal frames only.
    if (f[s] != 0) {
      LogSpecialHeaderOnly(sp);
      return 0;
    }
    tivs.push_back(tiv);
    return 0;
  }
  tivs.push_back(tiv);
  std::ostringstream os;
  os << "<Debug>\t<Zor Lora>\tUnpackage tiv normal:"
     << "\tmac:" << zorlog::HexDump(tiv.m_mac, 6).c_str() << "\tbattery:" << I8(tiv.m_battery)
     << "\tstatus:" << I8(tiv.m_work_status) << "\tretry:" << I8(tiv.m_retry) << "\tbeaconnum:" << count;
  if (count == 0) os << "\tbeacons empty!";
  int i = 1;
  for (const CIbeaconInfo &b : tiv.m_beacons) os << "\tbeacon" << i++ << ":" << Minor(b) << "," << b.m_rssi;
  Emit(os);
  return 0;
}

// The handlers from here to V5302 only pick a layout constant, so a change to one generation's
// lengths belongs there and a change to the decoding affects the whole family.
int CPacketProtocolZorLora::HandleZorLoraTivInfoV51(UuidMap uuid_map, const char *frame, int len,
                                                    std::vector<CTivInfo> &tivs, std::vector<CTivInfo> &specials,
                                                    int &counter) {
  return DecodeV51Family(kV51, uuid_map, U(frame), len, tivs, specials, counter);
}

int CPacketProtocolZorLora::HandleZorLoraTivInfoV52(UuidMap uuid_map, const char *frame, int len,
                                                    std::vector<CTivInfo> &tivs, std::vector<CTivInfo> &specials,
                                                    int &counter) {
  return DecodeV51Family(kV52, uuid_map, U(frame), len, tivs, specials, counter);
}

int CPacketProtocolZorLora::HandleZorLoraTivInfoV53(UuidMap uuid_map, const char *frame, int len,
                                                    std::vector<CTivInfo> &tivs, std::vector<CTivInfo> &specials,
                                                    int &counter) {
  return DecodeV53Family(kV53, uuid_map, U(frame), len, tivs, specials, counter);
}

int CPacketProtocolZorLora::HandleZorLoraTivInfoV5301(UuidMap uuid_map, const char *frame, int len,
                                                      std::vector<CTivInfo> &tivs, std::vector<CTivInfo> &specials,
                                                      int &counter) {
  return DecodeV53Family(kV5301, uuid_map, U(frame), len, tivs, specials, counter);
}

int CPacketProtocolZorLora::HandleZorLoraTivInfoV5302(UuidMap uuid_map, const char *frame, int len,
                                                      std::vector<CTivInfo> &tivs, std::vector<CTivInfo> &specials,
                                                      int &counter) {
  return DecodeV53Family(kV5302, uuid_map, U(frame), len, tivs, specials, counter);
}

// ---------------------------------------------------------------- V5306

int CPacketProtocolZorLora::HandleZorLoraTivInfoV5306(UuidMap uuid_map, const char *frame, int len,
                                                      std::vector<CTivInfo> &tivs, std::vector<CTivInfo> &specials,
                                                      int &counter) {
  constexpr int kNormalLen = 67;
  constexpr int kSpecialLen = 83;
  constexpr int kNetLen = 94;
  // Seven entries of six bytes run from 21 to 62, so the packet bytes at 63 to 65 stay in place
  // however short the list is. Position 66 is the sum of a normal frame and the header count of a
  // special one.
  constexpr int kBeaconStart = 21;
  constexpr int kPacketPos = 63;
  constexpr int kCountPos = 66;
  constexpr int kHeadersPos = 67;
  const unsigned char *f = U(frame);
  // This generation has no shortest-frame rule; four bytes (header, counter
  // and sum) are the least that its checks read.
  if (f == nullptr || len < 4) {
    LOG_RAW("%sV31HandleZorLoraTivInfoV5306 length false! len = %d\n", kLogErr, len);
    return -1;
  }
  if (f[0] != 0x88 || f[1] != 0x70) {
    LOG_RAW("%sV31HandleZorLoraTivInfoV5306 header false! len = %d, header1 = %02x, header2 = %02x\n", kLogErr, len, f[0],
            f[1]);
    return -1;
  }
  counter = f[2];
  // The length check above guarantees at least three bytes in front of the sum, and so a valid
  // index for f[len - 1].
  const unsigned sum = Sum8(f, len - 1);
  if (sum != f[len - 1]) {
    LOG_RAW("%sV31HandleZorLoraTivInfoV5306 checksum  false!checksum_raw = %02x, checksum_c = %02x\n", kLogErr,
            f[len - 1], sum);
    return -1;
  }
  if (!TagBodyCheck(f, len, kNetTest, "V31Unpackage Tiv v5306 empty info!",
                    "V31Unpackage false data type v5306! data_type=",
                    "V31Unpackage Tiv normal datas v5306 length false, len =",
                    "V31Unpackage Tiv Special datas v5306 length false, len =", kNormalLen, kSpecialLen, kNetLen))
    return 0;
  const int type = f[3];
  // The net-test body uses the V53 header one byte further on, not the field layout decoded below.
  if (type == kNetTest) return DecodeNetTestFrame(uuid_map, f, 1, true, true, tivs);

  const bool special = type == kSpecial;
  int special_count = 0;
  if (special) {
    special_count = static_cast<int8_t>(f[kCountPos]);
    // Refused before any record is stored, because a sixth header would start at 82, where the sum
    // is.
    if (special_count > kMaxSpecialHeaders) {
      LOG_RAW("%sV31Unpackage Tiv Special datas v5306 header count false, count = %d\n", kLogErr, special_count);
      return 0;
    }
  }
  CTivInfo tiv;
  tiv.m_data_type = 1;
  // The address has four bytes in the frame and is written to the last four of the six. The number
  // is then built from all six, so this copy has to come first.
  std::memcpy(tiv.m_mac + 2, f + 7, 4);
  CDataConvertUtil::Bytes6ToUint64(&tiv.m_mac_value, tiv.m_mac);
  // The six version parts are packed into 28 bits from byte 11 to the top half of byte 14, with
  // widths 6, 4, 3, 4, 4 and 7. With 0x05 and 0x93 in bytes 11 and 12, the first three parts are
  // 1, 6 and 2.
  tiv.m_tiv_version[0] = f[11] >> 2;
  tiv.m_tiv_version[1] = static_cast<unsigned char>(((f[11] & 0x03) << 2) | (f[12] >> 6));
  tiv.m_tiv_version[2] = (f[12] >> 3) & 0x07;
  tiv.m_tiv_version[3] = static_cast<unsigned char>(((f[12] & 0x07) << 1) | (f[13] >> 7));
  tiv.m_tiv_version[4] = (f[13] >> 3) & 0x0F;
  tiv.m_tiv_version[5] = static_cast<unsigned char>(((f[13] & 0x07) << 4) | (f[14] >> 4));
  tiv.m_device_type = (f[14] >> 2) & 0x03;
  tiv.m_battery = static_cast<int8_t>(f[15] >> 6);
  tiv.m_motion_status = static_cast<int8_t>((f[15] >> 4) & 0x03);
  tiv.m_alarm_status = static_cast<int8_t>((f[15] >> 1) & 0x07);
  tiv.m_charger_status = static_cast<int8_t>(f[15] & 0x01);
  // The count is in the top three bits here, whereas the older layouts keep it in the low three of
  // another byte.
  const int count = f[16] >> 5;
  tiv.m_retry = static_cast<int8_t>((f[16] >> 2) & 0x07);
  tiv.m_frame_counter = f[17] >> 4;
  tiv.m_tiv_alarm_status = static_cast<int8_t>(f[17] & 0x0F);
  std::memcpy(tiv.m_extension, f + 18, 3);  // radio number, cell number high and low
  ReadBeaconsFormB(uuid_map, f, kBeaconStart, kPacketPos, count, special ? kV31SpecialUuid : kV31NormalUuid,
                   tiv.m_beacons);
  tiv.m_channel = static_cast<int8_t>(f[kPacketPos]);
  tiv.m_rssi = static_cast<int8_t>(f[kPacketPos + 1]);
  tiv.m_snr = static_cast<int8_t>(f[kPacketPos + 2]);
  // Stays at zero rounds for a normal frame, where special_count was not read.
  for (int h = 0; h < special_count; ++h) {
    CTivInfo one;
    std::memcpy(one.m_mac, tiv.m_mac, 6);
    SetHeader3(one, f, kHeadersPos + 3 * h);
    specials.push_back(one);
    std::ostringstream hs;
    hs << kLogDbg << "V31Unpackage Tiv Special Header:" << h << "  " << zorlog::HexDump(one.m_header, 5).c_str();
    Emit(hs);
  }
  tiv.m_time_stamp = NowMs();
  tivs.push_back(tiv);
  std::ostringstream os;
  os << kLogDbg << (special ? "V31Unpackage Tiv Special:" : "V31Unpackage Tiv Normal:")
     << "\tMac:" << zorlog::HexDump(tiv.m_mac, 6).c_str()
     << "\tTIV Version:" << zorlog::HexDump(tiv.m_tiv_version, 6).c_str()
     << "\tDevice Type:" << static_cast<unsigned>(tiv.m_device_type) << "\tBattery:" << I8(tiv.m_battery)
     << "\tMotion Status:" << I8(tiv.m_motion_status) << "\tBettery Charger Status:" << I8(tiv.m_charger_status)
     << "\tBeaconNum:" << count << "\tRetry:" << I8(tiv.m_retry)
     << "\tLora Number:" << static_cast<unsigned>(tiv.m_extension[0])
     << "\tCell Number High:" << static_cast<unsigned>(tiv.m_extension[1])
     << "\tCell Number Low:" << static_cast<unsigned>(tiv.m_extension[2]) << "\tPacketChannel:" << I8(tiv.m_channel)
     << "\tPacketRSSI:" << I8(tiv.m_rssi) << "\tPacketSNR:" << I8(tiv.m_snr);
  LogBeaconGroups(os, tiv, count, "\tV31Beacons Empty!");
  Emit(os);
  return 0;
}

// ---------------------------------------------------------------- QN4

int CPacketProtocolZorLora::HandleZorLoraQN4InfoV01(const char *frame, int len, std::vector<CQN4Info> &qn4s,
                                                    std::vector<CQN4Info> &specials, int &counter) {
  constexpr int kShortest = 5;
  constexpr int kNormalShortest = 25;  // fixed fields 0..20, packet bytes and sum
  constexpr int kBeaconStart = 21;
  constexpr int kSpecialEntry = 7;
  const unsigned char *f = U(frame);
  if (f == nullptr || len < kShortest || f[0] != 0x91 || f[1] != 0x01) {
    LOG_RAW("%sHandleZorLoraQN4InfoV01 length false or header false! len = %d, header1 = %02x, header2 = %02x\n", kLogErr,
            len, ByteOr0(f, len, 0), ByteOr0(f, len, 1));
    return -1;
  }
  // Byte 3 holds both the counter, in its top three bits, and the data type, in its low three:
  // 0x41 is counter 2 and type 1. The counter therefore runs from 0 to 7, and it is set before the
  // sum is checked.
  counter = f[3] >> 5;
  const unsigned sum = Sum8(f, len - 1);
  if (sum != f[len - 1]) {
    LOG_RAW("%sHandleZorLoraQN4InfoV01 checksum false! checksum_data = %02x, checksum_check = %02x\n", kLogErr,
            f[len - 1], sum);
    return -1;
  }
  const int type = f[3] & 0x07;
  if (type == kEmptyInfo) {
    LOG_RAW("%sUnpackage QN4/Zor empty info!\n", kLogDbg);
    // An empty report returns 5 here, while the tag decoders return 0 for that data type and keep
    // 5 for a frame without a body.
    return 5;
  }
  if (type > kSpecial) {
    LOG_RAW("%sUnpackage false data type Pebwrap V01! data_type=%d\n", kLogDbg, type);
    return 0;
  }
  if (type == kSpecial) {
    // Five bytes are not entries: four in front and the sum. A length of 19 gives 14 / 7 = 2
    // entries, at 4 and 11. A remainder too short for an entry is ignored, and a five-byte frame
    // yields no entries.
    const int k = (len - 5) / kSpecialEntry;
    for (int i = 0; i < k; ++i) {
      const unsigned char *e = f + 4 + kSpecialEntry * i;
      CQN4Info sp;
      sp.m_mac_value = GetBe(e, 4);
      SetMac6(sp.m_mac_value, sp.m_mac);
      // The last two header bytes change places, which differs from SetHeader3, where it is the
      // first two. Bytes 01 22 33 are stored as 01 33 22 00.
      sp.m_header[0] = e[4];
      sp.m_header[1] = e[6];
      sp.m_header[2] = e[5];
      sp.m_header[3] = 0x00;
      sp.m_header[4] = static_cast<unsigned char>((e[4] + e[5] + e[6]) & 0xFF);
      specials.push_back(sp);
      std::ostringstream os;
      os << kLogDbg << "Unpackage QN4/Zor Mac: " << zorlog::HexDump(sp.m_mac, 6).c_str()
         << "Header: " << zorlog::HexDump(sp.m_header, 4).c_str();
      Emit(os);
    }
    return 0;
  }
  if (len < kNormalShortest) {
    LOG_RAW("%sUnpackage QN4 normal datas length false, len =%d\n", kLogErr, len);
    return 0;
  }
  CQN4Info q;
  q.m_cell_num = f[5];
  q.m_lora_num = f[6];
  std::memcpy(q.m_qn4_version, f + 7, 3);
  q.m_mac_value = GetBe(f + 10, 4);
  SetMac6(q.m_mac_value, q.m_mac);
  const int algorithm = f[14];
  q.m_status = static_cast<int8_t>((f[15] >> 3) & 0x07);
  q.m_retry = f[15] & 0x07;
  // Seven bits, so up to 127 beacons can be announced. The number is kept as stated and can be
  // larger than the number of beacons that are decoded.
  q.m_beacon_num = f[16] >> 1;
  q.m_device_kind = f[16] & 0x01;
  q.m_upload_bits = f[17] >> 6;
  q.m_upload_counter = (f[17] >> 4) & 0x03;
  const int frame_counter = f[17] & 0x0F;
  q.m_data_counter = static_cast<uint32_t>(GetBe(f + 18, 3));
  q.m_data_counter_bytes[0] = 0x00;
  std::memcpy(q.m_data_counter_bytes + 1, f + 18, 3);
  // The beacon area has no fixed length, so these three bytes are found from the end of the frame.
  // At the shortest length of 25 they are at 21 to 23, in front of the sum at 24.
  q.m_channel = static_cast<int8_t>(f[len - 4]);
  q.m_rssi = static_cast<int8_t>(f[len - 3]);
  q.m_snr = static_cast<int8_t>(f[len - 2]);

  std::ostringstream os;
  os << kLogDbg << (q.m_device_kind == 0 ? "Unpackage QN4 Normal:" : "Unpackage ZOR Normal:")
     << "  Mac:" << zorlog::HexDump(q.m_mac, 6).c_str();
  if (q.m_device_kind == 0) os << ", QN4Version:" << zorlog::HexDump(q.m_qn4_version, 3).c_str();
  os << ", Status:" << I8(q.m_status) << ", CellNum:" << static_cast<unsigned>(q.m_cell_num)
     << ", LoraNum:" << static_cast<unsigned>(q.m_lora_num) << ", Retry:" << static_cast<unsigned>(q.m_retry)
     << ", BeaconNum:" << static_cast<unsigned>(q.m_beacon_num) << ", UploadCounter:" << q.m_upload_counter
     << ", FrameCounter:" << frame_counter << ", DataCounter:" << q.m_data_counter;
  if (q.m_device_kind == 0)
    os << ", PacketChannel:" << I8(q.m_channel) << ", PacketRSSI:" << I8(q.m_rssi) << ", PacketSNR:" << I8(q.m_snr);
  Emit(os);
  if (q.m_beacon_num == 0) LOG_RAW("\tBeacons Empty!\n");

  // Only algorithm 1 has its beacons decoded. With another value the record is still stored, with
  // its fixed fields and an empty beacon list.
  if (algorithm == 0) {
    LOG_RAW("%sIn data type 0(normal data),but no algorithm!!!\n", kLogDbg);
  } else if (algorithm > 1) {
    LOG_RAW("%sIn data type 0(normal data),Unknow algorithm : %d\n", kLogErr, algorithm);
  } else {
    LOG_RAW("%sUnpackage Beacons : \n", kLogDbg);
    const int area_end = len - 4;  // the packet bytes begin here
    if (area_end >= kBeaconStart + 1 && q.m_beacon_num != 0) {
      int pos = kBeaconStart;
      // The number carries over from entry to entry, so the entries must be decoded in order.
      uint64_t number = 0;
      int n_read = 0;
      // The loop ends at whichever comes first, the announced count or the packet bytes, so a
      // wrong count cannot lead it out of the beacon area.
      while (n_read < q.m_beacon_num && pos < area_end) {
        const unsigned char e = f[pos];
        const int deltas = e & 0x07;
        const bool has_version = (e >> 6) & 0x01;
        const bool has_event = (e >> 5) & 0x01;
        // One lead byte, up to seven delta bytes, two fixed bytes and three more for an event. A
        // lead byte of 0x22 has two delta bytes and the event bit: 1 + 2 + 2 + 3 = 8.
        const int size = 1 + deltas + 2 + (has_event ? 3 : 0);
        if (pos + size > area_end) {
          LOG_RAW("%sUnpackage QN4 beacon %d runs into the packet bytes, pos = %d, size = %d, len = %d\n", kLogErr,
                  n_read + 1, pos, size, len);
          // The next entry could not be located after this, so reading stops. The beacons before
          // it are kept and the record is still stored.
          break;
        }
        uint64_t delta = 0;
        CDataConvertUtil::BytesToUint64(&delta, f + pos + 1, deltas);
        // Each delta is added to the previous beacon's number, unlike the tag entries, which
        // subtract from a fixed first one. Deltas 0x1000 and 5 give 0x1000 and 0x1005.
        number += delta;
        CQN4BeaconInfo b;
        b.m_mac_value = number;
        SetMac6(number, b.m_mac);
        b.m_battery = (e >> 3) & 0x03;
        const unsigned char vb = f[pos + 1 + deltas];
        const unsigned char rb = f[pos + 2 + deltas];
        if (has_version) {
          // The three parts have 3, 3 and 3 bits, the last taking its lowest bit from the RSSI
          // byte. vb = 0x2A and rb = 0xC5 give 0x70 + 1 = 0x71, 2 + 1 = 3 and 2 * 2 + 1 = 5.
          b.m_version[0] = static_cast<unsigned char>(0x70 + (vb >> 5));
          b.m_version[1] = static_cast<unsigned char>(((vb >> 2) & 0x07) + 1);
          b.m_version[2] = static_cast<unsigned char>((vb & 0x03) * 2 + (rb >> 7));
        } else {
          // 0xFF marks the version as absent. The event fields below use the same mark when the
          // entry has no event.
          std::memset(b.m_version, 0xFF, sizeof b.m_version);
        }
        // The top bit of this byte may belong to the version, so it is forced to 1 to restore the
        // sign. 0x45 and 0xC5 both give -59, and the result is always negative.
        b.m_rssi = static_cast<int8_t>(rb | 0x80);
        if (has_event) {
          b.m_antenna_num = e >> 7;
          // The event bytes follow the two fixed ones, so their positions shift with the number of
          // delta bytes. The size check has already covered them.
          b.m_event_type = f[pos + 3 + deltas];
          b.m_trigger_num[0] = f[pos + 4 + deltas];
          b.m_trigger_num[1] = f[pos + 5 + deltas];
        } else {
          b.m_event_type = 0xFF;
          b.m_trigger_num[0] = 0xFF;
          b.m_trigger_num[1] = 0xFF;
          b.m_antenna_num = 0xFF;
        }
        b.m_time_stamp = NowMs();
        q.m_beacons.push_back(b);
        ++n_read;
        std::ostringstream bs;
        bs << "Beacon " << n_read << " : "
           << "Mac: " << zorlog::HexDump(b.m_mac, 6).c_str() << ", Battery: " << static_cast<unsigned>(b.m_battery)
           << ", Version: " << zorlog::HexDump(b.m_version, 3).c_str() << ", Rssi: " << b.m_rssi
           << ", EventType: " << static_cast<unsigned>(b.m_event_type)
           << ", TriggerNum: " << zorlog::HexDump(b.m_trigger_num, 2).c_str()
           << ", AntennaNum: " << static_cast<unsigned>(b.m_antenna_num);
        Emit(bs);
        pos += size;
      }
    }
  }
  q.m_time_stamp = NowMs();
  // Stored last because the vector takes a copy: the beacons and the time stamp have to be in q by
  // now.
  qn4s.push_back(q);
  return 0;
}

// ---------------------------------------------------------------- station

int CPacketProtocolZorLora::HandleZorLoraVopInfo(const char *frame, int len, CVopInfo &vop, int &counter) {
  constexpr int kShort = 4;
  constexpr int kFull = 40;
  const unsigned char *f = U(frame);
  if (f == nullptr || len < kShort || f[0] != 0x89 || f[1] != 0x50) {
    LOG_RAW("%sHandleZorLoraVopInfo length false or header false! len = %d, header1 = %02x, header2 = %02x\n", kLogErr,
            len, ByteOr0(f, len, 0), ByteOr0(f, len, 1));
    return -1;
  }
  const unsigned sum = Sum8(f, len - 1);
  // The length must be exactly 4 or 40, so the fixed positions up to 38 are valid once the short
  // form has been returned. The sum of a full report is at 39.
  if (sum != f[len - 1] || (len != kShort && len != kFull)) {
    LOG_RAW("%sHandleZorLoraVopInfo checksum  false or length false!checksum_raw = %02x, checksum_c = %02x, len=%d\n",
            kLogErr, f[len - 1], sum, len);
    return -1;
  }
  // The short form returns before counter is written, so the caller's value is left as it was.
  if (len == kShort) return 4;
  counter = static_cast<int8_t>(f[2]);
  // A zero here means nothing to decode: counter has been set to 0, but vop is left untouched.
  if (f[2] == 0) return 5;
  vop.m_number = static_cast<int8_t>(f[4]);
  vop.m_mac_value = GetBe(f + 5, 3);
  SetMac6(vop.m_mac_value, vop.m_mac);
  CIbeaconInfo b;
  // The beacon part runs without gaps from 8 to 37: six address bytes, sixteen of UUID, two each
  // for major and minor, then four single signed bytes.
  std::memcpy(b.m_mac, f + 8, 6);
  b.m_mac_value = GetBe(f + 8, 6);
  std::memcpy(b.m_uuid, f + 14, kUuidSize);
  std::memcpy(b.m_major, f + 30, 2);
  std::memcpy(b.m_minor, f + 32, 2);
  b.m_measured_power = static_cast<int8_t>(f[34]);
  b.m_rssi = static_cast<int8_t>(f[35]);
  b.m_battery = static_cast<int8_t>(f[36]);
  b.m_temperature = static_cast<int8_t>(f[37]);
  b.m_time_stamp = NowMs();
  // The beacon is added to whatever vop already holds, so a caller that reuses the object must
  // clear the list to get only this report's beacon.
  vop.m_beacons.push_back(b);
  vop.m_battery = static_cast<int8_t>(f[38] >> 6);
  vop.m_time_stamp = NowMs();
  std::ostringstream os;
  os << kLogDbg << "Unpackage Vop Normal:"
     << "\tMac:" << zorlog::HexDump(vop.m_mac, 6).c_str() << "\tNumber:" << vop.m_number
     << "\tVOP Battery:" << I8(vop.m_battery) << "\tBeacon:Mac:" << zorlog::HexDump(b.m_mac, 6).c_str() << ","
     << "UUID:" << zorlog::HexDump(b.m_uuid, kUuidSize).c_str() << ","
     << "Major:" << Major(b) << ","
     << "Minor:" << Minor(b) << ","
     << "MeasurePower:" << I8(b.m_measured_power) << ","
     << "Rssi:" << b.m_rssi << ","
     << "Battery:" << I8(b.m_battery) << ","
     << "Temperature:" << I8(b.m_temperature);
  Emit(os);
  return 0;
}
