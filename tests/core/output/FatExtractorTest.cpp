/*
 * Tests file extraction from a hand-built FAT volume image. Each test writes patterned clusters
 * and FAT entries into a HandFatVolume, then runs ExtractFatFile through a context from
 * test::ContextParts, or runs BuildFileChain directly. The written file is compared with the bytes
 * expected from those clusters, using FromClusters or Slice. The cases cover choosing between the
 * FAT chain and a contiguous read, falling back to the second FAT, zero sizes, unreadable sectors,
 * a stop request, sizes past the volume end, and refusing to write onto the source.
 */
#include <gtest/gtest.h>

#include "OutputFixture.h"
#include "fsrecovery/fat/FatExtents.h"
#include "output/FileExtraction.h"
#include "storage/DirectReader.h"

namespace vantorell {
namespace {

using test::HandFatVolume;
using test::Pattern;

// Copies `count` bytes starting at `from`; the caller keeps `from + count` within `bytes`.
std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
    return {bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count)};
}

// Expected file content: `size` bytes from the given clusters in order.
std::vector<std::uint8_t> FromClusters(const HandFatVolume& volume, const std::vector<std::vector<std::uint8_t>>& data,
                                       std::size_t size) {
    // Joins the clusters in the order given, which is the order the file's chain visits them.
    std::vector<std::uint8_t> all;
    for (const auto& cluster : data) all.insert(all.end(), cluster.begin(), cluster.end());
    // Cuts the joined bytes to the file size: three 4,096-byte clusters (12,288 bytes) become
    // 10,000. A size larger than the clusters pads with zeros.
    all.resize(size);
    (void)volume;
    return all;
}

TEST(ExtractFatFile, FollowsTheChainOfALiveFile) {
    // 10,000 bytes on 8 sectors per cluster: three clusters, not adjacent.
    HandFatVolume volume(false, 8);
    const std::vector<std::uint32_t> clusters{5, 9, 7};
    std::vector<std::vector<std::uint8_t>> data;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        data.push_back(Pattern(volume.clusterBytes(), static_cast<std::uint8_t>(i + 1)));
        volume.writeCluster(clusters[i], data.back());
    }
    // Decoys where a contiguous read would look.
    volume.writeCluster(6, Pattern(volume.clusterBytes(), 0xEE));
    // Chain 5 -> 9 -> 7, ended by the FAT32 end mark 0x0FFFFFFF. Cluster 6 holds the 0xEE decoy,
    // so following 5 -> 6 -> 7 would fail the comparison.
    volume.setEntry(5, 9);
    volume.setEntry(9, 7);
    volume.setEntry(7, 0x0FFFFFFF);

    test::ContextParts parts;
    auto context = parts.make(volume.state);
    const auto out = volume.dir / "out.bin";
    const auto result = ExtractFatFile(context, {out.string(), "out.bin", 10000, 5, true});
    EXPECT_EQ(result.outcome, ExtractOutcome::Written) << result.message;
    EXPECT_EQ(result.bytesWritten, 10000u);
    // 10,000 bytes are 4,096 from cluster 5, 4,096 from cluster 9 and 1,808 from cluster 7, with
    // patterns 1, 2 and 3.
    EXPECT_EQ(test::ReadFileBytes(out), FromClusters(volume, data, 10000));
}

