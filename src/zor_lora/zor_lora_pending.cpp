// The transceiver firmware write's entry point: until its body comes, it
// releases the acknowledgement socket so the rest of the radio side runs on.

#include <cstdlib>
#include <unistd.h>
#include <zmq.h>

#include "util/log.h"
#include "zor_lora_api.h"

using namespace zor_lora;

int CZorLoraApi::HX7TransceiverUpdateThread(void *) {
  LOG_ERR(" Transceiver update is not available in this build\r\n");
  if (void *skt = send_ota_ack_skt.exchange(nullptr)) zmq_close(skt);
  return 0;
}

void *CZorLoraApi::HX7TransceiverUpdateThreadStart(void *arg) {
  return RunRadioThread(arg, &CZorLoraApi::HX7TransceiverUpdateThread, kTransceiverUpdatePriority, nullptr);
}
