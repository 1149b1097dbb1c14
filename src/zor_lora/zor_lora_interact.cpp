// The end-device interaction thread: answers the devices' period reports and
// gateway MAC commands on their radio links, forwards their frames to the
// platform as report records, and holds the platform's commands for a device
// until its next period report.

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <zmq.h>

#include "configurator/parameters_config.h"
#include "util/data_convert_util.h"
#include "util/log.h"
#include "zor_lora/dev_router_manage.h"
#include "zor_lora/parameter_zor_lora.h"
#include "zor_lora/zor_lora_api.h"

using namespace zor_lora;

namespace {

using mac_cmd_t = CLoraFrameParse::mac_cmd_t;

// Runs the thread that takes device frames from one socket and platform commands from another and
// queues replies on the transceiver command socket. HandleDeviceMsg sorts frames by type and reply
// type, while HandleNetMsg sends a command at once or puts it in the map of waiting commands. A
// stored command goes out in AnswerPeriodReport and stays until the device acknowledges it, its
// retry count runs out, or the map replaces or clears it. Both handlers run on this one thread, so
// they use the map without a lock, and each frees the message buffer it receives.
zorlog::HexDump Hex(const uint8_t *p, size_t n) { return zorlog::HexDump(p, static_cast<int>(n)); }

// The key is built from four bytes, so mac4 must point at four readable bytes at least, and
// addresses that agree in them share one waiting command.
uint32_t MacKey(const uint8_t *mac4) {
  uint32_t key = 0;
  CDataConvertUtil::Bytes4ToUint32(&key, mac4);
  return key;
}

// The codec's view of the settings: the radio object's own store.
class StoreFrameSource : public CLoraFrameSource {
 public:
  explicit StoreFrameSource(CParametersConfig *store) : m_store(store) {}
  // The raw pointer is only lent: m_uwb_info still owns the object.
  CUWBInfo *GetUWBInfo() override { return m_store->GetParamterZorLoraPtr()->m_uwb_info.get(); }
  void GetDeviceMac(unsigned char *out6) override { m_store->GetDeviceMac(reinterpret_cast<char *>(out6)); }

 private:
  // Borrowed, so the store has to outlive this object. The handlers build one on the stack for
  // each message.
  CParametersConfig *m_store;
};

// Six bytes hold seconds up to 2^48 - 1; the loop below drops only the top 16 bits of the 64-bit
// time.
constexpr int kTimeBytes = 6;

// The time goes out as 48-bit little-endian seconds. The platform link sets
// other bits of byte 11 meanwhile, so every byte is written whole and bit 5
// changes in one atomic step.
void StampGatewayParam(gateway_param_t &param, bool synced, time_t now) {
  // The time bytes are written first and the valid bit is set last. Without synchronisation only
  // the bit is cleared, and the old time bytes stay where they are.
  if (synced) {
    uint64_t t = static_cast<uint64_t>(now);
    // The lowest byte goes first: a time of 0x65A1B2C3 is stored as C3 B2 A1 65 00 00.
    for (int i = 0; i < kTimeBytes; ++i)
      GatewayParamStore(param, kGatewayParamTimeByte + i, static_cast<uint8_t>(t >> (8 * i)));
    GatewayParamUpdateBits(param, kGatewayParamStatusByte, kGatewayTimeValid, kGatewayTimeValid);
  } else {
    GatewayParamUpdateBits(param, kGatewayParamStatusByte, kGatewayTimeValid, 0);
  }
}

}  // namespace

// ---------------------------------------------------------------- waiting commands

void CNetMacCmdBuf::FreeRecord(mac_cmd_t &cmd) {
  // Either pointer may be null, which free ignores. Setting both to null afterwards makes a second
  // call on the same record harmless.
  free(cmd.data);
  free(cmd.retry);
  cmd.data = nullptr;
  cmd.retry = nullptr;
}

void CNetMacCmdBuf::Clear() {
  // The records hold raw heap pointers, which m_map.clear() alone would leak.
  for (auto &entry : m_map) FreeRecord(entry.second);
  m_map.clear();
}

