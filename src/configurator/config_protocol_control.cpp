// Builders of the older radio-module requests. Each request is a few bytes
// ending in the 8-bit sum of the bytes before it; the record waits in one of
// the two radio control queues, which nothing drains.

#include <cstdio>
#include <cstring>
#include <string>

#include "configurator/asynchronous_send_queue.h"
#include "configurator/config_protocol.h"
#include "configurator/control_paras.h"
#include "configurator/platform_link_constants.h"
#include "util/crc.h"
#include "util/data_convert_util.h"
#include "util/log.h"

namespace {

// Builds each request in a local array, writes its sum, logs it and passes it to Queue, which
// copies the bytes into a new record. The chosen queue also decides the part list: kFirst fills
// first_parts, kSecond fills second_parts, and the two must stay paired. The sum goes in after the
// other bytes are set and before the log and the copy, or both would carry a stale value. A return
// of 0 means only that the record was queued.
enum class RecordQueue { kFirst, kSecond };

// The bytes are copied to the heap because callers pass local arrays that are gone once they
// return, while the record stays in the queue.
void Queue(int code, RecordQueue which, const unsigned char *bytes, int len) {
  CControlParas *paras = new CControlParas();
  paras->code = code;
  char *buf = new char[len];
  std::memcpy(buf, bytes, static_cast<size_t>(len));
  CAsynchronousSendQueue *queue = CAsynchronousSendQueue::GetInstance();
  if (which == RecordQueue::kFirst) {
    paras->first_parts.emplace_back(buf, len);
    queue->PushBackRecvZorLora(paras);
  } else {
    paras->second_parts.emplace_back(buf, len);
    queue->PushBackRecvZorLoraThrough(paras);
  }
}

// The "<DEBUG>" lines: text, hexadecimal bytes, line end, flushed.
void DebugLine(const char *text, const unsigned char *bytes, int len) {
  LOG_RAW("%s%s\n", text, zorlog::HexDump(bytes, len).c_str());
  std::fflush(stdout);
}

}  // namespace

// Only the low byte of mode is sent. Mode 1 gives 67 47 01 and the sum AF.
int CConfigProtocol::CloseOrOpenZOR2640(int mode) {
  unsigned char req[4] = {0x67, 0x47, static_cast<unsigned char>(mode), 0};
  req[3] = Sum8(req, 3);
  LOG_INF(" Close Or Open Push back ZOR-Lora datas:%s\r\n", zorlog::HexDump(req, 4).c_str());
  Queue(SERVER_PACKET_WIRELESS_ON_OFF, RecordQueue::kFirst, req, 4);
  return 0;
}

// Sends the same four bytes as CloseOrOpenZOR2640; only the queue and the log text differ, so a
// change to the layout belongs in both.
int CConfigProtocol::CloseOrOpenZOR2640Through(int mode) {
  unsigned char req[4] = {0x67, 0x47, static_cast<unsigned char>(mode), 0};
  req[3] = Sum8(req, 3);
  DebugLine("<DEBUG>\t<Configurator>\tSlave Close Or Open Push back ZOR-Lora datas:", req, 4);
  Queue(SERVER_PACKET_WIRELESS_ON_OFF, RecordQueue::kSecond, req, 4);
  return 0;
}

int CConfigProtocol::GetZORStatus() {
  unsigned char req[3] = {0x66, 0x6D, 0};
  req[2] = Sum8(req, 2);
  DebugLine("<DEBUG>\t<Configurator>\tGetZORStatus Push back receive ZOR-Lora datas:", req, 3);
  Queue(SERVER_PACKET_STATUS, RecordQueue::kFirst, req, 3);
  return 0;
}

int CConfigProtocol::GetZORStatusThrough() {
  unsigned char req[3] = {0x66, 0x6D, 0};
  req[2] = Sum8(req, 2);
  DebugLine("<DEBUG>\t<Configurator>\tGetZORStatusSlave Push back receive ZOR-Lora datas:", req, 3);
  Queue(SERVER_PACKET_STATUS, RecordQueue::kSecond, req, 3);
  return 0;
}

// The sum keeps its low 8 bits: 0x67 + 0xA4 is 0x10B, so the last byte is 0x0B.
int CConfigProtocol::GetMasterSyncTimeStamp() {
  unsigned char req[3] = {0x67, 0xA4, 0};
  req[2] = Sum8(req, 2);
  DebugLine("<DEBUG>\t<Configurator>\tGetZORStatus Push back receive ZOR-Lora datas:", req, 3);
  Queue(SERVER_PACKET_MASTER_TIME_STAMP, RecordQueue::kFirst, req, 3);
  return 0;
}

// The stamp is copied as 9 raw bytes, so time_stamp must point to at least that many and a zero
// byte does not end it. It fills bytes 2 to 10, the fixed pair 00 01 follows at 11 and 12, and the
// sum of those 13 bytes closes the request.
int CConfigProtocol::SetSlaveSyncTimeStamp(char *time_stamp) {
  unsigned char req[14] = {0x67, 0xA5};
  std::memcpy(req + 2, time_stamp, 9);
  req[11] = 0x00;
  req[12] = 0x01;
  req[13] = Sum8(req, 13);
  // The line shows only the first three bytes of this request.
  DebugLine("<DEBUG>\t<Configurator>\tGetZORStatusSlave Push back receive ZOR-Lora datas:", req, 3);
  Queue(SERVER_PACKET_SLAVE_TIME_STAMP, RecordQueue::kSecond, req, 14);
  return 0;
}

// The frame's content is not read; its length alone decides whether the fixed request CC CC 98 is
// queued. A shorter command returns -1 before anything is logged or queued.
int CConfigProtocol::UnpackageBootloaderDownloadCommand(const char * /*frame*/, const int &len) {
  if (len < platform_link::kOldCommandMinLen) return -1;
  unsigned char req[3] = {0xCC, 0xCC, 0};
  req[2] = Sum8(req, 2);
  DebugLine("<DEBUG>\t<Bootloader>\tPush back receive ZOR-Lora datas:", req, 3);
  Queue(SERVER_PACKET_BOOTLOADER_DOWNLOAD, RecordQueue::kFirst, req, 3);
  return 0;
}

int CConfigProtocol::UnpackageBootloaderDownloadCommandThrough(const int &len) {
  if (len < platform_link::kOldCommandMinLen) return -1;
  unsigned char req[3] = {0xFD, 0xFD, 0};
  req[2] = Sum8(req, 2);
  DebugLine("<DEBUG>\t<Bootloader>\tSlave Push back receive ZOR-Lora datas:", req, 3);
  Queue(SERVER_PACKET_BOOTLOADER_DOWNLOAD, RecordQueue::kSecond, req, 3);
  return 0;
}

// The length argument must point to 4 bytes. An image of 0x00012345 bytes is held as 45 23 01 00
// and sent as 00 01 23 45, which makes the closing sum 0x01.
int CConfigProtocol::UnpackageUWBBootloaderDownloadCommand(const char * /*frame*/, unsigned char *length) {
  // The image length is held least significant byte first and sent most significant first.
  unsigned char req[7] = {0xCC, 0xCC, length[3], length[2], length[1], length[0], 0};
  req[6] = Sum8(req, 6);
  DebugLine("<DEBUG>\t<Bootloader>\tPush back receive ZOR-Lora datas:", req, 7);
  Queue(SERVER_PACKET_BOOTLOADER_DOWNLOAD, RecordQueue::kFirst, req, 7);
  return 0;
}
