/*
 * Passes heap buffers and parameter objects between threads through seven deques in one
 * process-wide object, all guarded by the same static mutex. A push of a byte buffer first frees
 * the oldest entries of a full queue, then appends and, on the three waitable queues, wakes a
 * waiter. A pop moves the front pointer out and leaves its release to the caller. The waiting pops
 * sleep on a condition variable without giving up the mutex between waking and popping, so a wake
 * and its pop form one step.
 */
#include "configurator/asynchronous_send_queue.h"

#include <chrono>

#include "configurator/platform_link_constants.h"
#include "util/platform_wire.h"
#include "util/data_convert_util.h"
#include "util/log.h"

// Atomic so that GetInstance can skip the mutex once the object exists.
std::atomic<CAsynchronousSendQueue *> CAsynchronousSendQueue::m_instance{nullptr};
CMutex CAsynchronousSendQueue::m_mutex;

namespace {

zorlog::HexDump Hex(const char *data, int len) { return zorlog::HexDump(data, len); }

// Length of a received platform frame from its big-endian body length.
int ReceivedFrameLength(const char *frame) {
  // Unsigned, so a length with its top bit set counts as huge rather than negative. A body of 20
  // gives kPrefixLen + 20; a body above kFrameBodyMax gives kFrameBufLen, which keeps a bad length
  // field from reaching the caller as a size.
  unsigned int body = 0;
  CDataConvertUtil::Bytes4ToUint32(&body, frame + 3);
  return body < platform_link::kFrameBodyMax + 1 ? static_cast<int>(platform_link::kPrefixLen + body)
                                          : platform_link::kFrameBufLen;
}

// Holds the queue mutex for one operation.
class QueueLock {
 public:
  explicit QueueLock(CMutex &m) : m_(m) { m_.Lock(); }
  ~QueueLock() { m_.Unlock(); }
  QueueLock(const QueueLock &) = delete;
  QueueLock &operator=(const QueueLock &) = delete;

 private:
  CMutex &m_;
};

// Runs before the append and drops only while the size is above the limit, so a queue can rest at
// kQueueMaxEntries + 1 entries. At exactly the limit nothing is dropped and the push adds one; the
// next push drops one and adds one. The mutex must be held.
template <typename Queue, typename DropLog>
void DropOldest(Queue &q, DropLog log) {
  while (q.size() > platform_link::kQueueMaxEntries) {
    // The log has to come before the delete, since the callbacks may print the buffer's bytes.
    log(q.front(), q.size());
    delete[] q.front().first;
    q.pop_front();
  }
}

// The caller must hold the mutex. On an empty queue the result is -1 and frame keeps its old
// value.
template <typename Queue>
int PopFront(Queue &q, char *&frame) {
  if (q.empty()) return -1;
  frame = q.front().first;
  int len = q.front().second;
  q.pop_front();
  return len;
}

}  // namespace

// Double-checked creation: the acquire load pairs with the release store, so a thread that sees
// the pointer also sees the constructed object. The second load can be relaxed because the mutex
// already orders it after another thread's store.
CAsynchronousSendQueue *CAsynchronousSendQueue::GetInstance() {
  CAsynchronousSendQueue *q = m_instance.load(std::memory_order_acquire);
  if (q == nullptr) {
    QueueLock lock(m_mutex);
    q = m_instance.load(std::memory_order_relaxed);
    if (q == nullptr) {
      q = new CAsynchronousSendQueue();
      m_instance.store(q, std::memory_order_release);
    }
  }
  return q;
}

CAsynchronousSendQueue::CAsynchronousSendQueue() = default;

// Frees whatever was pushed but never popped. The mutex is static and so outlives the object,
// which lets the lock be released after the members are cleared.
CAsynchronousSendQueue::~CAsynchronousSendQueue() {
  QueueLock lock(m_mutex);
  for (auto *q : {&m_send_queue, &m_send_through_queue, &m_send_outer_queue, &m_send_inner_queue})
    for (auto &e : *q) delete[] e.first;
  for (auto &e : m_socket_datas_queue) delete[] e.first;
  for (auto *q : {&m_recv_zor_lora_queue, &m_recv_zor_lora_through_queue})
    for (CControlParas *p : *q) delete p;
  m_send_queue.clear();
  m_send_through_queue.clear();
  m_socket_datas_queue.clear();
  m_send_outer_queue.clear();
  m_send_inner_queue.clear();
  m_recv_zor_lora_queue.clear();
  m_recv_zor_lora_through_queue.clear();
  // The exchange needs a modifiable expected value, hence the local copy of this. The pointer is
  // reset only if it still names this object, so a later GetInstance builds a new one.
  CAsynchronousSendQueue *self = this;
  m_instance.compare_exchange_strong(self, nullptr);
}

