// Command dispatcher of the platform link and its handlers. Every operation
// here runs on the receive thread; replies are built into the caller's buffer,
// which the receive thread completes with the link's connection ID, encrypts
// and sends on the link the command came from.

#include "configurator/config_protocol_commands.h"

#include <zmq.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "configurator/platform_link_constants.h"
#include "configurator/settings_keys.h"
#include "configurator/zor_lora_hooks.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "zor_lora/uwb_info.h"
#include "zor_lora/zor_lora_messages.h"

using namespace platform_link;
using platform_link::GET_REQUEST;
using platform_link::GET_RESPOND;
using platform_link::kFrameTypeReply;
using platform_link::kLongHeaderLen;
using platform_link::kOffShortCode;
using platform_link::kOffShortProtVersion;
using platform_link::kOffShortSubcode;
using platform_link::kShortHeaderLen;

namespace {

// Frames with prot_version 0, 1 or 2 go on to their handler; 3 and above are logged by the
// dispatcher and dropped before it.
constexpr unsigned char kProtVersionMax = 2;

// The cast matters where plain char is signed: a byte 0x90 would otherwise read as -112 and spoil
// the shifts, comparisons and lengths made from it.
unsigned U8(const char *p, int i) { return static_cast<unsigned char>(p[i]); }

// Needs the store's active record to exist already, since both pointers are followed as they are.
CUWBInfo &Active(CParametersConfig *store) { return *store->GetParamterZorLoraPtr()->m_uwb_info; }

// With no radio object registered this does nothing. The handlers call it after they have saved
// their settings, so the settings stay stored in that case.
void UpdateRadio() {
  if (CZorLoraHooks *radio = GetZorLoraHooks()) radio->update_zor_parameter();
}

// One field of the radio parameter command: its place in the payload, its
// validity bit, its settings key and, for the beacon settings that also travel
// to the devices inside the gateway parameter block, its bits there.
struct WirelessField {
  // Counted from the start of the payload, which sits behind the 22-byte short header: offset 4 is
  // byte 26 of the frame.
  int offset;
  int size;  // 1, 2 or 4 bytes, big-endian
  int valid_byte;
  // Counted from the least significant bit. A clear bit refuses the whole command, it does not
  // mark the field as optional.
  int valid_bit;
  // Used in the log lines alone; changing it does not touch the stored settings.
  const char *word;
  // For the 4-byte field this is the key of the high half; ApplyWirelessField names the key of the
  // low half itself.
  SettingsKeyId key;
  int max;         // the largest value taken; -1: any
  // Byte index inside the gateway parameter block. With -1 the value stays out of that block and
  // goes to the record and the settings key alone.
  int param_byte;  // -1: none
  // Given in its final position, so it has to agree with param_shift: 0x1C covers bits 2 to 4 and
  // goes with a shift of 2.
  uint8_t param_mask;
  // Moves the value under the mask: 5 shifted by 2 is 0x14, which lies inside 0x1C.
  int param_shift;
};

// In the order they are applied: the eight bits of byte 3, then bits 0..3 of byte 2.
const WirelessField kWirelessFields[] = {
    {4, 2, 3, 0, "gatewaynumber", SettingsKeyId::uwb_gateway_number, -1, -1, 0, 0},
    {6, 1, 3, 1, "ble_bro_power", SettingsKeyId::uwb_ble_broadcast_power, -1, -1, 0, 0},
    {7, 2, 3, 2, "ble_bro_interval", SettingsKeyId::uwb_ble_broadcast_interval, -1, -1, 0, 0},
    {9, 1, 3, 3, "Broadcast_Freq_Mode", SettingsKeyId::uwb_ble_broadcast_channel_mode, -1, -1, 0, 0},
    {10, 1, 3, 4, "Data_Comm_Freq", SettingsKeyId::uwb_ble_data_communicate_channel, -1, -1, 0, 0},
    {11, 4, 3, 5, "Data_Comm_Access_Addr", SettingsKeyId::uwb_ble_data_communicate_addr_high, -1, -1, 0, 0},
    {15, 1, 3, 6, "Data_Comm_Rate", SettingsKeyId::uwb_ble_data_communicate_rate, -1, -1, 0, 0},
    {16, 2, 3, 7, "Cell_Number", SettingsKeyId::uwb_cell_number, -1, -1, 0, 0},
    {18, 1, 2, 0, "ibeacon_white_list_version", SettingsKeyId::uwb_ibeacon_white_list_version, kWhiteListVersionMax,
     kGatewayParamStatusByte, 0x1C, 2},
    {19, 1, 2, 1, "TDOALocateBeaconMin", SettingsKeyId::uwb_tdoa_locate_beacon_min, -1, kGatewayParamTdoaByte, 0x0F, 0},
    {20, 1, 2, 2, "TDOALocateBeaconMax", SettingsKeyId::uwb_toa_locate_beacon_max, -1, kGatewayParamToaWqByte, 0xF0, 4},
    {21, 1, 2, 3, "WQLocateBeaconMax", SettingsKeyId::uwb_wq_locate_beacon_max, -1, kGatewayParamToaWqByte, 0x0F, 0},
};

// Stores the field's value in the active record and persists it at once.
void ApplyWirelessField(CParametersConfig *store, CUWBInfo &info, const WirelessField &f, uint32_t v) {
  // The size decides the way of storing: one 4-byte value needs two keys, while 1 and 2 byte
  // values fit one.
  if (f.size == 4) {
    // One value in the record, persisted as two 16-bit keys: the high half, then the low one.
    store->SaveUWBBleCommAddr(v);
    // For 0x12345678 this key gets 0x1234 and the next one 0x5678. Whoever loads the address has
    // to join them in the same order.
    store->WriteSettingsKey(f.key, v >> 16);
    store->WriteSettingsKey(SettingsKeyId::uwb_ble_data_communicate_addr_low, v & 0xFFFF);
  } else {
    // The record in memory is changed first and the persistent key second, both with the same
    // value.
    store->SaveSettingsKey(f.key, v);
    store->WriteSettingsKey(f.key, v);
  }
  // Applies to the last four rows of the table. The shifted value is cut to one byte: 0x1A with a
  // shift of 4 gives 0x1A0 and leaves 0xA0.
  if (f.param_byte >= 0)
    GatewayParamUpdateBits(info.uwb_gateway_param, f.param_byte, f.param_mask,
                           static_cast<uint8_t>(v << f.param_shift));
}

// How a command's reply is laid out (bytes from 30 on).
enum class ReplyShape {
  // Reply() returns at once for this shape and leaves outlen as it was.
  kNone,            // no reply
  // Reply() must not write here either, or it would replace the length the settings store has set.
  kBuiltByHandler,  // the status reply, built whole by the settings store
  // Carries no result, so success and failure look the same to the platform.
  kHeaderOnly,      // 30 bytes
  // 31 bytes in all on success, 33 on failure.
  kResultFirst,     // 1 | 0, 1, error code
  // 32 bytes in all on success, 34 on failure.
  kZeroThenResult,  // 0, 1 | 0, 0, 1, error code
  // 32 bytes either way, with no place for an error code.
  kResultAndZero,   // 1, 0 | 0, 0
  // 31 bytes plus the echo, which is cut when it would not fit the reply buffer.
  kResultThenEcho,  // result byte, then bytes of the request
};

// Where the command's info line is logged.
enum class InfoLine {
  kBeforeHandler,  // after the header checks
  // A frame refused for its prot_version therefore still leaves its info line in the log.
  kBeforeVersion,  // before the prot_version check
  // A row with this value relies on its handler calling LogCommandInfo; the dispatcher prints
  // nothing for it.
  kInHandler,      // by the handler, at its place in the command
};

// Both version texts must take exactly one integer, the prot_version, because the dispatcher
// passes them on as the format string.
constexpr const char *kVersionLineA = " Uknow prot_version = %d\r\n";
constexpr const char *kVersionLineB = "Uknow prot_version = %d\r\n";

// The three fixed-length reply shapes.
int ReplyResultFirst(char *out, bool ok, unsigned char err) {
  // The returned length counts from byte 0 of the frame, header included. On success the err
  // argument is ignored and the frame ends right after byte 30.
  if (ok) {
    out[kLongHeaderLen] = 1;
    return kLongHeaderLen + 1;
  }
  out[kLongHeaderLen] = 0;
  out[kLongHeaderLen + 1] = 1;
  out[kLongHeaderLen + 2] = static_cast<char>(err);
  return kLongHeaderLen + 3;
}

// With err 3 a failure puts 0, 0, 1, 3 at bytes 30 to 33 and returns 34; a success puts 0, 1 and
// returns 32. The header must be written separately, as Reply() does.
int ReplyZeroThenResult(char *out, bool ok, unsigned char err) {
  out[kLongHeaderLen] = 0;
  if (ok) {
    out[kLongHeaderLen + 1] = 1;
    return kLongHeaderLen + 2;
  }
  out[kLongHeaderLen + 1] = 0;
  out[kLongHeaderLen + 2] = 1;
  out[kLongHeaderLen + 3] = static_cast<char>(err);
  return kLongHeaderLen + 4;
}

// Takes no error code, so one handed to Reply() for a row of this shape is lost.
int ReplyResultAndZero(char *out, bool ok) {
  out[kLongHeaderLen] = ok ? 1 : 0;
  out[kLongHeaderLen + 1] = 0;
  return kLongHeaderLen + 2;
}

// Copies an echo behind the reply's first payload byte, cut so that the reply
// and its padding fit the reply buffer.
int ReplyWithEcho(char *out, unsigned char first, const char *data, int n) {
  out[kLongHeaderLen] = static_cast<char>(first);
  // Space left after the header and the first payload byte. A longer echo is shortened rather than
  // refused, so the platform may get back fewer bytes than it sent.
  int room = kFramePlainMax - (kLongHeaderLen + 1);
  if (n > room) n = room;
  // The test also covers the defaults of Reply(), a null echo of length 0, for which memcpy must
  // not be called.
  if (n > 0) std::memcpy(out + kLongHeaderLen + 1, data, static_cast<size_t>(n));
  return kLongHeaderLen + 1 + (n > 0 ? n : 0);
}

}  // namespace

