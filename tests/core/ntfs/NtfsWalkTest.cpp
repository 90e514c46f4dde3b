// Parameters, MFT extents, the record walk, the placement and the folder
// listing over hand-made volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "NtfsTestVolume.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/FolderTree.h"
#include "fsrecovery/ntfs/MftExtents.h"
#include "fsrecovery/ntfs/NtfsBasicSearch.h"
#include "fsrecovery/ntfs/NtfsFolderListing.h"
#include "fsrecovery/ntfs/NtfsParams.h"
#include "fsrecovery/ntfs/NtfsPlacement.h"
#include "common/Text.h"
#include "support/NtfsImageBuilder.h"

using namespace vantorell;
using namespace vantorell::test;

namespace {

using Paths = std::set<std::string>;

// A stop request after the walk reported a given record counter.
class StopAtCounter : public ProgressSink {
public:
    // Keeps a reference to source, which must outlive the sink; the counter text is matched
    // exactly.
    StopAtCounter(std::stop_source& source, std::string counter) : source_(source), counter_(std::move(counter)) {}
    void counterText(const std::string& text) override {
        // Any later call with the same text requests a stop again, which on an already stopped
        // source changes nothing.
        if (text == counter_) source_.request_stop();
    }

private:
    std::stop_source& source_;
    std::string counter_;
};

// Overwrites one 512-byte sector of the image file with zeros, at byte sector × 512.
void Zero(const std::filesystem::path& image, std::uint64_t sector) { WriteAt(image, sector * 512, Bytes(512, 0)); }

}  // namespace

TEST(NtfsParams, BootSectorCopiesAndMftChecks) {
    struct Case {
        const char* what;
        std::function<void(AttachedVolume&, const NtfsVolumeBuilder&)> damage;
        bool ok;
        std::uint64_t mftStart;
        std::uint64_t mirror;
    };
    // With 8 sectors per cluster, MFT cluster 64 starts at sector 512 and mirror cluster 32 at
    // 256, the mftStart and mirror values the ok cases expect.
    const NtfsVolumeLayout layout;  // 8 sectors per cluster, MFT at 64, mirror at 32
    const std::uint64_t last = layout.totalSectors - 1;
    // In the boot sector, byte 13 holds sectors per cluster, 48 the MFT's starting cluster and 64
    // the clusters-per-record field. So {2, 0, 0, 0} asks for 16-sector records and is rejected. A
    // broken first copy falls back to the copy in the last sector. Zeroing the MFT's first sector
    // still succeeds, with mftStart 0, while the mirror holds. The computation fails only with
    // both gone or no usable boot copy.
    const Case cases[] = {
        {"intact", [](AttachedVolume&, const NtfsVolumeBuilder&) {}, true, 512, 256},
        {"first sector zeroed: the backup", [](AttachedVolume& v, const NtfsVolumeBuilder&) { Zero(v.image, 0); }, true, 512, 256},
        {"first copy with 3 sectors per cluster",
         [](AttachedVolume& v, const NtfsVolumeBuilder&) { WriteAt(v.image, 13, {3}); }, true, 512, 256},
        {"first copy with 16-sector records",
         [](AttachedVolume& v, const NtfsVolumeBuilder&) { WriteAt(v.image, 64, {2, 0, 0, 0}); }, true, 512, 256},
        {"first copy's MFT cluster wrong, the backup's right",
         [](AttachedVolume& v, const NtfsVolumeBuilder&) { WriteAt(v.image, 48, {100}); }, true, 512, 256},
        {"MFT sector gone: the mirror remains",
         [](AttachedVolume& v, const NtfsVolumeBuilder& b) { Zero(v.image, b.mftSector()); }, true, 0, 256},
        {"MFT and mirror gone",
         [](AttachedVolume& v, const NtfsVolumeBuilder& b) { Zero(v.image, b.mftSector()); Zero(v.image, 256); }, false, 0, 0},
        {"no boot sector at all",
         [last](AttachedVolume& v, const NtfsVolumeBuilder&) { Zero(v.image, 0); Zero(v.image, last); }, false, 0, 0},
        {"both copies with 0 sectors per cluster",
         [last](AttachedVolume& v, const NtfsVolumeBuilder&) { WriteAt(v.image, 13, {0}); WriteAt(v.image, last * 512 + 13, {0}); },
         false, 0, 0},
    };
    for (const Case& c : cases) {
        AttachedVolume volume;
        NtfsVolumeBuilder builder(layout);
        builder.write(volume.image);
        // Damage goes into the written image before attach, so the parameters are read from the
        // damaged bytes.
        c.damage(volume, builder);
        volume.attach(layout.totalSectors);
        // No volume here yields 99, so the failure cases can check that computedParams was not
        // written.
        volume.state.computedParams.spc = 99;  // left alone on failure
        const NtfsParamsOutcome outcome = ComputeNtfsParams(volume.state);
        EXPECT_EQ(outcome.ok, c.ok) << c.what;
        // None of these cases asks for the partition search; that request appears only for a whole
        // disk, below.
        EXPECT_FALSE(outcome.wantsPartitionSearch) << c.what;
        const VolumeParams& params = volume.state.computedParams;
        if (!c.ok) {
            EXPECT_EQ(params.spc, 99u) << c.what;
            continue;
        }
        EXPECT_EQ(params.spc, 8u) << c.what;
        EXPECT_EQ(params.fsName, "NTFS") << c.what;
        EXPECT_EQ(params.cluster0Start, 0u) << c.what;
        EXPECT_EQ(params.mftStart, c.mftStart) << c.what;
        EXPECT_EQ(params.mftMirror, c.mirror) << c.what;
        EXPECT_EQ(params.sectorsPerMftRecord, 2u) << c.what;
        EXPECT_EQ(params.sectorsPerIndexRecord, 8u) << c.what;
    }
}

