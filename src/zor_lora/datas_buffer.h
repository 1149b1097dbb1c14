#ifndef ZOR_ZOR_LORA_DATAS_BUFFER_H
#define ZOR_ZOR_LORA_DATAS_BUFFER_H

// Report records between the radio threads and the upload thread: one queue
// per record kind behind one lock, one capacity for all. A push never refuses
// a record; it drops the oldest while more than the capacity are held, so a
// queue holds at most capacity + 1 records.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <vector>

#include "zor_lora/report_records.h"
#include "zor_lora/trigger_lf.h"
#include "util/mutex.h"
#include "zor_lora/zor_lora_constants.h"

class CDatasBuffer {
 public:
  CDatasBuffer();
  ~CDatasBuffer();
  CDatasBuffer(const CDatasBuffer &) = delete;
  CDatasBuffer &operator=(const CDatasBuffer &) = delete;

  // Runs before the threads that use the buffer start, so it takes no lock.
  void Init(int32_t max_size);

  int PushTivInfo(CTivInfo info);
  int GetTivInfos(std::vector<CTivInfo> &out);
  int IsTivDatasEmpty();
  // Waits up to timeout_ms for a tag record; 1 when one is held, 0 when none
  // came or WakeTivWaiters ended the wait.
  int WaitTivInfos(int timeout_ms);
  // Ends every WaitTivInfos now (the waiter's run flag was cleared).
  void WakeTivWaiters();

  int PushQN4Info(CQN4Info info);
  int GetQN4Infos(std::vector<CQN4Info> &out);
  int IsQN4DatasEmpty();

  int PushVopInfo(CVopInfo info);
  int GetVopInfos(std::vector<CVopInfo> &out);
  int IsVopDatasEmpty();

  int PushIbeaconInfo(CIbeaconInfo info);
  int GetIbeaconInfos(std::vector<CIbeaconInfo> &out);
  int IsIbeaconDatasEmpty();

  int PushQN4BeaconInfo(CQN4BeaconInfo info);
  int GetQN4BeaconInfos(std::vector<CQN4BeaconInfo> &out);
  int IsQN4BeaconDatasEmpty();

  int PushNetTestInfo(CNetTestInfo info);
  int GetNetTestInfos(std::vector<CNetTestInfo> &out);
  int IsNetTestDatasEmpty();

  int PushTriggerInfo(CTriggerLf info);
  int GetTriggerLfs(std::vector<CTriggerLf> &out);
  int IsTriggerDatasEmpty();

 private:
  template <typename T>
  int Push(std::deque<T> &queue, T &&record);
  template <typename T>
  int Get(std::deque<T> &queue, std::vector<T> &out);
  template <typename T>
  int IsEmpty(const std::deque<T> &queue);

  CMutex m_mutex;
  std::condition_variable_any m_tiv_pushed;  // signalled by PushTivInfo and WakeTivWaiters
  uint32_t m_tiv_wakes = 0;                  // counts WakeTivWaiters, under m_mutex
  // Oldest first; a deque so that dropping the oldest of a full queue moves nothing.
  std::deque<CQN4Info> m_qn4_datas;
  std::deque<CTivInfo> m_tiv_datas;
  std::deque<CVopInfo> m_vop_datas;
  std::deque<CQN4BeaconInfo> m_qn4_beacon_datas;
  std::deque<CIbeaconInfo> m_ibeacon_datas;
  std::deque<CNetTestInfo> m_net_test_datas;
  std::deque<CTriggerLf> m_trigger_datas;
  int32_t m_max_size;
};

#endif