TEST(BuildFileChain, LengthDecidesBetweenChainAndContiguous) {
    struct Case {
        const char* what;
        bool fat16;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // cluster -> value, first FAT
        // Number of clusters the file size needs.
        std::uint64_t needed;
        std::size_t expectedLength;
    };
    // The chain always keeps its start cluster. It stops at an end mark, a cleared entry, the bad
    // mark 0xFFF7, a cluster outside the volume, or a cluster already visited. It is also cut at
    // needed + 1, for example needed 2 on 10 -> 11 -> 12 -> 13 gives 3. FAT32 values are masked to
    // 28 bits, so 0xF000000B leads to 11.
    const std::vector<Case> cases{
        {"cleared entries of a deleted file", false, {}, 3, 1},
        {"complete FAT32 chain", false, {{10, 11}, {11, 12}, {12, 0x0FFFFFFF}}, 3, 3},
        {"top bits of a FAT32 entry ignored", false, {{10, 0xF000000B}, {11, 0xFFFFFFFF}}, 2, 2},
        {"FAT16 chain ending in 0xFFF8", true, {{10, 15}, {15, 0xFFF8}}, 2, 2},
        {"FAT32 chain ending in 0x0FFFFFF8", false, {{10, 15}, {15, 0x0FFFFFF8}}, 2, 2},
        {"bad-cluster mark", true, {{10, 0xFFF7}}, 2, 1},
        {"longer than the size needs is cut at N + 1", false, {{10, 11}, {11, 12}, {12, 13}, {13, 0x0FFFFFFF}}, 2, 3},
        {"a loop ends where it meets itself", false, {{10, 11}, {11, 10}}, 5, 2},
        {"a cluster beyond the volume ends it", false, {{10, 999999}}, 2, 1},
    };
    for (const auto& c : cases) {
        HandFatVolume volume(c.fat16, 8);
        // The `false` argument writes the first FAT only, matching the field's note.
        for (auto [cluster, value] : c.entries) volume.setEntry(cluster, value, false);
        DirectReader reader;
        ASSERT_TRUE(reader.open(volume.state.deviceMap, volume.state.devicePath));
        const auto chain = BuildFileChain(reader, volume.state.currentParams, 10,
                                          volume.state.currentParams.firstFat, c.needed);
        EXPECT_EQ(chain.size(), c.expectedLength) << c.what;
        // Even with every entry cleared, the start cluster 10 is the chain's first element.
        EXPECT_EQ(chain.front(), 10u) << c.what;
    }
}

TEST(ExtractFatFile, ReadsContiguouslyWhenNoChainFits) {
    struct Case {
        const char* what;
        bool fat16;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> firstFat;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> secondFat;
    };
    const std::vector<Case> cases{
        {"deleted file with cleared entries", false, {}, {}},
        {"FAT16 chain too short for the size", true, {{20, 21}, {21, 0xFFF8}}, {{20, 21}, {21, 0xFFF8}}},
    };
    for (const auto& c : cases) {
        HandFatVolume volume(c.fat16, 4);
        std::vector<std::vector<std::uint8_t>> data;
        for (std::uint32_t i = 0; i < 3; ++i) {
            data.push_back(Pattern(volume.clusterBytes(), static_cast<std::uint8_t>(0x40 + i)));
            volume.writeCluster(20 + i, data.back());
        }
        for (auto [cluster, value] : c.firstFat) volume.setEntry(cluster, value, false);
        // Writes the entry straight into the second FAT's bytes, little-endian, 2 bytes wide on
        // FAT16 and 4 on FAT32. For example, FAT16 cluster 21 lands at secondFat * 512 + 42.
        for (auto [cluster, value] : c.secondFat) {
            std::vector<std::uint8_t> bytes(c.fat16 ? 2 : 4);
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
            test::WriteAt(volume.image, volume.state.currentParams.secondFat * 512 + cluster * bytes.size(), bytes);
        }
        // With 4-sector (2,048-byte) clusters, this is 4,196 bytes and needs three clusters. The
        // FAT16 case's chain 20 -> 21 gives only two in both FATs, so the extraction reads
        // clusters 20, 21 and 22 in a row.
        const std::uint64_t size = 2 * volume.clusterBytes() + 100;
        test::ContextParts parts;
        auto context = parts.make(volume.state);
        const auto out = volume.dir / "deleted.bin";
        const auto result = ExtractFatFile(context, {out.string(), "deleted.bin", size, 20, true});
        EXPECT_EQ(result.outcome, ExtractOutcome::Written) << c.what;
        EXPECT_EQ(test::ReadFileBytes(out), FromClusters(volume, data, size)) << c.what;
    }
}

