/*
 * Walks RIFF and IFF containers, whose top-level header gives the size of the whole file, so each
 * walker checks one 12-byte header and skips the body. RiffWalker keeps going while more RIFF
 * parts follow, marking a possible end after each; IffWalker ends after its single FORM.
 */
#include "carving/formats/Formats.h"

#include "carving/formats/FormatBytes.h"

namespace vantorell {

namespace {

// ---------------------------------------------------------------- RIFF
// WebP, AVI, WAV: the RIFF size; an AVI over 1 GiB goes on in RIFF AVIX parts.
class RiffWalker final : public FormatWalker {
public:
    RiffWalker() { want(12, true); }

private:
    void onHeader() override {
        // After a part's body the file may end here; the walker then tries for another RIFF part.
        if (afterPart_) {
            afterPart_ = false;
            markComplete(position());
            return want(12, true);
        }
        const unsigned char* h = header();
        auto le = littleEndian();
        // The size counts the 4-byte form type and the body but not the first 8 bytes. Example:
        // size 1000 makes a 1008-byte part, of which 996 bytes are skipped here.
        const std::uint32_t size = le.u32(4);
        if (!Is(h, "RIFF") || size < 4) return failHere();
        // Parts after the first must have form type AVIX.
        if (headerChecked() && !Is(h + 8, "AVIX")) return failHere();
        for (int k = 8; k < 12; ++k)
            if (h[k] < 0x20 || h[k] > 0x7E) return failHere();
        markHeaderChecked();
        afterPart_ = true;
        skipThen(size - 4, 0);
    }
    bool afterPart_ = false;
};

// ---------------------------------------------------------------- IFF
// AIFF ("FORM", big-endian size) and DjVu (the same after "AT&T").
class IffWalker final : public FormatWalker {
public:
    // prefix is the count of bytes before "FORM" (4 for DjVu, 0 for AIFF) and is included in the
    // first header request.
    explicit IffWalker(std::size_t prefix) : prefix_(prefix) { want(prefix + 12, true); }

private:
    void onHeader() override {
        // Second call, after the body: the file ends here.
        if (done_) return finish(position());
        const unsigned char* h = header() + prefix_;
        const std::uint32_t size = bigEndian().u32(prefix_ + 4);
        if (!Is(h, "FORM") || size < 4) return failHere();
        for (int k = 8; k < 12; ++k)
            if (h[k] < 0x20 || h[k] > 0x7E) return failHere();
        markHeaderChecked();
        done_ = true;
        // An odd size is followed by a pad byte. Example: size 1001 skips 997 + 1 = 998 bytes.
        skipThen(size - 4 + (size & 1), 0);
    }
    std::size_t prefix_;
    bool done_ = false;
};

}  // namespace

std::unique_ptr<FormatWalker> MakeRiffWalker() { return std::make_unique<RiffWalker>(); }
std::unique_ptr<FormatWalker> MakeAiffWalker() { return std::make_unique<IffWalker>(0); }
std::unique_ptr<FormatWalker> MakeDjvuWalker() { return std::make_unique<IffWalker>(4); }

}  // namespace vantorell
