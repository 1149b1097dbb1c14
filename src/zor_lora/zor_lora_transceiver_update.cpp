// Transceiver firmware write: announcement (command 8), 256-byte packets
// acknowledged one by one (command 9) and the verdict after the transceiver
// restarted (command 10). The replies come from HX7DataProcessThread over
// the update socket pair.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zmq.h>

#include "configurator/config_protocol.h"
#include "configurator/configurator_api.h"
#include "configurator/uci_tool.h"
#include "util/log.h"
#include "factory_image_source.h"
#include "zor_lora_api.h"
#include "zor_lora_serial.h"

using namespace zor_lora;

std::vector<unsigned char> CZorLoraSerial::pvWrite;

namespace {

constexpr const char *kBanner = "+-------------------------------------------------------------+";

// Image bytes already packed into packets and the last packet built; one
// update at a time uses them.
uint32_t send_packet_cnt = 0;
unsigned char ota_last_packet[kOtaPacketLen];
bool ota_last_packet_built = false;  // a resend needs a packet that was built

enum class Wait { kMessage, kTimeout, kError, kNoData, kUnreadable };

// Waits up to ms for one reply on the update socket.
Wait WaitReply(void *pair, int ms, CZorLoraFrameCodec::Cmd_t &cmd) {
  zmq_pollitem_t item{pair, 0, ZMQ_POLLIN, 0};
  int r = zmq_poll(&item, 1, ms);
  if (r < 0) return Wait::kError;
  if (r == 0) return Wait::kTimeout;
  if ((item.revents & ZMQ_POLLIN) == 0) return Wait::kNoData;
  std::memset(&cmd, 0, sizeof cmd);
  if (zmq_recv(pair, &cmd, sizeof cmd, ZMQ_DONTWAIT) != static_cast<int>(sizeof cmd)) return Wait::kUnreadable;
  return Wait::kMessage;
}

void FreeData(CZorLoraFrameCodec::Cmd_t &cmd) {
  std::free(cmd.data);
  cmd.data = nullptr;
}

uint8_t FirstByte(const CZorLoraFrameCodec::Cmd_t &cmd) {
  return cmd.data != nullptr && cmd.len > 0 ? cmd.data[0] : 0xFF;
}

std::string ImageDir(const std::string &dir) {
  if (!dir.empty()) return dir;
  char cwd[1000];
  if (getcwd(cwd, sizeof cwd) == nullptr) return "cc2640_bin";
  return std::string(cwd) + "/cc2640_bin";
}

}  // namespace

int CZorLoraSerial::ReadBootloaderFileList(char *path, const std::string &dir) {
  std::string base = ImageDir(dir);
  DIR *d = opendir(base.c_str());
  if (d == nullptr) {
    LOG_RAW("<ERROR>\t<Bootloader>\tOpen Directory faied......\n");
    return -1;
  }
  closedir(d);
  // Only the image that the download wrote and verified is written to the
  // transceiver, never another file that happens to lie beside it.
  std::string full = base + "/" + kTransceiverImageName;
  struct stat st;
  if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  if (full.size() >= kOtaImagePathSize) return 2;
  std::snprintf(path, kOtaImagePathSize, "%s", full.c_str());
  return 0;
}

int CZorLoraSerial::GetTansceiverUpdateFirewareInfo(const std::string &dir) {
  LOG_INF("%s\r\n", kBanner);
  LOG_INF("| Serial Bootloader Library Example Application for TL825x    |\r\n");
  LOG_INF("%s\r\n", kBanner);
  char path[kOtaImagePathSize];
  std::memset(path, 0, sizeof path);
  int ret = ReadBootloaderFileList(path, dir);
  if (ret != 0) {
    LOG_ERR("open file error ret :%d\r\n", ret);
    return -1;
  }
  LOG_INF("Filename: %s\r\n", path);
  LOG_INF("%s\r\n", kBanner);
  LOG_INF("| Serial Bootloader Open File : %s\r\n", path);
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    LOG_ERR("Open file : %s, failed.\r\n", path);
    return -1;
  }
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  if (size <= 0) {
    LOG_ERR("File Length is 0, the bootloader.bin is empty!!!.\r\n");
    LOG_ERR("%s\r\n", kBanner);
    std::fclose(f);
    return -1;
  }
  LOG_INF("fireware_size: %u\r\n", static_cast<unsigned>(size));
  std::rewind(f);
  pvWrite.assign(static_cast<size_t>(size), 0);
  size_t got = std::fread(pvWrite.data(), 1, pvWrite.size(), f);
  std::fclose(f);
  if (got != pvWrite.size()) {
    LOG_ERR("Read error.close file now..\r\n");
    LOG_ERR("%s\r\n", kBanner);
    return -1;
  }
  return 0;
}

