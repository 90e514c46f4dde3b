#include <gtest/gtest.h>

#include <cstdint>

#include "common/Text.h"

using namespace vantorell;

TEST(ParseNumbers, StoredTextForms) {
    struct Case {
        const char* text;
        std::int64_t asSigned;
        std::uint64_t asUnsigned;
    } cases[] = {
        {"", 0, 0},
        {"  42", 42, 42},
        {"+7x", 7, 7},
        {"-1", -1, UINT64_MAX},
        {"abc", 0, 0},
        {"9223372036854775807", INT64_MAX, 9223372036854775807ull},
        {"18446744073709551615", INT64_MAX, UINT64_MAX},
        // Too large: saturates instead of wrapping round to a small number.
        {"18446744073709551616", INT64_MAX, UINT64_MAX},
        {"99999999999999999999999999", INT64_MAX, UINT64_MAX},
        {"-9223372036854775808", INT64_MIN, 9223372036854775808ull},
        {"-99999999999999999999999999", INT64_MIN, UINT64_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseInt64(c.text), c.asSigned) << c.text;
        EXPECT_EQ(ParseUint64(c.text), c.asUnsigned) << c.text;
    }
}
