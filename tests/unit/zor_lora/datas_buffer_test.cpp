/*
 * Runs one set of queue tests over all seven record kinds of CDatasBuffer, then tests the tag
 * queue with threads. A traits struct for each kind maps push, get and empty check to common names
 * and numbers the records, so a test can tell from the ids which records were kept and in what
 * order. A get moves everything out of a queue, so each drain also prepares an empty queue for the
 * next step. The last tests cover pushing while another thread reads, and waiting for a record.
 */
#include "zor_lora/datas_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Each record kind with the field that numbers its records in these tests and
// the buffer's three operations on its queue.
#define QUEUE_TRAITS(Name, Record, Push, Get, Empty, Set, Read)                          \
  struct Name {                                                                         \
    using R = Record;                                                                   \
    static R Make(int id) {                                                             \
      R r;                                                                              \
      Set;                                                                              \
      return r;                                                                         \
    }                                                                                   \
    static int Id(const R &r) { return Read; }                                          \
    static int DoPush(CDatasBuffer &b, int id) { return b.Push(Make(id)); }             \
    static int DoGet(CDatasBuffer &b, std::vector<R> &out) { return b.Get(out); }       \
    static int DoEmpty(CDatasBuffer &b) { return b.Empty(); }                           \
  };

// The last two arguments store the id in a record and read it back. NetTestQueue spreads it over
// two one-byte fields: 300 is 0x012C, stored as 0x2C and 1, and read back as 0x2C | (1 << 8). Its
// store argument is in parentheses because a bare comma would split it into two macro arguments.
QUEUE_TRAITS(TivQueue, CTivInfo, PushTivInfo, GetTivInfos, IsTivDatasEmpty, r.m_frame_counter = id,
             static_cast<int>(r.m_frame_counter))
QUEUE_TRAITS(QN4Queue, CQN4Info, PushQN4Info, GetQN4Infos, IsQN4DatasEmpty, r.m_upload_counter = id,
             static_cast<int>(r.m_upload_counter))
QUEUE_TRAITS(VopQueue, CVopInfo, PushVopInfo, GetVopInfos, IsVopDatasEmpty, r.m_number = id, r.m_number)
QUEUE_TRAITS(IbeaconQueue, CIbeaconInfo, PushIbeaconInfo, GetIbeaconInfos, IsIbeaconDatasEmpty,
             r.m_uuid_number = id, r.m_uuid_number)
QUEUE_TRAITS(QN4BeaconQueue, CQN4BeaconInfo, PushQN4BeaconInfo, GetQN4BeaconInfos, IsQN4BeaconDatasEmpty,
             r.m_rssi = id, r.m_rssi)
QUEUE_TRAITS(NetTestQueue, CNetTestInfo, PushNetTestInfo, GetNetTestInfos, IsNetTestDatasEmpty,
             (r.m_gateway_num = static_cast<uint8_t>(id & 0xFF), r.m_tiv_rx_snr = static_cast<int8_t>(id >> 8)),
             r.m_gateway_num | (static_cast<uint8_t>(r.m_tiv_rx_snr) << 8))
QUEUE_TRAITS(TriggerQueue, CTriggerLf, PushTriggerInfo, GetTriggerLfs, IsTriggerDatasEmpty,
             r.TriggerCounter = id, r.TriggerCounter)
#undef QUEUE_TRAITS

template <typename Q>
class DatasBufferQueue : public ::testing::Test {
 protected:
  // Collects into a fresh vector, so the ids are exactly what the queue held, oldest first.
  std::vector<int> Drain() {
    std::vector<typename Q::R> out;
    EXPECT_EQ(Q::DoGet(m_buffer, out), 0);
    std::vector<int> ids;
    for (const auto &r : out) ids.push_back(Q::Id(r));
    return ids;
  }
  // from is included and to is not, as in Range. A failed ASSERT leaves only this helper, not the
  // test that called it.
  void PushRange(int from, int to) {
    for (int i = from; i < to; ++i) ASSERT_EQ(Q::DoPush(m_buffer, i), 0);
  }
  static std::vector<int> Range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
  }
  // Each test gets a new fixture and so a new buffer with the default capacity.
  CDatasBuffer m_buffer;
};

using QueueKinds =
    ::testing::Types<TivQueue, QN4Queue, VopQueue, IbeaconQueue, QN4BeaconQueue, NetTestQueue, TriggerQueue>;
// Instantiates every TYPED_TEST below once for each of the seven kinds.
TYPED_TEST_SUITE(DatasBufferQueue, QueueKinds);

// Without Init the limit is 500, and one record more is held: ids 0 to 500 all survive, while a
// 502nd record pushes out id 0.
TYPED_TEST(DatasBufferQueue, CapacityIs500UntilInit) {
  this->PushRange(0, 501);
  EXPECT_EQ(this->Drain(), this->Range(0, 501));
  this->PushRange(0, 502);
  EXPECT_EQ(this->Drain(), this->Range(1, 502));
}