int CZorLoraApi::WirteFirewareData2Transceiver(void *push_socket, unsigned image_length, bool resend) {
  if (push_socket == nullptr) {
    LOG_ERR("Check socket parameter failed !\r\n");
    return -1;
  }
  unsigned char *packet = static_cast<unsigned char *>(std::malloc(kOtaPacketLen));
  if (packet == nullptr) {
    LOG_ERR("Malloc cmd data memery failed !\r\n");
    return -1;
  }
  if (!resend) {
    std::memset(ota_last_packet, 0, sizeof ota_last_packet);
    ota_last_packet_built = false;
    if (send_packet_cnt == image_length) {
      LOG_INF("fireware_size = send_packet_cnt, return\r\n");
      packet_index = 0;
      send_packet_cnt = 0;
      std::free(packet);
      return 1;
    }
    if (send_packet_cnt > image_length || image_length > CZorLoraSerial::pvWrite.size()) {
      if (send_packet_cnt > image_length)
        LOG_INF("fireware_size <= send_packet_cnt!!!\r\n");
      else
        LOG_ERR(" Loaded image of %u bytes is shorter than the %u bytes announced\r\n",
                static_cast<unsigned>(CZorLoraSerial::pvWrite.size()), image_length);
      packet_index = 0;
      send_packet_cnt = 0;
      std::free(packet);
      return kOtaPacketNotBuilt;
    }
  }
  if (resend && !ota_last_packet_built) {
    LOG_ERR(" No packet to write again\r\n");
    std::free(packet);
    return kOtaPacketNotBuilt;
  }
  if (resend) {
    std::memcpy(packet, ota_last_packet, kOtaPacketLen);
    LOG_INF("ReWrite FirmWare to TL825X, Packet_index:%u\r\n", (unsigned(packet[0]) << 8) | packet[1]);
  } else {
    uint16_t index = packet_index.load();
    packet[0] = static_cast<unsigned char>(index >> 8);
    packet[1] = static_cast<unsigned char>(index);
    packet[2] = 1;
    packet[3] = 0;
    uint32_t remain = image_length - send_packet_cnt;
    uint32_t n = remain >= kOtaPacketData ? kOtaPacketData : remain;
    std::memcpy(packet + 4, CZorLoraSerial::pvWrite.data() + send_packet_cnt, n);
    std::memset(packet + 4 + n, 0xFF, kOtaPacketData - n);
    std::memcpy(ota_last_packet, packet, kOtaPacketLen);
    ota_last_packet_built = true;
    send_packet_cnt += n;
    LOG_INF("Write FirmWare to TL825X, Packet_index:%u, percent:%2.2f%%\r\n", static_cast<unsigned>(index),
            send_packet_cnt * 100.0 / image_length);
    packet_index = static_cast<uint16_t>(index + 1);
  }
  Cmd_t cmd{TRANSCEIVER_CMD_OTA_DATA, packet, static_cast<uint16_t>(kOtaPacketLen), 1};
  if (zmq_send(push_socket, &cmd, sizeof cmd, 0) != static_cast<int>(sizeof cmd)) {
    LOG_ERR("Transceiver update zmq_send err!!\r\n");
    std::free(packet);
    return -1;
  }
  return 0;
}

