// Report packet builders of the older generation: 'v' tags, 'w' stations,
// 'x' QN4 devices and 0x85 GateV2 beacons and LF triggers. Receivers of this
// generation expect every byte where it stands, so the forms are fixed.

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <string>

#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "configurator/platform_link_constants.h"
#include "packet_protocol_zor_lora.h"
#include "util/aes.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "zor_lora/trigger_lf.h"

using zor_lora::kOlderPacketMax;

namespace {

const char kDbg[] = "<DEBUG>\t<Zor Lora>\t";
const char kErr[] = "<ERROR>\t<Zor Lora>\t";

constexpr int kHeaderLen = 20;
constexpr int kHeaderLenH = 12;
constexpr int kQN4HeaderLen = 25;
constexpr int kGateV2HeaderLen = 21;
constexpr int kCounterLen = 4;
constexpr int kMaxCount = 255;
constexpr int kAdvDataMax = 31;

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

std::string Hex(const unsigned char *p, int n) { return CDataConvertUtil::BytesToHexString(p, n); }

class Writer {
 public:
  explicit Writer(char *buf, int pos = 0) : m_buf(reinterpret_cast<unsigned char *>(buf)), m_pos(pos) {}
  void U8(int v) { m_buf[m_pos++] = static_cast<unsigned char>(v); }
  void U16(uint32_t v) {
    U8(static_cast<int>((v >> 8) & 0xFF));
    U8(static_cast<int>(v & 0xFF));
  }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v & 0xFFFF);
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v >> 32));
    U32(static_cast<uint32_t>(v));
  }
  void Bytes(const unsigned char *p, int n) {
    std::memcpy(m_buf + m_pos, p, static_cast<size_t>(n));
    m_pos += n;
  }
  int pos() const { return m_pos; }

 private:
  unsigned char *m_buf;
  int m_pos;
};

// The count byte and the 16-bit length field must hold what they announce.
bool Fits(const char *builder, size_t count, long length, long written) {
  if (count > static_cast<size_t>(kMaxCount) || length > kOlderPacketMax || written > kOlderPacketMax) {
    LOG_RAW("%s%s refused: %zu records, length %ld, %ld bytes do not fit one packet\n", kErr, builder, count, length,
            written);
    return false;
  }
  return true;
}

bool BeaconsFit(const char *builder, size_t beacons) {
  if (beacons > static_cast<size_t>(kMaxCount)) {
    LOG_RAW("%s%s refused: %zu beacons in one report\n", kErr, builder, beacons);
    return false;
  }
  return true;
}

void PutB21(Writer &w, const CIbeaconInfo &b) {
  w.Bytes(b.m_uuid, 16);
  w.Bytes(b.m_major, 2);
  w.Bytes(b.m_minor, 2);
  w.U8(b.m_rssi);
}

void PutN6(Writer &w, const CNetTestInfo &n) {
  w.U8(n.m_gateway_num);
  w.U8(n.m_directed_rssi);
  w.U8(n.m_tiv_rx_rssi);
  w.U8(n.m_tiv_rx_snr);
  w.U8(n.m_zor_rx_rssi);
  w.U8(n.m_zor_rx_snr);
}

void PutT22(Writer &w, const CTivInfo &t) {
  w.Bytes(t.m_mac, 6);
  w.U8(t.m_battery);
  w.U8(t.m_work_status);
  w.U8(t.m_retry);
  w.U64(t.m_time_stamp);
  w.U8(t.m_version);
  w.U8(t.m_tiv_alarm_status);
  w.U8(t.m_channel);
  w.U8(t.m_rssi);
  w.U8(t.m_snr);
}

void LogTiv(const char *head, const CTivInfo &t, const char *lead = "") {
  LOG_RAW("%s%s%s\tMac:%s\tBattery:%d\tStatus:%d\tRetry:%d\tBeacons:%zu\tTimeStamp:%" PRIu64 "\n", lead, kDbg,
          head, Hex(t.m_mac, 6).c_str(), t.m_battery, t.m_work_status, t.m_retry, t.m_beacons.size(), t.m_time_stamp);
}

size_t BeaconsTotal(const std::vector<CTivInfo> &tivs) {
  size_t most = 0;
  for (const CTivInfo &t : tivs) most = std::max(most, t.m_beacons.size());
  return most;
}

}  // namespace

