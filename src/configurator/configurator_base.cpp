/*
 * Starts, runs and joins the client's threads from one table. A starter picks a row, StartThread
 * creates the thread in that row's slot with the object as its argument, and the static entry
 * leads through RunEntry to the member function that does the work. The slot's created flag
 * records whether there is a thread to join or to release, and both StartThread and JoinThread
 * rely on it. Download threads detach themselves and share one slot. The last functions pass
 * bootloader traffic on to three separate sockets.
 */
#include "configurator/configurator_base.h"

#include <cstring>

#include "util/log.h"
#include "util/thread_start.h"

namespace {

// How an entry runs its body.
enum EntryKind {
  kPlain,     // Inf start line, body
  kRealTime,  // SCHED_FIFO 90, detach, Inf start line, body, Inf end line
  kDetached,  // detach, plain start line, body, plain end line
};

// Used by the real-time entries only; the detached ones keep the scheduling they were created
// with.
constexpr int kDownloadPriority = 90;

// Rows of the thread table, in the order of kThreads below.
enum Row {
  // Each value is an index into kThreads. A new row must go into the same place in both, since
  // nothing checks the match and a shift would start the wrong body.
  kRowCheckAndConfig,
  kRowRunMessage,
  kRowServerUtcReq,
  kRow4gCheck,
  kRowTimer,
  kRowTimerInnerHeart,
  kRowTimerDataHeart,
  kRowHandle,
  kRowHandleOuter,
  kRowHandleInner,
  kRowSearch,
  kRowInit,
  kRowReceiveDatas,
  kRowBootloaderThrough,
  kRowAPSystemUpgrade,
  kRowBootloader,
  kRowBootloaderNew,
};

}  // namespace

// entry and body are both needed: pthreads can call only a plain function with one pointer, while
// the work is done in a member function. entry and the row index in it must belong to the same
// row, because RunEntry looks the body up by that index.
struct CConfiguratorBase::ThreadSpec {
  int (CConfiguratorBase::*body)();
  void *(*entry)(void *);
  // Several rows may name the same slot and then share one handle, as the download rows do;
  // starting one overwrites the ID of the one before.
  ThreadSlot slot;
  EntryKind kind;
  const char *start_line;
  const char *end_line;  // real-time and detached entries only
  // Put into the success and failure lines alike: "thread timer" gives " Create thread timer
  // success, ret = 0".
  const char *words;     // of the starter's lines
};

