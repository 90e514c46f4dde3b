/*
 * Checks LittleEndianReader's reads, sign extension and failure outside its span, and how
 * ParseInt64 and ParseUint64 read a number from the start of a text.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/LittleEndianReader.h"
#include "common/Text.h"

using namespace vantorell;

TEST(LittleEndianReader, ReadsFieldsAndFailsOutsideTheSpan) {
    const std::vector<std::uint8_t> bytes{0x34, 0x12, 0x78, 0x56, 0xFF, 0xFF, 0xFF, 0x80};
    LittleEndianReader reader(bytes);
    EXPECT_EQ(reader.u16(0), 0x1234);
    EXPECT_EQ(reader.u32(0), 0x56781234u);
    EXPECT_EQ(reader.u64(0), 0x80FFFFFF56781234ull);
    // The three bytes at offset 4 are FF FF FF; their top bit is set, so they sign-extend to -1.
    EXPECT_EQ(reader.signedN(4, 3), -1);
    EXPECT_EQ(reader.signedN(0, 2), 0x1234);
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(reader.u32(6), 0u);  // runs past the end
    EXPECT_FALSE(reader.ok());
    LittleEndianReader huge(bytes);
    EXPECT_TRUE(huge.bytes(SIZE_MAX - 2, 8).empty());  // offset + length overflows
    EXPECT_FALSE(huge.ok());
}

TEST(Text, ParsesNumbersAsStoredTextsAreRead) {
    struct Case {
        const char* text;
        std::int64_t value;
    } cases[] = {{"", 0}, {"  42", 42}, {"-7x", -7}, {"+12 34", 12}, {"abc", 0}};
    for (const auto& c : cases) EXPECT_EQ(ParseInt64(c.text), c.value) << c.text;
    EXPECT_EQ(ParseUint64("18446744073709551615"), UINT64_MAX);
}
