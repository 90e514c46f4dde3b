// exFAT: the boot region and its backup, the folder scan of Basic Search
// (live, deleted and orphaned folders), listing and saving, over volumes
// built byte by byte, the public dissect.fat image and cards written through
// exfat-fuse.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "FatFixture.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/exfat/ExfatParams.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/deep/DeepSearch.h"
#include "output/DeepVolumeSwitcher.h"
#include "output/FileListing.h"
#include "output/OutputFile.h"
#include "output/RecoveryLog.h"
#include "output/SaveJob.h"
#include "storage/DirectReader.h"
#include "support/ExfatImageBuilder.h"
#include "support/TestSupport.h"

namespace vantorell {
namespace {

using test::ExfatImageBuilder;
using Bytes = std::vector<std::uint8_t>;

// Bundles everything one scan touches, so the helpers below take a single argument: the
// application state, the tree the search fills in place, the search's outcome, and a scripted
// prompt whose recorded messages and questions the tests inspect afterwards.
struct Scan {
    AppState state;
    ResultTree tree;
    BasicSearchOutcome outcome;
    ScriptedPrompt prompt;
};

// Registers the image as an exFAT volume through the test support, then runs Basic Search with a
// progress sink that reports nothing, so only the tree, the state and the prompt show what the
// scan found.
void RunOn(Scan& scan, const std::filesystem::path& image) {
    test::AttachVolume(scan.state, image, "exFAT");
    NullProgress progress;
    scan.outcome = RunBasicSearch(scan.state, scan.tree, progress, scan.prompt, {});
}

// Every file of the tree saved under dest; relative path -> bytes.
std::map<std::string, Bytes> SaveAll(Scan& scan, const std::filesystem::path& dest, VolumeSwitcher* volumes = nullptr) {
    // Checking the tree's first item is what makes the plan below take every item under it;
    // without it the plan would have nothing checked to save.
    scan.tree.setCheckState(scan.tree.firstItem(), kChecked);
    const SavePlan plan = PlanTreeSave(scan.state, scan.tree, dest.string(), {}, volumes);
    SaveJobState job;
    job.existingFileAnswer = 1;
    SourceGuard guard(scan.state.deviceMap);
    // The job runs inline with the check marks turned into a plan above; the guard over the device
    // map is kept alive for the whole job.
    RunSaveJob(scan.state, job, scan.prompt, nullptr, guard, plan, {}, {}, volumes);
    // Reads back every regular file under dest, keyed by its path relative to dest, so a file
    // saved as dest/DCIM/IMG_0001.JPG becomes "DCIM/IMG_0001.JPG"; these keys carry no "Root/"
    // prefix, unlike the tree's folder paths.
    std::map<std::string, Bytes> saved;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dest))
        if (entry.is_regular_file())
            saved[std::filesystem::relative(entry.path(), dest).string()] = test::ReadFileBytes(entry.path());
    return saved;
}

// The rows PopulateList gives for a folder path, by name (Deep Search: with
// its volumes).
std::map<std::string, FileListRow> Listed(Scan& scan, const std::string& path, VolumeSwitcher* volumes = nullptr) {
    const auto paths = test::FolderPaths(scan.tree);
    std::map<std::string, FileListRow> rows;
    // An unknown folder path gives an empty map instead of letting paths.at throw, so a test's
    // later count or at checks report the miss.
    if (!paths.count(path)) return rows;
    BrowserState browser;
    // The second field is 1 exactly when a volume switcher is passed, so Deep Search listings read
    // through it and Basic Search listings pass 0 and a null switcher.
    const ListingRequest request{paths.at(path), volumes ? 1 : 0, volumes};
    // Rows are keyed by their first cell, the name; the tests read cells[2] as the size and
    // cells[3] and cells[4] as the date and time. Two rows with the same name would leave only the
    // last one.
    for (const FileListRow& row : PopulateList(scan.state, scan.tree, browser, request).rows) rows[row.cells[0]] = row;
    return rows;
}