TEST(NtfsParams, WholeDiskWithoutBootSectorAsksForThePartitionSearch) {
    AttachedVolume volume;
    // A sparse file reads as zeros throughout, so no sector carries a boot signature.
    MakeSparseFile(volume.image, 4096 * 512);
    volume.attach(4096);
    // With a physical drive selected, the missing boot sector yields a request for the partition
    // search besides the failure.
    volume.state.selectionKind = "Physical Drives";
    volume.state.currentDisk = 0;
    const NtfsParamsOutcome outcome = ComputeNtfsParams(volume.state);
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.wantsPartitionSearch);

    // The branch runs the search first and still gives Root and the miscellaneous folder.
    bool searched = false;
    // The last argument is the partition-search callback; here it only records that it ran. The
    // NullProgress from make_unique lives until the end of the full expression, long enough for
    // the call.
    const auto result = RunNtfsBasicSearch(volume.state, volume.tree, *std::make_unique<NullProgress>(), volume.prompt, {},
                                           [&](AppState&, std::stop_token) { searched = true; });
    EXPECT_TRUE(searched);
    EXPECT_TRUE(result.waitedForPartitionSearch);
    // Even with no volume found, the tree holds the miscellaneous folder under Root.
    EXPECT_EQ(volume.folderPaths(), (Paths{"Root/QTX_Miscellaneous"}));
    // No message is put to the user on this path.
    EXPECT_TRUE(volume.prompt.messages.empty());
}

