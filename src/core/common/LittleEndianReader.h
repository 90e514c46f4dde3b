#pragma once
// Bounds-checked little-endian reads over a byte span. Every on-disk record is
// decoded through this reader: a read outside the span yields 0 and marks the
// reader failed, so a decoder checks ok() once at the end instead of guarding
// every field by hand. Values are built from shifts; host byte order never
// matters.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vantorell {

class LittleEndianReader {
public:
    explicit LittleEndianReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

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
    std::uint64_t u48(std::size_t offset) { return read(offset, 6); }
    std::uint64_t u64(std::size_t offset) { return read(offset, 8); }
    // Little-endian signed integer of 1 to 8 bytes (NTFS run-list offsets).
    std::int64_t signedN(std::size_t offset, std::size_t width);
    // Unsigned integer of 0 to 8 bytes.
    std::uint64_t unsignedN(std::size_t offset, std::size_t width) { return read(offset, width); }

    // A sub-span; empty and failed when it does not fit.
    std::span<const std::uint8_t> bytes(std::size_t offset, std::size_t length);
    // Bytes as text, stopping at the first NUL.
    std::string ascii(std::size_t offset, std::size_t length);

private:
    std::uint64_t read(std::size_t offset, std::size_t width);

    std::span<const std::uint8_t> bytes_;
    bool ok_ = true;
};

}  // namespace vantorell