TEST(ExfatBootRegion, MainRegionElseBackupElseWhatDecodes) {
    // 4096 sectors of 512 bytes with 8 sectors per cluster, an intact 2 MiB volume that every case
    // copies before damaging it.
    const Bytes good = ExfatImageBuilder(4096, 8).build();
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        bool found;
        bool backup;
        bool checksumOk;
    };
    // Each case damages one copy of the image: zeroing bytes 0 to 511 wipes sector 0, the offsets
    // 3*512 and 15*512 flip a bit in sectors 3 and 15, and zeroing from 12*512 wipes sector 12.
    // When both checksums fail the main region is still returned, but flagged; only with sectors 0
    // and 12 both gone is nothing found.
    const Case cases[] = {
        {"intact", [](Bytes&) {}, true, false, true},
        {"main boot sector zeroed", [](Bytes& b) { std::fill_n(b.begin(), 512, 0); }, true, true, true},
        {"main region's checksum does not hold", [](Bytes& b) { b[3 * 512 + 7] ^= 1; }, true, true, true},
        {"must-be-zero byte set", [](Bytes& b) { b[40] = 1; }, true, true, true},
        {"both checksums fail", [](Bytes& b) { b[3 * 512] ^= 1; b[15 * 512] ^= 1; }, true, false, false},
        {"both boot sectors gone",
         [](Bytes& b) { std::fill_n(b.begin(), 512, 0); std::fill_n(b.begin() + 12 * 512, 512, 0); }, false, false,
         false},
    };
    for (const Case& c : cases) {
        Bytes image = good;
        c.damage(image);
        // The reader copies count sectors of 512 bytes starting at sector first straight out of
        // the in-memory image and never reports a failure, so every outcome comes from the image's
        // bytes alone.
        const auto region = ReadExfatBootRegion(
            [&](std::uint64_t first, std::size_t count, std::uint8_t* out) {
                std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(first * 512), count * 512, out);
                return true;
            },
            0);
        ASSERT_EQ(region.has_value(), c.found) << c.what;
        if (!region) continue;
        EXPECT_EQ(region->backup, c.backup) << c.what;
        EXPECT_EQ(region->checksumOk, c.checksumOk) << c.what;
        // Whichever region is picked, it must decode the same root cluster, 4, that the builder
        // writes into both copies.
        EXPECT_EQ(region->boot.rootCluster, 4u) << c.what;
    }
}