int CNetMacCmdBuf::Store(uint32_t key, const mac_cmd_t &cmd) {
  // The size is tested before the key is looked up, so a full map is emptied even when the command
  // would only have replaced a record of its own device.
  if (m_map.size() >= kNetMacCmdMapMax) {
    Clear();
    return -1;
  }
  auto it = m_map.find(key);
  if (it != m_map.end()) {
    // One record is kept for each key, so a newer command pushes out the older one. The old
    // buffers go first, because the assignment overwrites the only pointers to them.
    FreeRecord(it->second);
    it->second = cmd;
  } else {
    m_map.emplace(key, cmd);
  }
  return 0;
}

int CNetMacCmdBuf::Load(uint32_t key, mac_cmd_t *out) const {
  auto it = m_map.find(key);
  if (it == m_map.end()) return -1;
  *out = it->second;
  return 0;
}

int CNetMacCmdBuf::Erase(uint32_t key) {
  auto it = m_map.find(key);
  if (it == m_map.end()) return -1;
  // The buffers must be freed while the iterator is still valid, that is, before the erase.
  FreeRecord(it->second);
  m_map.erase(it);
  return 0;
}

int CZorLoraApi::store_net_mac_cmd(const uint8_t *mac4, mac_cmd_t *cmd) {
  if (mac4 == nullptr || cmd == nullptr) return -1;
  // On -1 the buffers in cmd still belong to the caller, who has to free them; on 0 the caller
  // must leave them alone.
  if (net_mac_cmd_msg_buf.Store(MacKey(mac4), *cmd) != 0) {
    LOG_ERR("Store net cmd failed !\r\n");
    return -1;
  }
  return 0;
}

int CZorLoraApi::load_net_mac_cmd(const uint8_t *mac4, mac_cmd_t *cmd) {
  if (mac4 == nullptr || cmd == nullptr) return -1;
  const uint32_t key = MacKey(mac4);
  if (net_mac_cmd_msg_buf.Load(key, cmd) != 0) return -1;
  LOG_INF("Find the mac_value %08X in net_mac_cmd_msg_buf !\r\n", key);
  return 0;
}

int CZorLoraApi::erase_net_mac_cmd(const uint8_t *mac4) {
  if (mac4 == nullptr) return -1;
  // Pointers from an earlier load_net_mac_cmd for this device dangle once this succeeds.
  return net_mac_cmd_msg_buf.Erase(MacKey(mac4));
}

// The pointer is not owned, so the services must outlive their use by the thread. Passing null
// brings back the System() object.
void CZorLoraApi::SetInteractServices(CInteractServices *services) { m_interact_services = services; }

CInteractServices *CZorLoraApi::Interact() const {
  return m_interact_services != nullptr ? m_interact_services : CInteractServices::System();
}

// ---------------------------------------------------------------- thread