int CZorLoraApi::OtaDataSend(unsigned image_length, bool resend, void *push_socket) {
  int r = WirteFirewareData2Transceiver(push_socket, image_length, resend);
  return (r == 0 || r == 1) ? r : -1;
}

int CZorLoraApi::Reboot2640() { return RunConfigTool(kReboot2640Script, {}); }

int CZorLoraApi::FactoryBootloader(unsigned char slave) {
  CFactoryImageSource *source =
      m_options.factory_source != nullptr ? m_options.factory_source : CFactoryImageSource::Platform();
  m_mutex.Lock();
  int status = -1;
  for (int pass = 1; pass <= kFactoryPasses; ++pass) {
    LOG_RAW("\n<INFO>\t<Zor Lora Bootloader>\t**********Factory Bootloader retry times: %d**********\n", pass);
    status = source->BootloaderFactoryGetMd5();
    if (status != 0) {
      LOG_RAW("<ERROR>\t<Zor Lora>\tFactory Bootloader Get file md5 failed!\n");
      continue;
    }
    status = source->BootloaderFactoryGetFiles();
    if (status != 0) {
      LOG_RAW("<ERROR>\t<Zor Lora>\tFactory Bootloader Get files failed!\n");
      continue;
    }
    // The line reads as a failure even after a good fetch: nothing is written
    // to the transceiver on this path.
    if (slave != 0)
      LOG_RAW("<ERROR>\t<Zor Lora Bootloadert Slave>\t**********Factory Slave Bootloader have try to dowloading to "
              "cc2640 %d times, but failed!**********\n",
              pass);
    else
      LOG_RAW("<ERROR>\t<Zor Lora Bootloadert Master>\t**********Factory Master Bootloader have try to dowloading to "
              "cc2640 %d times, but failed!**********\n",
              pass);
  }
  m_mutex.Unlock();
  return status;
}

int CZorLoraApi::StartTransceiverUpdate() {
  TransceiverUpdateCfgStart();
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  int r = pthread_create(GetTransceiverUpdateThreadId(), nullptr, &CZorLoraApi::HX7TransceiverUpdateThreadStart, this);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (r != 0) {
    std::lock_guard<std::mutex> lock(m_ota_skt_mutex);
    if (void *skt = send_ota_ack_skt.exchange(nullptr)) zmq_close(skt);
  }
  return r;
}

void *CZorLoraApi::HX7TransceiverUpdateThreadStart(void *arg) {
  return RunRadioThread(arg, &CZorLoraApi::HX7TransceiverUpdateThread, kTransceiverUpdatePriority,
                        "exit HX7TransceiverUpdateThread!");
}