TEST(ExfatBasicSearch, LiveDeletedAndOrphanedFoldersListedAndSavedByteExact) {
  // 8 MiB; clusters of 4 KiB (the heap read in blocks) and of 32 KiB (only
  // the clusters' first sectors read).
  for (const std::uint32_t spc : {8u, 64u}) {
    // Every failure below is tagged with the sectors per cluster it happened under, 8 or 64.
    SCOPED_TRACE(spc);
    // 16384 sectors of 512 bytes give the 8 MiB volume; cb is 4096 bytes for spc 8 and 32768 for
    // spc 64.
    ExfatImageBuilder b(16384, spc);
    const std::size_t cb = b.clusterBytes();
    const std::uint32_t root = b.root();
    std::map<std::string, Bytes> expected;
    // Each file gets a pattern seeded with the count of files so far plus one, so no two files
    // share bytes. When validLength is set, the bytes past it are expected as zeros:
    // preallocated.mp4 is 12000 bytes, so its first 5000 pattern bytes are kept and the other 7000
    // are expected zero.
    auto file = [&](std::uint32_t dir, const std::string& path, const std::string& name, std::size_t size,
                    ExfatImageBuilder::FileOptions options = {}) {
        Bytes data = ExfatImageBuilder::Pattern(size, static_cast<std::uint32_t>(expected.size() + 1));
        b.addFile(dir, name, data, options);
        if (options.validLength >= 0) std::fill(data.begin() + options.validLength, data.end(), 0);
        expected[path.empty() ? name : path + "/" + name] = data;
    };
    file(root, "", "notes.txt", 9);
    const std::string longName = std::string(120, 'x') + "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC " +
                                 std::string(70, 'y') + ".jpg";  // 197 UTF-16 units
    file(root, "", longName, 5000);
    // A chained file in three pieces, out of order.
    const std::uint32_t base = b.nextFree();
    // All five clusters are marked allocated so later files cannot take them, but only base+4,
    // base+1 and base+3 carry the file. Its 3*cb-100 bytes fill them in that chain order, leaving
    // 100 bytes unused in the last one.
    for (std::uint32_t c : {base, base + 1, base + 2, base + 3, base + 4}) b.allocate(c);
    ExfatImageBuilder::FileOptions chained;
    chained.noFatChain = false;
    chained.clusters = {base + 4, base + 1, base + 3};
    file(root, "", "fragmented.bin", 3 * cb - 100, chained);
    ExfatImageBuilder::FileOptions partly;
    partly.validLength = 5000;
    file(root, "", "preallocated.mp4", 12000, partly);
    const std::uint32_t dcim = b.addFolder(root, "DCIM");
    file(dcim, "DCIM", "IMG_0001.JPG", 20000);
    // Deleted: a contiguous file, and a chained one whose FAT entries were
    // cleared and whose clusters lie around one now allocated to another.
    ExfatImageBuilder::FileOptions gone;
    gone.deleted = true;
    file(root, "", "gone.jpg", 9000, gone);
    // The cluster after around is given to no file but marked allocated, so the deleted file's
    // clusters around and around+2 straddle it. Its cb+3000 bytes need exactly those two clusters,
    // and recovery must skip the allocated one to match.
    const std::uint32_t around = b.nextFree();
    b.allocate(around + 1);
    ExfatImageBuilder::FileOptions goneChained = gone;
    goneChained.noFatChain = false;
    goneChained.clusters = {around, around + 2};
    file(root, "", "gone chained.bin", cb + 3000, goneChained);
    // A deleted folder with a deleted file.
    const std::uint32_t trip = b.addFolder(root, "Trip", true);
    file(trip, "Trip", "beach.jpg", 7000, gone);
    // An orphan: a folder that no directory names, with a file and a sub-folder.
    const std::uint32_t orphan = b.addFolder(0, "", false, 2);
    file(orphan, "QTX_Miscellaneous/DIR1", "lost.txt", 300);
    const std::uint32_t sub = b.addFolder(orphan, "sub");
    file(sub, "QTX_Miscellaneous/DIR1/sub", "deep.dat", cb);

    test::TempDir dir;
    b.writeTo(dir / "card.img");
    Scan scan;
    RunOn(scan, dir / "card.img");
    // The parameters must come from the intact boot sector, and the scan must finish without
    // showing the user any message.
    EXPECT_TRUE(scan.outcome.paramsFromBootSector);
    EXPECT_TRUE(scan.prompt.messages.empty());
    const auto paths = test::FolderPaths(scan.tree);
    // Folder paths in the tree start with "Root", while saved paths do not; the orphan shows up
    // under the root as QTX_Miscellaneous/DIR1.
    for (const char* path : {"Root/DCIM", "Root/Trip", "Root/QTX_Miscellaneous/DIR1", "Root/QTX_Miscellaneous/DIR1/sub"})
        EXPECT_TRUE(paths.count(path)) << path;
    ASSERT_TRUE(paths.count("Root/Trip"));
    EXPECT_TRUE(scan.tree.item(paths.at("Root/Trip")).deleted);
    EXPECT_FALSE(scan.tree.item(paths.at("Root/DCIM")).deleted);

    const auto rootRows = Listed(scan, "Root");
    ASSERT_TRUE(rootRows.count("fragmented.bin"));
    EXPECT_EQ(rootRows.at("fragmented.bin").cells[2], std::to_string(3 * cb - 100));
    // The date and time cells must show what the builder recorded for notes.txt, the time
    // including its hundredths and UTC offset.
    EXPECT_EQ(rootRows.at("notes.txt").cells[3], "21-MAR-2025");
    EXPECT_EQ(rootRows.at("notes.txt").cells[4], "14:52:15.37 +02:00");
    EXPECT_TRUE(rootRows.count(longName));
    EXPECT_TRUE(rootRows.at("gone.jpg").deleted);
    EXPECT_FALSE(rootRows.at("notes.txt").deleted);
    EXPECT_TRUE(rootRows.at("Trip").folder);

    const auto saved = SaveAll(scan, dir / "out");
    // Each expected file must be saved with exactly the expected bytes, including the deleted,
    // fragmented and partly valid ones. The size check after the loop then rules out any extra
    // saved file.
    for (const auto& [path, bytes] : expected) {
        ASSERT_TRUE(saved.count(path)) << path;
        EXPECT_TRUE(saved.at(path) == bytes) << path;
    }
    EXPECT_EQ(saved.size(), expected.size());
  }
}

