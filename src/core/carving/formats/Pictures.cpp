/*
 * Walks three picture formats. The PNG walker reads the signature, then one chunk header after
 * another, checking the IHDR CRC and stopping after IEND and its CRC. The GIF walker reads the
 * screen descriptor and any global colour table, then extension and image blocks with their
 * length-prefixed sub-blocks, up to the trailer byte. The BMP walker trusts the file size in its
 * checked header and finishes once that many bytes have passed.
 */
#include "carving/formats/Formats.h"

#include <cstring>

#include "carving/formats/FormatBytes.h"

namespace vantorell {

namespace {

// ---------------------------------------------------------------- PNG
class PngWalker final : public FormatWalker {
public:
    PngWalker() { want(8, true); }

private:
    enum class Phase { Signature, Chunk, Ihdr, IendCrc };

    void onHeader() override {
        const unsigned char* h = header();
        auto be = bigEndian();
        switch (phase_) {
            case Phase::Signature:
                if (!Is(h, "\x89PNG\r\n\x1A\n")) return failHere();
                phase_ = Phase::Chunk;
                return want(8, true);
            case Phase::Chunk: {
                const std::uint32_t length = be.u32(0);
                // All four type bytes must be ASCII letters, or the chunk is not taken as PNG.
                for (int k = 4; k < 8; ++k)
                    if (!((h[k] >= 'A' && h[k] <= 'Z') || (h[k] >= 'a' && h[k] <= 'z'))) return failHere();
                // A chunk length above 2^31 - 1 is impossible in PNG.
                if (length > 0x7FFFFFFFu) return failHere();
                if (first_) {
                    first_ = false;
                    if (!Is(h + 4, "IHDR") || length != 13) return failHere();
                    phase_ = Phase::Ihdr;
                    // The walker collects the 13-byte IHDR body plus its 4-byte CRC.
                    return want(17);
                }
                if (Is(h + 4, "IEND")) {
                    if (length != 0) return failHere();
                    phase_ = Phase::IendCrc;
                    return want(4);
                }
                // Skips the data plus the 4-byte CRC, then reads the next 8-byte chunk header; the
                // CRCs of chunks other than IHDR are not checked.
                return skipThen(std::uint64_t{length} + 4, 8);
            }
            case Phase::Ihdr: {
                unsigned char body[17] = {'I', 'H', 'D', 'R'};
                std::memcpy(body + 4, h, 13);
                // The CRC covers the type and the body. Width and height must be non-zero. The
                // header is not yet checked here, so endAt() reports the file as rejected.
                if (Crc32(body, 17) != be.u32(13) || be.u32(0) == 0 || be.u32(4) == 0) return fail(8);
                markHeaderChecked();
                phase_ = Phase::Chunk;
                return want(8, true);
            }
            // IEND's CRC is not compared; the file ends right after it.
            case Phase::IendCrc: return finish(position());
        }
    }

    Phase phase_ = Phase::Signature;
    bool first_ = true;
};

// ---------------------------------------------------------------- GIF
class GifWalker final : public FormatWalker {
public:
    GifWalker() { want(13, true); }

private:
    enum class Phase { Screen, Block, Label, Image, CodeSize, SubBlock };

    void onHeader() override {
        const unsigned char* h = header();
        switch (phase_) {
            case Phase::Screen:
                if (!Is(h, "GIF87a") && !Is(h, "GIF89a")) return failHere();
                phase_ = Phase::Block;
                // A set top flag bit means a global colour table of 3 × 2^(n+1) bytes follows; for
                // example, n = 7 gives 768 bytes.
                if (h[10] & 0x80) return skipThen(3u << ((h[10] & 7) + 1), 1);
                return want(1, true);
            case Phase::Block:
                // The trailer byte ends the file only after at least one block has been seen.
                if (h[0] == 0x3B) return headerChecked() ? finish(position()) : failHere();
                if (h[0] != 0x21 && h[0] != 0x2C) return failHere();
                markHeaderChecked();
                phase_ = h[0] == 0x21 ? Phase::Label : Phase::Image;
                // An extension has a 1-byte label; an image descriptor has 9 bytes after its 0x2C.
                return want(h[0] == 0x21 ? 1 : 9);
            case Phase::Label:
                // The label is not checked; its data is read as ordinary sub-blocks.
                phase_ = Phase::SubBlock;
                return want(1);
            case Phase::Image:
                phase_ = Phase::CodeSize;
                // Byte 8 of the image descriptor gives the size of a local colour table, in the
                // same way as the global one.
                if (h[8] & 0x80) return skipThen(3u << ((h[8] & 7) + 1), 1, false);
                return want(1);
            case Phase::CodeSize:
                // The LZW minimum code size must be between 1 and 12.
                if (h[0] < 1 || h[0] > 12) return failHere();
                phase_ = Phase::SubBlock;
                return want(1);
            case Phase::SubBlock:
                if (h[0] == 0) {
                    phase_ = Phase::Block;
                    return want(1, true);
                }
                // Each sub-block is a length byte and that many data bytes; a length of 0 closes
                // the block.
                return skipThen(h[0], 1, false);
        }
    }

    Phase phase_ = Phase::Screen;
};

// ---------------------------------------------------------------- BMP
class BmpWalker final : public FormatWalker {
public:
    BmpWalker() { want(18, true); }

private:
    void onHeader() override {
        // The second call comes with an empty header once the declared size has been passed.
        if (done_) return finish(position());
        const unsigned char* h = header();
        auto le = littleEndian();
        const std::uint32_t size = le.u32(2);
        const std::uint32_t dataAt = le.u32(10);
        const std::uint32_t dib = le.u32(14);
        // The accepted header sizes.
        const bool knownDib = dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124;
        // The size and pixel-data offset must both leave room for the 14-byte file header and the
        // DIB header, and the pixel data must start inside the file.
        if (!Is(h, "BM") || !knownDib || size < 14 + dib || dataAt < 14 + dib || dataAt > size) return failHere();
        markHeaderChecked();
        done_ = true;
        // 18 bytes are already read; the smallest accepted size (26) keeps this from going
        // negative.
        skipThen(size - 18, 0);
    }
    bool done_ = false;
};

}  // namespace

std::unique_ptr<FormatWalker> MakePngWalker() { return std::make_unique<PngWalker>(); }
std::unique_ptr<FormatWalker> MakeGifWalker() { return std::make_unique<GifWalker>(); }
std::unique_ptr<FormatWalker> MakeBmpWalker() { return std::make_unique<BmpWalker>(); }

}  // namespace vantorell