TEST(NtfsWalk, FoldersFilesDeletedOrphansAndDamagedRecords) {
    AttachedVolume volume;
    NtfsVolumeBuilder b(NtfsVolumeLayout{});
    // The builder hands out record numbers from 16 upward, as the trailing comments show.
    const auto photos = b.addFolder(5, "Photos");                    // 16
    const auto camera = b.addFolder(photos, "Camera");               // 17
    b.addFile(camera, "IMG_0001.JPG", 123456);                       // 18
    const auto early = b.nextRecord();                               // 19: its parent comes later
    // MftRecord's first argument is the record flags, as these cases use them: 1 a file, 3 a
    // folder, 2 a deleted folder, 0 a deleted file. Early names parent 40, which the walk meets
    // only later.
    b.setRecord(early, MftRecord(3, {FileNameAttr(40, NtfsVolumeBuilder::kCreationTime, Utf16("Early"))}));
    // One past the next free number gives record 21, under 19, so two folders in a chain both wait
    // for a parent met later.
    const auto grandchild = b.nextRecord() + 1;                      // 21 under 19, before 19's parent too
    b.setRecord(grandchild, MftRecord(3, {FileNameAttr(static_cast<std::uint32_t>(early), 0, Utf16("Deeper"))}));
    b.setRecord(40, MftRecord(3, {FileNameAttr(5, 0, Utf16("Later"))}));
    b.setRecord(41, MftRecord(2, {FileNameAttr(5, 0, Utf16("Gone"))}));                       // deleted folder
    b.setRecord(42, MftRecord(0, {FileNameAttr(41, 0, Utf16("lost.txt")), ResidentDataAttribute(Bytes(9, 'x'))}));
    // No record carries number 99, so the folder goes under QTX_Miscellaneous.
    b.setRecord(43, MftRecord(3, {FileNameAttr(99, 0, Utf16("NoParent"))}));                  // parent never found
    b.setRecord(44, MftRecord(1, {FileNameAttr(5, 0, Utf16("res1.dat")), ResidentDataAttribute(Bytes(101, 'r'))}));
    // Its parent is a file, so this file is listed under QTX_Miscellaneous instead.
    b.setRecord(45, MftRecord(1, {FileNameAttr(44, 0, Utf16("sing2.dat")), ResidentDataAttribute(Bytes(5, 's'))}));  // parent is a file
    // A record with only a DOS name is listed under that name.
    b.setRecord(46, MftRecord(1, {FileNameAttr(5, 0, Utf16("README~1.TXT"), 2), ResidentDataAttribute(Bytes(3, 'd'))}));
    // The colon is dropped from the listed name, giving notesv2.txt.
    b.setRecord(47, MftRecord(1, {FileNameAttr(5, 0, Utf16("notes:v2.txt"), 1), ResidentDataAttribute(Bytes(4, 'c'))}));
    Bytes badSequence = MftRecord(3, {FileNameAttr(5, 0, Utf16("BadSequence"))});
    // The damaged array breaks the update sequence check, so BadSequence appears nowhere in the
    // expected tree.
    badSequence[6] = 0xFF;                                           // update sequence count 255
    b.setRecord(48, badSequence);
    Bytes zeroLength = MftRecord(3, {FileNameAttr(5, 0, Utf16("ZeroLength"))});
    // 56 is where the builder puts the first attribute; a zero length ends the walk before the
    // name, so ZeroLength is not placed.
    zeroLength[56 + 4] = 0;                                          // first attribute's length
    b.setRecord(49, zeroLength);
    Bytes pastEnd = MftRecord(1, {FileNameAttr(5, 0, Utf16("PastEnd.txt"))});
    // Setting the length's second byte to 0x10 adds 4,096, past the 1,024-byte record, so
    // PastEnd.txt is not listed.
    pastEnd[56 + 5] = 0x10;                                          // length 4,096 + ...
    b.setRecord(50, pastEnd);
    // Each loop folder names the other as parent; neither reaches Root, so both end under
    // QTX_Miscellaneous.
    b.setRecord(51, MftRecord(3, {FileNameAttr(52, 0, Utf16("LoopA"))}));
    b.setRecord(52, MftRecord(3, {FileNameAttr(51, 0, Utf16("LoopB"))}));
    b.write(volume.image);
    volume.attach(b.layout().totalSectors);

    NullProgress progress;
    const BasicSearchOutcome outcome = RunBasicSearch(volume.state, volume.tree, progress, volume.prompt, {});
    EXPECT_FALSE(outcome.stopped);
    // Parents met after their children still get them: Early and Deeper end under Later. The
    // deleted folder keeps its place with the suffix, and records 48 to 50 appear nowhere.
    EXPECT_EQ(volume.folderPaths(), (Paths{
                                        "Root/QTX_Miscellaneous",
                                        "Root/Photos",
                                        "Root/Photos/Camera",
                                        "Root/Later",
                                        "Root/Later/Early",
                                        "Root/Later/Early/Deeper",
                                        "Root/Gone (deleted)",
                                        "Root/QTX_Miscellaneous/NoParent",
                                        "Root/QTX_Miscellaneous/LoopA",
                                        "Root/QTX_Miscellaneous/LoopB",  // two folders naming each other: leftovers
                                    }));
    // After the search the folder table holds no rows.
    EXPECT_EQ(volume.state.tables.folder.rowCount(), 0u);
    EXPECT_EQ(volume.filesIn("Root/Photos/Camera"), (Paths{"IMG_0001.JPG 123456"}));
    EXPECT_EQ(volume.filesIn("Root/Gone"), (Paths{"lost.txt 9"}));
    // Root's listing includes $MFT at 65,536 bytes, 64 records of 1,024, alongside the three good
    // files; PastEnd.txt is absent.
    EXPECT_EQ(volume.filesIn("Root"), (Paths{"$MFT 65536", "res1.dat 101", "README~1.TXT 3", "notesv2.txt 4"}));
    EXPECT_EQ(volume.filesIn("Root/QTX_Miscellaneous"), (Paths{"sing2.dat 5"}));

    // The first listing stored name, size and date in the row; the second reads no record.
    const RecoveryTable& files = volume.state.tables.file;
    // The row is found by the cell text built from parent record 44 and the sector of record 45.
    const auto row = files.findFirstCell(Format("44|%llu|", static_cast<unsigned long long>(b.recordSector(45))));
    ASSERT_TRUE(row);
    EXPECT_EQ(files.cell(*row, file_col::Name), "sing2.dat");
    EXPECT_EQ(files.cell(*row, file_col::Size), "5");
    EXPECT_EQ(files.cell(*row, file_col::Type), "44");
    // With the image deleted, the same listing must come from the stored row alone.
    std::filesystem::remove(volume.image);
    EXPECT_EQ(volume.filesIn("Root/QTX_Miscellaneous"), (Paths{"sing2.dat 5"}));
}

