// Report packet builders of the older generation: 'v' tags, 'w' stations,
// 'x' QN4 devices and 0x85 GateV2 beacons and LF triggers. Receivers of this
// generation expect every byte where it stands, so the forms are fixed.
//
// Every packet goes through one bounded writer: its length field and its
// counters are filled in from what was written, once the whole packet is
// known to fit.

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "util/platform_wire.h"
#include "util/aes.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "zor_lora/byte_writer.h"
#include "zor_lora/packet_protocol_zor_lora.h"
#include "zor_lora/trigger_lf.h"
#include "zor_lora/zor_lora_constants.h"

using namespace zor_lora;

namespace {

// Shared by every builder object of the process; the value written is the
// value after the advance, so the first packet carries 1.
std::atomic<uint32_t> tiv_udp_counter{0};
std::atomic<uint32_t> tiv_udp_counter_new{0};
std::atomic<uint32_t> beacon_udp_counter_new{0};
std::atomic<uint32_t> beacon_udp_counter{0};

uint32_t Advance(std::atomic<uint32_t> &c) { return c.fetch_add(1) + 1; }

uint64_t NowMs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

// Report packet header: kind, form letter, version, length field (returned,
// to be filled in), gateway MAC, build time (none in form 'H'), count.
unsigned char *PutHeader(CByteWriter &w, const unsigned char *mac, unsigned char kind, unsigned char letter,
                         unsigned version, size_t count) {
  w.U8(kind);
  w.U8(letter);
  w.U8(version);
  unsigned char *length = w.Reserve(2);
  w.Bytes(mac, 6);
  if (letter != 'H') w.U64(NowMs());
  w.U8(static_cast<uint32_t>(count));
  return length;
}

// Bytes 4 to 20 of the GateV2 header: length field (returned, to be filled
// in), gateway MAC, build time, count.
unsigned char *PutGateV2Tail(CByteWriter &w, const unsigned char *mac, size_t count) {
  unsigned char *length = w.Reserve(2);
  w.Bytes(mac, 6);
  w.U64(NowMs());
  w.U8(static_cast<uint32_t>(count));
  return length;
}

// One report packet on its way into the caller's buffer. Its debug lines
// wait for the verdict, so a refused packet logs its refusal alone.
class OlderPacket {
 public:
  OlderPacket(char *buf, const char *builder) : w(buf, kOlderPacketMax), m_builder(builder) {}

  void Header(const unsigned char *mac, unsigned char kind, unsigned char letter, unsigned version, size_t count) {
    m_count = count;
    m_length = PutHeader(w, mac, kind, letter, version, count);
  }
  void HeaderGateV2(const unsigned char *mac, unsigned type, size_t count) {
    m_count = count;
    w.U8(kGateV2Kind);
    w.U8('F');
    w.U8(1);
    w.U8(type);
    m_length = PutGateV2Tail(w, mac, count);
  }
  // A packet counter here: the value after an advance or, without, the
  // current one; line (when given) prints it at the end.
  void Counter(std::atomic<uint32_t> &counter, bool advance, const char *line = nullptr) {
    m_counters.push_back({w.Reserve(kOlderCounterLen), &counter, advance, line});
  }
  void Log(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap, copy;
    va_start(ap, fmt);
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(&line[0], line.size() + 1, fmt, ap);
    va_end(ap);
    m_lines.push_back(std::move(line));
  }
  // Fills in the length field (the bytes written less those it leaves out)
  // and the counters, prints the waiting lines and sets len; a packet whose
  // count byte would wrap or that passes what the length field can say is
  // refused (-1, len untouched).
  int Finish(int &len, size_t uncounted = 0) {
    const size_t size = w.size();
    const size_t length = size - uncounted;
    if (m_count > kOlderCountMax || !w.ok()) {
      LOG_RAW("%s%s refused: %zu records, length %zu, %zu bytes do not fit one packet\n", kLogErr, m_builder, m_count,
              length, size);
      return -1;
    }
    CDataConvertUtil::Uint32ToBytes2(static_cast<uint32_t>(length), m_length);
    for (const std::string &line : m_lines) LOG_RAW("%s", line.c_str());
    for (const PendingCounter &c : m_counters) {
      const uint32_t value = c.advance ? Advance(*c.counter) : c.counter->load();
      CDataConvertUtil::UlToCharArray(value, c.at);
      if (c.line != nullptr) LOG_RAW("%s%s%u\n", kLogDbg, c.line, value);
    }
    len = static_cast<int>(size);
    return 0;
  }

  CByteWriter w;

