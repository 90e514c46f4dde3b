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

// Names from a medium reach a terminal only without their control
// characters: an escape sequence, a line feed, a C1 control in UTF-8.
TEST(EscapeControls, ControlCharactersBecomeVisible) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"IMG_0001.JPG", "IMG_0001.JPG"},
        {"\x1b[2Jwiped.txt", "\\x1b[2Jwiped.txt"},
        {"two\nlines", "two\\x0alines"},
        {"bell\x07\x7f", "bell\\x07\\x7f"},
        {"csi\xc2\x9b" "31m", "csi\\u009b31m"},
        {"caf\xc3\xa9 \xc2\xa0ok", "caf\xc3\xa9 \xc2\xa0ok"},  // letters and a no-break space stay
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.name), c.shown) << c.shown;
}
