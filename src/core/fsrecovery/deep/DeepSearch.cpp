/*
 * Runs Deep Search in one of three ways, chosen by the target's file system. The FAT branch scans
 * the range and rebuilds the FAT volumes. The NTFS branch reads MFT records into one volume. Any
 * other kind runs every examiner in a single read and joins the rebuilt volumes under one folder
 * each. Each branch clears the tables it fills before reading. The stop token goes only to the
 * range read, while options.abandon goes to the tree building. Volume rows, trees and current
 * parameters pass between the steps through ScanContext, so the order of clearing and loading
 * matters.
 */
#include "fsrecovery/deep/DeepSearch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/LittleEndianReader.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "common/Text.h"
#include "fsrecovery/exfat/ExfatParams.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "fsrecovery/fat/FatParams.h"
#include "fsrecovery/fat/FatNames.h"
#include "fsrecovery/fat/FatRecords.h"
#include "fsrecovery/FolderTree.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/TreeAssembly.h"
#include "fsrecovery/deep/DeepVolumes.h"
#include "fsrecovery/deep/FatDeepSearch.h"
#include "fsrecovery/deep/ExfatDeepSearch.h"
#include "fsrecovery/deep/NtfsDeepSearch.h"
#include "fsrecovery/deep/RangeScan.h"
#include "fsrecovery/ntfs/DataRuns.h"
#include "fsrecovery/ntfs/FileNameAttribute.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/MftWalk.h"
#include "fsrecovery/ntfs/NtfsParams.h"
#include "fsrecovery/ntfs/NtfsPlacement.h"
#include "storage/DirectReader.h"
#include "storage/SplitRead.h"

