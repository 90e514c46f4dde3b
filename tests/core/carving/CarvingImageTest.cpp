// Pictures on FAT images made with mkfs.fat and mtools, carved with the
// shipped definition files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdio>
#include <random>

#include "app/AppState.h"
#include "carving/CarvingWorker.h"
#include "common/Crc32.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "support/TestSupport.h"

using namespace vantorell;
using vantorell::test::Shell;
using vantorell::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Appends v most significant byte first, the byte order PNG uses for lengths, sizes and CRCs; for
// example, 13 gives 00 00 00 0D.
void PutBig32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// Builds one PNG chunk. The length counts only the data, not the four type bytes. The CRC-32
// covers the type and the data together, which is why both are gathered in body first. The type is
// read as exactly four characters.
void Chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
    PutBig32(png, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    PutBig32(png, Crc32(body.data(), body.size()));
}

// A real PNG (8-bit grey, stored deflate blocks) of noise.
std::vector<std::uint8_t> MakePng(std::uint32_t width, std::uint32_t height, std::mt19937& random) {
    // Each row starts with filter byte 0, so the random pixel bytes pass through unfiltered; 40×30
    // gives 30 × 41 = 1230 raw bytes.
    std::vector<std::uint8_t> raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < width; ++x) raw.push_back(static_cast<std::uint8_t>(random()));
    }
    // zlib stream header. The two bytes 0x7801 are 30721 = 31 × 991, a multiple of 31 as zlib
    // requires.
    std::vector<std::uint8_t> z = {0x78, 0x01};
    // Stored deflate blocks hold at most 65535 bytes because LEN is 16 bits, so larger images are
    // split.
    for (std::size_t at = 0; at < raw.size(); at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        // The header byte is 1 (final, stored) on the last block and 0 on the others; the rest of
        // the byte is the padding stored blocks need. LEN follows little-endian, then its one's
        // complement NLEN.
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(n));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        z.push_back(static_cast<std::uint8_t>(~n));
        z.push_back(static_cast<std::uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    // Adler-32 over the uncompressed bytes, modulo 65521. It is appended big-endian after the last
    // block to close the zlib stream.
    std::uint32_t a = 1, b = 0;
    for (auto byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutBig32(z, (b << 16) | a);
    // The eight-byte PNG file signature.
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> header;
    PutBig32(header, width);
    PutBig32(header, height);
    // Bit depth 8, colour type 0 (greyscale), then compression, filter and interlace methods, all
    // 0.
    header.insert(header.end(), {8, 0, 0, 0, 0});
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// next command reads them. Write errors are not checked.
void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Keeps every file the carver reports, in the order it reports them.
struct Collect : CarvedFileObserver {
    std::vector<CarvedFile> files;
    void fileCarved(const CarvedFile& file) override { files.push_back(file); }
};

// A carved file can run past the end of its picture, so a match only needs the original bytes as a
// prefix.
bool StartsWith(const std::vector<std::uint8_t>& whole, const std::vector<std::uint8_t>& start) {
    return whole.size() >= start.size() && std::equal(start.begin(), start.end(), whole.begin());
}

}  // namespace

TEST(CarvingOnFatImages, EveryWholePictureIsCarvedWithItsOriginalBytes) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    VANTORELL_REQUIRE_TOOL("cjpeg");
    TempDir dir;
    // The fixed seed makes the pictures the same on every run.
    std::mt19937 random(7);
    std::vector<fs::path> pictures;
    for (int i = 0; i < 6; ++i) {
        // A JPEG from a noisy PPM, and a PNG.
        const auto ppm = dir / (std::to_string(i) + ".ppm");
        // Sizes grow from 40×30 for i = 0 to 190×130 for i = 5. Each PPM pixel takes three bytes.
        const int w = 40 + 30 * i, h = 30 + 20 * i;
        char header[64];
        // Binary PPM (P6) header: width, height and maximum sample 255.
        std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", w, h);
        const std::string text = header;
        std::vector<std::uint8_t> ppmBytes(text.begin(), text.end());
        for (int k = 0; k < w * h * 3; ++k) ppmBytes.push_back(static_cast<std::uint8_t>(random()));
        WriteFile(ppm, ppmBytes);
        const auto jpg = dir / ("IMG_" + std::to_string(i) + ".jpg");
        // Paths are single-quoted so the shell passes them whole.
        ASSERT_EQ(Shell("cjpeg -quality 90 '" + ppm.string() + "' > '" + jpg.string() + "'"), 0);
        pictures.push_back(jpg);
        const auto png = dir / ("SHOT_" + std::to_string(i) + ".png");
        WriteFile(png, MakePng(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), random));
        pictures.push_back(png);
    }
    // The image path is wrapped in single quotes once and then pasted into every mtools command.
    const auto image = dir / "card.img";
    std::string img = image.string();
    img.insert(img.begin(), '\'');
    img.push_back('\'');
    // The same pictures are laid out on a FAT16 image and then on a FAT32 image.
    for (const char* fat : {"16", "32"}) {
        SCOPED_TRACE(fat);
        // mkfs.fat -C creates the image file itself, so the image left by the previous format is
        // removed first.
        fs::remove(image);
        // The block count is in KiB, so the image is 40 MiB, which is 81920 sectors of 512 bytes.
        ASSERT_EQ(Shell(std::string("mkfs.fat -F ") + fat + " -C " + img + " 40960 >/dev/null 2>&1"), 0);
        // Makes DCIM and DCIM/Camera, the folder the pictures are copied into.
        ASSERT_EQ(Shell("mmd -i " + img + " ::/DCIM ::/DCIM/Camera"), 0);
        for (const auto& picture : pictures)
            ASSERT_EQ(Shell("mcopy -i " + img + " '" + picture.string() + "' ::/DCIM/Camera/"), 0);
        // Deleted pictures are found as well.
        ASSERT_EQ(Shell("mdel -i " + img + " ::/DCIM/Camera/IMG_2.jpg ::/DCIM/Camera/SHOT_3.png"), 0);

        AppState state;
        // Both shipped photo definition files are loaded from the binaries folder, with the
        // General and Advance selectors.
        for (const auto& [name, selector] : {std::pair{kPhotoGeneralFile, "General"}, {kPhotoAdvanceFile, "Advance"}})
            ASSERT_TRUE(LoadPhotoDefinitions(state, (vantorell::test::BinDir() / name).string(), selector, state.prompt).ok());
        // The image is attached as physical drive 0, the device the request below names.
        state.deviceMap.add({PhysicalDrivePath(0), image.string(), DeviceKind::ImageFile, 0, 0, {}});
        ScriptedPrompt prompt;
        NullProgress progress;
        Collect collect;
        CarvingContext context{state, state.deviceMap, progress, prompt, {}};
        context.observer = &collect;
        const auto out = dir / (std::string("out") + fat);
        // Searches every sector of the image: 0 to 81920 − 1.
        const CarvingRequest request{PhysicalDrivePath(0), 0, fs::file_size(image) / 512 - 1, out.string(), false};
        const auto outcome = RunPhotoSearch(request, context);
        EXPECT_FALSE(outcome.stopped);
        // Each picture, the two deleted ones included, must be the prefix of at least one carved
        // file.
        for (const auto& picture : pictures) {
            const auto original = vantorell::test::ReadFileBytes(picture);
            bool found = false;
            for (const auto& file : collect.files)
                found = found || StartsWith(vantorell::test::ReadFileBytes(file.path), original);
            EXPECT_TRUE(found) << picture.filename();
        }
        // Every carved file must sit in a folder one level below out/Vantorell Android
        // Recovery/Photo Search/General.
        for (const auto& file : collect.files)
            EXPECT_TRUE(fs::path(file.path).parent_path().parent_path() ==
                        out / "Vantorell Android Recovery" / "Photo Search" / "General")
                << file.path;
    }
}