TEST(ExfatBasicSearch, DamagedEntriesEndAndGiveBoundedOutput) {
    ExfatImageBuilder b(8192, 8);
    const std::uint32_t root = b.root();
    const std::uint32_t a = b.addFolder(root, "a");
    // Three directory entries point at folders the scan must not follow into: a itself (a cycle),
    // the root (a second way into the whole tree), and a cluster beyond the heap.
    b.linkFolder(a, "back to a", a);          // a folder that is its own directory
    b.linkFolder(a, "the root", root);        // a folder whose directory is the root's
    b.linkFolder(a, "outside", 0x00FFFFFF);   // beyond the heap
    ExfatImageBuilder::FileOptions huge;
    huge.validLength = 100;
    // A data length of 2^50 bytes with a valid length of 100: the save must write only the 100
    // valid bytes instead of trying to read the whole length.
    huge.dataLength = std::int64_t{1} << 50;  // larger than any card
    b.addFile(a, "huge.bin", ExfatImageBuilder::Pattern(4096, 1), huge);
    ExfatImageBuilder::FileOptions looping;
    looping.noFatChain = false;
    // addFile returns the file's first cluster; pointing the entry of first+1 back at first turns
    // the chain into first, first+1, first, and so on. The save must still end, and it yields the
    // file's 3*4096 bytes.
    const std::uint32_t first = b.addFile(a, "looping.bin", ExfatImageBuilder::Pattern(3 * 4096, 2), looping);
    b.setFatEntry(first + 1, first);          // its chain comes back to its start
    test::TempDir dir;
    b.writeTo(dir / "card.img");

    Scan scan;
    RunOn(scan, dir / "card.img");
    const auto paths = test::FolderPaths(scan.tree);
    EXPECT_TRUE(paths.count("Root/a"));
    // A folder linked to the root or to a cluster outside the heap is left out of the tree, while
    // a must still be listed.
    EXPECT_FALSE(paths.count("Root/a/the root"));
    EXPECT_FALSE(paths.count("Root/a/outside"));
    const auto saved = SaveAll(scan, dir / "out");
    ASSERT_TRUE(saved.count("a/huge.bin"));
    EXPECT_EQ(saved.at("a/huge.bin").size(), 100u);
    ASSERT_TRUE(saved.count("a/looping.bin"));
    EXPECT_EQ(saved.at("a/looping.bin").size(), 3u * 4096);
}

TEST(ExfatBasicSearch, PublishedDissectImage) {
    const auto data = test::SharedTestData();
    const auto image = data / "dissect.fat" / "exfat.bin";
    // The test is skipped, not failed, when the shared test-data folder or the image inside it is
    // not there.
    if (data.empty() || !std::filesystem::exists(image)) GTEST_SKIP() << "shared test images are absent";
    Scan scan;
    RunOn(scan, image);
    // The scan must take these parameters from the image's boot sector: one sector per cluster,
    // the root at cluster 15 and the first FAT at sector 128.
    EXPECT_EQ(scan.state.currentParams.spc, 1u);
    EXPECT_EQ(scan.state.currentParams.rootStart, 15u);
    EXPECT_EQ(scan.state.currentParams.firstFat, 128u);
    const auto root = Listed(scan, "Root");
    ASSERT_TRUE(root.count("cat.jpg") && root.count("find_me.txt") && root.count("directory"));
    EXPECT_EQ(root.at("cat.jpg").cells[2], "88786");
    EXPECT_EQ(root.at("find_me.txt").cells[2], "9");
    const auto directory = Listed(scan, "Root/directory");
    ASSERT_EQ(directory.size(), 1u);
    EXPECT_EQ(directory.at("putty.exe").cells[2], "454657");
    EXPECT_EQ(directory.at("putty.exe").cells[3], "21-MAR-2019");
    EXPECT_EQ(directory.at("putty.exe").cells[4].substr(0, 5), "14:52");
    EXPECT_NE(directory.at("putty.exe").cells[4].find("+02:00"), std::string::npos);

    test::TempDir dir;
    SaveAll(scan, dir / "out");
    // The saved files are compared by their MD5 digests with fixed values, so any wrong byte
    // changes the hex string.
    EXPECT_EQ(test::Md5Hex(dir / "out" / "cat.jpg"), "e754a6b93a4e1a6fd04d90c19ccba49d");
    EXPECT_EQ(test::Md5Hex(dir / "out" / "find_me.txt"), "bc4a673cfd6d430be7626195e9ce9655");
    EXPECT_EQ(test::Md5Hex(dir / "out" / "directory" / "putty.exe"), "9dc09c67a20b70035058594c698f559e");
}