// The size logged is the one before any drop and before this frame is added.
int CAsynchronousSendQueue::PushBackSend(char *frame, int len) {
  QueueLock lock(m_mutex);
  LOG_INF(" PushBackSend datas: %s, size = %d\r\n", Hex(frame, len).c_str(),
          static_cast<int>(m_send_queue.size()));
  DropOldest(m_send_queue, [](const Frame &e, size_t n) {
    LOG_RAW("<WARN>\t<Configurator>\tPushBackSend remove outoff buffer datas: %s\tsize = %d\n",
            Hex(e.first, e.second).c_str(), static_cast<int>(n));
  });
  m_send_queue.emplace_back(frame, len);
  // One frame can satisfy one waiter, so a single wake is enough. The waiter can go on only after
  // this push releases the mutex.
  m_send_ready.notify_one();
  return 0;
}

// This queue has no condition variable, so its reader has to poll GetFrontSendThrough.
int CAsynchronousSendQueue::PushBackSendThrough(char *frame, int len) {
  QueueLock lock(m_mutex);
  LOG_INF(" Through PushBackSend datas: %s\r\n", Hex(frame, len).c_str());
  DropOldest(m_send_through_queue, [](const Frame &e, size_t) {
    LOG_RAW("<WARN>\t<Configurator>\tThrough PushBackSend remove outoff buffer datas: %s\n",
            Hex(e.first, e.second).c_str());
  });
  m_send_through_queue.emplace_back(frame, len);
  return 0;
}

// Signals its own condition variable, so a push here does not wake a thread waiting on the inner
// or the plain send queue.
int CAsynchronousSendQueue::ThreadHandlePushBackSendOuter(char *frame, int len) {
  QueueLock lock(m_mutex);
  DropOldest(m_send_outer_queue, [](const Frame &e, size_t n) {
    LOG_ERR("Thread Handle Push Back Send Outer remove outoff buffer datas: %s, size = %d\r\n",
            Hex(e.first, e.second).c_str(), static_cast<int>(n));
  });
  m_send_outer_queue.emplace_back(frame, len);
  m_send_outer_ready.notify_one();
  return 0;
}

int CAsynchronousSendQueue::ThreadHandlePushBackSendInner(char *frame, int len) {
  QueueLock lock(m_mutex);
  DropOldest(m_send_inner_queue, [](const Frame &e, size_t n) {
    LOG_ERR("Thread Handle Push Back Send Inner remove outoff buffer datas: %s, size = %d\r\n",
            Hex(e.first, e.second).c_str(), static_cast<int>(n));
  });
  m_send_inner_queue.emplace_back(frame, len);
  m_send_inner_ready.notify_one();
  return 0;
}

// Shared by the polling and the waiting pop, which both hold the mutex already. The reference e is
// dead once PopFront removes the entry, so the logging comes first.
int CAsynchronousSendQueue::PopFrontSendLocked(char *&frame) {
  if (m_send_queue.empty()) return -1;
  const Frame &e = m_send_queue.front();
  LOG_INF("Asynchronous GetFrontSend datas: %s, size = %d\r\n", Hex(e.first, e.second).c_str(),
          static_cast<int>(m_send_queue.size()));
  return PopFront(m_send_queue, frame);
}

int CAsynchronousSendQueue::GetFrontSend(char *&frame) {
  QueueLock lock(m_mutex);
  return PopFrontSendLocked(frame);
}

// The condition variable passed in must be the one that pushes onto q signal; with another one the
// waiter would sleep until the timeout.
bool CAsynchronousSendQueue::WaitForEntry(std::condition_variable_any &ready, const std::deque<Frame> &q,
                                          int timeout_ms) {
  // Adopts the mutex the caller has locked instead of locking it again. The wait gives it up while
  // sleeping, so pushers can get in, and takes it back before returning. The predicate covers
  // spurious wakes and a frame queued before the wait began.
  std::unique_lock<CMutex> lock(m_mutex, std::adopt_lock);
  bool got = ready.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&q] { return !q.empty(); });
  lock.release();  // the caller's QueueLock still holds the mutex
  return got;
}