int CZorLoraApi::HX7TransceiverUpdateThread(void *) {
  void *push = zmq_socket(m_zmq_context, ZMQ_PUSH);
  if (push != nullptr) zmq_connect(push, kEndpointSerialCmdRecv);
  void *pair = zmq_socket(m_zmq_context, ZMQ_PAIR);
  if (pair != nullptr) zmq_bind(pair, kEndpointDataOta);
  CConfiguratorApi *api = CConfiguratorApi::GetInstance();
  const uint32_t image_length = api->GetTransceiverFilelen();
  unsigned char config[kOtaConfigLen];
  config[0] = static_cast<unsigned char>(image_length >> 24);
  config[1] = static_cast<unsigned char>(image_length >> 16);
  config[2] = static_cast<unsigned char>(image_length >> 8);
  config[3] = static_cast<unsigned char>(image_length);
  std::memcpy(config + 4, api->GetMd5Ptr(), kOtaConfigLen - 4);
  packet_index = 0;
  send_packet_cnt = 0;
  bool success = false;
  Cmd_t reply;

  [&]() {
    // Announcement.
    int waits = 0;
    for (;;) {
      QueueCmdCopy(push, TRANSCEIVER_CMD_OTA_CONFIG, config, kOtaConfigLen, 1);
      Wait w = WaitReply(pair, m_options.ota_config_wait_ms, reply);
      if (w == Wait::kTimeout) {
        if (++waits >= kOtaRetries) {
          LOG_ERR("Transceiver update cfg zmq_poll failed! retry cnt over 5 times, Transceiver failure, %s\r\n",
                  strerror(errno));
          return;
        }
        continue;
      }
      if (w == Wait::kError) {
        LOG_ERR("Transceiver update cfg zmq_poll failed! %s\r\n", strerror(errno));
        return;
      }
      if (w == Wait::kNoData) {
        LOG_ERR("Transceiver update zmq recv size = -1 \r\n");
        return;
      }
      if (w == Wait::kUnreadable) continue;
      if (reply.CmdIndex != TRANSCEIVER_CMD_OTA_CONFIG) {
        FreeData(reply);
        continue;
      }
      FreeData(reply);
      LOG_INF("Received OTA Config Ack\r\n");
      break;
    }

    if (CZorLoraSerial::GetTansceiverUpdateFirewareInfo(m_options.transceiver_image_dir) != 0) {
      LOG_ERR("Get Tansceiver Update Fireware Info Err, update failure!\r\n");
      return;
    }
    // The file must be the image whose length and MD5 the download checked.
    if (CZorLoraSerial::pvWrite.size() != image_length) {
      LOG_ERR(" Transceiver image holds %u bytes, the download announced %u, update failure!\r\n",
              static_cast<unsigned>(CZorLoraSerial::pvWrite.size()), static_cast<unsigned>(image_length));
      return;
    }

    // Packets, one outstanding at a time.
    int no_answer = 0, wait_errors = 0, handoff_errors = 0;
    bool resend = false;
    for (;;) {
      int r = WirteFirewareData2Transceiver(push, image_length, resend);
      if (r == 1) {
        LOG_INF("**********Transceiver Download OK,  Waiting  Transceiver reboot For Update result!\r\n");
        break;
      }
      // A packet that cannot be built is not sent in any form.
      if (r == kOtaPacketNotBuilt) {
        LOG_ERR(" Transceiver update packet cannot be built, update failure!\r\n");
        return;
      }
      if (r != 0) {
        if (++handoff_errors < kOtaRetries) {
          LOG_ERR("Send Update Fireware data to Transceiver Err, send_cnt %u\r\n", static_cast<unsigned>(handoff_errors));
          resend = true;
          continue;
        }
        LOG_ERR("Send Update Fireware data to Transceiver Err ,send_cnt over %u times, update Err\r\n", 5u);
        return;
      }
      LOG_INF("Transceiver send 256Bytes OK!\r\n");
      Wait w = WaitReply(pair, m_options.ota_data_wait_ms, reply);
      if (w == Wait::kTimeout) {
        if (++no_answer < kOtaRetries) {
          LOG_ERR("Transceiver update ota data or final result, zmq_poll timeout!, time_out_cnt: %u, %s\r\n",
                  static_cast<unsigned>(no_answer), strerror(errno));
          resend = true;
          continue;
        }
        LOG_ERR("Transceiver update ota data zmq_poll failed! %s, retry cnt over 5 times, Transceiver failure\r\n",
                strerror(errno));
        return;
      }
      if (w == Wait::kError) {
        if (++wait_errors < kOtaRetries) {
          LOG_ERR("Transceiver update ota data zmq_poll failed ! %s, retry cnt:%d\r\n", strerror(errno), wait_errors);
          resend = true;
          continue;
        }
        LOG_ERR("Transceiver update ota data zmq_poll failed! %s, retry cnt over 5 times, Transceiver failure\r\n",
                strerror(errno));
        return;
      }
      if (w == Wait::kNoData) {
        LOG_ERR("Transceiver update zmq recv size = -1 \r\n");
        return;
      }
      if (w == Wait::kUnreadable) {
        resend = false;
        continue;
      }
      if (reply.CmdIndex == TRANSCEIVER_CMD_OTA_DATA) {
        uint8_t status = FirstByte(reply);
        FreeData(reply);
        if (status != 0) {
          LOG_ERR("Received Err update ack:%02X\r\n", status);
          return;
        }
        LOG_INF("Received OTA data Ack, %02X\r\n", status);
        no_answer = wait_errors = handoff_errors = 0;
        resend = false;
        continue;
      }
      if (reply.CmdIndex == TRANSCEIVER_CMD_OTA_RESULT) {
        uint8_t result = FirstByte(reply);
        FreeData(reply);
        if (result == 1)
          LOG_ERR("OTA update format err, val: %02X\r\n", result);
        else if (result == 2)
          LOG_ERR("OTA update md5 err, val: %02X\r\n", result);
        else if (result == 3)
          LOG_ERR("OTA update guide err, val: %02X\r\n", result);
        else
          LOG_ERR("Unknow update result, val: %02X\r\n", result);
        return;
      }
      LOG_ERR("receiced invalid cmdindex: %02X\r\n", reply.CmdIndex);
      FreeData(reply);
      if (++no_answer >= kOtaRetries) {
        LOG_ERR("receiced invalid cmdindex > 5 times\r\n");
        return;
      }
      resend = true;
    }

    // Verdict of the restarted transceiver.
    int failures = 0;
    for (;;) {
      Wait w = WaitReply(pair, m_options.ota_result_wait_ms, reply);
      if (w == Wait::kTimeout) {
        LOG_ERR("Transceiver update ota data or final result, zmq_poll timeout!, time_out_cnt: %u, %s\r\n",
                static_cast<unsigned>(no_answer), strerror(errno));
        return;
      }
      if (w == Wait::kError) {
        if (++failures < kOtaRetries) {
          LOG_ERR("Transceiver update ota result zmq_poll failed ! %s, retry cnt:%d\r\n", strerror(errno), failures);
          continue;
        }
        LOG_ERR("Transceiver update ota result zmq_poll failed! %s, retry cnt over 5 times, Transceiver failure\r\n",
                strerror(errno));
        return;
      }
      if (w == Wait::kNoData) {
        LOG_ERR("OTA update result, Transceiver update zmq recv size = -1 \r\n");
        return;
      }
      if (w == Wait::kUnreadable) continue;
      if (reply.CmdIndex == TRANSCEIVER_CMD_OTA_RESULT) {
        uint8_t result = FirstByte(reply);
        FreeData(reply);
        if (result == 0) {
          LOG_INF("OTA update result ok!\r\n");
          m_version_ok = 0;
          success = true;
        } else if (result == 1) {
          LOG_ERR("OTA update result format err, val: %02X\r\n", result);
        } else if (result == 2) {
          LOG_ERR("OTA update result md5 err, val: %02X\r\n", result);
        } else if (result == 3) {
          LOG_ERR("OTA update result guide err, val: %02X\r\n", result);
        } else {
          LOG_ERR("OTA update result ,Unknow update result, val: %02X\r\n", result);
        }
        return;
      }
      LOG_ERR("OTA update result, receiced invalid cmdindex:%02X\r\n", reply.CmdIndex);
      FreeData(reply);
      if (++failures >= kOtaRetries) {
        LOG_ERR(" OTA update result, expect 0x0A fail for 5 times!!!\r\n");
        return;
      }
    }
  }();

  if (m_config_protocol != nullptr) m_config_protocol->HandleZorLoraAck2(SERVER_PACKET_TRANSCEIVER_UPGRADE, success);
  packet_index = 0;
  send_packet_cnt = 0;
  CloseTransceiverUpdateSockets(pair, push);
  return 0;
}

void CZorLoraApi::CloseTransceiverUpdateSockets(void *pair, void *push) {
  {
    std::lock_guard<std::mutex> lock(m_ota_skt_mutex);
    if (void *skt = send_ota_ack_skt.exchange(nullptr)) zmq_close(skt);
  }
  if (pair != nullptr) {
    CZorLoraFrameCodec::Cmd_t late;
    while (zmq_recv(pair, &late, sizeof late, ZMQ_DONTWAIT) == static_cast<int>(sizeof late))
      if (late.data != nullptr && late.len != 0) std::free(late.data);
    zmq_close(pair);
  }
  if (push != nullptr) zmq_close(push);
}
