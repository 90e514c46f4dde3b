/*
 * Exercises the partition search that rebuilds lost tables. PartitionSearchWorker reads a disk
 * image cylinder by cylinder in a 255 × 63 geometry. Unless turned off, it then runs an extended
 * pass that covers 1 MiB boundaries, backup boot sectors, the geometry recorded in found boot
 * sectors, and extended boot records. Sectors are judged by TestSearchCandidate and matched
 * against the table's existing entries. New ones are added to the disk's partition row and tree
 * with continued numbering; if none is found, a pseudo partition sized by the disk takes their
 * place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "StorageFixtures.h"
#include "app/DriveView.h"
#include "storage/PartitionSearch.h"
#include "storage/PartitionTable.h"

using namespace vantorell;
using namespace vantorell::test;
using Strings = std::vector<std::string>;

namespace {

// Keeps every progress call, so a test can check the order of the passes and the counter texts.
struct RecordingProgress : ProgressSink {
    std::vector<std::string> totals;
    std::vector<std::string> counters;
    std::vector<std::uint64_t> ranges;
    void progressRange(std::uint64_t t) override { ranges.push_back(t); }
    void counterText(const std::string& t) override { counters.push_back(t); }
    void totalText(const std::string& t) override { totals.push_back(t); }
};

// Only whole cylinders count: kCard's 300,000 sectors / (255 × 63 = 16,065) gives 18, and the
// 10,830 left over make no cylinder in this count.
PartitionSearchRequest RequestFor(const TestDisk& disk, std::uint32_t heads = 255, std::uint32_t spt = 63) {
    PartitionSearchRequest r;
    r.diskNumber = disk.number;
    r.diskItem = disk.item;
    r.heads = heads;
    r.sectorsPerTrack = spt;
    r.cylinders = disk.totalSectors / (static_cast<std::uint64_t>(heads) * spt);
    r.totalSectors = disk.totalSectors;
    return r;
}

// partitionsFound is reset so an earlier search's count does not carry over. The default
// stop_token can never be stopped, so the worker runs to its end on the calling thread.
void Search(TestDisk& disk, ScriptedPrompt& prompt, const PartitionSearchRequest& request, RecordingProgress* seen = nullptr) {
    RecordingProgress local;
    disk.state.partitionsFound = 0;
    PartitionSearchWorker(disk.state, disk.tree, request, std::stop_token{}, seen ? *seen : local, prompt);
}

constexpr std::uint64_t kCard = 300'000;  // sectors: 18 cylinders of 255 x 63

}  // namespace

TEST(PartitionSearch, FindsAWipedTableFat32CardAtSector63) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    TestDisk disk(kCard);
    // --offset 63 places the volume at sector 63; the count of 100,000 is in 1 KiB blocks, so
    // 200,000 sectors.
    ASSERT_EQ(Shell("mkfs.fat -F 32 -S 512 --offset 63 " + disk.image.string() + " 100000 >/dev/null 2>&1"), 0);
    ScriptedPrompt prompt;
    RecordingProgress progress;
    Search(disk, prompt, RequestFor(disk), &progress);
    EXPECT_EQ(disk.childTexts(), (Strings{"Partition - 1 ( FAT32 )"}));
    const PartitionRow& row = disk.state.partitionList[0];
    EXPECT_EQ(row.part[0].startSector, 63u);
    EXPECT_EQ(row.part[0].endSector, 63u + 200000u);  // mkfs.fat counts 1 KiB blocks
    EXPECT_EQ(DriveItemColour(*disk.tree.item(disk.tree.children(disk.item)[0])), kFoundPartitionColour);
    // The found item gets kFoundPartitionColour, and the message counts one new partition on disk
    // 0.
    EXPECT_EQ(prompt.messages, (Strings{"Found 1 more partitions in selected Disk ( Disk - 0 )"}));
    // The cylinder pass first, then the extended pass over the 1 MiB boundaries.
    ASSERT_GE(progress.totals.size(), 2u);
    // The 18 cylinders from RequestFor are counted 0 to 17, hence the counter text 17.
    EXPECT_EQ(progress.totals[0], " / 18 reading");
    EXPECT_EQ(progress.ranges[0], 18u);
    EXPECT_NE(std::find(progress.counters.begin(), progress.counters.end(), "17"), progress.counters.end());
    // Afterwards the found partition is the selection and the search is marked inactive.
    EXPECT_EQ(disk.state.selectionKind, "part");
    EXPECT_EQ(disk.state.partitionSearchActive, 0);
}

TEST(PartitionSearch, NothingFoundGivesThePseudoPartition) {
    TestDisk disk(kCard);
    disk.write(8195, BootSectorBytes("FAT32", 100000));  // on no boundary any tool uses
    ScriptedPrompt prompt;
    Search(disk, prompt, RequestFor(disk));
    // Not found: the pseudo partition over the whole card takes its place.
    EXPECT_EQ(disk.childTexts(), (Strings{"Partition - 1 ( FAT32 )"}));
    // The pseudo partition spans 0 to 300,000 and keeps no colour, which tells it apart from a
    // found one.
    EXPECT_EQ(disk.state.partitionList[0].part[0].startSector, 0u);
    EXPECT_EQ(disk.state.partitionList[0].part[0].endSector, kCard);
    EXPECT_FALSE(DriveItemColour(*disk.tree.item(disk.tree.children(disk.item)[0])).has_value());
    EXPECT_EQ(prompt.messages, (Strings{"No more partitions found in selected Disk ( Disk - 0 )"}));

    // The cylinder pass alone does not look at 1 MiB boundaries.
    TestDisk aligned(kCard);
    // 8,192 is a 4 MiB boundary but no multiple of 16,065, so with extendedPass off it goes unseen
    // and the pseudo partition at 0 remains.
    aligned.write(8192, BootSectorBytes("FAT32", 100000));
    auto request = RequestFor(aligned);
    request.extendedPass = false;
    ScriptedPrompt quiet;
    Search(aligned, quiet, request);
    EXPECT_EQ(aligned.state.partitionList[0].part[0].startSector, 0u);
}

TEST(PartitionSearch, NormalisesGeometryWithoutSixtyThreeSectorsPerTrack) {
    // Already 255 × 63, so the cylinder count is unchanged.
    const SearchGeometry same = NormaliseSearchGeometry(1000, 255, 63);
    EXPECT_EQ(same.cylinders, 1000u);
    // Other geometries are recast to 255 × 63 over the same sectors: 146 × 64 × 32 = 299,008
    // sectors, / 16,065 = 18 cylinders.
    const SearchGeometry g = NormaliseSearchGeometry(146, 64, 32);
    EXPECT_EQ(g.heads, 255u);
    EXPECT_EQ(g.sectorsPerTrack, 63u);
    EXPECT_EQ(g.cylinders, 146u * 64 * 32 / 16065);
    // Past 2 TiB the cylinder count must not wrap.
    const std::uint64_t big = (std::uint64_t{6} << 40) / 512 / (64 * 32);
    EXPECT_EQ(NormaliseSearchGeometry(big, 64, 32).cylinders, big * 64 * 32 / 16065);

    // Cylinder 1 of the normalised geometry: head 1 at sector 16128.
    TestDisk disk(kCard);
    // 16,128 = 16,065 + 63, that is cylinder 1, head 1 in 255 × 63; it is reached only because the
    // 64 × 32 request is normalised.
    disk.write(16128, BootSectorBytes("NTFS", 50000));
    ScriptedPrompt prompt;
    Search(disk, prompt, RequestFor(disk, 64, 32));
    EXPECT_EQ(disk.childTexts(), (Strings{"Partition - 1 ( NTFS )"}));
    EXPECT_EQ(disk.state.partitionList[0].part[0].endSector, 16128u + 50000u);
}

TEST(PartitionSearch, HitTestsAndLengths) {
    struct Case {
        std::vector<std::uint8_t> sector;
        std::optional<std::string> fs;
        std::uint64_t length;
    };
    // Built with 0 sectors, then the 16-bit total at bytes 19 and 20 is set to 0x5000 (low byte
    // first), which is 20,480.
    auto fat16Small = BootSectorBytes("FAT16", 0);
    fat16Small[19] = 0x00;
    fat16Small[20] = 0x50;  // 20480 sectors in the 16-bit field
    // Top bit set: the 32-bit total must be read as unsigned to give 2,415,919,104.
    auto unsigned32 = BootSectorBytes("FAT32", 0x90000000u);
    auto noSignature = BootSectorBytes("FAT32", 10);
    noSignature[511] = 0;
    // Without the trailing signature byte, or for a partition table sector, there is no hit.
    const Case cases[] = {
        {BootSectorBytes("FAT32", 5000), "FAT32", 5000},
        {BootSectorBytes("FAT16", 7000), "FAT16", 7000},
        {BootSectorBytes("NTFS", 0x1'2345'6789ULL), "NTFS", 0x1'2345'6789ULL},
        {fat16Small, "FAT16", 20480},
        {unsigned32, "FAT32", 0x90000000u},
        {noSignature, std::nullopt, 0},
        {TableSector({{0x0C, 63, 100}}), std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto hit = TestSearchCandidate(c.sector);
        ASSERT_EQ(hit.has_value(), c.fs.has_value());
        if (hit) {
            EXPECT_EQ(hit->fsName, *c.fs);
            EXPECT_EQ(hit->lengthSectors, c.length);
        }
    }
}

TEST(PartitionSearch, ListsNoDuplicateAndContinuesNumbering) {
    TestDisk disk(kCard);
    // A table entry for FAT32 at 63 exists before the search, plus an unlisted FAT16 at 32,130 = 2
    // × 16,065.
    disk.write(0, TableSector({{0x0C, 63, 16002}}));
    disk.write(63, BootSectorBytes("FAT32", 16002));
    disk.write(32130, BootSectorBytes("FAT16", 4000));  // cylinder 2, first sector (candidate B)
    WalkPartitionTable(disk.state, disk.tree, 0, disk.totalSectors, disk.item, TablePathKind::Physical);
    ASSERT_EQ(disk.childTexts().size(), 1u);
    ScriptedPrompt prompt;
    Search(disk, prompt, RequestFor(disk));
    // The table's partition is not listed twice, the new one is numbered 2 after it, and the
    // message counts only the new one.
    EXPECT_EQ(disk.childTexts(), (Strings{"Partition - 1 ( FAT32 )", "Partition - 2 ( FAT16 )"}));
    EXPECT_EQ(disk.state.partitionList[0].count, 2);
    EXPECT_EQ(disk.state.partitionList[0].part[1].startSector, 32130u);
    EXPECT_EQ(prompt.messages, (Strings{"Found 1 more partitions in selected Disk ( Disk - 0 )"}));
}

// The table's partitions are not found again: an NTFS volume counts one
// sector less than its partition (its backup boot sector, met as a start of
// its own, is no new volume either), and a table may give a FAT volume more
// room than it takes. A volume at a start of its own is new.
TEST(PartitionSearch, TableEntriesAreMatchedByStartAndFileSystem) {
    TestDisk disk(kCard);
    // The NTFS entry has 16,003 sectors but its boot sector says 16,002, and its backup at 16,065
    // lies on cylinder 1's first sector. The FAT32 entry has 20,000 sectors but its boot sector
    // says 16,065. FAT16 at 48,195 = 3 × 16,065 has no entry.
    disk.write(0, TableSector({{0x07, 63, 16003}, {0x0C, 16128, 20000}}));
    disk.write(63, BootSectorBytes("NTFS", 16002));
    disk.write(63 + 16002, BootSectorBytes("NTFS", 16002));  // the backup, in the partition's last sector
    disk.write(16128, BootSectorBytes("FAT32", 16065));
    disk.write(48195, BootSectorBytes("FAT16", 4000));  // cylinder 3, first sector
    WalkPartitionTable(disk.state, disk.tree, 0, disk.totalSectors, disk.item, TablePathKind::Physical);
    ASSERT_EQ(disk.childTexts().size(), 2u);
    ScriptedPrompt prompt;
    Search(disk, prompt, RequestFor(disk));
    EXPECT_EQ(disk.childTexts(),
              (Strings{"Partition - 1 ( NTFS )", "Partition - 2 ( FAT32 )", "Partition - 3 ( FAT16 )"}));
    EXPECT_EQ(disk.state.partitionList[0].part[2].startSector, 48195u);
    EXPECT_EQ(prompt.messages, (Strings{"Found 1 more partitions in selected Disk ( Disk - 0 )"}));
}

TEST(PartitionSearch, StopsAtTwentySixAndSilentModeOnlySetsTheTarget) {
    TestDisk full(kCard);
    // Twenty-six items fill the disk, so the hit at 63 is not added.
    for (int i = 0; i < 26; ++i)
        full.tree.insert(full.item, DriveItemKind::Partition, "Partition - " + std::to_string(i + 1) + " ( FAT32 )");
    full.write(63, BootSectorBytes("FAT32", 1000));
    ScriptedPrompt prompt;
    Search(full, prompt, RequestFor(full));
    EXPECT_EQ(full.tree.children(full.item).size(), 26u);

    TestDisk silent(kCard);
    silent.write(16128, BootSectorBytes("NTFS", 1000));
    silent.write(32193, BootSectorBytes("FAT32", 1000));
    // Silent mode adds no item and shows no message. It only records a target: here the NTFS
    // volume at 16,128 with 1,000 sectors, ending at 17,128, not the FAT32 one at 32,193.
    silent.state.silentPartitionSearch = true;
    ScriptedPrompt quiet;
    Search(silent, quiet, RequestFor(silent));
    EXPECT_TRUE(silent.childTexts().empty());
    EXPECT_TRUE(quiet.messages.empty());
    EXPECT_EQ(silent.state.target.fsName, "NTFS");
    EXPECT_EQ(silent.state.target.startSector, 16128u);
    EXPECT_EQ(silent.state.target.endSector, 17128u);
}

TEST(PartitionSearch, PseudoPartitionFollowsTheDiskSize) {
    struct Case {
        std::uint64_t sectors;
        const char* label;
        const char* fs;
    };
    // In decimal bytes, 16 GB is 31,250,000 sectors and gets a FAT32 pseudo partition, 64 GB is
    // 125,000,000 and gets an NTFS one, and 1,500 sectors get the Unknown Partition label.
    const Case cases[] = {
        {16ULL * 1000 * 1000 * 1000 / 512, "Partition - 1 ( FAT32 )", "FAT32"},
        {64ULL * 1000 * 1000 * 1000 / 512, "Partition - 1 ( NTFS )", "NTFS"},
        {1500, "Unknown Partition", "Unknown"},
    };
    for (const auto& c : cases) {
        TestDisk disk(c.sectors);
        ScriptedPrompt prompt;
        Search(disk, prompt, RequestFor(disk));
        EXPECT_EQ(disk.childTexts(), (Strings{c.label})) << c.sectors;
        EXPECT_EQ(disk.state.partitionList[0].fsName[0], c.fs);
        EXPECT_EQ(disk.state.partitionList[0].part[0].endSector, c.sectors);
        EXPECT_EQ(disk.state.partitionsFound, 1);
        EXPECT_EQ(prompt.messages, (Strings{"No more partitions found in selected Disk ( Disk - 0 )"}));
        // The pseudo partition's details have seven rows, the sixth being its sector count.
        const auto rows = DriveItemDetailsRows(disk.state, disk.tree, disk.tree.children(disk.item)[0]);
        ASSERT_EQ(rows.size(), 7u);
        EXPECT_EQ(rows[5].value, std::to_string(c.sectors));
    }
}

TEST(PartitionSearch, StopAsksFirstAndBareDiskQueueRuns) {
    TestDisk disk(64ULL * 1000 * 1000 * 1000 / 512);
    ScriptedPrompt no(false);
    std::jthread idle;
    // A jthread that was never started: there is nothing to stop, so the result is false.
    EXPECT_FALSE(StopPartitionSearch(disk.state, idle, no));  // nothing running

    ScriptedPrompt yes(true);
    RecordingProgress progress;
    std::jthread search = StartPartitionSearch(disk.state, disk.tree, RequestFor(disk), progress, yes);
    ScriptedPrompt refuse(false);
    // Answering no asks once, keeps the search running and returns false.
    EXPECT_FALSE(StopPartitionSearch(disk.state, search, refuse));
    EXPECT_EQ(refuse.questions, (Strings{"Do you want to stop searching partition?"}));
    EXPECT_TRUE(StopPartitionSearch(disk.state, search, yes));
    EXPECT_FALSE(search.joinable());
    EXPECT_EQ(disk.state.partitionSearchActive, 0);
    // After the stop, the disk carries the pseudo partition.
    EXPECT_EQ(disk.childTexts().size(), 1u);  // the pseudo partition

    TestDisk bare(kCard, 2);
    bare.write(63, BootSectorBytes("FAT16", 5000));
    // Queued entry: disk 2, 300,000 / 16,065 = 18 cylinders, 255 × 63, its tree item and its size.
    // Running the queue searches the disk and empties the queue.
    bare.state.bareDisks.push_back({2, kCard / 16065, 255, 63, bare.item, kCard});
    ScriptedPrompt prompt;
    RunBareDiskSearches(bare.state, bare.tree, std::stop_token{}, progress, prompt);
    EXPECT_EQ(bare.childTexts(), (Strings{"Partition - 1 ( FAT16 )"}));
    EXPECT_TRUE(bare.state.bareDisks.empty());
    EXPECT_EQ(prompt.messages, (Strings{"Found 1 more partitions in selected Disk ( Disk - 2 )"}));
}

namespace {

// A boot sector that records its geometry (heads at 26, sectors per track at 24).
std::vector<std::uint8_t> BootWithGeometry(const std::string& fs, std::uint64_t sectors, std::uint16_t heads,
                                           std::uint16_t perTrack) {
    auto s = BootSectorBytes(fs, sectors);
    s[24] = static_cast<std::uint8_t>(perTrack);
    s[26] = static_cast<std::uint8_t>(heads);
    return s;
}

struct Found {
    std::string fs;
    std::uint64_t start, end;
    bool operator==(const Found&) const = default;
};

// Reads row 0 of partitionList, the row of a TestDisk built without a disk number.
std::vector<Found> FoundOn(const TestDisk& disk) {
    std::vector<Found> found;
    const PartitionRow& row = disk.state.partitionList[0];
    for (int i = 0; i < row.count; ++i) found.push_back({row.fsName[i], row.part[i].startSector, row.part[i].endSector});
    return found;
}

}  // namespace

TEST(PartitionSearch, ExtendedPassFindsAlignedBackupGeometryAndChainVolumes) {
    struct Case {
        const char* what;
        std::function<void(TestDisk&)> lay;
        std::vector<Found> found;
    };
    const Case cases[] = {
        {"1 MiB", [](TestDisk& d) { d.write(2048, BootSectorBytes("FAT32", 100000)); }, {{"FAT32", 2048, 102048}}},
        {"4 MiB", [](TestDisk& d) { d.write(8192, BootSectorBytes("FAT16", 50000)); }, {{"FAT16", 8192, 58192}}},
        {"16 MiB", [](TestDisk& d) { d.write(32768, BootSectorBytes("NTFS", 60000)); }, {{"NTFS", 32768, 92768}}},
        {"FAT32 boot sector zeroed, backup at +6",
         [](TestDisk& d) { d.write(8192 + 6, BootSectorBytes("FAT32", 70000)); },
         {{"FAT32", 8192, 78192}}},
        {"NTFS boot sector zeroed, backup in its last sector",
         [](TestDisk& d) { d.write(2048 + 100351, BootSectorBytes("NTFS", 100351)); },
         {{"NTFS", 2048, 102399}}},
        {"the geometry a found boot sector records (16 x 63)",
         [](TestDisk& d) {
             // 16 heads × 63 = 1,008 sectors per cylinder, so 52,416 = 52 × 1,008 and 157,311 =
             // 156 × 1,008 + 63. Neither is a multiple of 16,065 or of 2,048.
             d.write(63, BootWithGeometry("FAT16", 52353, 16, 63));
             d.write(52416, BootWithGeometry("FAT16", 52416, 16, 63));      // cylinder 52, first sector
             d.write(157311, BootWithGeometry("FAT16", 52353, 16, 63));     // cylinder 156, head 1
         },
         {{"FAT16", 63, 52416}, {"FAT16", 52416, 104832}, {"FAT16", 157311, 209664}}},
        {"an extended boot record met on a boundary",
         [](TestDisk& d) {
             // 100,352 = 49 × 2,048, a 1 MiB boundary. The first entry is relative to it (100,415
             // to 120,415). The link at base + 50,000 holds an entry relative to itself, so the
             // FAT32 volume sits at 150,352 + 100 = 150,452.
             const std::uint64_t base = 100352;
             d.write(base, TableSector({{0x06, 63, 20000}, {0x05, 50000, 30000}}));
             d.write(base + 63, BootSectorBytes("FAT16", 20000));
             d.write(base + 50000, TableSector({{0x0B, 100, 25000}}));
             d.write(base + 50100, BootSectorBytes("FAT32", 25000));
         },
         {{"FAT16", 100415, 120415}, {"FAT32", 150452, 175452}}},
    };
    // Each case gets a fresh blank card and must end with exactly one message.
    for (const Case& c : cases) {
        TestDisk disk(kCard);
        c.lay(disk);
        ScriptedPrompt prompt;
        Search(disk, prompt, RequestFor(disk));
        EXPECT_EQ(FoundOn(disk), c.found) << c.what;
        EXPECT_EQ(prompt.messages.size(), 1u);
        if (!c.found.empty()) {
            EXPECT_EQ(DriveItemColour(*disk.tree.item(disk.tree.children(disk.item)[0])), kFoundPartitionColour) << c.what;
        }
    }
}

TEST(PartitionSearch, WipedTablesOfPublishedImages) {
    const auto data = SharedTestData();
    if (data.empty()) GTEST_SKIP() << "no shared data";
    struct Case {
        const char* archive;
        const char* unpack;  // $A archive, $I image
        std::uint64_t sectors;
        std::vector<Found> found;
    };
    const Case cases[] = {
        // Six FAT16 volumes of a primary table and an extended chain, on 16 x 63 cylinders.
        {"dftt/1-extend-part.zip", "unzip -p $A 1-extend-part/ext-part-test-2.dd > $I", 312480,
         {{"FAT16", 63, 52416},
          {"FAT16", 52416, 104832},
          {"FAT16", 104832, 157248},
          {"FAT16", 157311, 209664},
          {"FAT16", 209727, 262080},
          {"FAT16", 262143, 312479}}},  // its boot sector counts one sector less than its table entry
        // An SD card: FAT16 at 1 MiB, FAT32 after it.
        {"embedded-sdmmc/disk.img.gz", "gzip -dc $A | cp --sparse=always /dev/stdin $I", 1048576,
         {{"FAT16", 2048, 264192}, {"FAT32", 264192, 1048576}}},
    };
    for (const Case& c : cases) {
        const auto archive = data / c.archive;
        // A missing archive, or a zip without unzip available, skips the case instead of failing
        // it.
        if (!std::filesystem::exists(archive) || (archive.extension() == ".zip" && !HaveTool("unzip"))) continue;
        TestDisk disk(c.sectors);
        std::string unpack = c.unpack;
        unpack.replace(unpack.find("$A"), 2, Quote(archive.string()));
        unpack.replace(unpack.find("$I"), 2, Quote(disk.image.string()));
        ASSERT_EQ(Shell("rm -f " + Quote(disk.image.string()) + " && " + unpack + " 2>/dev/null"), 0) << c.archive;
        // The size check catches an unpack that wrote too little.
        ASSERT_EQ(std::filesystem::file_size(disk.image), c.sectors * 512);
        disk.write(0, std::vector<std::uint8_t>(512, 0));  // the table is gone
        ScriptedPrompt prompt;
        // Default 255 × 63 request: the 16 × 63 volumes of the first image are found through the
        // geometry their boot sectors record.
        Search(disk, prompt, RequestFor(disk));
        EXPECT_EQ(FoundOn(disk), c.found) << c.archive;
    }
}