 private:
  struct PendingCounter {
    unsigned char *at;
    std::atomic<uint32_t> *counter;
    bool advance;
    const char *line;
  };
  const char *m_builder;
  size_t m_count = 0;
  unsigned char *m_length = nullptr;
  std::vector<PendingCounter> m_counters;
  std::vector<std::string> m_lines;
};

bool BeaconsFit(const char *builder, size_t beacons) {
  if (beacons > kOlderCountMax) {
    LOG_RAW("%s%s refused: %zu beacons in one report\n", kLogErr, builder, beacons);
    return false;
  }
  return true;
}

size_t BeaconsTotal(const std::vector<CTivInfo> &tivs) {
  size_t most = 0;
  for (const CTivInfo &t : tivs) most = std::max(most, t.m_beacons.size());
  return most;
}

// ---------------------------------------------------------------- tag forms

void PutB21(CByteWriter &w, const CIbeaconInfo &b) {
  w.Bytes(b.m_uuid, 16);
  w.Bytes(b.m_major, 2);
  w.Bytes(b.m_minor, 2);
  w.U8(b.m_rssi);
}

void PutB3(CByteWriter &w, const CIbeaconInfo &b) {
  w.U8(b.m_rssi);
  w.Bytes(b.m_minor, 2);
}

void PutB6(CByteWriter &w, const CIbeaconInfo &b) {
  w.U8(b.m_uuid_number);
  w.Bytes(b.m_major, 2);
  w.Bytes(b.m_minor, 2);
  w.U8(b.m_rssi);
}

void PutN6(CByteWriter &w, const CNetTestInfo &n) {
  w.U8(n.m_gateway_num);
  w.U8(n.m_directed_rssi);
  w.U8(n.m_tiv_rx_rssi);
  w.U8(n.m_tiv_rx_snr);
  w.U8(n.m_zor_rx_rssi);
  w.U8(n.m_zor_rx_snr);
}

void PutBeacons(CByteWriter &w, const CTivInfo &t, void (*put)(CByteWriter &, const CIbeaconInfo &)) {
  for (const CIbeaconInfo &b : t.m_beacons) put(w, b);
}

uint32_t BeaconCount(const CTivInfo &t) { return static_cast<uint32_t>(t.m_beacons.size()); }

// Channel, RSSI and SNR of the packet that carried the report.
void PutPacketQuality(CByteWriter &w, const CTivInfo &t) {
  w.U8(t.m_channel);
  w.U8(t.m_rssi);
  w.U8(t.m_snr);
}

void PutT17(CByteWriter &w, const CTivInfo &t) {
  w.Bytes(t.m_mac, 6);
  w.U8(t.m_battery);
  w.U8(t.m_work_status);
  w.U8(t.m_retry);
  w.U64(t.m_time_stamp);
}

// The status run of the newest tag generation (T34 and TA25).
void PutTagState(CByteWriter &w, const CTivInfo &t) {
  w.Bytes(t.m_tiv_version, 6);
  w.U8(t.m_device_type);
  w.U8(t.m_battery);
  w.U8(t.m_motion_status);
  w.U8(t.m_alarm_status);
  w.U8(t.m_tiv_alarm_status);
  w.U8(t.m_charger_status);
  w.U8(t.m_retry);
  w.U8(t.m_frame_counter);
  w.Bytes(t.m_extension, 3);
}

// MAC, version, status and beacon count, the start of the net and GPS forms.
void PutTagHead(CByteWriter &w, const CTivInfo &t) {
  w.Bytes(t.m_mac, 6);
  w.U8(t.m_version);
  w.U8(t.m_work_status);
  w.U8(BeaconCount(t));
}

void FormT17(OlderPacket &p, const CTivInfo &t) { PutT17(p.w, t); }

void FormT21(OlderPacket &p, const CTivInfo &t) {
  PutT17(p.w, t);
  p.w.U8(t.m_version);
  PutPacketQuality(p.w, t);
}

void FormT22(OlderPacket &p, const CTivInfo &t) {
  PutT17(p.w, t);
  p.w.U8(t.m_version);
  p.w.U8(t.m_tiv_alarm_status);
  PutPacketQuality(p.w, t);
}

void FormT34(OlderPacket &p, const CTivInfo &t) {
  p.w.Bytes(t.m_mac, 6);
  PutTagState(p.w, t);
  p.w.U64(t.m_time_stamp);
  PutPacketQuality(p.w, t);
}

void PutTB16(CByteWriter &w, const CTivInfo &t) {
  w.Bytes(t.m_mac, 6);
  w.U8(t.m_work_status);
  w.U8(BeaconCount(t));
  w.U64(t.m_time_stamp);
}

void FormTB16B21(OlderPacket &p, const CTivInfo &t) {
  PutTB16(p.w, t);
  PutBeacons(p.w, t, PutB21);
}

void FormTB16B3(OlderPacket &p, const CTivInfo &t) {
  PutTB16(p.w, t);
  PutBeacons(p.w, t, PutB3);
}

// Net form: TB23, its net-test entries, its beacons.
void FormTB23(OlderPacket &p, const CTivInfo &t) {
  PutTagHead(p.w, t);
  p.w.Bytes(t.m_net_test_frame_counter_bytes, 4);
  p.w.U8(t.m_net_test_count);
  p.w.U8(t.m_net_test_best_gateway);
  p.w.U64(t.m_time_stamp);
  for (const CNetTestInfo &n : t.m_net_tests) PutN6(p.w, n);
  PutBeacons(p.w, t, PutB21);
}

// GPS form: TB30 and its beacons.
void PutTB30(CByteWriter &w, const CTivInfo &t) {
  PutTagHead(w, t);
  w.U8(t.m_gps_state);
  w.U8(t.m_longitude_west);
  w.U8(t.m_longitude_degree);
  w.U8(t.m_latitude_south);
  w.U8(t.m_latitude_degree);
  w.Bytes(t.m_longitude_bytes, 4);
  w.Bytes(t.m_latitude_bytes, 4);
  w.U64(t.m_time_stamp);
  PutBeacons(w, t, PutB21);
}

bool HasNetTests(const CTivInfo &t) { return t.m_net_test_flag == 1; }

// Letter 'S': each report in the form its own net-test flag gives.
void FormNetOrGps(OlderPacket &p, const CTivInfo &t) {
  if (HasNetTests(t))
    FormTB23(p, t);
  else
    PutTB30(p.w, t);
}

// The same from report sub-version 5 on: each GPS form with its own counter.
void FormNetOrGpsCounted(OlderPacket &p, const CTivInfo &t) {
  FormNetOrGps(p, t);
  if (!HasNetTests(t)) p.Counter(beacon_udp_counter, true);
}

void FormTB27(OlderPacket &p, const CTivInfo &t) {
  p.w.Bytes(t.m_mac, 6);
  p.w.Bytes(t.m_tiv_version, 6);
  p.w.U8(t.m_motion_status);
  p.w.U8(t.m_alarm_status);
  p.w.U8(t.m_tiv_alarm_status);
  p.w.U8(BeaconCount(t));
  PutPacketQuality(p.w, t);
  p.w.U64(t.m_time_stamp);
  PutBeacons(p.w, t, PutB21);
}

// The compact form: four MAC bytes, no time, six-byte beacons.
void FormTA25(OlderPacket &p, const CTivInfo &t) {
  p.w.Bytes(t.m_mac + 2, 4);
  PutTagState(p.w, t);
  PutPacketQuality(p.w, t);
  p.w.U8(BeaconCount(t));
  PutBeacons(p.w, t, PutB6);
}

// ---------------------------------------------------------------- tag packets

// What one tag builder writes: the header, one form per report, a trailing
// counter, and the bytes its length field leaves out.
struct TagPacket {
  const char *builder;  // its name in the refusal lines
  unsigned char letter;
  unsigned version;
  void (*form)(OlderPacket &, const CTivInfo &);
  const char *log;                   // begins the debug line of each report written
  const char *lead;                  // printed before that line
  bool (*writes)(const CTivInfo &);  // reports written; null: all, the others get skipped_line
  const char *skipped_line;
  bool beacon_count;               // its forms carry a report's beacons in a count byte
  std::atomic<uint32_t> *counter;  // trailing counter; null: none
  bool advance;                    // advanced for the packet, or only read
  const char *counter_line;
  size_t uncounted;
};

// clang-format off
// PackageTiv and PackageTivBeacons as their report letter 'P' gives them;
// the other letters and sub-versions change the version, the form and the
// counter.
const TagPacket kTiv = {"PackageTiv", 'F', 1, FormT17, "PackageTiv", "", nullptr, nullptr, false, nullptr, true,
                        "PackageTiv tiv_udp_counter = ", 0};
const TagPacket kTivBeacons = {"PackageTivBeacons", 'G', 1, FormTB16B3, "PackageTiv", "", nullptr, nullptr, true,
                               nullptr, false, nullptr, kOlderHeaderLen};
const TagPacket kTivV5306 = {"PackageTivV5306", 'F', 7, FormT34, "V31PackageTiv", "", nullptr, nullptr, false,
                             &tiv_udp_counter_new, true, "V31PackageTiv tiv_udp_counter_new = ", 0};
const TagPacket kTivNetV5306 = {"PackageTivNetV5306", 'F', 6, FormT22, "PackageTivNetNew", "", nullptr, nullptr, false,
                                &tiv_udp_counter_new, true, "PackageTivNetNew tiv_udp_counter = ", 0};
const TagPacket kTivBeaconsV5306 = {"PackageTivBeaconsV5306", 'G', 8, FormTB27, "V31PackageTivBeacons", "",
                                    nullptr, nullptr, true, &beacon_udp_counter_new, true,
                                    "V31PackageBeacon beacon_udp_counter_new = ", 0};
const TagPacket kTivAndBeaconsAll = {"PackageTivAndBeaconsAll", 'H', 1, FormTA25, "V31PackageTivAndBeaconsAll", "\n",
                                     nullptr, nullptr, true, &beacon_udp_counter_new, true,
                                     "V31PackageTivAndBeaconAll udp_counter_new = ", 0};
// Reports without net-test data are not written, so they are left out of the
// count and the length too: the receiver walks exactly what it is told.
const TagPacket kTivNetBeaconsV5306 = {"PackageTivNetBeaconsV5306", 'G', 4, FormTB23, "PackageBeaconNetInfoNew", "",
                                       HasNetTests, "In Package V31 BeaconInfo There is no net info !!!", true,
                                       &beacon_udp_counter_new, false, "PackageBeaconNetNew beacon_udp_counter_new = ",
                                       kOlderHeaderLen + kOlderCounterLen};
// clang-format on

// PackageTiv by the report sub-version: the form, the version byte for the
// report letters 'S' and 'R' (1 for the others), the trailing counter.
struct TivBySubVersion {
  unsigned last_sub;
  void (*form)(OlderPacket &, const CTivInfo &);
  unsigned version_s;
  unsigned version_r;
  bool counter;
};

const TivBySubVersion kTivBySubVersion[] = {
    {0, FormT17, 3, 2, false},
    {1, FormT21, 4, 1, false},
    {4, FormT22, 5, 1, false},
    {255, FormT22, 6, 1, true},
};

int BuildTagPacket(const TagPacket &row, const unsigned char *mac, const std::vector<CTivInfo> &tivs, char *buf,
                   int &len, char *work_status = nullptr) {
  if (row.beacon_count && !BeaconsFit(row.builder, BeaconsTotal(tivs))) return -1;
  const size_t count =
      row.writes != nullptr ? static_cast<size_t>(std::count_if(tivs.begin(), tivs.end(), row.writes)) : tivs.size();
  OlderPacket p(buf, row.builder);
  p.Header(mac, 'v', row.letter, row.version, count);
  const CTivInfo *last = nullptr;
  for (const CTivInfo &t : tivs) {
    if (row.writes != nullptr && !row.writes(t)) {
      p.Log("%s%s\n", kLogErr, row.skipped_line);
      continue;
    }
    row.form(p, t);
    last = &t;
    p.Log("%s%s%s\tMac:%s\tBattery:%d\tStatus:%d\tRetry:%d\tBeacons:%zu\tTimeStamp:%" PRIu64 "\n", row.lead, kLogDbg,
          row.log, zorlog::HexDump(t.m_mac, 6).c_str(), t.m_battery, t.m_work_status, t.m_retry, t.m_beacons.size(),
          t.m_time_stamp);
  }
  if (row.counter != nullptr) p.Counter(*row.counter, row.advance, row.counter_line);
  const int ret = p.Finish(len, row.uncounted);
  if (ret == 0 && last != nullptr && work_status != nullptr) *work_status = static_cast<char>(last->m_work_status);
  return ret;
}

}  // namespace