TEST(NtfsWalk, FragmentedMftWithNegativeOffsetSparseRunAndAttributeList) {
    // Records 0-31 at cluster 200, 32-47 a hole, 48-63 at cluster 120 (a
    // negative second offset), 64-79 named by the attribute list of record 0
    // through extension record 15, at cluster 300.
    AttachedVolume volume;
    NtfsVolumeLayout layout;
    // Record 0 written below overwrites the builder's map of 32 records at cluster 200 with the
    // fragmented one.
    layout.mftCluster = 200;
    layout.mftRecords = 32;
    NtfsVolumeBuilder b(layout);
    b.write(volume.image);
    // 8 sectors a cluster and 2 per record give 4 records per cluster.
    const std::uint64_t spc = layout.sectorsPerCluster;  // 8 sectors: 4 records per cluster
    // Record indexInPart of an extent starting at firstCluster sits at sector firstCluster × 8 +
    // indexInPart × 2.
    auto writeRecord = [&](std::uint64_t firstCluster, std::uint64_t indexInPart, const Bytes& record) {
        WriteAt(volume.image, (firstCluster * spc + indexInPart * 2) * 512, record);
    };
    // The runs are 8 clusters at 200 (records 0-31), 4 sparse clusters (32-47), and 4 clusters at
    // 200 - 80 = 120 (48-63). The list names record 15 twice.
    const Bytes record0 = MftRecord(1, {FileNameAttr(5, 0, Utf16("$MFT"), 3),
                                        AttributeListAttribute({{0x10, 0}, {0x30, 0}, {0x80, 0}, {0x80, 15}, {0x80, 15}}),
                                        NonResidentDataAttribute(RunList({{8, 200}, {4, kSparse}, {4, -80}}), 64 * 1024)});
    writeRecord(200, 0, record0);
    writeRecord(layout.mirrorCluster, 0, record0);
    // Record 15 adds 4 clusters at 300, records 64-79.
    writeRecord(200, 15, MftRecord(1, {NonResidentDataAttribute(RunList({{4, 300}}), 16 * 1024)}));
    writeRecord(200, 20, MftRecord(3, {FileNameAttr(5, 0, Utf16("First part"))}));
    writeRecord(120, 2, MftRecord(3, {FileNameAttr(20, 0, Utf16("Second part"))}));     // record 50
    writeRecord(300, 3, MftRecord(3, {FileNameAttr(50, 0, Utf16("Third part"))}));      // record 67
    // Record 68, a file under record 67.
    writeRecord(300, 4, MftRecord(1, {FileNameAttr(67, 0, Utf16("deep.bin")), ResidentDataAttribute(Bytes(77, 1))}));
    volume.attach(layout.totalSectors);

    ASSERT_TRUE(ComputeNtfsParams(volume.state).ok);
    // currentParams gets the computed values before the extents are loaded from the state.
    volume.state.currentParams = volume.state.computedParams;
    const MftExtents extents = LoadMftExtents(volume.state, volume.state.currentParams.mftStart);
    ASSERT_EQ(extents.size(), 4u);
    // 200 × 8 = 1,600, the third extent starts at 120 × 8 = 960 and the fourth at 300 × 8 = 2,400.
    // Four extents means the second mention of record 15 added none. 20 clusters × 8 gives 160
    // sectors, 80 records of 2.
    EXPECT_EQ(extents[0].firstSector, 1600u);
    EXPECT_TRUE(extents[1].sparse);
    EXPECT_EQ(extents[2].firstSector, 960u);
    EXPECT_EQ(extents[3].firstSector, 2400u);
    EXPECT_EQ(TotalSectors(extents), 160u);
    // Record 50 is 2 records into the extent starting at record 48: 960 + 2 × 2 = 964. Record 40
    // falls in the hole and 80 past the last extent.
    EXPECT_EQ(SectorOfRecord(extents, 50, 2), 964u);
    EXPECT_EQ(SectorOfRecord(extents, 40, 2), std::nullopt);
    EXPECT_EQ(SectorOfRecord(extents, 80, 2), std::nullopt);

    NullProgress progress;
    const auto outcome = RunNtfsBasicSearch(volume.state, volume.tree, progress, volume.prompt, {});
    // All 80 record numbers count as visited, the 16 in the hole included.
    EXPECT_EQ(outcome.walk.recordsVisited, 80u);
    EXPECT_EQ(volume.folderPaths(), (Paths{"Root/QTX_Miscellaneous", "Root/First part", "Root/First part/Second part",
                                           "Root/First part/Second part/Third part"}));
    EXPECT_EQ(volume.filesIn("Root/First part/Second part/Third part"), (Paths{"deep.bin 77"}));
}