// One command: the SUBCODE it needs, its log lines (the info line prints the
// SUBCODE, the socket_key and the prot_version, the wrong-SUBCODE line the
// SUBCODE and the socket_key), its reply and its handler.
struct CConfigProtocol::CommandRow {
  // The lookup key. FindCommandRow stops at the first match, so a second row with the same code
  // would never be reached.
  unsigned char code;
  // In the table the GET_RESPOND rows take answers and have no reply of their own; the GET_REQUEST
  // rows take commands from the platform.
  unsigned char subcode;
  // Passed to the logger as the format, so it must take three integers in exactly this order.
  const char *info;
  // Gets two integers. A text may use just the first, as the AES row does, but must not ask for
  // more.
  const char *wrong_subcode;
  const char *version_line;
  InfoLine info_line;
  // Read by Reply(), which a handler still has to call itself; setting a shape here does not send
  // anything.
  ReplyShape reply;
  void (CConfigProtocol::*handler)(CommandFrame &f);
};

// One received frame on its way through its command's handler.
struct CConfigProtocol::CommandFrame {
  // Refers into the static table, so it stays valid for as long as the frame is handled.
  const CommandRow &row;
  char *in;  // the whole frame
  int len;
  // Points into the receive buffer, so anything that outlives the call has to be copied, as
  // SendNetCmd does.
  const char *payload;  // behind the short header
  // Frame length minus the 22 header bytes. It can be 0, but not negative, because the dispatcher
  // refuses shorter frames first.
  int plen;
  char *out;
  // The caller's own variable. Nothing here resets it, so a handler that returns without a reply
  // leaves the value the caller put in.
  int &outlen;
  char socket_key;
  // Already equal to the row's subcode when a handler runs; kept for the info line.
  unsigned char subcode;
  unsigned char version;
};