int CPacketProtocolZorLora::GetHeader(unsigned char kind, unsigned char letter, uint16_t length, unsigned char count,
                                      char *buf) {
  CByteWriter w(buf, kOlderHeaderLen);
  if (unsigned char *at = PutHeader(w, m_gateway_mac, kind, letter, 1, count))
    CDataConvertUtil::Uint16ToBytes2(length, at);
  return 0;
}

int CPacketProtocolZorLora::GetHeaderGateV2(unsigned char first, unsigned char second, uint16_t length,
                                            unsigned char count, char *buf) {
  constexpr size_t kOffTail = 4;  // byte 3, the packet type, is the caller's
  CByteWriter w(buf, kOffTail);
  w.U8(first);
  w.U8(second);
  w.U8(1);
  CByteWriter tail(buf, kOlderGateV2HeaderLen, kOffTail);
  if (unsigned char *at = PutGateV2Tail(tail, m_gateway_mac, count)) CDataConvertUtil::Uint16ToBytes2(length, at);
  return 0;
}

int8_t CPacketProtocolZorLora::DecodeRssi(int raw) { return static_cast<int8_t>(2 * raw - 92); }

int8_t CPacketProtocolZorLora::DecodeRssiV2(int raw) { return static_cast<int8_t>(raw - 93); }

