// Entry points whose bodies come with the end-device road and the transceiver
// firmware write: until then they keep their endpoints and drain them, so the
// rest of the radio side runs as it will with them.

#include <cstdlib>
#include <unistd.h>
#include <zmq.h>

#include "util/log.h"
#include "zor_lora_api.h"

using namespace zor_lora;

int CZorLoraApi::ThreadTimer() {
  LOG_INF(" Timer start! m_tid_flag_timer:%d \r\n", m_tid_flag_timer.load());
  while (m_tid_flag_timer.load() != 0) SleepWhile(m_tid_flag_timer, 1000 * 1000);
  return 0;
}

int CZorLoraApi::HX7TransceiverUpdateThread(void *) {
  LOG_ERR(" Transceiver update is not available in this build\r\n");
  if (void *skt = send_ota_ack_skt.exchange(nullptr)) zmq_close(skt);
  return 0;
}

void *CZorLoraApi::HX7TransceiverUpdateThreadStart(void *arg) {
  return RunRadioThread(arg, &CZorLoraApi::HX7TransceiverUpdateThread, kTransceiverUpdatePriority, nullptr);
}