TEST(NtfsWalk, NonResidentAttributeListAndLoopingLists) {
    AttachedVolume volume;
    NtfsVolumeLayout layout;
    layout.mftRecords = 16;
    NtfsVolumeBuilder b(layout);
    b.write(volume.image);
    const std::uint64_t mftSector = b.mftSector();
    // The list lies in cluster 900 and names record 9 four times and record 0 once.
    Bytes listValue;
    for (std::uint32_t record : {0u, 9u, 9u, 9u, 9u}) {
        Bytes entry(32, 0);
        entry[0] = 0x80;
        entry[4] = 32;
        entry[16] = static_cast<std::uint8_t>(record);
        listValue.insert(listValue.end(), entry.begin(), entry.end());
    }
    // Cluster 900 at 8 sectors per cluster begins at byte 900 × 8 × 512.
    WriteAt(volume.image, 900 * 8 * 512, listValue);
    // Record 0's list is non-resident, at cluster 900, and its own data maps 4 clusters at 64,
    // records 0-15.
    const Bytes record0 = MftRecord(1, {NonResidentAttributeListAttribute(RunList({{1, 900}}), listValue.size()),
                                        NonResidentDataAttribute(RunList({{4, 64}}), 16 * 1024)});
    WriteAt(volume.image, mftSector * 512, record0);
    // Record 9 maps 16 more records at cluster 500, and itself again.
    WriteAt(volume.image, (mftSector + 18) * 512,
            MftRecord(1, {NonResidentDataAttribute(RunList({{4, 500}, {4, -436}}), 32 * 1024)}));
    // Cluster 500 holds records 16-31 in order, so index 1, at sector 500 × 8 + 2, is record 17.
    WriteAt(volume.image, (500 * 8 + 2) * 512, MftRecord(3, {FileNameAttr(5, 0, Utf16("Beyond"))}));  // record 17
    volume.attach(layout.totalSectors);

    NullProgress progress;
    const auto outcome = RunNtfsBasicSearch(volume.state, volume.tree, progress, volume.prompt, {});
    // Three extents of 16 records give 48 visited: record 0's run, record 9's run at 500 and its
    // run back to 64. The four mentions of record 9 and the one of record 0 add no further
    // extents.
    EXPECT_EQ(outcome.extents, 3u);
    EXPECT_EQ(outcome.walk.recordsVisited, 48u);
    EXPECT_EQ(volume.folderPaths(), (Paths{"Root/QTX_Miscellaneous", "Root/Beyond"}));
}

TEST(NtfsWalk, FourKilobyteRecordsAreWalkedAtTheirSize) {
    AttachedVolume volume;
    NtfsVolumeLayout layout;
    layout.recordBytes = 4096;
    NtfsVolumeBuilder b(layout);
    const auto folder = b.addFolder(5, "DCIM");
    const std::string longName(200, 'L');
    // 3,000 data bytes and a 400-byte UTF-16 name need the 4,096-byte record asked for by
    // MftRecord's last argument.
    b.setRecord(b.nextRecord(), MftRecord(1, {ResidentDataAttribute(Bytes(3000, 'z')),
                                             FileNameAttr(static_cast<std::uint32_t>(folder), 0, Utf16(longName))}, 4096));
    b.write(volume.image);
    volume.attach(layout.totalSectors);

    NullProgress progress;
    const auto outcome = RunNtfsBasicSearch(volume.state, volume.tree, progress, volume.prompt, {});
    // 4,096 / 512 = 8 sectors per record.
    EXPECT_EQ(volume.state.currentParams.sectorsPerMftRecord, 8u);
    // 64 records are walked at 8 sectors each.
    EXPECT_EQ(outcome.walk.recordsVisited, 64u);
    EXPECT_EQ(volume.folderPaths(), (Paths{"Root/QTX_Miscellaneous", "Root/DCIM"}));
    EXPECT_EQ(volume.filesIn("Root/DCIM"), (Paths{longName + " 3000"}));
}

