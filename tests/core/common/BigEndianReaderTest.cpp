/*
 * Checks that BigEndianReader reads fields of one to eight bytes most significant byte first at
 * any offset, and that a read running past the end or whose offset plus length overflows returns
 * zero and leaves the reader not ok.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/BigEndianReader.h"

using namespace vantorell;

TEST(BigEndianReader, ReadsFieldsMostSignificantByteFirstAndFailsOutsideTheSpan) {
    const std::vector<std::uint8_t> bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    BigEndianReader reader(bytes);
    EXPECT_EQ(reader.u8(1), 0x34);
    EXPECT_EQ(reader.u16(0), 0x1234);
    EXPECT_EQ(reader.u24(1), 0x345678u);
    EXPECT_EQ(reader.u32(4), 0x9ABCDEF0u);
    EXPECT_EQ(reader.u64(0), 0x123456789ABCDEF0ull);
    EXPECT_EQ(reader.unsignedN(6, 2), 0xDEF0u);
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(reader.u32(6), 0u);  // runs past the end
    EXPECT_FALSE(reader.ok());
    BigEndianReader huge(bytes);
    EXPECT_EQ(huge.u16(SIZE_MAX), 0u);  // offset + length overflows
    EXPECT_FALSE(huge.ok());
}