int CPacketProtocolZorLora::GetHeader(unsigned char kind, unsigned char letter, uint16_t length, unsigned char count,
                                      char *buf) {
  Writer w(buf);
  w.U8(kind);
  w.U8(letter);
  w.U8(1);
  w.U16(length);
  w.Bytes(m_gateway_mac, 6);
  if (letter != 'H') w.U64(NowMs());
  w.U8(count);
  return 0;
}

int CPacketProtocolZorLora::GetHeaderGateV2(unsigned char first, unsigned char second, uint16_t length,
                                            unsigned char count, char *buf) {
  Writer w(buf);
  w.U8(first);
  w.U8(second);
  w.U8(1);
  Writer rest(buf, 4);
  rest.U16(length);
  rest.Bytes(m_gateway_mac, 6);
  rest.U64(NowMs());
  rest.U8(count);
  return 0;
}

int8_t CPacketProtocolZorLora::DecodeRssi(int raw) { return static_cast<int8_t>(2 * raw - 92); }

int8_t CPacketProtocolZorLora::DecodeRssiV2(int raw) { return static_cast<int8_t>(raw - 93); }

int CPacketProtocolZorLora::DecodeBattery(unsigned char raw) { return (raw >> 4) == 2 ? 23 : 36; }

int CPacketProtocolZorLora::PackageVop(const std::vector<CVopInfo> &vops, char *buf, int &len) {
  const long length = kHeaderLen + 7L * static_cast<long>(vops.size());
  if (!Fits("PackageVop", vops.size(), length, length)) return -1;
  GetHeader('w', 'F', static_cast<uint16_t>(length), static_cast<unsigned char>(vops.size()), buf);
  Writer w(buf, kHeaderLen);
  for (const CVopInfo &v : vops) {
    w.Bytes(v.m_mac, 6);
    w.U8(v.m_battery);
    LOG_RAW("%sPackageVop\tMac:%s\tBattery:%d\n", kDbg, Hex(v.m_mac, 6).c_str(), v.m_battery);
  }
  len = w.pos();
  return 0;
}

// A station report without a beacon has nothing to carry, so it is left out
// of the count and the length as well as of the body.
int CPacketProtocolZorLora::PackageVopBeacons(const std::vector<CVopInfo> &vops, char *buf, int &len) {
  size_t n = 0;
  for (const CVopInfo &v : vops) n += v.m_beacons.empty() ? 0 : 1;
  const long length = kHeaderLen + 36L * static_cast<long>(n);
  if (!Fits("PackageVopBeacons", n, length, length)) return -1;
  LOG_RAW("%sPackageVopBeacons, datas_size=%zu\n", kDbg, vops.size());
  GetHeader('w', 'G', static_cast<uint16_t>(length), static_cast<unsigned char>(n), buf);
  Writer w(buf, kHeaderLen);
  for (const CVopInfo &v : vops) {
    if (v.m_beacons.empty()) continue;
    const CIbeaconInfo &b = v.m_beacons.front();
    w.Bytes(v.m_mac, 6);
    w.Bytes(b.m_mac, 6);
    w.Bytes(b.m_uuid, 16);
    w.Bytes(b.m_major, 2);
    w.Bytes(b.m_minor, 2);
    w.U8(b.m_measured_power);
    w.U8(b.m_rssi);
    w.U8(b.m_battery);
    w.U8(b.m_temperature);
    LOG_RAW("%sPackageVopBeacons\tMac:%s\tBeaconMac:%s\tRssi:%d\n", kDbg, Hex(v.m_mac, 6).c_str(),
            Hex(b.m_mac, 6).c_str(), b.m_rssi);
  }
  len = w.pos();
  return 0;
}