// Registers the image as physical drive 0 and targets a Basic Search over every sector of it. The
// identity is built from the sector count, so a 16384-sector card gives end sector 16383, and
// images of other sizes get other identities.
void AttachCard(AppState& state, const std::filesystem::path& image) {
    const std::uint64_t sectors = std::filesystem::file_size(image) / 512;
    state.deviceMap.add({PhysicalDrivePath(0), image.string(), DeviceKind::ImageFile, 0, 0, {}});
    state.devicePath = PhysicalDrivePath(0);
    state.diskIdentity = "Card||8.00 MB||" + std::to_string(sectors) + "||0";
    state.diskIdentities = {state.diskIdentity};
    // The selection kind and target here are what the recovery-log tests rely on: LoadRecoveryLog
    // is called after the target is cleared, so any target it ends with must come from the log.
    state.selectionKind = "part";
    state.target.fsName = "exFAT";
    state.target.modeName = "Basic Search";
    state.target.endSector = sectors - 1;
    state.target.itemEnd = sectors - 1;
}

TEST(ExfatDeepSearch, ThreeVolumesWithoutTableOneWithoutItsBootSectorOneWithoutBothRegions) {
    // No partition table; volume A at sector 2048; volume B after it, its
    // main boot sector wiped (found by its backup); volume C after that
    // without either boot region. All number their folders from the same
    // clusters.
    std::vector<Bytes> volumes;
    std::map<std::string, Bytes> expected;
    for (const char* name : {"A", "B"}) {
        // Each volume is 8192 sectors, 4 MiB. After the 2048 sectors of zeros, A spans sectors
        // 2048 to 10239 and B begins at 10240, the sector the volume table's second row must
        // report.
        ExfatImageBuilder v(8192, 8);
        const std::uint32_t folder = v.addFolder(v.root(), std::string(name) + "-folder");
        // The seed is the letter's character code, so A.jpg and B.jpg differ even though both sit
        // at the same cluster numbers in their own volumes.
        const Bytes data = ExfatImageBuilder::Pattern(10000, name[0]);
        v.addFile(folder, std::string(name) + ".jpg", data);
        expected[std::string(name) + "-folder/" + name + ".jpg"] = data;
        if (name[0] == 'B') {
            ExfatImageBuilder::FileOptions gone;
            gone.deleted = true;
            const Bytes old = ExfatImageBuilder::Pattern(5000, 9);
            v.addFile(v.root(), "old.mov", old, gone);
            expected["old.mov"] = old;
            const std::uint32_t orphan = v.addFolder(0, "");
            const Bytes lost = ExfatImageBuilder::Pattern(700, 10);
            v.addFile(orphan, "lost.txt", lost);
            expected["QTX_Miscellaneous/DIR1/lost.txt"] = lost;
        }
        volumes.push_back(v.build());
    }
    // Zeroing B's sector 0 leaves only its backup boot sector for the search to find the volume
    // by.
    std::fill_n(volumes[1].begin(), 512, 0);
    // Volume C: both boot regions gone; rebuilt from its directories.
    {
        ExfatImageBuilder v(8192, 8);
        const std::uint32_t top = v.addFolder(v.root(), "C-top");
        for (const char* sub : {"sub1", "sub2"}) {
            const std::uint32_t folder = v.addFolder(top, sub);
            const Bytes data = ExfatImageBuilder::Pattern(6000, sub[3]);
            v.addFile(folder, std::string(sub) + ".jpg", data);
            expected["C-top/" + std::string(sub) + "/" + sub + ".jpg"] = data;
        }
        volumes.push_back(v.build());
        // Zeroing sectors 0 to 23 removes both boot-sector copies the boot-region test relies on,
        // at sectors 0 and 12, so C can only be rebuilt from its directories.
        std::fill_n(volumes.back().begin(), 24 * 512, 0);
    }
    // The disk has no partition table, only 2048 zero sectors before A; A, B and C follow end to
    // end, C starting at sector 18432.
    Bytes disk(2048 * 512, 0);
    for (const Bytes& v : volumes) disk.insert(disk.end(), v.begin(), v.end());
    test::TempDir dir;
    // The disk image is made sparse first, then filled in one write from offset 0.
    test::MakeSparseFile(dir / "disk.img", disk.size());
    test::WriteAt(dir / "disk.img", 0, disk);

    Scan scan;
    AttachCard(scan.state, dir / "disk.img");
    NullProgress progress;
    const DeepSearchOutcome outcome = RunDeepSearch(scan.state, scan.tree, progress, scan.prompt, {});
    EXPECT_EQ(outcome.volumes, 3u);
    ASSERT_EQ(scan.state.tables.volume.rowCount(), 3u);
    // Row 1 is volume B, whose boot sector is expected at 2048 + 8192 = 10240.
    EXPECT_EQ(scan.state.tables.volume.cell(1, boot_col::Sector), std::to_string(2048 + 8192));
    const auto paths = test::FolderPaths(scan.tree);
    for (const char* path : {"Root/A-folder", "Root/B-folder", "Root/QTX_Miscellaneous/DIR1", "Root/C-top/sub2"})
        EXPECT_TRUE(paths.count(path)) << path;
    // All three volumes number their folders from the same clusters, so listing and saving must go
    // through the switcher to read each item from the volume it was found in.
    DeepVolumeSwitcher switcher(scan.state);
    EXPECT_EQ(Listed(scan, "Root/B-folder", &switcher).count("B.jpg"), 1u);
    EXPECT_EQ(Listed(scan, "Root/A-folder", &switcher).count("A.jpg"), 1u);
    EXPECT_TRUE(Listed(scan, "Root", &switcher).at("old.mov").deleted);
    const auto saved = SaveAll(scan, dir / "out", &switcher);
    for (const auto& [path, bytes] : expected) {
        ASSERT_TRUE(saved.count(path)) << path;
        EXPECT_TRUE(saved.at(path) == bytes) << path;
    }

    // Its recovery log gives the same tree, volumes and files.
    const auto log = dir / "disk.kdx";
    // The log is saved and then loaded into a fresh Scan whose target is cleared, so the tree, the
    // volume table and the saved bytes must all come back from the log alone and match the first
    // run.
    ASSERT_TRUE(SaveRecoveryLog(scan.state, scan.tree, kModeDeepSearch, log.string(), scan.prompt));
    Scan later;
    AttachCard(later.state, dir / "disk.img");
    later.state.target = ScanTarget{};
    ASSERT_EQ(LoadRecoveryLog(later.state, later.tree, kModeDeepSearch, log.string(), later.prompt, progress).outcome,
              LogLoadOutcome::Loaded);
    std::set<std::string> scanned, loaded;
    for (const auto& entry : paths) scanned.insert(entry.first);
    for (const auto& entry : test::FolderPaths(later.tree)) loaded.insert(entry.first);
    EXPECT_EQ(loaded, scanned);
    DeepVolumeSwitcher laterSwitcher(later.state);
    EXPECT_EQ(later.state.tables.volume.rowCount(), 3u);
    const auto again = SaveAll(later, dir / "again", &laterSwitcher);
    EXPECT_EQ(again, saved);
}

