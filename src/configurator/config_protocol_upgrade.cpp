// Upgrade result reports: built on this codec instance and queued for the
// outer and inner send threads.

#include <cstdlib>
#include <cstring>

#include "configurator/asynchronous_send_queue.h"
#include "configurator/configurator_api.h"
#include "configurator/config_protocol.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "configurator/parameters_config.h"
#include "configurator/platform_link_constants.h"

using namespace platform_link;

namespace {
// Bytes 0 to 29 are left to the long header, byte 30 carries the result and byte 31 stays zero.
constexpr int kUpgradeReportLen = 32;
}  // namespace

// Turns an upgrade result into a reply frame for the send queue. An unknown type returns -1 before
// the frame is allocated, so nothing is queued and nothing has to be freed.
int CConfigProtocol::HandleZorLoraAck2(ServerPacketType type, bool result) {
  unsigned char code;
  if (type == SERVER_PACKET_TRANSCEIVER_UPGRADE) {
    code = CODE_CONFIG_BOOTLOADER;
  } else if (type == SERVER_PACKET_GATEWAY_UPGRADE) {
    code = CODE_AP_SYSTEM_UPGRADE;
  } else {
    LOG_ERR("HandleZorLoraAck2 false ack!\r\n");
    return -1;
  }
  CConfigProtocolSource *src = m_source ? m_source : DefaultConfigProtocolSource();
  char *frame = new char[kUpgradeReportLen];
  std::memset(frame, 0, kUpgradeReportLen);
  WriteLongHeader(frame, src->GetAESKeyRequest(), false, kFrameTypeReply, code, GET_ACK);
  frame[30] = result ? 1 : 0;
  frame[31] = 0;
  LOG_INF("Through HandleZorLoraAck2 push back send datas:%s, ack_len:%u\r\n",
          zorlog::HexDump(frame, kUpgradeReportLen).c_str(), kUpgradeReportLen);
  CAsynchronousSendQueue::GetInstance()->PushBackSend(frame, kUpgradeReportLen);
  return 0;
}

// Flags 0 and 1 report the bin upgrade, 2 and 3 the directory upgrade, success first in each pair.
// The closing write of "4" matches none of the cases, so a start that reads it back sends no
// second report. The return value is that of the write, not of the report.
int CConfigProtocol::ProcessSystemUpgradeInit(int flag) {
  switch (flag) {
    case 0:
      LOG_INF("System upgrade flag: %d, Upgrade AP bin Firmware Success!\r\n", flag);
      HandleZorLoraAck2(SERVER_PACKET_GATEWAY_UPGRADE, true);
      break;
    case 1:
      LOG_INF("System upgrade flag: %d, Upgrade AP bin Firmware Failed!\r\n", flag);
      HandleZorLoraAck2(SERVER_PACKET_GATEWAY_UPGRADE, false);
      break;
    case 2:
      LOG_INF("System upgrade flag: %d, Upgrade AP quorvy_zor Director Success, Delete quorvy_zor_bak, kill "
              "return_version.sh!\r\n",
              flag);
      HandleZorLoraAck2(SERVER_PACKET_GATEWAY_UPGRADE, true);
      // The backup directory is dropped only on this success path, after the script has been
      // signalled; the failure case below leaves both alone.
      std::system("killall return_version.sh");
      std::system("killall return_version.sh");
      std::system("rm -rf /home/quorvy_zor_bak/");
      break;
    case 3:
      LOG_INF("System upgrade flag: %d, Upgrade AP quorvy_zor Director Failed!\r\n", flag);
      HandleZorLoraAck2(SERVER_PACKET_GATEWAY_UPGRADE, false);
      break;
    default:
      LOG_INF("System upgrade flag: %d, Do no thing!!\r\n", flag);
      break;
  }
  return CParametersConfig::GetInstance()->WriteConfigUnit("SysUpgrade", "4");
}

namespace {
constexpr int kUpgradeCommandMinPayload = 65;  // kind/status byte, FileId, FileMd5
constexpr int kUrlPartMinPayload = 71;
constexpr unsigned kUrlMinLen = 10;
constexpr unsigned char kAlwaysEncrypted = 2;

// Nothing reads the URL; it is kept for the platform client as it came.
void TakeUrl(const char *payload, int len, bool ap) {
  CConfiguratorApi *api = CConfiguratorApi::GetInstance();
  // A command without a URL part is normal: the stored URL is left as it is, whereas a malformed
  // one is passed on as null below.
  if (len < kUrlPartMinPayload) return;
  if (!ap) LOG_INF("Receive transceiver OTA config with http url .\r\n");
  char url[kUpgradeUrlBufLen];
  if (CConfigProtocol::UnpackageUpgradeUrl(payload, len, url) < 0) {
    api->FileHttpUrlUpdate(nullptr);
    return;
  }
  if (ap) {
    LOG_INF("Receive AP system upgrade with http url .\r\n");
    LOG_INF("AP system upgrade file download http url is %s\r\n", url);
  } else {
    LOG_INF("Transceiver OTA file download http url is %s\r\n", url);
  }
  api->FileHttpUrlUpdate(url);
}
}  // namespace

