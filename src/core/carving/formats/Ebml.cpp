/*
 * Finds the end of a Matroska or WebM file by reading EBML elements one at a time. Each element is
 * a variable-length ID followed by a variable-length size, read first byte first because that byte
 * tells how many more follow. onHeader steps through the phases of one element, and element()
 * decides whether to skip its body, walk into an unknown-size Segment, or fail. A possible end is
 * marked after each element once a known-size Segment has been skipped, or once an unknown-size
 * Segment has shown at least one cluster.
 */
#include "carving/formats/Formats.h"

#include <algorithm>
#include <iterator>

#include "carving/formats/FormatBytes.h"

namespace vantorell {

namespace {

// ---------------------------------------------------------------- EBML
// Matroska and WebM: the EBML header, then the Segment by its size; a
// Segment of unknown size by its top-level elements.
class EbmlWalker final : public FormatWalker {
public:
    EbmlWalker() { want(1, true); }

private:
    enum class Phase { IdFirst, IdRest, SizeFirst, SizeRest, After };

    // A coded number's byte count is one more than the leading zero bits of its first byte.
    // Example: 0x1A gives 4 and 0x82 gives 1; 0x00 gives 0, which both callers refuse.
    static int Length(unsigned char first) {
        for (int n = 1; n <= 8; ++n)
            if (first & (0x80 >> (n - 1))) return n;
        return 0;
    }

    void onHeader() override {
        const unsigned char* h = header();
        switch (phase_) {
            case Phase::IdFirst: {
                const int n = Length(h[0]);
                // IDs are at most 4 bytes and keep their length-marker bit, so they compare
                // directly with the constants in element().
                if (n == 0 || n > 4) return failHere();
                id_ = h[0];
                if (n == 1) return sizeFirst();
                phase_ = Phase::IdRest;
                return want(static_cast<std::size_t>(n - 1));
            }
            case Phase::IdRest:
                for (std::size_t k = 0; k < headerSize(); ++k) id_ = (id_ << 8) | h[k];
                return sizeFirst();
            case Phase::SizeFirst: {
                const int n = Length(h[0]);
                if (n == 0) return failHere();
                sizeBytes_ = n;
                // Sizes drop the marker bit. Example: 0x82 is size 2.
                size_ = h[0] & (0xFFu >> n);
                // A size whose value bits are all ones means unknown. Example: 0xFF as one byte,
                // or 0x01 followed by seven 0xFF as eight bytes.
                allOnes_ = size_ == (0xFFu >> n);
                if (n == 1) return element();
                phase_ = Phase::SizeRest;
                return want(static_cast<std::size_t>(n - 1));
            }
            case Phase::SizeRest:
                for (std::size_t k = 0; k < headerSize(); ++k) {
                    size_ = (size_ << 8) | h[k];
                    allOnes_ = allOnes_ && h[k] == 0xFF;
                }
                return element();
            case Phase::After:
                // After each element's body the file may end here, once the Segment has been
                // skipped whole or an unknown-size Segment has held a cluster.
                if (segmentDone_ || (inSegment_ && clusters_ > 0)) markComplete(position());
                phase_ = Phase::IdFirst;
                return want(1, true);
        }
    }

    void sizeFirst() {
        phase_ = Phase::SizeFirst;
        want(1);
    }

    void element() {
        constexpr std::uint32_t kEbml = 0x1A45DFA3, kSegment = 0x18538067, kCluster = 0x1F43B675;
        static const std::uint32_t kTopLevel[] = {0x114D9B74, 0x1549A966, 0x1654AE6B, kCluster, 0x1C53BB6B,
                                                  0x1941A469, 0x1043A770, 0x1254C367, 0xEC,     0xBF};
        phase_ = Phase::After;
        if (!headerChecked()) {
            // The first element must be the EBML header, with a known size of at most 4096 bytes.
            if (id_ != kEbml || allOnes_ || size_ > 4096) return failHere();
            markHeaderChecked();
            return skipThen(size_, 0);
        }
        if (inSegment_) {
            // Inside an unknown-size Segment only the listed top-level IDs are accepted; anything
            // else fails.
            if (std::find(std::begin(kTopLevel), std::end(kTopLevel), id_) == std::end(kTopLevel)) return failHere();
            if (id_ == kCluster) ++clusters_;
            if (allOnes_) return runToCut();  // a cluster of unknown size
            return skipThen(size_, 0);
        }
        if (id_ == kSegment) {
            // An unknown-size Segment is walked child by child instead of skipped.
            if (allOnes_) {
                inSegment_ = true;
                phase_ = Phase::IdFirst;
                return want(1, true);
            }
            segmentDone_ = true;
            return skipThen(size_, 0);
        }
        // Apart from the Segment, only the two one-byte IDs in the list, with a known size, are
        // skipped at top level.
        if ((id_ == 0xEC || id_ == 0xBF) && !allOnes_) return skipThen(size_, 0);
        failHere();
    }

    Phase phase_ = Phase::IdFirst;
    std::uint32_t id_ = 0;
    std::uint64_t size_ = 0;
    int sizeBytes_ = 0;
    bool allOnes_ = false;
    bool inSegment_ = false;
    bool segmentDone_ = false;
    int clusters_ = 0;
};

}  // namespace

std::unique_ptr<FormatWalker> MakeEbmlWalker() { return std::make_unique<EbmlWalker>(); }

}  // namespace vantorell