TYPED_TEST(DatasBufferQueue, HoldsCapacityPlusOneAndDropsTheOldest) {
  this->m_buffer.Init(300);
  this->PushRange(0, 301);  // exactly the capacity, then one more: nothing dropped
  EXPECT_EQ(this->Drain(), this->Range(0, 301));

  // The drain above emptied the queue, so this starts afresh: 303 records against room for 301
  // lose ids 0 and 1.
  this->PushRange(0, 303);
  EXPECT_EQ(this->Drain(), this->Range(2, 303));
}

TYPED_TEST(DatasBufferQueue, GetAppendsAndEmpties) {
  using R = typename TypeParam::R;
  // 1 means empty and 0 means that records are held.
  EXPECT_EQ(TypeParam::DoEmpty(this->m_buffer), 1);
  // The record already in the vector shows that a get on an empty queue leaves it alone, and that
  // a later one appends behind it instead of replacing it.
  std::vector<R> out{TypeParam::Make(999)};
  EXPECT_EQ(TypeParam::DoGet(this->m_buffer, out), 0);
  ASSERT_EQ(out.size(), 1u);

  this->PushRange(1, 4);
  EXPECT_EQ(TypeParam::DoEmpty(this->m_buffer), 0);
  EXPECT_EQ(TypeParam::DoGet(this->m_buffer, out), 0);
  std::vector<int> ids;
  for (const auto &r : out) ids.push_back(TypeParam::Id(r));
  EXPECT_EQ(ids, (std::vector<int>{999, 1, 2, 3}));
  EXPECT_EQ(TypeParam::DoEmpty(this->m_buffer), 1);
  EXPECT_TRUE(this->Drain().empty());
}

TEST(DatasBuffer, ConcurrentPushAndGetLoseNothingBelowCapacity) {
  CDatasBuffer buffer;
  constexpr int kCount = 20000;
  // The capacity equals the number of records, so nothing is dropped even if the reader never gets
  // to run in between.
  buffer.Init(kCount);
  std::thread pusher([&] {
    for (int i = 0; i < kCount; ++i) {
      CTivInfo r;
      r.m_frame_counter = static_cast<uint32_t>(i);
      buffer.PushTivInfo(r);
    }
  });
  std::vector<CTivInfo> got;
  // The deadline turns a lost record into a failed size check instead of an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.size() < static_cast<size_t>(kCount) && std::chrono::steady_clock::now() < deadline) {
    buffer.GetTivInfos(got);
  }
  pusher.join();
  // Once the pusher is joined no more records can come, so this last get collects what arrived
  // after the loop ended.
  buffer.GetTivInfos(got);
  ASSERT_EQ(got.size(), static_cast<size_t>(kCount));
  // The records must also arrive in the order in which they were pushed.
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i].m_frame_counter, static_cast<uint32_t>(i));
}

// The upload thread waits for a tag record instead of polling: a push from
// another thread, or a wake when it is told to stop, ends the wait long before
// a wait of a minute would end.
TEST(DatasBuffer, WaitForTagRecordsEndsWithThePushOrAWake) {
  using Clock = std::chrono::steady_clock;
  constexpr int kMinuteMs = 60000;
  CDatasBuffer buffer;
  buffer.Init(300);
  // -1 is neither of the expected results, 0 and 1, so a thread that never stored one is noticed.
  int woke = -1;
  Clock::duration waited{};
  std::thread waiter([&] {
    Clock::time_point t0 = Clock::now();
    woke = buffer.WaitTivInfos(kMinuteMs);
    waited = Clock::now() - t0;
  });
  // Gives the waiter time to enter the wait. If the push came first, the record would already be
  // held and the wait would still end with 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  buffer.PushTivInfo(CTivInfo());
  // The thread writes woke and waited without a lock; the join is what makes reading them here
  // free of a race.
  waiter.join();
  EXPECT_EQ(woke, 1);
  // Half a minute is far from both outcomes, so a slow machine doesn't fail the test but a wait
  // that ran to its timeout does.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), kMinuteMs / 2);

  // A record already held ends the wait at once and stays for the get.
  EXPECT_EQ(buffer.WaitTivInfos(0), 1);
  std::vector<CTivInfo> got;
  // Also empties the queue, since a record left behind would end the next wait with 1.
  buffer.GetTivInfos(got);
  EXPECT_EQ(got.size(), 1u);

  // A wake (the waiter's run flag was cleared) ends a wait of a minute with 0.
  int woken = -1;
  waited = {};
  std::thread stopped([&] {
    Clock::time_point t = Clock::now();
    woken = buffer.WaitTivInfos(kMinuteMs);
    waited = Clock::now() - t;
  });
  // The wake leaves no record behind, so the thread should already be waiting when it comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  buffer.WakeTivWaiters();
  stopped.join();
  EXPECT_EQ(woken, 0);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), kMinuteMs / 2);

  // Records of the other kinds do not count; an empty wait ends with 0.
  buffer.PushVopInfo(CVopInfo());
  Clock::time_point t0 = Clock::now();
  EXPECT_EQ(buffer.WaitTivInfos(30), 0);
  // The lower bound shows that the other record didn't end the wait early.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(30));
}

}  // namespace
