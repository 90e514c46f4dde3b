#include "carving/FormatEnds.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>

#include "common/Crc32.h"
#include "common/Text.h"

namespace vantorell {

namespace {

std::uint32_t Be16(const unsigned char* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t Be32(const unsigned char* p) { return (Be16(p) << 16) | Be16(p + 2); }
std::uint64_t Be64(const unsigned char* p) { return (std::uint64_t{Be32(p)} << 32) | Be32(p + 4); }
std::uint32_t Le16(const unsigned char* p) { return (std::uint32_t{p[1]} << 8) | p[0]; }
std::uint32_t Le32(const unsigned char* p) { return (Le16(p + 2) << 16) | Le16(p); }
std::uint64_t Le64(const unsigned char* p) { return (std::uint64_t{Le32(p + 4)} << 32) | Le32(p); }
bool Is(const unsigned char* p, const char* text) { return std::memcmp(p, text, std::strlen(text)) == 0; }

bool AllZero(const unsigned char* p, std::size_t n) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    if (word != 0) return false;
    return p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0;
}

}  // namespace

// ---------------------------------------------------------------- the walk

void FormatWalker::feed(const unsigned char* data, std::size_t bytes) {
    while (bytes > 0 && state_ == WalkState::Running) {
        switch (mode_) {
            case Mode::Want: {
                const std::size_t take = std::min(bytes, want_ - have_);
                std::memcpy(header_.data() + have_, data, take);
                have_ += take;
                pos_ += take;
                data += take;
                bytes -= take;
                if (have_ == want_) {
                    have_ = 0;
                    onHeader();
                }
                break;
            }
            case Mode::Skip: {
                const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, skip_));
                skip_ -= take;
                pos_ += take;
                data += take;
                bytes -= take;
                if (skip_ == 0) {
                    if (next_ == 0) {
                        mode_ = Mode::Want;
                        want_ = 0;
                        onHeader();
                    } else {
                        want(next_, nextBoundary_);
                    }
                }
                break;
            }
            case Mode::Scan: {
                std::size_t used = toCut_ ? bytes : onScan(data, bytes, pos_);
                used = std::min(used, bytes);
                pos_ += used;
                data += used;
                bytes -= used;
                break;
            }
        }
    }
}

void FormatWalker::want(std::size_t bytes, bool boundary) {
    mode_ = Mode::Want;
    want_ = std::min(bytes, kMaxHeader);
    have_ = 0;
    boundary_ = boundary;
    if (boundary) {
        elementStart_ = pos_;
        good_ = pos_;
    }
    if (header_.size() < want_) header_.resize(want_);
    if (want_ == 0) onHeader();
}

void FormatWalker::skipThen(std::uint64_t bytes, std::size_t next, bool boundary) {
    if (bytes == 0) {
        skip_ = 0;
        if (next == 0) {
            mode_ = Mode::Want;
            want_ = 0;
            onHeader();
        } else {
            want(next, boundary);
        }
        return;
    }
    mode_ = Mode::Skip;
    skip_ = bytes;
    next_ = next;
    nextBoundary_ = boundary;
}

void FormatWalker::scan() { mode_ = Mode::Scan; }

void FormatWalker::finish(std::uint64_t end) {
    if (state_ != WalkState::Running) return;
    state_ = WalkState::Ended;
    end_ = end;
}

void FormatWalker::fail(std::uint64_t lastGood) {
    if (state_ != WalkState::Running) return;
    state_ = WalkState::Failed;
    good_ = lastGood;
}

FormatWalker::End FormatWalker::endAt(std::uint64_t cut) const {
    End end;
    if (state_ == WalkState::Ended) {
        end.bytes = end_;
        return end;
    }
    if (state_ == WalkState::Failed) {
        if (!headerChecked_) {
            end.rejected = true;
        } else if (complete_ > 0) {
            end.bytes = complete_;
        } else {
            end.bytes = suspect_ > 0 && suspect_ < good_ ? suspect_ : good_;
            end.damaged = true;
        }
        return end;
    }
    if (toCut_) {
        end.bytes = cut;
    } else if (complete_ > 0 && complete_ <= cut) {
        end.bytes = complete_;
    } else {
        end.bytes = suspect_ > 0 && suspect_ < cut ? suspect_ : cut;
        end.damaged = true;
    }
    return end;
}

namespace {

// ---------------------------------------------------------------- JPEG
// Segments by their lengths (an Exif thumbnail lies inside APP1 and is
// passed over), then the entropy-coded data to the end-of-image marker;
// tables and scans between the scans of progressive pictures.
class JpegWalker final : public FormatWalker {
public:
    JpegWalker() { want(2, true); }

private:
    enum class Phase { Soi, Ff, Code, SegmentLength, ScanLength, Entropy };

