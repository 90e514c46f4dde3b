/*
 * Writes hand-made boot sectors into a 4 MiB sparse image at sector 100 and checks
 * ComputeFatParams on them. The cases cover which layouts it accepts, the cluster-0 start it
 * derives, the FAT32 fall back to the backup boot sector six sectors on, and, when a case writes
 * no 0xF8 media byte, the check of the boot values against the volume. Each case starts with a
 * stale folder row and a stale cluster0Start. This shows that the folder table is emptied every
 * time while the parameters change only on success.
 */
#include <gtest/gtest.h>

#include <functional>

#include "FatFixture.h"
#include "app/AppState.h"
#include "fsrecovery/fat/FatParams.h"
#include "support/TestSupport.h"

namespace vantorell {
namespace {

std::vector<std::uint8_t> Le(std::uint64_t value, std::size_t width) {
    std::vector<std::uint8_t> bytes(width);
    // Little-endian, lowest byte first, as the boot sector stores its fields.
    for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

struct Boot {
    // With these defaults, FAT16 has 512 root entries, which take 32 sectors, and two FATs of 20
    // sectors each after 4 reserved sectors.
    std::uint8_t spc = 4;
    std::uint16_t reserved = 4;
    std::uint16_t rootEntries = 512;
    std::uint32_t spf = 20;
    std::uint32_t rootCluster = 2;
    bool signature = true;
    // With a total: the rest of a formatter's fields too (512-byte sectors,
    // two FATs, media 0xF8, the total of sectors).
    std::uint32_t total = 0;
};

// Writes a boot sector at `sector` of the image (FAT16 or FAT32 layout).
void WriteBoot(const std::filesystem::path& image, std::uint64_t sector, bool fat32, const Boot& b) {
    // Writes the standard boot-sector fields at their byte offsets: 11 bytes per sector, 13
    // sectors per cluster, 14 reserved, 16 FAT count, 17 root entries, 19/32 total, 21 media,
    // 22/36 sectors per FAT, 44 root cluster. Fields not written stay as the image held them.
    const std::uint64_t at = sector * 512;
    test::WriteAt(image, at + 13, {b.spc});
    test::WriteAt(image, at + 14, Le(b.reserved, 2));
    test::WriteAt(image, at + 17, Le(fat32 ? 0 : b.rootEntries, 2));
    if (fat32) {
        test::WriteAt(image, at + 36, Le(b.spf, 4));
        test::WriteAt(image, at + 44, Le(b.rootCluster, 4));
    } else {
        test::WriteAt(image, at + 22, Le(b.spf, 2));
    }
    if (b.total != 0) {
        test::WriteAt(image, at + 11, Le(512, 2));
        test::WriteAt(image, at + 16, {2});
        test::WriteAt(image, at + 21, {0xF8});
        // The 16-bit total only holds up to 0xFFFF, and FAT32 always uses the 32-bit one.
        if (fat32 || b.total > 0xFFFF) test::WriteAt(image, at + 32, Le(b.total, 4));
        else test::WriteAt(image, at + 19, Le(b.total, 2));
    }
    test::WriteAt(image, at + 510, b.signature ? std::vector<std::uint8_t>{0x55, 0xAA} : std::vector<std::uint8_t>{0, 0});
}

void MarkFat(const std::filesystem::path& image, std::uint64_t sector) {
    // Puts the 0xF8 media byte and fill at the start of a FAT. The cases mark reserved + spf,
    // which is the second FAT.
    test::WriteAt(image, sector * 512, {0xF8, 0xFF, 0xFF});
}

TEST(FatParams, BootSectorChecksAndTheFat32Backup) {
    struct Case {
        const char* what;
        bool fat32;
        std::function<void(const std::filesystem::path&)> build;
        bool ok;
        std::uint64_t cluster0Start;
    };
    const std::uint64_t s = 100;  // the volume starts at sector 100 of the image
    // For FAT16 intact, the data starts after 4 reserved sectors, 2×20 FAT sectors and 32 root
    // sectors. Cluster 0 lies two clusters (2×4 sectors) earlier, since data clusters are numbered
    // from 2, so s + 4 + 40 + 32 − 8 = 168. FAT32 has no root region: s + 32 + 40 − 8.
    const Case cases[] = {
        {"FAT16 intact", false,
         [&](const auto& img) { WriteBoot(img, s, false, {}); MarkFat(img, s + 4 + 20); }, true,
         s + 4 + 40 + 32 - 8},
        {"FAT16 without signature", false,
         [&](const auto& img) { Boot b; b.signature = false; WriteBoot(img, s, false, b); MarkFat(img, s + 24); },
         false, 0},
        {"FAT16 second FAT without 0xF8", false, [&](const auto& img) { WriteBoot(img, s, false, {}); }, false, 0},
        {"FAT16 zero sectors per cluster", false,
         [&](const auto& img) { Boot b; b.spc = 0; WriteBoot(img, s, false, b); MarkFat(img, s + 24); }, false, 0},
        {"FAT16 zero reserved sectors", false,
         [&](const auto& img) { Boot b; b.reserved = 0; WriteBoot(img, s, false, b); MarkFat(img, s + 20); }, false, 0},
        {"FAT16 FAT beyond the volume", false,
         [&](const auto& img) { Boot b; b.spf = 60000; WriteBoot(img, s, false, b); }, false, 0},
        {"FAT32 intact", true,
         [&](const auto& img) { Boot b; b.reserved = 32; WriteBoot(img, s, true, b); MarkFat(img, s + 52); }, true,
         s + 32 + 40 - 8},
        {"FAT32 primary without signature: the backup", true,
         [&](const auto& img) {
             Boot b; b.reserved = 32; b.signature = false; WriteBoot(img, s, true, b);
             b.signature = true; WriteBoot(img, s + 6, true, b); MarkFat(img, s + 52);
         }, true, s + 32 + 40 - 8},
        {"FAT32 primary fails the FAT check: the backup's values", true,
         [&](const auto& img) {
             // With 30 reserved sectors, the primary's second FAT would be at s + 50, which is
             // unmarked. The backup's 32 points to the marked s + 52.
             Boot b; b.reserved = 30; WriteBoot(img, s, true, b);
             b.reserved = 32; WriteBoot(img, s + 6, true, b); MarkFat(img, s + 52);
         }, true, s + 32 + 40 - 8},
        // The media byte at the FATs' start damaged (a FAT filled with 0xFF,
        // or zeroed): the boot sector's values decide.
        {"FAT16 media byte damaged, values fit the volume", false,
         [&](const auto& img) { Boot b; b.total = 8000; b.spc = 1; b.spf = 40; WriteBoot(img, s, false, b); }, true,
         s + 4 + 80 + 32 - 2},
        {"FAT16 media byte damaged, FAT too small for the clusters", false,
         [&](const auto& img) { Boot b; b.total = 8000; b.spc = 1; WriteBoot(img, s, false, b); }, false, 0},
        {"FAT32 media byte damaged, values fit the volume", true,
         [&](const auto& img) {
             Boot b; b.reserved = 32; b.spf = 40; b.total = 8000; WriteBoot(img, s, true, b);
             test::WriteAt(img, (s + 32) * 512, std::vector<std::uint8_t>(512, 0xFF));
             // The first sector of each FAT, at s + 32 and s + 32 + 40, is filled with 0xFF, so no
             // media byte is found.
             test::WriteAt(img, (s + 72) * 512, std::vector<std::uint8_t>(512, 0xFF));
         }, true, s + 32 + 80 - 8},
        {"FAT32 media byte damaged, volume larger than its partition", true,
         [&](const auto& img) { Boot b; b.reserved = 32; b.spf = 200; b.total = 100000; WriteBoot(img, s, true, b); },
         false, 0},
        {"FAT32 media byte damaged, root cluster past the clusters", true,
         [&](const auto& img) {
             // With spc 4, 8000 − 32 − 80 leaves 7888 sectors, about 1972 clusters, so root
             // cluster 5000 lies beyond them.
             Boot b; b.reserved = 32; b.spf = 40; b.total = 8000; b.rootCluster = 5000; WriteBoot(img, s, true, b);
         }, false, 0},
        {"FAT32 neither", true,
         [&](const auto& img) { Boot b; b.reserved = 32; WriteBoot(img, s, true, b); WriteBoot(img, s + 6, true, b); },
         false, 0},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const auto image = dir / "volume.img";
        // Each case gets a fresh image, so nothing from an earlier case is found.
        test::MakeSparseFile(image, 4 * 1024 * 1024);
        c.build(image);
        AppState state;
        test::AttachVolume(state, image, c.fat32 ? "FAT32" : "FAT16");
        // AttachVolume starts the target at sector 0; the volume here begins at sector 100.
        state.target.startSector = s;
        state.tables.folder.appendRow("stale");
        state.computedParams.cluster0Start = 12345;
        EXPECT_EQ(ComputeFatParams(state), c.ok) << c.what;
        EXPECT_EQ(state.tables.folder.rowCount(), 0u) << c.what;
        // On failure computedParams keeps the stale 12345, so nothing partial is stored.
        EXPECT_EQ(state.computedParams.cluster0Start, c.ok ? c.cluster0Start : 12345u) << c.what;
        if (c.ok) {
            EXPECT_EQ(state.computedParams.fsName, c.fat32 ? "FAT32" : "FAT16") << c.what;
        }
    }
}

}  // namespace
}  // namespace vantorell