// Plain rows have no end line and RunEntry prints none for them. The texts of the kDetached rows
// carry their own level and module tags because they are printed with LOG_RAW.
const CConfiguratorBase::ThreadSpec CConfiguratorBase::kThreads[] = {
    {&CConfiguratorBase::ThreadCheckAndConfig, &CConfiguratorBase::ThreadCheckAndConfigFunc,
     kSlotCheckAndConfig, kPlain, " Thread check and config start!", nullptr, "thread CheckAndConfig"},
    {&CConfiguratorBase::ThreadRunMessage, &CConfiguratorBase::ThreadRunMessageFunc, kSlotRunMessage,
     kPlain, " Thread RunMessage start!", nullptr, "thread RunMessage"},
    {&CConfiguratorBase::ThreadServerUtcReq, &CConfiguratorBase::ThreadServerUtcReqFunc,
     kSlotServerUtcReq, kPlain, " StartThreadServerUtcReq start!", nullptr, "ThreadServerUtcReq"},
    {&CConfiguratorBase::Thread4gCheck, &CConfiguratorBase::Thread4gCheckFunc, kSlot4gCheck, kPlain,
     " Thread 4gCheck start!", nullptr, "thread Thread4gCheck"},
    {&CConfiguratorBase::ThreadTimer, &CConfiguratorBase::ThreadTimerFunc, kSlotTimer, kPlain,
     " Thread timer start!", nullptr, "thread timer"},
    {&CConfiguratorBase::ThreadTimerInnerHeart, &CConfiguratorBase::ThreadTimerInnerHeartFunc,
     kSlotTimerInnerHeart, kPlain, " Thread timer Inner start!", nullptr, "thread timer Inner Heart"},
    {&CConfiguratorBase::ThreadTimerDataHeart, &CConfiguratorBase::ThreadTimerDataHeartFunc,
     kSlotTimerDataHeart, kPlain, " Thread timer data Heart start!", nullptr, "thread timer data Heart"},
    {&CConfiguratorBase::ThreadHandle, &CConfiguratorBase::ThreadHandleFunc, kSlotHandle, kPlain,
     " Thread handle start!", nullptr, "thread handle"},
    {&CConfiguratorBase::ThreadHandleOuter, &CConfiguratorBase::ThreadHandleOuterFunc, kSlotHandleOuter,
     kPlain, " Thread handle outer start!", nullptr, "thread handle outer"},
    {&CConfiguratorBase::ThreadHandleInner, &CConfiguratorBase::ThreadHandleInnerFunc, kSlotHandleInner,
     kPlain, " Thread handle inner start!", nullptr, "thread handle inner"},
    {&CConfiguratorBase::ThreadSearch, &CConfiguratorBase::ThreadSearchFunc, kSlotSearch, kPlain,
     " Thread search start!", nullptr, "thread search"},
    {&CConfiguratorBase::ThreadInit, &CConfiguratorBase::ThreadInitFunc, kSlotInit, kPlain,
     "<Configurator>\tThread init start!", nullptr, "thread init"},
    {&CConfiguratorBase::ThreadReceiveDatas, &CConfiguratorBase::ThreadReceiveDatasFunc,
     kSlotReceiveDatas, kPlain, " Thread Receive Datas start!", nullptr, "thread Receive Datas"},
    {&CConfiguratorBase::ThreadBootloaderThrough, &CConfiguratorBase::ThreadBootloaderDownloadFuncThrough,
     kSlotDownload, kRealTime, " Detach Bootloader thread success,Thread bootloader download start!",
     " Bootloader thread exit success........", "thread bootloader download"},
    {&CConfiguratorBase::ThreadAPSystemUpgradeDownload,
     &CConfiguratorBase::ThreadAPSystemUpgradeFuncDownload, kSlotDownload, kRealTime,
     " Detach AP System Upgrade thread success,Thread bootloader download start!",
     " AP System Upgrade thread exit success........", "thread AP System Upgrade download"},
    {&CConfiguratorBase::ThreadBootloader, &CConfiguratorBase::ThreadBootloaderDownloadFunc,
     kSlotDownload, kDetached,
     "<INFO>\t<Configurator Bootloader>\tDetach Bootloader thread success,Thread bootloader download start!",
     "<INFO>\t<Configurator Bootloader>\tBootloader thread exit success........",
     "thread bootloader download"},
    {&CConfiguratorBase::ThreadBootloaderNew, &CConfiguratorBase::ThreadBootloaderDownloadFuncNew,
     kSlotDownload, kDetached,
     "<INFO>\t<Configurator Bootloader>\tDetach Bootloader thread success,Thread bootloader download start!",
     "<INFO>\t<Configurator Bootloader>\tBootloader thread exit success........",
     "thread bootloader download"},
};

// The zeroed IDs are only placeholders. With created false, neither JoinThread nor StartThread
// uses an ID before a thread has been created.
CConfiguratorBase::CConfiguratorBase() {
  for (ThreadHandle_t &h : m_handles) {
    std::memset(&h.id, 0, sizeof h.id);
    h.created.store(false);
  }
}

// Joins nothing. Running threads hold a pointer to this object, so they must have ended before it
// is destroyed.
CConfiguratorBase::~CConfiguratorBase() {}

// arg must be a CConfiguratorBase pointer turned into void *, as StartThread passes it; a pointer
// of a derived type could convert back to a wrong address. The body's return value is dropped, so
// a join learns nothing of how the body ended.
void *CConfiguratorBase::RunEntry(void *arg, int row) {
  CConfiguratorBase *self = static_cast<CConfiguratorBase *>(arg);
  const ThreadSpec &spec = kThreads[row];
  switch (spec.kind) {
    case kPlain:
      LOG_INF("%s\r\n", spec.start_line);
      (self->*spec.body)();
      break;
    case kRealTime:
      // The priority is a request: if it is refused, the download still runs with the scheduling
      // it has, and only the log line is missing.
      if (ZorThreadRequestFifo(kDownloadPriority) == 0)
        LOG_INF("IO Thread #%d using high-priority %d scheduler!\r\n",
                static_cast<int>(pthread_self()), kDownloadPriority);
      // Detaching lets the system free the thread when it ends, since no one joins a download. If
      // it fails, the thread ends before its body has run.
      if (pthread_detach(pthread_self()) != 0) return nullptr;
      LOG_INF("%s\r\n", spec.start_line);
      (self->*spec.body)();
      LOG_INF("%s\r\n", spec.end_line);
      break;
    case kDetached:
      if (pthread_detach(pthread_self()) != 0) return nullptr;
      LOG_RAW("%s\n", spec.start_line);
      (self->*spec.body)();
      LOG_RAW("%s\n", spec.end_line);
      break;
  }
  return nullptr;
}