int CPacketProtocolZorLora::DecodeBattery(unsigned char raw) { return (raw >> 4) == 2 ? 23 : 36; }

int CPacketProtocolZorLora::PackageVop(const std::vector<CVopInfo> &vops, char *buf, int &len) {
  OlderPacket p(buf, "PackageVop");
  p.Header(m_gateway_mac, 'w', 'F', 1, vops.size());
  for (const CVopInfo &v : vops) {
    p.w.Bytes(v.m_mac, 6);
    p.w.U8(v.m_battery);
    p.Log("%sPackageVop\tMac:%s\tBattery:%d\n", kLogDbg, zorlog::HexDump(v.m_mac, 6).c_str(), v.m_battery);
  }
  return p.Finish(len);
}

// A station report without a beacon has nothing to carry, so it is left out
// of the count and the length as well as of the body.
int CPacketProtocolZorLora::PackageVopBeacons(const std::vector<CVopInfo> &vops, char *buf, int &len) {
  const size_t n = static_cast<size_t>(
      std::count_if(vops.begin(), vops.end(), [](const CVopInfo &v) { return !v.m_beacons.empty(); }));
  OlderPacket p(buf, "PackageVopBeacons");
  p.Log("%sPackageVopBeacons, datas_size=%zu\n", kLogDbg, vops.size());
  p.Header(m_gateway_mac, 'w', 'G', 1, n);
  for (const CVopInfo &v : vops) {
    if (v.m_beacons.empty()) continue;
    const CIbeaconInfo &b = v.m_beacons.front();
    p.w.Bytes(v.m_mac, 6);
    p.w.Bytes(b.m_mac, 6);
    p.w.Bytes(b.m_uuid, 16);
    p.w.Bytes(b.m_major, 2);
    p.w.Bytes(b.m_minor, 2);
    p.w.U8(b.m_measured_power);
    p.w.U8(b.m_rssi);
    p.w.U8(b.m_battery);
    p.w.U8(b.m_temperature);
    p.Log("%sPackageVopBeacons\tMac:%s\tBeaconMac:%s\tRssi:%d\n", kLogDbg, zorlog::HexDump(v.m_mac, 6).c_str(),
          zorlog::HexDump(b.m_mac, 6).c_str(), b.m_rssi);
  }
  return p.Finish(len);
}