int CPacketProtocolZorLora::PackageQN4(const char * /*unused*/, const std::vector<CQN4Info> &qn4s, char *buf,
                                       int &len) {
  const long length = kQN4HeaderLen + 31L * static_cast<long>(qn4s.size());
  if (!Fits("PackageQN4", qn4s.size(), length, length)) return -1;
  GetHeader('x', 'F', static_cast<uint16_t>(length), static_cast<unsigned char>(qn4s.size()), buf);
  Writer w(buf, kHeaderLen);
  w.U8(31);
  w.U32(0);
  for (const CQN4Info &q : qn4s) {
    w.Bytes(q.m_mac, 6);
    w.U8(q.m_status);
    w.Bytes(q.m_data_counter_bytes, 4);
    w.U8(q.m_device_kind);
    w.U8(q.m_retry);
    w.U64(q.m_time_stamp);
    w.Bytes(q.m_qn4_version, 3);
    w.U8(q.m_beacon_num);
    w.U8(q.m_cell_num);
    w.U8(q.m_lora_num);
    w.U8(q.m_upload_bits);
    w.U8(q.m_channel);
    w.U8(q.m_rssi);
    w.U8(q.m_snr);
    LOG_RAW("%s%s\tMac:%s\tStatus:%d\tDataCounter:%u\n", kDbg, q.m_device_kind != 0 ? "PackageZOR" : "PackageQN4",
            Hex(q.m_mac, 6).c_str(), q.m_status, q.m_data_counter);
  }
  len = w.pos();
  return 0;
}

int CPacketProtocolZorLora::PackageQN4Beacons(const char * /*unused*/, const std::vector<CQN4Info> &qn4s, char *buf,
                                              int &len) {
  long length = 0;
  for (const CQN4Info &q : qn4s) {
    if (!BeaconsFit("PackageQN4Beacons", q.m_beacons.size())) return -1;
    length += 21 + 15L * static_cast<long>(q.m_beacons.size());
  }
  if (!Fits("PackageQN4Beacons", qn4s.size(), length, kQN4HeaderLen + length)) return -1;
  GetHeader('x', 'G', static_cast<uint16_t>(length), static_cast<unsigned char>(qn4s.size()), buf);
  Writer w(buf, kHeaderLen);
  w.U8(21);
  w.U32(0);
  for (const CQN4Info &q : qn4s) {
    const bool zor = q.m_device_kind != 0;
    w.Bytes(q.m_mac, 6);
    w.U8(q.m_status);
    w.Bytes(q.m_qn4_version, 3);
    w.U8(q.m_device_kind);
    w.U8(q.m_beacon_num);
    w.U8(15);
    w.U64(q.m_time_stamp);
    LOG_RAW("%s%s\tMac:%s\tBeacons:%zu\n", kDbg, zor ? "PackageZORBeaconsInfo: " : "PackageQN4BeaconsInfo: ",
            Hex(q.m_mac, 6).c_str(), q.m_beacons.size());
    for (const CQN4BeaconInfo &b : q.m_beacons) {
      w.Bytes(b.m_mac, 6);
      w.U8(b.m_battery);
      w.U8(b.m_rssi);
      w.U8(b.m_event_type);
      w.Bytes(b.m_version, 3);
      w.Bytes(b.m_trigger_num, 2);
      w.U8(b.m_antenna_num);
      LOG_RAW("%s%s\tMac:%s\tRssi:%d\n", kDbg, zor ? "PackageZORBeacons" : "PackageQN4Beacons",
              Hex(b.m_mac, 6).c_str(), b.m_rssi);
    }
  }
  len = w.pos();
  return 0;
}

int CPacketProtocolZorLora::PackageTiv(const char *head, const std::vector<CTivInfo> &tivs, char *buf, int &len,
                                       char &work_status) {
  const unsigned char letter = static_cast<unsigned char>(head[1]);
  const unsigned char sub = static_cast<unsigned char>(head[2]);
  const bool s = letter == 'S';
  int version, size, base = kHeaderLen;
  if (sub == 0) {
    version = letter == 'R' ? 2 : s ? 3 : 1;
    size = 17;
  } else if (sub == 1) {
    version = s ? 4 : 1;
    size = 21;
  } else if (sub <= 4) {
    version = s ? 5 : 1;
    size = 22;
  } else {
    version = s ? 6 : 1;
    size = 22;
    base += kCounterLen;
  }
  const long length = base + static_cast<long>(size) * static_cast<long>(tivs.size());
  if (!Fits("PackageTiv", tivs.size(), length, length)) return -1;
  GetHeader('v', 'F', static_cast<uint16_t>(length), static_cast<unsigned char>(tivs.size()), buf);
  buf[2] = static_cast<char>(version);
  Writer w(buf, kHeaderLen);
  for (const CTivInfo &t : tivs) {
    if (size == 22) {
      PutT22(w, t);
    } else {
      w.Bytes(t.m_mac, 6);
      w.U8(t.m_battery);
      w.U8(t.m_work_status);
      w.U8(t.m_retry);
      w.U64(t.m_time_stamp);
      if (size == 21) {
        w.U8(t.m_version);
        w.U8(t.m_channel);
        w.U8(t.m_rssi);
        w.U8(t.m_snr);
      }
    }
    work_status = static_cast<char>(t.m_work_status);
    LogTiv("PackageTiv", t);
  }
  if (sub >= 5) {
    const uint32_t c = Advance(tiv_udp_counter);
    w.U32(c);
    LOG_RAW("%sPackageTiv tiv_udp_counter = %u\n", kDbg, c);
  }
  len = w.pos();
  return 0;
}

