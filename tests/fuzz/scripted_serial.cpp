// The bootloader port for the ROM bootloader harness: writes are taken and
// dropped, reads hand out the chip's scripted bytes in pieces of the sizes
// the script asks for. The client's pauses (usleep) return at once here.

#include "fuzz/scripted_serial.h"

#include <cstring>

#include "zor_lora/zor_lora_serial_slave.h"

namespace {

std::vector<uint8_t> g_bytes;
size_t g_pos = 0;
uint32_t g_seed = 1;

}  // namespace

namespace scripted_serial {

void Load(std::vector<uint8_t> bytes, uint32_t seed) {
  g_bytes = std::move(bytes);
  g_pos = 0;
  g_seed = seed | 1u;
}

}  // namespace scripted_serial

extern "C" int usleep(useconds_t) { return 0; }

CZorLoraSerialSlave::CZorLoraSerialSlave(const char *dev_path) : m_baud(0), m_fd(0), m_dev_path(dev_path) {}

CZorLoraSerialSlave::~CZorLoraSerialSlave() {}

int CZorLoraSerialSlave::InitSlave() {
  m_baud = 115200;
  m_fd = 100;
  return 0;
}

int CZorLoraSerialSlave::SerialWriteControlSlave(const char *, int len) { return len; }

// One non-blocking read: -1 when nothing waits, as on the real port.
int CZorLoraSerialSlave::SerialReadControlSlave(unsigned char *buf, int size) {
  if (g_pos >= g_bytes.size() || size <= 0) return -1;
  g_seed = g_seed * 1103515245u + 12345u;
  size_t n = 1 + (g_seed >> 16) % 8;
  n = n < static_cast<size_t>(size) ? n : static_cast<size_t>(size);
  n = n < g_bytes.size() - g_pos ? n : g_bytes.size() - g_pos;
  std::memcpy(buf, g_bytes.data() + g_pos, n);
  g_pos += n;
  return static_cast<int>(n);
}

int CZorLoraSerialSlave::CloseSlave() { return 0; }