// QN4 packets: the report header, the size of a report's fixed part, four
// zero bytes.
namespace {
void QN4Header(OlderPacket &p, const unsigned char *mac, unsigned char letter, uint8_t report_len, size_t count) {
  p.Header(mac, 'x', letter, 1, count);
  p.w.U8(report_len);
  p.w.U32(0);
}
}  // namespace

int CPacketProtocolZorLora::PackageQN4(const char * /*unused*/, const std::vector<CQN4Info> &qn4s, char *buf,
                                       int &len) {
  OlderPacket p(buf, "PackageQN4");
  QN4Header(p, m_gateway_mac, 'F', kQN4ReportLen, qn4s.size());
  for (const CQN4Info &q : qn4s) {
    p.w.Bytes(q.m_mac, 6);
    p.w.U8(q.m_status);
    p.w.Bytes(q.m_data_counter_bytes, 4);
    p.w.U8(q.m_device_kind);
    p.w.U8(q.m_retry);
    p.w.U64(q.m_time_stamp);
    p.w.Bytes(q.m_qn4_version, 3);
    p.w.U8(q.m_beacon_num);
    p.w.U8(q.m_cell_num);
    p.w.U8(q.m_lora_num);
    p.w.U8(q.m_upload_bits);
    p.w.U8(q.m_channel);
    p.w.U8(q.m_rssi);
    p.w.U8(q.m_snr);
    p.Log("%s%s\tMac:%s\tStatus:%d\tDataCounter:%u\n", kLogDbg, q.m_device_kind != 0 ? "PackageZOR" : "PackageQN4",
          zorlog::HexDump(q.m_mac, 6).c_str(), q.m_status, q.m_data_counter);
  }
  return p.Finish(len);
}

// The length field counts the reports, not the header.
int CPacketProtocolZorLora::PackageQN4Beacons(const char * /*unused*/, const std::vector<CQN4Info> &qn4s, char *buf,
                                              int &len) {
  for (const CQN4Info &q : qn4s)
    if (!BeaconsFit("PackageQN4Beacons", q.m_beacons.size())) return -1;
  OlderPacket p(buf, "PackageQN4Beacons");
  QN4Header(p, m_gateway_mac, 'G', kQN4BeaconReportLen, qn4s.size());
  const size_t header = p.w.size();
  for (const CQN4Info &q : qn4s) {
    const bool zor = q.m_device_kind != 0;
    p.w.Bytes(q.m_mac, 6);
    p.w.U8(q.m_status);
    p.w.Bytes(q.m_qn4_version, 3);
    p.w.U8(q.m_device_kind);
    p.w.U8(q.m_beacon_num);
    p.w.U8(kQN4BeaconLen);
    p.w.U64(q.m_time_stamp);
    p.Log("%s%s\tMac:%s\tBeacons:%zu\n", kLogDbg,
          zor ? "PackageZORBeaconsInfo: " : "PackageQN4BeaconsInfo: ", zorlog::HexDump(q.m_mac, 6).c_str(),
          q.m_beacons.size());
    for (const CQN4BeaconInfo &b : q.m_beacons) {
      p.w.Bytes(b.m_mac, 6);
      p.w.U8(b.m_battery);
      p.w.U8(b.m_rssi);
      p.w.U8(b.m_event_type);
      p.w.Bytes(b.m_version, 3);
      p.w.Bytes(b.m_trigger_num, 2);
      p.w.U8(b.m_antenna_num);
      p.Log("%s%s\tMac:%s\tRssi:%d\n", kLogDbg, zor ? "PackageZORBeacons" : "PackageQN4Beacons",
            zorlog::HexDump(b.m_mac, 6).c_str(), b.m_rssi);
    }
  }
  return p.Finish(len, header);
}

