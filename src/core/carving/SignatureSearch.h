#pragma once
// Where the records of a definition set match in a block read from the
// medium: at each record's byte position inside every sector, or, in a
// byte-by-byte search, at any byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "carving/Definitions.h"

namespace vantorell {

class SignatureSearch {
public:
    SignatureSearch(const DefinitionSet& set, bool everyByte);

    // A byte-by-byte search reads its blocks overlapping by this many
    // sectors: a signature that starts near a block's end is found whole,
    // with the bytes of the next block behind it.
    [[nodiscard]] std::uint64_t overlapSectors(std::uint64_t sectorsPerBlock) const;

    // The matches in `length` bytes of a block whose files start in its first
    // `owned` bytes, in the order of their files' starts (then by offset and
    // record). `visitor.stopped()` is asked at every sector (at every match in
    // a byte-by-byte search), `stoppedAt` then being the block offset of that
    // sector; `visitor.hit(record, start, hitCount)` takes a match, `hitCount`
    // counting the matches at its start so far. False when the visitor
    // stopped the search (a stop, or false from hit()).
    template <class Visitor>
    bool search(const unsigned char* block, std::size_t length, std::size_t owned, Visitor& visitor,
                std::size_t& stoppedAt);

private:
    struct Hit {
        std::size_t start;
        std::size_t offsetIndex;
        std::uint32_t record;
    };
    struct AnchorUse {
        std::uint32_t record;
        std::size_t offsetIndex;
        std::size_t index;   // of the anchor byte in the signature
        std::size_t offset;  // the record's 1-based offset
    };
    struct Anchor {
        unsigned char byte;
        std::vector<AnchorUse> uses;
    };

    void prepareAnchors();
    // Byte by byte: every match whose file starts in the owned bytes, sorted.
    void collect(const unsigned char* block, std::size_t length, std::size_t owned);

    bool everyByte_;
    // Records by (offset index, first byte), in record-list order.
    std::vector<std::int32_t> offsets_;
    std::vector<std::array<std::vector<std::uint32_t>, 256>> buckets_;
    std::vector<std::array<bool, 256>> any_;  // a bucket holds records: one byte tells
    std::vector<std::vector<unsigned char>> signatures_;
    // The first eight bytes of signatures as long, compared as one word
    // first (several start alike: 00 00 00 00 ..., common on any card).
    std::vector<std::uint64_t> heads_;
    std::vector<Anchor> anchors_;
    std::vector<Hit> hits_;
};

template <class Visitor>
bool SignatureSearch::search(const unsigned char* block, std::size_t length, std::size_t owned, Visitor& visitor,
                             std::size_t& stoppedAt) {
    constexpr std::size_t kSector = 512;
    if (everyByte_) {
        collect(block, length, owned);
        std::size_t current = SIZE_MAX;
        int hitCount = 0;
        for (const auto& f : hits_) {
            stoppedAt = f.start / kSector * kSector;
            if (visitor.stopped()) return false;
            if (f.start != current) {
                current = f.start;
                hitCount = 0;
            }
            if (!visitor.hit(f.record, f.start, hitCount)) return false;
        }
        stoppedAt = owned > 0 ? (owned - 1) / kSector * kSector : 0;
        return !visitor.stopped();
    }
    for (std::size_t o = 0; o < length; o += kSector) {
        stoppedAt = o;
        if (visitor.stopped()) return false;
        int hitCount = 0;
        for (std::size_t k = 0; k < offsets_.size(); ++k) {
            const std::int32_t w = offsets_[k];
            if (w < 1) continue;
            const std::size_t p = o + static_cast<std::size_t>(w) - 1;
            if (p >= length || !any_[k][block[p]]) continue;
            for (const std::uint32_t r : buckets_[k][block[p]]) {
                const auto& signature = signatures_[r];
                if (p + signature.size() > length) continue;
                if (signature.size() >= 8) {
                    std::uint64_t head = 0;
                    std::memcpy(&head, block + p, 8);
                    if (head != heads_[r]) continue;
                }
                if (std::memcmp(block + p, signature.data(), signature.size()) != 0) continue;
                if (!visitor.hit(r, o, hitCount)) return false;
            }
        }
    }
    return true;
}

}  // namespace vantorell