// A new command needs a row here and a handler. The order of rows has no effect as long as the
// codes differ. The handler column decides what runs, and the reply column decides how that
// handler's Reply() call is laid out.
const CConfigProtocol::CommandRow CConfigProtocol::kCommandRows[] = {
    {CODE_DATA_UPLOAD, GET_RESPOND, " In Data Upload GET Respond = %d, socket_key = %d, prot_version = %d\r\n",
     " In Data Upload GET Respond Error = %d, socket_key = %d\r\n", kVersionLineA, InfoLine::kBeforeHandler,
     ReplyShape::kNone, &CConfigProtocol::HandleInfoOnly},
    {CODE_HEART_BEAT, GET_RESPOND, " In Heart Beat GET Respond = %d, socket_key = %d, prot_version = %d\r\n",
     " In Heart Beat GET Respond Error = %d, socket_key = %d\r\n", kVersionLineA, InfoLine::kBeforeHandler,
     ReplyShape::kNone, &CConfigProtocol::HandleHeartBeat},
    {CODE_RUN_MESSAGE, GET_RESPOND, " In UWB run message  GET Respond = %d, socket_key = %d, prot_version = %d\r\n",
     " In UWB Run Message GET Respond Error = %d, socket_key = %d\r\n", kVersionLineA, InfoLine::kInHandler,
     ReplyShape::kNone, &CConfigProtocol::HandleRunMessage},
    {CODE_UWB_BOOTLOADER, GET_RESPOND,
     " In UWB Bootloader GET Respond = %d, socket_key = %d, prot_version = %d\r\n",
     " In Bootloader GET Respond Error = %d, socket_key = %d\r\n", kVersionLineA, InfoLine::kBeforeHandler,
     ReplyShape::kNone, &CConfigProtocol::HandleInfoOnly},
    {CODE_END_DEVICE_FIRMWARE, GET_RESPOND,
     " In end device firmware GET Respond = %d, socket_key = %d, prot_version = %d\r\n",
     " In end device firmware GET Respond Error = %d, socket_key = %d\r\n", kVersionLineA, InfoLine::kBeforeHandler,
     ReplyShape::kNone, &CConfigProtocol::HandleEndDeviceFirmware},
    {CODE_SERVER_UTC, GET_RESPOND, " In SERVER UTC GET Respond = %d, socket_key = %d, prot_version = %d\r\n",
     " In SERVER UTC GET Respond Error = %d, socket_key = %d\r\n", kVersionLineA, InfoLine::kBeforeHandler,
     ReplyShape::kNone, &CConfigProtocol::HandleServerUtc},
    {CODE_UWB_STATUS, GET_REQUEST, " In UWB Status GET Request = %d, socket_key = %d, prot_version = %d\r\n",
     " In Zor Status GET Request Error = %d, socket_key = %d\r\n", kVersionLineA, InfoLine::kBeforeHandler,
     ReplyShape::kBuiltByHandler, &CConfigProtocol::HandleUwbStatus},
    {CODE_SEND_DESTINATION, GET_REQUEST,
     " In UWB Config datas send destination GET Request = %d, socket_key = %d, prot_version = %d\r\n",
     "In Zor Config datas send destination GET Request Error = %d, socket_key = %d\r\n", kVersionLineB,
     InfoLine::kInHandler, ReplyShape::kResultAndZero, &CConfigProtocol::HandleSendDestination},
    {CODE_CONFIG_WIRELESS, GET_REQUEST,
     "In UWB Config Wireless GET Request =%d , socket_key = %d, prot_version = %d\r\n",
     "In Zor Config Wireless GET Request Error = %d, socket_key = %d\r\n", kVersionLineB, InfoLine::kBeforeHandler,
     ReplyShape::kZeroThenResult, &CConfigProtocol::HandleConfigWireless},
    {CODE_CONFIG_WORK_MODE, GET_REQUEST,
     "In UWB Config Work Mode GET Request = %d, socket_key = %d, prot_version = %d\r\n",
     "In Zor Config Work Mode GET Request Error = %d, socket_key = %d\r\n", kVersionLineB, InfoLine::kBeforeHandler,
     ReplyShape::kZeroThenResult, &CConfigProtocol::HandleConfigWorkMode},
    {CODE_CONFIG_MULTI_TERMINAL_PARAM, GET_REQUEST,
     "In UWB Config CODE_CONFIG_MULTI_TERMINAL_PARAM GET Request = %d, tsocket_key = %d, prot_version = %d\r\n",
     "In UWB Config CODE_CONFIG_MULTI_TERMINAL_PARAM GET Request Error = %d, socket_key = %d\r\n", kVersionLineB,
     InfoLine::kBeforeHandler, ReplyShape::kResultFirst, &CConfigProtocol::HandleMultiTerminalParam},
    {CODE_CLOSE_CONFIG_WIRELESS, GET_REQUEST,
     "In Close Config Wireless GET Request = %d, socket_key = %d, prot_version = %d\r\n",
     "In Close Config Wireless GET Request Error = %d, tsocket_key = %d\r\n", kVersionLineB, InfoLine::kBeforeHandler,
     ReplyShape::kResultFirst, &CConfigProtocol::HandleCloseConfigWireless},
    {CODE_CONFIG_BOOTLOADER, GET_REQUEST,
     "In Config Bootloader GET Request = %d, socket_key = %d\xEF\xBC\x8C prot_version = %d\r\n",
     "In Config Bootloader GET Request Error = %d, tsocket_key = %d\r\n", kVersionLineB, InfoLine::kBeforeHandler,
     ReplyShape::kHeaderOnly, &CConfigProtocol::HandleConfigBootloader},
    {CODE_ACK_TERMINAL, GET_REQUEST,
     "In UWB In Ack Terminal GET Request  = %d, tsocket_key = %d, prot_version = %d\r\n",
     "In UWB Config Ack Terminal GET Request Error = %d, socket_key = %d\r\n", kVersionLineB, InfoLine::kBeforeHandler,
     ReplyShape::kNone, &CConfigProtocol::HandleAckTerminal},
    {CODE_MAC_CMD, GET_REQUEST, "In UWB Config CODE_MAC_CMD GET Request = %d, tsocket_key = %d, prot_version = %d\r\n",
     "In UWB Config CODE_MAC_CMD GET Request Error = %d, socket_key = %d\r\n", kVersionLineB, InfoLine::kBeforeHandler,
     ReplyShape::kResultThenEcho, &CConfigProtocol::HandleMacCmd},
    {CODE_CONFIG_NET_WORK_MODE, GET_REQUEST,
     "In UWB Config Net Work Mode GET Request = %d, socket_key = %d, prot_version = %d\r\n",
     " In UWB Config Net Work Mode GET Request Error = %d, socket_key = %d\r\n", kVersionLineA,
     InfoLine::kBeforeVersion, ReplyShape::kResultFirst, &CConfigProtocol::HandleNetWorkMode},
    {CODE_AP_REBOOT, GET_REQUEST, "In UWB Config AP Reboot GET Request = %d, socket_key = %d, prot_version = %d\r\n",
     " In Reboot AP Request Error = %d, socket_key = %d\r\n", kVersionLineA, InfoLine::kBeforeHandler,
     ReplyShape::kResultAndZero, &CConfigProtocol::HandleApReboot},
    {CODE_AP_SYSTEM_UPGRADE, GET_REQUEST,
     " In UWB Config AP System GET Request = %d, socket_key = %d, prot_version = %d\r\n",
     " In Config AP System Upgrade GET Request Error = %d, socket_key = %d\r\n", kVersionLineA,
     InfoLine::kBeforeHandler, ReplyShape::kHeaderOnly, &CConfigProtocol::HandleApSystemUpgrade},
    {CODE_CONFIG_AES, GET_REQUEST, " Config AES GET Request = %d, socket_key = %d, prot_version = %d\r\n",
     " Config AES GET Request Error:%d\r\n", kVersionLineA, InfoLine::kBeforeHandler, ReplyShape::kHeaderOnly,
     &CConfigProtocol::HandleConfigAes},
    {CODE_HEART_ADDRESS, GET_REQUEST,
     " In UWB Config datas heart address GET Request = %d, socket_key = %d, prot_version = %d\r\n",
     " In UWB Config datas heart address GET Request Error = %d, socket_key = %d\r\n", kVersionLineB,
     InfoLine::kBeforeHandler, ReplyShape::kResultThenEcho, &CConfigProtocol::HandleHeartAddress},
    {CODE_CONFIG_WIFI, GET_REQUEST, " In UWB Config WIFI , GET Request = %d, socket_key = %d, prot_version = %d\r\n",
     " In UWB Config WIFI , GET Request Error = %d, socket_key = %d\r\n", kVersionLineB, InfoLine::kBeforeHandler,
     ReplyShape::kResultFirst, &CConfigProtocol::HandleConfigWifi},
};

