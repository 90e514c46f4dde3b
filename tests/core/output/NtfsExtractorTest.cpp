#include <gtest/gtest.h>

#include "OutputFixture.h"
#include "fsrecovery/ntfs/DataRuns.h"
#include "output/NtfsExtractor.h"
#include "support/NtfsImageBuilder.h"

namespace vantorell {
namespace {

using test::Bytes;
using test::Pattern;

// A named data attribute (skipped by the search) of exactly `bytes` bytes,
// to push the unnamed one to a chosen offset.
Bytes Filler(std::size_t bytes) {
    for (std::size_t n = 0; n < bytes; ++n) {
        Bytes attribute = test::ResidentDataAttribute(Bytes(n, 0x55), "s");
        if (attribute.size() == bytes) return attribute;
    }
    ADD_FAILURE() << "no filler of " << bytes << " bytes";
    return {};
}

// An image with 8 sectors per cluster from sector 0; records are put at
// sector 2048 (cluster 256) and up.
struct NtfsBench {
    test::TempDir dir;
    std::filesystem::path image = dir / "ntfs.img";
    AppState state;
    test::ContextParts parts;

    NtfsBench() {
        test::MakeSparseFile(image, 4 << 20);
        test::AttachVolume(state, image, "NTFS");
        state.currentParams.fsName = "NTFS";
        state.currentParams.spc = 8;
        state.currentParams.cluster0Start = 0;
        state.currentParams.sectorsPerMftRecord = 2;
    }
    ExtractResult extract(const Bytes& record, std::uint64_t size, const std::string& name) {
        test::WriteAt(image, 2048 * 512, record);
        auto context = parts.make(state);
        return ExtractNtfsFile(context, {(dir / name).string(), name, size, 2048, 5, 0, true});
    }
};

TEST(ExtractNtfsFile, ResidentDataAndWhereItMustFit) {
    NtfsBench bench;
    const Bytes value = Pattern(300, 7);
    Bytes filler = Filler(352 - 56);
    const Bytes record = test::MftRecord(1, {filler, test::ResidentDataAttribute(value)});
    ASSERT_EQ(FindDataAttribute(record).offset, 352u);
    const auto result = bench.extract(record, 300, "resident.bin");
    EXPECT_EQ(result.outcome, ExtractOutcome::Written) << result.message;
    EXPECT_EQ(test::ReadFileBytes(bench.dir / "resident.bin"), value);

    // At offset 800 the 300 bytes cannot lie inside the record: no file.
    Bytes far = test::MftRecord(1, {Filler(800 - 56), test::ResidentDataAttribute(Bytes(8, 1))});
    ASSERT_EQ(FindDataAttribute(far).offset, 800u);
    far[800 + 16] = 300 & 0xFF;
    far[800 + 17] = 300 >> 8;
    const auto farResult = bench.extract(far, 300, "far.bin");
    EXPECT_EQ(farResult.outcome, ExtractOutcome::DoesNotFit);
    EXPECT_FALSE(std::filesystem::exists(bench.dir / "far.bin"));

    // A resident value of 0 bytes is an empty file.
    const auto empty = bench.extract(test::MftRecord(1, {test::ResidentDataAttribute({})}), 0, "empty.bin");
    EXPECT_TRUE(empty.written());
    EXPECT_EQ(std::filesystem::file_size(bench.dir / "empty.bin"), 0u);
}

TEST(ExtractNtfsFile, RecordWithoutUnnamedDataGivesAnEmptyFile) {
    NtfsBench bench;
    const Bytes record = test::MftRecord(1, {test::ResidentDataAttribute(Pattern(40, 1), "stream")});
    const auto result = bench.extract(record, 40, "nodata.bin");
    EXPECT_TRUE(result.written());
    ASSERT_TRUE(std::filesystem::exists(bench.dir / "nodata.bin"));
    EXPECT_EQ(std::filesystem::file_size(bench.dir / "nodata.bin"), 0u);
}

TEST(ExtractNtfsFile, UnreadableRecordWritesNothing) {
    NtfsBench bench;
    auto entry = *bench.state.deviceMap.find(bench.state.devicePath);
    entry.unreadable = [](std::uint64_t sector) { return sector == 2049; };
    bench.state.deviceMap.add(entry);
    const auto result = bench.extract(test::MftRecord(1, {test::ResidentDataAttribute(Pattern(10, 1))}), 10, "x");
    EXPECT_EQ(result.outcome, ExtractOutcome::RecordUnreadable);
    EXPECT_FALSE(std::filesystem::exists(bench.dir / "x"));
}

TEST(DecodeDataRuns, SignedOffsetsOfLaterRuns) {
    // First run: offset bytes 0x00 0x10 (4,096); second: offset byte 0xF0 (-16).
    const Bytes runs{0x21, 0x01, 0x00, 0x10, 0x11, 0x01, 0xF0, 0x00};
    const auto decoded = DecodeDataRuns(runs);
    ASSERT_EQ(decoded.runs.size(), 2u);
    EXPECT_EQ(decoded.runs[0].startCluster, 4096u);
    EXPECT_EQ(decoded.runs[1].startCluster, 4080u);
}

TEST(ExtractNtfsFile, NonResidentDataThroughItsRuns) {
    NtfsBench bench;
    // Two runs, the second before the first on disk, and a sparse run between.
    const Bytes first = Pattern(2 * 4096, 1), second = Pattern(4096, 2);
    test::WriteAt(bench.image, 300ull * 4096, first);
    test::WriteAt(bench.image, 290ull * 4096, second);
    const std::uint64_t size = 2 * 4096 + 4096 + 4096 - 100;
    const Bytes runList = test::RunList({{2, 300}, {1, test::kSparse}, {1, -10}});
    const auto result = bench.extract(test::MftRecord(1, {test::NonResidentDataAttribute(runList, size)}), size, "runs.bin");
    EXPECT_EQ(result.outcome, ExtractOutcome::Written) << result.message;
    Bytes expected = first;
    expected.insert(expected.end(), 4096, 0);
    expected.insert(expected.end(), second.begin(), second.end() - 100);
    EXPECT_EQ(test::ReadFileBytes(bench.dir / "runs.bin"), expected);

    // Size 0 stands for the first 4,096 bytes.
    const auto zero = bench.extract(test::MftRecord(1, {test::NonResidentDataAttribute(runList, 0)}), 0, "zero.bin");
    EXPECT_TRUE(zero.written());
    EXPECT_EQ(test::ReadFileBytes(bench.dir / "zero.bin"), Bytes(first.begin(), first.begin() + 4096));
}

TEST(ExtractNtfsFile, HostileRunsEndTheFile) {
    NtfsBench bench;
    // A run far past the end of the 4 MiB image, and a run list of nothing.
    const Bytes far = test::RunList({{1000000, 1ll << 40}});
    const auto result =
        bench.extract(test::MftRecord(1, {test::NonResidentDataAttribute(far, 1ull << 40)}), 1ull << 40, "far.bin");
    EXPECT_EQ(result.outcome, ExtractOutcome::Truncated);
    EXPECT_EQ(std::filesystem::file_size(bench.dir / "far.bin"), 0u);
    const auto none =
        bench.extract(test::MftRecord(1, {test::NonResidentDataAttribute(Bytes{0x00}, 4096)}), 4096, "none.bin");
    EXPECT_EQ(none.outcome, ExtractOutcome::NoRuns);
    EXPECT_FALSE(std::filesystem::exists(bench.dir / "none.bin"));
}

}  // namespace
}  // namespace vantorell

