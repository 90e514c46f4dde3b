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