TEST(ExfatRecoveryLog, LoadedLogListsAndSavesWhatTheScanDid) {
    ExfatImageBuilder b(16384, 8);
    const std::uint32_t trip = b.addFolder(b.root(), "Trip", true);
    ExfatImageBuilder::FileOptions gone;
    gone.deleted = true;
    const Bytes beach = ExfatImageBuilder::Pattern(9000, 3);
    b.addFile(trip, "beach.jpg", beach, gone);
    const std::uint32_t orphan = b.addFolder(0, "");
    const Bytes lost = ExfatImageBuilder::Pattern(100, 4);
    b.addFile(orphan, "lost.txt", lost);
    test::TempDir dir;
    b.writeTo(dir / "card.img");

    Scan scan;
    AttachCard(scan.state, dir / "card.img");
    NullProgress progress;
    // The scan reads the target AttachCard set, the whole card, instead of going through RunOn.
    RunBasicSearch(scan.state, scan.tree, progress, scan.prompt, {});
    const auto log = dir / "card.kdx";
    ASSERT_TRUE(SaveRecoveryLog(scan.state, scan.tree, kModeBasicSearch, log.string(), scan.prompt));

    Scan later;
    AttachCard(later.state, dir / "card.img");
    later.state.target = ScanTarget{};
    ASSERT_EQ(LoadRecoveryLog(later.state, later.tree, kModeBasicSearch, log.string(), later.prompt, progress).outcome,
              LogLoadOutcome::Loaded);
    // Loading the log onto the card it was made from must not ask the user anything, and it
    // restores the exFAT target that was cleared just before.
    EXPECT_TRUE(later.prompt.questions.empty());
    EXPECT_EQ(later.state.target.fsName, "exFAT");
    EXPECT_EQ(test::FolderPaths(later.tree), test::FolderPaths(scan.tree));
    const auto trips = Listed(later, "Root/Trip");
    ASSERT_TRUE(trips.count("beach.jpg"));
    EXPECT_TRUE(trips.at("beach.jpg").deleted);
    const auto saved = SaveAll(later, dir / "out");
    EXPECT_TRUE(saved.at("Trip/beach.jpg") == beach);
    EXPECT_TRUE(saved.at("QTX_Miscellaneous/DIR1/lost.txt") == lost);

    // Another card of the same size with other clusters: the user is asked.
    ExfatImageBuilder other(16384, 16);
    other.writeTo(dir / "other.img");
    Scan moved;
    AttachCard(moved.state, dir / "other.img");
    // This prompt answers no, so the load is abandoned after exactly one question, the
    // medium-changed one.
    ScriptedPrompt no(false);
    EXPECT_EQ(LoadRecoveryLog(moved.state, moved.tree, kModeBasicSearch, log.string(), no, progress).outcome,
              LogLoadOutcome::Abandoned);
    EXPECT_EQ(no.questions, std::vector<std::string>{kMediumChangedQuestion});
}