namespace vantorell {
namespace {

// A sparse run claiming 2^48 clusters (and a size to match) writes no more
// zeros than the volume holds.
TEST(ExtractNtfsFile, SparseRunsAreBoundedByTheVolume) {
    NtfsBench bench;
    const Bytes data = test::Pattern(4096, 3);
    test::WriteAt(bench.image, 300ull * 4096, data);
    const std::uint64_t huge = 1ull << 60;
    const Bytes runList = test::RunList({{1, 300}, {1ull << 48, test::kSparse}});
    const auto result =
        bench.extract(test::MftRecord(1, {test::NonResidentDataAttribute(runList, huge)}), huge, "sparse.bin");
    EXPECT_EQ(result.outcome, ExtractOutcome::Truncated) << result.message;
    EXPECT_NE(result.message.find("sparse runs are larger than its volume"), std::string::npos) << result.message;
    const auto written = std::filesystem::file_size(bench.dir / "sparse.bin");
    EXPECT_GE(written, 4096u);
    EXPECT_LE(written, 4096u + (4u << 20));  // the 4 MiB image

    // Sparse runs within the volume are written whole.
    const Bytes fits = test::RunList({{1, 300}, {16, test::kSparse}});
    const auto small = bench.extract(test::MftRecord(1, {test::NonResidentDataAttribute(fits, 17 * 4096)}), 17 * 4096,
                                     "fits.bin");
    EXPECT_EQ(small.outcome, ExtractOutcome::Written) << small.message;
    EXPECT_EQ(std::filesystem::file_size(bench.dir / "fits.bin"), 17u * 4096);
}

}  // namespace
}  // namespace vantorell
