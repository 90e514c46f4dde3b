#pragma once
// Small byte checks the format walkers share; numbers are read through
// BigEndianReader and LittleEndianReader.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/Crc32.h"  // the CRC-32 of ZIP, PNG, 7z and RAR 5

namespace vantorell {

// The bytes at `p` begin with `text` (without its terminating NUL).
inline bool Is(const unsigned char* p, const char* text) { return std::memcmp(p, text, std::strlen(text)) == 0; }

// `n` (at least 8) bytes of zeros.
bool AllZero(const unsigned char* p, std::size_t n);

}  // namespace vantorell