namespace vantorell {
namespace {

constexpr const char* kSearchingLostDirectoriesText = "Searching Lost Directories. Please wait...";

// Decimal text of a value, the form in which every table cell here is written.
std::string U64(std::uint64_t value) { return Format("%llu", static_cast<unsigned long long>(value)); }

// ---- NTFS ----

void RunNtfsBranch(ScanContext& state, ResultTree& tree, ProgressSink& progress, std::stop_token stop,
                   const DeepSearchOptions& options, DeepSearchOutcome& outcome) {
    outcome.ntfs = true;
    // The parameters of the selection itself, where its boot sector gives them.
    if (!ComputeNtfsParams(state).ok) state.computedParams = VolumeParams{};
    // Empties the tables this branch fills before reading, so no rows from an earlier search
    // survive into the new tree.
    state.tables.folder.clear();
    state.tables.file.clear();
    state.tables.volume.clear();
    state.tables.treeIndex.clear();
    {
        // The NTFS file list is guarded by its own mutex, so it is cleared while holding that
        // lock.
        std::lock_guard lock(state.ntfsFiles.mutex());
        state.ntfsFiles.clear();
    }
    // These are the starting parameters handed to ChooseNtfsVolume: fixed cluster and record
    // sizes, cluster 0 at the range's first sector, and the range's last sector as the volume end.
    VolumeParams params;
    params.fsName = "NTFS";
    params.spc = 8;
    params.sectorsPerMftRecord = 2;
    params.cluster0Start = state.target.startSector;
    // For a "Hard Disk" selection, cluster 0 is taken instead from the first partition in the
    // current disk's row, when that row lists one. currentDisk is taken modulo the list's size.
    if (state.selectionKind == "Hard Disk") {
        const PartitionRow& row = state.partitionList[state.currentDisk % state.partitionList.size()];
        if (row.count > 0) params.cluster0Start = row.part[0].startSector;
    }
    params.endSector = state.target.endSector;
    state.currentParams = params;
    tree.clear();
    const TreeItemId root = InsertRootItem(tree);

    NtfsFindings found;
    DirectReader reader;
    // If the device cannot be opened nothing is read and every count stays zero. The volume is
    // still chosen and built, from the empty findings.
    if (reader.open(state.deviceMap, state.devicePath).ok()) {
        NtfsExaminer examiner(found);
        SectorExaminer* const examiners[] = {&examiner};
        const RangeRead read =
            ReadDeepRange(reader, state.target.startSector, state.target.endSector, progress, stop, examiners);
        outcome.blocksUnreadable = read.blocksUnreadable;
        outcome.unreadable.add(read.unreadable);
        outcome.stopped = read.stopped;
        reader.close();
    }
    outcome.recordsFound = found.records.size();
    progress.statusText(kSearchingLostDirectoriesText);
    const NtfsVolumeFound volume = ChooseNtfsVolume(found, params);
    // The predicate accepts every sector, so every record found is offered to this one volume,
    // unlike the per-volume predicates of RunAllFileSystems.
    BuildNtfsVolume(state, found, volume, [](std::uint64_t) { return true; }, tree, progress, options.abandon);
    tree.setExpanded(root, true);
}

// ---- Every file system in one read ----

std::string VolumeLabel(const VolumeRow& row, VolumeFoundBy foundBy) {
    // Example: an inferred FAT32 row with sector 0, cluster0Start 2048 and spc 8 is labelled
    // "FAT32 volume at sector 2064 (inferred)", the sector where cluster 2 begins. A volume found
    // by a boot sector or a backup always shows its own sector.
    const char* how = foundBy == VolumeFoundBy::BootSector ? "boot sector"
                      : foundBy == VolumeFoundBy::Backup   ? "backup boot sector"
                                                           : "inferred";
    // A volume rebuilt without its boot sector is shown by its first data cluster.
    const std::uint64_t start = row.sector != 0 || foundBy != VolumeFoundBy::Inferred
                                    ? row.sector
                                    : row.cluster0Start + 2 * row.spc;
    return Format("%s volume at sector %llu (%s)", row.partType.c_str(), static_cast<unsigned long long>(start), how);
}

// Holds one rebuilt volume waiting to be joined. The tree pointer does not own its tree;
// RunAllFileSystems keeps every tree alive until JoinVolumeTrees has copied from it.
struct BuiltVolume {
    VolumeRow row;
    VolumeFoundBy foundBy = VolumeFoundBy::Inferred;
    const ResultTree* tree = nullptr;  // the tree its folders were placed in
    bool firstOfTree = false;          // takes the folders of its tree that no volume claims
};

// Moves the volumes' folders under one folder per volume: "Root" holds a
// folder for each volume, named after its kind, start and how it was found,
// that lists the volume's root directory.
void JoinVolumeTrees(ScanContext& state, ResultTree& tree, const std::vector<BuiltVolume>& volumes) {
    // Clears the target tree, then adds one folder per volume under "Root" in list order, so
    // volumeItems[v] is volume v's folder.
    tree.clear();
    const TreeItemId root = InsertRootItem(tree);
    std::vector<TreeItemId> volumeItems;
    for (const BuiltVolume& volume : volumes) {
        const bool ntfs = FsKindOf(volume.row.partType) == FsKind::Ntfs;
        const TreeItemId item = tree.insertItem(root, VolumeLabel(volume.row, volume.foundBy));
        tree.setImage(item, 1);
        FolderNode node;
        node.name = tree.text(item);
        node.item = item;
        // The folder's node carries the volume's cluster0Start so that lookups by Cluster0Start
        // reach the volume. NTFS volume folders take kMftRootRecord as their key, and the others
        // take 0.
        node.key = ntfs ? kMftRootRecord : 0;
        node.parentKey = 0;
        node.cluster0Start = volume.row.cluster0Start;
        tree.addNode(node);
        volumeItems.push_back(item);
    }
    // Only the top-level folders under each source tree's first item are examined. Each one, with
    // its whole subtree, is copied under the folder of the volume whose cluster0Start it carries.
    // A child with no node counts as cluster0Start 0.
    for (std::size_t v = 0; v < volumes.size(); ++v) {
        const ResultTree& from = *volumes[v].tree;
        const TreeItemId fromRoot = from.firstItem();
        if (fromRoot == kNoTreeItem) continue;
        for (const TreeItemId child : from.children(fromRoot)) {
            const auto node = from.nodeOf(child);
            const std::uint64_t z = node ? node->cluster0Start : 0;
            bool mine = z == volumes[v].row.cluster0Start;
            // Several volumes can share one source tree: all FAT volumes share fatTree, and all
            // exFAT volumes share exfatTree. Only the first of them also adopts folders that match
            // none of its tree's volumes, so each such folder is copied once.
            if (!mine && volumes[v].firstOfTree) {
                // Claimed by no volume of its tree: "QTX_Miscellaneous" and the like.
                mine = std::none_of(volumes.begin(), volumes.end(), [&](const BuiltVolume& other) {
                    return other.tree == &from && other.row.cluster0Start == z;
                });
            }
            if (!mine) continue;
            const TreeItemId copy = CopyFolderSubtree(from, child, tree, volumeItems[v]);
            const int index = tree.nodeIndexOf(copy);
            // An adopted folder's top node is given the adopting volume's cluster0Start, so it is
            // read with that volume's parameters. Nodes below it are left as they were.
            if (index >= 0 && z != volumes[v].row.cluster0Start) {
                tree.setNodeCluster0Start(static_cast<std::size_t>(index), volumes[v].row.cluster0Start);
            }
        }
    }
    // The index of folder keys serves the NTFS listing of orphaned files:
    // it holds the NTFS folders.
    RecoveryTable& treeIndex = state.tables.treeIndex;
    // Rebuilt from the joined tree. For each NTFS volume it holds every node carrying that
    // volume's cluster0Start, except the volume's own folder, keyed by the node's key with the
    // tree item as text.
    treeIndex.clear();
    for (std::size_t v = 0; v < volumes.size(); ++v) {
        if (FsKindOf(volumes[v].row.partType) != FsKind::Ntfs) continue;
        for (const FolderNode& node : tree.nodes()) {
            if (node.cluster0Start != volumes[v].row.cluster0Start || node.item == volumeItems[v]) continue;
            const std::size_t row = treeIndex.appendRow(U64(node.key));
            treeIndex.setCell(row, tree_index_col::TreeItem, U64(static_cast<std::uint64_t>(node.item)));
        }
    }
    tree.setExpanded(root, true);
}

void RunAllFileSystems(ScanContext& state, ResultTree& tree, ProgressSink& progress, std::stop_token stop,
                       const DeepSearchOptions& options, DeepSearchOutcome& outcome) {
    outcome.allFileSystems = true;
    // The computed parameters are left empty, because this path derives none from the selection.
    state.computedParams = VolumeParams{};
    // Everything that the FAT, exFAT and NTFS steps fill is cleared first, including the FAT
    // directory continuations, because those steps share these tables.
    RecoveryTables& tables = state.tables;
    for (RecoveryTable* table : {&tables.folder, &tables.file, &tables.foundDir, &tables.foundBoot, &tables.volume,
                                 &tables.treeIndex})
        table->clear();
    {
        std::lock_guard lock(state.ntfsFiles.mutex());
        state.ntfsFiles.clear();
    }
    state.directoryContinuations.clear();
    tree.clear();
    InsertRootItem(tree);
    const std::uint64_t first = state.target.startSector;
    const std::uint64_t last = state.target.endSector;

    DirectReader reader;
    // If the device cannot be opened, the search returns with only "Root" in the tree and zero
    // counts.
    if (!reader.open(state.deviceMap, state.devicePath).ok()) return;
    progress.statusText(kValidatingPartition);
    FatRangeScan fatScan;
    // Holds exFAT's latest boot count, so a report from either examiner passes the sum of both to
    // onBootSectorCount. The value given to bootCount itself is ignored; the FAT count is read
    // from fatScan.
    std::atomic<std::uint64_t> exfatBoots{0};
    auto bootCount = [&](std::uint64_t) {
        if (options.onBootSectorCount) options.onBootSectorCount(fatScan.bootSectors + exfatBoots);
    };
    const std::unique_ptr<FatTraces> fat = MakeFatExaminer(state, true, bootCount, fatScan);
    ExfatFindings exfatFound;
    ExfatExaminer exfat(exfatFound, [&](std::uint64_t n) {
        exfatBoots = n;
        bootCount(n);
    });
    NtfsFindings ntfsFound;
    NtfsExaminer ntfs(ntfsFound);
    // All three examiners see each sector of the single read from first to last.
    SectorExaminer* const examiners[] = {fat.get(), &exfat, &ntfs};
    const RangeRead read = ReadDeepRange(reader, first, last, progress, stop, examiners);
    outcome.stopped = read.stopped;
    outcome.blocksUnreadable = read.blocksUnreadable;
    outcome.unreadable.add(read.unreadable);
    outcome.bootSectorsFound = fatScan.bootSectors + exfatFound.boots.size() + ntfsFound.boots.size();
    outcome.directoriesFound = fatScan.directories + exfatFound.entrySetSectors.size();
    outcome.recordsFound = ntfsFound.records.size();
    progress.counterText("");
    progress.statusText(kSearchingLostDirectoriesText);

    std::vector<BuiltVolume> built;
    // NTFS first: its folders are placed through FolderTable and the index of
    // folder keys, which the FAT and exFAT steps clear.
    std::vector<std::unique_ptr<ResultTree>> ntfsTrees;
    const std::vector<NtfsVolumeFound> ntfsVolumes = NtfsVolumesOf(ntfsFound, first, last);
    for (std::size_t v = 0; v < ntfsVolumes.size() && !options.abandon.stop_requested(); ++v) {
        const NtfsVolumeFound& volume = ntfsVolumes[v];
        // A volume found by a boot sector or backup takes records from its cluster0Start to its
        // endSector, inclusive. The inferred volume takes only records outside every such range,
        // so it never takes one that a found volume's range covers.
        auto takes = [&](std::uint64_t sector) {
            if (volume.foundBy != VolumeFoundBy::Inferred)
                return sector >= volume.params.cluster0Start && sector <= volume.params.endSector;
            // The inferred volume takes the records that no volume with a boot sector holds.
            return std::none_of(ntfsVolumes.begin(), ntfsVolumes.end(), [&](const NtfsVolumeFound& other) {
                return other.foundBy != VolumeFoundBy::Inferred && sector >= other.params.cluster0Start &&
                       sector <= other.params.endSector;
            });
        };
        auto sub = std::make_unique<ResultTree>();
        // A volume for which BuildNtfsVolume returns 0 is left out of the list, and its tree is
        // dropped.
        if (BuildNtfsVolume(state, ntfsFound, volume, takes, *sub, progress, options.abandon) == 0) continue;
        BuiltVolume entry;
        // The NTFS row keeps the MFT's first sector in rootStart, which VolumeParamsFromRow reads
        // back as mftStart. totalSectors and endSector both hold the volume's last sector.
        entry.row.sector = volume.params.cluster0Start;
        entry.row.spc = volume.params.spc;
        entry.row.rootStart = volume.params.mftStart;
        entry.row.cluster0Start = volume.params.cluster0Start;
        entry.row.totalSectors = volume.params.endSector;
        entry.row.endSector = volume.params.endSector;
        entry.row.partType = "NTFS";
        entry.foundBy = volume.foundBy;
        entry.tree = sub.get();
        entry.firstOfTree = true;
        built.push_back(entry);
        // The tree is moved into ntfsTrees so that entry.tree stays valid until the join.
        ntfsTrees.push_back(std::move(sub));
    }

    // FAT: the volumes of the boot sectors and directories found.
    ResultTree fatTree;
    FindFatVolumes(state, progress);
    // A volume rebuilt from a pair of directories has no FATs until they are looked for.
    std::vector<VolumeFoundBy> fatBy;
    // Each row is classified before BuildDeepFatTree runs, while its Spf is as FindFatVolumes left
    // it. An Spf of 0 marks the row as inferred; otherwise the backup test on the row's sector
    // decides.
    for (std::size_t row = 0; row < tables.volume.rowCount(); ++row) {
        const VolumeRow values = ReadVolumeRow(tables.volume, row);
        fatBy.push_back(values.spf == 0                 ? VolumeFoundBy::Inferred
                        : fat->fromBackup(values.sector) ? VolumeFoundBy::Backup
                                                        : VolumeFoundBy::BootSector);
    }
    // With no FAT rows, BuildDeepFatTree is skipped, fatTree stays empty and no FAT entry is
    // added.
    if (tables.volume.rowCount() > 0) BuildDeepFatTree(state, fatTree, progress, options.abandon);
    for (std::size_t row = 0; row < tables.volume.rowCount(); ++row) {
        BuiltVolume entry;
        entry.row = ReadVolumeRow(tables.volume, row);
        entry.foundBy = fatBy[row];
        entry.tree = &fatTree;
        // Every FAT volume points to the same fatTree, and only the first of them adopts its
        // unclaimed folders.
        entry.firstOfTree = row == 0;
        built.push_back(entry);
    }

    // exFAT.
    ResultTree exfatTree;
    // exFAT rows are appended after the FAT rows, so the i-th value returned by BuildExfatVolumes
    // is paired with row exfatFirstRow + i.
    const std::size_t exfatFirstRow = tables.volume.rowCount();
    const std::vector<VolumeFoundBy> exfatBy =
        BuildExfatVolumes(state, reader, exfatFound, exfatTree, progress, options.abandon);
    for (std::size_t i = 0; i < exfatBy.size(); ++i) {
        BuiltVolume entry;
        entry.row = ReadVolumeRow(tables.volume, exfatFirstRow + i);
        entry.foundBy = exfatBy[i];
        entry.tree = &exfatTree;
        entry.firstOfTree = i == 0;
        built.push_back(entry);
    }
    reader.close();

    // VolumeTable in the order the volumes are shown: by where they lie.
    std::stable_sort(built.begin(), built.end(), [](const BuiltVolume& a, const BuiltVolume& b) {
        return a.row.cluster0Start < b.row.cluster0Start;
    });
    tables.volume.clear();
    for (const BuiltVolume& volume : built) AddVolumeRow(tables.volume, volume.row);
    outcome.volumes = built.size();
    JoinVolumeTrees(state, tree, built);
    // FolderTable and FoundDirTable are emptied after the join. Row 0's parameters then become
    // current, as the header promises for volume 1.
    tables.folder.clear();
    tables.foundDir.clear();
    if (!built.empty()) LoadDeepVolume(state, 0);
}

}  // namespace

namespace {

// The file systems Deep Search reads.
bool DeepSearchReads(FsKind kind) { return IsFat(kind) || kind == FsKind::Ntfs || kind == FsKind::Exfat; }

}  // namespace

// True only in Deep Search mode when the target's kind is neither FAT, NTFS nor exFAT, the case
// that reads every file system in one pass.
bool SearchesAllFileSystems(const ScanTarget& target) {
    return target.modeName == kDeepSearchModeName && !DeepSearchReads(target.kind());
}

// Gives the kind's own name when Deep Search reads that kind, and "Unknown" for any other name.
std::string DeepFileSystemChoice(std::string_view fsName) {
    const FsKind kind = FsKindFromText(fsName);
    return DeepSearchReads(kind) ? FsKindName(kind) : "Unknown";
}

// Appends one ScanSourceTable row keyed by the drive. For example, a partition ending at 5000 on a
// drive ending at 4000 is stored with EndSec 4000. Clus0 holds the first sector.
void RecordScanSource(ScanContext& state, const std::string& driveKey, int partNumber, std::uint64_t firstSector,
                      std::uint64_t lastSector, std::uint64_t driveLastSector) {
    RecoveryTable& sources = state.tables.scanSource;
    const std::size_t row = sources.appendRow(driveKey);
    sources.setCell(row, scan_source_col::Part, Format("%d", partNumber));
    sources.setCell(row, scan_source_col::StSec, U64(firstSector));
    sources.setCell(row, scan_source_col::EndSec, U64(std::min(lastSector, driveLastSector)));
    sources.setCell(row, scan_source_col::Clus0, U64(firstSector));
    sources.setCell(row, scan_source_col::DriveESec, U64(driveLastSector));
}

DeepStartCheck CheckDeepStart(const std::string& startField, const std::string& endField,
                              const std::string& fsChoice, Prompt& prompt) {
    const std::string start = Trim(startField);
    const std::string end = Trim(endField);
    const bool filled = !start.empty() && !end.empty();
    // Only the range is checked: an empty field, or a start not below the end, shows the message
    // and returns BadRange. For example, "100" and "100" is refused, while " 100" and "200 " pass
    // after trimming. UnknownFileSystem is never returned here.
    if (!filled || ParseUint64(start) >= ParseUint64(end)) {
        prompt.message(kEndSectorNotAboveStart);
        return DeepStartCheck::BadRange;
    }
    (void)fsChoice;  // a choice that names no file system searches them all
    return DeepStartCheck::Ok;
}

DeepSearchOutcome RunDeepSearch(ScanContext& state, ResultTree& tree, ProgressSink& progress, Prompt&,
                                std::stop_token stop, const DeepSearchOptions& options) {
    DeepSearchOutcome outcome;
    progress.statusText("");
    // The mode is set before kind() is tested, so SearchesAllFileSystems reports this target as
    // Deep Search. A kind that Deep Search does not read has its name replaced with
    // kAllFileSystems.
    state.target.modeName = kDeepSearchModeName;
    const FsKind kind = state.target.kind();
    if (!DeepSearchReads(kind)) {
        state.target.fsName = kAllFileSystems;
        RunAllFileSystems(state, tree, progress, stop, options, outcome);
    } else if (IsFat(kind)) {
        outcome.fat = true;
        // The parameters of the selection itself, where its boot sector gives them.
        if (!ComputeFatParams(state)) state.computedParams = VolumeParams{};
        // FoundBootTable and FoundDirTable are filled by ScanFatRange, so they are cleared here
        // along with the tables rebuilt afterwards.
        RecoveryTables& tables = state.tables;
        tables.folder.clear();
        tables.file.clear();
        tables.foundDir.clear();
        tables.foundBoot.clear();
        tables.volume.clear();
        state.directoryContinuations.clear();
        progress.statusText(kValidatingPartition);
        const FatRangeScan scan = ScanFatRange(state, progress, stop, options.onBootSectorCount);
        outcome.bootSectorsFound = scan.bootSectors;
        outcome.directoriesFound = scan.directories;
        outcome.blocksUnreadable = scan.blocksUnreadable;
        outcome.unreadable.add(scan.unreadable);
        outcome.stopped = scan.stopped;

        FindFatVolumes(state, progress);
        outcome.volumes = tables.volume.rowCount();
        progress.counterText("");
        progress.statusText(kSearchingLostDirectoriesText);
        // With no volume, the tree is reset to "Root" alone and TreeIndexTable is cleared, so
        // nothing from an earlier search remains.
        if (outcome.volumes == 0) {
            tree.clear();
            tables.treeIndex.clear();
            InsertRootItem(tree);
            tables.foundDir.clear();
        } else {
            BuildDeepFatTree(state, tree, progress, options.abandon);
        }
    } else if (kind == FsKind::Ntfs) {
        RunNtfsBranch(state, tree, progress, stop, options, outcome);
    } else if (kind == FsKind::Exfat) {
        RunExfatDeepSearch(state, tree, progress, stop, options, outcome);
    }
    // Final steps.
    if (tree.empty()) InsertRootItem(tree);
    // The empty check just before this keeps the header's rule that the tree starts with "Root",
    // whichever branch ran.
    return outcome;
}

}  // namespace vantorell