int CPacketProtocolZorLora::PackageTivBeacons(const char *head, const std::vector<CTivInfo> &tivs, char *buf,
                                              int &len, char &work_status) {
  const unsigned char letter = static_cast<unsigned char>(head[1]);
  const unsigned char sub = static_cast<unsigned char>(head[2]);
  const bool s = letter == 'S';
  const bool b21 = s || letter == 'Q' || letter == 'R';
  if (!BeaconsFit("PackageTivBeacons", BeaconsTotal(tivs))) return -1;
  long length = 0;
  for (const CTivInfo &t : tivs) {
    const long k = static_cast<long>(t.m_beacons.size());
    if (!s)
      length += 16 + (b21 ? 21 : 3) * k;
    else if (t.m_net_test_flag == 1)
      length += 23 + 6L * static_cast<long>(t.m_net_tests.size()) + 21 * k;
    else
      length += (sub >= 5 ? 34 : 30) + 21 * k;
  }
  if (!Fits("PackageTivBeacons", tivs.size(), length, kHeaderLen + length)) return -1;
  int version = 1;
  if (s)
    version = (!tivs.empty() && tivs.back().m_net_test_flag == 1) ? 4 : sub >= 5 ? 7 : 3;
  else if (b21)
    version = 2;
  GetHeader('v', 'G', static_cast<uint16_t>(length), static_cast<unsigned char>(tivs.size()), buf);
  buf[2] = static_cast<char>(version);
  Writer w(buf, kHeaderLen);
  for (const CTivInfo &t : tivs) {
    const int k = static_cast<int>(t.m_beacons.size());
    const bool net = s && t.m_net_test_flag == 1;
    if (!s) {
      w.Bytes(t.m_mac, 6);
      w.U8(t.m_work_status);
      w.U8(k);
      w.U64(t.m_time_stamp);
    } else if (net) {
      w.Bytes(t.m_mac, 6);
      w.U8(t.m_version);
      w.U8(t.m_work_status);
      w.U8(k);
      w.Bytes(t.m_net_test_frame_counter_bytes, 4);
      w.U8(t.m_net_test_count);
      w.U8(t.m_net_test_best_gateway);
      w.U64(t.m_time_stamp);
      for (const CNetTestInfo &n : t.m_net_tests) PutN6(w, n);
    } else {
      w.Bytes(t.m_mac, 6);
      w.U8(t.m_version);
      w.U8(t.m_work_status);
      w.U8(k);
      w.U8(t.m_gps_state);
      w.U8(t.m_longitude_west);
      w.U8(t.m_longitude_degree);
      w.U8(t.m_latitude_south);
      w.U8(t.m_latitude_degree);
      w.Bytes(t.m_longitude_bytes, 4);
      w.Bytes(t.m_latitude_bytes, 4);
      w.U64(t.m_time_stamp);
    }
    for (const CIbeaconInfo &b : t.m_beacons) {
      if (b21) {
        PutB21(w, b);
      } else {
        w.U8(b.m_rssi);
        w.Bytes(b.m_minor, 2);
      }
    }
    if (s && !net && sub >= 5) w.U32(Advance(beacon_udp_counter));
    work_status = static_cast<char>(t.m_work_status);
    LogTiv("PackageTiv", t);
  }
  len = w.pos();
  return 0;
}