int CPacketProtocolZorLora::PackageTiv(const char *head, const std::vector<CTivInfo> &tivs, char *buf, int &len,
                                       char &work_status) {
  const unsigned char letter = static_cast<unsigned char>(head[1]);
  const unsigned char sub = static_cast<unsigned char>(head[2]);
  const TivBySubVersion *rule = kTivBySubVersion;
  while (sub > rule->last_sub) ++rule;
  TagPacket row = kTiv;
  row.form = rule->form;
  if (letter == 'S') row.version = rule->version_s;
  if (letter == 'R') row.version = rule->version_r;
  if (rule->counter) row.counter = &tiv_udp_counter;
  return BuildTagPacket(row, m_gateway_mac, tivs, buf, len, &work_status);
}

// The length field counts the reports, not the header. With letter 'S' the
// version byte follows the last report: 4 when it carries net-test data.
int CPacketProtocolZorLora::PackageTivBeacons(const char *head, const std::vector<CTivInfo> &tivs, char *buf, int &len,
                                              char &work_status) {
  const unsigned char letter = static_cast<unsigned char>(head[1]);
  const unsigned char sub = static_cast<unsigned char>(head[2]);
  TagPacket row = kTivBeacons;
  if (letter == 'Q' || letter == 'R') {
    row.version = 2;
    row.form = FormTB16B21;
  } else if (letter == 'S') {
    row.version = (!tivs.empty() && HasNetTests(tivs.back())) ? 4 : sub >= 5 ? 7 : 3;
    row.form = sub >= 5 ? FormNetOrGpsCounted : FormNetOrGps;
  }
  return BuildTagPacket(row, m_gateway_mac, tivs, buf, len, &work_status);
}

int CPacketProtocolZorLora::PackageTivV5306(const std::vector<CTivInfo> &tivs, char *buf, int &len) {
  return BuildTagPacket(kTivV5306, m_gateway_mac, tivs, buf, len);
}

int CPacketProtocolZorLora::PackageTivNetV5306(const std::vector<CTivInfo> &tivs, char *buf, int &len) {
  return BuildTagPacket(kTivNetV5306, m_gateway_mac, tivs, buf, len);
}

int CPacketProtocolZorLora::PackageTivBeaconsV5306(const std::vector<CTivInfo> &tivs, char *buf, int &len) {
  return BuildTagPacket(kTivBeaconsV5306, m_gateway_mac, tivs, buf, len);
}

int CPacketProtocolZorLora::PackageTivAndBeaconsAll(const std::vector<CTivInfo> &tivs, char *buf, int &len) {
  return BuildTagPacket(kTivAndBeaconsAll, m_gateway_mac, tivs, buf, len);
}

int CPacketProtocolZorLora::PackageTivNetBeaconsV5306(const std::vector<CTivInfo> &tivs, char *buf, int &len) {
  return BuildTagPacket(kTivNetBeaconsV5306, m_gateway_mac, tivs, buf, len);
}

namespace {

using TagBuilder = int (CPacketProtocolZorLora::*)(const std::vector<CTivInfo> &, char *, int &);

// The tag builders that an AP send protocol version selects, for mode 3 (the
// net-test forms) and for the other modes.
struct TagSelection {
  bool beacons;  // PackageTivBeaconsNew, else PackageTivNew
  unsigned char version;
  TagBuilder net;
  TagBuilder other;
};

const TagSelection kTagSelections[] = {
    {false, 0x13, &CPacketProtocolZorLora::PackageTivNetV5306, &CPacketProtocolZorLora::PackageTivV5306},
    {true, 0x13, &CPacketProtocolZorLora::PackageTivNetBeaconsV5306, &CPacketProtocolZorLora::PackageTivBeaconsV5306},
    {true, 0x14, &CPacketProtocolZorLora::PackageTivNetBeaconsV5306, &CPacketProtocolZorLora::PackageTivAndBeaconsAll},
    {true, 0x15, &CPacketProtocolZorLora::PackageTivAndBeaconsThrough,
     &CPacketProtocolZorLora::PackageTivAndBeaconsThrough},
};

// The selected builder fills buf and len; an unknown version sets len to 30.
// Either way the selector returns 0.
int SelectTagBuilder(CPacketProtocolZorLora &self, bool beacons, char version, const std::vector<CTivInfo> &tivs,
                     char *buf, int &len, char mode) {
  const unsigned char v = static_cast<unsigned char>(version);
  for (const TagSelection &s : kTagSelections) {
    if (s.beacons != beacons || s.version != v) continue;
    (self.*(mode == 3 ? s.net : s.other))(tivs, buf, len);
    return 0;
  }
  len = 30;
  LOG_RAW("\n<ERROR>\t<Zor Lora>\tIn %s Unknow apsendprotocolversion = 0x%2X\n",
          beacons ? "PackageTivBeaconsNew" : "PackageTivNew", v);
  return 0;
}

}  // namespace

