#ifndef ZOR_CONFIGURATOR_CONFIGURATOR_API_SEND_THREADS_H
#define ZOR_CONFIGURATOR_CONFIGURATOR_API_SEND_THREADS_H

// The work of the send threads and of the run message thread, one frame or
// one cycle at a time, so that the platform client's thread bodies are loops
// over these and the steps can be exercised without threads.

#include <atomic>
#include <cstdint>

class CAsynchronousSendQueue;
class CConfiguratorApi;

namespace send_threads {

constexpr uint64_t kRunMessagePeriodUs = 10000000;
constexpr int64_t kRunMessageLateUs = 9499999;     // a build longer than this gets the short sleep
constexpr int64_t kRunMessageClockBackUs = 29500000;
constexpr uint64_t kRunMessageShortSleepUs = 500000;
// A send thread waits this long at most for a frame before it looks at its
// run flag again; a pushed frame wakes it at once.
constexpr int kSendQueueWaitMs = 1000;

// Sleep that ends a run message cycle whose build took elapsed_ms on the wall
// clock (negative when the clock went back).
uint64_t RunMessageSleepUs(int64_t elapsed_ms);

// Copies one frame of the send queue onto the outer and inner queues, each
// with its link's connection ID at bytes 25..26. True for the transceiver
// upgrade result report (CODE 0x60, SUBCODE 0x02).
bool SplitForLinks(const char *frame, int len, uint32_t outer_id, uint32_t inner_id, CAsynchronousSendQueue *queue);

// What a send thread does to its link.
class CSendLinkOps {
 public:
  virtual ~CSendLinkOps() = default;
  virtual bool UsingNetMode4G() = 0;
  virtual void Close(char socket_key) = 0;
  // Opens the link to its configured server; 0 on success.
  virtual int Open(char socket_key) = 0;
  virtual void RequestKey(char socket_key) = 0;
  // Encrypts a copy of the plain frame for the link and sends it; 0 when sent.
  virtual int EncryptAndSend(char socket_key, const char *plain, int len) = 0;
};

// The platform client's links as a send thread uses them: its link object
// (whose sends wait the 10 s of every opening from the first frame on) and
// its session key exchange.
class CClientLinkOps : public CSendLinkOps {
 public:
  explicit CClientLinkOps(CConfiguratorApi *api);
  bool UsingNetMode4G() override;
  void Close(char socket_key) override;
  int Open(char socket_key) override;
  void RequestKey(char socket_key) override;
  int EncryptAndSend(char socket_key, const char *plain, int len) override;

 private:
  CConfiguratorApi *m_api;
};

struct SendLink {
  char socket_key;
  bool drop_on_4g;
  const char *alive_line;
  const char *not_alive;
  const char *open_failed;
  const char *sent;
  const char *send_failed;
  const char *resent;
  const char *resend_failed;
};

extern const SendLink kOuterLink;
extern const SendLink kInnerLink;

// Sends one popped frame on its link: reopens and rekeys the link first when a
// run message finds the previous frame unanswered (outside downloads), and
// reopens, rekeys and sends once more when the send fails. alive := download
// before the first send (only a run-message answer sets it again), so an
// answer that comes back at once is kept.
void SendQueuedFrame(CSendLinkOps &ops, const SendLink &link, const char *frame, int len, std::atomic<bool> &alive,
                     bool download);

}  // namespace send_threads

#endif
