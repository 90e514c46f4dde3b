/*
 * Walks four audio formats, FLAC, Ogg, MPEG audio and MIDI, to find where a file that starts at
 * the current position ends. Each walker is a state machine driven by the FormatWalker base.
 * onHeader gets the bytes last asked for with want, or the position reached after skipThen, and
 * then asks for the next piece, fails, marks a position as a possible end with markComplete, or
 * ends with finish. Ogg, MP3 and MIDI take their lengths from headers. FLAC frames carry no
 * length, so after the metadata FlacWalker switches to onScan and finds frame ends by CRC.
 */
#include "carving/formats/Formats.h"

#include <array>
#include <cstring>
#include <set>
#include <span>

#include "carving/formats/FormatBytes.h"

namespace vantorell {

namespace {

// ---------------------------------------------------------------- FLAC
// Metadata blocks by their lengths; frames have none, so a frame ends where
// a valid frame header (its CRC-8) follows and the frame's CRC-16 checks
// out. The last frame (by the sample count) ends where its CRC-16 does.
class FlacWalker final : public FormatWalker {
public:
    FlacWalker() { want(4, true); }

private:
    // Magic, Block and StreamInfo read the metadata through onHeader; Frames hands every later
    // byte to onScan.
    enum class Phase { Magic, Block, StreamInfo, Frames };

