#pragma once
#include <cstdint>
#include <string>

namespace vantorell {

// The size text of the whole interface: "%u Byte" below 1,024 bytes, else
// "%6.2f %cB" (right-aligned in six places; callers trim it for labels).
std::string FormatSize(std::uint64_t bytes);

}  // namespace vantorell
