#include "carving/formats/FormatBytes.h"

#include <array>

namespace vantorell {

std::uint32_t Crc32(const unsigned char* data, std::size_t size, std::uint32_t crc) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

bool AllZero(const unsigned char* p, std::size_t n) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    if (word != 0) return false;
    return p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0;
}

}  // namespace vantorell
