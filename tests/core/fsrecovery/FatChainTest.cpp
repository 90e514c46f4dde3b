/*
 * Checks how FollowFatChain turns a first cluster into the list of clusters its FAT entries lead
 * to, for FAT12, FAT16 and FAT32. The cases cover end marks, bad-cluster marks, free entries,
 * loops, and clusters outside the volume. Each case writes its entries into one 512-byte FAT
 * sector at sector 1 of a 1 MiB sparse image and sets parameters of one-sector clusters and a
 * one-sector FAT. A separate test shows that a stop request already made cuts the chain after its
 * first cluster.
 */
#include <gtest/gtest.h>

#include <stop_token>
#include <string>

#include "FatFixture.h"
#include "fsrecovery/fat/FatChain.h"
#include "support/TestSupport.h"

namespace vantorell {
namespace {

// One chain case: the FAT entries to write, the volume's end sector, the cluster to start from and
// the chain FollowFatChain must return.
struct ChainCase {
    const char* what;
    const char* fsName;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // cluster -> FAT entry
    std::uint64_t endSector;                                       // 0: volume end unknown
    std::uint32_t first;
    ClusterChain expected;
};

// Puts one FAT entry into the FAT's first sector.
void SetFatEntry(std::vector<std::uint8_t>& fat, const std::string& fsName, std::uint32_t cluster,
                 std::uint32_t value) {
    // Writes only into the given 512-byte buffer, so FAT32 clusters must stay below 128 and FAT16
    // below 256; the cases use at most 5.
    if (fsName == "FAT12") {
        // Two entries share three bytes: the odd one takes the high 12 bits.
        const std::size_t at = cluster + cluster / 2;
        std::uint16_t both = static_cast<std::uint16_t>(fat[at] | (fat[at + 1] << 8));
        both = (cluster & 1) ? static_cast<std::uint16_t>((both & 0x000F) | (value << 4))
                             : static_cast<std::uint16_t>((both & 0xF000) | (value & 0x0FFF));
        fat[at] = static_cast<std::uint8_t>(both);
        fat[at + 1] = static_cast<std::uint8_t>(both >> 8);
        return;
    }
    // FAT16 and FAT32 entries are stored little-endian at cluster times width; FAT32 cluster 3,
    // for example, takes bytes 12 to 15.
    const std::size_t width = fsName == "FAT16" ? 2 : 4;
    for (std::size_t i = 0; i < width; ++i) fat[cluster * width + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// One end-mark rule for every FAT width: 0xFF8, 0xFFF8 and 0x0FFFFFF8 and up
// end a chain whether or not the volume's end is known; a bad-cluster mark
// ends it as broken; FAT32 entries are read without their top four bits.
TEST(FatChain, EndMarksLoopsAndClustersOutsideTheVolume) {
    const ChainCase cases[] = {
        {"FAT32 end mark 0x0FFFFFFF", "FAT32", {{2, 3}, {3, 0x0FFFFFFF}}, 2048, 2, {2, 3}},
        {"FAT32 end mark 0x0FFFFFF8", "FAT32", {{2, 0x0FFFFFF8}}, 2048, 2, {2}},
        {"0x0FFFFFF8 ends the chain with the volume end unknown", "FAT32", {{2, 0x0FFFFFF8}}, 0, 2, {2}},
        {"FAT32 bad mark 0x0FFFFFF7, volume end unknown", "FAT32", {{2, 0x0FFFFFF7}}, 0, 2, {2}},
        {"the top four bits of a FAT32 entry are ignored", "FAT32", {{2, 0x10000004}}, 2048, 2, {2, 4}},
        {"an end mark with its top bits set", "FAT32", {{2, 3}, {3, 0xFFFFFFF8}}, 0, 2, {2, 3}},
        {"free entry ends", "FAT32", {{2, 0}}, 2048, 2, {2}},
        {"a loop ends", "FAT32", {{2, 3}, {3, 4}, {4, 2}}, 2048, 2, {2, 3, 4}},
        {"a self loop ends", "FAT32", {{5, 5}}, 2048, 5, {5}},
        {"beyond the volume's clusters", "FAT32", {{2, 3}, {3, 5000}}, 2048, 2, {2, 3}},
        {"cluster 1 ends", "FAT32", {{2, 1}}, 2048, 2, {2}},
        {"first cluster outside the volume", "FAT32", {}, 2048, 9000, {}},
        {"first cluster 1", "FAT32", {}, 2048, 1, {}},
        {"FAT16 end mark 0xFFFF", "FAT16", {{2, 3}, {3, 0xFFFF}}, 2048, 2, {2, 3}},
        {"FAT16 end mark 0xFFF8, volume end unknown", "FAT16", {{2, 3}, {3, 0xFFF8}}, 0, 2, {2, 3}},
        {"FAT16 0xFFFE is an end mark", "FAT16", {{2, 0xFFFE}}, 0, 2, {2}},
        {"FAT16 bad mark 0xFFF7", "FAT16", {{2, 0xFFF7}}, 0, 2, {2}},
        {"FAT16 0xFFF6 lies beyond the volume", "FAT16", {{2, 0xFFF6}}, 2048, 2, {2}},
        {"FAT12 chain to its end mark 0xFFF", "FAT12", {{2, 3}, {3, 4}, {4, 0xFFF}}, 2048, 2, {2, 3, 4}},
        {"FAT12 end mark 0xFF8, volume end unknown", "FAT12", {{2, 5}, {5, 0xFF8}}, 0, 2, {2, 5}},
        {"FAT12 bad mark 0xFF7", "FAT12", {{3, 0xFF7}}, 0, 3, {3}},
    };
    for (const ChainCase& c : cases) {
        test::TempDir dir;
        const auto image = dir / "fat.img";
        test::MakeSparseFile(image, 1024 * 1024);
        std::vector<std::uint8_t> fat(512, 0);
        for (const auto& [cluster, value] : c.entries) SetFatEntry(fat, c.fsName, cluster, value);
        // Byte 512 is sector 1, where firstFat points, and spf 1 makes that sector the whole FAT.
        test::WriteAt(image, 512, fat);
        AppState state;
        test::AttachVolume(state, image, c.fsName);
        state.currentParams.fsName = c.fsName;
        state.currentParams.firstFat = 1;
        state.currentParams.spf = 1;
        state.currentParams.spc = 1;
        // With one-sector clusters counted from sector 10, clusters 5000 and 9000 and the FAT16
        // value 0xFFF6 all lie past end sector 2048, so they end the chain or yield nothing in the
        // cases that set 2048.
        state.currentParams.cluster0Start = 10;
        state.currentParams.endSector = c.endSector;
        EXPECT_EQ(FollowFatChain(state, c.first), c.expected) << c.what;
    }
}

TEST(FatChain, StopEndsTheChain) {
    test::TempDir dir;
    const auto image = dir / "fat.img";
    test::MakeSparseFile(image, 1024 * 1024);
    // Byte 512 + 8 is cluster 2's FAT32 entry, set to 3; cluster 3's entry stays zero, so the
    // chain without a stop is 2 then 3.
    test::WriteAt(image, 512 + 8, {3, 0, 0, 0});
    AppState state;
    test::AttachVolume(state, image, "FAT32");
    state.currentParams.fsName = "FAT32";
    state.currentParams.firstFat = 1;
    state.currentParams.spf = 1;
    state.currentParams.spc = 1;
    std::stop_source source;
    source.request_stop();
    // With the stop already requested, only the first cluster is returned, while the same call
    // without a token follows the chain to its end.
    EXPECT_EQ(FollowFatChain(state, 2, source.get_token()), ClusterChain{2});
    EXPECT_EQ(FollowFatChain(state, 2), (ClusterChain{2, 3}));
}

}  // namespace
}  // namespace vantorell