    // Bitwise CRC-8 with polynomial 0x07, starting at zero, high bit first. A frame header's last
    // byte is this CRC over the bytes before it, so comparing Crc8(p, n) with p[n] confirms a
    // header.
    static std::uint8_t Crc8(const unsigned char* p, std::size_t n) {
        std::uint8_t crc = 0;
        for (std::size_t i = 0; i < n; ++i) {
            crc ^= p[i];
            for (int k = 0; k < 8; ++k) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
        }
        return crc;
    }
    // One table-driven step of a CRC-16 with polynomial 0x8005, high bit first and starting at
    // zero. Run over a whole frame including its stored big-endian CRC-16, the register comes back
    // to zero, which is how onScan finds a frame end without knowing the frame's length.
    static std::uint16_t Crc16Step(std::uint16_t crc, unsigned char byte) {
        // Built once on first use; entry i is the register after byte i has been shifted through
        // eight steps.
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
        // At least 5 bytes are needed because the fifth byte tells how long the coded number is;
        // bytes 0 and 1 must be 0xFF then 0xF8 or 0xF9.
        if (have < 5 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return 0;
        const int blockCode = p[2] >> 4, rateCode = p[2] & 0x0F;
        // Rejects block-size code 0, rate code 15, channel codes above 10, a set low bit in byte 3
        // and sample-size code 3.
        if (blockCode == 0 || rateCode == 15 || (p[3] >> 4) > 10 || (p[3] & 1) || ((p[3] >> 1) & 7) == 3) return 0;
        // The coded frame or sample number is one byte when byte 4's high bit is clear, otherwise
        // as many bytes as byte 4 has leading one bits, from 2 to 7.
        int utf = 1;
        if (p[4] & 0x80) {
            utf = 0;
            for (int bit = 7; bit >= 0 && (p[4] & (1 << bit)); --bit) ++utf;
            if (utf < 2 || utf > 7) return 0;
        }
        // Four fixed bytes, the coded number and the CRC-8 byte; block-size codes 6 and 7 and rate
        // codes 12 to 14 add bytes after the number. Example: byte 4 = 0xC2 (two leading ones),
        // block code 6 and rate code 9 give 4 + 2 + 1 + 1 = 8 bytes.
        std::size_t length = 4 + static_cast<std::size_t>(utf) + 1;
        if (blockCode == 6) length += 1;
        if (blockCode == 7) length += 2;
        if (rateCode == 12) length += 1;
        if (rateCode == 13 || rateCode == 14) length += 2;
        return length;
    }

    // The first sample of the frame and its block size.
    void describe(std::span<const unsigned char> p, std::uint64_t& firstSample, std::uint64_t& blockSize) const {
        std::uint64_t number = p[4];
        std::size_t at = 5;
        // A multi-byte number keeps the bits of byte 4 below its leading ones, then six bits from
        // each following byte, as in UTF-8.
        if (p[4] & 0x80) {
            int utf = 0;
            for (int bit = 7; bit >= 0 && (p[4] & (1 << bit)); --bit) ++utf;
            number = p[4] & (0x7Fu >> utf);
            for (int k = 1; k < utf; ++k) number = (number << 6) | (p[at++] & 0x3F);
        }
        const int blockCode = p[2] >> 4;
        // Block sizes by code; codes 6 and 7 read the size minus one from the 8- or 16-bit field
        // after the number.
        static const std::uint32_t kSizes[] = {0, 192, 576, 1152, 2304, 4608, 0, 0,
                                               256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
        blockSize = kSizes[blockCode];
        if (blockCode == 6) blockSize = std::uint64_t{p[at]} + 1;
        if (blockCode == 7) blockSize = BigEndianReader(p).u16(at) + 1u;
        // Bit 0 of byte 1 set means the number is already a sample number. Clear means a frame
        // number, scaled by the fixed block size, which is zero when min and max block sizes
        // differ. Example: frame 24 with fixedBlock_ 4096 starts at sample 98304.
        firstSample = (p[1] & 1) ? number : number * fixedBlock_;
    }

    void onHeader() override {
        const unsigned char* h = header();
        auto be = bigEndian();
        switch (phase_) {
            case Phase::Magic:
                if (!Is(h, "fLaC")) return failHere();
                phase_ = Phase::Block;
                return want(4, true);
            case Phase::Block: {
                // A metadata block header: the top bit flags the last block, the low 7 bits give
                // the type, then comes a 24-bit big-endian body length.
                const bool last = h[0] & 0x80;
                const int type = h[0] & 0x7F;
                const std::uint32_t length = be.u24(1);
                // Type 127 is refused. Until STREAMINFO has been read, the block must be type 0 of
                // exactly 34 bytes, so the first block has to be STREAMINFO.
                if (type == 127 || (!headerChecked() && (type != 0 || length != 34))) return failHere();
                lastBlock_ = last;
                if (type == 0 && !headerChecked()) {
                    phase_ = Phase::StreamInfo;
                    return want(34);
                }
                // After the last block's body the frames begin; asking for 0 header bytes brings
                // onHeader back in the Frames phase right at the first frame.
                if (last) {
                    phase_ = Phase::Frames;
                    return skipThen(length, 0);
                }
                return skipThen(length, 4);
            }
            case Phase::StreamInfo: {
                // STREAMINFO fields, big-endian: min and max block size, and min and max frame
                // size (24-bit, 0 when unknown). Then a 20-bit sample rate at the top of bytes
                // 10-12, and a 36-bit total sample count from the low 4 bits of byte 13 plus bytes
                // 14-17.
                const std::uint32_t minBlock = be.u16(0), maxBlock = be.u16(2);
                minFrame_ = be.u24(4);
                maxFrame_ = be.u24(7);
                const std::uint32_t rate = (be.u32(10) >> 12);
                totalSamples_ = (std::uint64_t{h[13]} & 0x0F) << 32 | be.u32(14);
                // A minimum block under 16, a maximum below the minimum or a zero rate fails the
                // walk.
                if (minBlock < 16 || maxBlock < minBlock || rate == 0) return failHere();
                // Only when min and max block sizes agree can describe turn frame numbers into
                // sample numbers.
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
                // The first frame must start exactly here; the header gatherer, CRC and candidate
                // are reset before scanning.
                frameStart_ = position();
                startFrame_ = true;
                headerHave_ = 0;
                crc_ = 0;
                candidate_ = 0;
                return scan();
        }
    }

    std::size_t onScan(const unsigned char* data, std::size_t bytes, std::uint64_t at) override {
        // A frame that runs past twice the largest frame size plus 64 bytes fails the walk; when
        // STREAMINFO leaves the maximum at 0, the limit is about 2 MiB. Example: maxFrame_ 8000
        // allows 16064 bytes.
        const std::uint64_t limit = (maxFrame_ ? maxFrame_ : (1u << 20)) * 2ull + 64;
        for (std::size_t i = 0; i < bytes; ++i) {
            const unsigned char byte = data[i];
            const std::uint64_t here = at + i;
            if (candidate_ > 0) {  // a possible next frame header being gathered
                pending_[candidate_++] = byte;
                const std::size_t length = HeaderLength(pending_, candidate_);
                // The second byte must be 0xF8 or 0xF9, and from the fifth byte on HeaderLength
                // must accept the bytes; otherwise the candidate is dropped.
                if ((candidate_ == 2 && (byte & 0xFE) != 0xF8) || (candidate_ >= 5 && length == 0)) {
                    candidate_ = 0;
                } else if (length > 0 && candidate_ == length) {
                    candidate_ = 0;
                    // A next-frame header counts only when its CRC-8 matches and the CRC-16 just
                    // before its 0xFF was zero, meaning the previous frame ended exactly there.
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
                // The first frame's header must be valid, or the walk fails at the frame start.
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
            // Any 0xFF may begin the next frame's header, so the CRC-16 as it stood before this
            // byte is kept for the check above; after the last frame no new header is looked for.
            if (byte == 0xFF && candidate_ == 0 && !lastFrame_) {
                crcAtCandidate_ = crc_;
                pending_[0] = byte;
                candidate_ = 1;
            }
            // The byte also goes into the running frame CRC, since the candidate may prove false.
            crc_ = Crc16Step(crc_, byte);
            // No frame is shorter than the stream's smallest (the last one
            // usually is the smallest): false CRC matches before it are ignored.
            if (crc_ == 0 && here + 1 - frameStart_ > 8 && here + 1 - frameStart_ >= minFrame_) {
                if (lastFrame_) {
                    finish(here + 1);
                    return i + 1;
                }
                // With no total sample count no frame is known to be last, so each frame whose CRC
                // checks marks a place where the file may end.
                if (totalSamples_ == 0) markComplete(here + 1);
            }
            // A frame that grows too long fails the walk at its start, not at this byte.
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
        // A total of zero means unknown, and then no frame is treated as last. Example: 100000
        // samples, fixed block 4096: frame 24 covers samples 98304 to 102400, so it is the last.
        if (totalSamples_ > 0 && size > 0 && first + size >= totalSamples_) lastFrame_ = true;
        return true;
    }

    Phase phase_ = Phase::Magic;
    bool lastBlock_ = false;
    std::uint32_t minFrame_ = 0;
    std::uint32_t maxFrame_ = 0;
    std::uint64_t totalSamples_ = 0;
    std::uint64_t fixedBlock_ = 0;
    // Stream offset where the current frame's header begins; the minimum-size and limit checks
    // measure from it.
    std::uint64_t frameStart_ = 0;
    // startFrame_ and headerHave_ gather the first frame's header into pending_.
    bool startFrame_ = false;
    std::size_t headerHave_ = 0;
    // Holds one header; 16 bytes fit the longest header HeaderLength allows (4 + 7 + 1 + 2 + 2).
    unsigned char pending_[16] = {};
    // Bytes gathered so far of a possible next header; 0 when there is none.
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
        auto le = littleEndian();
        switch (phase_) {
            case Phase::Page: {
                // The 27-byte page header: capture pattern, version 0, header-type flags in byte
                // 5, the serial number at byte 14 and the segment count in byte 26.
                if (!Is(h, "OggS") || h[4] != 0) return failHere();
                const unsigned char type = h[5];
                serial_ = le.u32(14);
                // The first page must begin a stream (flag 0x02). Later pages either begin another
                // stream or continue one already open, so a page of an unknown stream fails.
                if (!headerChecked() && !(type & 0x02)) return failHere();
                if (type & 0x02) open_.insert(serial_);
                else if (!open_.count(serial_)) return failHere();
                // Flag 0x04 marks the stream's last page; it is acted on only after the page body
                // has been skipped.
                endOfStream_ = type & 0x04;
                phase_ = Phase::Segments;
                return want(h[26]);
            }
            case Phase::Segments: {
                markHeaderChecked();
                std::uint64_t body = 0;
                // The lacing values just read add up to the page body. Example: 255, 255, 10 gives
                // 520 bytes.
                for (std::size_t k = 0; k < headerSize(); ++k) body += header()[k];
                phase_ = Phase::AfterPage;
                return skipThen(body, 0);
            }
            case Phase::AfterPage:
                if (endOfStream_) {
                    open_.erase(serial_);
                    // The file ends after the page that closes the last open stream, so every
                    // multiplexed stream has to end.
                    if (open_.empty()) return finish(position());
                }
                phase_ = Phase::Page;
                return want(27, true);
        }
    }

    Phase phase_ = Phase::Page;
    // Serials of streams begun but not yet ended.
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
        // The sync is 11 set bits; version code 1, layer code 0, bitrate index 0 or 15 and
        // sample-rate index 3 are refused.
        if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
        const int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3;
        const int rateIndex = p[2] >> 4, sampleIndex = (p[2] >> 2) & 3, padding = (p[2] >> 1) & 1;
        if (version == 1 || layer == 0 || rateIndex == 0 || rateIndex == 15 || sampleIndex == 3) return 0;
        // Rows are chosen by table below and columns by the bitrate index, in kbit/s.
        static const int kRates[5][16] = {
            {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
            {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
            {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
            {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
            {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
        static const int kSampleRates[3] = {44100, 48000, 32000};
        const bool mpeg1 = version == 3;
        // For version code 3 the row is 3 minus the layer code; otherwise layer code 3 uses row 3
        // and the others use row 4.
        const int table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
        const int bitrate = kRates[table][rateIndex] * 1000;
        // Version code 2 halves the sample rate and code 0 quarters it.
        const int sampleRate = kSampleRates[sampleIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
        // Layer code 3 counts 4-byte slots, the others count bytes. Example: header FF FB 90 00
        // gives version 3, layer 1, bitrate index 9 and rate index 0, so row 2 gives 128 kbit/s at
        // 44100 Hz and 144 * 128000 / 44100 = 417 bytes.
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
                // A file may open with an ID3v2 tag; otherwise these three bytes start the first
                // frame header, and one more byte completes it.
                if (Is(h, "ID3")) {
                    phase_ = Phase::Tag;
                    return want(7);
                }
                std::memcpy(first_, h, 3);
                phase_ = Phase::FirstFrameRest;
                return want(1);
            case Phase::Tag: {
                // The seven bytes after "ID3": major version, revision, flags, and a 28-bit size
                // stored 7 bits per byte. Example: size bytes 00 00 02 01 give 257.
                const unsigned char version = h[0], flags = h[2];
                if (version < 2 || version > 4 || h[1] == 0xFF || (flags & 0x0F)) return failHere();
                std::uint64_t size = 0;
                for (int k = 3; k < 7; ++k) {
                    if (h[k] & 0x80) return failHere();
                    size = (size << 7) | h[k];
                }
                markHeaderChecked();
                phase_ = Phase::Frame;
                // Flag 0x10 adds 10 more bytes to skip before the first frame header.
                return skipThen(size + ((flags & 0x10) ? 10 : 0), 4);
            }
            case Phase::FirstFrameRest: {
                first_[3] = h[0];
                const std::uint32_t length = FrameLength(first_);
                // Without a tag, the first 4 bytes must be a frame or the walk fails at the start;
                // the < 4 test also keeps length - 4 from wrapping.
                if (length < 4) return fail(0);
                ++frames_;
                phase_ = Phase::Frame;
                return skipThen(length - 4, 4);
            }
            case Phase::Frame: {
                // The 4-byte header just read began 4 bytes back; after at least one frame, the
                // file may end right before it.
                const std::uint64_t start = position() - 4;
                if (frames_ > 0) markComplete(start);
                const std::uint32_t length = FrameLength(h);
                if (length < 4) {
                    // After at least one frame, "TAG" here starts a 128-byte ID3v1 tag: 4 bytes
                    // already read plus 124 skipped.
                    if (frames_ > 0 && Is(h, "TAG")) {
                        phase_ = Phase::Trailer;
                        return skipThen(124, 0);
                    }
                    return fail(start);
                }
                // Without an ID3v2 tag, two frames in a row are needed before the start counts as
                // checked.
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

// ---------------------------------------------------------------- MIDI
class MidiWalker final : public FormatWalker {
public:
    MidiWalker() { want(14, true); }

private:
    // The first call checks the 14-byte header: "MThd", length 6, format 0 to 2 and a nonzero
    // track count. Later calls alternate between an 8-byte chunk header and the point just after
    // that chunk's body.
    void onHeader() override {
        const unsigned char* h = header();
        auto be = bigEndian();
        if (!started_) {
            tracks_ = be.u16(10);
            if (!Is(h, "MThd") || be.u32(4) != 6 || be.u16(8) > 2 || tracks_ == 0) return failHere();
            markHeaderChecked();
            started_ = true;
            return want(8, true);
        }
        if (afterChunk_) {
            afterChunk_ = false;
            // The file ends once as many MTrk chunks as the header declared have been passed.
            if (tracks_ == 0) return finish(position());
            return want(8, true);
        }
        // Chunk types must be four printable ASCII bytes; chunks other than MTrk are skipped
        // without being counted.
        for (int k = 0; k < 4; ++k)
            if (h[k] < 0x20 || h[k] > 0x7E) return failHere();
        if (Is(h, "MTrk")) --tracks_;
        afterChunk_ = true;
        skipThen(be.u32(4), 0);
    }
    bool started_ = false;
    bool afterChunk_ = false;
    std::uint32_t tracks_ = 0;
};

}  // namespace

std::unique_ptr<FormatWalker> MakeFlacWalker() { return std::make_unique<FlacWalker>(); }
std::unique_ptr<FormatWalker> MakeOggWalker() { return std::make_unique<OggWalker>(); }
std::unique_ptr<FormatWalker> MakeMp3Walker() { return std::make_unique<Mp3Walker>(); }
std::unique_ptr<FormatWalker> MakeMidiWalker() { return std::make_unique<MidiWalker>(); }

}  // namespace vantorell