TEST(ExtractFatFile, UsesTheSecondFatWhenTheFirstIsBroken) {
    HandFatVolume volume(false, 8);
    auto a = Pattern(volume.clusterBytes(), 1), b = Pattern(volume.clusterBytes(), 2);
    volume.writeCluster(30, a);
    volume.writeCluster(40, b);
    // These two calls set 30 -> 40 -> end in both FATs; the call after them then clears cluster 30
    // in the first FAT only.
    volume.setEntry(30, 40);
    volume.setEntry(40, 0x0FFFFFFF);
    // The first FAT now yields a one-cluster chain, too short for 5,000 bytes (two clusters), so
    // the full chain has to come from the second FAT.
    volume.setEntry(30, 0, false);  // the first FAT lost the entry
    test::ContextParts parts;
    auto context = parts.make(volume.state);
    const auto out = volume.dir / "two.bin";
    ASSERT_TRUE(ExtractFatFile(context, {out.string(), "two.bin", 5000, 30, true}).written());
    // 5,000 bytes are all 4,096 of `a` followed by 904 of `b`.
    EXPECT_EQ(test::ReadFileBytes(out), FromClusters(volume, {a, b}, 5000));
}

TEST(ExtractFatFile, SizeZeroRules) {
    HandFatVolume volume(false, 8);
    const auto data = Pattern(volume.clusterBytes(), 9);
    volume.writeCluster(12, data);
    test::ContextParts parts;
    auto context = parts.make(volume.state);
    // A recorded size of 0 with a first cluster: the first 4,096 bytes.
    const auto stand = volume.dir / "zero.bin";
    // 4,096 bytes is one cluster of 8 sectors.
    ASSERT_TRUE(ExtractFatFile(context, {stand.string(), "zero.bin", 0, 12, true}).written());
    EXPECT_EQ(test::ReadFileBytes(stand), Slice(data, 0, 4096));
    // Size 0 and first cluster 0: never allocated, written empty (cluster 0
    // lies in the file system's own tables).
    const auto empty = volume.dir / "empty.bin";
    const auto result = ExtractFatFile(context, {empty.string(), "empty.bin", 0, 0, true});
    EXPECT_TRUE(result.written());
    ASSERT_TRUE(std::filesystem::exists(empty));
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
    // A size with first cluster 0 or 1: nothing of the volume is read, and the
    // empty file is reported cut short, not whole.
    for (const std::uint32_t first : {0u, 1u}) {
        const auto none = volume.dir / ("none" + std::to_string(first) + ".bin");
        const auto cut = ExtractFatFile(context, {none.string(), "none.bin", 5000, first, true});
        EXPECT_EQ(cut.outcome, ExtractOutcome::Truncated) << first;
        EXPECT_FALSE(cut.message.empty());
        EXPECT_EQ(std::filesystem::file_size(none), 0u);
    }
}

TEST(ExtractFatFile, UnreadableSectorsBecomeZerosAndAreReported) {
    HandFatVolume volume(false, 1);
    // cluster0Start is the sector where cluster 0 would lie, so with one sector per cluster,
    // `start` is cluster 50's sector.
    const std::uint64_t start = volume.state.currentParams.cluster0Start + 50;
    std::vector<std::vector<std::uint8_t>> data;
    for (std::uint32_t i = 0; i < 3; ++i) {
        data.push_back(Pattern(512, static_cast<std::uint8_t>(i + 3)));
        volume.writeCluster(50 + i, data.back());
    }
    auto entry = *volume.state.deviceMap.find(volume.state.devicePath);
    // Only cluster 51's sector fails, the middle of the three.
    entry.unreadable = [start](std::uint64_t sector) { return sector == start + 1; };
    volume.state.deviceMap.add(entry);
    test::ContextParts parts;
    auto context = parts.make(volume.state);
    const auto out = volume.dir / "damaged.bin";
    // 1,536 bytes are exactly three 512-byte clusters.
    const auto result = ExtractFatFile(context, {out.string(), "damaged.bin", 1536, 50, true});
    EXPECT_EQ(result.unreadableSectors, 1u);
    EXPECT_FALSE(result.message.empty());
    // The expected output is cluster 50's bytes, 512 zeros in place of cluster 51, then cluster
    // 52's bytes.
    std::vector<std::uint8_t> expected = data[0];
    expected.insert(expected.end(), 512, 0);
    expected.insert(expected.end(), data[2].begin(), data[2].end());
    EXPECT_EQ(test::ReadFileBytes(out), expected);
}