// The entries differ only in their row. The single argument a thread gets is taken by the object
// pointer, so the row has to be fixed in the function itself.
void *CConfiguratorBase::ThreadCheckAndConfigFunc(void *arg) { return RunEntry(arg, kRowCheckAndConfig); }
void *CConfiguratorBase::ThreadRunMessageFunc(void *arg) { return RunEntry(arg, kRowRunMessage); }
void *CConfiguratorBase::ThreadServerUtcReqFunc(void *arg) { return RunEntry(arg, kRowServerUtcReq); }
void *CConfiguratorBase::Thread4gCheckFunc(void *arg) { return RunEntry(arg, kRow4gCheck); }
void *CConfiguratorBase::ThreadTimerFunc(void *arg) { return RunEntry(arg, kRowTimer); }
void *CConfiguratorBase::ThreadTimerInnerHeartFunc(void *arg) { return RunEntry(arg, kRowTimerInnerHeart); }
void *CConfiguratorBase::ThreadTimerDataHeartFunc(void *arg) { return RunEntry(arg, kRowTimerDataHeart); }
void *CConfiguratorBase::ThreadHandleFunc(void *arg) { return RunEntry(arg, kRowHandle); }
void *CConfiguratorBase::ThreadHandleOuterFunc(void *arg) { return RunEntry(arg, kRowHandleOuter); }
void *CConfiguratorBase::ThreadHandleInnerFunc(void *arg) { return RunEntry(arg, kRowHandleInner); }
void *CConfiguratorBase::ThreadSearchFunc(void *arg) { return RunEntry(arg, kRowSearch); }
void *CConfiguratorBase::ThreadInitFunc(void *arg) { return RunEntry(arg, kRowInit); }
void *CConfiguratorBase::ThreadReceiveDatasFunc(void *arg) { return RunEntry(arg, kRowReceiveDatas); }
// This entry and the next run at the requested real-time priority; the two bootloader entries
// after them are detached without it.
void *CConfiguratorBase::ThreadBootloaderDownloadFuncThrough(void *arg) {
  return RunEntry(arg, kRowBootloaderThrough);
}
void *CConfiguratorBase::ThreadAPSystemUpgradeFuncDownload(void *arg) {
  return RunEntry(arg, kRowAPSystemUpgrade);
}
void *CConfiguratorBase::ThreadBootloaderDownloadFunc(void *arg) { return RunEntry(arg, kRowBootloader); }
void *CConfiguratorBase::ThreadBootloaderDownloadFuncNew(void *arg) {
  return RunEntry(arg, kRowBootloaderNew);
}

// Returns 0 or -1; the error number itself appears only in the log. A failed start leaves created
// false, so a later join returns at once.
int CConfiguratorBase::StartThread(int row) {
  const ThreadSpec &spec = kThreads[row];
  ThreadHandle_t &handle = m_handles[spec.slot];
  // A slot started again (the receive loop after a download) releases the old
  // thread, which has ended or is ending, instead of leaking it unjoined.
  if (handle.created.exchange(false) && spec.slot != kSlotDownload) pthread_detach(handle.id);
  // The download slot is left out of the release above because its threads have detached
  // themselves, and detaching an ID twice is undefined. After a successful join created is already
  // false, so the release is skipped then too.
  int ret = ZorThreadCreate(&handle.id, spec.entry, this);
  if (ret != 0) {
    LOG_ERR(" Create %s failed, ret = %d\r\n", spec.words, ret);
    return -1;
  }
  // Set only after the thread exists, so that handle.id is valid whenever created is true.
  handle.created.store(true);
  LOG_INF(" Create %s success, ret = %d\r\n", spec.words, ret);
  return 0;
}

// After a download, RestartReceiveDatas joins the old loop before calling this, so two loops do
// not read the links together.
int CConfiguratorBase::StartThreadReceiveDatas() { return StartThread(kRowReceiveDatas); }
// This starter and the next three use the same slot, and StartThread does not wait for a download
// already running. The caller has to see to it that there is only one.
int CConfiguratorBase::StartThreadBootloaderDownload() { return StartThread(kRowBootloader); }
int CConfiguratorBase::StartThreadBootloaderDownloadNew() { return StartThread(kRowBootloaderNew); }
int CConfiguratorBase::StartThreadBootloaderDownloadThrough() { return StartThread(kRowBootloaderThrough); }
int CConfiguratorBase::StartThreadAPSystemUpgradeDownload() { return StartThread(kRowAPSystemUpgrade); }
int CConfiguratorBase::StartThreadTimer() { return StartThread(kRowTimer); }
int CConfiguratorBase::StartThreadTimerInnerHeart() { return StartThread(kRowTimerInnerHeart); }
int CConfiguratorBase::StartThreadTimerDataHeart() { return StartThread(kRowTimerDataHeart); }
int CConfiguratorBase::StartThreadCheckAndConfig() { return StartThread(kRowCheckAndConfig); }
int CConfiguratorBase::StartThreadRunMessage() { return StartThread(kRowRunMessage); }
int CConfiguratorBase::StartThreadServerUtcReq() { return StartThread(kRowServerUtcReq); }
int CConfiguratorBase::StartThread4gCheck() { return StartThread(kRow4gCheck); }
int CConfiguratorBase::StartThreadHandle() { return StartThread(kRowHandle); }
int CConfiguratorBase::StartThreadHandleOuter() { return StartThread(kRowHandleOuter); }
int CConfiguratorBase::StartThreadHandleInner() { return StartThread(kRowHandleInner); }
int CConfiguratorBase::StartThreadSearch() { return StartThread(kRowSearch); }
int CConfiguratorBase::StartThreadInit() { return StartThread(kRowInit); }

