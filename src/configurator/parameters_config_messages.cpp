// Platform messages that the settings store builds on its own codec (run
// message, status reply, server time request),
// the evidence record of an end-device frame, and the update of the outer
// and inner server addresses.

#include <cstring>
#include <string>

#include "configurator/asynchronous_send_queue.h"
#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "configurator/platform_link_constants.h"
#include "configurator/zor_lora_hooks.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "zor_lora/report_records.h"

using namespace platform_link;

namespace {

constexpr int kRunMessageBufLen = 256;
constexpr int kTimeRequestLen = 30;
constexpr int kHeartAddressMinLen = 10;
constexpr unsigned char kSimCard1 = 1;
// The evidence record's own length byte counts the frame and its four framing bytes.
constexpr uint32_t kEvidenceOverhead = 4;
constexpr uint32_t kEvidenceMaxFrameLen = 255 - kEvidenceOverhead;

// The fields from uwb_synchronous_source to the closing zero, the same in the
// run messages and the status reply; returns the position after them.
int PutSynchronousTail(char *out, int pos, const CUWBInfo &info) {
  out[pos++] = static_cast<char>(info.uwb_synchronous_source.load());
  out[pos++] = static_cast<char>(info.uwb_synchronous_status.load());
  PutBe16(out + pos, info.uwb_timestamp_high.load());
  PutBe16(out + pos + 2, info.uwb_timestamp_middle.load());
  PutBe16(out + pos + 4, info.uwb_timestamp_low.load());
  pos += 6;
  out[pos++] = static_cast<char>(info.uwb_ibeacon_white_list_version.load());
  out[pos++] = static_cast<char>(info.uwb_tdoa_locate_beacon_min.load());
  out[pos++] = static_cast<char>(info.uwb_toa_locate_beacon_max.load());
  out[pos++] = static_cast<char>(info.uwb_wq_locate_beacon_max.load());
  out[pos++] = static_cast<char>(info.uwb_wifi_switch.load());
  out[pos++] = 0x00;
  return pos;
}

// The fields from uwb_bat_info to the closing zero, the same in both run
// message layouts; returns the position after them.
int PutRunMessageTail(char *out, int pos, const CUWBInfo &info) {
  out[pos++] = static_cast<char>(info.uwb_bat_info.load());
  out[pos++] = static_cast<char>(info.uwb_gateway_work_mode.load());
  out[pos++] = static_cast<char>(info.uwb_ch_busy.load());
  const unsigned words[] = {
      info.uwb_no_data_restart_cnt.load(),     info.uwb_direct_bro_err_cnt.load(),
      info.uwb_ap_restart_zor_cnt.load(),      info.uwb_zor_restart_ap_cnt.load(),
      info.uwb_config_8251_restart_cnt.load(), info.uwb_8251_4h_restart_cnt.load(),
      info.uwb_Config_key2_high.load(),        info.uwb_Config_key2_middle.load(),
      info.uwb_Config_key2_low.load(),         info.uwb_ap_reset_times.load(),
  };
  for (unsigned w : words) {
    PutBe16(out + pos, w);
    pos += 2;
  }
  return PutSynchronousTail(out, pos, info);
}

}  // namespace

// Common head of the store's messages: the long header on the store's codec,
// with the store's own MAC. advance: how far the frame counter moves (the
// status reply moves it by two but carries the first of the two numbers).
static void WriteStoreHead(CConfigProtocol *codec, unsigned char mode, const unsigned char *mac, char *out,
                           unsigned char frame_type, unsigned char code, unsigned char subcode,
                           uint64_t advance = 1) {
  codec->WriteLongHeader(out, mode, false, frame_type, code, subcode);
  if (advance > 1) codec->m_frame_seq.fetch_add(advance - 1);
  std::memcpy(out + kOffMac, mac, kDeviceMacSize);
}

