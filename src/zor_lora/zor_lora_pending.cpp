// Entry points whose bodies come with the end-device road and the transceiver
// firmware write: until then they keep their endpoints and drain them, so the
// rest of the radio side runs as it will with them.

#include <cstdlib>
#include <unistd.h>
#include <zmq.h>

#include "util/log.h"
#include "zor_lora_api.h"

using namespace zor_lora;

int CZorLoraApi::HX7InteractProcessThread(void *) {
  void *dev_skt = zmq_socket(m_zmq_context, ZMQ_PAIR);
  if (dev_skt != nullptr) zmq_bind(dev_skt, kEndpointDataFrmDev);
  void *net_skt = zmq_socket(m_zmq_context, ZMQ_PAIR);
  if (net_skt != nullptr) zmq_bind(net_skt, kEndpointDataFrmNet);
  void *cmd_skt = zmq_socket(m_zmq_context, ZMQ_PUSH);
  if (cmd_skt != nullptr) zmq_connect(cmd_skt, kEndpointSerialCmdRecv);
  void *net_data_skt = zmq_socket(m_zmq_context, ZMQ_PAIR);
  if (net_data_skt != nullptr) zmq_connect(net_data_skt, kEndpointNetDataRecv);

  while (m_tid_flag_interact.load() != 0) {
    zmq_pollitem_t items[2] = {{dev_skt, 0, ZMQ_POLLIN, 0}, {net_skt, 0, ZMQ_POLLIN, 0}};
    int r = zmq_poll(items, 2, kUartSendPollMs);
    if (r < 0) usleep(kSleepSliceUs);
    if (r <= 0) continue;
    if (items[0].revents & ZMQ_POLLIN) {
      data_msg_t msg{nullptr, 0};
      if (zmq_recv(dev_skt, &msg, sizeof msg, 0) == static_cast<int>(sizeof msg) && msg.data != nullptr)
        free(msg.data);
    }
    if (items[1].revents & ZMQ_POLLIN) {
      net_cmd_t msg{0, 0, 0, nullptr};
      if (zmq_recv(net_skt, &msg, sizeof msg, 0) == static_cast<int>(sizeof msg) && msg.data != nullptr)
        free(msg.data);
    }
  }
  if (dev_skt != nullptr) zmq_close(dev_skt);
  if (net_skt != nullptr) zmq_close(net_skt);
  if (cmd_skt != nullptr) zmq_close(cmd_skt);
  if (net_data_skt != nullptr) zmq_close(net_data_skt);
  return 0;
}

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