// Returns 1 with a terminated URL, 0 when the payload has no URL part and -1 when the length byte
// is out of range; url is written only in the first case.
int CConfigProtocol::UnpackageUpgradeUrl(const char *payload, int len, char *url) {
  if (len < kUrlPartMinPayload) return 0;
  unsigned url_len = static_cast<unsigned char>(payload[65]);
  // len - 66 is what follows the length byte. A 75-byte payload leaves 9 bytes, below the minimum
  // of 10, and is refused; 76 bytes with a length of 10 is the shortest accepted.
  if (url_len < kUrlMinLen || url_len > static_cast<unsigned>(len - 66)) {
    LOG_ERR("url length [%u] is not correct !\r\n", url_len);
    return -1;
  }
  // The zero fill and the limit of one byte less than the buffer keep a terminator in place; a
  // longer URL is cut, not refused.
  std::memset(url, 0, kUpgradeUrlBufLen);
  std::memcpy(url, payload + 66, url_len < kUpgradeUrlBufLen ? url_len : kUpgradeUrlBufLen - 1);
  return 1;
}

// The file ID takes bytes 30 to 61, right behind the header, and the encryption argument is fixed,
// unlike in BuildApFileRequest, which follows the setting.
void CConfigProtocol::BuildTransceiverFileRequest(const char *file_id, char *out62) {
  std::memset(out62, 0, 62);
  WriteLongHeader(out62, kAlwaysEncrypted, false, kFrameTypeRequest, CODE_UWB_BOOTLOADER, 0);
  std::memcpy(out62 + 30, file_id, 32);
}

// The kind byte at 30 pushes the file ID to bytes 31 to 62, hence one byte more than the
// transceiver request.
void CConfigProtocol::BuildApFileRequest(unsigned char kind, const char *file_id, char *out63) {
  CConfigProtocolSource *src = m_source ? m_source : DefaultConfigProtocolSource();
  std::memset(out63, 0, 63);
  WriteLongHeader(out63, src->GetAESKeyRequest(), false, kFrameTypeReply, CODE_AP_UPGRADE_FILE, 0);
  out63[30] = static_cast<char>(kind);
  std::memcpy(out63 + 31, file_id, 32);
}

// Stores the ID and digest first, then raises the flag, then hands over the file request. The
// result comes from storing the two values, so it does not tell whether the connection was made.
int CConfigProtocol::UnpackageBootloaderUpdataCommandThrough(const char *payload, const int &len, char socket_key) {
  if (len < kUpgradeCommandMinPayload) return -1;
  TakeUrl(payload, len, false);
  LOG_INF(" Through Beging to init BootloaderTcpInit().......\r\n");
  char file_id[32];
  // Only the digest has room for a terminator; file_id is 32 raw bytes and must not be treated as
  // a C string.
  char file_md5[33];
  std::memcpy(file_id, payload + 1, 32);
  std::memcpy(file_md5, payload + 33, 32);
  file_md5[32] = 0;
  LOG_INF(" FileId = %s, FileMd5 = %s\r\n", zorlog::HexDump(file_id, 32).c_str(),
          zorlog::HexDump(file_md5, 32).c_str());
  CConfiguratorApi *api = CConfiguratorApi::GetInstance();
  int ret = api->BootloaderGetFileIdMd5(file_id, file_md5);
  char request[62];
  BuildTransceiverFileRequest(file_id, request);
  api->BootloaderSetOnFlag(true);
  api->BootloaderTcpInitThrough(request, sizeof request, socket_key);
  return ret;
}

// Follows the same steps as the transceiver command, but copies payload byte 0 into the request as
// its kind.
int CConfigProtocol::UnpackageConfigAPSystemUpgradeThrough(const char *payload, const int &len, char socket_key) {
  if (len < kUpgradeCommandMinPayload) return -1;
  LOG_INF(" Through Beging to init APSystemUpgradeTcpInit().......\r\n");
  TakeUrl(payload, len, true);
  char file_id[32];
  char file_md5[33];
  std::memcpy(file_id, payload + 1, 32);
  std::memcpy(file_md5, payload + 33, 32);
  file_md5[32] = 0;
  CConfiguratorApi *api = CConfiguratorApi::GetInstance();
  int ret = api->APSystemUpgradeGetFileIdMd5(file_id, file_md5);
  char request[63];
  BuildApFileRequest(static_cast<unsigned char>(payload[0]), file_id, request);
  api->BootloaderSetOnFlag(true);
  api->BootloaderTcpInitThrough(request, sizeof request, socket_key);
  return ret;
}
