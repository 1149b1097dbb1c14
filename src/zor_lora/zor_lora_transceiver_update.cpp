// Transceiver firmware write: announcement (command 8), 256-byte packets
// acknowledged one by one (command 9) and the verdict after the transceiver
// restarted (command 10). The replies come from HX7DataProcessThread over
// the update socket pair.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zmq.h>

#include "configurator/config_protocol.h"
#include "configurator/configurator_api.h"
#include "configurator/uci_tool.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "util/thread_start.h"
#include "zor_lora/factory_image_source.h"
#include "zor_lora/zor_lora_api.h"
#include "zor_lora/zor_lora_serial.h"

using namespace zor_lora;

std::vector<unsigned char> CZorLoraSerial::pvWrite;

namespace {

constexpr const char *kBanner = "+-------------------------------------------------------------+";

// Image bytes already packed into packets and the last packet built; one
// update at a time uses them.
uint32_t send_packet_cnt = 0;
unsigned char ota_last_packet[kOtaPacketLen];
bool ota_last_packet_built = false;  // a resend needs a packet that was built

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
    uint16_t index = 0;
    CDataConvertUtil::Bytes2ToUint16(&index, packet);
    LOG_INF("ReWrite FirmWare to TL825X, Packet_index:%u\r\n", static_cast<unsigned>(index));
  } else {
    uint16_t index = packet_index.load();
    CDataConvertUtil::Uint16ToBytes2(index, packet);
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
  int r = ZorThreadCreate(GetTransceiverUpdateThreadId(), &CZorLoraApi::HX7TransceiverUpdateThreadStart, this);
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

// ---------------------------------------------------------------- the write

namespace {

// Misses of a reply counted by one update: waits without a reply (and, while
// packets go out, replies of another code) and failed waits.
struct OtaCounts {
  int timeouts = 0;
  int errors = 0;
};

// Arguments of a wait rule's line: the system error's text, the count of the
// miss, the code of an unexpected reply, or none.
enum class Args { kNone, kError, kCountError, kErrorCount, kCode };

struct Line {
  const char *fmt;  // null: no line
  Args args;
};

// What a step does after a miss: ask again without counting, give up, or
// count it and give up at the kOtaRetries-th.
enum class Then { kAgain, kEnd, kCount };

struct Miss {
  Then then;
  int OtaCounts::*count;  // the count the miss adds to, or shows
  Line each;              // logged at every such miss
  Line retry;             // logged when a counted miss is tried again
  Line last;              // logged when the step gives up
};

// How one step of the update waits for the transceiver.
struct WaitRule {
  uint8_t codes[2];  // the reply codes the step takes
  Miss timeout;      // nothing within the wait
  Miss error;        // the wait itself failed
  Miss other;        // a reply of another code (its data freed)
  const char *no_data;  // the wait ended without readable data: the update ends
};

constexpr Line kNoLine = {nullptr, Args::kNone};
constexpr const char *kNoData = "Transceiver update zmq recv size = -1 \r\n";
constexpr const char *kPacketsGiveUp =
    "Transceiver update ota data zmq_poll failed! %s, retry cnt over 5 times, Transceiver failure\r\n";
constexpr const char *kNoAnswer =
    "Transceiver update ota data or final result, zmq_poll timeout!, time_out_cnt: %u, %s\r\n";

// The announcement is sent again after every miss but a failed wait; only
// silence counts.
constexpr WaitRule kAnnounceWait = {
    {TRANSCEIVER_CMD_OTA_CONFIG, TRANSCEIVER_CMD_OTA_CONFIG},
    {Then::kCount, &OtaCounts::timeouts, kNoLine, kNoLine,
     {"Transceiver update cfg zmq_poll failed! retry cnt over 5 times, Transceiver failure, %s\r\n", Args::kError}},
    {Then::kEnd, nullptr, kNoLine, kNoLine, {"Transceiver update cfg zmq_poll failed! %s\r\n", Args::kError}},
    {Then::kAgain, nullptr, kNoLine, kNoLine, kNoLine},
    kNoData,
};

// A packet is sent again after every miss; a reply of another code counts as
// silence.
constexpr WaitRule kPacketWait = {
    {TRANSCEIVER_CMD_OTA_DATA, TRANSCEIVER_CMD_OTA_RESULT},
    {Then::kCount, &OtaCounts::timeouts, kNoLine, {kNoAnswer, Args::kCountError}, {kPacketsGiveUp, Args::kError}},
    {Then::kCount, &OtaCounts::errors, kNoLine,
     {"Transceiver update ota data zmq_poll failed ! %s, retry cnt:%d\r\n", Args::kErrorCount},
     {kPacketsGiveUp, Args::kError}},
    {Then::kCount, &OtaCounts::timeouts, {"receiced invalid cmdindex: %02X\r\n", Args::kCode}, kNoLine,
     {"receiced invalid cmdindex > 5 times\r\n", Args::kNone}},
    kNoData,
};

// The restarted transceiver has one wait to give its verdict; the count shown
// is the packets' silence.
constexpr WaitRule kVerdictWait = {
    {TRANSCEIVER_CMD_OTA_RESULT, TRANSCEIVER_CMD_OTA_RESULT},
    {Then::kEnd, &OtaCounts::timeouts, kNoLine, kNoLine, {kNoAnswer, Args::kCountError}},
    {Then::kCount, &OtaCounts::errors, kNoLine,
     {"Transceiver update ota result zmq_poll failed ! %s, retry cnt:%d\r\n", Args::kErrorCount},
     {"Transceiver update ota result zmq_poll failed! %s, retry cnt over 5 times, Transceiver failure\r\n",
      Args::kError}},
    {Then::kCount, &OtaCounts::errors, {"OTA update result, receiced invalid cmdindex:%02X\r\n", Args::kCode},
     kNoLine, {" OTA update result, expect 0x0A fail for 5 times!!!\r\n", Args::kNone}},
    "OTA update result, Transceiver update zmq recv size = -1 \r\n",
};

// Texts of the transceiver's verdict (command 10) other than 0, while packets
// still go out and after its restart.
struct VerdictText {
  uint8_t value;
  const char *early;
  const char *final;
};

constexpr VerdictText kVerdictTexts[] = {
    {1, "OTA update format err, val: %02X\r\n", "OTA update result format err, val: %02X\r\n"},
    {2, "OTA update md5 err, val: %02X\r\n", "OTA update result md5 err, val: %02X\r\n"},
    {3, "OTA update guide err, val: %02X\r\n", "OTA update result guide err, val: %02X\r\n"},
};
constexpr VerdictText kUnknownVerdict = {0, "Unknow update result, val: %02X\r\n",
                                         "OTA update result ,Unknow update result, val: %02X\r\n"};

const VerdictText &VerdictTextOf(uint8_t value) {
  for (const VerdictText &t : kVerdictTexts)
    if (t.value == value) return t;
  return kUnknownVerdict;
}

void Log(const Line &line, int count, uint8_t code) {
  if (line.fmt == nullptr) return;
  switch (line.args) {
    case Args::kNone: LOG_ERR("%s", line.fmt); break;
    case Args::kError: LOG_ERR(line.fmt, strerror(errno)); break;
    case Args::kCountError: LOG_ERR(line.fmt, static_cast<unsigned>(count), strerror(errno)); break;
    case Args::kErrorCount: LOG_ERR(line.fmt, strerror(errno), count); break;
    case Args::kCode: LOG_ERR(line.fmt, code); break;
  }
}

enum class Reply { kTaken, kAgain, kUnreadable, kEnd };

Reply Missed(const Miss &miss, OtaCounts &counts, uint8_t code) {
  int *count = miss.count != nullptr ? &(counts.*miss.count) : nullptr;
  Log(miss.each, count != nullptr ? *count : 0, code);
  if (miss.then == Then::kAgain) return Reply::kAgain;
  if (miss.then == Then::kCount && ++*count < kOtaRetries) {
    Log(miss.retry, *count, code);
    return Reply::kAgain;
  }
  Log(miss.last, count != nullptr ? *count : 0, code);
  return Reply::kEnd;
}

// Waits up to ms for one reply on the update socket and meets a miss by the
// step's rule; kTaken leaves a reply of the step's codes in reply.
Reply AwaitReply(void *pair, int ms, const WaitRule &rule, OtaCounts &counts, CZorLoraFrameCodec::Cmd_t &reply) {
  zmq_pollitem_t item{pair, 0, ZMQ_POLLIN, 0};
  int r = zmq_poll(&item, 1, ms);
  if (r < 0) return Missed(rule.error, counts, 0);
  if (r == 0) return Missed(rule.timeout, counts, 0);
  if ((item.revents & ZMQ_POLLIN) == 0) {
    LOG_ERR("%s", rule.no_data);
    return Reply::kEnd;
  }
  std::memset(&reply, 0, sizeof reply);
  if (zmq_recv(pair, &reply, sizeof reply, ZMQ_DONTWAIT) != static_cast<int>(sizeof reply)) return Reply::kUnreadable;
  if (reply.CmdIndex == rule.codes[0] || reply.CmdIndex == rule.codes[1]) return Reply::kTaken;
  const uint8_t code = reply.CmdIndex;
  FreeData(reply);
  return Missed(rule.other, counts, code);
}

}  // namespace

// One update's sockets, what it writes and what it has missed so far.
struct CZorLoraApi::OtaLink {
  void *push = nullptr;  // to the serial send thread
  void *pair = nullptr;  // replies from the data thread
  uint32_t image_length = 0;
  unsigned char config[kOtaConfigLen];  // command 8: length, then the image's MD5 text
  OtaCounts counts;
};

int CZorLoraApi::HX7TransceiverUpdateThread(void *) {
  OtaLink link;
  link.push = zmq_socket(m_zmq_context, ZMQ_PUSH);
  if (link.push != nullptr) zmq_connect(link.push, kEndpointSerialCmdRecv);
  link.pair = zmq_socket(m_zmq_context, ZMQ_PAIR);
  if (link.pair != nullptr) zmq_bind(link.pair, kEndpointDataOta);
  CConfiguratorApi *api = CConfiguratorApi::GetInstance();
  link.image_length = api->GetTransceiverFilelen();
  CDataConvertUtil::UlToCharArray(link.image_length, link.config);
  std::memcpy(link.config + 4, api->GetMd5Ptr(), kOtaConfigLen - 4);
  packet_index = 0;
  send_packet_cnt = 0;

  const bool success = OtaAnnounce(link) && OtaPackets(link) && OtaVerdict(link);

  if (m_config_protocol != nullptr) m_config_protocol->HandleZorLoraAck2(SERVER_PACKET_TRANSCEIVER_UPGRADE, success);
  packet_index = 0;
  send_packet_cnt = 0;
  CloseTransceiverUpdateSockets(link.pair, link.push);
  return 0;
}

bool CZorLoraApi::OtaAnnounce(OtaLink &link) {
  for (;;) {
    QueueCmdCopy(link.push, TRANSCEIVER_CMD_OTA_CONFIG, link.config, kOtaConfigLen, 1);
    Cmd_t reply;
    switch (AwaitReply(link.pair, m_options.ota_config_wait_ms, kAnnounceWait, link.counts, reply)) {
      case Reply::kEnd: return false;
      case Reply::kAgain:
      case Reply::kUnreadable: continue;
      case Reply::kTaken: break;
    }
    FreeData(reply);  // the transceiver's status is not examined
    LOG_INF("Received OTA Config Ack\r\n");
    link.counts = OtaCounts();
    return true;
  }
}

bool CZorLoraApi::OtaPackets(OtaLink &link) {
  if (CZorLoraSerial::GetTansceiverUpdateFirewareInfo(m_options.transceiver_image_dir) != 0) {
    LOG_ERR("Get Tansceiver Update Fireware Info Err, update failure!\r\n");
    return false;
  }
  // The file must be the image whose length and MD5 the download checked.
  if (CZorLoraSerial::pvWrite.size() != link.image_length) {
    LOG_ERR(" Transceiver image holds %u bytes, the download announced %u, update failure!\r\n",
            static_cast<unsigned>(CZorLoraSerial::pvWrite.size()), static_cast<unsigned>(link.image_length));
    return false;
  }
  // One packet outstanding at a time; an accepted one clears every count.
  int handoff_errors = 0;
  bool resend = false;
  for (;;) {
    int r = WirteFirewareData2Transceiver(link.push, link.image_length, resend);
    if (r == 1) {
      LOG_INF("**********Transceiver Download OK,  Waiting  Transceiver reboot For Update result!\r\n");
      return true;
    }
    // A packet that cannot be built is not sent in any form.
    if (r == kOtaPacketNotBuilt) {
      LOG_ERR(" Transceiver update packet cannot be built, update failure!\r\n");
      return false;
    }
    if (r != 0) {
      if (++handoff_errors < kOtaRetries) {
        LOG_ERR("Send Update Fireware data to Transceiver Err, send_cnt %u\r\n", static_cast<unsigned>(handoff_errors));
        resend = true;
        continue;
      }
      LOG_ERR("Send Update Fireware data to Transceiver Err ,send_cnt over %u times, update Err\r\n", 5u);
      return false;
    }
    LOG_INF("Transceiver send 256Bytes OK!\r\n");
    Cmd_t reply;
    switch (AwaitReply(link.pair, m_options.ota_data_wait_ms, kPacketWait, link.counts, reply)) {
      case Reply::kEnd: return false;
      case Reply::kAgain: resend = true; continue;
      case Reply::kUnreadable: resend = false; continue;  // the next packet, the counts kept
      case Reply::kTaken: break;
    }
    const uint8_t value = FirstByte(reply);
    FreeData(reply);
    if (reply.CmdIndex == TRANSCEIVER_CMD_OTA_RESULT) {
      LOG_ERR(VerdictTextOf(value).early, value);
      return false;
    }
    if (value != 0) {
      LOG_ERR("Received Err update ack:%02X\r\n", value);
      return false;
    }
    LOG_INF("Received OTA data Ack, %02X\r\n", value);
    link.counts = OtaCounts();
    handoff_errors = 0;
    resend = false;
  }
}

bool CZorLoraApi::OtaVerdict(OtaLink &link) {
  link.counts.errors = 0;
  for (;;) {
    Cmd_t reply;
    switch (AwaitReply(link.pair, m_options.ota_result_wait_ms, kVerdictWait, link.counts, reply)) {
      case Reply::kEnd: return false;
      case Reply::kAgain:
      case Reply::kUnreadable: continue;
      case Reply::kTaken: break;
    }
    const uint8_t value = FirstByte(reply);
    FreeData(reply);
    if (value != 0) {
      LOG_ERR(VerdictTextOf(value).final, value);
      return false;
    }
    LOG_INF("OTA update result ok!\r\n");
    m_version_ok = 0;  // the supervision asks for the new versions
    return true;
  }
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
