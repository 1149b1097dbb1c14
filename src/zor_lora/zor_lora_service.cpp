// Transceiver supervision, channel load and the gateway broadcast.

#include <cstdlib>
#include <ctime>
#include <unistd.h>
#include <zmq.h>

#include "configurator/parameters_config.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "util/thread_start.h"
#include "zor_lora/lora_frame_parse.h"
#include "zor_lora/zor_lora_api.h"

using namespace zor_lora;

namespace {

// The radio settings that the transceiver holds; a change of any of them
// re-sends the configuration.
struct RadioSettings {
  uint8_t power;
  uint8_t rate;
  uint16_t cell;
  uint32_t addr;
  uint8_t channel;
  uint8_t work_mode;
  uint16_t gateway;

  // Each field is a separate atomic load, so a snapshot taken during an update can mix old and new
  // values. The service loop compares again on its next pass, and the remaining change then
  // triggers another send.
  static RadioSettings Read(const CUWBInfo &info) {
    return RadioSettings{info.uwb_ble_broadcast_power.load(), info.uwb_ble_data_communicate_rate.load(),
                         info.uwb_cell_number.load(),        info.uwb_ble_data_communicate_addr.load(),
                         info.uwb_ble_data_communicate_channel.load(), info.uwb_gateway_work_mode.load(),
                         info.uwb_gateway_number.load()};
  }
  bool operator!=(const RadioSettings &o) const {
    return power != o.power || rate != o.rate || cell != o.cell || addr != o.addr || channel != o.channel ||
           work_mode != o.work_mode || gateway != o.gateway;
  }
};

// CLOCK_MONOTONIC does not jump when the wall clock is set, so differences stay valid. A reading
// of 12 s and 345678901 ns gives 12345.
uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

// Tested from the highest threshold down, so the first match is the highest class reached; a count
// equal to a threshold belongs to its class.
uint8_t CZorLoraApi::ChannelBusyClass(unsigned count) {
  if (count >= kChannelBusyClass3) return 3;
  if (count >= kChannelBusyClass2) return 2;
  if (count >= kChannelBusyClass1) return 1;
  return 0;
}

// Vendor MACs may well begin with 0x00; only the all-zero value means the
// identity was never read.
bool CZorLoraApi::IsDeviceMacLost(const unsigned char *mac6) {
  for (int i = 0; i < 6; ++i)
    if (mac6[i] != 0) return false;
  return true;
}

// Returns how many entries of out2 are filled. Modes 1 and 2 pick one channel and leave out2[1]
// alone; any other value, 0 included, selects both, so out2 needs room for two bytes.
uint8_t CZorLoraApi::BroadcastChannels(uint8_t mode, uint8_t *out2) {
  if (mode == 1) {
    out2[0] = kBroadcastChannelA;
    return 1;
  }
  if (mode == 2) {
    out2[0] = kBroadcastChannelB;
    return 1;
  }
  out2[0] = kBroadcastChannelA;
  out2[1] = kBroadcastChannelB;
  return 2;
}

// ---------------------------------------------------------------- supervision

int CZorLoraApi::HX7ServiceManageThread(void *) {
  CParametersConfig *store = Store();
  CUWBInfo &info = *store->GetParamterZorLoraPtr()->m_uwb_info;
  // A ZeroMQ socket must not be used by several threads at once, so this thread and the broadcast
  // thread each connect their own PUSH socket to the same endpoint.
  void *skt = zmq_socket(m_zmq_context, ZMQ_PUSH);
  if (skt != nullptr && zmq_connect(skt, kEndpointSerialCmdRecv) != 0) {
    zmq_close(skt);
    skt = nullptr;
  }

  CreateRadioThread(&m_tid_uart_send, m_tid_flag_uart_send, &CZorLoraApi::HX7UartSendThreadStart,
                    "HX7UartSendThread");
  usleep(kServiceStepUs);
  CreateRadioThread(&m_tid_interact, m_tid_flag_interact, &CZorLoraApi::HX7InteractProcessThreadStart,
                    "HX7InteractProcessThread");
  usleep(kServiceStepUs);
  CreateRadioThread(&m_tid_data_process, m_tid_flag_data_process, &CZorLoraApi::HX7DataProcessThreadStart,
                    "HX7DataProcessThread");
  usleep(kServiceStepUs);
  CreateRadioThread(&m_tid_uart_recv, m_tid_flag_uart_recv, &CZorLoraApi::HX7UartRecvThreadStart,
                    "HX7UartRecvThread");
  CreateRadioThread(&m_tid_channel_busy, m_tid_flag_channel_busy, &CZorLoraApi::HX7ChannelBusyStaticialThreadStart,
                    "HX7ChannelBusyStaticialThread");
  usleep(kServiceStepUs);

  RadioSettings last = RadioSettings::Read(info);
  // Both lambdas capture last by reference and so send the settings it holds at the time of the
  // call. The cell number is split into high and low byte: 0x1234 becomes 0x12 and 0x34.
  auto send_comm_param = [&]() {
    config_transceiver_comm_param(skt, last.power, last.rate, static_cast<uint8_t>(last.cell >> 8),
                                  static_cast<uint8_t>(last.cell & 0xFF));
  };
  auto send_rx_config = [&]() {
    uint8_t addr[4];
    PutBe32(addr, last.addr);
    control_transceiver_recv_data(skt, last.channel, addr);
  };

  // Initial configuration: receive state whatever the work mode.
  send_comm_param();
  usleep(kServiceStepUs);
  send_rx_config();
  usleep(kServiceStepUs);
  get_transceiver_state(skt);
  control_transceiver_get_version(skt);
  usleep(kServiceStepUs);
  Control_transceiver_get_abnormal_result(skt);
  usleep(kServiceStepUs);

  // Set before the thread starts, since its loop would end at once on a 0 flag.
  m_tid_flag_broadcast = 1;
  if (ZorThreadCreate(&m_tid_broadcast, &CZorLoraApi::HX7PeriodBroadcastThreadStart, this) != 0) {
    LOG_ERR("Create HX7PeriodBroadcastThread failed !\r\n");
    exit(-1);
  }

  uint8_t heart_cnt = 0, state_cnt = 0, reconfig_cnt = 0, version_cnt = 0, abnormal_cnt = 0, mac_cnt = 0;
  while (m_tid_flag_service.load() != 0) {
    RadioSettings now = RadioSettings::Read(info);
    if (now != last) {
      last = now;
      // Raises the counter instead of sending here, so that several causes in one pass lead to a
      // single send further down.
      reconfig_cnt = kReconfigDue;
    }

    if (++heart_cnt == kHeartBeatEvery) {
      // The beat is counted as missed before it goes out. If the limit were 3, the third beat
      // without a reset of the counter in between would restart the transceiver.
      uint8_t missed = static_cast<uint8_t>(m_heart_beat_miss_cnt.fetch_add(1) + 1);
      send_heart_beat(skt);
      LOG_INF("Send heart beat !\r\n");
      if (missed < kHeartBeatMissLimit) {
        heart_cnt = 0;
      } else {
        LOG_ERR("Transceiver lost, reboot it !\r\n");
        reconfig_cnt = kReconfigAfterReset;
        heart_cnt = 0;
        info.uwb_ap_restart_zor_cnt.fetch_add(1);
        store->WriteUWBApRstZorCnt(info.uwb_ap_restart_zor_cnt.load());
        m_heart_beat_miss_cnt = 0;
        reset_transceive(m_options);
      }
    }

    if (++state_cnt == kStateEvery) {
      // Compares with the state known so far; an answer to the query sent below can count only at
      // the next check. While the states match the counter still advances, so the configuration is
      // also re-sent periodically.
      if (m_transceiver_expect_state.load() != static_cast<int32_t>(m_transceiver_state.load())) {
        LOG_INF("Transceiver need to be reconfigured !\r\n");
        reconfig_cnt = kReconfigMismatch;
      } else {
        ++reconfig_cnt;
      }
      get_transceiver_state(skt);
      LOG_INF("Get transceiver state !\r\n");
      state_cnt = 0;
    } else {
      ++reconfig_cnt;
    }

    if (reconfig_cnt >= kReconfigDue) {
      send_comm_param();
      usleep(kServiceStepUs);
      // The radio-off mode still gets the power, rate and cell settings, but is put in idle
      // instead of receive.
      if (last.work_mode == kWorkModeRadioOff) {
        control_transceiver_idle_state(skt);
      } else {
        send_rx_config();
      }
      reconfig_cnt = 0;
    }

    // The counter has two uses: with an answer at hand it counts up to the next refresh, without
    // one it counts up to the next retry. The flag is cleared before the request goes out, so a
    // quick answer is not wiped.
    if (m_version_ok.load() != 0) {
      if (version_cnt < kQueryRefreshEvery) {
        ++version_cnt;
      } else {
        m_version_ok = 0;
        control_transceiver_get_version(skt);
        LOG_INF(" Get Transceiver Version 2min timeup\r\n");
        version_cnt = 1;
      }
    } else if (++version_cnt >= kQueryRetryEvery) {
      control_transceiver_get_version(skt);
      LOG_ERR(" Get Transceiver Version err for 2s !!\r\n");
      version_cnt = 0;
    }

    if (m_abnormal_result_ok.load() != 0) {
      if (abnormal_cnt < kQueryRefreshEvery) {
        ++abnormal_cnt;
      } else {
        m_abnormal_result_ok = 0;
        Control_transceiver_get_abnormal_result(skt);
        LOG_INF(" Get Transceiver Abnormal result 1min timeup\r\n");
        abnormal_cnt = 1;
      }
    } else if (++abnormal_cnt >= kQueryRetryEvery) {
      Control_transceiver_get_abnormal_result(skt);
      LOG_ERR(" Get Transceiver Abnormal result err for 2s !!\r\n");
      abnormal_cnt = 0;
    }

    if (m_reboot_request.exchange(0) != 0) RebootWithReason("Platform config gateway reboot", kPlatformRebootPauseS);

    if (mac_cnt < kMacCheckEvery) {
      ++mac_cnt;
    } else {
      // Starts as zeros, so a read that fills in nothing counts as a lost address and leads to a
      // reboot.
      unsigned char mac[6] = {0};
      store->GetDeviceMac(reinterpret_cast<char *>(mac));
      LOG_INF("Device MAC is %02X:%02X:%02X:%02X:%02X:%02X\r\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
      if (IsDeviceMacLost(mac)) RebootWithReason("Check device mac failed", kRebootPauseS);
      mac_cnt = 0;
    }

    SleepWhile(m_tid_flag_service, kServiceCycleUs);
  }

  // The flags drop before WakeSleepers, so that a woken thread finds 0 and leaves its loop instead
  // of sleeping again. The threads are not joined here; the one-second sleep gives them time to
  // finish.
  m_tid_flag_uart_send = 0;
  m_tid_flag_uart_recv = 0;
  m_tid_flag_interact = 0;
  m_tid_flag_data_process = 0;
  m_tid_flag_broadcast = 0;
  m_tid_flag_channel_busy = 0;
  WakeSleepers();
  if (skt != nullptr) zmq_close(skt);
  sleep(1);
  return 0;
}

// ---------------------------------------------------------------- channel load

int CZorLoraApi::HX7ChannelBusyStaticialThread(void *) {
  LOG_INF(" HX7ChannelBusyStaticialThread start!\r\n");
  while (m_tid_flag_channel_busy.load() != 0) {
    uint64_t start = MonotonicMs();
    // Reading and clearing are one atomic step, so events that another thread counts meanwhile
    // fall in the next window and are not lost.
    unsigned count = channel_busy_cnt.exchange(0);
    channel_busy_state = ChannelBusyClass(count);
    LOG_INF(" channel_busy_cnt:%u, channel_busy_state:%u\r\n", count, channel_busy_state.load());
    uint64_t elapsed_us = (MonotonicMs() - start) * 1000u;
    if (elapsed_us >= kChannelBusyWindowUs) {
      LOG_ERR(" HX7ChannelBusyStaticialThread run err!\r\n");
      continue;
    }
    // The time spent above is taken off the pause to keep the windows even: 3 ms of work shortens
    // it by 3000 us.
    SleepWhile(m_tid_flag_channel_busy, kChannelBusyWindowUs - elapsed_us);
  }
  return 0;
}

// ---------------------------------------------------------------- broadcast

int CZorLoraApi::HX7PeriodBroadcastThread(void *) {
  CLoraFrameParse parse;
  CParametersConfig *store = Store();
  CUWBInfo &info = *store->GetParamterZorLoraPtr()->m_uwb_info;
  void *skt = zmq_socket(m_zmq_context, ZMQ_PUSH);
  if (skt != nullptr && zmq_connect(skt, kEndpointSerialCmdRecv) != 0) {
    zmq_close(skt);
    skt = nullptr;
  }
  while (m_tid_flag_broadcast.load() != 0) {
    // The configured interval is in milliseconds: at 1000 the pause is 1000000 us plus
    // kBroadcastExtraUs and a random 0 to kBroadcastJitterMod - 1. The random part varies the
    // spacing of successive broadcasts.
    unsigned sleep_us = static_cast<unsigned>(rand() % kBroadcastJitterMod) + kBroadcastExtraUs +
                        static_cast<unsigned>(info.uwb_ble_broadcast_interval.load()) * 1000u;
    LOG_INF("Sleep time is %u\r\n", sleep_us);
    SleepWhile(m_tid_flag_broadcast, sleep_us);
    if (m_tid_flag_broadcast.load() == 0) break;

    uint8_t mode = info.uwb_ble_broadcast_channel_mode.load();
    LOG_INF("uwb_ble_broadcast_channel_mode is %u\r\n", mode);
    uint8_t channels[2] = {0, 0};
    uint8_t n = BroadcastChannels(mode, channels);
    // Checked after the sleep, so with the radio off each pass still waits its interval instead of
    // spinning.
    if (info.uwb_gateway_work_mode.load() == kWorkModeRadioOff) continue;

    uint8_t *frame = nullptr;
    uint16_t len = 0;
    if (parse.serialize_broadcast(&frame, &len) != 0) {
      LOG_ERR("Serialize broadcast data failed !\r\n");
      continue;
    }
    LOG_INF("Serialize broadcast data success !\r\n");
    if (control_transceiver_broadcast(skt, n, channels, kStateAfterSend, frame, len) == 0) {
      LOG_INF("Send broadcast success !\r\n");
    } else {
      LOG_ERR("Send broadcast failed reboot!\r\n");
      // Counted and handed to the store before the reboot, which would lose a count held only in
      // memory.
      info.uwb_direct_bro_err_cnt.fetch_add(1);
      store->WriteUWBDirectBroErrCnt(info.uwb_direct_bro_err_cnt.load());
      RebootWithReason("Send broadcast fail reboot", kRebootPauseS);
    }
    free(frame);
  }
  if (skt != nullptr) zmq_close(skt);
  return 0;
}