int CZorLoraApi::HX7InteractProcessThread(void *) {
  // The two PAIR sockets are bound here and their peers connect. The command socket is a PUSH end,
  // because several threads feed the sender's single PULL socket.
  void *dev_skt = zmq_socket(m_zmq_context, ZMQ_PAIR);
  if (dev_skt != nullptr && zmq_bind(dev_skt, kEndpointDataFrmDev) != 0)
    LOG_ERR("Bind %s failed !\r\n", kEndpointDataFrmDev);
  void *net_skt = zmq_socket(m_zmq_context, ZMQ_PAIR);
  if (net_skt != nullptr && zmq_bind(net_skt, platform_link::kEndpointDataFrmNet) != 0)
    LOG_ERR("Bind %s failed !\r\n", platform_link::kEndpointDataFrmNet);
  void *cmd_skt = zmq_socket(m_zmq_context, ZMQ_PUSH);
  if (cmd_skt != nullptr) zmq_connect(cmd_skt, kEndpointSerialCmdRecv);
  // Connected as the gateway always has, though nothing is ever sent on it.
  void *net_data_skt = zmq_socket(m_zmq_context, ZMQ_PAIR);
  if (net_data_skt != nullptr) zmq_connect(net_data_skt, kEndpointNetDataRecv);

  // A message of the wrong size carries no pointer that could be trusted (or freed).
  while (m_tid_flag_interact.load() != 0) {
    zmq_pollitem_t items[2] = {{dev_skt, 0, ZMQ_POLLIN, 0}, {net_skt, 0, ZMQ_POLLIN, 0}};
    // The timeout bounds how long a cleared run flag goes unnoticed while both sockets are quiet.
    int ready = zmq_poll(items, 2, kInteractPollMs);
    // A failed poll (the context going down) must not spin the thread.
    if (ready < 0) usleep(kSleepSliceUs);
    if (ready <= 0) continue;
    // A message of the wrong size carries no pointer that could be trusted, or freed.
    if (items[0].revents & ZMQ_POLLIN) {
      data_msg_t msg{nullptr, 0};
      // The handler still runs after a wrong size: its null check logs the failure, and free does
      // nothing with the null pointer.
      if (zmq_recv(dev_skt, &msg, sizeof msg, 0) != static_cast<int>(sizeof msg)) msg = data_msg_t{nullptr, 0};
      HandleDeviceMsg(msg, cmd_skt);
    }
    // Both sockets are looked at in each pass, so a steady flow of device frames does not hold up
    // the platform's commands.
    if (items[1].revents & ZMQ_POLLIN) {
      net_cmd_t msg{0, 0, 0, nullptr};
      if (zmq_recv(net_skt, &msg, sizeof msg, 0) != static_cast<int>(sizeof msg)) msg = net_cmd_t{0, 0, 0, nullptr};
      HandleNetMsg(msg, cmd_skt);
    }
  }
  if (dev_skt != nullptr) zmq_close(dev_skt);
  if (net_skt != nullptr) zmq_close(net_skt);
  if (cmd_skt != nullptr) zmq_close(cmd_skt);
  if (net_data_skt != nullptr) zmq_close(net_data_skt);
  return 0;
}

// ---------------------------------------------------------------- device frames

void CZorLoraApi::ForwardToPlatform(const uint8_t *frame, uint8_t len, uint8_t rssi) {
  Interact()->EvidenceReport(Store(), frame, len, rssi, 0);
}

// Owns msg.data from here on and frees it on either way out. The frame pointer leads into that
// buffer and is good only until the free at the end.
void CZorLoraApi::HandleDeviceMsg(data_msg_t msg, void *cmd_skt) {
  // The order matters: null and the minimum length are tested before data[2] is read. The length
  // must then match exactly, so with data[2] at 20 the message has to be kDeviceMsgHeaderLen + 20
  // bytes long.
  if (msg.data == nullptr || msg.len < kDeviceMsgHeaderLen || msg.len != msg.data[2] + kDeviceMsgHeaderLen) {
    LOG_ERR("Receive msg from enddevice socket failed !\r\n");
    free(msg.data);
    return;
  }
  const uint8_t channel = msg.data[0];
  const uint8_t rssi = msg.data[1];
  const uint8_t len = msg.data[2];
  const uint8_t *frame = msg.data + kDeviceMsgHeaderLen;
  LOG_INF("Receive data from channel %u, rssi %d\r\n", channel, static_cast<int8_t>(rssi));
  LOG_INF("Receive device data frame \n%s\r\n", Hex(frame, len).c_str());

  CParametersConfig *store = Store();
  CUWBInfo &info = *store->GetParamterZorLoraPtr()->m_uwb_info;
  // The parser is given the address of source, so source is declared first and therefore destroyed
  // last.
  StoreFrameSource source(store);
  CLoraFrameParse parser(&source);
  if (parser.lora_frame_parse(frame, len) != 0) {
    LOG_ERR("Parse received data frame failed !\r\n");
  } else if (parser.get_frame_cell_number() != info.uwb_cell_number.load() ||
             parser.get_frame_gateway_number() != info.uwb_gateway_number.load()) {
    LOG_ERR("Cell number %u & gateway number %u match failed !\r\n", parser.get_frame_cell_number(),
            parser.get_frame_gateway_number());
  } else if (parser.get_frame_type() == LORA_FRAME_TYPE_PERIOD_REPORT) {
    LOG_INF("<----------------------------Receive period report frame !\r\n");
    // A report is forwarded whether or not the gateway answers it, and also when the answer could
    // not be built.
    if (parser.get_reply_type() == REPLY_TYPE_GATEWAY) AnswerPeriodReport(parser, info, cmd_skt);
    ForwardToPlatform(frame, len, rssi);
    LOG_INF("Send period report to Server  ! ----------------------->\r\n");
  } else if (parser.get_frame_type() == LORA_FRAME_TYPE_MAC) {
    LOG_INF("<----------------------------Receive MAC frame !\r\n");
    uint8_t mac[kDeviceMacLen] = {};
    parser.get_frame_dev_mac_addr(mac);
    switch (parser.get_reply_type()) {
      case REPLY_TYPE_GATEWAY:
        HandleGatewayMacCmd(parser, info, cmd_skt);
        break;
      case REPLY_TYPE_SERVER:
        ForwardToPlatform(frame, len, rssi);
        LOG_INF("Send enddevie MAC request  to Server  ! ----------------------->\r\n");
        break;
      case REPLY_TYPE_ACK:
        // The acknowledgement ends the wait of the stored command, and the erase goes by MAC
        // alone. When none is stored it returns -1, which does not matter here.
        erase_net_mac_cmd(mac);
        ForwardToPlatform(frame, len, rssi);
        LOG_INF("Send enddevie MAC ack to Server  ! ----------------------->\r\n");
        break;
      default:
        LOG_ERR("Reply type %02X not support !\r\n", parser.get_reply_type());
        break;
    }
  } else {
    LOG_ERR("Frame type not support !\r\n");
  }
  free(msg.data);
}

