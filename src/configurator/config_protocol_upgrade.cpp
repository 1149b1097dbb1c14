// Upgrade result reports: built on this codec instance and queued for the
// outer and inner send threads.

#include <cstdlib>
#include <cstring>

#include "asynchronous_send_queue.h"
#include "config_protocol.h"
#include "data_convert_util.h"
#include "log.h"
#include "parameters_config.h"
#include "platform_link_constants.h"

using namespace platform_link;

namespace {
constexpr int kUpgradeReportLen = 32;
constexpr unsigned char kCodeConfigBootloader = 0x60;  // CODE_CONFIG_BOOTLOADER
constexpr unsigned char kCodeApSystemUpgrade = 0x66;   // CODE_AP_SYSTEM_UPGRADE
}  // namespace

int CConfigProtocol::HandleZorLoraAck2(ServerPacketType type, bool result) {
  unsigned char code;
  if (type == SERVER_PACKET_TRANSCEIVER_UPGRADE) {
    code = kCodeConfigBootloader;
  } else if (type == SERVER_PACKET_GATEWAY_UPGRADE) {
    code = kCodeApSystemUpgrade;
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
          CDataConvertUtil::BytesToHexString(frame, kUpgradeReportLen).c_str(), kUpgradeReportLen);
  CAsynchronousSendQueue::GetInstance()->PushBackSend(frame, kUpgradeReportLen);
  return 0;
}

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