TEST(ExtractFatFile, StopAndSkipKeepWhatWasWritten) {
    HandFatVolume volume(false, 8);
    volume.writeCluster(2, Pattern(volume.clusterBytes() * 4, 5));
    test::ContextParts parts;
    auto context = parts.make(volume.state);
    // The stop is requested before extraction starts.
    parts.job.requestStop();
    const auto out = volume.dir / "stopped.bin";
    const auto result = ExtractFatFile(context, {out.string(), "stopped.bin", 16000, 2, true});
    EXPECT_EQ(result.outcome, ExtractOutcome::Stopped);
    // The output file is still created, with nothing in it.
    EXPECT_EQ(std::filesystem::file_size(out), 0u);
    EXPECT_FALSE(parts.job.skipFile);
}

TEST(ExtractFatFile, ARunPastTheVolumeEndIsCutNotInvented) {
    // 2,048 sectors of 512 bytes make a 1 MiB volume.
    HandFatVolume volume(false, 8, 2048);
    test::ContextParts parts;
    auto context = parts.make(volume.state);
    const auto out = volume.dir / "huge.bin";
    // A hostile entry: 4 GiB - 1 from a cluster near the end of a 1 MiB volume.
    const auto result = ExtractFatFile(context, {out.string(), "huge.bin", 0xFFFFFFFFu, 200, true});
    EXPECT_EQ(result.outcome, ExtractOutcome::Truncated);
    // The output is bounded by the volume's 1,048,576 bytes, not by the recorded size.
    EXPECT_LT(std::filesystem::file_size(out), 1u << 20);
}

TEST(ExtractFatFile, NeverWritesOntoTheSource) {
    HandFatVolume volume(false, 8);
    volume.writeCluster(2, Pattern(4096, 1));
    const auto before = test::ReadFileBytes(volume.image);
    test::ContextParts parts;
    // The guard is built from the same device map that holds the image.
    parts.guard = SourceGuard(volume.state.deviceMap);
    auto context = parts.make(volume.state);
    const auto link = volume.dir / "link.img";
    std::filesystem::create_symlink(volume.image, link);
    // The image path is refused both by its own name and through a symlink to it.
    for (const auto& target : {volume.image, link}) {
        const auto result = ExtractFatFile(context, {target.string(), "volume.img", 4096, 2, false});
        EXPECT_EQ(result.outcome, ExtractOutcome::RefusedSource) << target;
    }
    // The image is byte for byte unchanged after both attempts.
    EXPECT_EQ(test::ReadFileBytes(volume.image), before);
}

}  // namespace
}  // namespace vantorell

namespace vantorell {
namespace {

TEST(ExtractFatFile, FragmentedFat16FileEndingIn0xFFF8FollowsItsChain) {
    HandFatVolume volume(true, 4);
    auto a = Pattern(volume.clusterBytes(), 1), b = Pattern(volume.clusterBytes(), 2);
    volume.writeCluster(20, a);
    volume.writeCluster(21, Pattern(volume.clusterBytes(), 0xEE));
    volume.writeCluster(30, b);
    volume.setEntry(20, 30);
    // 0xFFF8 is a FAT16 end mark, so the chain is 20 -> 30.
    volume.setEntry(30, 0xFFF8);
    test::ContextParts parts;
    auto context = parts.make(volume.state);
    const auto out = volume.dir / "frag.bin";
    ASSERT_TRUE(ExtractFatFile(context, {out.string(), "frag.bin", 3000, 20, true}).written());
    // 3,000 bytes need two 2,048-byte clusters, and the chain supplies both. A contiguous read
    // would take the 0xEE decoy in cluster 21; instead the file is 2,048 bytes of `a` and 952 of
    // `b`.
    EXPECT_EQ(test::ReadFileBytes(out), FromClusters(volume, {a, b}, 3000));
}

}  // namespace
}  // namespace vantorell