// Builds one answer from up to three optional parts: the gateway parameters with the time, the
// device's custom parameters and the waiting command. With none of them the serializer still runs
// and its answer is sent.
void CZorLoraApi::AnswerPeriodReport(CLoraFrameParse &parser, CUWBInfo &info, void *cmd_skt) {
  uint8_t mac[kDeviceMacLen] = {};
  parser.get_frame_dev_mac_addr(mac);
  const zorlog::HexDump mac_text(mac, sizeof mac);
  LOG_INF("Receive device %s period report, frame_cnt is %u\r\n", mac_text.c_str(), parser.get_frame_count());
  dev_comu_param_t link;
  // Without a known link there is nowhere to send the answer. A waiting command then stays in the
  // map with its retry count untouched.
  if (CDevRouterManage::obtain_dev_router(mac, &link) != 0) return;

  mac_cmd_t waiting{};
  // The copy shares its data and retry pointers with the map, so no record may be stored or erased
  // before the last use of waiting below.
  const bool has_cmd = load_net_mac_cmd(mac, &waiting) == 0;
  const uint8_t gateway_cnt = info.uwb_gateway_config_cnt.load();
  const uint8_t dev_cnt = parser.get_dev_gateway_cfg_cnt();
  LOG_INF("\nCur gateway config count %u\nCur dev gateway config count %u\r\n", gateway_cnt, dev_cnt);

  gateway_param_t *param = nullptr;
  int custom_type = -1;
  const uint8_t param_req = parser.get_frame_gateway_param_req();
  // Equal counts mean the device already has the current settings, so the gateway parameters go
  // along only if it asks for them. With counts of 5 and 4, each configured block is offered
  // without a request.
  if (gateway_cnt == dev_cnt) {
    LOG_INF("get_frame_gateway_param_req is %u\r\n", param_req);
    if (param_req != 0) {
      LOG_INF("Fill time stamp !\r\n");
      param = &info.uwb_gateway_param;
    }
  } else {
    // An atomic read, because this record can be changed by another thread meanwhile.
    const uint8_t param_state = __atomic_load_n(&info.uwb_gateway_param.config_state, __ATOMIC_RELAXED);
    LOG_INF(" uwb_gateway_param.config_state %u\r\n", param_state);
    if (param_state != 0) {
      LOG_INF("Update gateway parameter to device !\r\n");
      param = &info.uwb_gateway_param;
    }
    const int type = parser.get_dev_type();
    uint8_t custom_state = 0;
    bool same_as_backup = true;
    // A type beyond the table has no slot: custom_state stays 0 and no custom block is sent.
    if (type < kDevCustomParamCount) {
      // The state and the comparison are taken under one lock, so they describe the same table.
      // The lock is released before ReloadCustomParam runs.
      std::lock_guard<std::mutex> lock(info.CustomParamMutex());
      custom_state = info.dev_custom_param[type].config_state;
      // The whole table is compared, not just the slot of this type, so a difference in another
      // slot also causes a reload.
      same_as_backup = memcmp(info.dev_custom_param, info.dev_custom_param_backup, kDevCustomParamTableSize) == 0;
    }
    LOG_INF(" dev_type:%d, dev_custom_param %u\r\n", type, custom_state);
    if (custom_state != 0) {
      LOG_INF("Update device custom parameter !\r\n");
      if (!same_as_backup) {
        LOG_ERR("Compare custom parameter with backup failed, reload it from file !\r\n");
        // After a failed reload custom_type stays -1: the answer goes out without the custom block
        // rather than with one that differs from its backup.
        if (Interact()->ReloadCustomParam(Store(), info) == 0) {
          custom_type = type;
        } else {
          LOG_ERR("Read custom parameter form file failed !\r\n");
        }
      } else {
        LOG_INF("Compare custom parameter with backup success !\r\n");
        custom_type = type;
      }
    }
    LOG_INF("get_frame_gateway_param_req is %u\r\n", param_req);
    if (param_req != 0) {
      LOG_INF("Fill time stamp !\r\n");
      // The time lives inside the gateway parameter record, so a request for it brings in the
      // whole record even when config_state is 0.
      if (param == nullptr) param = &info.uwb_gateway_param;
    } else if (param != nullptr) {
      LOG_INF("Fill time stamp !\r\n");
    }
  }

  // The shared record itself is stamped just before it is serialized, so the answer carries the
  // time of this moment.
  if (param != nullptr) StampGatewayParam(*param, Interact()->GetSyncFlag(), Interact()->Now());

  uint8_t *answer = nullptr;
  uint16_t answer_len = 0;
  int rc;
  if (custom_type >= 0) {
    // The device-type-0 rule marks the live record, so it is built under the table's lock.
    std::lock_guard<std::mutex> lock(info.CustomParamMutex());
    rc = parser.serialize_prd_rpt_ack(param, has_cmd ? &waiting : nullptr, &info.dev_custom_param[custom_type],
                                      &answer, &answer_len);
  } else {
    rc = parser.serialize_prd_rpt_ack(param, has_cmd ? &waiting : nullptr, nullptr, &answer, &answer_len);
  }
  // This return comes before the retry count is touched, so a command that never went out does not
  // lose an attempt.
  if (rc != 0) {
    LOG_ERR("Serialize period report ack failed !\r\n");
    return;
  }
  control_transceiver_send_data(cmd_skt, link.channel, link.access_addr, kStateAfterSend, answer, answer_len);
  free(answer);

  // Commands with need_ack set are left in place here; their record goes when the device's
  // acknowledgement arrives.
  if (has_cmd && waiting.need_ack == 0) {
    // The retry byte belongs to the map, so the count goes down in the stored record.
    if (waiting.retry == nullptr || *waiting.retry == 0 || --*waiting.retry == 0) {
      erase_net_mac_cmd(mac);
      LOG_INF("Erase device %s none response cmd %02X\r\n", mac_text.c_str(), waiting.id);
    }
  }
  LOG_INF("Send period report ack to enddevice !\r\n");
}

