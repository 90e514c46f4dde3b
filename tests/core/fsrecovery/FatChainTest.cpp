#include <gtest/gtest.h>

#include <stop_token>

#include "FatFixture.h"
#include "fsrecovery/FatChain.h"
#include "support/TestSupport.h"

namespace vantorell {
namespace {

struct ChainCase {
    const char* what;
    bool fat16;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // cluster -> FAT entry
    std::uint64_t endSector;                                       // 0: volume end unknown
    std::uint32_t first;
    ClusterChain expected;
};

TEST(FatChain, EndMarksLoopsAndClustersOutsideTheVolume) {
    const ChainCase cases[] = {
        {"FAT32 end mark 0x0FFFFFFF", false, {{2, 3}, {3, 0x0FFFFFFF}}, 2048, 2, {2, 3}},
        {"0x0FFFFFF8 is no end mark, but lies beyond the volume", false, {{2, 0x0FFFFFF8}}, 2048, 2, {2}},
        {"0x0FFFFFF8 with the volume end unknown: ends at the FAT's end", false, {{2, 0x0FFFFFF8}}, 0, 2,
         {2, 0x0FFFFFF8}},
        {"upper bits not masked", false, {{2, 0x10000004}}, 2048, 2, {2}},
        {"free entry ends", false, {{2, 0}}, 2048, 2, {2}},
        {"a loop ends", false, {{2, 3}, {3, 4}, {4, 2}}, 2048, 2, {2, 3, 4}},
        {"a self loop ends", false, {{5, 5}}, 2048, 5, {5}},
        {"beyond the volume's clusters", false, {{2, 3}, {3, 5000}}, 2048, 2, {2, 3}},
        {"first cluster outside the volume", false, {}, 2048, 9000, {}},
        {"first cluster 1", false, {}, 2048, 1, {}},
        {"FAT16 end mark 0xFFFF", true, {{2, 3}, {3, 0xFFFF}}, 2048, 2, {2, 3}},
        {"FAT16 0xFFFE is a cluster number", true, {{2, 0xFFFE}}, 0, 2, {2, 0xFFFE}},
    };
    for (const ChainCase& c : cases) {
        test::TempDir dir;
        const auto image = dir / "fat.img";
        test::MakeSparseFile(image, 1024 * 1024);
        for (const auto& [cluster, value] : c.entries) {
            const std::size_t width = c.fat16 ? 2 : 4;
            std::vector<std::uint8_t> bytes(width);
            for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
            test::WriteAt(image, 512 + cluster * width, bytes);
        }
        AppState state;
        test::AttachVolume(state, image, c.fat16 ? "FAT16" : "FAT32");
        state.currentParams.fsName = c.fat16 ? "FAT16" : "FAT32";
        state.currentParams.firstFat = 1;
        state.currentParams.spf = 1;
        state.currentParams.spc = 1;
        state.currentParams.cluster0Start = 10;
        state.currentParams.endSector = c.endSector;
        EXPECT_EQ(FollowFatChain(state, c.first), c.expected) << c.what;
    }
}

TEST(FatChain, StopEndsTheChain) {
    test::TempDir dir;
    const auto image = dir / "fat.img";
    test::MakeSparseFile(image, 1024 * 1024);
    test::WriteAt(image, 512 + 8, {3, 0, 0, 0});
    AppState state;
    test::AttachVolume(state, image, "FAT32");
    state.currentParams.fsName = "FAT32";
    state.currentParams.firstFat = 1;
    state.currentParams.spf = 1;
    state.currentParams.spc = 1;
    std::stop_source source;
    source.request_stop();
    EXPECT_EQ(FollowFatChain(state, 2, source.get_token()), ClusterChain{2});
    EXPECT_EQ(FollowFatChain(state, 2), (ClusterChain{2, 3}));
}

}  // namespace
}  // namespace vantorell