int CPacketProtocolZorLora::PackageTivV5306(const std::vector<CTivInfo> &tivs, char *buf, int &len) {
  const long length = kHeaderLen + kCounterLen + 34L * static_cast<long>(tivs.size());
  if (!Fits("PackageTivV5306", tivs.size(), length, length)) return -1;
  GetHeader('v', 'F', static_cast<uint16_t>(length), static_cast<unsigned char>(tivs.size()), buf);
  buf[2] = 7;
  Writer w(buf, kHeaderLen);
  for (const CTivInfo &t : tivs) {
    w.Bytes(t.m_mac, 6);
    w.Bytes(t.m_tiv_version, 6);
    w.U8(t.m_device_type);
    w.U8(t.m_battery);
    w.U8(t.m_motion_status);
    w.U8(t.m_alarm_status);
    w.U8(t.m_tiv_alarm_status);
    w.U8(t.m_charger_status);
    w.U8(t.m_retry);
    w.U8(static_cast<int>(t.m_frame_counter & 0xFF));
    w.Bytes(t.m_extension, 3);
    w.U64(t.m_time_stamp);
    w.U8(t.m_channel);
    w.U8(t.m_rssi);
    w.U8(t.m_snr);
    LogTiv("V31PackageTiv", t);
  }
  const uint32_t c = Advance(tiv_udp_counter_new);
  w.U32(c);
  LOG_RAW("%sV31PackageTiv tiv_udp_counter_new = %u\n", kDbg, c);
  len = w.pos();
  return 0;
}

int CPacketProtocolZorLora::PackageTivNetV5306(const std::vector<CTivInfo> &tivs, char *buf, int &len) {
  const long length = kHeaderLen + kCounterLen + 22L * static_cast<long>(tivs.size());
  if (!Fits("PackageTivNetV5306", tivs.size(), length, length)) return -1;
  GetHeader('v', 'F', static_cast<uint16_t>(length), static_cast<unsigned char>(tivs.size()), buf);
  buf[2] = 6;
  Writer w(buf, kHeaderLen);
  for (const CTivInfo &t : tivs) {
    PutT22(w, t);
    LogTiv("PackageTivNetNew", t);
  }
  const uint32_t c = Advance(tiv_udp_counter_new);
  w.U32(c);
  LOG_RAW("%sPackageTivNetNew tiv_udp_counter = %u\n", kDbg, c);
  len = w.pos();
  return 0;
}

int CPacketProtocolZorLora::PackageTivBeaconsV5306(const std::vector<CTivInfo> &tivs, char *buf, int &len) {
  if (!BeaconsFit("PackageTivBeaconsV5306", BeaconsTotal(tivs))) return -1;
  long length = kHeaderLen + kCounterLen;
  for (const CTivInfo &t : tivs) length += 27 + 21L * static_cast<long>(t.m_beacons.size());
  if (!Fits("PackageTivBeaconsV5306", tivs.size(), length, length)) return -1;
  const uint32_t c = Advance(beacon_udp_counter_new);
  GetHeader('v', 'G', static_cast<uint16_t>(length), static_cast<unsigned char>(tivs.size()), buf);
  buf[2] = 8;
  Writer w(buf, kHeaderLen);
  for (const CTivInfo &t : tivs) {
    w.Bytes(t.m_mac, 6);
    w.Bytes(t.m_tiv_version, 6);
    w.U8(t.m_motion_status);
    w.U8(t.m_alarm_status);
    w.U8(t.m_tiv_alarm_status);
    w.U8(static_cast<int>(t.m_beacons.size()));
    w.U8(t.m_channel);
    w.U8(t.m_rssi);
    w.U8(t.m_snr);
    w.U64(t.m_time_stamp);
    for (const CIbeaconInfo &b : t.m_beacons) PutB21(w, b);
    LogTiv("V31PackageTivBeacons", t);
  }
  w.U32(c);
  LOG_RAW("%sV31PackageBeacon beacon_udp_counter_new = %u\n", kDbg, c);
  len = w.pos();
  return 0;
}

