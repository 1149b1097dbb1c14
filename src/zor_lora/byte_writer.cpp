/*
 * Writes fields one after another into a caller's buffer, each claiming its bytes through Take,
 * where one failed claim makes all later ones fail too.
 */
#include "zor_lora/byte_writer.h"

#include <cstring>

#include "util/data_convert_util.h"

CByteWriter::CByteWriter(void *buf, size_t capacity, size_t pos)
    : m_buf(static_cast<unsigned char *>(buf)), m_capacity(capacity), m_pos(pos), m_ok(pos <= capacity) {}

unsigned char *CByteWriter::Take(size_t n) {
  unsigned char *at = nullptr;
  // m_ok implies m_pos <= m_capacity, so the subtraction cannot wrap. With capacity 10 and
  // position 8, U32 needs 4 bytes but 2 are free: nothing is written, yet m_pos moves to 12.
  if (m_ok && n <= m_capacity - m_pos)
    at = m_buf + m_pos;
  else
    m_ok = false;
  m_pos += n;
  return at;
}

void CByteWriter::U8(uint32_t value) {
  if (unsigned char *at = Take(1)) *at = static_cast<unsigned char>(value);
}

void CByteWriter::U16(uint32_t value) {
  if (unsigned char *at = Take(2)) CDataConvertUtil::Uint32ToBytes2(value, at);
}

void CByteWriter::U32(uint32_t value) {
  if (unsigned char *at = Take(4)) CDataConvertUtil::UlToCharArray(value, at);
}

void CByteWriter::U64(uint64_t value) {
  if (unsigned char *at = Take(8)) CDataConvertUtil::Uint64ToBytes8(value, at);
}

void CByteWriter::Bytes(const void *data, size_t n) {
  if (unsigned char *at = Take(n)) std::memcpy(at, data, n);
}

// Zeroes the gap for the caller to fill in later; null when it does not fit.
unsigned char *CByteWriter::Reserve(size_t n) {
  unsigned char *at = Take(n);
  if (at != nullptr) std::memset(at, 0, n);
  return at;
}