int CParametersConfig::UWBBeaconRunMessageReport() {
  char out[kRunMessageBufLen];
  std::memset(out, 0, sizeof out);
  unsigned char mac[kDeviceMacSize];
  GetDeviceMac(reinterpret_cast<char *>(mac));
  WriteStoreHead(m_config_protocol, GetAESKeyRequest(), mac, out, kFrameTypeRequest, CODE_RUN_MESSAGE, GET_REQUEST);
  CUWBInfo &info = ActiveInfo();
  out[kLongHeaderLen] = static_cast<char>(m_using_net_mode.load());

  bool with_4g = info.uwb_4G_on.load() != 0;
  int pos = kLongHeaderLen + 1;
  if (with_4g) {
    unsigned char card = m_card_number.load();
    RefreshRunMessage4GInfo(card);
    out[pos++] = static_cast<char>(info.uwb_4G_on.load());
    char iccid[kIccidMax];
    char operator_code = 0;
    Get4GInfoICCID(card, iccid, &operator_code);
    signed char rssi = Get4GInfoRSSI(card);
    out[pos++] = static_cast<char>(Get4GInfoCardOnOffFlag(card));
    out[pos++] = operator_code;
    out[pos++] = static_cast<char>(rssi);
    out[pos++] = static_cast<char>(GetCNSMODValue(card) & 0xFF);
    out[pos++] = 0x00;
    LOG_INF("4GInfoRSSI: %d\r\n", rssi);
  } else {
    out[pos++] = 0x00;
  }

  // The channel state is refreshed and persisted at every run message.
  CZorLoraHooks *radio = GetZorLoraHooks();
  unsigned char busy = radio != nullptr ? radio->GetChannelBusyState() : 0;
  info.uwb_ch_busy.store(busy);
  WriteUWBChBusy(busy);

  pos = PutRunMessageTail(out, pos, info);
  LOG_INF(" Before Encrypt Get UWB Status len = %d , datas:%s\r\n", pos, zorlog::HexDump(out, pos).c_str());
  char *frame = new char[pos];
  std::memcpy(frame, out, static_cast<size_t>(pos));
  CAsynchronousSendQueue::GetInstance()->PushBackSend(frame, pos);
  return 0;
}

// The modem queries of a run message: the RSSI always, the other three only
// until each was answered once, or all again after a modem reset.
void CParametersConfig::RefreshRunMessage4GInfo(unsigned char card) {
  Read4GInfoFromSIM("AT+CSQ\r\n", card);
  static const char *const kQueries[] = {"ate0\r\n", "AT+CPIN?\r\n", "AT+CNSMOD?\r\n"};
  bool reset = CheckIsReset4GMode() == 1;
  if (reset) ClearIsReset4GMode();
  for (int i = 0; i < 3; ++i) {
    if (reset || m_run_message_query_flags[i].load() != 1)
      m_run_message_query_flags[i].store(Read4GInfoFromSIM(kQueries[i], card));
  }
}

int CParametersConfig::GetUWBBeaconStatus(char *out, int &len) {
  unsigned char mac[kDeviceMacSize];
  GetDeviceMac(reinterpret_cast<char *>(mac));
  WriteStoreHead(m_config_protocol, GetAESKeyRequest(), mac, out, kFrameTypeReply, CODE_UWB_STATUS, GET_RESPOND, 2);
  CUWBInfo &info = ActiveInfo();
  char address[kSendIpSnifferCharsSize];
  info.GetSendIpSnifferChars(address);
  address[kSendIpSnifferCharsSize - 1] = 0;
  int l = static_cast<int>(strnlen(address, kSendIpSnifferCharsSize - 1));
  int pos = kLongHeaderLen;
  out[pos++] = static_cast<char>(l);
  std::memcpy(out + pos, address, static_cast<size_t>(l));
  pos += l;
  PutBe16(out + pos, info.uwb_send_port_sniffer.load());
  PutBe16(out + pos + 2, info.uwb_send_fre_sniffer.load());
  pos += 4;
  out[pos++] = static_cast<char>(info.uwb_station_type.load());
  out[pos++] = 0x00;
  out[pos++] = 0x00;
  out[pos++] = static_cast<char>(info.uwb_4G_on.load());
  if (info.uwb_4G_on.load() != 0) {
    char iccid[kIccidMax];
    char operator_code = 0;
    int n = Get4GInfoICCID(kSimCard1, iccid, &operator_code);
    if (n < 0) n = 0;
    if (n > kIccidMax) n = kIccidMax;
    signed char rssi = Get4GInfoRSSI(kSimCard1);
    out[pos++] = static_cast<char>(Get4GInfoCardOnOffFlag(kSimCard1));
    out[pos++] = operator_code;
    out[pos++] = static_cast<char>(rssi);
    out[pos++] = static_cast<char>(GetCNSMODValue(kSimCard1) & 0xFF);
    out[pos++] = 0x00;
    out[pos++] = static_cast<char>(n);
    std::memcpy(out + pos, iccid, static_cast<size_t>(n));
    pos += n;
    LOG_INF("4GInfoRSSI: %d\r\n", rssi);
  }
  out[pos++] = static_cast<char>(m_ethernet_or_4g_net.load());
  out[pos++] = static_cast<char>(info.uwb_gateway_auto_close_mode.load());
  out[pos++] = static_cast<char>(info.uwb_gateway_work_mode.load());
  PutBe16(out + pos, info.uwb_gateway_number.load());
  pos += 2;
  out[pos++] = static_cast<char>(info.uwb_ble_broadcast_power.load());
  PutBe16(out + pos, info.uwb_ble_broadcast_interval.load());
  pos += 2;
  out[pos++] = static_cast<char>(info.uwb_ble_broadcast_channel_mode.load());
  out[pos++] = static_cast<char>(info.uwb_ble_data_communicate_channel.load());
  uint32_t addr = info.uwb_ble_data_communicate_addr.load();
  PutBe16(out + pos, addr >> 16);
  PutBe16(out + pos + 2, addr & 0xFFFF);
  pos += 4;
  out[pos++] = static_cast<char>(info.uwb_ble_data_communicate_rate.load());
  PutBe16(out + pos, info.uwb_cell_number.load());
  pos += 2;
  pos = PutSynchronousTail(out, pos, info);
  len = pos;
  LOG_INF(" Before Encrypt Get UWB Status len = %d , datas:%s\r\n", len, zorlog::HexDump(out, len).c_str());
  return 0;
}