// The mutex stays held from the successful wait to the pop, so no other reader can take the frame
// in between.
int CAsynchronousSendQueue::WaitFrontSend(char *&frame, int timeout_ms) {
  QueueLock lock(m_mutex);
  if (!WaitForEntry(m_send_ready, m_send_queue, timeout_ms)) return -1;
  return PopFrontSendLocked(frame);
}

int CAsynchronousSendQueue::ThreadHandleWaitFrontSendOuter(char *&frame, int timeout_ms) {
  QueueLock lock(m_mutex);
  if (!WaitForEntry(m_send_outer_ready, m_send_outer_queue, timeout_ms)) return -1;
  return PopFront(m_send_outer_queue, frame);
}

int CAsynchronousSendQueue::ThreadHandleWaitFrontSendInner(char *&frame, int timeout_ms) {
  QueueLock lock(m_mutex);
  if (!WaitForEntry(m_send_inner_ready, m_send_inner_queue, timeout_ms)) return -1;
  return PopFront(m_send_inner_queue, frame);
}

int CAsynchronousSendQueue::GetFrontSendThrough(char *&frame) {
  QueueLock lock(m_mutex);
  if (m_send_through_queue.empty()) return -1;
  const Frame &e = m_send_through_queue.front();
  LOG_INF("Through GetFrontSend datas: %s\r\n", Hex(e.first, e.second).c_str());
  return PopFront(m_send_through_queue, frame);
}

int CAsynchronousSendQueue::ThreadHandleGetFrontSendOuter(char *&frame) {
  QueueLock lock(m_mutex);
  return PopFront(m_send_outer_queue, frame);
}

int CAsynchronousSendQueue::ThreadHandleGetFrontSendInner(char *&frame) {
  QueueLock lock(m_mutex);
  return PopFront(m_send_inner_queue, frame);
}

// No length is stored with the frame: the pop works it out from the frame's own prefix. The buffer
// must therefore hold at least the first 7 bytes, with the body length in bytes 3 to 6.
int CAsynchronousSendQueue::PushSocketDatasQueue(char *frame, char socket_key) {
  QueueLock lock(m_mutex);
  DropOldest(m_socket_datas_queue, [](const KeyedFrame &, size_t) {
    LOG_ERR("Socket Push datas remove outoff buffer datas Full!\r\n");
    LOG_RAW("<WARN>\t<Configurator>\tSocket Push datas remove outoff buffer datas Full!\n");
  });
  m_socket_datas_queue.emplace_back(frame, socket_key);
  return 0;
}

int CAsynchronousSendQueue::GetSocketDatasQueue(char *&frame, char *socket_key) {
  QueueLock lock(m_mutex);
  if (m_socket_datas_queue.empty()) return -1;
  frame = m_socket_datas_queue.front().first;
  // A caller that does not care which socket the frame came from may pass null.
  if (socket_key != nullptr) *socket_key = m_socket_datas_queue.front().second;
  m_socket_datas_queue.pop_front();
  // Reading the frame after the pop is fine, because removing the entry does not free the buffer.
  return ReceivedFrameLength(frame);
}

// Unlike the byte queues, the two parameter queues have no size limit. An object belongs to the
// queue until it is popped, and the destructor deletes those left over.
int CAsynchronousSendQueue::PushBackRecvZorLora(CControlParas *paras) {
  QueueLock lock(m_mutex);
  m_recv_zor_lora_queue.push_back(paras);
  return 0;
}

int CAsynchronousSendQueue::PushBackRecvZorLoraThrough(CControlParas *paras) {
  QueueLock lock(m_mutex);
  m_recv_zor_lora_through_queue.push_back(paras);
  return 0;
}

// Returns 0 for success, not a length, and leaves paras unchanged when it returns -1.
int CAsynchronousSendQueue::GetFrontRecvZorLora(CControlParas *&paras) {
  QueueLock lock(m_mutex);
  if (m_recv_zor_lora_queue.empty()) return -1;
  LOG_INF("Get front node paras\r\n");
  paras = m_recv_zor_lora_queue.front();
  m_recv_zor_lora_queue.pop_front();
  return 0;
}

int CAsynchronousSendQueue::GetFrontRecvZorLoraThrough(CControlParas *&paras) {
  QueueLock lock(m_mutex);
  if (m_recv_zor_lora_through_queue.empty()) return -1;
  LOG_INF("Get Through front node paras\r\n");
  paras = m_recv_zor_lora_through_queue.front();
  m_recv_zor_lora_through_queue.pop_front();
  return 0;
}
