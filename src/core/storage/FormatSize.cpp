/*
 * Turns a byte count into the size text used across the interface.
 */
#include "storage/FormatSize.h"

#include "common/Text.h"

namespace vantorell {

std::string FormatSize(std::uint64_t bytes) {
    if (bytes < 1024) return Format("%u Byte", static_cast<unsigned>(bytes));
    static constexpr char kUnits[] = {'K', 'M', 'G', 'T', 'P', 'E', 'Z', 'Y'};
    std::uint64_t value = bytes;
    // Each step divides by 1,024 with rounding until the value fits below 1,048,576 of the current
    // unit: 5,242,880 bytes becomes 5,120 and prints "  5.00 MB".
    for (char unit : kUnits) {
        if (value < 1048576) return Format("%6.2f %cB", static_cast<double>(value) / 1024.0, unit);
        // (value + 512) >> 10, without overflowing at the top of the range.
        value = (value >> 10) + ((value & 1023) >= 512 ? 1 : 0);
    }
    return Format("%6.2f %cB", static_cast<double>(value) / 1024.0, 'Y');
}

}  // namespace vantorell
