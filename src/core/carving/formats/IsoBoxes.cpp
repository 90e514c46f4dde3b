/*
 * Follows the top-level boxes of ISO-style files: an 8-byte big-endian size and type, an optional
 * 64-bit size, then a skipped body. After each body, an empty-header call in the AfterBox phase
 * records a completion point once the boxes seen so far make a whole file. The walk fails at the
 * start of the first box whose type is not listed, or of a second "ftyp", so everything before
 * that point is kept.
 */
#include "carving/formats/Formats.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "carving/formats/FormatBytes.h"

namespace vantorell {

namespace {

// ---------------------------------------------------------------- ISO boxes
// MP4, MOV, 3GP, M4A, HEIC, AVIF (and JPEG 2000): the top-level boxes, until
// the walk meets something that is no box of the file.
class BoxWalker final : public FormatWalker {
public:
    // Each box header is 8 bytes at an element boundary: the size at offset 0 and the type at
    // offset 4.
    explicit BoxWalker(bool jpeg2000) : jpeg2000_(jpeg2000) { want(8, true); }

private:
    enum class Phase { Box, LargeSize, AfterBox };

    // Two fixed type lists, chosen by jpeg2000_; a box type outside the list ends the walk at that
    // box's start.
    bool known(const unsigned char* type) const {
        static const char* const kMovie[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "meta",
                                             "pdin", "moof", "mfra", "sidx", "styp", "ssix", "prft", "emsg",
                                             "pnot", "PICT", "junk", "udta", "beam", "idat"};
        static const char* const kJpeg2000[] = {"jP  ", "ftyp", "jp2h", "jp2c", "jp2i", "uuid", "xml ", "uinf",
                                                "res ", "free", "skip"};
        if (jpeg2000_) return std::any_of(std::begin(kJpeg2000), std::end(kJpeg2000), [&](const char* t) { return Is(type, t); });
        return std::any_of(std::begin(kMovie), std::end(kMovie), [&](const char* t) { return Is(type, t); });
    }

    void onHeader() override {
        const unsigned char* h = header();
        auto be = bigEndian();
        switch (phase_) {
            case Phase::Box: {
                std::memcpy(type_, h + 4, 4);
                const std::uint32_t size = be.u32(0);
                if (!known(type_)) return failHere();
                if (boxes_ > 0 && Is(type_, "ftyp")) return failHere();  // the next file
                // A JPEG 2000 walk must open with the "jP  " box, otherwise it is rejected.
                if (boxes_ == 0 && jpeg2000_ && !Is(type_, "jP  ")) return failHere();
                // A size of 1 means a 64-bit size follows, so the box header totals 16 bytes.
                if (size == 1) {
                    phase_ = Phase::LargeSize;
                    return want(8);
                }
                if (size == 0) {  // runs to the end of the file
                    // A box that runs to the end is accepted only after an earlier box passed the
                    // first checks; as the very first box it is rejected.
                    if (!headerChecked()) return failHere();
                    return runToCut();
                }
                if (size < 8) return failHere();
                return box(size - 8);
            }
            case Phase::LargeSize: {
                const std::uint64_t size = be.u64(0);
                // Example: a large size of 16 gives an empty body; anything smaller cannot hold
                // its own header.
                if (size < 16) return failHere();
                return box(size - 16);
            }
            case Phase::AfterBox:
                // Reached with an empty header right after a body, so position() is that box's
                // end. For example, after ftyp, moov and mdat, the end of mdat becomes the
                // completion point.
                if ((seenMoov_ && seenMdat_) || seenMeta_ || seenCodestream_) markComplete(position());
                phase_ = Phase::Box;
                return want(8, true);
        }
    }

    void box(std::uint64_t body) {
        if (boxes_ == 0) {
            // A leading "ftyp" must have an 8 to 4096 byte body before the file counts as checked;
            // any other accepted first box passes without a size test.
            if (Is(type_, "ftyp") && (body < 8 || body > 4096)) return failHere();
            markHeaderChecked();
        }
        ++boxes_;
        seenMoov_ = seenMoov_ || Is(type_, "moov");
        seenMdat_ = seenMdat_ || Is(type_, "mdat");
        seenMeta_ = seenMeta_ || Is(type_, "meta");
        seenCodestream_ = seenCodestream_ || Is(type_, "jp2c");
        phase_ = Phase::AfterBox;
        // Asks for no header after the body, so onHeader() is called in the AfterBox phase as soon
        // as the body has been passed.
        skipThen(body, 0);
    }

    bool jpeg2000_;
    Phase phase_ = Phase::Box;
    unsigned char type_[4] = {};
    int boxes_ = 0;
    bool seenMoov_ = false, seenMdat_ = false, seenMeta_ = false, seenCodestream_ = false;
};

}  // namespace

std::unique_ptr<FormatWalker> MakeIsoBoxWalker() { return std::make_unique<BoxWalker>(false); }
std::unique_ptr<FormatWalker> MakeJpeg2000Walker() { return std::make_unique<BoxWalker>(true); }

}  // namespace vantorell
