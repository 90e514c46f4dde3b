/*
 * Implements the reader's bounds-checked reads; each failure yields a zero or empty result and
 * clears ok_, which nothing here sets back.
 */
#include "common/LittleEndianReader.h"

namespace vantorell {

std::uint64_t LittleEndianReader::read(std::size_t offset, std::size_t width) {
    if (width > 8 || !has(offset, width)) {
        ok_ = false;
        return 0;
    }
    std::uint64_t value = 0;
    // Byte i lands at bits 8*i: bytes 34 12 give 0x1234. Width 0 at an in-range offset reads
    // nothing and returns 0 without failing.
    for (std::size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint64_t>(bytes_[offset + i]) << (8 * i);
    return value;
}

std::int64_t LittleEndianReader::signedN(std::size_t offset, std::size_t width) {
    std::uint64_t value = read(offset, width);
    if (width == 0 || width >= 8 || !ok_) return static_cast<std::int64_t>(value);
    const std::uint64_t sign = std::uint64_t{1} << (8 * width - 1);
    // Sign extension: width 3 and value 0xFFFFFE set every bit above bit 23, giving -2; width 8 is
    // already complete.
    if (value & sign) value |= ~((sign << 1) - 1);
    return static_cast<std::int64_t>(value);
}

std::span<const std::uint8_t> LittleEndianReader::bytes(std::size_t offset, std::size_t length) {
    if (!has(offset, length)) {
        ok_ = false;
        return {};
    }
    return bytes_.subspan(offset, length);
}

std::string LittleEndianReader::ascii(std::size_t offset, std::size_t length) {
    std::string text;
    for (std::uint8_t c : bytes(offset, length)) {
        if (c == 0) break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

}  // namespace vantorell
