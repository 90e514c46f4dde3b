// The format walkers on files of each kind: the end found whatever the pieces
// the bytes arrive in, the damage of a file cut short, the headers that are
// no file at all.
#include <gtest/gtest.h>

#include "carving/FormatEnds.h"
#include "core/carving/FormatSamples.h"

using namespace vantorell;
using namespace vantorell::samples;

namespace {

struct Sample {
    const char* extension;
    Bytes bytes;
};

std::vector<Sample> AllSamples() {
    std::mt19937 random(7);
    return {
        {"jpg", JpegWithThumbnail(random)},
        {"png", Png(random, 300, 200)},
        {"gif", Gif(random)},
        {"mp4", Movie(random, false)},
        {"mov", Movie(random, true)},
        {"avi", Avi(random)},
        {"wav", Wav(random)},
        {"mp3", Mp3(random)},
        {"flac", Flac(random)},
        {"pdf", Pdf(random)},
        {"zip", Zip(random, {"a.txt", "b/c.bin"}, "a comment")},
        {"docx", Zip(random, {"[Content_Types].xml", "word/document.xml"}, "")},
        {"rar", Rar5(random)},
    };
}

FormatWalker::End Walk(const Sample& sample, const Bytes& after, std::size_t piece, std::uint64_t cut) {
    auto walker = MakeFormatWalker(sample.extension);
    Bytes all = sample.bytes;
    Put(all, after);
    for (std::size_t at = 0; at < all.size() && walker->state() == WalkState::Running; at += piece)
        walker->feed(all.data() + at, std::min(piece, all.size() - at));
    return walker->endAt(cut);
}

}  // namespace

TEST(FormatEnds, WholeFilesEndAtTheirLastByte) {
    std::mt19937 random(11);
    const Bytes junk = Noise(random, 700);
    const Bytes zeros(1024, 0);
    for (const auto& sample : AllSamples()) {
        SCOPED_TRACE(sample.extension);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{512}, std::size_t{1} << 20}) {
            SCOPED_TRACE(piece);
            for (const Bytes* after : {&junk, &zeros}) {
                const auto end = Walk(sample, *after, piece, sample.bytes.size() + after->size());
                EXPECT_FALSE(end.rejected);
                EXPECT_FALSE(end.damaged);
                EXPECT_EQ(end.bytes, sample.bytes.size());
            }
        }
    }
}

TEST(FormatEnds, FilesCutShortAreDamagedAtTheirLastGoodByte) {
    std::mt19937 random(12);
    for (const auto& sample : AllSamples()) {
        SCOPED_TRACE(sample.extension);
        if (std::string(sample.extension) == "mp3") continue;  // frames have no end mark: cut at a frame, whole
        Bytes half(sample.bytes.begin(), sample.bytes.begin() + static_cast<std::ptrdiff_t>(sample.bytes.size() * 2 / 3));
        const Sample cut{sample.extension, half};
        // Cut by the next file (or the range), or followed by free space.
        const auto atCut = Walk(cut, {}, 4096, half.size());
        EXPECT_FALSE(atCut.rejected);
        EXPECT_TRUE(atCut.damaged);
        EXPECT_LE(atCut.bytes, half.size());
        EXPECT_GT(atCut.bytes, 0u);
    }
    // A JPEG whose scan runs into free space ends where the zeros begin.
    std::mt19937 again(13);
    const Bytes jpeg = Jpeg(again, 320, 240);
    Bytes truncated(jpeg.begin(), jpeg.begin() + 3000);
    truncated.resize(3072, 0);
    const auto end = Walk({"jpg", truncated}, Bytes(4096, 0), 512, 3072 + 4096);
    EXPECT_TRUE(end.damaged);
    EXPECT_EQ(end.bytes, 3072u);
    // Followed by old data instead, the walk breaks there and still ends at the zeros.
    const auto old = Walk({"jpg", truncated}, [] { Bytes b(1024, 0); b.push_back(0xFF); b.push_back(0x03); return b; }(),
                          512, 3072 + 4096);
    EXPECT_TRUE(old.damaged);
    EXPECT_EQ(old.bytes, 3072u);
    // An even area that codes to zeros inside a whole picture: the picture keeps it.
    Bytes even(jpeg.begin(), jpeg.begin() + 3072);
    even.resize(4096, 0);
    even.insert(even.end(), jpeg.begin() + 3072, jpeg.end());
    const auto whole = Walk({"jpg", even}, {}, 4096, even.size());
    EXPECT_FALSE(whole.damaged);
    EXPECT_EQ(whole.bytes, even.size());
}