int CParametersConfig::GetServerUtcReqThrough(char *out, int &len) {
  unsigned char mac[kDeviceMacSize];
  GetDeviceMac(reinterpret_cast<char *>(mac));
  WriteStoreHead(m_config_protocol, GetAESKeyRequest(), mac, out, kFrameTypeRequest, CODE_SERVER_UTC, GET_REQUEST);
  len = kTimeRequestLen;
  return 0;
}

void CParametersConfig::UWBBeaconEvidenceReport(const unsigned char *frame, uint32_t frame_len, unsigned char rssi,
                                                unsigned char last) {
  // The record's 8-bit length byte cannot count a longer frame; it is refused
  // instead of being uploaded with a wrapped length.
  if (frame == nullptr || frame_len > kEvidenceMaxFrameLen) {
    LOG_ERR(" Evidence report refused, frame length %u does not fit the record\r\n", frame_len);
    return;
  }
  unsigned char record[255];
  record[0] = 0x00;
  record[1] = static_cast<unsigned char>(frame_len);
  std::memcpy(record + 2, frame, frame_len);
  record[2 + frame_len] = rssi;
  record[3 + frame_len] = last;
  uint32_t n = frame_len + kEvidenceOverhead;

  CTivInfo tiv;
  tiv.m_uwb_raw[0] = static_cast<unsigned char>(n);
  std::memcpy(tiv.m_uwb_raw + 1, record, n);
  LOG_INF(" Push datas: %s, length = %d\r\n", zorlog::HexDump(record, static_cast<int>(n)).c_str(),
          static_cast<int>(n));
  CZorLoraHooks *radio = GetZorLoraHooks();
  if (radio == nullptr || radio->PushTivInfo(tiv) < 0) LOG_ERR(" Push datas failed, no record buffer\r\n");
}

// ---------------------------------------------------------------- server address update

int CParametersConfig::UnpackageHeartSendAddr(const char *payload, const int &len) {
  if (len < kHeartAddressMinLen) {
    LOG_ERR(" In Unpackage heart address , in_len < 10!\r\n");
    return -1;
  }
  const unsigned char *p = reinterpret_cast<const unsigned char *>(payload);
  // Both lengths are checked against the payload before anything is stored,
  // so a refused command leaves the addresses as they were.
  int l1 = p[0];
  if (1 + l1 + 3 > len) {
    LOG_ERR(" In Unpackage heart address , outer address length %d runs past %d bytes!\r\n", l1, len);
    return -1;
  }
  int l2 = p[3 + l1];
  if (l1 + l2 + 6 > len) {
    LOG_ERR(" In Unpackage heart address , inner address length %d runs past %d bytes!\r\n", l2, len);
    return -1;
  }

  std::string outer;
  std::string inner;
  {
    std::lock_guard<std::mutex> lock(m_value_mutex);
    std::memset(m_server_ip_outer_chars, 0, sizeof m_server_ip_outer_chars);
    std::memcpy(m_server_ip_outer_chars, p + 1, static_cast<size_t>(l1));
    std::memcpy(m_server_port_outer_pending_bytes, p + 1 + l1, 2);
    outer = m_server_ip_outer_chars;
    std::memset(m_server_ip_inner_chars, 0, sizeof m_server_ip_inner_chars);
    std::memcpy(m_server_ip_inner_chars, p + 4 + l1, static_cast<size_t>(l2));
    std::memcpy(m_server_port_inner_bytes, p + 4 + l1 + l2, 2);
    inner = m_server_ip_inner_chars;
  }
  unsigned port_outer = p[1 + l1] * 256u + p[2 + l1];
  unsigned port_inner = p[4 + l1 + l2] * 256u + p[5 + l1 + l2];
  SetServerIPOuter(outer);
  SetServerPortOuter(port_outer);
  SetServerIPInner(inner);
  SetServerPortInner(port_inner);
  return 0;
}