// Answers requests meant for the gateway itself. These frames are not forwarded to the platform,
// and an unknown id is only logged.
void CZorLoraApi::HandleGatewayMacCmd(CLoraFrameParse &parser, CUWBInfo &info, void *cmd_skt) {
  mac_cmd_t cmd{};
  if (parser.mac_cmd_parse(&cmd) != 0) {
    LOG_ERR("MAC cmd parse failed !\r\n");
    return;
  }
  LOG_INF("recv cmdid: %02x cmd_cnt: %u cmd_len: %u\r\n", cmd.id, cmd.cnt, cmd.len);
  uint8_t mac[kDeviceMacLen] = {};
  parser.get_frame_dev_mac_addr(mac);

  if (cmd.id == MAC_CMD_COMU_PARAM_REQ) {
    dev_comu_param_t link;
    // The link is requested here rather than looked up with obtain_dev_router as elsewhere, since
    // this is the command with which a device asks for its parameters.
    CDevRouterManage::request_comu_parameter(mac, &link);
    // The record borrows the stack variable link, so it must not be stored in the map or passed to
    // FreeRecord. The raw bytes of the struct are the data, so a changed field or padding in
    // dev_comu_param_t changes what the serializer gets.
    mac_cmd_t ack{MAC_CMD_COMU_PARAM_RSP, 0, static_cast<uint8_t>(sizeof link), reinterpret_cast<uint8_t *>(&link),
                  0, nullptr};
    uint8_t *answer = nullptr;
    uint16_t answer_len = 0;
    if (parser.serialize_mac_ack(&ack, &answer, &answer_len) != 0) {
      LOG_ERR("Serialize mac cmd %02X ack failed !\r\n", cmd.id);
      return;
    }
    // The device still listens on the gateway's own link, or on the channel it names.
    const uint8_t channel =
        cmd.len > 0 && cmd.data != nullptr ? cmd.data[0] : info.uwb_ble_data_communicate_channel.load();
    uint8_t addr[4];
    PutBe32(addr, info.uwb_ble_data_communicate_addr.load());
    LOG_INF("Communication parameter response channel is %u\r\n", channel);
    control_transceiver_send_data(cmd_skt, channel, addr, kStateAfterSend, answer, answer_len);
    free(answer);
    LOG_INF("Send mac cmd %02X ack to enddevice !\r\n", cmd.id);
    return;
  }

  if (cmd.id == MAC_CMD_OTA_DATA_REQ) {
    LOG_INF("platform ota data request\r\n");
    // The offset, the length and the firmware id are read below without further tests, so a short
    // request must be turned away first.
    if (cmd.len < kOtaReqDataLen || cmd.data == nullptr) {
      LOG_ERR("Firmware chunk request of %u bytes is too short !\r\n", cmd.len);
      return;
    }
    // The offset is little-endian: bytes 00 04 00 00 give 0x400, that is 1024. Each byte is
    // widened before its shift, because shifting a plain int by 24 could reach the sign bit.
    const uint32_t offset = static_cast<uint32_t>(cmd.data[0]) | static_cast<uint32_t>(cmd.data[1]) << 8 |
                            static_cast<uint32_t>(cmd.data[2]) << 16 | static_cast<uint32_t>(cmd.data[3]) << 24;
    const uint8_t want = cmd.data[4];
    const uint8_t *firmware_id = cmd.data + 5;
    uint8_t chunk[kOtaChunkBufferSize];
    memset(chunk, 0, sizeof chunk);
    uint8_t n = 0;
    if (want > kMaxOtaChunkLen) {
      // Its answer would need a wrapped length on the air and to the
      // transceiver: answered empty, as a range beyond the image is.
      LOG_ERR("Firmware chunk length %u bigger than %u, the answer would not fit !\r\n", want,
              static_cast<unsigned>(kMaxOtaChunkLen));
    } else {
      n = Interact()->ReceiveOtaData(firmware_id, offset, want, chunk);
      // A service that reports more bytes than requested is treated as having none, so n never
      // exceeds want.
      if (n > want) n = 0;
    }
    // An empty chunk is still answered, with length 0 and null data, so the device gets a reply
    // when the image is not available.
    mac_cmd_t ack{MAC_CMD_OTA_DATA_RSP, 0, n, n != 0 ? chunk : nullptr, 0, nullptr};
    uint8_t *answer = nullptr;
    uint16_t answer_len = 0;
    if (parser.serialize_mac_ack(&ack, &answer, &answer_len) != 0) {
      LOG_ERR("Serialize mac cmd %02X ack failed !\r\n", cmd.id);
      return;
    }
    dev_comu_param_t link;
    // The answer already exists at this point, so both branches must reach the free below.
    if (CDevRouterManage::obtain_dev_router(mac, &link) == 0) {
      control_transceiver_send_data(cmd_skt, link.channel, link.access_addr, kStateAfterSend, answer, answer_len);
    } else {
      LOG_ERR("Obtain device communication parameter failed !\r\n");
    }
    LOG_INF("Send mac cmd %02X ack to enddevice !\r\n", cmd.id);
    free(answer);
    return;
  }

  LOG_ERR("MAC cmd id %02x not support now !\r\n", cmd.id);
}

