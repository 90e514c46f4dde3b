/*
 * Expands LZNT1 data chunk by chunk. DecompressLznt1 reads each two-byte chunk header, copies
 * stored chunks as they are and hands compressed ones to ExpandChunk, each into its own 4,096-byte
 * slot of the output.
 */
#include "fsrecovery/ntfs/Lznt1.h"

#include <algorithm>
#include <cstring>

namespace vantorell {

namespace {

// Expands one compressed chunk body into `out` (at most 4,096 bytes).
std::optional<std::size_t> ExpandChunk(std::span<const std::uint8_t> body, std::span<std::uint8_t> out) {
    std::size_t in = 0;
    std::size_t produced = 0;
    while (in < body.size()) {
        // Each flag byte governs up to eight items, low bit first: a clear bit is one literal
        // byte, a set bit a two-byte back reference.
        const std::uint8_t flags = body[in++];
        for (int bit = 0; bit < 8 && in < body.size(); ++bit) {
            if ((flags & (1u << bit)) == 0) {
                if (produced >= out.size()) return std::nullopt;
                out[produced++] = body[in++];
                continue;
            }
            if (in + 2 > body.size()) return std::nullopt;
            const std::uint16_t token = static_cast<std::uint16_t>(body[in] | (body[in + 1] << 8));
            in += 2;
            // The further into the chunk, the more bits the offset takes.
            if (produced == 0) return std::nullopt;
            unsigned offsetShift = 12;
            std::uint16_t lengthMask = 0x0FFF;
            // The split between offset and length bits starts at 4 and 12 and moves one bit to the
            // offset each time the position doubles past 16. At 100 bytes produced the shift
            // becomes 9: a 7-bit offset reaching back up to 128 bytes and a length of up to 514.
            for (std::size_t position = produced - 1; position >= 0x10; position >>= 1) {
                --offsetShift;
                lengthMask >>= 1;
            }
            const std::size_t length = static_cast<std::size_t>(token & lengthMask) + 3;
            const std::size_t back = static_cast<std::size_t>(token >> offsetShift) + 1;
            if (back > produced || length > out.size() - produced) return std::nullopt;
            // Byte by byte: the copy may overlap what it produces.
            for (std::size_t i = 0; i < length; ++i, ++produced) out[produced] = out[produced - back];
        }
    }
    return produced;
}

}  // namespace

std::optional<std::size_t> DecompressLznt1(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    // Zeroing first is what leaves the unfilled tail of each slot, and everything after the last
    // chunk, zero.
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::size_t position = 0;
    std::size_t slot = 0;  // where the next chunk's output begins
    std::size_t end = 0;
    while (position + 2 <= in.size()) {
        const std::uint16_t header = static_cast<std::uint16_t>(in[position] | (in[position + 1] << 8));
        if (header == 0) break;
        // The low 12 bits give the body size less one, and bit 15 marks a compressed chunk. Header
        // 0xB123 is a compressed chunk of 292 bytes.
        const std::size_t bodyBytes = static_cast<std::size_t>(header & 0x0FFF) + 1;
        position += 2;
        if (bodyBytes > in.size() - position) return std::nullopt;
        if (slot >= out.size()) return std::nullopt;
        const auto body = in.subspan(position, bodyBytes);
        auto target = out.subspan(slot, std::min(kLznt1ChunkBytes, out.size() - slot));
        std::size_t produced = 0;
        if ((header & 0x8000) != 0) {
            const auto expanded = ExpandChunk(body, target);
            if (!expanded) return std::nullopt;
            produced = *expanded;
        } else {
            // A stored chunk: its bytes as they are.
            if (bodyBytes > target.size()) return std::nullopt;
            std::memcpy(target.data(), body.data(), bodyBytes);
            produced = bodyBytes;
        }
        end = slot + produced;
        position += bodyBytes;
        // The slot moves a full 4,096 bytes even after a short chunk, so each chunk starts at a
        // fixed place in the output.
        slot += kLznt1ChunkBytes;
    }
    // 0 when the first header is 0 or fewer than two bytes come in.
    return end;
}

}  // namespace vantorell
