#ifndef ZOR_CONFIGURATOR_ASYNCHRONOUS_SEND_QUEUE_H
#define ZOR_CONFIGURATOR_ASYNCHRONOUS_SEND_QUEUE_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <utility>

#include "configurator/control_paras.h"
#include "util/mutex.h"

// Byte queues between the configurator threads. A pushed buffer (new char[])
// belongs to the queue; a popped one belongs to the caller, who delete[]s it.
// The three queues that a send thread empties can also be waited on: the
// waiter wakes when a frame is pushed instead of polling the queue.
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

  // The pops above, after waiting up to timeout_ms for an entry: the length,
  // or -1 when the queue stayed empty.
  int WaitFrontSend(char *&frame, int timeout_ms);
  int ThreadHandleWaitFrontSendOuter(char *&frame, int timeout_ms);
  int ThreadHandleWaitFrontSendInner(char *&frame, int timeout_ms);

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

  // Waits, holding m_mutex, until q holds an entry or timeout_ms passed; false when empty.
  bool WaitForEntry(std::condition_variable_any &ready, const std::deque<Frame> &q, int timeout_ms);
  int PopFrontSendLocked(char *&frame);

  static std::atomic<CAsynchronousSendQueue *> m_instance;
  static CMutex m_mutex;

  std::deque<Frame> m_send_queue;
  std::deque<Frame> m_send_through_queue;
  std::deque<KeyedFrame> m_socket_datas_queue;
  std::deque<Frame> m_send_outer_queue;
  std::deque<Frame> m_send_inner_queue;
  std::deque<CControlParas *> m_recv_zor_lora_queue;
  std::deque<CControlParas *> m_recv_zor_lora_through_queue;
  // Signalled, under m_mutex, by every push onto the queue of the same name.
  std::condition_variable_any m_send_ready;
  std::condition_variable_any m_send_outer_ready;
  std::condition_variable_any m_send_inner_ready;
};

#endif
