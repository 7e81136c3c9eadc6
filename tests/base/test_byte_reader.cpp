// The bounds-checked reader: reads past the end fail and stay failed, values are little-endian.
#include <gtest/gtest.h>

#include "base/byte_reader.h"

// Walks readers over small byte arrays to pin where the bound lies: consuming or seeking to
// exactly the end succeeds, and one byte more fails.
TEST(ByteReader, ReadsLittleEndianAndFailsPastTheEnd) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    ByteReader r(bytes, sizeof bytes);
    EXPECT_EQ(r.U32(), 0x04030201u);
    EXPECT_EQ(r.U16(), 0x0605u);
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.U8(), 0u);
    EXPECT_FALSE(r.Ok());
    EXPECT_FALSE(r.Seek(0));  // sticky
}

TEST(ByteReader, HugeLengthsNeverWrap) {
    const uint8_t bytes[8] = {};
    ByteReader r(bytes, sizeof bytes);
    r.Skip(4);
    // From position 4, adding UINT64_MAX would wrap round to 3 and look in range.
    EXPECT_TRUE(r.Bytes(UINT64_MAX).empty());
    EXPECT_FALSE(r.Ok());
    ByteReader s(bytes, sizeof bytes);
    EXPECT_FALSE(s.Seek(9));
    ByteReader t(bytes, sizeof bytes);
    EXPECT_TRUE(t.Seek(8));
    EXPECT_EQ(t.Remaining(), 0u);
}