TEST(NtfsWalk, TruncatedImageListsWhatIsThere) {
    AttachedVolume volume;
    NtfsVolumeLayout layout;
    layout.mftRecords = 200;
    NtfsVolumeBuilder b(layout);
    b.addFolder(5, "Kept");                                  // 16
    b.setRecord(150, MftRecord(3, {FileNameAttr(5, 0, Utf16("CutOff"))}));
    b.write(volume.image);
    // The image ends in the middle of record 100, long before its last sector.
    std::filesystem::resize_file(volume.image, (b.recordSector(100) + 1) * 512);
    volume.attach(layout.totalSectors);

    NullProgress progress;
    const auto outcome = RunNtfsBasicSearch(volume.state, volume.tree, progress, volume.prompt, {});
    EXPECT_TRUE(outcome.paramsOk);
    // All 200 record numbers count as visited though reads past the end fail, and the parameters
    // stay valid.
    EXPECT_EQ(outcome.walk.recordsVisited, 200u);
    EXPECT_EQ(volume.folderPaths(), (Paths{"Root/QTX_Miscellaneous", "Root/Kept"}));
}

TEST(NtfsWalk, StopLeavesTheRecordsVisitedPlaced) {
    AttachedVolume volume;
    NtfsVolumeLayout layout;
    layout.mftRecords = 400;
    NtfsVolumeBuilder b(layout);
    // Record 20 names 60 as parent, met 40 records later.
    b.setRecord(20, MftRecord(3, {FileNameAttr(60, 0, Utf16("Child"))}));   // met before its parent
    b.setRecord(60, MftRecord(3, {FileNameAttr(5, 0, Utf16("Parent"))}));
    b.setRecord(100, MftRecord(1, {FileNameAttr(60, 0, Utf16("early.txt"))}));
    // Record 300 lies past the stop.
    b.setRecord(300, MftRecord(3, {FileNameAttr(5, 0, Utf16("NeverSeen"))}));
    b.write(volume.image);
    volume.attach(layout.totalSectors);

    std::stop_source stop;
    // Counter text "129" is reported after record 128, so the stop comes before record 300.
    StopAtCounter progress(stop, "129");  // the counter shows record 128 + 1
    const BasicSearchOutcome outcome = RunBasicSearch(volume.state, volume.tree, progress, volume.prompt, stop.get_token());
    EXPECT_TRUE(outcome.stopped);
    // Child is placed under Parent even though the walk ended early.
    EXPECT_EQ(volume.folderPaths(), (Paths{"Root/QTX_Miscellaneous", "Root/Parent", "Root/Parent/Child"}));
    // early.txt has no data attribute, so its size is 0.
    EXPECT_EQ(volume.filesIn("Root/Parent"), (Paths{"early.txt 0"}));
    EXPECT_EQ(volume.state.tables.folder.rowCount(), 0u);

    // Stop's own placement afterwards finds nothing left to do.
    NullProgress quiet;
    const auto before = volume.folderPaths();
    // Running the placement again after the stop changes nothing.
    PlaceNtfsFolders(volume.state, volume.tree, quiet);
    EXPECT_EQ(volume.folderPaths(), before);
}

TEST(NtfsWalk, NamesInExtensionRecordsOfAResidentAttributeList) {
    AttachedVolume volume;
    NtfsVolumeBuilder b(NtfsVolumeLayout{});
    const auto holder = b.addFolder(5, "Holder");  // 16
    auto extension = [](std::uint64_t base, std::vector<Bytes> attributes) {
        Bytes record = MftRecord(1, attributes);
        // Byte 32 of the header holds the base record reference; only its low byte is set, enough
        // for these small numbers.
        record[32] = static_cast<std::uint8_t>(base);  // base record reference
        return record;
    };
    // Record 30's list puts its name in record 31 and its data in itself, so the name found in 31
    // is listed with 30's 12 bytes.
    b.setRecord(30, MftRecord(1, {AttributeListAttribute({{0x30, 31}, {0x80, 30}}), ResidentDataAttribute(Bytes(12, 'e'))}));
    b.setRecord(31, extension(30, {FileNameAttr(static_cast<std::uint32_t>(holder), NtfsVolumeBuilder::kCreationTime,
                                                Utf16("far:name.txt"))}));
    // A fragmented file: name in the base record, data in extension record 35.
    b.setRecord(34, MftRecord(1, {AttributeListAttribute({{0x30, 34}, {0x80, 35}}),
                                  FileNameAttr(static_cast<std::uint32_t>(holder), 0, Utf16("video.mp4"))}));
    // The extension holds the non-resident data, whose stated size 700,000 is what the listing
    // shows.
    b.setRecord(35, extension(34, {NonResidentDataAttribute(RunList({{100, 2000}, {100, 300}}), 700000)}));
    // A folder whose only name lies in extension record 33.
    b.setRecord(32, MftRecord(3, {AttributeListAttribute({{0x30, 33}})}));
    b.setRecord(33, extension(32, {FileNameAttr(5, 0, Utf16("Extended folder"))}));
    b.write(volume.image);
    volume.attach(b.layout().totalSectors);

    NullProgress progress;
    RunNtfsBasicSearch(volume.state, volume.tree, progress, volume.prompt, {});
    EXPECT_EQ(volume.folderPaths(), (Paths{"Root/QTX_Miscellaneous", "Root/Holder", "Root/Extended folder"}));
    // Each once: the extensions are no files of their own.
    EXPECT_EQ(volume.filesIn("Root/Holder"), (Paths{"farname.txt 12", "video.mp4 700000"}));
}