int CPacketProtocolZorLora::PackageTivNew(char ap_send_protocol_version, const std::vector<CTivInfo> &tivs, char *buf,
                                          int &len, char mode) {
  return SelectTagBuilder(*this, false, ap_send_protocol_version, tivs, buf, len, mode);
}

int CPacketProtocolZorLora::PackageTivBeaconsNew(char ap_send_protocol_version, const std::vector<CTivInfo> &tivs,
                                                 char *buf, int &len, char mode) {
  return SelectTagBuilder(*this, true, ap_send_protocol_version, tivs, buf, len, mode);
}

int CPacketProtocolZorLora::PackageGateV2Beacons(const char * /*unused*/, int scan_mode,
                                                 const std::vector<CIbeaconInfo> &beacons, char *buf, int &len) {
  if (scan_mode < 1 || scan_mode > 5) {
    LOG_RAW("<Error>\t<Zor Lora>\t False scan mode!\n");
    return -1;
  }
  // The data areas hold 31 bytes; a length outside 0..31 (the record's -1
  // default) carries what the area can give, and says so in its length byte.
  auto clamp = [](int8_t n) {
    return n < 0 ? 0u : std::min(static_cast<unsigned>(n), static_cast<unsigned>(kAdvDataMax));
  };
  OlderPacket p(buf, "PackageGateV2Beacons");
  p.HeaderGateV2(m_gateway_mac, static_cast<unsigned>(scan_mode), beacons.size());
  p.Log("%sPackageGateV2 Beacons:\n", kLogDbg);
  for (const CIbeaconInfo &b : beacons) {
    const unsigned a = clamp(b.m_adv_data_len);
    const unsigned r = clamp(b.m_response_data_len);
    p.w.U8(b.m_rssi);
    switch (scan_mode) {
      case 1:
        p.w.Bytes(b.m_mac, 6);
        break;
      case 2:
      case 3:
        p.w.U8(b.m_measured_power);
        p.w.U8(b.m_tx_power);
        p.w.U8(b.m_battery);
        p.w.U16(static_cast<uint32_t>(b.m_response_value));
        p.w.Bytes(b.m_beacon_version, 3);
        p.w.Bytes(b.m_mac, 6);
        if (scan_mode == 3) {
          p.w.Bytes(b.m_uuid, 16);
          p.w.Bytes(b.m_major, 2);
          p.w.Bytes(b.m_minor, 2);
        }
        break;
      case 4:
        p.w.U8(a);
        p.w.Bytes(b.m_mac, 6);
        p.w.Bytes(b.m_adv_data, a);
        break;
      default:
        p.w.U8(a);
        p.w.U8(r);
        p.w.Bytes(b.m_mac, 6);
        p.w.Bytes(b.m_adv_data, a);
        p.w.Bytes(b.m_response_data, r);
        break;
    }
    p.Log("%sMac:%s\tRssi:%d\n", kLogDbg, zorlog::HexDump(b.m_mac, 6).c_str(), b.m_rssi);
  }
  return p.Finish(len);
}

int CPacketProtocolZorLora::PackageGateV2Triggers(const char * /*unused*/, const std::vector<CTriggerLf> &triggers,
                                                  char *buf, int &len) {
  OlderPacket p(buf, "PackageGateV2Triggers");
  p.HeaderGateV2(m_gateway_mac, kGateV2TypeTriggers, triggers.size());
  p.Log("%sPackageGateV2 Triggers:\n", kLogDbg);
  for (const CTriggerLf &t : triggers) {
    p.w.U8(t.Rssi);
    p.w.U8(t.Txpower);
    p.w.U8(t.Battery);
    p.w.U8(t.EventType);
    p.w.U8(t.BleCounter);
    p.w.U8(t.AntennaNumber);
    p.w.U16(static_cast<uint32_t>(t.BroadcastInterval));
    p.w.Bytes(t.TriggerNumber, 2);
    p.w.Bytes(t.TriggerExtra, 4);
    p.w.Bytes(t.Version, 3);
    p.w.Bytes(t.Mac, 6);
    p.Log(
        "%sMac:%s\tVersion:%s\tEventType:%u\tBattery:%u\tRssi:%d\tTriggerNumber:%s\tAntennaNumber:%u"
        "\tBroadcastInterval:%d\tTriggerCounter:%d\tBleCounter:%d\tTxpower:%u\tTimestamp:%lld\n",
        kLogDbg, zorlog::HexDump(t.Mac, 6).c_str(), zorlog::HexDump(t.Version, 3).c_str(), t.EventType, t.Battery, t.Rssi,
        zorlog::HexDump(t.TriggerNumber, 2).c_str(), t.AntennaNumber, t.BroadcastInterval, t.TriggerCounter,
        t.BleCounter, t.Txpower, static_cast<long long>(t.Timestamp));
  }
  return p.Finish(len);
}

