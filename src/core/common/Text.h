#pragma once
// Small text helpers shared by the engines. Texts are UTF-8 std::string.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorell {

std::string Trim(std::string_view text);
std::string ToUpper(std::string_view text);
std::string ToLower(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Reads a decimal number the way the stored texts are read: leading blanks and
// a sign allowed, reading stops at the first non-digit, empty gives 0; a
// number too large for the type saturates instead of wrapping.
std::int64_t ParseInt64(std::string_view text);
std::uint64_t ParseUint64(std::string_view text);

// A name from a medium as text output shows it: the control characters (C0,
// DEL and the C1 ones of UTF-8) written as \xNN or \u00NN and a backslash
// doubled, so that no name can move the cursor, colour the terminal or start
// a line of its own.
std::string EscapeControls(std::string_view text);

}  // namespace vantorell
