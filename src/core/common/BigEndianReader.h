#pragma once
// Bounds-checked big-endian reads over a byte span, the counterpart of
// LittleEndianReader for the formats that store their numbers most
// significant byte first (ISO boxes, PNG chunks, JPEG segments, ...). A read
// outside the span yields 0 and marks the reader failed.
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantorell {

class BigEndianReader {
public:
    explicit BigEndianReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    [[nodiscard]] std::size_t size() const { return bytes_.size(); }
    [[nodiscard]] bool ok() const { return ok_; }
    // True when [offset, offset + length) lies inside the span (overflow-safe).
    [[nodiscard]] bool has(std::size_t offset, std::size_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }

    std::uint8_t u8(std::size_t offset) { return static_cast<std::uint8_t>(read(offset, 1)); }
    std::uint16_t u16(std::size_t offset) { return static_cast<std::uint16_t>(read(offset, 2)); }
    std::uint32_t u24(std::size_t offset) { return static_cast<std::uint32_t>(read(offset, 3)); }
    std::uint32_t u32(std::size_t offset) { return static_cast<std::uint32_t>(read(offset, 4)); }
    std::uint64_t u64(std::size_t offset) { return read(offset, 8); }
    // Unsigned integer of 0 to 8 bytes.
    std::uint64_t unsignedN(std::size_t offset, std::size_t width) { return read(offset, width); }

private:
    std::uint64_t read(std::size_t offset, std::size_t width);

    std::span<const std::uint8_t> bytes_;
    bool ok_ = true;
};

}  // namespace vantorell
