/*
 * Tests that OpenFileSystem reads FAT16, exFAT and NTFS volumes held in memory, that
 * ProbeFileSystem tells a file system from one boot sector, and that CopyExtents stays inside its
 * volume and its size. Each volume test puts the image bytes in a MemorySectorSource and registers
 * it through SourceDevice so a DirectReader can open it. It then lists one folder through the
 * FileSystem and copies each file's extents into a temporary file with Copy, comparing the result
 * byte for byte. MeasureExtents is checked against a real CopyExtents case by case, so the end and
 * the byte count it works out without reading must match the copy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FatFixture.h"
#include "fsrecovery/exfat/ExfatParams.h"
#include "fsrecovery/fat/FatParams.h"
#include "output/CopyExtents.h"
#include "fsrecovery/FileSystem.h"
#include "output/OutputFile.h"
#include "storage/DirectReader.h"
#include "support/ExfatImageBuilder.h"
#include "support/NtfsImageBuilder.h"
#include "support/TestSupport.h"

namespace vantorell {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each file below passes its own seed, and the same seed always yields the same bytes, so expected
// contents can be rebuilt at will.
Bytes Pattern(std::size_t bytes, std::uint32_t seed) { return test::ExfatImageBuilder::Pattern(bytes, seed); }

// A source as the device "\\.\PhysicalDrive0" of a map of its own.
struct SourceDevice {
    // Shared with the map's entry; tests also read sectorCount from it to size the volume range.
    std::shared_ptr<SectorSource> source;
    DeviceMap map;
    // Declared after map, so it is destroyed before the map it was opened on.
    DirectReader reader;

    explicit SourceDevice(std::shared_ptr<SectorSource> s) : source(std::move(s)) {
        DeviceEntry entry;
        entry.systemPath = PhysicalDrivePath(0);
        entry.source = source;
        map.add(entry);
        // A failed open is only recorded as a failure: construction goes on, and later reads
        // through reader show the problem.
        EXPECT_TRUE(reader.open(map, entry.systemPath));
    }
};

// Copies the runs into a file and gives back its bytes and the outcome.
struct Copied {
    CopyOutcome outcome;
    Bytes bytes;
};
// Every call writes into a fresh TempDir that is removed at return, so cases never see each
// other's output; hooks default to none.
Copied Copy(SourceDevice& device, const ExtentList& extents, std::uint64_t size, SectorRange volume,
            const CopyHooks& hooks = {}) {
    test::TempDir dir;
    const auto path = dir / "out.bin";
    OutputFile file;
    EXPECT_TRUE(file.open(path.string(), SourceGuard{}));
    Copied copied;
    copied.outcome = CopyExtents(device.reader, extents, size, volume, file, hooks);
    // Closed before ReadFileBytes so the bytes read back are the finished file.
    EXPECT_TRUE(file.close());
    copied.bytes = test::ReadFileBytes(path);
    return copied;
}

// Returns the first entry whose name matches exactly, or nullptr; the pointer is into entries and
// is valid only while that vector lives.
const FsEntry* Find(const std::vector<FsEntry>& entries, const std::string& name) {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const FsEntry& e) { return e.name == name; });
    return it == entries.end() ? nullptr : &*it;
}

// What a file system shows of one volume held in memory: a folder with a
// file and a deleted file, each read back whole through its extents.
void CheckVolume(FileSystem& fs, SourceDevice& device, SectorRange range, const std::string& folderName,
                 const std::vector<std::pair<std::string, Bytes>>& files, const std::string& deletedName) {
    // The folder is looked up only among the root's direct child folders, so folderName must sit
    // at the top level.
    const std::vector<FsEntry> folders = fs.childFolders(fs.root());
    const FsEntry* folder = Find(folders, folderName);
    // A fatal failure here returns from CheckVolume only; the calling test goes on to its own
    // checks.
    ASSERT_NE(folder, nullptr) << folderName;
    EXPECT_TRUE(folder->folder);
    const std::vector<FsEntry> entries = fs.list(*folder);
    for (const auto& [name, data] : files) {
        const FsEntry* file = Find(entries, name);
        ASSERT_NE(file, nullptr) << name;
        EXPECT_FALSE(file->folder);
        // Exactly the named file must be marked deleted; passing "" as deletedName expects no
        // deleted file at all.
        EXPECT_EQ(file->deleted, name == deletedName) << name;
        EXPECT_EQ(file->size, data.size()) << name;
        EXPECT_FALSE(file->date.empty());
        const ExtentList extents = fs.extents(*file);
        // The runs must add up to the file's size exactly, so a last cluster is cut to the bytes
        // the file uses rather than counted whole.
        EXPECT_EQ(extents.bytes(), data.size()) << name;
        // The file's own size bounds the copy, and the range is the whole image, so CopyEnd::Done
        // means every run lay inside it.
        const Copied copied = Copy(device, extents, file->size, range);
        EXPECT_EQ(copied.outcome.end, CopyEnd::Done) << name;
        EXPECT_TRUE(copied.bytes == data) << name;
    }
}

TEST(FileSystem, FatVolumeInMemory) {
    test::TempDir dir;
    const auto image = dir / "fat16.img";
    ASSERT_TRUE(test::MakeFatImage(image, 16, 32));
    const Bytes kept = Pattern(10000, 1), gone = Pattern(5000, 2);
    // Each source file is made sparse at its full length, then filled from offset 0, before mtools
    // copies it into the image.
    for (const auto& [name, data] : {std::pair{"kept.bin", &kept}, std::pair{"gone.bin", &gone}}) {
        test::MakeSparseFile(dir / name, data->size());
        test::WriteAt(dir / name, 0, *data);
    }
    // The "-i <image> " prefix points every following mtools command at this image.
    const std::string i = "-i " + test::Quote(image.string()) + " ";
    ASSERT_EQ(test::Mtools("mmd " + i + "::/Photos"), 0);
    ASSERT_EQ(test::Mtools("mcopy " + i + test::Quote((dir / "kept.bin").string()) + " ::/Photos/kept.bin"), 0);
    // A long name: a deleted entry keeps it, its short name loses its first letter.
    ASSERT_EQ(test::Mtools("mcopy " + i + test::Quote((dir / "gone.bin").string()) + " " +
                           test::Quote("::/Photos/Gone File.bin")),
              0);
    // Once the entry is deleted, CheckVolume still expects its full bytes back through its
    // extents.
    ASSERT_EQ(test::Mtools("mdel " + i + test::Quote("::/Photos/Gone File.bin")), 0);

    AppState state;
    test::AttachVolume(state, image, "FAT16");
    // Fills state.computedParams from the attached image; those parameters are what OpenFileSystem
    // is given below.
    ASSERT_TRUE(ComputeFatParams(state));
    SourceDevice device(std::make_shared<MemorySectorSource>(test::ReadFileBytes(image)));
    // The range is inclusive: an image of 100 sectors gives {0, 99}.
    const SectorRange range{0, device.source->sectorCount() - 1};
    VolumeParams params = state.computedParams;
    const auto fs = OpenFileSystem({*device.source, params, range});
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->kind(), FsKind::Fat16);
    // Parameters that name no file system: the boot sector tells.
    VolumeParams unnamed = params;
    // With no usable name in the parameters, OpenFileSystem has to recognise FAT16 by itself.
    unnamed.fsName = "Unknown";
    const auto probed = OpenFileSystem({*device.source, unnamed, range});
    ASSERT_NE(probed, nullptr);
    EXPECT_EQ(probed->kind(), FsKind::Fat16);
    EXPECT_NE(Find(probed->childFolders(probed->root()), "Photos"), nullptr);
    const std::vector<FsEntry> rootFolders = fs->childFolders(fs->root());
    const FsEntry* photos = Find(rootFolders, "Photos");
    ASSERT_NE(photos, nullptr);
    // The folder entry carries its upper-case short name beside the long name.
    EXPECT_EQ(photos->shortName, "PHOTOS");
    CheckVolume(*fs, device, range, "Photos", {{"kept.bin", kept}, {"Gone File.bin", gone}}, "Gone File.bin");
    const std::vector<FsEntry> inPhotos = fs->list(*photos);
    ASSERT_NE(Find(inPhotos, "Gone File.bin"), nullptr);
    // Compared from the second character on, so the check holds whatever the first character
    // became.
    EXPECT_EQ(Find(inPhotos, "Gone File.bin")->shortName.substr(1), "ONEFI~1.BIN");
}

TEST(FileSystem, ExfatVolumeInMemory) {
    test::ExfatImageBuilder builder(16384, 8);
    const std::uint32_t folder = builder.addFolder(builder.root(), "Camera");
    const Bytes whole = Pattern(9000, 3), chained = Pattern(12000, 4), gone = Pattern(4096, 5), part = Pattern(8192, 6);
    builder.addFile(folder, "whole.jpg", whole);
    test::ExfatImageBuilder::FileOptions chain;
    // Only chained.jpg sets noFatChain to false; every other file keeps the builder's default
    // options.
    chain.noFatChain = false;
    builder.addFile(folder, "chained.jpg", chained, chain);
    test::ExfatImageBuilder::FileOptions deleted;
    deleted.deleted = true;
    builder.addFile(folder, "gone.jpg", gone, deleted);
    // Written up to byte 3,000: the rest reads as zeros.
    test::ExfatImageBuilder::FileOptions partly;
    partly.validLength = 3000;
    builder.addFile(folder, "part.jpg", part, partly);
    // Expected read of part.jpg: the pattern up to byte 3,000, zeros after it.
    Bytes partRead = part;
    std::fill(partRead.begin() + 3000, partRead.end(), 0);

    SourceDevice device(std::make_shared<MemorySectorSource>(builder.build()));
    // Finds the exFAT parameters from the boot region at sector 0, read through the device's
    // DirectReader.
    const auto exfat = ComputeExfatParams(device.reader, 0);
    ASSERT_TRUE(exfat);
    const SectorRange range{0, device.source->sectorCount() - 1};
    const auto fs = OpenFileSystem({*device.source, exfat->params, range});
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->kind(), FsKind::Exfat);
    CheckVolume(*fs, device, range, "Camera",
                {{"whole.jpg", whole}, {"chained.jpg", chained}, {"gone.jpg", gone}, {"part.jpg", partRead}},
                "gone.jpg");
    const std::vector<FsEntry> rootFolders = fs->childFolders(fs->root());
    const FsEntry* camera = Find(rootFolders, "Camera");
    ASSERT_NE(camera, nullptr);
    const std::vector<FsEntry> inCamera = fs->list(*camera);
    ASSERT_NE(Find(inCamera, "part.jpg"), nullptr);
    const ExtentList partRuns = fs->extents(*Find(inCamera, "part.jpg"));
    // part.jpg yields exactly two runs: its written bytes as data, then the rest up to 8,192 as a
    // zero-fill run.
    ASSERT_EQ(partRuns.runs().size(), 2u);
    EXPECT_EQ(partRuns.runs()[1].kind, Extent::Kind::ZeroFill);
}

TEST(FileSystem, NtfsVolumeInMemory) {
    test::TempDir dir;
    test::NtfsVolumeBuilder builder({});
    const std::uint64_t folder = builder.addFolder(5, "Music");
    // Two clusters at 300, a sparse cluster, one cluster at 302 of which the
    // file's size takes 3,712 bytes.
    const Bytes data = Pattern(3 * 4096, 7);
    // Relative offsets: the first run starts at cluster 300, the last at 300 + 2 = 302; the sparse
    // run leaves that base unchanged.
    const Bytes runList = test::RunList({{2, 300}, {1, test::kSparse}, {1, 2}});  // offsets from the run before
    const Bytes record = test::MftRecord(1, {test::FileNameAttr(static_cast<std::uint32_t>(folder),
                                                           test::NtfsVolumeBuilder::kCreationTime, test::Utf16("song.mp3")),
                                       test::NonResidentDataAttribute(runList, 16000)});
    const std::uint64_t number = builder.nextRecord();
    builder.setRecord(number, record);
    builder.write(dir / "ntfs.img");
    Bytes bytes = test::ReadFileBytes(dir / "ntfs.img");
    // The pattern is written at clusters 300–302 in a row, so its third 4,096-byte block lands on
    // cluster 302, where the file's last run points.
    std::copy(data.begin(), data.end(), bytes.begin() + 300 * 4096);
    Bytes expected(16000, 0);
    std::copy_n(data.begin(), 8192, expected.begin());
    // Expected file: pattern bytes 0–8,191, zeros for the sparse cluster up to 12,287, then
    // pattern bytes from 8,192 on for 3,712 bytes.
    std::copy_n(data.begin() + 8192, 16000 - 12288, expected.begin() + 12288);

    SourceDevice device(std::make_shared<MemorySectorSource>(std::move(bytes)));
    const SectorRange range{0, device.source->sectorCount() - 1};
    VolumeParams params;
    params.fsName = "NTFS";
    const auto fs = OpenFileSystem({*device.source, params, range});
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->kind(), FsKind::Ntfs);
    CheckVolume(*fs, device, range, "Music", {{"song.mp3", expected}}, "");
    const std::vector<FsEntry> rootFolders = fs->childFolders(fs->root());
    const FsEntry* music = Find(rootFolders, "Music");
    ASSERT_NE(music, nullptr);
    const std::vector<FsEntry> inMusic = fs->list(*music);
    ASSERT_NE(Find(inMusic, "song.mp3"), nullptr);
    const ExtentList runs = fs->extents(*Find(inMusic, "song.mp3"));
    // Extents are counted in 512-byte sectors: cluster 300 × 8 = sector 2400 and cluster 302 × 8 =
    // sector 2416; the sparse run has no start.
    const std::vector<Extent> want{{Extent::Kind::Data, 2400, 8192},
                                   {Extent::Kind::Sparse, 0, 4096},
                                   {Extent::Kind::Data, 2416, 16000 - 12288}};
    EXPECT_EQ(runs.runs(), want);
}

// The copy loop's bounds: nothing is read outside the volume, no file holds
// more zeros than its volume, no file grows past its size, and an unreadable
// sector costs that sector only.
TEST(FileSystem, ProbeTakesTheOneRowThatKnowsTheBootSector) {
    // Builds a 512-byte zeroed sector, copies each text in at its offset and ends it with the 0x55
    // 0xAA boot signature.
    auto sector = [](std::initializer_list<std::pair<std::size_t, const char*>> texts) {
        Bytes bytes(512, 0);
        for (const auto& [at, text] : texts) std::copy(text, text + std::char_traits<char>::length(text), bytes.begin() + at);
        bytes[510] = 0x55;
        bytes[511] = 0xAA;
        return bytes;
    };
    struct Case {
        const char* what;
        Bytes boot;
        FsKind kind;
    } cases[] = {
        {"FAT32", sector({{82, "FAT32   "}}), FsKind::Fat32},
        {"FAT16", sector({{54, "FAT16   "}}), FsKind::Fat16},
        {"FAT12", sector({{54, "FAT12   "}}), FsKind::Fat12},
        {"exFAT", sector({{3, "EXFAT   "}}), FsKind::Exfat},
        {"NTFS", sector({{3, "NTFS    "}}), FsKind::Ntfs},
        {"nothing", sector({}), FsKind::Unknown},
        // Two rows claim it: neither is trusted.
        {"exFAT and FAT32", sector({{3, "EXFAT   "}, {82, "FAT32   "}}), FsKind::Unknown},
    };
    // Each boot sector must give exactly its row's kind; a sector with only the signature gives
    // Unknown.
    for (const Case& c : cases) EXPECT_EQ(ProbeFileSystem(c.boot), c.kind) << c.what;
    // A buffer shorter than one sector gives Unknown too.
    EXPECT_EQ(ProbeFileSystem(Bytes(10, 0)), FsKind::Unknown);
}

TEST(CopyExtents, BoundsAndUnreadableSectors) {
    const Bytes disk = Pattern(64 * 512, 9);
    // slice gives the expected bytes starting at a sector: sector × 512 into the pattern.
    auto slice = [&](std::uint64_t sector, std::size_t bytes) {
        return Bytes(disk.begin() + static_cast<std::ptrdiff_t>(sector * 512),
                     disk.begin() + static_cast<std::ptrdiff_t>(sector * 512 + bytes));
    };
    // Inclusive bounds, so volume.count() is 39 − 8 + 1.
    const SectorRange volume{8, 39};  // 32 sectors
    struct Case {
        const char* what;
        ExtentList runs;
        std::uint64_t size;
        CopyEnd end;
        Bytes expected;
    };
    std::vector<Case> cases;
    {
        ExtentList runs;
        runs.addData(10, 1000);
        runs.addSparse(600);
        runs.addData(30, 2048);
        Bytes want = slice(10, 1000);
        want.insert(want.end(), 600, 0);
        const Bytes tail = slice(30, 400);
        want.insert(want.end(), tail.begin(), tail.end());
        // The runs hold 1,000 + 600 + 2,048 = 3,648 bytes, but the size is 2,000: 1,000 data
        // bytes, 600 zeros, then only 400 bytes from sector 30.
        cases.push_back({"cut to the size", runs, 2000, CopyEnd::Done, want});
    }
    {
        ExtentList runs;
        runs.addData(36, 8 * 512);
        // Eight sectors from 36 reach sector 43, but the volume ends at 39, so only sectors 36–39,
        // four of them, are copied.
        cases.push_back({"a run past the volume's end: the part inside", runs, 8 * 512, CopyEnd::PastVolume,
                         slice(36, 4 * 512)});
    }
    {
        ExtentList runs;
        runs.addData(2, 512);
        // Sector 2 lies before the volume's first sector, 8, so nothing is written.
        cases.push_back({"a run before the volume", runs, 512, CopyEnd::PastVolume, {}});
    }
    {
        ExtentList runs;
        runs.addData(~std::uint64_t{0} - 1, 4096);
        // Eight sectors from 2^64 − 2 would run past the largest sector number; nothing is
        // written.
        cases.push_back({"a run at the end of the sector numbers", runs, 4096, CopyEnd::PastVolume, {}});
    }
    {
        ExtentList runs;
        runs.addData(8, 512);
        runs.addSparse(1ull << 60);  // 2^48 clusters of 4 KiB
        // 2^60 zeros dwarf the volume's 32 × 512 = 16,384 bytes, so the copy stops with
        // ZerosPastVolume rather than writing them.
        cases.push_back({"a sparse run of 2^48 clusters", runs, ~std::uint64_t{0}, CopyEnd::ZerosPastVolume, {}});
    }
    {
        ExtentList runs;
        runs.addData(8, 700);
        runs.addZeroFill(10, 1ull << 40);
        cases.push_back({"zeros past the initialized size, larger than the volume", runs, 1ull << 41,
                         CopyEnd::ZerosPastVolume, {}});
    }
    {
        ExtentList runs;
        runs.addData(8, 1024);
        // The runs hold 1,024 bytes of a 4,096-byte size: only those are written and the end is
        // RunsEnded.
        cases.push_back({"runs shorter than the size", runs, 4096, CopyEnd::RunsEnded, slice(8, 1024)});
    }
    SourceDevice device(std::make_shared<MemorySectorSource>(disk));
    for (const Case& c : cases) {
        const Copied copied = Copy(device, c.runs, c.size, volume);
        EXPECT_EQ(copied.outcome.end, c.end) << c.what;
        // Worked out without reading, the copy writes the same.
        const CopyOutcome measured = MeasureExtents(c.runs, c.size, volume);
        EXPECT_EQ(measured.end, copied.outcome.end) << c.what;
        EXPECT_EQ(measured.written, copied.outcome.written) << c.what;
        // Never more than the volume's bytes plus 1,024: 16,384 + 1,024 = 17,408.
        EXPECT_LE(copied.bytes.size(), volume.count() * 512 + 1024) << c.what;
        EXPECT_LE(copied.bytes.size(), c.size) << c.what;
        // Cases that stop at ZerosPastVolume with no expected bytes are held only to the size
        // bounds above, not to exact content.
        if (!c.expected.empty() || c.end != CopyEnd::ZerosPastVolume) {
            EXPECT_TRUE(copied.bytes == c.expected) << c.what;
        }
    }

    // Sector 12 cannot be read: it alone is zeros, and it is counted.
    SourceDevice faulty(std::make_shared<FaultySectorSource>(std::make_shared<MemorySectorSource>(disk),
                                                             std::vector<SectorRange>{{12, 12}}));
    ExtentList runs;
    // Eight sectors from 10 cover 10–17; sector 12 is the third of them, so its bytes sit at 2 ×
    // 512 = 1,024 in the output.
    runs.addData(10, 8 * 512);
    const Copied copied = Copy(faulty, runs, 8 * 512, volume);
    EXPECT_EQ(copied.outcome.end, CopyEnd::Done);
    EXPECT_EQ(copied.outcome.unreadableSectors, 1u);
    Bytes want = slice(10, 8 * 512);
    std::fill_n(want.begin() + 2 * 512, 512, 0);
    EXPECT_TRUE(copied.bytes == want);

    // Stop and Skip end the copy before the next piece.
    CopyHooks hooks;
    // Returns Skip on its first call, so the copy ends before writing anything and reports
    // Skipped.
    hooks.stop = [] { return CopyStop::Skip; };
    EXPECT_EQ(Copy(device, runs, 8 * 512, volume, hooks).outcome.end, CopyEnd::Skipped);
}

}  // namespace
}  // namespace vantorell