    void onHeader() override {
        const unsigned char* h = header();
        switch (phase_) {
            case Phase::Soi:
                if (h[0] != 0xFF || h[1] != 0xD8) return failHere();
                expectMarker();
                return;
            case Phase::Ff:
                if (h[0] != 0xFF) return fail(markerStart_);
                if (segments_ > 0) markHeaderChecked();
                phase_ = Phase::Code;
                want(1);
                return;
            case Phase::Code: return marker(h[0]);
            case Phase::SegmentLength:
            case Phase::ScanLength: {
                const std::uint32_t length = Be16(h);
                if (length < 2) return fail(markerStart_);
                ++segments_;
                const bool scanFollows = phase_ == Phase::ScanLength;
                phase_ = scanFollows ? Phase::Entropy : Phase::Ff;
                if (scanFollows) {
                    skipThen(length - 2, 0, false);
                } else {
                    skipThen(length - 2, 1, true);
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
        if (code == 0xFF) return want(1);  // fill byte
        if (code == 0xD9) {
            if (!headerChecked()) return fail(markerStart_);
            return finish(position());
        }
        if ((code >= 0xD0 && code <= 0xD7) || code == 0x01) return expectMarker();
        if (code == 0xDA) {
            if (segments_ == 0) return fail(markerStart_);
            phase_ = Phase::ScanLength;
            return want(2);
        }
        if (code >= 0xC0 && code != 0xD8) {
            phase_ = Phase::SegmentLength;
            return want(2);
        }
        fail(markerStart_);
    }

    std::size_t onScan(const unsigned char* data, std::size_t bytes, std::uint64_t at) override {
        std::size_t i = 0;
        while (i < bytes) {
            if (ff_) {
                const unsigned char code = data[i];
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
                markerStart_ = at + i - 1;
                if (code == 0xD9) {
                    finish(at + i + 1);
                    return i + 1;
                }
                if (code == 0xC4 || code == 0xCC || code == 0xDB || code == 0xDD || code == 0xDA || code == 0xFE ||
                    (code >= 0xE0 && code <= 0xEF)) {
                    phase_ = code == 0xDA ? Phase::ScanLength : Phase::SegmentLength;
                    want(2);
                    return i + 1;
                }
                fail(markerStart_);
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

// ---------------------------------------------------------------- PNG
class PngWalker final : public FormatWalker {
public:
    PngWalker() { want(8, true); }

private:
    enum class Phase { Signature, Chunk, Ihdr, IendCrc };

    void onHeader() override {
        const unsigned char* h = header();
        switch (phase_) {
            case Phase::Signature:
                if (!Is(h, "\x89PNG\r\n\x1A\n")) return failHere();
                phase_ = Phase::Chunk;
                return want(8, true);
            case Phase::Chunk: {
                const std::uint32_t length = Be32(h);
                for (int k = 4; k < 8; ++k)
                    if (!((h[k] >= 'A' && h[k] <= 'Z') || (h[k] >= 'a' && h[k] <= 'z'))) return failHere();
                if (length > 0x7FFFFFFFu) return failHere();
                if (first_) {
                    first_ = false;
                    if (!Is(h + 4, "IHDR") || length != 13) return failHere();
                    phase_ = Phase::Ihdr;
                    return want(17);
                }
                if (Is(h + 4, "IEND")) {
                    if (length != 0) return failHere();
                    phase_ = Phase::IendCrc;
                    return want(4);
                }
                return skipThen(std::uint64_t{length} + 4, 8);
            }
            case Phase::Ihdr: {
                unsigned char body[17] = {'I', 'H', 'D', 'R'};
                std::memcpy(body + 4, h, 13);
                if (Crc32(body, 17) != Be32(h + 13) || Be32(h) == 0 || Be32(h + 4) == 0) return fail(8);
                markHeaderChecked();
                phase_ = Phase::Chunk;
                return want(8, true);
            }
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
                if (h[10] & 0x80) return skipThen(3u << ((h[10] & 7) + 1), 1);
                return want(1, true);
            case Phase::Block:
                if (h[0] == 0x3B) return headerChecked() ? finish(position()) : failHere();
                if (h[0] != 0x21 && h[0] != 0x2C) return failHere();
                markHeaderChecked();
                phase_ = h[0] == 0x21 ? Phase::Label : Phase::Image;
                return want(h[0] == 0x21 ? 1 : 9);
            case Phase::Label:
                phase_ = Phase::SubBlock;
                return want(1);
            case Phase::Image:
                phase_ = Phase::CodeSize;
                if (h[8] & 0x80) return skipThen(3u << ((h[8] & 7) + 1), 1, false);
                return want(1);
            case Phase::CodeSize:
                if (h[0] < 1 || h[0] > 12) return failHere();
                phase_ = Phase::SubBlock;
                return want(1);
            case Phase::SubBlock:
                if (h[0] == 0) {
                    phase_ = Phase::Block;
                    return want(1, true);
                }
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
        if (done_) return finish(position());
        const unsigned char* h = header();
        const std::uint32_t size = Le32(h + 2);
        const std::uint32_t dataAt = Le32(h + 10);
        const std::uint32_t dib = Le32(h + 14);
        const bool knownDib = dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124;
        if (!Is(h, "BM") || !knownDib || size < 14 + dib || dataAt < 14 + dib || dataAt > size) return failHere();
        markHeaderChecked();
        done_ = true;
        skipThen(size - 18, 0);
    }
    bool done_ = false;
};

// ---------------------------------------------------------------- RIFF
// WebP, AVI, WAV: the RIFF size; an AVI over 1 GiB goes on in RIFF AVIX parts.
class RiffWalker final : public FormatWalker {
public:
    RiffWalker() { want(12, true); }

private:
    void onHeader() override {
        if (afterPart_) {
            afterPart_ = false;
            markComplete(position());
            return want(12, true);
        }
        const unsigned char* h = header();
        const std::uint32_t size = Le32(h + 4);
        if (!Is(h, "RIFF") || size < 4) return failHere();
        if (headerChecked() && !Is(h + 8, "AVIX")) return failHere();
        for (int k = 8; k < 12; ++k)
            if (h[k] < 0x20 || h[k] > 0x7E) return failHere();
        markHeaderChecked();
        afterPart_ = true;
        skipThen(size - 4, 0);
    }
    bool afterPart_ = false;
};

// ---------------------------------------------------------------- ISO boxes
// MP4, MOV, 3GP, M4A, HEIC, AVIF (and JPEG 2000): the top-level boxes, until
// the walk meets something that is no box of the file.
class BoxWalker final : public FormatWalker {
public:
    explicit BoxWalker(bool jpeg2000) : jpeg2000_(jpeg2000) { want(8, true); }

private:
    enum class Phase { Box, LargeSize, AfterBox };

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
        switch (phase_) {
            case Phase::Box: {
                std::memcpy(type_, h + 4, 4);
                const std::uint32_t size = Be32(h);
                if (!known(type_)) return failHere();
                if (boxes_ > 0 && Is(type_, "ftyp")) return failHere();  // the next file
                if (boxes_ == 0 && jpeg2000_ && !Is(type_, "jP  ")) return failHere();
                if (size == 1) {
                    phase_ = Phase::LargeSize;
                    return want(8);
                }
                if (size == 0) {  // runs to the end of the file
                    if (!headerChecked()) return failHere();
                    return runToCut();
                }
                if (size < 8) return failHere();
                return box(size - 8);
            }
            case Phase::LargeSize: {
                const std::uint64_t size = Be64(h);
                if (size < 16) return failHere();
                return box(size - 16);
            }
            case Phase::AfterBox:
                if ((seenMoov_ && seenMdat_) || seenMeta_ || seenCodestream_) markComplete(position());
                phase_ = Phase::Box;
                return want(8, true);
        }
    }

    void box(std::uint64_t body) {
        if (boxes_ == 0) {
            if (Is(type_, "ftyp") && (body < 8 || body > 4096)) return failHere();
            markHeaderChecked();
        }
        ++boxes_;
        seenMoov_ = seenMoov_ || Is(type_, "moov");
        seenMdat_ = seenMdat_ || Is(type_, "mdat");
        seenMeta_ = seenMeta_ || Is(type_, "meta");
        seenCodestream_ = seenCodestream_ || Is(type_, "jp2c");
        phase_ = Phase::AfterBox;
        skipThen(body, 0);
    }

    bool jpeg2000_;
    Phase phase_ = Phase::Box;
    unsigned char type_[4] = {};
    int boxes_ = 0;
    bool seenMoov_ = false, seenMdat_ = false, seenMeta_ = false, seenCodestream_ = false;
};

// ---------------------------------------------------------------- EBML
// Matroska and WebM: the EBML header, then the Segment by its size; a
// Segment of unknown size by its top-level elements.
class EbmlWalker final : public FormatWalker {
public:
    EbmlWalker() { want(1, true); }

private:
    enum class Phase { IdFirst, IdRest, SizeFirst, SizeRest, After };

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
                size_ = h[0] & (0xFFu >> n);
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
            if (id_ != kEbml || allOnes_ || size_ > 4096) return failHere();
            markHeaderChecked();
            return skipThen(size_, 0);
        }
        if (inSegment_) {
            if (std::find(std::begin(kTopLevel), std::end(kTopLevel), id_) == std::end(kTopLevel)) return failHere();
            if (id_ == kCluster) ++clusters_;
            if (allOnes_) return runToCut();  // a cluster of unknown size
            return skipThen(size_, 0);
        }
        if (id_ == kSegment) {
            if (allOnes_) {
                inSegment_ = true;
                phase_ = Phase::IdFirst;
                return want(1, true);
            }
            segmentDone_ = true;
            return skipThen(size_, 0);
        }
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

// ---------------------------------------------------------------- FLAC
// Metadata blocks by their lengths; frames have none, so a frame ends where
// a valid frame header (its CRC-8) follows and the frame's CRC-16 checks
// out. The last frame (by the sample count) ends where its CRC-16 does.
class FlacWalker final : public FormatWalker {
public:
    FlacWalker() { want(4, true); }

private:
    enum class Phase { Magic, Block, StreamInfo, Frames };

    static std::uint8_t Crc8(const unsigned char* p, std::size_t n) {
        std::uint8_t crc = 0;
        for (std::size_t i = 0; i < n; ++i) {
            crc ^= p[i];
            for (int k = 0; k < 8; ++k) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
        }
        return crc;
    }
    static std::uint16_t Crc16Step(std::uint16_t crc, unsigned char byte) {
        static const auto table = [] {
            std::array<std::uint16_t, 256> t{};
            for (std::uint32_t i = 0; i < 256; ++i) {
                std::uint32_t c = i << 8;
                for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1;
                t[i] = static_cast<std::uint16_t>(c);
            }
            return t;
        }();
        return static_cast<std::uint16_t>((crc << 8) ^ table[((crc >> 8) ^ byte) & 0xFF]);
    }

    // The length of a frame header starting with p[0..3] (0: not one).
    static std::size_t HeaderLength(const unsigned char* p, std::size_t have) {
        if (have < 5 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return 0;
        const int blockCode = p[2] >> 4, rateCode = p[2] & 0x0F;
        if (blockCode == 0 || rateCode == 15 || (p[3] >> 4) > 10 || (p[3] & 1) || ((p[3] >> 1) & 7) == 3) return 0;
        int utf = 1;
        if (p[4] & 0x80) {
            utf = 0;
            for (int bit = 7; bit >= 0 && (p[4] & (1 << bit)); --bit) ++utf;
            if (utf < 2 || utf > 7) return 0;
        }
        std::size_t length = 4 + static_cast<std::size_t>(utf) + 1;
        if (blockCode == 6) length += 1;
        if (blockCode == 7) length += 2;
        if (rateCode == 12) length += 1;
        if (rateCode == 13 || rateCode == 14) length += 2;
        return length;
    }

    // The first sample of the frame and its block size.
    void describe(const unsigned char* p, std::uint64_t& firstSample, std::uint64_t& blockSize) const {
        std::uint64_t number = p[4];
        std::size_t at = 5;
        if (p[4] & 0x80) {
            int utf = 0;
            for (int bit = 7; bit >= 0 && (p[4] & (1 << bit)); --bit) ++utf;
            number = p[4] & (0x7Fu >> utf);
            for (int k = 1; k < utf; ++k) number = (number << 6) | (p[at++] & 0x3F);
        }
        const int blockCode = p[2] >> 4;
        static const std::uint32_t kSizes[] = {0, 192, 576, 1152, 2304, 4608, 0, 0,
                                               256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
        blockSize = kSizes[blockCode];
        if (blockCode == 6) blockSize = std::uint64_t{p[at]} + 1;
        if (blockCode == 7) blockSize = Be16(p + at) + 1u;
        firstSample = (p[1] & 1) ? number : number * fixedBlock_;
    }

    void onHeader() override {
        const unsigned char* h = header();
        switch (phase_) {
            case Phase::Magic:
                if (!Is(h, "fLaC")) return failHere();
                phase_ = Phase::Block;
                return want(4, true);
            case Phase::Block: {
                const bool last = h[0] & 0x80;
                const int type = h[0] & 0x7F;
                const std::uint32_t length = (std::uint32_t{h[1]} << 16) | Be16(h + 2);
                if (type == 127 || (!headerChecked() && (type != 0 || length != 34))) return failHere();
                lastBlock_ = last;
                if (type == 0 && !headerChecked()) {
                    phase_ = Phase::StreamInfo;
                    return want(34);
                }
                if (last) {
                    phase_ = Phase::Frames;
                    return skipThen(length, 0);
                }
                return skipThen(length, 4);
            }
            case Phase::StreamInfo: {
                const std::uint32_t minBlock = Be16(h), maxBlock = Be16(h + 2);
                minFrame_ = (std::uint32_t{h[4]} << 16) | Be16(h + 5);
                maxFrame_ = (std::uint32_t{h[7]} << 16) | Be16(h + 8);
                const std::uint32_t rate = (Be32(h + 10) >> 12);
                totalSamples_ = (std::uint64_t{h[13]} & 0x0F) << 32 | Be32(h + 14);
                if (minBlock < 16 || maxBlock < minBlock || rate == 0) return failHere();
                fixedBlock_ = minBlock == maxBlock ? minBlock : 0;
                markHeaderChecked();
                if (lastBlock_) {
                    phase_ = Phase::Frames;
                    return want(0);
                }
                phase_ = Phase::Block;
                return want(4, true);
            }
            case Phase::Frames:
                frameStart_ = position();
                startFrame_ = true;
                headerHave_ = 0;
                crc_ = 0;
                candidate_ = 0;
                return scan();
        }
    }

    std::size_t onScan(const unsigned char* data, std::size_t bytes, std::uint64_t at) override {
        const std::uint64_t limit = (maxFrame_ ? maxFrame_ : (1u << 20)) * 2ull + 64;
        for (std::size_t i = 0; i < bytes; ++i) {
            const unsigned char byte = data[i];
            const std::uint64_t here = at + i;
            if (candidate_ > 0) {  // a possible next frame header being gathered
                pending_[candidate_++] = byte;
                const std::size_t length = HeaderLength(pending_, candidate_);
                if ((candidate_ == 2 && (byte & 0xFE) != 0xF8) || (candidate_ >= 5 && length == 0)) {
                    candidate_ = 0;
                } else if (length > 0 && candidate_ == length) {
                    candidate_ = 0;
                    if (Crc8(pending_, length - 1) == pending_[length - 1] && crcAtCandidate_ == 0) {
                        if (!frameHeader(here + 1 - length)) return i + 1;
                        // The header bytes were fed into the CRC of the frame before; start afresh.
                        crc_ = 0;
                        for (std::size_t k = 0; k < length; ++k) crc_ = Crc16Step(crc_, pending_[k]);
                        continue;
                    }
                }
            }
            if (startFrame_) {  // the first frame's header right after the metadata
                pending_[headerHave_++] = byte;
                crc_ = Crc16Step(crc_, byte);
                const std::size_t length = HeaderLength(pending_, headerHave_);
                if (headerHave_ >= 5 && length == 0) {
                    fail(frameStart_);
                    return i;
                }
                if (length > 0 && headerHave_ == length) {
                    startFrame_ = false;
                    if (Crc8(pending_, length - 1) != pending_[length - 1]) {
                        fail(frameStart_);
                        return i;
                    }
                    if (!frameHeader(frameStart_)) return i + 1;
                }
                continue;
            }
            if (byte == 0xFF && candidate_ == 0 && !lastFrame_) {
                crcAtCandidate_ = crc_;
                pending_[0] = byte;
                candidate_ = 1;
            }
            crc_ = Crc16Step(crc_, byte);
            // No frame is shorter than the stream's smallest (the last one
            // usually is the smallest): false CRC matches before it are ignored.
            if (crc_ == 0 && here + 1 - frameStart_ > 8 && here + 1 - frameStart_ >= minFrame_) {
                if (lastFrame_) {
                    finish(here + 1);
                    return i + 1;
                }
                if (totalSamples_ == 0) markComplete(here + 1);
            }
            if (here - frameStart_ > limit) {
                fail(frameStart_);
                return i;
            }
        }
        return bytes;
    }

    // A confirmed frame header at `start`; false when the walk is over.
    bool frameHeader(std::uint64_t start) {
        std::uint64_t first = 0, size = 0;
        describe(pending_, first, size);
        frameStart_ = start;
        if (totalSamples_ > 0 && size > 0 && first + size >= totalSamples_) lastFrame_ = true;
        return true;
    }

    Phase phase_ = Phase::Magic;
    bool lastBlock_ = false;
    std::uint32_t minFrame_ = 0;
    std::uint32_t maxFrame_ = 0;
    std::uint64_t totalSamples_ = 0;
    std::uint64_t fixedBlock_ = 0;
    std::uint64_t frameStart_ = 0;
    bool startFrame_ = false;
    std::size_t headerHave_ = 0;
    unsigned char pending_[16] = {};
    std::size_t candidate_ = 0;
    std::uint16_t crc_ = 0;
    std::uint16_t crcAtCandidate_ = 0;
    bool lastFrame_ = false;
};

// ---------------------------------------------------------------- Ogg
// Pages until every logical stream that began has ended.
class OggWalker final : public FormatWalker {
public:
    OggWalker() { want(27, true); }

private:
    enum class Phase { Page, Segments, AfterPage };

    void onHeader() override {
        const unsigned char* h = header();
        switch (phase_) {
            case Phase::Page: {
                if (!Is(h, "OggS") || h[4] != 0) return failHere();
                const unsigned char type = h[5];
                serial_ = Le32(h + 14);
                if (!headerChecked() && !(type & 0x02)) return failHere();
                if (type & 0x02) open_.insert(serial_);
                else if (!open_.count(serial_)) return failHere();
                endOfStream_ = type & 0x04;
                phase_ = Phase::Segments;
                return want(h[26]);
            }
            case Phase::Segments: {
                markHeaderChecked();
                std::uint64_t body = 0;
                for (std::size_t k = 0; k < headerSize(); ++k) body += header()[k];
                phase_ = Phase::AfterPage;
                return skipThen(body, 0);
            }
            case Phase::AfterPage:
                if (endOfStream_) {
                    open_.erase(serial_);
                    if (open_.empty()) return finish(position());
                }
                phase_ = Phase::Page;
                return want(27, true);
        }
    }

    Phase phase_ = Phase::Page;
    std::set<std::uint32_t> open_;
    std::uint32_t serial_ = 0;
    bool endOfStream_ = false;
};

// ---------------------------------------------------------------- MP3
// An ID3v2 tag by its size, then MPEG audio frames by their lengths, then an
// ID3v1 tag when there is one.
class Mp3Walker final : public FormatWalker {
public:
    Mp3Walker() { want(3, true); }

    // The length of the frame whose header is p[0..3], or 0.
    static std::uint32_t FrameLength(const unsigned char* p) {
        if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
        const int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3;
        const int rateIndex = p[2] >> 4, sampleIndex = (p[2] >> 2) & 3, padding = (p[2] >> 1) & 1;
        if (version == 1 || layer == 0 || rateIndex == 0 || rateIndex == 15 || sampleIndex == 3) return 0;
        static const int kRates[5][16] = {
            {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
            {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
            {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
            {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
            {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
        static const int kSampleRates[3] = {44100, 48000, 32000};
        const bool mpeg1 = version == 3;
        const int table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
        const int bitrate = kRates[table][rateIndex] * 1000;
        const int sampleRate = kSampleRates[sampleIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
        if (layer == 3) return static_cast<std::uint32_t>((12 * bitrate / sampleRate + padding) * 4);
        if (layer == 1 && !mpeg1) return static_cast<std::uint32_t>(72 * bitrate / sampleRate + padding);
        return static_cast<std::uint32_t>(144 * bitrate / sampleRate + padding);
    }

private:
    enum class Phase { Start, Tag, FirstFrameRest, Frame, Trailer };

    void onHeader() override {
        const unsigned char* h = header();
        switch (phase_) {
            case Phase::Start:
                if (Is(h, "ID3")) {
                    phase_ = Phase::Tag;
                    return want(7);
                }
                std::memcpy(first_, h, 3);
                phase_ = Phase::FirstFrameRest;
                return want(1);
            case Phase::Tag: {
                const unsigned char version = h[0], flags = h[2];
                if (version < 2 || version > 4 || h[1] == 0xFF || (flags & 0x0F)) return failHere();
                std::uint64_t size = 0;
                for (int k = 3; k < 7; ++k) {
                    if (h[k] & 0x80) return failHere();
                    size = (size << 7) | h[k];
                }
                markHeaderChecked();
                phase_ = Phase::Frame;
                return skipThen(size + ((flags & 0x10) ? 10 : 0), 4);
            }
            case Phase::FirstFrameRest: {
                first_[3] = h[0];
                const std::uint32_t length = FrameLength(first_);
                if (length < 4) return fail(0);
                ++frames_;
                phase_ = Phase::Frame;
                return skipThen(length - 4, 4);
            }
            case Phase::Frame: {
                const std::uint64_t start = position() - 4;
                if (frames_ > 0) markComplete(start);
                const std::uint32_t length = FrameLength(h);
                if (length < 4) {
                    if (frames_ > 0 && Is(h, "TAG")) {
                        phase_ = Phase::Trailer;
                        return skipThen(124, 0);
                    }
                    return fail(start);
                }
                if (++frames_ >= 2) markHeaderChecked();
                return skipThen(length - 4, 4);
            }
            case Phase::Trailer: return finish(position());
        }
    }

    Phase phase_ = Phase::Start;
    unsigned char first_[4] = {};
    int frames_ = 0;
};

// ---------------------------------------------------------------- PDF
// No length anywhere: the file ends after its last "%%EOF" (and its line end)
// before the cut.
class PdfWalker final : public FormatWalker {
public:
    explicit PdfWalker(bool postScript) : postScript_(postScript) { want(8, true); }

private:
    void onHeader() override {
        const unsigned char* h = header();
        const bool pdf = Is(h, "%PDF-") && h[5] >= '1' && h[5] <= '9' && h[6] == '.';
        if (postScript_ ? !Is(h, "%!PS-Ado") : !pdf) return failHere();
        markHeaderChecked();
        scan();
    }

    std::size_t onScan(const unsigned char* data, std::size_t bytes, std::uint64_t at) override {
        static const char kMark[] = "%%EOF";
        std::size_t i = 0;
        while (i < bytes) {
            if (lineEnd_ > 0) {
                if (data[i] == '\r' || data[i] == '\n') {
                    markComplete(at + i + 1);
                    --lineEnd_;
                    ++i;
                    continue;
                }
                lineEnd_ = 0;
            }
            if (matched_ == 0) {
                const void* found = std::memchr(data + i, '%', bytes - i);
                if (!found) return bytes;
                i = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - data);
            }
            if (data[i] == kMark[matched_]) {
                if (++matched_ == 5) {
                    matched_ = 0;
                    markComplete(at + i + 1);
                    lineEnd_ = 2;
                }
            } else {
                matched_ = data[i] == '%' ? 1 : 0;
            }
            ++i;
        }
        return bytes;
    }

    bool postScript_;
    int matched_ = 0;
    int lineEnd_ = 0;
};

// ---------------------------------------------------------------- IFF
// AIFF ("FORM", big-endian size) and DjVu (the same after "AT&T").
class IffWalker final : public FormatWalker {
public:
    explicit IffWalker(std::size_t prefix) : prefix_(prefix) { want(prefix + 12, true); }

private:
    void onHeader() override {
        if (done_) return finish(position());
        const unsigned char* h = header() + prefix_;
        const std::uint32_t size = Be32(h + 4);
        if (!Is(h, "FORM") || size < 4) return failHere();
        for (int k = 8; k < 12; ++k)
            if (h[k] < 0x20 || h[k] > 0x7E) return failHere();
        markHeaderChecked();
        done_ = true;
        skipThen(size - 4 + (size & 1), 0);
    }
    std::size_t prefix_;
    bool done_ = false;
};

// ---------------------------------------------------------------- CAB
class CabWalker final : public FormatWalker {
public:
    CabWalker() { want(36, true); }

private:
    void onHeader() override {
        if (done_) return finish(position());
        const unsigned char* h = header();
        const std::uint32_t size = Le32(h + 8);
        if (!Is(h, "MSCF") || Le32(h + 4) != 0 || size < 36 || h[25] != 1 || h[24] > 3) return failHere();
        markHeaderChecked();
        done_ = true;
        skipThen(size - 36, 0);
    }
    bool done_ = false;
};

// ---------------------------------------------------------------- ZIP
// Local entries by their sizes (or, streamed, to their data descriptor),
// the central directory, and the end record with its comment.
class ZipWalker final : public FormatWalker {
public:
    ZipWalker() { want(4, true); }

private:
    enum class Phase { Record, Local, LocalNames, Descriptor, DescriptorRest, Central, End, Zip64End, Comment, Streamed,
                       Candidate, Signed };

    void onHeader() override {
        const unsigned char* h = header();
        switch (phase_) {
            case Phase::Record:
                if (!headerChecked() && !Is(h, "PK\x03\x04")) return failHere();
                if (Is(h, "PK\x03\x04")) return next(Phase::Local, 26);
                if (Is(h, "PK\x01\x02")) return next(Phase::Central, 42);
                if (Is(h, "PK\x05\x06")) return next(Phase::End, 18);
                if (Is(h, "PK\x06\x06")) return next(Phase::Zip64End, 8);
                if (Is(h, "PK\x06\x07")) return record(16);
                if (Is(h, "PK\x05\x05")) return next(Phase::Signed, 2);
                return failHere();
            case Phase::Local: {
                const std::uint32_t version = Le16(h), flags = Le16(h + 2), method = Le16(h + 4);
                static const std::uint32_t kMethods[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 12, 14, 18, 19, 93, 95, 96, 97, 98, 99};
                if ((version & 0xFF) > 90 ||
                    std::find(std::begin(kMethods), std::end(kMethods), method) == std::end(kMethods))
                    return failHere();
                flags_ = flags;
                compressed_ = Le32(h + 14);
                uncompressed_ = Le32(h + 18);
                nameLength_ = Le16(h + 22);
                const std::uint32_t names = Le16(h + 22) + Le16(h + 24);
                if (Le16(h + 22) == 0 || Le16(h + 22) > 4096) return failHere();
                markHeaderChecked();
                zip64_ = false;
                phase_ = Phase::LocalNames;
                return want(names);
            }
            case Phase::LocalNames: {
                if (compressed_ == 0xFFFFFFFFu) readZip64(h, headerSize());
                if ((flags_ & 8) && compressed_ == 0) {
                    dataStart_ = position();
                    phase_ = Phase::Streamed;
                    return scan();
                }
                if (flags_ & 8) {
                    phase_ = Phase::Descriptor;
                    return skipThen(compressed_, 4, false);
                }
                return record(compressed_);
            }
            case Phase::Descriptor:
                phase_ = Phase::DescriptorRest;
                // With its signature: crc and sizes follow; without, these were the crc.
                return want((Is(h, "PK\x07\x08") ? 12u : 8u) + (zip64_ ? 8u : 0u));
            case Phase::DescriptorRest: return record(0);
            case Phase::Candidate: {
                const std::uint64_t length = position() - 16 - dataStart_;
                if (Le32(h + 8) == length) return record(0);
                phase_ = Phase::Streamed;
                return scan();
            }
            case Phase::Central: return record(std::uint64_t{Le16(h + 24)} + Le16(h + 26) + Le16(h + 28));
            case Phase::End:
                phase_ = Phase::Comment;
                return skipThen(Le16(h + 16), 0);
            case Phase::Comment: return finish(position());
            case Phase::Zip64End: return record(Le64(h));
            case Phase::Signed: return record(Le16(h));
            case Phase::Streamed: return;
        }
    }

    // The extra fields follow the name; the zip64 one (id 1) holds the
    // uncompressed size (when the header's is all ones), then the compressed.
    void readZip64(const unsigned char* names, std::size_t length) {
        for (std::size_t at = nameLength_; at + 4 <= length;) {
            const std::size_t size = Le16(names + at + 2);
            if (Le16(names + at) == 1) {
                const std::size_t field = at + 4 + (uncompressed_ == 0xFFFFFFFFu ? 8 : 0);
                if (field + 8 <= at + 4 + size && field + 8 <= length) {
                    compressed_ = Le64(names + field);
                    zip64_ = true;
                }
                return;
            }
            at += 4 + size;
        }
    }

    std::size_t onScan(const unsigned char* data, std::size_t bytes, std::uint64_t at) override {
        std::size_t i = 0;
        while (i < bytes) {
            const void* found = std::memchr(data + i, 'P', bytes - i);
            if (!found) return bytes;
            i = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - data);
            if (bytes - i < 16) {
                phase_ = Phase::Candidate;
                want(16);
                return i;
            }
            if (Is(data + i, "PK\x07\x08") && Le32(data + i + 8) == at + i - dataStart_) {
                phase_ = Phase::Record;
                want(4, true);
                return i + 16;
            }
            ++i;
        }
        return bytes;
    }

    void next(Phase phase, std::size_t bytes) {
        phase_ = phase;
        want(bytes);
    }
    void record(std::uint64_t skip) {
        phase_ = Phase::Record;
        skipThen(skip, 4);
    }

    Phase phase_ = Phase::Record;
    std::uint32_t flags_ = 0;
    std::uint64_t compressed_ = 0;
    std::uint64_t dataStart_ = 0;
    std::uint32_t uncompressed_ = 0;
    std::size_t nameLength_ = 0;
    bool zip64_ = false;
};

// ---------------------------------------------------------------- SQLite
class SqliteWalker final : public FormatWalker {
public:
    SqliteWalker() { want(100, true); }

private:
    void onHeader() override {
        if (done_) return finish(position());
        const unsigned char* h = header();
        std::uint32_t pageSize = Be16(h + 16);
        if (pageSize == 1) pageSize = 65536;
        const bool powerOfTwo = pageSize >= 512 && (pageSize & (pageSize - 1)) == 0;
        if (!Is(h, "SQLite format 3") || h[15] != 0 || !powerOfTwo || h[18] < 1 || h[18] > 2 || h[19] < 1 ||
            h[19] > 2 || h[21] != 64 || h[22] != 32 || h[23] != 32)
            return failHere();
        markHeaderChecked();
        const std::uint32_t pages = Be32(h + 28);
        if (pages == 0 || Be32(h + 24) != Be32(h + 92)) return runToCut();  // size field not kept up to date
        done_ = true;
        skipThen(std::uint64_t{pageSize} * pages - 100, 0);
    }
    bool done_ = false;
};

// ---------------------------------------------------------------- 7z
class SevenZipWalker final : public FormatWalker {
public:
    SevenZipWalker() { want(32, true); }

private:
    void onHeader() override {
        if (done_) return finish(position());
        const unsigned char* h = header();
        if (!Is(h, "7z\xBC\xAF\x27\x1C") || Crc32(h + 12, 20) != Le32(h + 8)) return failHere();
        const std::uint64_t offset = Le64(h + 12), size = Le64(h + 20);
        if (offset > (1ull << 48) || size > (1ull << 40)) return failHere();
        markHeaderChecked();
        done_ = true;
        skipThen(offset + size, 0);
    }
    bool done_ = false;
};

// ---------------------------------------------------------------- RAR
// Version 4: blocks by their header and data sizes to the end-of-archive
// block. Version 5: the same with variable-length numbers and a CRC over
// every header.
class RarWalker final : public FormatWalker {
public:
    RarWalker() { want(7, true); }

private:
    enum class Phase { Start, Block4, Rest4, Block5, Rest5 };

    static bool Vint(const unsigned char* p, std::size_t size, std::size_t& at, std::uint64_t& value) {
        value = 0;
        for (int shift = 0; at < size && shift < 64; shift += 7) {
            const unsigned char byte = p[at++];
            value |= std::uint64_t{byte & 0x7Fu} << shift;
            if (!(byte & 0x80)) return true;
        }
        return false;
    }

    void onHeader() override {
        if (ended_) return finish(position());
        const unsigned char* h = header();
        switch (phase_) {
            case Phase::Start:
                if (!Is(h, "Rar!\x1A\x07")) return failHere();
                if (h[6] == 0x00) {  // version 4: the signature is a block of its own
                    phase_ = Phase::Block4;
                    return want(7, true);
                }
                if (h[6] != 0x01) return failHere();
                phase_ = Phase::Block5;
                return skipThen(1, 7);
            case Phase::Block4: {
                type_ = h[2];
                flags_ = Le16(h + 3);
                const std::uint32_t size = Le16(h + 5);
                if (type_ < 0x73 || type_ > 0x7B || size < 7) return failHere();
                if (!headerChecked()) {
                    if (type_ != 0x73) return failHere();
                    markHeaderChecked();
                } else {
                    markComplete(position() - 7);  // archives may be written without the end block
                }
                std::memcpy(block_, h, 7);
                phase_ = Phase::Rest4;
                return want(size - 7);
            }
            case Phase::Rest4: {
                std::uint64_t data = 0;
                if ((flags_ & 0x8000) && headerSize() >= 4) data = Le32(h);
                if (type_ == 0x74 && (flags_ & 0x100) && headerSize() >= 29) data |= std::uint64_t{Le32(h + 25)} << 32;
                phase_ = Phase::Block4;
                if (type_ == 0x7B) {
                    ended_ = true;
                    return skipThen(data, 0);
                }
                return skipThen(data, 7);
            }
            case Phase::Block5: {
                std::size_t at = 4;
                std::uint64_t size = 0;
                if (!Vint(h, 7, at, size) || size < 2 || size > (1u << 21)) return failHere();
                sizeBytes_ = at - 4;
                std::memcpy(block_, h, 7);
                phase_ = Phase::Rest5;
                return want(static_cast<std::size_t>(size - (7 - at)));
            }
            case Phase::Rest5: {
                std::vector<unsigned char> body(block_ + 4, block_ + 7);
                body.insert(body.end(), h, h + headerSize());
                if (Crc32(body.data(), body.size()) != Le32(block_)) return failHere();
                std::size_t at = sizeBytes_;
                std::uint64_t type = 0, flags = 0, extra = 0, data = 0;
                if (!Vint(body.data(), body.size(), at, type) || !Vint(body.data(), body.size(), at, flags))
                    return failHere();
                if ((flags & 1) && !Vint(body.data(), body.size(), at, extra)) return failHere();
                if ((flags & 2) && !Vint(body.data(), body.size(), at, data)) return failHere();
                if (!headerChecked()) {
                    if (type != 1) return failHere();
                    markHeaderChecked();
                }
                phase_ = Phase::Block5;
                if (type == 5) {
                    ended_ = true;
                    return skipThen(data, 0);
                }
                return skipThen(data, 7);
            }
        }
    }

    Phase phase_ = Phase::Start;
    unsigned char block_[7] = {};
    unsigned type_ = 0;
    std::uint32_t flags_ = 0;
    std::size_t sizeBytes_ = 0;
    bool ended_ = false;
};

// ---------------------------------------------------------------- TAR
// 512-byte headers with their checksums, the data rounded to whole blocks,
// two empty blocks at the end.
class TarWalker final : public FormatWalker {
public:
    TarWalker() { want(512, true); }

private:
    static std::uint64_t Octal(const unsigned char* p, std::size_t n) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < n && p[i]; ++i) {
            if (p[i] == ' ') continue;
            if (p[i] < '0' || p[i] > '7') return UINT64_MAX;
            value = value * 8 + (p[i] - '0');
        }
        return value;
    }

    void onHeader() override {
        const unsigned char* h = header();
        if (AllZero(h, 512)) {
            if (!headerChecked()) return failHere();
            if (++empty_ == 2) return finish(position());
            return want(512, true);
        }
        if (empty_ > 0) return failHere();
        std::uint64_t sum = 0;
        for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
        const std::uint64_t size = Octal(h + 124, 12);
        if (!Is(h + 257, "ustar") || Octal(h + 148, 8) != sum || size == UINT64_MAX) return failHere();
        markHeaderChecked();
        skipThen((size + 511) / 512 * 512, 512);
    }

    int empty_ = 0;
};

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
        if (afterObject_) {
            afterObject_ = false;
            if (seenData_) markComplete(position());
            return want(24, true);
        }
        const unsigned char* h = header();
        const std::uint64_t size = Le64(h + 16);
        const bool isHeader = std::memcmp(h, kHeader, 16) == 0;
        if (!headerChecked() && !isHeader) return failHere();
        if (headerChecked() && isHeader) return failHere();  // the next file
        if (!isHeader && std::memcmp(h, kData, 16) != 0 && std::memcmp(h, kSimpleIndex, 16) != 0 &&
            std::memcmp(h, kIndex, 16) != 0)
            return failHere();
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
        switch (phase_) {
            case Phase::Header: {
                const std::uint32_t size = Be32(h + 5);
                if (!Is(h, "FLV") || h[3] != 1 || (h[4] & 0xFA) || size < 9 || size > 1024) return failHere();
                markHeaderChecked();
                phase_ = Phase::Tag;
                return skipThen(size - 9 + 4, 11);
            }
            case Phase::Tag: {
                const int type = h[0] & 0x1F;
                tagSize_ = (std::uint32_t{h[1]} << 16) | Be16(h + 2);
                if ((type != 8 && type != 9 && type != 18) || (h[0] & 0xC0) || h[8] || h[9] || h[10]) return failHere();
                phase_ = Phase::Previous;
                return skipThen(tagSize_, 4, false);
            }
            case Phase::Previous:
                if (Be32(h) != tagSize_ + 11) return failHere();
                markComplete(position());
                phase_ = Phase::Tag;
                return want(11, true);
        }
    }

    Phase phase_ = Phase::Header;
    std::uint32_t tagSize_ = 0;
};

// ---------------------------------------------------------------- MIDI
class MidiWalker final : public FormatWalker {
public:
    MidiWalker() { want(14, true); }

private:
    void onHeader() override {
        const unsigned char* h = header();
        if (!started_) {
            tracks_ = Be16(h + 10);
            if (!Is(h, "MThd") || Be32(h + 4) != 6 || Be16(h + 8) > 2 || tracks_ == 0) return failHere();
            markHeaderChecked();
            started_ = true;
            return want(8, true);
        }
        if (afterChunk_) {
            afterChunk_ = false;
            if (tracks_ == 0) return finish(position());
            return want(8, true);
        }
        for (int k = 0; k < 4; ++k)
            if (h[k] < 0x20 || h[k] > 0x7E) return failHere();
        if (Is(h, "MTrk")) --tracks_;
        afterChunk_ = true;
        skipThen(Be32(h + 4), 0);
    }
    bool started_ = false;
    bool afterChunk_ = false;
    std::uint32_t tracks_ = 0;
};

// ---------------------------------------------------------------- checked headers only
// Formats whose end no header tells (GZIP): the header is checked, the file
// then runs to the cut as before.
class GzipWalker final : public FormatWalker {
public:
    GzipWalker() { want(10, true); }

private:
    void onHeader() override {
        const unsigned char* h = header();
        if (h[0] != 0x1F || h[1] != 0x8B || h[2] != 8 || (h[3] & 0xE0) || (h[8] != 0 && h[8] != 2 && h[8] != 4) ||
            (h[9] > 13 && h[9] != 255))
            return failHere();
        markHeaderChecked();
        runToCut();
    }
};

enum class Format { Jpeg, Png, Gif, Bmp, Riff, Boxes, Jpeg2000, Ebml, Flac, Ogg, Mp3, Pdf, PostScript, Zip, Sqlite,
                    SevenZip, Asf, Flv, Midi, Gzip, Aiff, DjVu, Cab, Rar, Tar };

struct Known {
    const char* extension;
    Format format;
};

constexpr Known kKnown[] = {
    {"jpg", Format::Jpeg},   {"jpeg", Format::Jpeg},  {"jpe", Format::Jpeg},    {"jfif", Format::Jpeg},
    {"png", Format::Png},    {"gif", Format::Gif},    {"bmp", Format::Bmp},     {"dib", Format::Bmp},
    {"webp", Format::Riff},  {"avi", Format::Riff},   {"wav", Format::Riff},    {"ani", Format::Riff},
    {"mp4", Format::Boxes},  {"m4v", Format::Boxes},  {"m4a", Format::Boxes},   {"m4b", Format::Boxes},
    {"mov", Format::Boxes},  {"qt", Format::Boxes},   {"3gp", Format::Boxes},   {"3g2", Format::Boxes},
    {"heic", Format::Boxes}, {"heif", Format::Boxes}, {"avif", Format::Boxes},  {"f4v", Format::Boxes},
    {"jp2", Format::Jpeg2000},
    {"mkv", Format::Ebml},   {"webm", Format::Ebml},  {"mka", Format::Ebml},    {"flac", Format::Flac},
    {"ogg", Format::Ogg},    {"oga", Format::Ogg},    {"ogv", Format::Ogg},     {"opus", Format::Ogg},
    {"mp3", Format::Mp3},    {"pdf", Format::Pdf},    {"zip", Format::Zip},     {"docx", Format::Zip},
    {"xlsx", Format::Zip},   {"pptx", Format::Zip},   {"apk", Format::Zip},     {"jar", Format::Zip},
    {"epub", Format::Zip},   {"odt", Format::Zip},    {"ods", Format::Zip},     {"odp", Format::Zip},
    {"kmz", Format::Zip},    {"xpi", Format::Zip},    {"db", Format::Sqlite},   {"sqlite", Format::Sqlite},
    {"7z", Format::SevenZip}, {"wmv", Format::Asf},   {"wma", Format::Asf},     {"asf", Format::Asf},
    {"flv", Format::Flv},    {"mid", Format::Midi},   {"midi", Format::Midi},   {"gz", Format::Gzip},
    {"tgz", Format::Gzip},    {"cr3", Format::Boxes},  {"ps", Format::PostScript}, {"aif", Format::Aiff},
    {"aiff", Format::Aiff},  {"djvu", Format::DjVu},  {"cab", Format::Cab},       {"rar", Format::Rar},
    {"tar", Format::Tar},
};

}  // namespace

std::unique_ptr<FormatWalker> MakeFormatWalker(std::string_view extension) {
    if (extension.starts_with('.')) extension.remove_prefix(1);
    for (const auto& known : kKnown) {
        if (!EqualsIgnoreCase(extension, known.extension)) continue;
        switch (known.format) {
            case Format::Jpeg: return std::make_unique<JpegWalker>();
            case Format::Png: return std::make_unique<PngWalker>();
            case Format::Gif: return std::make_unique<GifWalker>();
            case Format::Bmp: return std::make_unique<BmpWalker>();
            case Format::Riff: return std::make_unique<RiffWalker>();
            case Format::Boxes: return std::make_unique<BoxWalker>(false);
            case Format::Jpeg2000: return std::make_unique<BoxWalker>(true);
            case Format::Ebml: return std::make_unique<EbmlWalker>();
            case Format::Flac: return std::make_unique<FlacWalker>();
            case Format::Ogg: return std::make_unique<OggWalker>();
            case Format::Mp3: return std::make_unique<Mp3Walker>();
            case Format::Pdf: return std::make_unique<PdfWalker>(false);
            case Format::PostScript: return std::make_unique<PdfWalker>(true);
            case Format::Aiff: return std::make_unique<IffWalker>(0);
            case Format::DjVu: return std::make_unique<IffWalker>(4);
            case Format::Cab: return std::make_unique<CabWalker>();
            case Format::Rar: return std::make_unique<RarWalker>();
            case Format::Tar: return std::make_unique<TarWalker>();
            case Format::Zip: return std::make_unique<ZipWalker>();
            case Format::Sqlite: return std::make_unique<SqliteWalker>();
            case Format::SevenZip: return std::make_unique<SevenZipWalker>();
            case Format::Asf: return std::make_unique<AsfWalker>();
            case Format::Flv: return std::make_unique<FlvWalker>();
            case Format::Midi: return std::make_unique<MidiWalker>();
            case Format::Gzip: return std::make_unique<GzipWalker>();
        }
    }
    return nullptr;
}

std::vector<std::string_view> FormatsWithKnownEnds() {
    std::vector<std::string_view> list;
    for (const auto& known : kKnown) list.emplace_back(known.extension);
    return list;
}

}  // namespace vantorell
