#include "util/crc.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const char kCheck[] = "123456789";  // the CRC catalogue's check input

TEST(Crc, AugCcittCheckValues) {
  EXPECT_EQ(GetCRC16CCITTResultByCPU(reinterpret_cast<const unsigned char *>(kCheck), 9), 0xE5CC);
  EXPECT_EQ(GetCRC16CCITTResultByCPU(nullptr, 0), 0x1D0F);
}

TEST(Crc, ModbusCheckValues) {
  EXPECT_EQ(nGetCRC16MODBUSResultByCPU(kCheck, 9), 0x4B37);
  EXPECT_EQ(nGetCRC16MODBUSResultByCPU(nullptr, 0), 0xFFFF);
  // A frame with its CRC appended low byte first checks to zero.
  unsigned char frame[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0, 0};
  uint16_t crc = nGetCRC16MODBUSResultByCPU(reinterpret_cast<const char *>(frame), 6);
  EXPECT_EQ(crc, 0xCDC5);  // the well-known "read 10 holding registers" request: ... C5 CD
  frame[6] = static_cast<unsigned char>(crc & 0xFF);
  frame[7] = static_cast<unsigned char>(crc >> 8);
  EXPECT_EQ(nGetCRC16MODBUSResultByCPU(reinterpret_cast<const char *>(frame), 8), 0);
}

TEST(Crc, Crc32Words) {
  EXPECT_EQ(uiCPUGetCRC32Result(nullptr, 0, 0xA5A5A5A5u), 0xA5A5A5A5u);
  // CRC-32/MPEG-2 of the bytes 12 34 56 78 equals the word 0x12345678 fed from its top bit.
  const uint32_t word = 0x12345678;
  EXPECT_EQ(uiCPUGetCRC32Result(&word, 1, 0xFFFFFFFFu), 0xDF8A8A2Bu);
  // Words taken as numbers: "12345678" as two big-endian words gives the
  // byte-wise CRC-32/MPEG-2 of that text.
  const uint32_t text[2] = {0x31323334, 0x35363738};
  EXPECT_EQ(uiCPUGetCRC32Result(text, 2, 0xFFFFFFFFu), 0x49E3C2FBu);
  // Starting from a partial result continues it.
  uint32_t first = uiCPUGetCRC32Result(text, 1, 0xFFFFFFFFu);
  EXPECT_EQ(uiCPUGetCRC32Result(text + 1, 1, first), 0x49E3C2FBu);
}

TEST(Crc, ComputeCrcMatchesTableCrc) {
  uint16_t crc = 0x1D0F;
  for (int i = 0; i < 9; ++i) crc = ComputeCrc(crc, static_cast<uint8_t>(kCheck[i]), 0x1021);
  EXPECT_EQ(crc, 0xE5CC);
  // CRC-16/XMODEM (init 0) of the check input.
  crc = 0;
  for (int i = 0; i < 9; ++i) crc = ComputeCrc(crc, static_cast<uint8_t>(kCheck[i]), 0x1021);
  EXPECT_EQ(crc, 0x31C3);
}

TEST(Crc, Sum8WrapsAndStartsFromTheGivenValue) {
  const unsigned char bytes[] = {0xFF, 0x02, 0x80, 0x80};
  EXPECT_EQ(Sum8(bytes, 0), 0);
  EXPECT_EQ(Sum8(bytes, 2), 0x01);        // 0x101 wraps
  EXPECT_EQ(Sum8(bytes, 4), 0x01);        // 0x201 wraps twice
  EXPECT_EQ(Sum8(bytes, 1, 0x02), 0x01);  // start 2 + 0xFF
  EXPECT_EQ(Sum8(nullptr, 0, 0x2A), 0x2A);
}

}  // namespace