// A card formatted by mkfs.exfat and written through a loop device and
// exfat-fuse by `script`, run in the mounted card's folder.
class FuseCard {
public:
    // Empty when the card could not be made (the reason in `skip`).
    bool make(const std::filesystem::path& image, int sizeMiB, const std::string& script, std::string& skip) {
        // Each step that cannot run here sets skip and returns false, so the caller skips the
        // test. A false return with skip left empty means only the script failed.
        for (const char* tool : {"mkfs.exfat", "losetup", "mount.exfat-fuse"})
            if (!test::HaveTool(tool)) {
                skip = std::string(tool) + " is not installed";
                return false;
            }
        // Attaching a loop device and mounting through FUSE need root and /dev/fuse.
        if (::geteuid() != 0 || !std::filesystem::exists("/dev/fuse")) {
            skip = "loop devices and FUSE need root and /dev/fuse";
            return false;
        }
        // The image is sparse, sizeMiB shifted by 20 bytes; 64 gives 67108864 bytes.
        test::MakeSparseFile(image, std::uint64_t(sizeMiB) << 20);
        if (test::Shell("mkfs.exfat " + test::Quote(image.string()) + " >/dev/null 2>&1") != 0) {
            skip = "mkfs.exfat failed";
            return false;
        }
        // losetup -f --show prints the path of the loop device it attached. Only its first line is
        // read, with the newline cut off; an empty result counts as no device.
        FILE* pipe = ::popen(("losetup -f --show " + test::Quote(image.string()) + " 2>/dev/null").c_str(), "r");
        char line[256] = {};
        const bool got = pipe && std::fgets(line, sizeof line, pipe);
        if (pipe) ::pclose(pipe);
        loop_ = got ? std::string(line, strcspn(line, "\n")) : std::string();
        if (loop_.empty()) {
            skip = "no loop device could be attached";
            return false;
        }
        // The mount point is a "mnt" folder next to the image.
        mount_ = image.parent_path() / "mnt";
        std::filesystem::create_directories(mount_);
        if (test::Shell("mount.exfat-fuse " + loop_ + " " + test::Quote(mount_.string()) + " >/dev/null 2>&1") != 0) {
            // The mount path is cleared so release does not try to unmount a mount that never
            // happened; the loop device is still detached by release.
            mount_.clear();
            skip = "mount.exfat-fuse failed";
            return false;
        }
        // The script runs inside the mounted card. The card is unmounted and its loop device
        // detached before returning, so the scan reads an image nothing else is writing to.
        const int rc = test::Shell("cd " + test::Quote(mount_.string()) + " && " + script);
        release();
        return rc == 0;
    }
    // Also releases the card when make returns early after attaching the loop device.
    ~FuseCard() { release(); }

private:
    // Each member is cleared after its use, so calling release again, from make and then the
    // destructor, runs no second umount or detach.
    void release() {
        if (!mount_.empty()) test::Shell("umount " + test::Quote(mount_.string()) + " >/dev/null 2>&1");
        mount_.clear();
        if (!loop_.empty()) test::Shell("losetup -d " + loop_ + " >/dev/null 2>&1");
        loop_.clear();
    }
    std::string loop_;
    std::filesystem::path mount_;
};

