/*
 * Trims and case-folds text, prints printf-style into a std::string, reads decimal integers and
 * escapes control characters for display. The two number readers share ParseMagnitude, which
 * returns the unsigned magnitude and reports the sign and whether the digits overflowed.
 * ParseInt64 and ParseUint64 then fit that magnitude into their own type's range. Case folding and
 * comparison work one byte at a time.
 */
#include "common/Text.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace vantorell {

std::string Trim(std::string_view text) {
    const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    // Empty or all-blank text stops here; past this point find_last_not_of cannot return npos.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string ToUpper(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char matters because passing a negative char, such as a UTF-8 byte of
    // 0x80 or above, to toupper is undefined.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string ToLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // The comparison folds byte by byte, so texts of different byte length can never match and are
    // rejected early.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring vsnprintf consumes the va_list it is given, so it works on a copy and the
    // original stays usable for the real write.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    // A zero length or a negative one (an encoding error) leaves the result empty.
    if (length > 0) {
        // The extra byte holds the NUL that vsnprintf always writes; only `length` bytes are
        // copied out.
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        out.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    va_end(args);
    return out;
}

namespace {

// Digits after optional blanks and a sign; saturates at UINT64_MAX instead of
// wrapping, so a hostile number never turns into a small one.
std::uint64_t ParseMagnitude(std::string_view text, bool& negative, bool& saturated) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    negative = false;
    saturated = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Multiplying and adding would exceed UINT64_MAX exactly when value > (UINT64_MAX - digit)
        // / 10. For value 1844674407370955161 and digit 6 the bound is 1844674407370955160, so the
        // value saturates; with digit 5 the bound is ...161 and 18446744073709551615 is kept.
        if (saturated || value > (UINT64_MAX - digit) / 10) {
            value = UINT64_MAX;
            saturated = true;
        } else {
            value = value * 10 + digit;
        }
    }
    return value;
}

}  // namespace

std::int64_t ParseInt64(std::string_view text) {
    bool negative = false, saturated = false;
    const std::uint64_t value = ParseMagnitude(text, negative, saturated);
    constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
    // A magnitude above INT64_MAX clamps to INT64_MIN, so "-9223372036854775808" lands exactly on
    // INT64_MIN. Negating any smaller magnitude is in range.
    if (negative) return value > kMax ? INT64_MIN : -static_cast<std::int64_t>(value);
    return value > kMax ? INT64_MAX : static_cast<std::int64_t>(value);
}

std::uint64_t ParseUint64(std::string_view text) {
    bool negative = false, saturated = false;
    const std::uint64_t value = ParseMagnitude(text, negative, saturated);
    // A negative text wraps as C's strtoull does ("-1" is UINT64_MAX); one
    // too large stays at the maximum.
    return negative && !saturated ? 0 - value : value;
}

std::string EscapeControls(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C0 controls and DEL become \x with two lowercase hex digits; ESC (0x1B) prints as \x1b.
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            const auto next = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out.push_back(kHex[next >> 4]);
            out.push_back(kHex[next & 15]);
        } else {
            // Every other byte, including the rest of multi-byte UTF-8, is copied unchanged.
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace vantorell
