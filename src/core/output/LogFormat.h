#pragma once
// The binary items of a recovery log (".KDX"): little-endian integers,
// length-prefixed UTF-16LE strings and the CR LF ended lines of the tree
// section. The reader trusts no length: one that reaches past the end of the
// data is a corrupt log (LogCorrupt), never an allocation or a long loop.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell {

class LogCorrupt : public std::runtime_error {
public:
    LogCorrupt() : std::runtime_error("corrupt recovery log") {}
};

class LogWriter {
public:
    void int16(std::uint16_t value);
    void int32(std::uint32_t value);
    void int64(std::uint64_t value);
    // UTF-8 in, written as the UTF-16LE string with its 0xFF 0xFFFE marker.
    void string(std::string_view utf8);
    // UTF-16LE characters, then U+000D U+000A.
    void line(std::string_view utf8);
    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    void raw(std::uint64_t value, int count);
    std::vector<std::uint8_t> bytes_;
};

class LogReader {
public:
    explicit LogReader(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint16_t int16();
    std::uint32_t int32();
    std::uint64_t int64();
    // A string with the UTF-16 marker, or one of single bytes without it.
    std::string string();
    // The characters up to U+000A (a U+000D before it dropped); nothing at
    // the end of the data.
    std::optional<std::string> line();
    [[nodiscard]] std::size_t left() const { return data_.size() - offset_; }
    [[nodiscard]] bool atEnd() const { return offset_ >= data_.size(); }

private:
    std::uint64_t raw(int count);
    std::span<const std::uint8_t> data_;
    std::size_t offset_ = 0;
};

std::vector<std::uint16_t> Utf8ToUtf16(std::string_view utf8);

}  // namespace vantorell