int CPacketProtocolZorLora::BuildTivAndBeaconsThrough(const std::vector<CTivInfo> &tivs, char *buf, int &len) {
  // An area's length byte beyond what the area holds cannot be trusted.
  constexpr unsigned kRawMax = static_cast<unsigned>(kTivRawSize) - 1;
  auto valid = [](const unsigned char *area) {
    if (area[0] > kRawMax) {
      LOG_RAW("%sPackage Through raw area refused, len = %d\n", kLogErr, area[0]);
      return false;
    }
    return area[0] != 0;
  };
  int tiv_count = 0, beacon_count = 0;
  unsigned tiv_sum = 0, beacon_sum = 0;
  for (const CTivInfo &t : tivs) {
    if (valid(t.m_tiv_raw)) {
      ++tiv_count;
      tiv_sum += t.m_tiv_raw[0];
    }
    if (valid(t.m_beacon_raw)) {
      ++beacon_count;
      beacon_sum += t.m_beacon_raw[0];
    }
  }
  if (tiv_count > static_cast<int>(kOlderCountMax) || beacon_count > static_cast<int>(kOlderCountMax)) {
    LOG_RAW("%sPackage Through refused: %d tag and %d beacon entries\n", kLogErr, tiv_count, beacon_count);
    return -1;
  }
  char version[6];
  CParametersConfig::GetInstance()->GetSoftWareVersionNew(version);
  // The platform frame head: the link's fixed start, then from the sequence on
  // the short form (a software version from 0x80 on) or the long one.
  const bool short_head =
      static_cast<unsigned char>(version[2]) >= 0x80 || static_cast<unsigned char>(version[3]) >= 0x80;
  m_config_protocol->CopyHeaderThrough(buf);
  CByteWriter w(buf, kOlderPacketMax, platform_link::kOffSeq);
  w.U64(m_config_protocol->NextFrameSeq());
  w.U8(short_head ? platform_link::kFrameTypeRequestShort : platform_link::kFrameTypeRequest);
  w.U8(0);
  if (!short_head) {
    w.Bytes(m_gateway_mac, sizeof m_gateway_mac);
    w.U16(CParametersConfig::GetInstance()->GetSocketConnectID(platform_link::kDataKey));
  }
  w.U8(platform_link::CODE_DATA_UPLOAD);
  w.U8(0);
  w.U8(platform_link::kProtVersion);
  w.U8((tiv_count > 0 ? 1 : 0) + (beacon_count > 0 ? 1 : 0));
  // A group: its type, the 8-bit sum of its data lengths, its count, then
  // index, length and data of each area in list order.
  auto group = [&](unsigned type, int count, unsigned sum, bool tiv_area) {
    if (count == 0) return;
    w.U8(type);
    w.U8(sum);
    w.U8(static_cast<uint32_t>(count));
    unsigned index = 0;
    for (const CTivInfo &t : tivs) {
      const unsigned char *area = tiv_area ? t.m_tiv_raw : t.m_beacon_raw;
      if (area[0] == 0 || area[0] > kRawMax) continue;
      w.U8(index++);
      w.U8(area[0]);
      w.Bytes(area + 1, area[0]);
    }
  };
  group(0, tiv_count, tiv_sum, true);
  group(1, beacon_count, beacon_sum, false);
  if (!w.ok()) {
    LOG_RAW("%sPackage Through refused: %zu bytes do not fit one packet\n", kLogErr, w.size());
    return -1;
  }
  len = static_cast<int>(w.size());
  LOG_RAW("%sBefore Encrypt Package Through data = %s    len = %d\n", kLogDbg, zorlog::HexDump(buf, len).c_str(), len);
  return 0;
}

int CPacketProtocolZorLora::PackageTivAndBeaconsThrough(const std::vector<CTivInfo> &tivs, char *buf, int &len) {
  int ret = BuildTivAndBeaconsThrough(tivs, buf, len);
  if (ret != 0) return ret;
  CAES::AES_CBC_encrypt_Datas(buf, &len, platform_link::kDataKey);
  return 0;
}