int CPacketProtocolZorLora::PackageTivAndBeaconsAll(const std::vector<CTivInfo> &tivs, char *buf, int &len) {
  if (!BeaconsFit("PackageTivAndBeaconsAll", BeaconsTotal(tivs))) return -1;
  long length = kHeaderLenH + kCounterLen;
  for (const CTivInfo &t : tivs) length += 25 + 6L * static_cast<long>(t.m_beacons.size());
  if (!Fits("PackageTivAndBeaconsAll", tivs.size(), length, length)) return -1;
  const uint32_t c = Advance(beacon_udp_counter_new);
  GetHeader('v', 'H', static_cast<uint16_t>(length), static_cast<unsigned char>(tivs.size()), buf);
  Writer w(buf, kHeaderLenH);
  for (const CTivInfo &t : tivs) {
    w.Bytes(t.m_mac + 2, 4);
    w.Bytes(t.m_tiv_version, 6);
    w.U8(t.m_device_type);
    w.U8(t.m_battery);
    w.U8(t.m_motion_status);
    w.U8(t.m_alarm_status);
    w.U8(t.m_tiv_alarm_status);
    w.U8(t.m_charger_status);
    w.U8(t.m_retry);
    w.U8(static_cast<int>(t.m_frame_counter & 0xFF));
    w.Bytes(t.m_extension, 3);
    w.U8(t.m_channel);
    w.U8(t.m_rssi);
    w.U8(t.m_snr);
    w.U8(static_cast<int>(t.m_beacons.size()));
    for (const CIbeaconInfo &b : t.m_beacons) {
      w.U8(b.m_uuid_number);
      w.Bytes(b.m_major, 2);
      w.Bytes(b.m_minor, 2);
      w.U8(b.m_rssi);
    }
    LogTiv("V31PackageTivAndBeaconsAll", t, "\n");
  }
  w.U32(c);
  LOG_RAW("%sV31PackageTivAndBeaconAll udp_counter_new = %u\n", kDbg, c);
  len = w.pos();
  return 0;
}

// Reports without net-test data are not written, so they are left out of the
// count and the length too: the receiver walks exactly what it is told.
int CPacketProtocolZorLora::PackageTivNetBeaconsV5306(const std::vector<CTivInfo> &tivs, char *buf, int &len) {
  if (!BeaconsFit("PackageTivNetBeaconsV5306", BeaconsTotal(tivs))) return -1;
  long length = 0;
  size_t n = 0;
  for (const CTivInfo &t : tivs) {
    if (t.m_net_test_flag != 1) continue;
    ++n;
    length += 23 + 6L * static_cast<long>(t.m_net_tests.size()) + 21L * static_cast<long>(t.m_beacons.size());
  }
  if (!Fits("PackageTivNetBeaconsV5306", n, length, kHeaderLen + length + kCounterLen)) return -1;
  GetHeader('v', 'G', static_cast<uint16_t>(length), static_cast<unsigned char>(n), buf);
  buf[2] = 4;
  Writer w(buf, kHeaderLen);
  for (const CTivInfo &t : tivs) {
    if (t.m_net_test_flag != 1) {
      LOG_RAW("%sIn Package V31 BeaconInfo There is no net info !!!\n", kErr);
      continue;
    }
    w.Bytes(t.m_mac, 6);
    w.U8(t.m_version);
    w.U8(t.m_work_status);
    w.U8(static_cast<int>(t.m_beacons.size()));
    w.Bytes(t.m_net_test_frame_counter_bytes, 4);
    w.U8(t.m_net_test_count);
    w.U8(t.m_net_test_best_gateway);
    w.U64(t.m_time_stamp);
    for (const CNetTestInfo &nt : t.m_net_tests) PutN6(w, nt);
    for (const CIbeaconInfo &b : t.m_beacons) PutB21(w, b);
    LogTiv("PackageBeaconNetInfoNew", t);
  }
  const uint32_t c = beacon_udp_counter_new.load();
  w.U32(c);
  LOG_RAW("%sPackageBeaconNetNew beacon_udp_counter_new = %u\n", kDbg, c);
  len = w.pos();
  return 0;
}

int CPacketProtocolZorLora::PackageTivNew(char ap_send_protocol_version, const std::vector<CTivInfo> &tivs, char *buf,
                                          int &len, char mode) {
  if (static_cast<unsigned char>(ap_send_protocol_version) == 0x13) {
    if (mode == 3)
      PackageTivNetV5306(tivs, buf, len);
    else
      PackageTivV5306(tivs, buf, len);
    return 0;
  }
  len = 30;
  LOG_RAW("\n<ERROR>\t<Zor Lora>\tIn PackageTivNew Unknow apsendprotocolversion = 0x%2X\n",
          static_cast<unsigned char>(ap_send_protocol_version));
  return 0;
}