TEST(FormatEnds, HeadersThatFailTheFirstChecksAreRejected) {
    std::mt19937 random(14);
    const auto png = Png(random, 4, 4);
    Bytes pngNoIhdr(png.begin(), png.begin() + 8);
    PngChunk(pngNoIhdr, "IDAT", Bytes(20, 1));
    Bytes pngBadCrc = png;
    pngBadCrc[20] ^= 1;
    Bytes falseJpeg = {0xFF, 0xD8, 0x6D, 0x7F};  // a false header: no marker after the start
    Put(falseJpeg, Noise(random, 2000));
    Bytes jpegBadLength = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01};
    Put(jpegBadLength, Noise(random, 100));
    Bytes mp3 = {0xFF, 0xFB, 0x90, 0x64};  // one frame header, then no second frame
    Put(mp3, Noise(random, 2000));
    Bytes gzip = {0x1F, 0x8B, 0x08, 0xE0, 0, 0, 0, 0, 0, 3};
    Bytes zip = {'P', 'K', 3, 4, 20, 0, 0, 0, 77, 0};  // compression method 77
    Put(zip, Bytes(40, 0));
    Bytes movie;
    Box(movie, "ftyp", Bytes(5000, 'a'));
    Bytes flac;
    Put(flac, "fLaC");
    flac.insert(flac.end(), {0x01, 0, 0, 10});  // padding first, no stream information
    Put(flac, Bytes(40, 0));
    struct Case {
        const char* name;
        const char* extension;
        Bytes bytes;
    } cases[] = {
        {"PNG without IHDR", "png", pngNoIhdr}, {"PNG header CRC", "png", pngBadCrc},
        {"JPEG start without marker", "jpg", falseJpeg}, {"JPEG segment length", "jpg", jpegBadLength},
        {"MP3 single frame header", "mp3", mp3}, {"GZIP reserved flags", "gz", gzip},
        {"ZIP compression method", "zip", zip}, {"MP4 oversized type box", "mp4", movie},
        {"FLAC without stream information", "flac", flac},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto walker = MakeFormatWalker(c.extension);
        ASSERT_TRUE(walker);
        walker->feed(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(walker->state(), WalkState::Failed);
        EXPECT_TRUE(walker->endAt(c.bytes.size()).rejected);
    }
    EXPECT_FALSE(MakeFormatWalker(".tif"));
    EXPECT_TRUE(MakeFormatWalker(".JPG"));
}

// Damaged and hostile bytes: every walk ends or runs on without reading past
// what it was given, and never puts the end past the bytes it saw.
TEST(FormatEnds, MangledFilesNeverMisleadTheWalk) {
    std::mt19937 random(15);
    auto samples = AllSamples();
    samples.push_back({"mkv", Bytes{0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x86, 0x81, 0x01}});
    samples.push_back({"db", Bytes(100, 0)});
    samples.push_back({"7z", Bytes{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4}});
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.extension);
        for (int round = 0; round < 60; ++round) {
            Bytes bytes = sample.bytes;
            bytes.resize(bytes.size() + 2000);
            for (int flip = 0; flip < 1 + round % 8; ++flip)
                bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
            auto walker = MakeFormatWalker(sample.extension);
            ASSERT_TRUE(walker);
            std::size_t at = 0;
            while (at < bytes.size() && walker->state() == WalkState::Running) {
                const std::size_t piece = std::min<std::size_t>(1 + random() % 3000, bytes.size() - at);
                walker->feed(bytes.data() + at, piece);
                at += piece;
                ASSERT_LE(walker->fed(), at);
            }
            const auto end = walker->endAt(at);
            if (!end.rejected) {
                EXPECT_LE(end.bytes, at);
            }
        }
    }
}
