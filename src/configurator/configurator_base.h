#ifndef ZOR_CONFIGURATOR_CONFIGURATOR_BASE_H
#define ZOR_CONFIGURATOR_CONFIGURATOR_BASE_H

#include <pthread.h>

#include <atomic>

#include "util/socket.h"

// Thread scaffold of the platform client: one handle per thread, a static entry
// per body that logs its start line and runs the body on the object, and the
// starters and joiners. Every thread is created with SIGALRM blocked.
class CConfiguratorBase {
 public:
  CConfiguratorBase();
  virtual ~CConfiguratorBase();
  CConfiguratorBase(const CConfiguratorBase &) = delete;
  CConfiguratorBase &operator=(const CConfiguratorBase &) = delete;

 protected:
  virtual int ThreadAPSystemUpgradeDownload() = 0;
  virtual int ThreadBootloaderThrough() = 0;
  virtual int ThreadBootloaderNew() = 0;
  virtual int ThreadBootloader() = 0;
  virtual int ThreadTimer() = 0;
  virtual int ThreadTimerInnerHeart() = 0;
  virtual int ThreadTimerDataHeart() = 0;
  virtual int ThreadCheckAndConfig() = 0;
  virtual int ThreadRunMessage() = 0;
  virtual int Thread4gCheck() = 0;
  virtual int ThreadHandle() = 0;
  virtual int ThreadHandleOuter() = 0;
  virtual int ThreadHandleInner() = 0;
  virtual int ThreadSearch() = 0;
  virtual int ThreadInit() = 0;
  virtual int ThreadReceiveDatas() = 0;
  virtual int ThreadServerUtcReq() = 0;

  static void *ThreadCheckAndConfigFunc(void *arg);
  static void *ThreadRunMessageFunc(void *arg);
  static void *ThreadServerUtcReqFunc(void *arg);
  static void *Thread4gCheckFunc(void *arg);
  static void *ThreadTimerFunc(void *arg);
  static void *ThreadTimerInnerHeartFunc(void *arg);
  static void *ThreadTimerDataHeartFunc(void *arg);
  static void *ThreadHandleFunc(void *arg);
  static void *ThreadHandleOuterFunc(void *arg);
  static void *ThreadHandleInnerFunc(void *arg);
  static void *ThreadSearchFunc(void *arg);
  static void *ThreadInitFunc(void *arg);
  static void *ThreadReceiveDatasFunc(void *arg);
  static void *ThreadBootloaderDownloadFuncThrough(void *arg);
  static void *ThreadAPSystemUpgradeFuncDownload(void *arg);
  static void *ThreadBootloaderDownloadFunc(void *arg);
  static void *ThreadBootloaderDownloadFuncNew(void *arg);

  int StartThreadReceiveDatas();
  int StartThreadBootloaderDownload();
  int StartThreadBootloaderDownloadNew();
  int StartThreadBootloaderDownloadThrough();
  int StartThreadAPSystemUpgradeDownload();
  int StartThreadTimer();
  int StartThreadTimerInnerHeart();
  int StartThreadTimerDataHeart();
  int StartThreadCheckAndConfig();
  int StartThreadRunMessage();
  int StartThreadServerUtcReq();
  int StartThread4gCheck();
  int StartThreadHandle();
  int StartThreadHandleOuter();
  int StartThreadHandleInner();
  int StartThreadSearch();
  int StartThreadInit();

  int JoinThreadCheckAndConfig();
  int JoinThreadTimer();
  int JoinThreadTimerInnerHeart();
  int JoinThreadTimerDataHeart();
  int JoinThreadHandle();
  int JoinThreadHandleOuter();
  int JoinThreadHandleInner();
  int JoinThreadSearch();
  int JoinThreadInit();
  int JoinThreadReceiveDatas();

  int SendToAsynch(char *data, int len);
  int SendToAsynchInner(char *data, int len);

  // Legacy download paths on their own per-call connections.
  int BootloaderSendOuter(char *data, int len);
  int BootloaderSendInner(char *data, int len);
  int BootloaderSendFactory(char *data, int len);
  int BootloaderReceiveOuter(char *buf, int size);
  int BootloaderReceiveInner(char *buf, int size);
  int BootloaderReceiveFactory(char *buf, int size);
  int BootloaderCloseOuter();
  int BootloaderCloseInner();
  int BootloaderCloseFactory();

  // Built with the object (each CSocketTcp also sets SIGPIPE to be ignored);
  // the first four serve nothing.
  CSocketTcp m_socket_unused[4];
  CSocketUdp m_search_socket;
  CSocketTcp m_bootloader_socket_outer;
  CSocketTcp m_bootloader_socket_inner;
  CSocketTcp m_bootloader_socket_factory;

 public:
  // One row per thread of the table in configurator_base.cpp.
  enum ThreadSlot {
    kSlotDownload,
    kSlotTimer,
    kSlotTimerInnerHeart,
    kSlotTimerDataHeart,
    kSlotCheckAndConfig,
    kSlotRunMessage,
    kSlot4gCheck,
    kSlotHandle,
    kSlotHandleOuter,
    kSlotHandleInner,
    kSlotSearch,
    kSlotInit,
    kSlotReceiveDatas,
    kSlotServerUtcReq,
    kSlotCount
  };

  // created is set after pthread_create has stored id; a thread that looks at
  // its own handle early sees created false.
  struct ThreadHandle_t {
    pthread_t id;
    std::atomic<bool> created;
  };

 private:
  struct ThreadSpec;
  static const ThreadSpec kThreads[];
  static void *RunEntry(void *arg, int row);
  int StartThread(int row);
  int JoinThread(ThreadSlot slot, const char *line);

  ThreadHandle_t m_handles[kSlotCount];
};

#endif
