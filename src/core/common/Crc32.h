#pragma once
// CRC-32 as GUID partition tables, PNG, 7z and zip use it (IEEE 802.3,
// reflected, initial and final XOR 0xFFFFFFFF), computed by zlib.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantorell {

// `crc` carries on from the CRC of the bytes before (0 to start).
inline std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) {
    return static_cast<std::uint32_t>(::crc32_z(crc, bytes.data(), bytes.size()));
}

inline std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    return Crc32(std::span<const std::uint8_t>(data, size), crc);
}

}  // namespace vantorell