TEST(NtfsParams, SecondCopyOfALogicalDriveIsCheckedThroughItsOwnDevice) {
    // A disk with the volume at sector 2048; the first boot copy names a wrong
    // MFT cluster, the backup the right one. For a logical drive the second
    // check reads the drive's own device, which counts from the volume start.
    AttachedVolume volume;
    NtfsVolumeLayout layout;
    NtfsVolumeBuilder b(layout);
    const auto volumeImage = volume.dir / "volume.img";
    b.write(volumeImage);
    const std::uint64_t start = 2048;
    // The disk file is sized for the volume after 2,048 sectors, and dd copies the volume in at
    // that offset; the step needs dd on the host.
    MakeSparseFile(volume.image, (start + layout.totalSectors) * 512);
    ASSERT_EQ(Shell("dd if='" + volumeImage.string() + "' of='" + volume.image.string() +
                    "' bs=512 seek=2048 conv=notrunc,sparse status=none"),
              0);
    // Byte 48 of the volume's first boot sector holds the MFT cluster; 7 is wrong, so the first
    // copy fails its check.
    WriteAt(volume.image, start * 512 + 48, {7});  // the first copy's MFT cluster
    volume.attach(start + layout.totalSectors);
    volume.state.target.startSector = start;
    // With a logical selection, the second check goes through the drive D device, whose sectors
    // count from the volume start.
    volume.state.selectionKind = "Logical";
    volume.state.logicalDevicePath = LogicalDrivePath('D');
    // Start 2048 and the volume's length make sector 0 of drive D the volume's first sector.
    volume.state.deviceMap.add({LogicalDrivePath('D'), volume.image.string(), DeviceKind::ImageFile, start,
                                layout.totalSectors, {}});

    ASSERT_TRUE(ComputeNtfsParams(volume.state).ok);
    // The backup's MFT cluster is found and shifted by the volume start.
    EXPECT_EQ(volume.state.computedParams.mftStart, start + b.mftSector());
    EXPECT_EQ(volume.state.computedParams.cluster0Start, start);

    // Without the logical drive's device the check fails and only the mirror remains.
    volume.state.deviceMap.remove(LogicalDrivePath('D'));
    // The backup's check cannot read through the removed device, so only the mirror remains:
    // mftStart 0 and the mirror at 2048 + 32 × 8 = 2304.
    ASSERT_TRUE(ComputeNtfsParams(volume.state).ok);
    EXPECT_EQ(volume.state.computedParams.mftStart, 0u);
    EXPECT_EQ(volume.state.computedParams.mftMirror, start + layout.mirrorCluster * layout.sectorsPerCluster);
}

