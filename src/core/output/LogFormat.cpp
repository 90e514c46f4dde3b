/*
 * Encodes and decodes the binary pieces of a recovery log. LogWriter appends little-endian
 * integers, marked UTF-16 strings and CR LF lines to a byte vector. LogReader walks a span with an
 * offset and reads the same pieces back, throwing LogCorrupt whenever the bytes run out.
 * Utf8ToUtf16 converts text for the writer, and malformed input becomes U+FFFD.
 */
#include "output/LogFormat.h"

#include <optional>

#include "fsrecovery/fat/FatNames.h"

namespace vantorell {

std::vector<std::uint16_t> Utf8ToUtf16(std::string_view utf8) {
    std::vector<std::uint16_t> units;
    units.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto c = static_cast<std::uint8_t>(utf8[i]);
        // code starts as U+FFFD, so a stray continuation byte or a lead byte of 0xF8 or more gives
        // one replacement and consumes one byte.
        std::uint32_t code = 0xFFFD;
        std::size_t length = 1;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
        }
        if (length > 1) {
            // A sequence cut short by the end of the text consumes only its lead byte, as U+FFFD.
            if (i + length > utf8.size()) {
                length = 1;
            } else {
                // The mask keeps the lead byte's payload: 0x7F>>2 = 0x1F for two bytes, 0x0F for
                // three and 0x07 for four.
                code = c & (0x7F >> length);
                for (std::size_t k = 1; k < length; ++k) {
                    const auto next = static_cast<std::uint8_t>(utf8[i + k]);
                    if ((next & 0xC0) != 0x80) {
                        code = 0xFFFD;
                        // On a bad continuation, only the bytes before it are consumed, so the
                        // next pass starts at the offending byte.
                        length = k;
                        break;
                    }
                    code = (code << 6) | (next & 0x3F);
                }
            }
        }
        i += length;
        // Code points above U+FFFF become a surrogate pair. For example, U+1F600 less 0x10000 is
        // 0xF600, giving D83D and DE00.
        if (code >= 0x10000 && code <= 0x10FFFF) {
            code -= 0x10000;
            units.push_back(static_cast<std::uint16_t>(0xD800 + (code >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            // Values above U+10FFFF, which a lead byte of 0xF5-0xF7 can encode, become U+FFFD.
            units.push_back(static_cast<std::uint16_t>(code > 0xFFFF ? 0xFFFD : code));
        }
    }
    return units;
}

void LogWriter::raw(std::uint64_t value, int count) {
    // Bytes are written low byte first, so value 0x0102 with count 2 gives 02 01.
    for (int i = 0; i < count; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void LogWriter::int16(std::uint16_t value) { raw(value, 2); }
void LogWriter::int32(std::uint32_t value) { raw(value, 4); }
void LogWriter::int64(std::uint64_t value) { raw(value, 8); }

void LogWriter::string(std::string_view utf8) {
    const std::vector<std::uint16_t> units = Utf8ToUtf16(utf8);
    const std::uint64_t length = units.size();
    // 0xFF followed by 0xFFFE marks a UTF-16 string. The length then escalates: one byte below
    // 0xFF, else 0xFF and 16 bits, and so on. For example, 300 units give FF 2C 01.
    raw(0xFF, 1);
    raw(0xFFFE, 2);
    if (length < 0xFF) {
        raw(length, 1);
    } else {
        raw(0xFF, 1);
        if (length < 0xFFFE) {
            raw(length, 2);
        } else {
            raw(0xFFFF, 2);
            if (length < 0xFFFFFFFFull) {
                raw(length, 4);
            } else {
                raw(0xFFFFFFFFull, 4);
                raw(length, 8);
            }
        }
    }
    // The units follow as two bytes each, with no terminator.
    for (std::uint16_t unit : units) raw(unit, 2);
}

void LogWriter::line(std::string_view utf8) {
    for (std::uint16_t unit : Utf8ToUtf16(utf8)) raw(unit, 2);
    raw(0x000D, 2);
    raw(0x000A, 2);
}

std::uint64_t LogReader::raw(int count) {
    // The check comes before any byte is read, so a short read throws and leaves the offset where
    // it was.
    if (left() < static_cast<std::size_t>(count)) throw LogCorrupt();
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value |= static_cast<std::uint64_t>(data_[offset_ + i]) << (8 * i);
    offset_ += static_cast<std::size_t>(count);
    return value;
}

std::uint16_t LogReader::int16() { return static_cast<std::uint16_t>(raw(2)); }
std::uint32_t LogReader::int32() { return static_cast<std::uint32_t>(raw(4)); }
std::uint64_t LogReader::int64() { return raw(8); }

std::string LogReader::string() {
    bool unicode = false;
    // This mirrors the writer. A 16-bit 0xFFFE after 0xFF switches to UTF-16 and restarts the
    // length with one byte. Without the marker, the 16-bit value is the length itself unless it is
    // 0xFFFF, which moves on to 32 and then 64 bits.
    std::uint64_t length = raw(1);
    if (length == 0xFF) {
        length = raw(2);
        if (length == 0xFFFE) {
            unicode = true;
            length = raw(1);
            if (length == 0xFF) length = raw(2);
        }
        if (length == 0xFFFF) {
            length = raw(4);
            if (length == 0xFFFFFFFFull) length = raw(8);
        }
    }
    // The characters must be there before anything is made of them.
    const std::uint64_t bytes = unicode ? length * 2 : length;
    // The clauses are checked in order, so a length that would make length*2 wrap is already
    // rejected by the first. Once length ≤ left(), the product fits.
    if (length > left() || bytes > left()) throw LogCorrupt();
    if (!unicode) {
        std::string text;
        for (std::uint64_t i = 0; i < length; ++i) {
            const std::uint8_t c = data_[offset_ + i];
            // Single bytes of the system code page, read as Latin-1.
            if (c < 0x80) {
                text.push_back(static_cast<char>(c));
            } else {
                // Each byte from 0x80 up becomes two UTF-8 bytes. For example, 0xE9 gives C3 A9.
                text.push_back(static_cast<char>(0xC0 | (c >> 6)));
                text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        offset_ += length;
        return text;
    }
    std::vector<std::uint16_t> units(length);
    for (std::uint64_t i = 0; i < length; ++i)
        units[i] = static_cast<std::uint16_t>(data_[offset_ + 2 * i] | (data_[offset_ + 2 * i + 1] << 8));
    offset_ += bytes;
    return Utf16ToUtf8(units);
}

std::optional<std::string> LogReader::line() {
    // With fewer than two bytes left, a trailing odd byte is skipped, the reader is placed at the
    // end and no line is returned.
    if (left() < 2) {
        offset_ = data_.size();
        return std::nullopt;
    }
    std::vector<std::uint16_t> units;
    while (left() >= 2) {
        const auto unit = static_cast<std::uint16_t>(raw(2));
        // A line ends at LF. A last line without LF returns whatever units were read.
        if (unit == 0x000A) break;
        units.push_back(unit);
    }
    if (!units.empty() && units.back() == 0x000D) units.pop_back();
    return Utf16ToUtf8(units);
}

}  // namespace vantorell
