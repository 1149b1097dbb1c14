// Thread entries of the radio side and the transceiver I/O threads: the
// receiver that gathers bytes into blocks, the data thread that cuts, decodes
// and routes frames, and the sender with its acknowledgement list.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <vector>
#include <mutex>
#include <zmq.h>

#include "configurator/parameters_config.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "util/thread_start.h"
#include "zor_lora/zor_lora_api.h"
#include "zor_lora/zor_lora_serial.h"

using namespace zor_lora;

namespace {

// Moves bytes between the serial port and the rest of the radio object through three thread loops
// linked by ZeroMQ sockets. The receiver passes heap blocks to the data thread, which cuts and
// decodes frames and routes each record to the interaction thread, the update thread or the
// sender. The sender writes queued commands and holds those needing an acknowledgement until the
// data thread reports their code or a quiet poll triggers one resend. The messages carry pointers,
// not the bytes, so whoever receives a record frees its data, and a failed send leaves it with the
// sender.
constexpr int kDefaultPolicy = 0;  // no SCHED_FIFO request

zorlog::HexDump Hex(const unsigned char *p, size_t n) { return zorlog::HexDump(p, static_cast<int>(n)); }

// The pointer is cleared but len is kept, so a record can still be sent on as a bare notice after
// this call. With len 0 the pointer is not freed, only forgotten.
void FreeCmdData(CZorLoraFrameCodec::Cmd_t *cmd) {
  if (cmd->data != nullptr && cmd->len != 0) free(cmd->data);
  cmd->data = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- entries

void *CZorLoraApi::RunRadioThread(void *arg, int (CZorLoraApi::*body)(void *), int priority,
                                  const char *exit_line) {
  CZorLoraApi *self = static_cast<CZorLoraApi *>(arg);
  // The count rises before the body runs and falls after the last log line, so a non-zero value
  // means a thread may still be using this object.
  self->m_running_threads.fetch_add(1);
  if (priority != kDefaultPolicy) {
    // kRecvThreadPriority serves as a marker here: the receiver asks for the highest FIFO priority
    // of the system, while the other threads pass their own number. A refused request is not
    // fatal, and the body runs anyway.
    int p = priority == kRecvThreadPriority ? sched_get_priority_max(SCHED_FIFO) : priority;
    if (ZorThreadRequestFifo(p) == 0)
      LOG_INF("IO Thread #%d using high-priority %d scheduler!\r\n", static_cast<int>(pthread_self()), p);
  }
  // Nobody can join a detached thread. Its resources are released when it ends, and the returned
  // pointer is not collected.
  pthread_detach(pthread_self());
  (self->*body)(nullptr);
  if (exit_line != nullptr) LOG_INF("%s\r\n", exit_line);
  self->m_running_threads.fetch_sub(1);
  return self;
}

// Each use defines one static entry with the signature that thread creation expects and ties it to
// a member body, a priority and an exit line.
#define ZOR_RADIO_ENTRY(entry, body, priority, exit_line) \
  void *CZorLoraApi::entry(void *arg) { return RunRadioThread(arg, &CZorLoraApi::body, priority, exit_line); }

ZOR_RADIO_ENTRY(HX7UartRecvThreadStart, HX7UartRecvThread, kRecvThreadPriority, " exit HX7UartRecvThreadStart!")
ZOR_RADIO_ENTRY(HX7DataProcessThreadStart, HX7DataProcessThread, kDataProcessPriority, " exit HX7DataProcessThread!")
ZOR_RADIO_ENTRY(HX7UartSendThreadStart, HX7UartSendThread, kUartSendPriority, " exit HX7UartSendThreadStart!")
ZOR_RADIO_ENTRY(HX7InteractProcessThreadStart, HX7InteractProcessThread, kInteractPriority,
                " exit HX7InteractProcessThread!")
ZOR_RADIO_ENTRY(HX7ChannelBusyStaticialThreadStart, HX7ChannelBusyStaticialThread, kChannelBusyPriority,
                " exit HX7ChannelBusyStaticialThread!")
ZOR_RADIO_ENTRY(HX7ServiceManageThreadStart, HX7ServiceManageThread, kDefaultPolicy, nullptr)
ZOR_RADIO_ENTRY(HX7PeriodBroadcastThreadStart, HX7PeriodBroadcastThread, kDefaultPolicy,
                " exit HX7PeriodBroadcastThread!")

#undef ZOR_RADIO_ENTRY

// ---------------------------------------------------------------- receiver

int CZorLoraApi::HX7UartRecvThread(void *) {
  // Gathers bytes until a read ends on the frame end byte and hands them over as one block. A
  // block may hold several frames or stray bytes, which the data thread sorts out.
  void *skt = zmq_socket(m_zmq_context, ZMQ_PAIR);
  if (skt != nullptr) zmq_connect(skt, kEndpointDataProcessSerial);
  unsigned char *buf = static_cast<unsigned char *>(malloc(kUartRecvBufferSize));
  if (buf == nullptr) {
    LOG_ERR("Malloc receeive buffer failed !\r\n");
    if (skt != nullptr) zmq_close(skt);
    return -1;
  }
  int fd = m_serial->GetSerialDevFd();
  int epfd = epoll_create(1);
  // From here on each early return has to release the buffer and the socket itself.
  if (epfd <= 0) {
    LOG_ERR("Create epoll fd failed !\r\n");
    free(buf);
    if (skt != nullptr) zmq_close(skt);
    return -1;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);

  size_t n = 0;
  bool port_gone = false;  // one line per episode of a port that went away
  while (m_tid_flag_uart_recv.load() != 0) {
    epoll_event ready{};
    int r = epoll_wait(epfd, &ready, 1, kUartRecvEpollMs);
    // A timeout or an interrupted wait only leads back to the run flag.
    if (r <= 0) continue;
    // The count n is reset whenever the buffer fills, so the space asked for is never 0 and a
    // result of 0 really means end of file.
    ssize_t got = read(fd, buf + n, kUartRecvBufferSize - n);
    bool hangup = (ready.events & (EPOLLHUP | EPOLLERR)) != 0;
    if (got <= 0) {
      // A port that hung up or fails with EIO stays "ready" for ever: pause
      // instead of spinning at real-time priority.
      if (hangup || got == 0 || (got < 0 && errno == EIO)) {
        if (!port_gone) {
          LOG_ERR(" Transceiver port hung up, reading again in a while\r\n");
          port_gone = true;
        }
        usleep(kUartHangupPauseUs);
      }
      // Bytes gathered so far stay in the buffer. Other read errors are tried again without the
      // pause.
      continue;
    }
    if (port_gone) {
      LOG_INF(" Transceiver port is back\r\n");
      port_gone = false;
    }
    n += static_cast<size_t>(got);
    // Only the last byte is tested. A read of 10 bytes that stops inside a frame, followed by 6
    // that finish it, gives one block of 16 bytes.
    if (buf[n - 1] == kFrameEnd) {
      unsigned char *block = static_cast<unsigned char *>(malloc(n));
      if (block == nullptr) {
        LOG_ERR("Malloc message data memery failed !\r\n");
      } else {
        std::memcpy(block, buf, n);
        data_msg_t msg{block, static_cast<uint32_t>(n)};
        // Only the pointer and the length travel through the socket. After a successful send the
        // data thread frees the block; after a failed one it is still owned here.
        if (skt == nullptr || zmq_send(skt, &msg, sizeof msg, 0) != static_cast<int>(sizeof msg)) {
          LOG_ERR("Send msg to data process thread failed !\r\n");
          free(block);
        }
      }
      // Gathering starts afresh even when the block could not be allocated or sent, so those bytes
      // are lost.
      n = 0;
    } else if (n >= kUartRecvBufferSize) {
      // A full buffer without an end byte in last place is thrown away whole, which makes room for
      // the next read.
      LOG_ERR("Uart1 receive buffer is full !\r\n");
      n = 0;
    }
  }
  LOG_INF("HX7 UART Receive thread exit !\r\n");
  free(buf);
  close(epfd);
  if (skt != nullptr) zmq_close(skt);
  return 0;
}

// ---------------------------------------------------------------- data thread

bool CZorLoraApi::ForwardOtaReply(Cmd_t *reply, const char *fail_line) {
  // The update thread takes the socket out of use under the same lock before
  // it closes its own end, so no reply is sent on a socket without a peer.
  std::lock_guard<std::mutex> lock(m_ota_skt_mutex);
  void *ota = send_ota_ack_skt.load();
  if (ota == nullptr) {
    LOG_ERR(" send_ota_ack_skt == NULL\r\n");
    return false;
  }
  // A reply that cannot be queued at once is dropped: the data thread must
  // never wait on the update.
  if (zmq_send(ota, reply, sizeof *reply, ZMQ_DONTWAIT) != static_cast<int>(sizeof *reply)) {
    LOG_ERR("%s\r\n", fail_line);
    return false;
  }
  return true;
}

// Owns cmd->data: each case frees it or hands it to another thread, and a pointer that was handed
// over is cleared so that it cannot be freed twice.
void CZorLoraApi::HandleTransceiverCmd(Cmd_t *cmd, void *cmd_skt, void *ack_skt, void *dev_skt) {
  // The sender matches on CmdIndex alone, so the data is freed first and the record goes out with
  // a null pointer.
  auto ack = [&]() {
    FreeCmdData(cmd);
    if (ack_skt != nullptr) zmq_send(ack_skt, cmd, sizeof *cmd, 0);
  };
  // Replies shorter than their fields are refused rather than read past.
  auto short_reply = [&](uint16_t need) {
    // A true result means the data has already been freed, so the case only has to break.
    if (cmd->len >= need) return false;
    LOG_ERR(" Reply %u too short: %u bytes\r\n", cmd->CmdIndex, cmd->len);
    FreeCmdData(cmd);
    return true;
  };
  // Any code below the limit shows that the transceiver is alive, not just the heartbeat reply.
  // This runs before the length checks, so a reply that is too short counts as well.
  if (cmd->CmdIndex < kCodeSignOfLife) m_heart_beat_miss_cnt = 0;
  switch (cmd->CmdIndex) {
    case TRANSCEIVER_CMD_COMM_PARAM_CONFIG:
      LOG_INF("Receive transceiver communication parameter config ACK\r\n");
      ack();
      break;
    case TRANSCEIVER_CMD_HEART_BEAT:
      LOG_INF("Get transceiver heart beat response !\r\n");
      FreeCmdData(cmd);
      break;
    case TRANSCEIVER_CMD_RX_CONFIG:
      LOG_INF("Get transceiver RX config response !\r\n");
      ack();
      break;
    case TRANSCEIVER_CMD_IDLE_CONFIG:
      LOG_INF("Get transceiver idle config response !\r\n");
      ack();
      break;
    case TRANSCEIVER_CMD_SEND_DATA:
      LOG_INF("Get send data response !\r\n");
      ack();
      break;
    case TRANSCEIVER_CMD_SEND_BROADCAST:
      LOG_INF("Get send broadcast response !\r\n");
      ack();
      break;
    case TRANSCEIVER_CMD_GET_STATE:
      if (short_reply(1)) break;
      LOG_INF("Get transceiver state %u\r\n", cmd->data[0]);
      m_transceiver_state = cmd->data[0];
      FreeCmdData(cmd);
      break;
    case TRANSCEIVER_CMD_RECV_DATA: {
      LOG_INF("Get transceiver receive data !\r\n");
      // The bytes go on unchanged to HandleDeviceMsg, which reads channel, signal strength and
      // length from the first three and frees the buffer.
      data_msg_t msg{cmd->data, cmd->len};
      if (dev_skt == nullptr || cmd->data == nullptr || cmd->len == 0 ||
          zmq_send(dev_skt, &msg, sizeof msg, 0) != static_cast<int>(sizeof msg)) {
        LOG_ERR("Send data to data process thread failed !\r\n");
        FreeCmdData(cmd);
      }
      cmd->data = nullptr;
      // Counts each reception report, including one that could not be passed on.
      channel_busy_cnt.fetch_add(1);
      break;
    }
    case TRANSCEIVER_CMD_OTA_CONFIG: {
      LOG_INF("Get transceiver OTA config response in DataProcessThread\r\n");
      // The update thread gets the code and the length but no data, so here len does not count
      // bytes behind the pointer. The bytes themselves are freed by ack().
      Cmd_t reply{TRANSCEIVER_CMD_OTA_CONFIG, nullptr, cmd->len, 0};
      ForwardOtaReply(&reply, "Send transceiver OTA Config failed !");
      ack();
      break;
    }
    case TRANSCEIVER_CMD_OTA_DATA:
      LOG_INF("Get transceiver OTA data response !\r\n");
      // Unlike the configuration reply, this one passes its data along, so it is freed here only
      // if the forward failed.
      if (!ForwardOtaReply(cmd, "Send transceiver OTA data response failed !")) FreeCmdData(cmd);
      // The data now belongs to the update thread (or is freed): the
      // acknowledgement carries none.
      cmd->data = nullptr;
      if (ack_skt != nullptr) zmq_send(ack_skt, cmd, sizeof *cmd, 0);
      break;
    case TRANSCEIVER_CMD_OTA_RESULT:
      LOG_INF("Get transceiver OTA Update result !\r\n");
      // The same code is queued back to the transceiver before the result is forwarded. Nothing
      // goes to ack_skt, so this case releases no held command.
      QueueCmd(cmd_skt, TRANSCEIVER_CMD_OTA_RESULT, nullptr, 0, 0);
      if (!ForwardOtaReply(cmd, "Send transceiver OTA result failed !")) FreeCmdData(cmd);
      cmd->data = nullptr;
      break;
    case TRANSCEIVER_CMD_GET_ABNORMAL_RESULT: {
      // Six bytes are needed because the second counter occupies bytes 4 and 5. Bytes 2 and 3 are
      // not used.
      if (short_reply(6)) break;
      LOG_INF("Get transceiver abnormal result !\r\n");
      m_abnormal_result_ok = 1;
      uint16_t restart_ap = GetBe16(cmd->data);
      uint16_t restart_4h = GetBe16(cmd->data + 4);
      LOG_INF(" Transceiver restart AP count:%u\r\n", restart_ap);
      // The parameters may be absent; the counters are then only logged.
      if (CParameterZorLora *p = Store()->GetZorLoraParameters()) {
        p->m_uwb_info->uwb_zor_restart_ap_cnt = restart_ap;
        p->m_uwb_info->uwb_8251_4h_restart_cnt = restart_4h;
      }
      FreeCmdData(cmd);
      break;
    }
    case TRANSCEIVER_CMD_GET_VERSION: {
      if (short_reply(kTransceiverVersionSize)) break;
      LOG_INF("Get transceiver Version !\r\n");
      LOG_INF(" transceiver hardware version: %s\r\n", Hex(cmd->data, 2).c_str());
      LOG_INF(" transceiver fireware version: %s\r\n", Hex(cmd->data + 2, 4).c_str());
      uint64_t v = 0;
      // The copy keeps the bytes in memory order, so the number is not the version read from left
      // to right. Starting v at 0 gives bytes beyond the copied size a fixed value.
      std::memcpy(&v, cmd->data, kTransceiverVersionSize);
      m_transceiver_version = v;
      // Set after the version has been stored, so the flag does not go up ahead of its value.
      m_version_ok = 1;
      FreeCmdData(cmd);
      break;
    }
    default:
      // Unknown codes are dropped without a log line, but their data still has to be freed.
      FreeCmdData(cmd);
      break;
  }
}

int CZorLoraApi::HX7DataProcessThread(void *) {
  // This thread binds only its input. The other three sockets connect to endpoints bound by the
  // sender and the interaction thread.
  void *in_skt = zmq_socket(m_zmq_context, ZMQ_PAIR);
  if (in_skt != nullptr) zmq_bind(in_skt, kEndpointDataProcessSerial);
  void *cmd_skt = zmq_socket(m_zmq_context, ZMQ_PUSH);
  if (cmd_skt != nullptr) zmq_connect(cmd_skt, kEndpointSerialCmdRecv);
  void *ack_skt = zmq_socket(m_zmq_context, ZMQ_PAIR);
  if (ack_skt != nullptr) zmq_connect(ack_skt, kEndpointSerialAckRecv);
  void *dev_skt = zmq_socket(m_zmq_context, ZMQ_PAIR);
  if (dev_skt != nullptr) zmq_connect(dev_skt, kEndpointDataFrmDev);
  m_parameter_ptr = Store()->GetZorLoraParameters();

  // A blocking receive (one wake-up per block, no poll before it), bounded so
  // that a cleared run flag is seen without a further block.
  if (in_skt != nullptr) {
    int timeout_ms = kDataProcessRecvMs;
    zmq_setsockopt(in_skt, ZMQ_RCVTIMEO, &timeout_ms, sizeof timeout_ms);
  }
  unsigned block_count = 0;
  uint32_t dropped = 0;
  while (m_tid_flag_data_process.load() != 0) {
    data_msg_t msg{nullptr, 0};
    int got = zmq_recv(in_skt, &msg, sizeof msg, 0);
    if (got < 0) {
      // Nothing within the bound; a closed context fails at once: no spinning.
      if (zmq_errno() != EAGAIN) usleep(kSleepSliceUs);
      continue;
    }
    if (got != static_cast<int>(sizeof msg) || msg.data == nullptr || msg.len == 0) {
      LOG_ERR("Receive msg failed !\r\n");
      // Only a message of full size holds a real pointer, so a shorter one is dropped without a
      // free.
      if (got == static_cast<int>(sizeof msg) && msg.data != nullptr) free(msg.data);
      continue;
    }
    ++block_count;
    LOG_INF("Receive message %u \r\n", block_count);
    uint32_t pos = 0, start = 0, len = 0;
    // The total runs on over all blocks; the difference from this value gives the bytes skipped in
    // the current one.
    uint32_t dropped_before = dropped;
    while (CutNextFrame(msg.data, msg.len, &pos, &start, &len, &dropped) == 1) {
      unsigned char *frame = static_cast<unsigned char *>(malloc(len));
      if (frame == nullptr) {
        LOG_ERR("Malloc msg data memory failed ! Rebooting !\r\n");
        break;
      }
      // The frame gets a buffer of its own because UnpackMsg2Cmd frees what it is given, while the
      // block is still needed for further frames.
      std::memcpy(frame, msg.data + start, len);
      LOG_INF("Transceiver---->AP\nLen: %u\n%s\r\n", len, Hex(frame, len).c_str());
      // The size of the escaped frame is enough for the decoded data, as the codec requires.
      Cmd_t cmd{0, static_cast<unsigned char *>(malloc(len)), 0, 0};
      if (cmd.data == nullptr) {
        LOG_ERR("Malloc cmd memory failed ! Rebooting !\r\n");
        free(frame);
        // Leaving the loop gives up the remaining frames of this block, but the block itself is
        // still freed below.
        break;
      }
      Msg_t m{frame, len};
      if (UnpackMsg2Cmd(&m, &cmd) != 0) {
        LOG_ERR("Unpack command failed !\r\n");
        // The frame is already gone, since the codec frees it on failure too. Only the output
        // buffer is left, and the next frame is then tried.
        free(cmd.data);
        continue;
      }
      // A decoded record with no data still owns its buffer.
      if (cmd.len == 0) {
        // FreeCmdData skips records with len 0, so this buffer would leak if it were passed on.
        free(cmd.data);
        cmd.data = nullptr;
      }
      HandleTransceiverCmd(&cmd, cmd_skt, ack_skt, dev_skt);
    }
    if (dropped != dropped_before)
      LOG_ERR(" Skipped %u bytes outside frames (%u in all)\r\n", dropped - dropped_before, dropped);
    LOG_INF("Release message %u \r\n", block_count);
    free(msg.data);
  }
  if (in_skt != nullptr) zmq_close(in_skt);
  if (cmd_skt != nullptr) zmq_close(cmd_skt);
  if (ack_skt != nullptr) zmq_close(ack_skt);
  if (dev_skt != nullptr) zmq_close(dev_skt);
  return 0;
}

// ---------------------------------------------------------------- sender

int CZorLoraApi::HX7UartSendThread(void *) {
  // Both inputs are bound here. The PULL socket merges the commands of several threads, while the
  // PAIR socket has the data thread as its single peer.
  void *cmd_skt = zmq_socket(m_zmq_context, ZMQ_PULL);
  if (cmd_skt != nullptr) zmq_bind(cmd_skt, kEndpointSerialCmdRecv);
  void *ack_skt = zmq_socket(m_zmq_context, ZMQ_PAIR);
  if (ack_skt != nullptr) zmq_bind(ack_skt, kEndpointSerialAckRecv);
  // One buffer serves all frames, since each is packed and written before the next one is touched.
  std::vector<unsigned char> frame_buf(kMaxPackedFrameLen);
  Msg_t frame{frame_buf.data(), 0};
  std::vector<Cmd_t> cmd_buffer;
  cmd_buffer.reserve(kCmdBufferMax);

  while (m_tid_flag_uart_send.load() != 0) {
    zmq_pollitem_t items[2] = {{cmd_skt, 0, ZMQ_POLLIN, 0}, {ack_skt, 0, ZMQ_POLLIN, 0}};
    int r = zmq_poll(items, 2, kUartSendPollMs);
    if (r < 0) {
      LOG_ERR("zmq_poll failed ! %s\r\n", zmq_strerror(zmq_errno()));
      // A terminated context makes each poll fail at once, so the pause keeps the loop from
      // spinning until the run flag is cleared.
      if (zmq_errno() == ETERM) usleep(kSleepSliceUs);
      continue;
    }
    // A full poll period without a command or an acknowledgement triggers one resend of the oldest
    // held command, which then leaves the list even if packing failed. With codes 3 and 7 held,
    // one quiet period resends 3 and the next resends 7.
    if (r == 0) {
      if (!cmd_buffer.empty()) {
        LOG_INF("Resend serial data !\r\n");
        Cmd_t oldest = cmd_buffer.front();
        frame.buf = frame_buf.data();
        if (PackCmd2Msg(&oldest, &frame) == 0) m_serial->SerialWriteData(frame.buf, static_cast<uint16_t>(frame.len));
        // The local copy shares its data pointer with the list entry, so the data is freed once
        // and the entry is then erased without another free.
        FreeCmdData(&oldest);
        cmd_buffer.erase(cmd_buffer.begin());
      }
      continue;
    }
    if (items[0].revents & ZMQ_POLLIN) {
      Cmd_t cmd{};
      if (zmq_recv(cmd_skt, &cmd, sizeof cmd, 0) == static_cast<int>(sizeof cmd)) {
        // A length without data would make the packer read through a null pointer. Null data with
        // len 0 is a valid command.
        if (cmd.data == nullptr && cmd.len != 0) {
          LOG_ERR("Receive bad message !\r\n");
        } else {
          frame.buf = frame_buf.data();
          if (PackCmd2Msg(&cmd, &frame) == 0) {
            m_serial->SerialWriteData(frame.buf, static_cast<uint16_t>(frame.len));
            LOG_INF("AP-------->Transceiver\nlen %u\n%s\r\n", frame.len, Hex(frame.buf, frame.len).c_str());
          }
          // Keeping the record passes its data to the list; otherwise it is freed right after the
          // write. When the list is full, the command has still been sent but will not be
          // repeated.
          if (cmd.need_ack != 0 && cmd_buffer.size() < kCmdBufferMax) {
            cmd_buffer.push_back(cmd);
          } else {
            FreeCmdData(&cmd);
          }
        }
      }
    }
    if (items[1].revents & ZMQ_POLLIN) {
      Cmd_t ack{};
      if (zmq_recv(ack_skt, &ack, sizeof ack, 0) == static_cast<int>(sizeof ack)) {
        // One acknowledgement releases all held commands with its code, not only the oldest: two
        // waiting data sends both go at the first reply.
        for (auto it = cmd_buffer.begin(); it != cmd_buffer.end();) {
          if (it->CmdIndex == ack.CmdIndex) {
            LOG_INF("Find the cmd in cmd_buffer !\r\n");
            FreeCmdData(&*it);
            // The erase returns the next entry, so this branch must not advance the iterator
            // itself.
            it = cmd_buffer.erase(it);
          } else {
            ++it;
          }
        }
        FreeCmdData(&ack);
      }
    }
  }
  LOG_INF("HX7 UART send data task thread exit !\r\n");
  if (cmd_skt != nullptr) zmq_close(cmd_skt);
  if (ack_skt != nullptr) zmq_close(ack_skt);
  // Commands still waiting at shutdown are not sent again; only their data is released.
  for (Cmd_t &c : cmd_buffer) FreeCmdData(&c);
  return 0;
}
