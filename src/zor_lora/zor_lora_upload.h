#ifndef ZOR_ZOR_LORA_ZOR_LORA_UPLOAD_H
#define ZOR_ZOR_LORA_ZOR_LORA_UPLOAD_H

// The upload cycle of the radio object's upload thread (CZorLoraApi::ThreadTimer):
// takes the tag records out of the record buffer, packs them five per frame and
// sends them on the data link. The link and the clock are interfaces so that
// the cycle runs against stand-ins; the radio object hands in the real ones.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "zor_lora/packet_protocol_zor_lora.h"
#include "zor_lora/report_records.h"

class CDatasBuffer;
class CParameterZorLora;
class CSocketTcp;

namespace zor_lora {
constexpr size_t kUploadPendingMax = 512;       // the newest waiting records kept; older ones are dropped
constexpr unsigned kUploadReopenTimeoutS = 10;  // connect limit when the data link is reopened
constexpr int64_t kUploadReopenRetryMs = 1000;  // while reopening fails, the next try waits this long
constexpr uint64_t kUploadFastSleepUs = 10 * 1000;
constexpr int kUploadIdleWaitMs = 1000;  // an idle upload thread looks at its run flag this often
constexpr int64_t kUploadCycleUs = 1000000;
constexpr int64_t kUploadCycleLateUs = 989999;    // a cycle that took longer sleeps only 10 ms
constexpr int64_t kUploadClockBackUs = 4990000;   // the clock went back by more than ~4 s
}  // namespace zor_lora

// The data link (socket_key 3) as the upload uses it.
class CUploadLink {
 public:
  // What the server did to the link, as seen without reading from it.
  enum class PeerState {
    kOpen,     // open as far as can be told (also: no link at all)
    kClosed,   // the server closed it and nothing is left to read
    kClosing,  // the server closed it, but the receive loop still has its last bytes to read
  };
  virtual ~CUploadLink() = default;
  // A write into a link that the server closed still succeeds, so the batch
  // would be lost; this is asked before every send. It never consumes a byte.
  virtual PeerState GetPeerState() = 0;
  // CSocketTcp::SendDatasNew on the data link: 0 or negative.
  virtual int SendDatasNew(char *data, int len) = 0;
  // Closes the data link and opens it again to address:port; 0 or negative.
  virtual int Reopen(const std::string &address, unsigned port) = 0;
  // A new session key for the data link; 0 or negative.
  virtual int RequestAESKey() = 0;
};

// The data link of the running gateway: the radio object's CSocketTcp with
// socket_key 3 and the platform client's key request.
class CDataUploadLink : public CUploadLink {
 public:
  explicit CDataUploadLink(CSocketTcp *socket) : m_socket(socket) {}
  PeerState GetPeerState() override;
  int SendDatasNew(char *data, int len) override;
  int Reopen(const std::string &address, unsigned port) override;
  int RequestAESKey() override;

 private:
  CSocketTcp *m_socket;
};

// Wall clock and sleep of the cycle.
class CUploadClock {
 public:
  virtual ~CUploadClock() = default;
  // Seconds x 1000 + microseconds / 1000 of the wall clock.
  virtual int64_t WallMs();
  // Milliseconds of a clock that the clock synchronisation does not move.
  virtual int64_t MonotonicMs();
  virtual void SleepUs(uint64_t us);
};

class CZorLoraUpload {
 public:
  // parameters: the active record, read at every cycle (data server address,
  // port and send frequency).
  CZorLoraUpload(CDatasBuffer &buffer, CPacketProtocolZorLora &builder, CUploadLink &link, CUploadClock &clock,
                 const CParameterZorLora &parameters);

  // The whole thread body: cycles while run_flag is set.
  int ThreadTimer(const std::atomic<uint8_t> &run_flag);

  // One cycle without its pacing.
  void RunCycle();
  // Sleep after a cycle that began at start_ms and ended at end_ms (wall clock).
  static uint64_t CycleSleepUs(uint16_t send_frequency, int64_t start_ms, int64_t end_ms);

  // Records waiting for the next cycle.
  size_t GetPendingCount() const { return tiv_datas_public.size(); }

 private:
  // Sends one batch; on a failed send reopens and rekeys the data link and
  // sends the frame once more. false when the link could not carry it.
  bool SendBatch(std::vector<CTivInfo> &batch, bool full);
  // Whether a batch may go out now: a link that the server closed is reopened
  // and rekeyed first; after a failed reopen the next one waits a second.
  bool LinkReady();
  // Closes, reopens and rekeys the data link; false when that failed.
  bool ReopenLink();

  CDatasBuffer &m_buffer;
  CPacketProtocolZorLora &m_builder;
  CUploadLink &m_link;
  CUploadClock &m_clock;
  const CParameterZorLora &m_parameters;
  std::vector<CTivInfo> tiv_datas_public;
  bool m_reopen_failed = false;
  int64_t m_reopen_ms = 0;   // monotonic time of the last reopen
  bool m_closing = false;    // the server closed the link, its last bytes still unread
  int64_t m_closing_ms = 0;  // since when
  char m_frame[zor_lora::kUploadFrameBufSize];
  char m_plain[zor_lora::kUploadFrameBufSize];
};

// The upload thread's body as the radio object's ThreadTimer runs it: the
// data link through socket (the radio object's own CSocketTcp), the system
// clock and the settings store's active record, taken once.
int ZorLoraUploadThread(CDatasBuffer &buffer, CPacketProtocolZorLora &builder, CSocketTcp *socket,
                        const std::atomic<uint8_t> &run_flag);

#endif
