#ifndef ZOR_ZOR_LORA_BYTE_WRITER_H
#define ZOR_ZOR_LORA_BYTE_WRITER_H

// Writes a packet into a buffer of known capacity, multi-byte values
// big-endian. A write that would pass the capacity is refused, and so is every
// write after it; the writer remembers the refusal and goes on counting the
// bytes asked for, so a builder learns from what it wrote whether the packet
// fits and how long it would have been.

#include <cstddef>
#include <cstdint>

class CByteWriter {
 public:
  CByteWriter(void *buf, size_t capacity, size_t pos = 0);

  void U8(uint32_t value);   // the low 8 bits
  void U16(uint32_t value);  // the low 16 bits
  void U32(uint32_t value);
  void U64(uint64_t value);
  void Bytes(const void *data, size_t n);
  // n bytes that the builder fills in once it knows them, zero until then;
  // null when they do not fit.
  unsigned char *Reserve(size_t n);

  size_t size() const { return m_pos; }  // bytes asked for, from the buffer's start
  bool ok() const { return m_ok; }       // every write fitted

 private:
  unsigned char *Take(size_t n);

  unsigned char *m_buf;
  size_t m_capacity;
  size_t m_pos;
  bool m_ok = true;
};

#endif