// Waits without a time limit, so the thread must have been told to stop beforehand. Returns -1
// when there is nothing to join or the caller is the thread itself, otherwise the result of
// pthread_join. The line is logged in all these cases and does not prove that a thread ended.
int CConfiguratorBase::JoinThread(ThreadSlot slot, const char *line) {
  if (line != nullptr) LOG_RAW("<INFO>\t<Configurator>\t%s\n", line);
  ThreadHandle_t &handle = m_handles[slot];
  if (!handle.created.load()) return -1;
  // Joining from the thread itself fails at once instead of waiting for ever.
  if (pthread_equal(handle.id, pthread_self())) return -1;
  int ret = pthread_join(handle.id, nullptr);
  // Cleared only after a successful join, so a second call returns -1 instead of joining an ID
  // that is no longer valid.
  if (ret == 0) handle.created.store(false);
  return ret;
}

// The joins here cover neither the run message, UTC request and 4G check threads nor the
// downloads, which are detached.
int CConfiguratorBase::JoinThreadCheckAndConfig() {
  return JoinThread(kSlotCheckAndConfig, "Thread Check and config end!");
}
int CConfiguratorBase::JoinThreadTimer() { return JoinThread(kSlotTimer, "Thread timer end!"); }
int CConfiguratorBase::JoinThreadTimerInnerHeart() {
  return JoinThread(kSlotTimerInnerHeart, "Thread timer Inner Heart end!");
}
int CConfiguratorBase::JoinThreadTimerDataHeart() {
  return JoinThread(kSlotTimerDataHeart, "Thread timer Data Heart end!");
}
int CConfiguratorBase::JoinThreadHandle() { return JoinThread(kSlotHandle, "Thread handle end!"); }
int CConfiguratorBase::JoinThreadHandleOuter() {
  return JoinThread(kSlotHandleOuter, "Thread handle outer end!");
}
int CConfiguratorBase::JoinThreadHandleInner() {
  return JoinThread(kSlotHandleInner, "Thread handle inner end!");
}
int CConfiguratorBase::JoinThreadSearch() { return JoinThread(kSlotSearch, "Thread search end!"); }
int CConfiguratorBase::JoinThreadInit() { return JoinThread(kSlotInit, "Thread init end!"); }
// Logs no line of its own, since it also runs in the middle of normal work, each time a download
// gives the link back.
int CConfiguratorBase::JoinThreadReceiveDatas() { return JoinThread(kSlotReceiveDatas, nullptr); }

// These two do nothing here and report 0; the data is neither read nor kept, so 0 does not mean
// that something was sent.
int CConfiguratorBase::SendToAsynch(char *, int) { return 0; }
int CConfiguratorBase::SendToAsynchInner(char *, int) { return 0; }

// Each link has its own bootloader socket, so closing or failing one leaves the others as they
// are. The socket's result goes back to the caller unchanged.
int CConfiguratorBase::BootloaderSendOuter(char *data, int len) { return m_bootloader_socket_outer.UpdataSend(data, len); }
int CConfiguratorBase::BootloaderSendInner(char *data, int len) { return m_bootloader_socket_inner.UpdataSend(data, len); }
int CConfiguratorBase::BootloaderSendFactory(char *data, int len) {
  return m_bootloader_socket_factory.UpdataSend(data, len);
}
// buf must have room for size bytes; the value is passed on unchecked, as are the buffers and
// lengths of the other calls here.
int CConfiguratorBase::BootloaderReceiveOuter(char *buf, int size) {
  return m_bootloader_socket_outer.DownloadReceive(buf, size);
}
int CConfiguratorBase::BootloaderReceiveInner(char *buf, int size) {
  return m_bootloader_socket_inner.DownloadReceive(buf, size);
}
int CConfiguratorBase::BootloaderReceiveFactory(char *buf, int size) {
  return m_bootloader_socket_factory.DownloadReceive(buf, size);
}
int CConfiguratorBase::BootloaderCloseOuter() { return m_bootloader_socket_outer.Close(); }
int CConfiguratorBase::BootloaderCloseInner() { return m_bootloader_socket_inner.Close(); }
int CConfiguratorBase::BootloaderCloseFactory() { return m_bootloader_socket_factory.Close(); }