TEST(ExfatBasicSearch, CardWrittenThroughExfatFuse) {
    test::TempDir dir;
    const auto image = dir / "card.img";
    const auto source = dir / "source";
    std::filesystem::create_directories(source);
    // Files made first, copied onto the card, some deleted at the end.
    const std::string script =
        "set -e; S=" + test::Quote(source.string()) + "; "
        "mkdir -p DCIM/Camera Music 'Холодильник'; "
        "for i in $(seq 1 12); do head -c $((i * 3001)) /dev/urandom > $S/img$i.jpg; "
        "  cp $S/img$i.jpg DCIM/Camera/IMG_$i.jpg; done; "
        "head -c 5 /dev/urandom > $S/tiny; cp $S/tiny 'Холодильник/заметка.txt'; "
        "touch -d @1700000000 'Холодильник/заметка.txt'; "
        // Two files grown in turns: both chained through the FAT, interleaved.
        "for i in $(seq 1 6); do head -c 8192 /dev/urandom >> Music/a.mp3; head -c 8192 /dev/urandom >> Music/b.mp3; done; "
        "cp Music/a.mp3 $S/a.mp3; cp Music/b.mp3 $S/b.mp3; "
        "mkdir Trip; head -c 20000 /dev/urandom > $S/beach.jpg; cp $S/beach.jpg Trip/beach.jpg; "
        "head -c 70000 /dev/urandom > $S/old.mov; cp $S/old.mov old.mov; "
        "sync; rm Music/b.mp3 old.mov; rm -r Trip; sync";
    // The script writes the card: twelve DCIM images of i*3001 bytes, a Cyrillic-named folder and
    // file dated with touch at 1700000000, two Music files grown by turns of 8192 bytes to 49152
    // each so their clusters interleave, then deletes b.mp3, old.mov and the Trip folder. Every
    // source file is kept in source for the byte comparisons.
    FuseCard card;
    std::string skip;
    // A missing tool or privilege skips the test; a failing script fails it.
    if (!card.make(image, 64, script, skip)) {
        if (!skip.empty()) GTEST_SKIP() << skip;
        FAIL() << "writing the card failed";
    }
    Scan scan;
    RunOn(scan, image);
    const auto paths = test::FolderPaths(scan.tree);
    for (const char* path : {"Root/DCIM/Camera", "Root/Music", "Root/Холодильник", "Root/Trip"})
        EXPECT_TRUE(paths.count(path)) << path;
    ASSERT_TRUE(paths.count("Root/Trip"));
    EXPECT_TRUE(scan.tree.item(paths.at("Root/Trip")).deleted);
    const auto music = Listed(scan, "Root/Music");
    ASSERT_TRUE(music.count("b.mp3"));
    EXPECT_TRUE(music.at("b.mp3").deleted);
    EXPECT_FALSE(music.at("a.mp3").deleted);
    // IMG_7 was written as 7 * 3001 = 21007 bytes.
    EXPECT_EQ(Listed(scan, "Root/DCIM/Camera").at("IMG_7.jpg").cells[2], "21007");

    const auto out = dir / "out";
    const auto saved = SaveAll(scan, out);
    // Compares a saved file with the source copy the script kept before writing it to the card.
    auto same = [&](const std::string& savedPath, const std::string& sourceName) {
        ASSERT_TRUE(saved.count(savedPath)) << savedPath;
        EXPECT_TRUE(saved.at(savedPath) == test::ReadFileBytes(source / sourceName)) << savedPath;
    };
    for (int i = 1; i <= 12; ++i) same("DCIM/Camera/IMG_" + std::to_string(i) + ".jpg", "img" + std::to_string(i) + ".jpg");
    same("Холодильник/заметка.txt", "tiny");
    same("Music/a.mp3", "a.mp3");
    same("Music/b.mp3", "b.mp3");       // deleted, its FAT entries cleared
    same("old.mov", "old.mov");         // deleted, contiguous
    same("Trip/beach.jpg", "beach.jpg");  // in a deleted folder
    // The saved file keeps the date the card recorded.
    struct stat info {};
    ASSERT_EQ(::stat((out / "Холодильник" / "заметка.txt").c_str(), &info), 0);
    // The saved file's modification time must equal the 1700000000 the script set with touch.
    EXPECT_EQ(info.st_mtime, 1700000000);
}

}  // namespace
}  // namespace vantorell