int CPacketProtocolZorLora::PackageTivBeaconsNew(char ap_send_protocol_version, const std::vector<CTivInfo> &tivs,
                                                 char *buf, int &len, char mode) {
  const unsigned char v = static_cast<unsigned char>(ap_send_protocol_version);
  if (v == 0x13 || v == 0x14) {
    if (mode == 3)
      PackageTivNetBeaconsV5306(tivs, buf, len);
    else if (v == 0x13)
      PackageTivBeaconsV5306(tivs, buf, len);
    else
      PackageTivAndBeaconsAll(tivs, buf, len);
    return 0;
  }
  if (v == 0x15) {
    PackageTivAndBeaconsThrough(tivs, buf, len);
    return 0;
  }
  len = 30;
  LOG_RAW("\n<ERROR>\t<Zor Lora>\tIn PackageTivBeaconsNew Unknow apsendprotocolversion = 0x%2X\n", v);
  return 0;
}

int CPacketProtocolZorLora::PackageGateV2Beacons(const char * /*unused*/, int scan_mode,
                                                 const std::vector<CIbeaconInfo> &beacons, char *buf, int &len) {
  if (scan_mode < 1 || scan_mode > 5) {
    LOG_RAW("<Error>\t<Zor Lora>\t False scan mode!\n");
    return -1;
  }
  // The data areas hold 31 bytes; a length outside 0..31 (the record's -1
  // default) carries what the area can give, and says so in its length byte.
  auto clamp = [](int8_t n) { return n < 0 ? 0 : n > kAdvDataMax ? kAdvDataMax : static_cast<int>(n); };
  long length = kGateV2HeaderLen;
  for (const CIbeaconInfo &b : beacons) {
    switch (scan_mode) {
      case 1: length += 7; break;
      case 2: length += 15; break;
      case 3: length += 35; break;
      case 4: length += 8 + clamp(b.m_adv_data_len); break;
      default: length += 9 + clamp(b.m_adv_data_len) + clamp(b.m_response_data_len); break;
    }
  }
  if (!Fits("PackageGateV2Beacons", beacons.size(), length, length)) return -1;
  GetHeaderGateV2(0x85, 'F', static_cast<uint16_t>(length), static_cast<unsigned char>(beacons.size()), buf);
  buf[3] = static_cast<char>(scan_mode);
  LOG_RAW("%sPackageGateV2 Beacons:\n", kDbg);
  Writer w(buf, kGateV2HeaderLen);
  for (const CIbeaconInfo &b : beacons) {
    const int a = clamp(b.m_adv_data_len);
    const int r = clamp(b.m_response_data_len);
    w.U8(b.m_rssi);
    switch (scan_mode) {
      case 1: w.Bytes(b.m_mac, 6); break;
      case 2:
      case 3:
        w.U8(b.m_measured_power);
        w.U8(b.m_tx_power);
        w.U8(b.m_battery);
        w.U16(static_cast<uint32_t>(b.m_response_value) & 0xFFFF);
        w.Bytes(b.m_beacon_version, 3);
        w.Bytes(b.m_mac, 6);
        if (scan_mode == 3) {
          w.Bytes(b.m_uuid, 16);
          w.Bytes(b.m_major, 2);
          w.Bytes(b.m_minor, 2);
        }
        break;
      case 4:
        w.U8(a);
        w.Bytes(b.m_mac, 6);
        w.Bytes(b.m_adv_data, a);
        break;
      default:
        w.U8(a);
        w.U8(r);
        w.Bytes(b.m_mac, 6);
        w.Bytes(b.m_adv_data, a);
        w.Bytes(b.m_response_data, r);
        break;
    }
    LOG_RAW("%sMac:%s\tRssi:%d\n", kDbg, Hex(b.m_mac, 6).c_str(), b.m_rssi);
  }
  len = w.pos();
  return 0;
}

