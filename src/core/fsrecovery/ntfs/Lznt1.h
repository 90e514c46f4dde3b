#pragma once
// LZNT1, the compression of NTFS compressed streams: a compression unit
// (usually 16 clusters) holds a sequence of chunks, each of which expands to
// at most 4,096 bytes.
#include <cstdint>
#include <optional>
#include <span>

namespace vantorell {

constexpr std::size_t kLznt1ChunkBytes = 4096;

// Expands the chunks in `in` into `out`. Each chunk fills its own 4,096-byte
// slot of `out`; a chunk that expands to less (the last one of the data)
// leaves the rest of its slot zero, and so does the part of `out` after the
// end marker (a header word of 0) or the end of `in`. Gives the bytes
// produced up to the end of the last chunk, or nothing when the data is not
// valid LZNT1: a chunk that reaches past `in`, a back reference before the
// start of its chunk, or output that would not fit `out`.
std::optional<std::size_t> DecompressLznt1(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace vantorell
