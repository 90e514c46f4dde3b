#pragma once
// The size of a file from its MFT record.
#include <cstdint>
#include <span>

namespace vantorell {

// The size of the first unnamed data attribute (type 0x80) of a fixed-up
// record: its real size when non-resident, its value length when resident;
// 0 without one. Named data attributes (alternate streams) are skipped.
std::uint64_t NtfsFileSize(std::span<const std::uint8_t> record);

}  // namespace vantorell
