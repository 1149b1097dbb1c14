// The console tool's checks of the radio module's replies: any request of
// its table, the whole parameter read pass and the parameter writes, each
// against a scripted module that answers with the input, cut into reads of
// pseudo-random sizes. The reply areas are those the tool itself passes (the
// requests of the table get one of 256 bytes, the longest reply the module
// can announce).
//
// Input: step (1 byte), seed of the read sizes (1 byte), request bytes (for a
// table request, 262 bytes), then what the module sends.

#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "serialconf/serial_parameters.h"
#include "serialconf/zor_lora_serial.h"

namespace {

using namespace serialconf;

class ScriptedModule : public SerialIo {
 public:
  void Load(std::vector<uint8_t> bytes, uint32_t seed) {
    m_bytes = std::move(bytes);
    m_pos = 0;
    m_seed = seed | 1u;
  }
  ssize_t Read(int, unsigned char *buf, size_t size) override {
    if (m_pos >= m_bytes.size()) return 0;
    m_seed = m_seed * 1103515245u + 12345u;
    size_t n = 1 + (m_seed >> 16) % 24;
    n = n < size ? n : size;
    n = n < m_bytes.size() - m_pos ? n : m_bytes.size() - m_pos;
    std::memcpy(buf, m_bytes.data() + m_pos, n);
    m_pos += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t Write(int, const unsigned char *, size_t len) override { return static_cast<ssize_t>(len); }
  void Sleep(unsigned) override {}

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_pos = 0;
  uint32_t m_seed = 1;
};

void Writes(zor_fuzz::Input &in) {
  const uint32_t v = in.U32();
  unsigned char block[64];
  in.Fill(block, sizeof block);
  switch (in.Byte() % 8) {
    case 0:
      WriteLoraNumber(v);
      break;
    case 1:
      WriteDirectFrequency(v, v >> 8);
      break;
    case 2:
      WriteClassNodeParameters(block);
      break;
    case 3:
      WriteBeaconWhiteList(block);
      break;
    case 4:
      WriteDeviceSupportFunction(block);
      break;
    case 5:
      WriteMinRptInterval(block);
      break;
    case 6:
      WriteSLchannelSwitchThreshold(static_cast<int32_t>(v));
      break;
    default:
      WriteSave();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zor_fuzz::QuietLogs();
  static ScriptedModule module;
  zor_fuzz::Input in(data, size);
  const uint8_t step = in.Byte();
  const uint8_t seed = in.Byte();

  switch (step % 3) {
    case 0: {
      size_t count = 0;
      const RequestRow *rows = CZorLoraSerial::Requests(&count);
      const RequestRow &row = rows[(step / 3) % count];
      std::vector<uint8_t> request = in.Bytes(262);
      request.resize(262, 0);
      zor_fuzz::Exact req(request);
      zor_fuzz::Exact reply(std::vector<uint8_t>(256, 0));
      module.Load(in.Rest(), seed);
      CZorLoraSerial serial(&module);
      serial.SetFd(100);
      const int r = (serial.*row.op)(serial.Fd(), req.data(), reply.data());
      FUZZ_CHECK(r <= 255);
      break;
    }
    case 1: {
      module.Load(in.Rest(), seed);
      Serial.SetIo(&module);
      Serial.SetFd(100);
      SerialParameters record;
      std::memset(&record, 0, sizeof record);
      ReadAllParameters(record);
      break;
    }
    default: {
      Serial.SetIo(&module);
      Serial.SetFd(100);
      zor_fuzz::Input head(data + 2, size > 2 ? (size - 2 < 70 ? size - 2 : 70) : 0);
      module.Load(size > 72 ? std::vector<uint8_t>(data + 72, data + size) : std::vector<uint8_t>(), seed);
      Writes(head);
      break;
    }
  }
  return 0;
}