TEST(NtfsWalk, AnUnreadableSectorCostsOnlyItsRecord) {
    AttachedVolume volume;
    NtfsVolumeBuilder b(NtfsVolumeLayout{});
    b.setRecord(20, MftRecord(3, {FileNameAttr(5, 0, Utf16("Before"))}));
    b.setRecord(21, MftRecord(3, {FileNameAttr(5, 0, Utf16("Unreadable"))}));
    b.setRecord(22, MftRecord(3, {FileNameAttr(5, 0, Utf16("After"))}));
    b.write(volume.image);
    volume.attach(b.layout().totalSectors);
    // The second sector of record 21.
    const std::uint64_t bad = b.recordSector(21) + 1;
    // The last field is a predicate naming the sectors that fail to read; here only bad.
    volume.state.deviceMap.add({PhysicalDrivePath(0), volume.image.string(), DeviceKind::ImageFile, 0, 0,
                                [bad](std::uint64_t sector) { return sector == bad; }});

    NullProgress progress;
    const auto outcome = RunNtfsBasicSearch(volume.state, volume.tree, progress, volume.prompt, {});
    // The walk still counts all 64 records.
    EXPECT_EQ(outcome.walk.recordsVisited, 64u);
    // Only Unreadable is lost; its neighbours at 20 and 22 are placed.
    EXPECT_EQ(volume.folderPaths(), (Paths{"Root/QTX_Miscellaneous", "Root/Before", "Root/After"}));
    // The sector is named in the scan's report, through Basic Search too.
    EXPECT_EQ(outcome.walk.unreadable.ranges(), (std::vector<UnreadableRange>{{bad, 1}}));
    ResultTree again;
    // A fresh tree, so the second search starts from nothing and must report the same single
    // sector.
    const auto basic = RunBasicSearch(volume.state, again, progress, volume.prompt, {});
    EXPECT_EQ(basic.unreadable.ranges(), (std::vector<UnreadableRange>{{bad, 1}}));
}

namespace {
// Records every status line the search reports, in order.
struct StatusProgress final : ProgressSink {
    std::vector<std::string> statuses;
    void statusText(const std::string& text) override { statuses.push_back(text); }
};
}  // namespace

TEST(NtfsWalk, TornRecordsDeletedFilesAndNamedStreams) {
    AttachedVolume volume;
    NtfsVolumeBuilder b(NtfsVolumeLayout{});
    b.setRecord(30, MftRecord(1, {FileNameAttr(5, 0, Utf16("kept.txt")), ResidentDataAttribute(Bytes(7, 'k')),
                                  ResidentDataAttribute(Bytes(3, 'z'), "Zone.Identifier")}));
    // Flags 0 make a deleted file, still listed, with deleted set.
    b.setRecord(31, MftRecord(0, {FileNameAttr(5, 0, Utf16("gone.jpg")), ResidentDataAttribute(Bytes(5, 'g'))}));
    // Its second sector's end lost the sequence number: a half-written record.
    Bytes torn = MftRecord(1, {FileNameAttr(5, 0, Utf16("torn.txt")), ResidentDataAttribute(Bytes(4, 't'))});
    // Bytes 1022-1023 end the second sector. Flipping 1022 breaks its match with the sequence
    // number, and the record counts as torn.
    torn[1022] ^= 0xFF;
    b.setRecord(32, torn);
    Bytes tornFolder = MftRecord(3, {FileNameAttr(5, 0, Utf16("TornFolder"))});
    // Flipping one bit of byte 510 tears the first sector.
    tornFolder[510] ^= 0x01;
    b.setRecord(33, tornFolder);
    b.write(volume.image);
    volume.attach(b.layout().totalSectors);

    StatusProgress progress;
    const NtfsBasicSearchOutcome outcome = RunNtfsBasicSearch(volume.state, volume.tree, progress, volume.prompt, {});
    // Both torn records are counted and reported in one status line.
    EXPECT_EQ(outcome.walk.tornRecords, 2u);
    EXPECT_NE(std::find(progress.statuses.begin(), progress.statuses.end(),
                        "2 damaged MFT records were skipped (partly written)."),
              progress.statuses.end());
    EXPECT_EQ(volume.folderPaths().count("Root/TornFolder"), 0u);
    // Streams are listed as file:stream with their own size; torn.txt is absent.
    EXPECT_EQ(volume.filesIn("Root"), (Paths{"$MFT 65536", "kept.txt 7", "kept.txt:Zone.Identifier 3", "gone.jpg 5"}));

    std::map<std::string, bool> deleted;
    for (const NtfsFileEntry& entry : ListNtfsFolderFiles(volume.state, 5)) deleted[entry.name] = entry.deleted;
    EXPECT_EQ(deleted, (std::map<std::string, bool>{
                           {"$MFT", false}, {"kept.txt", false}, {"kept.txt:Zone.Identifier", false}, {"gone.jpg", true}}));

    // A log of this scan, loaded later, gives the same listing: the index is
    // rebuilt from the table's text.
    volume.state.ntfsFiles.clear();
    std::map<std::string, bool> reloaded;
    for (const NtfsFileEntry& entry : ListNtfsFolderFiles(volume.state, 5)) {
        reloaded[entry.name] = entry.deleted;
        if (entry.name == "kept.txt:Zone.Identifier") {
            // The stream name comes back separate from the file name.
            EXPECT_EQ(entry.streamName, "Zone.Identifier");
        }
    }
    EXPECT_EQ(reloaded, deleted);
}