const CConfigProtocol::CommandRow *CConfigProtocol::FindCommandRow(unsigned char code) {
  for (const CommandRow &row : kCommandRows)
    if (row.code == code) return &row;
  // Null means an unknown CODE; the dispatcher logs it and gives no reply.
  return nullptr;
}

// ---------------------------------------------------------------- helpers

CConfigCommandServices *CConfigProtocol::Services() {
  // Looked up on each call, so services set through SetCommandServices take effect from the next
  // use, and null returns to the process's client.
  return m_command_services != nullptr ? m_command_services : DefaultConfigCommandServices();
}

// Reads the AES mode at the moment of building and writes it as the frame's mode byte, so a
// handler that changes the mode must decide on which side of the change it replies. The header
// also takes the next frame number, so call this once per reply.
int CConfigProtocol::BuildReplyHeader(char *out, unsigned char code) {
  CConfigProtocolSource *src = m_source ? m_source : DefaultConfigProtocolSource();
  WriteLongHeader(out, src->GetAESKeyRequest(), false, kFrameTypeReply, code, GET_RESPOND);
  return kLongHeaderLen;
}

// Hands a copy of an end-device frame to the radio side. The block belongs to
// the receiver once sent; a send that fails frees it here.
int CConfigProtocol::SendNetCmd(unsigned char cmd_index, const char *data, int len) {
  // The message carries a pointer to a heap block, not the bytes themselves, so sender and
  // receiver must live in the same process.
  net_cmd_t msg;
  msg.CmdIndex = cmd_index;
  msg.pad = 0;
  msg.len = static_cast<uint16_t>(len);
  // The radio side frees the block with free().
  msg.data = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(len > 0 ? len : 1)));
  // A length of 0 still asks for one byte, since malloc(0) may return null; null here therefore
  // means that memory ran out.
  if (msg.data == nullptr) {
    LOG_ERR("Send server data to DataInteract thread failed !\r\n");
    return -1;
  }
  // The data lies in the received frame, which belongs to the caller, while the receiver may read
  // the block after this function has returned. Hence the copy.
  std::memcpy(msg.data, data, static_cast<size_t>(len));
  LOG_INF("CmdIndex = %02X, push serial data: %s\r\n", cmd_index, zorlog::HexDump(data, len).c_str());

  // The socket is made on the first command that needs it and then kept. After a failure the
  // member is still null, so the next command tries again. A ZeroMQ socket must not be shared
  // between threads, which holds as long as the dispatcher stays on the receive thread.
  if (m_net_cmd_socket == nullptr) {
    CZorLoraHooks *radio = GetZorLoraHooks();
    void *context = radio != nullptr ? radio->GetZmqContext() : nullptr;
    if (context != nullptr) {
      void *skt = zmq_socket(context, ZMQ_PAIR);
      // An unconnected socket is closed and not kept; keeping it would stop later commands from
      // trying to connect again.
      if (skt != nullptr && zmq_connect(skt, kEndpointDataFrmNet) != 0) {
        zmq_close(skt);
        skt = nullptr;
      }
      m_net_cmd_socket = skt;
    }
  }
  // No socket counts as a failed send, so both cases share the clean-up below. With flag 0 a PAIR
  // socket waits while it cannot queue the message, which holds up the receive thread.
  int sent = m_net_cmd_socket != nullptr ? zmq_send(m_net_cmd_socket, &msg, sizeof msg, 0) : -1;
  if (sent != static_cast<int>(sizeof msg)) {
    LOG_ERR("Send server data to DataInteract thread failed !\r\n");
    std::free(msg.data);
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------- handlers

int CConfigProtocol::UnpackageUWBWirelessParasThrough(const char *payload, const int &len, unsigned char *err) {
  // The length must match exactly; a longer payload is refused as well as a shorter one, and
  // nothing has been stored at this point.
  if (len != kWirelessPayloadLen) {
    *err = ERR_LENGTH;
    LOG_ERR("Wireless param config data len error!, len:%d\r\n", len);
    return -1;
  }
  LOG_INF("Wireless param config data len ok!\r\n");
  CParametersConfig *store = CParametersConfig::GetInstance();
  CUWBInfo &info = Active(store);
  for (const WirelessField &f : kWirelessFields) {
    // All twelve validity bits must be set. Fields are applied one by one, so those before a
    // refused one stay stored: with 0xFB in byte 3, bit 2 is clear, gatewaynumber and
    // ble_bro_power are already saved, and the command ends at ble_bro_interval with ERR_MV_INDEX.
    int bit = (U8(payload, f.valid_byte) >> f.valid_bit) & 1;
    if (bit == 0) {
      *err = ERR_MV_INDEX;
      LOG_ERR("Wireless param config %s effect_data_mv_Index parsing error , data:%d\r\n", f.word, bit);
      return -1;
    }
    uint32_t v = static_cast<uint32_t>(GetBe(payload + f.offset, f.size));
    // A max of -1 skips this test. Of the table's rows just the white list version has a limit.
    if (f.max >= 0 && v > static_cast<uint32_t>(f.max)) {
      *err = ERR_NOT_EFFECTIVE;
      LOG_ERR("Wireless param config %s is not effective , data:%d \r\n", f.word, static_cast<int>(v));
      return -1;
    }
    ApplyWirelessField(store, info, f, v);
  }
  // Reached when all fields have been applied, so a refused command does not set the state. The
  // relaxed store makes this one write atomic but does not order the field writes around it.
  __atomic_store_n(&info.uwb_gateway_param.config_state, 1, __ATOMIC_RELAXED);
  return 0;
}

int CConfigProtocol::UnpackageUWBWorkModeThrough(const char *payload, const int &len, unsigned char *err) {
  // One byte is enough; further bytes are ignored.
  if (len <= 0) {
    *err = ERR_LENGTH;
    LOG_ERR("Work Mode config data len error!, len:%d\r\n", len);
    return -1;
  }
  unsigned mode = U8(payload, 0);
  // Lets 0, 1, 2 and 4 through. 3 and anything above 4 is refused before the flag, the record or
  // the stored setting changes.
  if (mode > 2 && mode != 4) {
    *err = ERR_NOT_EFFECTIVE;
    LOG_ERR("Work Mode effect_data_mv_Index parsing error!, data:%d\r\n", mode);
    return -1;
  }
  // The link supervision switches the radio off and on only while the flag is set.
  Services()->SetStationWorkModeCheckFlag(mode != 4);
  LOG_INF("Work Mode config data is effective , data:%d\r\n", mode);
  CParametersConfig *store = CParametersConfig::GetInstance();
  store->SaveUWBGateWayWrokMode(static_cast<unsigned char>(mode));
  store->WriteUWBGateWayWrokMode(mode);
  // Comes last, when both the record and the stored setting hold the new mode.
  UpdateRadio();
  return 0;
}

int CConfigProtocol::UnpackageZorLoraSendDestination(const char *payload, const int &len) {
  // Byte 0 gives the length of the address text. An empty payload has no such byte, so it counts
  // as 0 and fails the length test that follows.
  int n = len > 0 ? static_cast<int>(U8(payload, 0)) : 0;
  // The second test makes sure the text and the fields behind it were really received; the length
  // byte alone proves nothing.
  if (len < kSendDestinationMinLen || len < kSendDestinationFixedLen + n) {
    LOG_ERR(" In Unpackage ZorLora SendDestination, in_len < 10!\r\n");
    return -1;
  }
  char chars[kSendIpSnifferCharsSize];
  // The zero fill supplies the end of the text, which is not part of the payload.
  std::memset(chars, 0, sizeof chars);
  std::memcpy(chars, payload + 1, static_cast<size_t>(n));
  std::string text(chars);  // up to the first zero byte
  // Port and frequency follow the text directly, so their place moves with n: with 11 characters
  // the text fills bytes 1 to 11, the port 12 and 13, the frequency 14 and 15.
  unsigned port = GetBe16(payload + 1 + n);
  unsigned freq = GetBe16(payload + 3 + n);
  CParametersConfig *store = CParametersConfig::GetInstance();
  CUWBInfo &info = Active(store);
  info.SetSendIpSniffer(text);
  // Keeps the length byte as received, which can be more than the size of the stored text if that
  // contains a zero byte.
  info.uwb_send_ip_len.store(static_cast<uint8_t>(n));
  info.uwb_send_port_sniffer.store(static_cast<uint16_t>(port));
  info.uwb_send_fre_sniffer.store(static_cast<uint16_t>(freq));
  // The same four values again, now for the persistent settings; the lines above changed the
  // active record alone.
  store->WriteUWBSendIpLen(static_cast<unsigned>(n));
  store->WriteUWBSendIpSniffer(text);
  store->WriteUWBSendPortSniffer(port);
  store->WriteUWBSendFreqSniffer(freq);
  return 0;
}

void CConfigProtocol::LogCommandInfo(const CommandFrame &f) {
  // The order of these arguments is fixed by the info texts in the table.
  LOG_INF(f.row.info, f.subcode, static_cast<int>(f.socket_key), f.version);
}

// Lays the answer out by the row's shape, so handlers pass result, error code and echo without
// knowing byte positions. What a shape has no place for is dropped: err with kResultAndZero and
// kResultThenEcho, and even ok with kHeaderOnly.
void CConfigProtocol::Reply(CommandFrame &f, bool ok, unsigned char err, const char *echo, int echo_len) {
  char *out = f.out;
  switch (f.row.reply) {
    case ReplyShape::kNone:
    case ReplyShape::kBuiltByHandler:
      return;
    case ReplyShape::kHeaderOnly:
      f.outlen = BuildReplyHeader(out, f.row.code);
      return;
    case ReplyShape::kResultFirst:
      BuildReplyHeader(out, f.row.code);
      f.outlen = ReplyResultFirst(out, ok, err);
      return;
    case ReplyShape::kZeroThenResult:
      BuildReplyHeader(out, f.row.code);
      f.outlen = ReplyZeroThenResult(out, ok, err);
      return;
    case ReplyShape::kResultAndZero:
      BuildReplyHeader(out, f.row.code);
      f.outlen = ReplyResultAndZero(out, ok);
      return;
    case ReplyShape::kResultThenEcho:
      BuildReplyHeader(out, f.row.code);
      f.outlen = ReplyWithEcho(out, ok ? 1 : 0, echo, echo_len);
      return;
  }
}

// ---------------------------------------------------------------- one handler per CODE

void CConfigProtocol::HandleInfoOnly(CommandFrame &) {}

// Marks the link the answer came on as alive. The dispatcher has checked SUBCODE and prot_version
// by then, so a frame refused there does not count.
void CConfigProtocol::HandleHeartBeat(CommandFrame &f) { Services()->SetHeartAliveFlag(f.socket_key); }

void CConfigProtocol::HandleRunMessage(CommandFrame &f) {
  Services()->SetRunMessageAliveFlag(f.socket_key);
  // This row is kInHandler, so without this call the info line would be missing.
  LogCommandInfo(f);
}

void CConfigProtocol::HandleEndDeviceFirmware(CommandFrame &f) {
  // The result is dropped: the frame is itself an answer, and its row has no reply to carry a
  // failure.
  UnpackageEndDeviceFirmwareCurlCommand(f.payload, f.plen, f.socket_key);
}

void CConfigProtocol::HandleServerUtc(CommandFrame &f) {
  // Passes the whole frame from byte 0, not the payload, together with the caller's outlen.
  Services()->ServerUtcAnswer(f.in, f.len, f.outlen, f.socket_key);
}

void CConfigProtocol::HandleUwbStatus(CommandFrame &f) {
  // The store fills both the reply and its length, so Reply() is not called here. A negative
  // result is just logged.
  int ret = CParametersConfig::GetInstance()->GetUWBBeaconStatus(f.out, f.outlen);
  if (ret < 0) LOG_ERR(" Handle UWB Status Length Error, ret = %d\r\n", ret);
}

void CConfigProtocol::HandleSendDestination(CommandFrame &f) {
  int ret = UnpackageZorLoraSendDestination(f.payload, f.plen);
  // Logged after the payload has been unpacked, and also when it was refused.
  LogCommandInfo(f);
  // Builds the reply in the buffer without sending it. A refusal shows as 0 in byte 30, with no
  // cause given.
  Reply(f, ret == 0);
  if (ret == 0) {
    LOG_INF("Handle Send Destination Addr Success!\r\n");
  } else {
    // A refused destination does not end the handler: the address update below runs in both cases.
    LOG_ERR("Handle Send Destination  Error, ret = %d\r\n", ret);
  }
  // Link 3 moves before the reply leaves, so a command that came on link 3
  // is answered on the new connection.
  Services()->UpdateDatasDesAddr();
}

void CConfigProtocol::HandleConfigWireless(CommandFrame &f) {
  unsigned char err = 0;
  int ret = UnpackageUWBWirelessParasThrough(f.payload, f.plen, &err);
  if (ret != 0) {
    LOG_ERR("Handle Wireless Error, ret = %d\r\n", ret);
    // A refused command returns before the configuration count changes, although some of its
    // fields may already have been stored.
    Reply(f, false, err);
    return;
  }
  LOG_INF("Handle Wireless Config Success!\r\n");
  Reply(f, true);
  CParametersConfig *store = CParametersConfig::GetInstance();
  // Kept in eight bits, so 255 is followed by 0. Whoever compares counts should test for a
  // difference, not for a larger value.
  unsigned char count = static_cast<unsigned char>(Active(store).uwb_gateway_config_cnt.load() + 1);
  store->SaveUWBGatewayConfigCnt(count);
  store->WriteUWBGatewayConfigCnt(count);
  // Called after the new count is saved and persisted, so settings and count are both in place.
  UpdateRadio();
}

void CConfigProtocol::HandleConfigWorkMode(CommandFrame &f) {
  unsigned char err = 0;
  int ret = UnpackageUWBWorkModeThrough(f.payload, f.plen, &err);
  if (ret == 0) {
    LOG_INF("Handle Wrok Mode Success!\r\n");
  } else {
    LOG_ERR("Handle WorkMode Config Error, ret =%d\r\n", ret);
  }
  // On success err is still 0 and the reply shape leaves it out.
  Reply(f, ret == 0, err);
}

void CConfigProtocol::HandleMultiTerminalParam(CommandFrame &f) {
  // Device type and data length must be there before anything is counted.
  if (f.plen < 2) {
    LOG_ERR("Multi terminal param config data len error!, len:%d\r\n", f.plen);
    Reply(f, false, ERR_LENGTH);
    return;
  }
  CParametersConfig *store = CParametersConfig::GetInstance();
  CUWBInfo &info = Active(store);
  // Raised before the device type is checked, so a command with an unknown type still moves the
  // count, unlike a refused wireless command. It wraps from 255 to 0.
  unsigned char count = static_cast<unsigned char>(info.uwb_gateway_config_cnt.load() + 1);
  store->SaveUWBGatewayConfigCnt(count);
  store->WriteUWBGatewayConfigCnt(count);
  unsigned type = U8(f.payload, 0);
  // The type is used as an index into the record table, so this test has to stay ahead of the
  // first access.
  if (type >= static_cast<unsigned>(kDeviceTypeCount)) {
    Reply(f, false, ERR_NOT_EFFECTIVE);
    return;
  }
  int n = static_cast<int>(U8(f.payload, 1));
  // Two cuts follow each other: first to the size of a record, then to the bytes really received.
  // With 6 payload bytes and a stated length of 10, at most 4 are taken.
  if (n > kDevCustomParamDataSize) n = kDevCustomParamDataSize;
  if (n > f.plen - 2) n = f.plen - 2;
  // A snapshot of the whole table, taken under the lock and later compared with what is read back.
  char table[kDevCustomParamTableSize];
  unsigned config_state;
  {
    // Covers the change and both copies, so they show the same state. It is released before the
    // radio update and the write and read-back, which therefore run without holding it.
    std::lock_guard<std::mutex> lock(info.CustomParamMutex());
    dev_custom_param_t &rec = info.dev_custom_param[type];
    rec.dev_type = type;
    rec.len = static_cast<uint8_t>(n);
    // Clears the old data first; otherwise the tail of a longer earlier value would remain behind
    // a shorter new one.
    std::memset(rec.data, 0, sizeof rec.data);
    std::memcpy(rec.data, f.payload + 2, static_cast<size_t>(n));
    rec.config_state = 1;
    config_state = rec.config_state;
    std::memcpy(info.dev_custom_param_backup, info.dev_custom_param, sizeof info.dev_custom_param);
    std::memcpy(table, info.dev_custom_param, sizeof table);
  }
  UpdateRadio();
  LOG_INF(" dev_type:%u, len:%u, config_state:%u\r\n", type, static_cast<unsigned>(n), config_state);
  // Here 0 means failure, the reverse of the Unpackage functions. A failed write does not end the
  // handler; the read-back decides the answer.
  if (Services()->WriteDeviceMultiParam() == 0) LOG_ERR(" write device multi parm err!\r\n");
  char back[kDevCustomParamTableSize];
  std::memset(back, 0, sizeof back);
  bool ok = false;
  if (Services()->ReadDeviceMultiParam(back) == 0) {
    LOG_ERR(" read device multi parm err!\r\n");
  } else {
    LOG_INF(" read buf:%s\r\n", zorlog::HexDump(back, static_cast<int>(sizeof back)).c_str());
    // Compares the records of all device types, not just the one changed, so a difference anywhere
    // in the table makes the reply a failure.
    ok = std::memcmp(back, table, sizeof table) == 0;
    if (!ok) LOG_ERR("Write device multiparameter failed !\r\n");
  }
  Reply(f, ok, ERR_NOT_EFFECTIVE);
}

void CConfigProtocol::HandleCloseConfigWireless(CommandFrame &f) {
  unsigned char err = 0;
  if (UnpackageConfigOpenOrClose2640ModeThrough(f.payload, f.plen, &err) == 0) {
    LOG_INF("Config How to Close Wireless Success!\r\n");
    Reply(f, true);
    return;
  }
  // The error code set by the called function goes into the last byte of the 33-byte reply.
  Reply(f, false, err);
  LOG_ERR("Handle How to Close Wireless Length Error, ret = %d\r\n", -1);
}

void CConfigProtocol::HandleNetWorkMode(CommandFrame &f) {
  // Preset for the case without 4G support, in which nothing else sets it; the handler of the mode
  // stores its own code when it fails.
  unsigned char err = kErrNo4G;
  bool ok = false;
  // Without 4G support the payload is not even looked at, so no net mode is changed.
  if (CParametersConfig::GetInstance()->GetIsSupport4G() != 1) {
    LOG_ERR("Handle Net Work Mode Not support 4G so Config Failed\r\n");
  } else {
    ok = UnpackageNetWorkModeThrough(f.payload, f.plen, &err) == 0;
  }
  if (ok) {
    LOG_INF(" Config Net Work Mode Success!\r\n");
  } else {
    LOG_ERR("Handle Net Work Mode Length Error, ret = %d\r\n", -1);
  }
  Reply(f, ok, err);
}

// The 30-byte reply goes out whatever the handler finds; the download thread
// it starts reads the link from the next pass on.
void CConfigProtocol::HandleConfigBootloader(CommandFrame &f) {
  Reply(f, true);
  // Its result is not used: the reply is already built and has no place for one.
  UnpackageBootloaderUpdataCommandThrough(f.payload, f.plen, f.socket_key);
}

// Like the bootloader command, it answers with the bare header first, so the reply confirms
// receipt and says nothing about the upgrade.
void CConfigProtocol::HandleApSystemUpgrade(CommandFrame &f) {
  Reply(f, true);
  UnpackageConfigAPSystemUpgradeThrough(f.payload, f.plen, f.socket_key);
}

void CConfigProtocol::HandleAckTerminal(CommandFrame &f) {
  // The offset counts from the start of the frame, hence len and not plen. At least one byte of
  // device frame must remain behind it.
  if (f.len <= kAckTerminalDataOffset) {
    LOG_ERR(" In Ack Terminal no device frame, len = %d\r\n", f.len);
    return;
  }
  SendNetCmd(kAckTerminalCmdIndex, f.in + kAckTerminalDataOffset, f.len - kAckTerminalDataOffset);
}

void CConfigProtocol::HandleMacCmd(CommandFrame &f) {
  // Returns before Reply(), so a command without a device frame gets no answer although its row
  // has a reply shape.
  if (f.len <= kMacCmdDataOffset) {
    LOG_ERR(" In MAC CMD no device frame, len = %d\r\n", f.len);
    return;
  }
  const char *data = f.in + kMacCmdDataOffset;
  int n = f.len - kMacCmdDataOffset;
  // The command index comes from the frame itself, while HandleAckTerminal uses a fixed one.
  SendNetCmd(static_cast<unsigned char>(f.in[kMacCmdIndexOffset]), data, n);
  // Byte 30 is 0 whatever the hand-off gave.
  Reply(f, false, 0, data, n);
}

void CConfigProtocol::HandleApReboot(CommandFrame &f) {
  // Built before the reboot is requested, so the answer does not depend on how the request goes;
  // without a radio object it is still 1.
  Reply(f, true);
  LOG_INF(" Reboot AP Success!\r\n");
  if (CZorLoraHooks *radio = GetZorLoraHooks()) radio->request_system_reboot();
}

void CConfigProtocol::HandleConfigAes(CommandFrame &f) {
  // An empty payload gets no reply, and the mode stays as it is.
  if (f.plen < 1) {
    LOG_ERR(" Config AES no value byte, len = %d\r\n", f.plen);
    return;
  }
  CParametersConfig *store = CParametersConfig::GetInstance();
  unsigned char v = static_cast<unsigned char>(f.payload[0]);
  if (v == kAesOn) {
    store->SetAESKeyRequest(kAesModeOn);
  } else if (v == kAesOff) {
    store->SetAESKeyRequest(kAesModeOff);
  } else {
    // The mode is left unchanged, yet the reply below is still built, so the platform sees an
    // ordinary answer in the old mode.
    LOG_ERR(" AES is invalid!\r\n");
  }
  // Built after the switch: the answer already travels in the new mode.
  Reply(f, true);
}

void CConfigProtocol::HandleHeartAddress(CommandFrame &f) {
  // Zero and positive results both count as success here, unlike the handlers that test for
  // exactly 0.
  int ret = CParametersConfig::GetInstance()->UnpackageHeartSendAddr(f.payload, f.plen);
  if (ret >= 0) {
    LOG_INF("Handle heart address  Success!\r\n");
  } else {
    LOG_ERR("Handle heart address  Error, ret = %d\r\n", ret);
  }
  // Sends the received address bytes back behind the result, on failure too.
  Reply(f, ret >= 0, 0, f.payload, f.plen);
}

void CConfigProtocol::HandleConfigWifi(CommandFrame &f) {
  if (f.plen < 1) {
    LOG_ERR(" Config Wifi no value byte, len = %d\r\n", f.plen);
    return;
  }
  CParametersConfig *store = CParametersConfig::GetInstance();
  // Any value other than 0 switches Wifi on, but the byte is stored as received: 5 is kept as 5,
  // not as 1.
  unsigned char v = static_cast<unsigned char>(f.payload[0]);
  CZorLoraHooks *radio = GetZorLoraHooks();
  LOG_INF("Control Wifi %s\r\n", v != 0 ? "ON" : "OFF");
  store->SaveUWBWifiSwitch(v);
  store->WriteUWBWifiSwitch(v);
  // The setting is saved before this point, so it is kept even when no radio object exists to act
  // on it.
  if (radio != nullptr) {
    if (v != 0) {
      radio->wifi_startup();
    } else {
      radio->wifi_shutdown();
    }
  }
  Reply(f, true);
}

// ---------------------------------------------------------------- dispatcher

int CConfigProtocol::UnpackageThrough(char *in, int len, char *out, int &outlen, char socket_key) {
  // The bytes read below lie inside the 22-byte header, and the payload length is computed from
  // it, so this test has to come first.
  if (len < kShortHeaderLen) {
    LOG_ERR(" In UnpackageThrough frame too short, len = %d, socket_key = %d\r\n", len, socket_key);
    return 0;
  }
  // Read as unsigned so that codes from 0x80 up match the table's unsigned char values.
  const unsigned char code = static_cast<unsigned char>(in[kOffShortCode]);
  const unsigned char subcode = static_cast<unsigned char>(in[kOffShortSubcode]);
  const unsigned char version = static_cast<unsigned char>(in[kOffShortProtVersion]);
  const int key = socket_key;

  const CommandRow *row = FindCommandRow(code);
  if (row == nullptr) {
    // The code is printed as a signed number: 0xF0 appears as -16.
    LOG_RAW("<INFO>\t<Configurator>\t Uknow Code = %d\tsocket_key = %d\n", static_cast<signed char>(code), key);
    return 0;
  }
  // Checked before the version, so a frame wrong in both respects is logged for its SUBCODE.
  if (subcode != row->subcode) {
    LOG_ERR(row->wrong_subcode, subcode, key);
    return 0;
  }
  // Holds references to the row and to the caller's outlen, so it must not outlive this call. A
  // 40-byte frame gives a payload of 18 bytes.
  CommandFrame f{*row, in, len, in + kShortHeaderLen, len - kShortHeaderLen, out, outlen, socket_key, subcode, version};
  if (row->info_line == InfoLine::kBeforeVersion) LogCommandInfo(f);
  if (version > kProtVersionMax) {
    LOG_ERR(row->version_line, version);
    return 0;
  }
  // Rows marked kInHandler match neither of the two tests, so their line is left to the handler.
  if (row->info_line == InfoLine::kBeforeHandler) LogCommandInfo(f);
  (this->*row->handler)(f);
  // The result is 0 on all paths, refused frames included. Whether there is a reply shows in
  // outlen alone, so the caller has to set it to a known value before the call.
  return 0;
}
