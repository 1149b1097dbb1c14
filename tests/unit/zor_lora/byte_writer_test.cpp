// The bounded writer under the report packet builders: big-endian values, a
// refusal that sticks, and a count of every byte asked for.

#include "zor_lora/byte_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

TEST(CByteWriter, WritesBigEndianUpToItsCapacity) {
  Bytes buf(20, 0xEE);
  CByteWriter w(buf.data(), 17);
  w.U8(0x1AB);
  w.U16(0x12345);
  w.U32(0x01020304);
  w.U64(0x1112131415161718ull);
  w.Bytes("\x21\x22", 2);
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.size(), 17u);
  EXPECT_EQ(buf, (Bytes{0xAB, 0x23, 0x45, 1, 2, 3, 4, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x21, 0x22,
                        0xEE, 0xEE, 0xEE}));
}

// The count goes on past the capacity, so after one write that does not fit
// a smaller one that would is refused as well: a packet never has a hole.
TEST(CByteWriter, RefusalSticksAndCountingGoesOn) {
  Bytes buf(8, 0xEE);
  CByteWriter w(buf.data(), 4);
  w.Bytes("\x01\x02\x03", 3);
  w.U16(0xABCD);
  EXPECT_FALSE(w.ok());
  w.U8(0x77);
  EXPECT_EQ(w.Reserve(1), nullptr);
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.size(), 7u);
  EXPECT_EQ(buf, (Bytes{1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(CByteWriter, ReservedBytesAreZeroAndFilledLater) {
  Bytes buf(6, 0xEE);
  CByteWriter w(buf.data(), 6, 1);
  EXPECT_EQ(w.size(), 1u);
  unsigned char *at = w.Reserve(2);
  ASSERT_EQ(at, buf.data() + 1);
  w.U8(9);
  at[0] = 0x12;
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.size(), 4u);
  EXPECT_EQ(buf, (Bytes{0xEE, 0x12, 0, 9, 0xEE, 0xEE}));

  CByteWriter past(buf.data(), 2, 3);  // starts beyond its capacity
  EXPECT_FALSE(past.ok());
}

}  // namespace
