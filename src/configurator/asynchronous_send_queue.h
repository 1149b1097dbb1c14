#ifndef ZOR_CONFIGURATOR_ASYNCHRONOUS_SEND_QUEUE_H
#define ZOR_CONFIGURATOR_ASYNCHRONOUS_SEND_QUEUE_H

#include <atomic>
#include <deque>
#include <utility>

#include "control_paras.h"
#include "mutex.h"

// Byte queues between the configurator threads. A pushed buffer (new char[])
// belongs to the queue; a popped one belongs to the caller, who delete[]s it.
class CAsynchronousSendQueue {
 public:
  static CAsynchronousSendQueue *GetInstance();
  ~CAsynchronousSendQueue();
  CAsynchronousSendQueue(const CAsynchronousSendQueue &) = delete;
  CAsynchronousSendQueue &operator=(const CAsynchronousSendQueue &) = delete;

  int PushBackSend(char *frame, int len);
  int PushBackSendThrough(char *frame, int len);
  int ThreadHandlePushBackSendOuter(char *frame, int len);
  int ThreadHandlePushBackSendInner(char *frame, int len);
  int GetFrontSend(char *&frame);
  int GetFrontSendThrough(char *&frame);
  int ThreadHandleGetFrontSendOuter(char *&frame);
  int ThreadHandleGetFrontSendInner(char *&frame);

  int PushSocketDatasQueue(char *frame, char socket_key);
  int GetSocketDatasQueue(char *&frame, char *socket_key);

  int PushBackRecvZorLora(CControlParas *paras);
  int PushBackRecvZorLoraThrough(CControlParas *paras);
  int GetFrontRecvZorLora(CControlParas *&paras);
  int GetFrontRecvZorLoraThrough(CControlParas *&paras);

 private:
  CAsynchronousSendQueue();

  using Frame = std::pair<char *, int>;
  using KeyedFrame = std::pair<char *, char>;

  static std::atomic<CAsynchronousSendQueue *> m_instance;
  static CMutex m_mutex;

  std::deque<Frame> m_send_queue;
  std::deque<Frame> m_send_through_queue;
  std::deque<KeyedFrame> m_socket_datas_queue;
  std::deque<Frame> m_send_outer_queue;
  std::deque<Frame> m_send_inner_queue;
  std::deque<CControlParas *> m_recv_zor_lora_queue;
  std::deque<CControlParas *> m_recv_zor_lora_through_queue;
};

#endif