int CPacketProtocolZorLora::PackageGateV2Triggers(const char * /*unused*/, const std::vector<CTriggerLf> &triggers,
                                                  char *buf, int &len) {
  const long length = kGateV2HeaderLen + 23L * static_cast<long>(triggers.size());
  if (!Fits("PackageGateV2Triggers", triggers.size(), length, length)) return -1;
  GetHeaderGateV2(0x85, 'F', static_cast<uint16_t>(length), static_cast<unsigned char>(triggers.size()), buf);
  buf[3] = 0x11;
  LOG_RAW("%sPackageGateV2 Triggers:\n", kDbg);
  Writer w(buf, kGateV2HeaderLen);
  for (const CTriggerLf &t : triggers) {
    w.U8(t.Rssi);
    w.U8(t.Txpower);
    w.U8(t.Battery);
    w.U8(t.EventType);
    w.U8(t.BleCounter);
    w.U8(t.AntennaNumber);
    w.U16(static_cast<uint32_t>(t.BroadcastInterval) & 0xFFFF);
    w.Bytes(t.TriggerNumber, 2);
    w.Bytes(t.TriggerExtra, 4);
    w.Bytes(t.Version, 3);
    w.Bytes(t.Mac, 6);
    LOG_RAW("%sMac:%s\tVersion:%s\tEventType:%u\tBattery:%u\tRssi:%d\tTriggerNumber:%s\tAntennaNumber:%u"
            "\tBroadcastInterval:%d\tTriggerCounter:%d\tBleCounter:%d\tTxpower:%u\tTimestamp:%lld\n",
            kDbg, Hex(t.Mac, 6).c_str(), Hex(t.Version, 3).c_str(), t.EventType, t.Battery, t.Rssi,
            Hex(t.TriggerNumber, 2).c_str(), t.AntennaNumber, t.BroadcastInterval, t.TriggerCounter, t.BleCounter,
            t.Txpower, static_cast<long long>(t.Timestamp));
  }
  len = w.pos();
  return 0;
}

int CPacketProtocolZorLora::BuildTivAndBeaconsThrough(const std::vector<CTivInfo> &tivs, char *buf, int &len) {
  using namespace platform_link;
  // An area's length byte beyond what the area holds cannot be trusted.
  constexpr int kRawMax = static_cast<int>(zor_lora::kTivRawSize) - 1;
  auto valid = [](const unsigned char *area) {
    if (area[0] > kRawMax) {
      LOG_RAW("%sPackage Through raw area refused, len = %d\n", kErr, area[0]);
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
  if (tiv_count > kMaxCount || beacon_count > kMaxCount) {
    LOG_RAW("%sPackage Through refused: %d tag and %d beacon entries\n", kErr, tiv_count, beacon_count);
    return -1;
  }
  char version[6];
  CParametersConfig::GetInstance()->GetSoftWareVersionNew(version);
  m_config_protocol->CopyHeaderThrough(buf);
  CDataConvertUtil::Uint64ToBytes8(m_config_protocol->NextFrameSeq(), buf + kOffSeq);
  int pos;
  if (static_cast<unsigned char>(version[2]) >= 0x80 || static_cast<unsigned char>(version[3]) >= 0x80) {
    buf[kOffFrameType] = static_cast<char>(kFrameTypeRequestShort);
    buf[18] = 0;
    buf[kOffShortCode] = static_cast<char>(zor_lora::kCodeDataUpload);
    buf[kOffShortSubcode] = 0;
    buf[kOffShortProtVersion] = static_cast<char>(kProtVersion);
    pos = kOffShortProtVersion + 1;
  } else {
    buf[kOffFrameType] = static_cast<char>(kFrameTypeRequest);
    buf[18] = 0;
    std::memcpy(buf + kOffMac, m_gateway_mac, sizeof m_gateway_mac);
    CDataConvertUtil::Uint32ToBytes2(CParametersConfig::GetInstance()->GetSocketConnectID(zor_lora::kUploadSocketKey),
                                     buf + kOffConnectId);
    buf[kOffCode] = static_cast<char>(zor_lora::kCodeDataUpload);
    buf[kOffSubcode] = 0;
    buf[kOffProtVersion] = static_cast<char>(kProtVersion);
    pos = kOffProtVersion + 1;
  }
  Writer w(buf, pos);
  w.U8((tiv_count > 0 ? 1 : 0) + (beacon_count > 0 ? 1 : 0));
  auto group = [&](int type, int count, unsigned sum, bool tiv_area) {
    if (count == 0) return;
    w.U8(type);
    w.U8(static_cast<int>(sum & 0xFF));
    w.U8(count);
    int index = 0;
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
  len = w.pos();
  LOG_RAW("%sBefore Encrypt Package Through data = %s    len = %d\n", kDbg,
          CDataConvertUtil::BytesToHexString(buf, len).c_str(), len);
  return 0;
}

int CPacketProtocolZorLora::PackageTivAndBeaconsThrough(const std::vector<CTivInfo> &tivs, char *buf, int &len) {
  int ret = BuildTivAndBeaconsThrough(tivs, buf, len);
  if (ret != 0) return ret;
  CAES::AES_CBC_encrypt_Datas(buf, &len, zor_lora::kUploadSocketKey);
  return 0;
}
