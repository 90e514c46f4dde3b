/*
 * Builds the lookup tables that SignatureSearch::search walks. For the per-sector search, each
 * record offset gets a 256-entry table of records keyed by first byte. For the byte-by-byte
 * search, anchors group records by one byte of their signature. collect finds each anchor byte
 * with memchr, turns each find into a file start and compares the whole signature. overlapSectors
 * tells how far past a file's start its signature can reach.
 */
#include "carving/SignatureSearch.h"

#include <algorithm>

namespace vantorell {

SignatureSearch::SignatureSearch(const DefinitionSet& set, bool everyByte)
    : everyByte_(everyByte), offsets_(set.offsets), buckets_(set.offsets.size()), any_(set.offsets.size()) {
    // signatures_ and heads_ get an entry for every record, even one skipped below, so record
    // number r indexes them directly; heads_ stays zero under eight bytes, where search compares
    // no head.
    for (std::uint32_t r = 0; r < set.records.size(); ++r) {
        const auto& record = set.records[r];
        std::vector<unsigned char> bytes;
        for (int i = 0; i < record.signatureLength && i < kMaxSignatureBytes; ++i)
            bytes.push_back(static_cast<unsigned char>(record.signature[static_cast<std::size_t>(i)]));
        std::uint64_t head = 0;
        if (bytes.size() >= 8) std::memcpy(&head, bytes.data(), 8);
        heads_.push_back(head);
        signatures_.push_back(std::move(bytes));
        // A record with no signature, or one longer than kMaxSignatureBytes, is never bucketed and
        // so never matches; the same holds for one whose offset is not among the set's offsets.
        if (record.signatureLength <= 0 || record.signatureLength > kMaxSignatureBytes) continue;
        const auto at = std::find(offsets_.begin(), offsets_.end(), record.offset);
        if (at == offsets_.end()) continue;
        const auto k = static_cast<std::size_t>(at - offsets_.begin());
        buckets_[k][record.firstByte & 0xFF].push_back(r);
        any_[k][record.firstByte & 0xFF] = true;
    }
    if (everyByte_) prepareAnchors();
}

std::uint64_t SignatureSearch::overlapSectors(std::uint64_t sectorsPerBlock) const {
    if (!everyByte_) return 0;
    constexpr std::size_t kSector = 512;
    std::size_t reach = 0;  // from a file's start to the end of its signature
    for (const auto& anchor : anchors_)
        for (const auto& use : anchor.uses) reach = std::max(reach, use.offset - 1 + signatures_[use.record].size());
    // Rounds reach minus one up to whole sectors, so reach 12 gives 1 sector and reach 1 gives
    // none; the result is capped at half a block.
    const std::uint64_t sectors = reach > 1 ? (reach - 1 + kSector - 1) / kSector : 0;
    return std::min<std::uint64_t>(sectors, sectorsPerBlock / 2);
}

// Per distinct anchor byte, the records that look for it and where: each
// record is looked for by the rarest-looking byte of its signature (memchr),
// then compared whole.
void SignatureSearch::prepareAnchors() {
    anchors_.clear();
    for (std::size_t k = 0; k < offsets_.size(); ++k) {
        // Offsets below 1 name no byte position and are left out, as in search.
        if (offsets_[k] < 1) continue;
        // Walking the buckets by byte keeps each anchor's uses in offset, then first byte, then
        // record-list order.
        for (int b = 0; b < 256; ++b)
            for (const std::uint32_t r : buckets_[k][static_cast<std::size_t>(b)]) {
                const auto& signature = signatures_[r];
                // The first byte that is neither 00 nor FF (common in any data), else the first.
                std::size_t index = 0;
                for (std::size_t i = 0; i < signature.size(); ++i)
                    if (signature[i] != 0x00 && signature[i] != 0xFF) {
                        index = i;
                        break;
                    }
                const unsigned char byte = signature[index];
                // Records sharing an anchor byte share one memchr pass in collect.
                auto it = std::find_if(anchors_.begin(), anchors_.end(), [&](const Anchor& a) { return a.byte == byte; });
                if (it == anchors_.end()) {
                    anchors_.push_back({byte, {}});
                    it = anchors_.end() - 1;
                }
                it->uses.push_back({r, k, index, static_cast<std::size_t>(offsets_[k])});
            }
    }
}

void SignatureSearch::collect(const unsigned char* block, std::size_t length, std::size_t owned) {
    hits_.clear();
    for (const auto& anchor : anchors_) {
        for (std::size_t at = 0; at < length;) {
            const void* next = std::memchr(block + at, anchor.byte, length - at);
            if (!next) break;
            const auto p = static_cast<std::size_t>(static_cast<const unsigned char*>(next) - block);
            at = p + 1;
            for (const auto& use : anchor.uses) {
                const auto& signature = signatures_[use.record];
                // Skips a find too near the block start for its file to start inside the block.
                if (p < use.index + use.offset - 1) continue;
                // Example: an anchor at index 2 of a record at offset 5, found at p=100, puts the
                // file start at 100-2-4=94 and the signature at 98.
                const std::size_t start = p - use.index - (use.offset - 1);
                if (start >= owned) continue;  // the next block's
                const std::size_t sig = start + use.offset - 1;
                // A signature running past the bytes read is not matched here.
                if (sig + signature.size() > length) continue;
                if (std::memcmp(block + sig, signature.data(), signature.size()) != 0) continue;
                hits_.push_back({start, use.offsetIndex, use.record});
            }
        }
    }
    // The same order as the per-sector search (start, then offset index, then record), so hit()
    // counts matches at one start the same way in both searches.
    std::sort(hits_.begin(), hits_.end(), [](const Hit& a, const Hit& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.offsetIndex != b.offsetIndex) return a.offsetIndex < b.offsetIndex;
        return a.record < b.record;
    });
}

}  // namespace vantorell
