/*
 * Each record kind goes through the same three templates, so the named methods differ only in the
 * queue they pass. Records are moved in by the push calls and moved out in bulk by the get calls,
 * oldest first, with one mutex guarding every queue. Tag records have a second path: a consumer
 * can sleep until one is pushed or until it is woken, and then fetches with GetTivInfos.
 */
#include "zor_lora/datas_buffer.h"

#include <chrono>
#include <iterator>
#include <mutex>
#include <utility>

CDatasBuffer::CDatasBuffer() : m_max_size(zor_lora::kDatasBufferDefaultSize) {}

CDatasBuffer::~CDatasBuffer() = default;

void CDatasBuffer::Init(int32_t max_size) { m_max_size = max_size; }

template <typename T>
int CDatasBuffer::Push(std::deque<T> &queue, T &&record) {
  m_mutex.Lock();
  // Compared as unsigned: a negative capacity never drops anything.
  while (queue.size() > static_cast<uint32_t>(m_max_size)) queue.pop_front();
  // The drop loop runs before the append: with a capacity of 3, a queue of 4 shrinks to 3 and ends
  // at 4 again.
  queue.push_back(std::move(record));
  m_mutex.Unlock();
  return 0;
}

template <typename T>
int CDatasBuffer::Get(std::deque<T> &queue, std::vector<T> &out) {
  m_mutex.Lock();
  // Appends behind whatever out already holds. The records are moved, so the emptied shells left
  // in the queue must be cleared before the lock is released.
  out.insert(out.end(), std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
  queue.clear();
  m_mutex.Unlock();
  return 0;
}

template <typename T>
int CDatasBuffer::IsEmpty(const std::deque<T> &queue) {
  m_mutex.Lock();
  const int empty = queue.empty() ? 1 : 0;
  m_mutex.Unlock();
  return empty;
}

int CDatasBuffer::PushTivInfo(CTivInfo info) {
  int ret = Push(m_tiv_datas, std::move(info));
  // Push has released the mutex by now, so the woken waiter can take it at once.
  m_tiv_pushed.notify_one();
  return ret;
}
int CDatasBuffer::GetTivInfos(std::vector<CTivInfo> &out) { return Get(m_tiv_datas, out); }
int CDatasBuffer::IsTivDatasEmpty() { return IsEmpty(m_tiv_datas); }

int CDatasBuffer::WaitTivInfos(int timeout_ms) {
  std::unique_lock<CMutex> lock(m_mutex);
  // Taken under the lock, so only a wake counted after this point ends the wait. A counter needs
  // no reset, unlike a flag.
  const uint32_t wakes = m_tiv_wakes;
  m_tiv_pushed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return !m_tiv_datas.empty() || m_tiv_wakes != wakes; });
  // The lock is held again here, and the answer comes from the queue, not from what ended the
  // wait.
  return m_tiv_datas.empty() ? 0 : 1;
}

void CDatasBuffer::WakeTivWaiters() {
  m_mutex.Lock();
  ++m_tiv_wakes;
  m_mutex.Unlock();
  m_tiv_pushed.notify_all();
}

int CDatasBuffer::PushQN4Info(CQN4Info info) { return Push(m_qn4_datas, std::move(info)); }
int CDatasBuffer::GetQN4Infos(std::vector<CQN4Info> &out) { return Get(m_qn4_datas, out); }
int CDatasBuffer::IsQN4DatasEmpty() { return IsEmpty(m_qn4_datas); }

int CDatasBuffer::PushVopInfo(CVopInfo info) { return Push(m_vop_datas, std::move(info)); }
int CDatasBuffer::GetVopInfos(std::vector<CVopInfo> &out) { return Get(m_vop_datas, out); }
int CDatasBuffer::IsVopDatasEmpty() { return IsEmpty(m_vop_datas); }

int CDatasBuffer::PushIbeaconInfo(CIbeaconInfo info) { return Push(m_ibeacon_datas, std::move(info)); }
int CDatasBuffer::GetIbeaconInfos(std::vector<CIbeaconInfo> &out) { return Get(m_ibeacon_datas, out); }
int CDatasBuffer::IsIbeaconDatasEmpty() { return IsEmpty(m_ibeacon_datas); }

int CDatasBuffer::PushQN4BeaconInfo(CQN4BeaconInfo info) { return Push(m_qn4_beacon_datas, std::move(info)); }
int CDatasBuffer::GetQN4BeaconInfos(std::vector<CQN4BeaconInfo> &out) { return Get(m_qn4_beacon_datas, out); }
int CDatasBuffer::IsQN4BeaconDatasEmpty() { return IsEmpty(m_qn4_beacon_datas); }

int CDatasBuffer::PushNetTestInfo(CNetTestInfo info) { return Push(m_net_test_datas, std::move(info)); }
int CDatasBuffer::GetNetTestInfos(std::vector<CNetTestInfo> &out) { return Get(m_net_test_datas, out); }
int CDatasBuffer::IsNetTestDatasEmpty() { return IsEmpty(m_net_test_datas); }

int CDatasBuffer::PushTriggerInfo(CTriggerLf info) { return Push(m_trigger_datas, std::move(info)); }
int CDatasBuffer::GetTriggerLfs(std::vector<CTriggerLf> &out) { return Get(m_trigger_datas, out); }
int CDatasBuffer::IsTriggerDatasEmpty() { return IsEmpty(m_trigger_datas); }
