#ifndef ZOR_UTIL_CRC_H
#define ZOR_UTIL_CRC_H

#include <cstddef>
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

// 8-bit sum of len bytes added to start, wrapping at 256: the sum byte of the
// transceiver frames, the older report packets, the serial module's frames and
// the ROM bootloader's packets.
uint8_t Sum8(const void *data, size_t len, uint8_t start = 0);

// Advances crc by one byte, most significant bit first.
uint16_t ComputeCrc(uint16_t crc, uint8_t byte, uint16_t poly);

#endif
