/*
 * Walks a JPEG from its start marker through length-prefixed segments, skipping each body. After a
 * start-of-scan header, it scans the entropy-coded data for the next real marker. Between scans,
 * table, comment, application and further scan segments send the walk back to reading lengths; the
 * end-of-image marker finishes the file. While scanning, the first 512-aligned sector that is
 * entirely zero is recorded as the likely break point. markerStart_ tracks where the next marker
 * begins, so a failure keeps everything before it.
 */
#include "carving/formats/Formats.h"

#include <cstring>

#include "carving/formats/FormatBytes.h"

namespace vantorell {

namespace {

// ---------------------------------------------------------------- JPEG
// Segments by their lengths (an Exif thumbnail lies inside APP1 and is
// passed over), then the entropy-coded data to the end-of-image marker;
// tables and scans between the scans of progressive pictures.
class JpegWalker final : public FormatWalker {
public:
    // Starts by collecting the 2-byte start-of-image marker.
    JpegWalker() { want(2, true); }

private:
    enum class Phase { Soi, Ff, Code, SegmentLength, ScanLength, Entropy };

    void onHeader() override {
        const unsigned char* h = header();
        auto be = bigEndian();
        switch (phase_) {
            case Phase::Soi:
                // The file must begin FF D8; anything else is rejected.
                if (h[0] != 0xFF || h[1] != 0xD8) return failHere();
                expectMarker();
                return;
            case Phase::Ff:
                // Where a marker is due, any byte other than FF breaks the structure at that
                // marker.
                if (h[0] != 0xFF) return fail(markerStart_);
                // The first checks pass once a segment has been read and is followed by a proper
                // FF.
                if (segments_ > 0) markHeaderChecked();
                phase_ = Phase::Code;
                want(1);
                return;
            case Phase::Code: return marker(h[0]);
            case Phase::SegmentLength:
            case Phase::ScanLength: {
                const std::uint32_t length = be.u16(0);
                // A length counts its own two bytes, so values below 2 are impossible.
                if (length < 2) return fail(markerStart_);
                ++segments_;
                const bool scanFollows = phase_ == Phase::ScanLength;
                phase_ = scanFollows ? Phase::Entropy : Phase::Ff;
                if (scanFollows) {
                    // The scan header is skipped with no header wanted afterwards, so onHeader()
                    // is called in the Entropy phase right at the start of the entropy-coded data.
                    skipThen(length - 2, 0, false);
                } else {
                    skipThen(length - 2, 1, true);
                    // The next marker is due right after the segment body; for example, a length
                    // of 16 read at position 100 puts it at 114.
                    markerStart_ = position() + length - 2;
                }
                return;
            }
            case Phase::Entropy:
                ff_ = false;
                scan();
                return;
        }
    }

    void expectMarker() {
        phase_ = Phase::Ff;
        markerStart_ = position();
        want(1, true);
    }

    void marker(unsigned char code) {
        // Repeated FF bytes are fill before the code, so another code byte is read.
        if (code == 0xFF) return want(1);  // fill byte
        if (code == 0xD9) {
            // An end marker before any checked segment is not a picture.
            if (!headerChecked()) return fail(markerStart_);
            return finish(position());
        }
        // Restart markers and code 01 stand alone with no length, so the next marker follows at
        // once.
        if ((code >= 0xD0 && code <= 0xD7) || code == 0x01) return expectMarker();
        if (code == 0xDA) {
            // A scan cannot come before any table or frame segment.
            if (segments_ == 0) return fail(markerStart_);
            phase_ = Phase::ScanLength;
            return want(2);
        }
        // By this point, any remaining code from C0 up carries a 2-byte length; codes below C0
        // other than 01 fail.
        if (code >= 0xC0 && code != 0xD8) {
            phase_ = Phase::SegmentLength;
            return want(2);
        }
        fail(markerStart_);
    }

    // ff_ carries a trailing FF across calls, so a marker split between two buffers is still
    // recognised.
    std::size_t onScan(const unsigned char* data, std::size_t bytes, std::uint64_t at) override {
        std::size_t i = 0;
        while (i < bytes) {
            if (ff_) {
                const unsigned char code = data[i];
                // FF 00 is a stuffed data byte and FF D0 to D7 are restarts inside the data;
                // neither ends the scan.
                if (code == 0x00 || (code >= 0xD0 && code <= 0xD7)) {
                    ff_ = false;
                    ++i;
                    continue;
                }
                if (code == 0xFF) {
                    ++i;
                    continue;
                }
                ff_ = false;
                // The FF sits one byte before the code, possibly at the end of the previous
                // buffer.
                markerStart_ = at + i - 1;
                if (code == 0xD9) {
                    // The file ends just past the D9 code; returning i + 1 counts it as consumed.
                    finish(at + i + 1);
                    return i + 1;
                }
                // Markers that may sit between the scans of a progressive picture send the walk
                // back to reading a segment length.
                if (code == 0xC4 || code == 0xCC || code == 0xDB || code == 0xDD || code == 0xDA || code == 0xFE ||
                    (code >= 0xE0 && code <= 0xEF)) {
                    phase_ = code == 0xDA ? Phase::ScanLength : Phase::SegmentLength;
                    want(2);
                    return i + 1;
                }
                fail(markerStart_);
                // Returns without consuming the unexpected code; the walk has already failed, so
                // feed() stops.
                return i;
            }
            const void* found = std::memchr(data + i, 0xFF, bytes - i);
            const std::size_t stop = found ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) - data)
                                           : bytes;
            // A whole sector of zeros is most likely no picture data but the
            // free space after a picture cut short; should the picture not
            // reach its end, it ends there. (Large even areas under
            // optimised code tables can give zeros too: a picture that goes
            // on to its end keeps them.)
            if (!sawZeros_)
                for (std::uint64_t sector = (at + i + 511) / 512 * 512; sector + 512 <= at + stop; sector += 512)
                    if (AllZero(data + (sector - at), 512)) {
                        sawZeros_ = true;
                        markSuspect(sector);
                        break;
                    }
            // Jumps past the run; if an FF ended it, steps over the FF and reads the code on the
            // next pass.
            i = stop;
            if (found) {
                ff_ = true;
                ++i;
            }
        }
        return bytes;
    }

    Phase phase_ = Phase::Soi;
    int segments_ = 0;
    bool ff_ = false;
    bool sawZeros_ = false;
    std::uint64_t markerStart_ = 0;
};

}  // namespace

std::unique_ptr<FormatWalker> MakeJpegWalker() { return std::make_unique<JpegWalker>(); }

}  // namespace vantorell
