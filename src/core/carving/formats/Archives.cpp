/*
 * Walkers for archive formats that follow a carved file's structure to find where it ends. Each
 * walker asks for a first header in its constructor. Each onHeader checks the bytes it was given,
 * then asks for the next header, skips a counted body before the next, finishes at a position, or
 * fails. Walkers with several kinds of record keep a phase saying what the pending bytes are, and
 * ZIP entries of unknown size switch to scanning their data for a descriptor. The Make functions
 * at the end create each walker behind a FormatWalker pointer.
 */
#include "carving/formats/Formats.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "carving/formats/FormatBytes.h"

namespace vantorell {

namespace {

// ---------------------------------------------------------------- CAB
class CabWalker final : public FormatWalker {
public:
    // 36 bytes cover the fixed CAB header.
    CabWalker() { want(36, true); }

private:
    void onHeader() override {
        // Reached after the skip below, at the cabinet's end.
        if (done_) return finish(position());
        const unsigned char* h = header();
        auto le = littleEndian();
        const std::uint32_t size = le.u32(8);
        // The reserved word at 4 must be zero, the cabinet size at 8 at least the header's 36, the
        // major version byte 1 and the minor at most 3.
        if (!Is(h, "MSCF") || le.u32(4) != 0 || size < 36 || h[25] != 1 || h[24] > 3) return failHere();
        markHeaderChecked();
        done_ = true;
        // The rest of the cabinet by its stated size: a size of 1000 skips 964 past the 36 bytes
        // read, and the file ends at byte 1000.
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
        auto le = littleEndian();
        switch (phase_) {
            case Phase::Record:
                // Until a local header has passed its checks, no other record may open the file.
                if (!headerChecked() && !Is(h, "PK\x03\x04")) return failHere();
                // After each signature, the rest of the fixed record is wanted: 26 bytes for a
                // local header, 42 for a central entry, 18 for the end record, 8 for the zip64 end
                // record's size, 16 for the zip64 locator (skipped whole) and 2 for a signature
                // record's size.
                if (Is(h, "PK\x03\x04")) return next(Phase::Local, 26);
                if (Is(h, "PK\x01\x02")) return next(Phase::Central, 42);
                if (Is(h, "PK\x05\x06")) return next(Phase::End, 18);
                if (Is(h, "PK\x06\x06")) return next(Phase::Zip64End, 8);
                if (Is(h, "PK\x06\x07")) return record(16);
                if (Is(h, "PK\x05\x05")) return next(Phase::Signed, 2);
                return failHere();
            case Phase::Local: {
                // Local header fields after the signature: version, flags and method, then the
                // sizes at 14 and 18 and the name and extra lengths at 22 and 24.
                const std::uint32_t version = le.u16(0), flags = le.u16(2), method = le.u16(4);
                static const std::uint32_t kMethods[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 12, 14, 18, 19, 93, 95, 96, 97, 98, 99};
                if ((version & 0xFF) > 90 ||
                    std::find(std::begin(kMethods), std::end(kMethods), method) == std::end(kMethods))
                    return failHere();
                flags_ = flags;
                compressed_ = le.u32(14);
                uncompressed_ = le.u32(18);
                nameLength_ = le.u16(22);
                const std::uint32_t names = le.u16(22) + le.u16(24);
                // An entry without a name, or with one over 4096 bytes, is taken for a false
                // match.
                if (le.u16(22) == 0 || le.u16(22) > 4096) return failHere();
                markHeaderChecked();
                zip64_ = false;
                phase_ = Phase::LocalNames;
                return want(names);
            }
            case Phase::LocalNames: {
                // An all-ones compressed size means the real one is in the zip64 extra field.
                if (compressed_ == 0xFFFFFFFFu) readZip64(h, headerSize());
                // Flag bit 3 with a zero size leaves the data's length unknown, so the data is
                // scanned for its descriptor from here.
                if ((flags_ & 8) && compressed_ == 0) {
                    dataStart_ = position();
                    phase_ = Phase::Streamed;
                    return scan();
                }
                // Flag bit 3 with a known size: the data is skipped, then four bytes show whether
                // the descriptor has a signature.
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
            // The descriptor is read whole; the next record's signature follows.
            case Phase::DescriptorRest: return record(0);
            case Phase::Candidate: {
                // position() is past the 16 candidate bytes, so this is the data's length before
                // them; the descriptor's compressed size at 8 must equal it.
                const std::uint64_t length = position() - 16 - dataStart_;
                if (le.u32(8) == length) return record(0);
                phase_ = Phase::Streamed;
                return scan();
            }
            // Skips a central entry's name, extra field and comment by their lengths at 24, 26 and
            // 28.
            case Phase::Central: return record(std::uint64_t{le.u16(24)} + le.u16(26) + le.u16(28));
            case Phase::End:
                phase_ = Phase::Comment;
                // Skips the archive comment by its length; the file then ends where the comment
                // stops.
                return skipThen(le.u16(16), 0);
            case Phase::Comment: return finish(position());
            // The zip64 end record gives its own remaining size.
            case Phase::Zip64End: return record(le.u64(0));
            case Phase::Signed: return record(le.u16(0));
            // While streamed, bytes come through onScan, not here.
            case Phase::Streamed: return;
        }
    }

    // The extra fields follow the name; the zip64 one (id 1) holds the
    // uncompressed size (when the header's is all ones), then the compressed.
    void readZip64(const unsigned char* names, std::size_t length) {
        // Each extra field is an id and a size, two bytes each, then that many bytes.
        LittleEndianReader fields({names, length});
        for (std::size_t at = nameLength_; at + 4 <= length;) {
            const std::size_t size = fields.u16(at + 2);
            if (fields.u16(at) == 1) {
                const std::size_t field = at + 4 + (uncompressed_ == 0xFFFFFFFFu ? 8 : 0);
                // Example: with an all-ones uncompressed size, the compressed size sits 8 bytes
                // into the field, so the field must hold at least 16 bytes.
                if (field + 8 <= at + 4 + size && field + 8 <= length) {
                    compressed_ = fields.u64(field);
                    zip64_ = true;
                }
                return;
            }
            at += 4 + size;
        }
    }

    // at is the file position of data[0]; the count returned is how far into data the scan got.
    std::size_t onScan(const unsigned char* data, std::size_t bytes, std::uint64_t at) override {
        std::size_t i = 0;
        while (i < bytes) {
            const void* found = std::memchr(data + i, 'P', bytes - i);
            if (!found) return bytes;
            i = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - data);
            // A possible descriptor too near the end of data: its 16 bytes are asked for whole and
            // checked in the Candidate phase.
            if (bytes - i < 16) {
                phase_ = Phase::Candidate;
                want(16);
                return i;
            }
            // A descriptor counts only when its compressed size equals the bytes since the data
            // started, so a PK 07 08 inside compressed data is passed over.
            if (Is(data + i, "PK\x07\x08") && LittleEndianReader({data + i, 16}).u32(8) == at + i - dataStart_) {
                phase_ = Phase::Record;
                want(4, true);
                // Moves past the 16-byte descriptor: signature, CRC and both sizes.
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

// ---------------------------------------------------------------- 7z
class SevenZipWalker final : public FormatWalker {
public:
    // 32 bytes: signature, version, start-header CRC, next-header offset, size and CRC.
    SevenZipWalker() { want(32, true); }

private:
    void onHeader() override {
        if (done_) return finish(position());
        const unsigned char* h = header();
        auto le = littleEndian();
        // The CRC at 8 covers the 20 bytes after it.
        if (!Is(h, "7z\xBC\xAF\x27\x1C") || Crc32(h + 12, 20) != le.u32(8)) return failHere();
        const std::uint64_t offset = le.u64(12), size = le.u64(20);
        // An offset over 2^48 or a size over 2^40 is taken for garbage.
        if (offset > (1ull << 48) || size > (1ull << 40)) return failHere();
        markHeaderChecked();
        done_ = true;
        // The next header's offset counts from the end of these 32 bytes, and that header is the
        // archive's last part, so the file ends after offset plus size.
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

    // Reads one variable-length number: seven bits per byte, low bits first, the top bit set to
    // continue. It returns false if the bytes run out or the shift reaches 64 first, and leaves at
    // just after the number.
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
        // Set at the end block, once its data has been skipped.
        if (ended_) return finish(position());
        const unsigned char* h = header();
        auto le = littleEndian();
        switch (phase_) {
            case Phase::Start:
                if (!Is(h, "Rar!\x1A\x07")) return failHere();
                if (h[6] == 0x00) {  // version 4: the signature is a block of its own
                    phase_ = Phase::Block4;
                    return want(7, true);
                }
                // Byte 6 equal to 1 marks version 5, whose signature has one more byte; that byte
                // is skipped before the first 7 header bytes.
                if (h[6] != 0x01) return failHere();
                phase_ = Phase::Block5;
                return skipThen(1, 7);
            case Phase::Block4: {
                // Version 4 block head: CRC at 0, type at 2, flags at 3, header size at 5.
                type_ = h[2];
                flags_ = le.u16(3);
                const std::uint32_t size = le.u16(5);
                // Types 0x73 to 0x7B are the block types accepted; a header smaller than its own
                // 7-byte head is impossible.
                if (type_ < 0x73 || type_ > 0x7B || size < 7) return failHere();
                if (!headerChecked()) {
                    if (type_ != 0x73) return failHere();
                    markHeaderChecked();
                } else {
                    markComplete(position() - 7);  // archives may be written without the end block
                }
                // Kept because the rest of the header comes in as new bytes, indexed from 0.
                std::memcpy(block_, h, 7);
                phase_ = Phase::Rest4;
                return want(size - 7);
            }
            case Phase::Rest4: {
                std::uint64_t data = 0;
                // Flag 0x8000 adds a data size at the start of the rest; a file block (0x74) with
                // flag 0x100 has the size's high 32 bits 25 bytes in.
                if ((flags_ & 0x8000) && headerSize() >= 4) data = le.u32(0);
                if (type_ == 0x74 && (flags_ & 0x100) && headerSize() >= 29) data |= std::uint64_t{le.u32(25)} << 32;
                phase_ = Phase::Block4;
                // The end-of-archive block (0x7B) ends the file after its data.
                if (type_ == 0x7B) {
                    ended_ = true;
                    return skipThen(data, 0);
                }
                return skipThen(data, 7);
            }
            case Phase::Block5: {
                // Version 5 block head: CRC32 at 0, then the header size as a variable-length
                // number.
                std::size_t at = 4;
                std::uint64_t size = 0;
                // Header sizes are capped at 2 MiB.
                if (!Vint(h, 7, at, size) || size < 2 || size > (1u << 21)) return failHere();
                sizeBytes_ = at - 4;
                std::memcpy(block_, h, 7);
                phase_ = Phase::Rest5;
                // The header size counts the bytes after the size field, 7 - at of which are
                // already in hand: a one-byte size (at 5) of 20 wants 18 more.
                return want(static_cast<std::size_t>(size - (7 - at)));
            }
            case Phase::Rest5: {
                // The CRC covers the size field and the header: bytes 4 to 6 of the first read
                // plus the rest.
                std::vector<unsigned char> body(block_ + 4, block_ + 7);
                body.insert(body.end(), h, h + headerSize());
                if (Crc32(body.data(), body.size()) != LittleEndianReader(block_).u32(0)) return failHere();
                std::size_t at = sizeBytes_;
                std::uint64_t type = 0, flags = 0, extra = 0, data = 0;
                if (!Vint(body.data(), body.size(), at, type) || !Vint(body.data(), body.size(), at, flags))
                    return failHere();
                // Flag 1 adds an extra-area size and flag 2 a data size; only the data size is
                // skipped after the header.
                if ((flags & 1) && !Vint(body.data(), body.size(), at, extra)) return failHere();
                if ((flags & 2) && !Vint(body.data(), body.size(), at, data)) return failHere();
                // The first block must be the main archive header, type 1.
                if (!headerChecked()) {
                    if (type != 1) return failHere();
                    markHeaderChecked();
                }
                phase_ = Phase::Block5;
                // Type 5 is the end of the archive.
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
    // An octal field: spaces are skipped, a NUL ends it, and any other non-octal byte gives
    // UINT64_MAX.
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
        // An all-zero block cannot open an archive; the second in a row ends it.
        if (AllZero(h, 512)) {
            if (!headerChecked()) return failHere();
            if (++empty_ == 2) return finish(position());
            return want(512, true);
        }
        // A filled header after an empty block means the archive had already ended, or this is not
        // one.
        if (empty_ > 0) return failHere();
        std::uint64_t sum = 0;
        // The checksum counts its own eight bytes as spaces.
        for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
        const std::uint64_t size = Octal(h + 124, 12);
        if (!Is(h + 257, "ustar") || Octal(h + 148, 8) != sum || size == UINT64_MAX) return failHere();
        markHeaderChecked();
        // Data is rounded up to whole blocks: 1000 bytes skip 1024, then the next 512-byte header
        // is read.
        skipThen((size + 511) / 512 * 512, 512);
    }

    int empty_ = 0;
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
        // Magic 1F 8B, method 8 (deflate), no reserved flag bits, extra flags 0, 2 or 4, and an
        // operating-system code up to 13 or 255.
        if (h[0] != 0x1F || h[1] != 0x8B || h[2] != 8 || (h[3] & 0xE0) || (h[8] != 0 && h[8] != 2 && h[8] != 4) ||
            (h[9] > 13 && h[9] != 255))
            return failHere();
        markHeaderChecked();
        // The header gives no size, so the file runs to the cut.
        runToCut();
    }
};

}  // namespace

// Each factory returns a new walker at its start, asking for its first header.
std::unique_ptr<FormatWalker> MakeZipWalker() { return std::make_unique<ZipWalker>(); }
std::unique_ptr<FormatWalker> MakeRarWalker() { return std::make_unique<RarWalker>(); }
std::unique_ptr<FormatWalker> MakeSevenZipWalker() { return std::make_unique<SevenZipWalker>(); }
std::unique_ptr<FormatWalker> MakeTarWalker() { return std::make_unique<TarWalker>(); }
std::unique_ptr<FormatWalker> MakeCabWalker() { return std::make_unique<CabWalker>(); }
std::unique_ptr<FormatWalker> MakeGzipWalker() { return std::make_unique<GzipWalker>(); }

}  // namespace vantorell
