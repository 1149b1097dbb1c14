#ifndef ZOR_UTIL_CRC_H
#define ZOR_UTIL_CRC_H

#include <cstdint>

// CRC-16/AUG-CCITT (poly 0x1021, init 0x1D0F, no reflection, no final XOR):
// the checksum of every end-device radio frame.
uint16_t GetCRC16CCITTResultByCPU(const unsigned char *data, unsigned len);

// CRC-16/MODBUS (reflected poly 0x8005, init 0xFFFF); the value itself, whose
// low byte a Modbus frame carries first.
uint16_t nGetCRC16MODBUSResultByCPU(const char *data, unsigned len);

// CRC-32, poly 0x04C11DB7, not reflected, no final XOR, over count 32-bit words
// each taken as a number from its most significant bit down.
uint32_t uiCPUGetCRC32Result(const uint32_t *words, unsigned count, uint32_t init);

// Advances crc by one byte, most significant bit first.
uint16_t ComputeCrc(uint16_t crc, uint8_t byte, uint16_t poly);

#endif
