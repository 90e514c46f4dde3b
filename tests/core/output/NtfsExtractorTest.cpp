#include <gtest/gtest.h>

#include <algorithm>

#include "OutputFixture.h"
#include "fsrecovery/ntfs/DataRuns.h"
#include "fsrecovery/ntfs/Lznt1.h"
#include "fsrecovery/ntfs/NtfsExtents.h"
#include "output/FileExtraction.h"
#include "output/StreamWriter.h"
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
        return ExtractNtfsFile(context, {(dir / name).string(), name, size, 2048, 5, 0, true, {}});
    }
    ExtractResult extractStream(const Bytes& record, std::uint64_t size, const std::string& stream,
                                const std::string& name) {
        test::WriteAt(image, 2048 * 512, record);
        auto context = parts.make(state);
        return ExtractNtfsFile(context, {(dir / name).string(), name, size, 2048, 5, 0, true, stream});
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

// Sets a field of the data attribute of a built record (offsets below the
// first sector end, so the update sequence stays sound).
void PatchData(Bytes& record, std::size_t field, std::uint64_t value, std::size_t width) {
    const std::size_t at = FindDataAttribute(record).offset + field;
    for (std::size_t i = 0; i < width; ++i) record[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// "abc" as literals, then a back reference 3 bytes back for 9 bytes: "abc" x 4.
const Bytes kAbcChunk{0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x06, 0x20};

TEST(Lznt1, ChunksStoredChunksAndDamage) {
    Bytes out(3 * 4096, 0xEE);
    auto expanded = DecompressLznt1(kAbcChunk, out);
    ASSERT_TRUE(expanded);
    EXPECT_EQ(*expanded, 12u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 12), "abcabcabcabc");
    EXPECT_TRUE(std::all_of(out.begin() + 12, out.end(), [](std::uint8_t b) { return b == 0; }));

    // A stored chunk of 4,096 bytes, then the compressed one in the next slot.
    Bytes stored{0xFF, 0x3F};
    const Bytes raw = Pattern(4096, 3);
    stored.insert(stored.end(), raw.begin(), raw.end());
    stored.insert(stored.end(), kAbcChunk.begin(), kAbcChunk.end());
    expanded = DecompressLznt1(stored, out);
    ASSERT_TRUE(expanded);
    EXPECT_EQ(*expanded, 4096u + 12u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4096), raw);
    EXPECT_EQ(std::string(out.begin() + 4096, out.begin() + 4108), "abcabcabcabc");

    // Damage: a reference before the chunk's start; a chunk longer than the
    // input; a back reference copying past the output.
    const Bytes hostile[] = {
        {0x02, 0xB0, 0x01, 0x06, 0x20},
        {0xFF, 0xB0, 0x00, 'a', 'b'},
    };
    for (const Bytes& bad : hostile) EXPECT_FALSE(DecompressLznt1(bad, out));
    Bytes small(8);
    EXPECT_FALSE(DecompressLznt1(kAbcChunk, small));
}

TEST(ExtractNtfsFile, CompressedStoredAndSparseUnits) {
    NtfsBench bench;
    // Unit 1: one cluster of LZNT1 and 15 sparse ones; unit 2: 16 clusters
    // stored as they are; unit 3: all sparse.
    test::WriteAt(bench.image, 300ull * 4096, kAbcChunk);
    const Bytes plain = Pattern(16 * 4096, 9);
    test::WriteAt(bench.image, 400ull * 4096, plain);
    const Bytes runs = test::RunList({{1, 300}, {15, test::kSparse}, {16, 100}, {16, test::kSparse}});
    const std::uint64_t size = 3 * 65536 - 10;
    Bytes record = test::MftRecord(1, {test::NonResidentDataAttribute(runs, size)});
    PatchData(record, 12, 0x0001, 2);  // compressed
    PatchData(record, 34, 4, 2);       // units of 2^4 clusters
    const auto result = bench.extract(record, size, "packed.bin");
    EXPECT_EQ(result.outcome, ExtractOutcome::Written) << result.message;
    Bytes expected(size, 0);
    std::copy_n("abcabcabcabc", 12, expected.begin());
    std::copy(plain.begin(), plain.end(), expected.begin() + 65536);
    EXPECT_EQ(test::ReadFileBytes(bench.dir / "packed.bin"), expected);

    // A unit that does not expand is reported, never "written".
    test::WriteAt(bench.image, 300ull * 4096, Bytes{0x02, 0xB0, 0x01, 0x06, 0x20});
    const auto broken = bench.extract(record, size, "broken.bin");
    EXPECT_EQ(broken.outcome, ExtractOutcome::DecodeFailed);
    EXPECT_FALSE(broken.written());
}

TEST(ExtractNtfsFile, PastTheInitializedSizeZerosAndEmptyStreams) {
    NtfsBench bench;
    test::WriteAt(bench.image, 300ull * 4096, Pattern(3 * 4096, 4));
    Bytes record = test::MftRecord(1, {test::NonResidentDataAttribute(test::RunList({{3, 300}}), 10000)});
    PatchData(record, 56, 5000, 8);  // written up to byte 5,000
    const auto result = bench.extract(record, 10000, "init.bin");
    EXPECT_TRUE(result.written()) << result.message;
    Bytes expected = Pattern(3 * 4096, 4);
    expected.resize(10000);
    std::fill(expected.begin() + 5000, expected.end(), 0);
    EXPECT_EQ(test::ReadFileBytes(bench.dir / "init.bin"), expected);

    // A non-resident stream of no clusters at all is an empty file.
    const auto empty =
        bench.extract(test::MftRecord(1, {test::NonResidentDataAttribute(Bytes{0x00}, 0)}), 0, "empty.bin");
    EXPECT_TRUE(empty.written()) << empty.message;
    EXPECT_EQ(std::filesystem::file_size(bench.dir / "empty.bin"), 0u);
}

TEST(ExtractNtfsFile, NamedStreamsAndTheVolumeBound) {
    NtfsBench bench;
    test::WriteAt(bench.image, 300ull * 4096, Pattern(4096, 6));
    const Bytes record = test::MftRecord(1, {test::ResidentDataAttribute(Pattern(20, 1)),
                                             test::NonResidentDataAttribute(test::RunList({{1, 300}}), 3000, "ADS")});
    EXPECT_TRUE(bench.extractStream(record, 3000, "ADS", "file_ADS").written());
    const Bytes cluster = Pattern(4096, 6);
    EXPECT_EQ(test::ReadFileBytes(bench.dir / "file_ADS"), Bytes(cluster.begin(), cluster.begin() + 3000));
    EXPECT_TRUE(bench.extractStream(record, 20, "", "file").written());
    EXPECT_EQ(test::ReadFileBytes(bench.dir / "file"), Pattern(20, 1));
    EXPECT_EQ(bench.extractStream(record, 20, "other", "other").outcome, ExtractOutcome::NoRuns);

    // The volume ends at sector 2,399 (cluster 299): cluster 300 is the next
    // partition's and is never read.
    bench.state.currentParams.endSector = 2399;
    const auto bounded = bench.extractStream(record, 3000, "ADS", "bounded");
    EXPECT_EQ(bounded.outcome, ExtractOutcome::Truncated);
    EXPECT_EQ(std::filesystem::file_size(bench.dir / "bounded"), 0u);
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