// ---------------------------------------------------------------- platform commands

void CZorLoraApi::HandleNetMsg(net_cmd_t msg, void *cmd_skt) {
  // The parser needs at least one byte. A pointer that came with length 0 is still owned here and
  // is freed.
  if (msg.data == nullptr || msg.len == 0) {
    LOG_ERR("Receive data from network socket failed !\r\n");
    free(msg.data);
    return;
  }
  LOG_INF("Receive data from server  <------------------------\nlen %u\n%s\r\n", msg.len,
          Hex(msg.data, msg.len).c_str());
  StoreFrameSource source(Store());
  CLoraFrameParse parser(&source);
  if (parser.lora_frame_parse(msg.data, msg.len) != 0) {
    LOG_ERR("Parse received net CMD failed !\r\n");
    free(msg.data);
    return;
  }
  uint8_t mac[kDeviceMacLen] = {};
  parser.get_frame_dev_mac_addr(mac);

  // A direct command is sent as the complete frame the platform supplied, without taking the MAC
  // command out of it. With no known link it is dropped, not stored for later.
  if (msg.CmdIndex == kNetCmdIndexDirect) {
    dev_comu_param_t link;
    if (CDevRouterManage::obtain_dev_router(mac, &link) == 0) {
      control_transceiver_send_data(cmd_skt, link.channel, link.access_addr, kStateAfterSend, msg.data, msg.len);
      LOG_INF("Send server mac cmd to enddevice directy !\r\n");
    } else {
      LOG_ERR("Obtain device communication parameter failed !\r\n");
    }
    free(msg.data);
    return;
  }

  LOG_INF("Resend the server mac until device period report !\r\n");
  mac_cmd_t cmd{};
  if (parser.mac_cmd_parse(&cmd) != 0) {
    LOG_ERR("Parse network MAC cmd failed !\r\n");
    free(msg.data);
    return;
  }
  // The record outlives the platform's buffer: it gets copies of its own.
  uint8_t *data = nullptr;
  // A command without data keeps a null pointer, which FreeRecord accepts.
  if (cmd.len != 0) {
    data = static_cast<uint8_t *>(malloc(cmd.len));
    if (data == nullptr) {
      LOG_ERR("Malloc net cmd data failed !\r\n");
      free(msg.data);
      return;
    }
    memcpy(data, cmd.data, cmd.len);
  }
  // From here cmd points at the copy. Before this line its data pointer came from the parser and
  // must not be freed.
  cmd.data = data;
  // Any index other than the direct and no-ack ones is stored as needing an acknowledgement, with
  // no retry limit.
  if (msg.CmdIndex == kNetCmdIndexNoAck) {
    cmd.need_ack = 0;
    cmd.retry = static_cast<uint8_t *>(malloc(1));
    // The count sits on the heap so that copies from Load and the stored record share one counter.
    // If this malloc fails, the command is still stored and gets one attempt.
    if (cmd.retry != nullptr) *cmd.retry = kNetCmdNoAckRetry;
  } else {
    cmd.need_ack = 1;
    cmd.retry = nullptr;
  }
  // Once stored, both buffers belong to the map. They are freed here only on failure, when the map
  // has not taken them.
  if (store_net_mac_cmd(mac, &cmd) != 0) {
    LOG_ERR("Store net cmd failed !\r\n");
    free(cmd.data);
    free(cmd.retry);
  }
  free(msg.data);
}
