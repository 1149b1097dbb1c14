#include "application/app_zor_uwb.h"

#include <unistd.h>

#include "configurator/parameters_config.h"
#include "util/log.h"
#include "zor_lora/packet_protocol_zor_lora.h"

namespace {

constexpr unsigned kModemSettleS = 5;  // the modem's time to come up after boot
constexpr int kProbeSim = 1;
// Echo off, dial mode, then the state of SIM card 1.
const char *const kProbeCommands[] = {"ate0\r\n", "at+dialmode=0\r\n", "AT+CPIN?\r\n",
                                      "AT+CSQ\r\n", "AT+CICCID\r\n", "AT+CNSMOD?\r\n"};

}  // namespace

CAppZorLoraV3_1::CAppZorLoraV3_1() : m_packet_protocol(new CPacketProtocolZorLora()) {}

CAppZorLoraV3_1::~CAppZorLoraV3_1() {
  delete m_packet_protocol;
  m_packet_protocol = nullptr;
}

CAppZorUWB::CAppZorUWB(const ZorUWBProbeOptions &options)
    : m_packet_protocol(new CPacketProtocolZorLora()), m_options(options) {}

CAppZorUWB::~CAppZorUWB() {
  delete m_packet_protocol;
  m_packet_protocol = nullptr;
}

int CAppZorUWB::HandzorUWBVersion(char *, int, char *) {
  signed char support =
      m_options.support_4g ? m_options.support_4g() : CParametersConfig::GetInstance()->GetIsSupport4G();
  if (support == 1) {
    if (m_options.sleep_s) {
      m_options.sleep_s(kModemSettleS);
    } else {
      sleep(kModemSettleS);
    }
    // Each exchange logs its own failure; the probe goes on with the next command.
    for (const char *cmd : kProbeCommands) {
      if (m_options.at_exchange) {
        m_options.at_exchange(kProbeSim, cmd);
      } else {
        CParametersConfig::GetInstance()->Read4GInfoFromSIM(cmd, kProbeSim);
      }
    }
  } else {
    LOG_INF(" Zor Not Support 4G %d\r\n", support);
  }
  LOG_INF(" |****************************** UWB Device Info Init Success *************************|\r\n");
  return 0;
}
