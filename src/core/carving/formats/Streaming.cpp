/*
 * Walks two streaming formats by size. The ASF walker reads 24-byte object headers (a 16-byte
 * identifier and a 64-bit little-endian size), skips each body, and marks completion after any
 * object once a data object has been seen. The FLV walker checks the file header, then alternates
 * between 11-byte tag headers and the 4-byte back-size after each tag's data. It marks completion
 * after every back-size that matches.
 */
#include "carving/formats/Formats.h"

#include <cstring>

#include "carving/formats/FormatBytes.h"

namespace vantorell {

namespace {

// ---------------------------------------------------------------- ASF
// Windows Media: the top-level objects by their sizes.
class AsfWalker final : public FormatWalker {
public:
    AsfWalker() { want(24, true); }

private:
    void onHeader() override {
        static const unsigned char kHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
        static const unsigned char kData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
        static const unsigned char kSimpleIndex[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                                       0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
        static const unsigned char kIndex[16] = {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11,
                                                 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE};
        // Reached with an empty header right after an object's body, where position() is that
        // object's end.
        if (afterObject_) {
            afterObject_ = false;
            if (seenData_) markComplete(position());
            return want(24, true);
        }
        const unsigned char* h = header();
        auto le = littleEndian();
        const std::uint64_t size = le.u64(16);
        const bool isHeader = std::memcmp(h, kHeader, 16) == 0;
        // Only the object matching kHeader may open the file.
        if (!headerChecked() && !isHeader) return failHere();
        if (headerChecked() && isHeader) return failHere();  // the next file
        // Past the first object, only objects matching kData, kSimpleIndex or kIndex are followed.
        if (!isHeader && std::memcmp(h, kData, 16) != 0 && std::memcmp(h, kSimpleIndex, 16) != 0 &&
            std::memcmp(h, kIndex, 16) != 0)
            return failHere();
        // The size includes the 24-byte header itself.
        if (size < 24) return failHere();
        markHeaderChecked();
        seenData_ = seenData_ || std::memcmp(h, kData, 16) == 0;
        afterObject_ = true;
        skipThen(size - 24, 0);
    }
    bool afterObject_ = false;
    bool seenData_ = false;
};

// ---------------------------------------------------------------- FLV
class FlvWalker final : public FormatWalker {
public:
    FlvWalker() { want(9, true); }

private:
    enum class Phase { Header, Tag, Previous };

    void onHeader() override {
        const unsigned char* h = header();
        auto be = bigEndian();
        switch (phase_) {
            case Phase::Header: {
                const std::uint32_t size = be.u32(5);
                // The version must be 1, only bits 0 and 2 of the flags may be set, and the header
                // size must be from 9 to 1024.
                if (!Is(h, "FLV") || h[3] != 1 || (h[4] & 0xFA) || size < 9 || size > 1024) return failHere();
                markHeaderChecked();
                phase_ = Phase::Tag;
                // Skips the rest of the header and the 4-byte back-size that precedes the first
                // tag; for example, a size of 9 skips 4 bytes.
                return skipThen(size - 9 + 4, 11);
            }
            case Phase::Tag: {
                const int type = h[0] & 0x1F;
                tagSize_ = be.u24(1);
                // Only tag types 8, 9 and 18 are accepted, the top two type bits must be clear,
                // and the last three header bytes must be zero.
                if ((type != 8 && type != 9 && type != 18) || (h[0] & 0xC0) || h[8] || h[9] || h[10]) return failHere();
                phase_ = Phase::Previous;
                return skipThen(tagSize_, 4, false);
            }
            case Phase::Previous:
                // Each back-size must equal the data size plus the 11-byte tag header; for
                // example, 100 bytes of data require 111.
                if (be.u32(0) != tagSize_ + 11) return failHere();
                markComplete(position());
                phase_ = Phase::Tag;
                return want(11, true);
        }
    }

    Phase phase_ = Phase::Header;
    std::uint32_t tagSize_ = 0;
};

}  // namespace

std::unique_ptr<FormatWalker> MakeAsfWalker() { return std::make_unique<AsfWalker>(); }
std::unique_ptr<FormatWalker> MakeFlvWalker() { return std::make_unique<FlvWalker>(); }

}  // namespace vantorell
