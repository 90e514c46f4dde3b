/*
 * Checks whether at least eight bytes are all zero, testing the first eight as one word.
 */
#include "carving/formats/FormatBytes.h"

namespace vantorell {

bool AllZero(const unsigned char* p, std::size_t n) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    if (word != 0) return false;
    return p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0;
}

}  // namespace vantorell
