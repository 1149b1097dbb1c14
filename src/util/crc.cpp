/*
 * Computes the checksums of several frame formats, either from lookup tables built at compile time
 * or bit by bit. The functions share no mutable state, so they can be called from several threads
 * at once. The two CRC-16 functions with fixed parameters start from their own initial value,
 * while the others take the running value from the caller.
 */
#include "util/crc.h"

#include <array>

namespace {

constexpr uint16_t kCcittPoly = 0x1021;
constexpr uint16_t kCcittInit = 0x1D0F;
constexpr uint16_t kModbusPolyReflected = 0xA001;  // 0x8005 bit-reversed
constexpr uint16_t kModbusInit = 0xFFFF;
constexpr uint32_t kCrc32Poly = 0x04C11DB7;

constexpr std::array<uint16_t, 256> MakeCcittTable() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    // Entry i is what the register becomes when byte i is shifted through it from the top; entry 1
    // is 0x1021.
    uint16_t r = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b)
      r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ kCcittPoly : (r << 1));
    t[i] = r;
  }
  return t;
}

// The Modbus RTU reference tables: the high and the low byte of each entry of
// the reflected CRC table, looked up by (low register byte XOR data byte).
struct ModbusTables {
  std::array<uint8_t, 256> hi{};
  std::array<uint8_t, 256> lo{};
};

constexpr ModbusTables MakeModbusTables() {
  ModbusTables t{};
  for (unsigned i = 0; i < 256; ++i) {
    // The reflected form shifts right and tests the low bit; entry 1 is 0xC0C1, stored as hi 0xC0
    // and lo 0xC1.
    uint16_t r = static_cast<uint16_t>(i);
    for (int b = 0; b < 8; ++b)
      r = static_cast<uint16_t>((r & 1) ? (r >> 1) ^ kModbusPolyReflected : (r >> 1));
    t.hi[i] = static_cast<uint8_t>(r >> 8);
    t.lo[i] = static_cast<uint8_t>(r & 0xFF);
  }
  return t;
}

constexpr std::array<uint16_t, 256> kCcittTable = MakeCcittTable();
constexpr ModbusTables kModbusTables = MakeModbusTables();

}  // namespace

// Handles one byte per table lookup; empty input returns the initial 0x1D0F.
uint16_t GetCRC16CCITTResultByCPU(const unsigned char *data, unsigned len) {
  uint16_t crc = kCcittInit;
  for (unsigned i = 0; i < len; ++i)
    crc = static_cast<uint16_t>(kCcittTable[((crc >> 8) ^ data[i]) & 0xFF] ^ ((crc << 8) & 0xFFFF));
  return crc;
}

uint16_t nGetCRC16MODBUSResultByCPU(const char *data, unsigned len) {
  uint8_t crc_lo = static_cast<uint8_t>(kModbusInit & 0xFF);
  uint8_t crc_hi = static_cast<uint8_t>(kModbusInit >> 8);
  for (unsigned i = 0; i < len; ++i) {
    uint8_t idx = static_cast<uint8_t>(crc_lo ^ static_cast<uint8_t>(data[i]));
    // crc_lo takes the old crc_hi, so it must be set before the next line replaces crc_hi. A
    // single zero byte gives 0x40BF.
    crc_lo = static_cast<uint8_t>(crc_hi ^ kModbusTables.lo[idx]);
    crc_hi = kModbusTables.hi[idx];
  }
  return static_cast<uint16_t>((crc_hi << 8) | crc_lo);
}

// With no final XOR, passing one call's result as the next call's init continues the same CRC; a
// count of 0 returns init.
uint32_t uiCPUGetCRC32Result(const uint32_t *words, unsigned count, uint32_t init) {
  uint32_t crc = init;
  for (unsigned w = 0; w < count; ++w) {
    uint32_t data = words[w];
    for (int b = 31; b >= 0; --b) {
      bool out_bit = (crc >> 31) & 1u;
      bool data_bit = (data >> b) & 1u;
      crc <<= 1;
      if (out_bit != data_bit) crc ^= kCrc32Poly;
    }
  }
  return crc;
}

// The poly is XORed in when the outgoing bit and the data bit differ: crc 0, byte 1 and poly
// 0x1021 give 0x1021.
uint16_t ComputeCrc(uint16_t crc, uint8_t byte, uint16_t poly) {
  for (int b = 7; b >= 0; --b) {
    bool top = (crc >> 15) & 1u;
    bool data_bit = (byte >> b) & 1u;
    crc = static_cast<uint16_t>(top != data_bit ? (crc << 1) ^ poly : (crc << 1));
  }
  return crc;
}

uint8_t Sum8(const void *data, size_t len, uint8_t start) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  unsigned sum = start;
  for (size_t i = 0; i < len; ++i) sum += p[i];
  // Only the low byte is kept: 0xF0 + 0x20 = 0x110 returns 0x10.
  return static_cast<uint8_t>(sum);
}
