/*
 * Builds an unsigned value from up to eight bytes, most significant first; a read past the span or
 * wider than eight gives 0 and clears ok_.
 */
#include "common/BigEndianReader.h"

namespace vantorell {

std::uint64_t BigEndianReader::read(std::size_t offset, std::size_t width) {
    if (width > 8 || !has(offset, width)) {
        ok_ = false;
        return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes_[offset + i];
    return value;
}

}  // namespace vantorell
