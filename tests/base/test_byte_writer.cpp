// The little-endian writer: field encodings read back by ByteReader, appends after existing
// bytes, and patches that refuse to reach past what was written.
#include <gtest/gtest.h>

#include <limits>

#include "base/byte_reader.h"
#include "base/byte_writer.h"

TEST(ByteWriter, FieldsAreLittleEndianAndReadBackAsWritten) {
    std::vector<uint8_t> out = {0xAA};  // appends follow what the vector holds
    ByteWriter w(out);
    w.U8(0x01);
    w.U16(0x0302);
    w.U32(0x07060504);
    w.U64(0x0F0E0D0C0B0A0908ull);
    w.Text("xy");
    w.Zeros(2);
    const uint8_t raw[] = {9, 8};
    w.Bytes(raw, 2);
    w.Bytes(raw, 0);
    const std::vector<uint8_t> expected = {0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                           'x', 'y', 0, 0, 9, 8};
    EXPECT_EQ(out, expected);
    EXPECT_EQ(w.Size(), expected.size());

    std::vector<uint8_t> values;
    ByteWriter v(values);
    v.I32(-2);
    v.I64(std::numeric_limits<int64_t>::min());
    v.F64(-1.5);
    ByteReader r(values);
    EXPECT_EQ(r.I32(), -2);
    EXPECT_EQ(r.I64(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(r.F64(), -1.5);
    EXPECT_EQ(r.Remaining(), 0u);
    EXPECT_TRUE(r.Ok());
}

TEST(ByteWriter, PatchesStayInsideWhatWasWritten) {
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.U32(0);
    w.U16(0);
    EXPECT_TRUE(w.PatchU32(0, 0x44332211));
    EXPECT_TRUE(w.PatchU16(4, 0x6655));
    EXPECT_EQ(out, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    EXPECT_TRUE(w.PatchU32(2, 0xDDCCBBAA));  // the last four bytes exactly
    const std::vector<uint8_t> before = out;
    struct Case {
        size_t offset;
        size_t size;
    };
    for (Case c : {Case{3, 4}, Case{6, 1}, Case{7, 0}, Case{SIZE_MAX, 2}, Case{2, SIZE_MAX}}) {
        SCOPED_TRACE(c.offset);
        std::vector<uint8_t> bytes(c.size == SIZE_MAX ? 1 : c.size, 0xEE);
        EXPECT_FALSE(w.PatchBytes(c.offset, bytes.data(), c.size));
        EXPECT_EQ(out, before);
    }
    EXPECT_FALSE(w.PatchU16(5, 1));
    EXPECT_FALSE(w.PatchU32(3, 1));
    EXPECT_EQ(out, before);
    EXPECT_TRUE(w.PatchBytes(6, nullptr, 0));  // an empty patch at the end touches nothing
}
