/*
 * Scans a sector range for exFAT traces, turns them into volumes and places each volume's folders
 * in the result tree. During ReadDeepRange, ExfatExaminer fills ExfatFindings. BuildExfatVolumes
 * then takes volumes from the boot sectors (VolumesOf) and possibly one more from directories
 * lying outside them (VolumeFromDirectories), appends a VolumeTable row for each, and scans and
 * places their folders one volume at a time. The folder and treeIndex tables are shared scratch
 * space: they are cleared for each volume, and the treeIndex rows are gathered and joined again at
 * the end. RunExfatDeepSearch clears every table and the tree before it scans.
 */
#include "fsrecovery/deep/ExfatDeepSearch.h"

#include <algorithm>
#include <map>

#include "common/Progress.h"
#include "common/Text.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/exfat/ExfatBasicSearch.h"
#include "fsrecovery/exfat/ExfatDirectories.h"
#include "fsrecovery/exfat/ExfatParams.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "fsrecovery/FolderTree.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/TreeAssembly.h"
#include "fsrecovery/deep/DeepVolumes.h"
#include "storage/DirectReader.h"
#include "storage/SectorReader.h"

namespace vantorell {
namespace {

// Decimal text for the table cells.
std::string U64(std::uint64_t value) { return Format("%llu", static_cast<unsigned long long>(value)); }

// A root directory begins with its volume label or allocation bitmap entry,
// and the bitmap entry comes among its first entries.
bool BeginsLikeRoot(std::span<const std::uint8_t> sector) {
    // Besides the first byte, a bitmap entry must appear among the first four entries with bytes
    // 20 to 22 not all zero; a label followed only by other entries fails.
    if (sector[0] != kExfatLabelEntry && sector[0] != kExfatBitmapEntry) return false;
    for (std::size_t at = 0; at < 4 * kExfatEntrySize; at += kExfatEntrySize)
        if (sector[at] == kExfatBitmapEntry && (sector[at + 20] | sector[at + 21] | sector[at + 22]) != 0) return true;
    return false;
}

// True when the volume that `params` describe has its root directory where
// they put it: its first cluster holds the allocation bitmap entry.
bool RootHoldsBitmap(DirectReader& reader, const VolumeParams& params) {
    // Builds the volume on the candidate parameters alone, so a wrong start shows up as a root
    // cluster that is invalid, unreadable or without a bitmap entry.
    ExfatVolume volume(reader, params);
    if (!volume.validCluster(params.rootStart)) return false;
    std::vector<std::uint8_t> cluster(static_cast<std::size_t>(volume.clusterBytes()));
    if (!volume.readCluster(params.rootStart, cluster.data())) return false;
    // The walk stops at the first entry whose type byte is 0x00, which marks the end of the
    // directory.
    for (std::size_t at = 0; at < cluster.size() && cluster[at] != 0x00; at += kExfatEntrySize)
        if (cluster[at] == kExfatBitmapEntry) return true;
    return false;
}

// The volumes the boot sectors found describe: a boot sector 12 of its
// volume's sectors after another found one is that one's backup; a backup
// whose main boot sector is gone gives the volume that begins 12 sectors
// before it, when the root directory is found there.
struct FoundVolume {
    std::uint64_t start = 0;
    VolumeParams params;
    VolumeFoundBy foundBy = VolumeFoundBy::BootSector;
};

// Boots arrive in scan order, so a main boot sector comes before its backup. Example with scale 1:
// boots at 1000 and 1012 give one volume at 1000. If only 1012 is left, and its root lacks the
// bitmap while the root computed from 1000 has it, the volume starts at 1000 with foundBy Backup.
std::vector<FoundVolume> VolumesOf(DirectReader& reader, const ExfatFindings& found, std::uint64_t lastSector) {
    std::vector<FoundVolume> volumes;
    std::vector<std::uint64_t> starts;
    auto known = [&](std::uint64_t start) { return std::find(starts.begin(), starts.end(), start) != starts.end(); };
    for (const ExfatBootFound& f : found.boots) {
        const std::uint64_t backupOffset = 12 * f.boot.sectorScale();
        // Skips a boot sector only when a start already accepted lies exactly 12 scaled sectors
        // before it.
        if (f.sector >= backupOffset && known(f.sector - backupOffset)) continue;
        std::uint64_t start = f.sector;
        VolumeFoundBy by = VolumeFoundBy::BootSector;
        if (f.sector >= backupOffset) {
            const VolumeParams asMain = ExfatVolumeParams(f.boot, f.sector, lastSector);
            const VolumeParams asBackup = ExfatVolumeParams(f.boot, f.sector - backupOffset, lastSector);
            if (!RootHoldsBitmap(reader, asMain) && RootHoldsBitmap(reader, asBackup)) {
                start = f.sector - backupOffset;
                by = VolumeFoundBy::Backup;
            }
        }
        // Two boot sectors that resolve to the same start yield one volume.
        if (known(start)) continue;
        starts.push_back(start);
        volumes.push_back({start, ExfatVolumeParams(f.boot, start, lastSector), by});
    }
    return volumes;
}

// A volume whose boot regions are both gone, from the directories found
// outside every known volume: the folder entries in their first sectors name
// the clusters of sub-folders, and the directories found begin those
// clusters: the cluster size and the Cluster0Start that place the most of
// them (two at least) win. Its root is a sector found beginning like a root
// where that arithmetic allows; its FAT is unknown (chains read as
// contiguous).
std::optional<FoundVolume> VolumeFromDirectories(DirectReader& reader, const ExfatFindings& found,
                                                 const std::vector<FoundVolume>& known, std::uint64_t firstSector,
                                                 std::uint64_t lastSector) {
    // The caps bound the vote below, which costs references × loose sectors × 17 cluster sizes.
    constexpr std::size_t kMaxDirectories = 512;
    constexpr std::size_t kMaxReferences = 256;
    std::vector<std::uint64_t> loose;
    for (std::uint64_t sector : found.entrySetSectors) {
        const bool inside = std::any_of(known.begin(), known.end(), [&](const FoundVolume& v) {
            return sector >= v.start && sector <= v.params.endSector;
        });
        if (!inside) loose.push_back(sector);
        if (loose.size() >= kMaxDirectories) break;
    }
    // At least two loose directories are needed to agree on anything.
    if (loose.size() < 2) return std::nullopt;
    std::vector<std::uint64_t> references;
    // Two sectors are read so an entry set that begins near the end of the first one can still
    // decode; only sets that begin in the first sector are taken.
    std::vector<std::uint8_t> bytes(2 * kSectorSize);
    for (std::uint64_t sector : loose) {
        // The cap is checked for each sector, so one sector can push the count a little past 256.
        if (references.size() >= kMaxReferences) break;
        const auto got = reader.read(sector, bytes.data(), bytes.size());
        if (!got) continue;
        const std::span<const std::uint8_t> view(bytes.data(), *got);
        for (std::size_t at = 0; at + kExfatEntrySize <= std::min<std::size_t>(view.size(), kSectorSize);) {
            std::size_t consumed = 0;
            const auto set = DecodeExfatEntrySet(view.subspan(at), consumed);
            if (!set) break;
            if (set->isDirectory() && set->firstCluster >= 2) references.push_back(set->firstCluster);
            at += consumed * kExfatEntrySize;
        }
    }
    // Starting at 1 means a winner needs two or more coinciding votes. The strict comparison keeps
    // the smaller cluster size on a tie, and the smaller Cluster0Start within one size, since
    // zeros are sorted.
    std::uint64_t bestVotes = 1;
    std::uint64_t bestSpc = 0;
    std::uint64_t bestZero = 0;
    // Each pair of a referenced cluster c and a loose sector S votes for Z = S − c·spc, counted
    // only when Z ≥ firstSector. Example: clusters 5 and 9 with sectors 2040 and 2072 at spc 8
    // both give Z = 2000, so there are two votes.
    for (std::uint64_t spc = 1; spc <= 65536; spc *= 2) {
        std::vector<std::uint64_t> zeros;
        for (std::uint64_t c : references)
            for (std::uint64_t sector : loose)
                if (sector >= firstSector + c * spc) zeros.push_back(sector - c * spc);
        std::sort(zeros.begin(), zeros.end());
        for (std::size_t i = 0; i < zeros.size();) {
            std::size_t j = i;
            while (j < zeros.size() && zeros[j] == zeros[i]) ++j;
            if (j - i > bestVotes) {
                bestVotes = j - i;
                bestSpc = spc;
                bestZero = zeros[i];
            }
            i = j;
        }
    }
    if (bestSpc == 0) return std::nullopt;
    FoundVolume volume;
    volume.foundBy = VolumeFoundBy::Inferred;
    VolumeParams& params = volume.params;
    params.fsName = kExfatFsName;
    params.spc = bestSpc;
    params.cluster0Start = bestZero;
    params.endSector = lastSector;
    for (std::uint64_t sector : found.rootSectors) {
        // The root is the first root-like sector on a cluster boundary at cluster 2 or later; if
        // none fits, rootStart keeps its default.
        if (sector < bestZero + 2 * bestSpc || (sector - bestZero) % bestSpc != 0) continue;
        params.rootStart = (sector - bestZero) / bestSpc;
        break;
    }
    // The volume is taken to begin at cluster 2's first sector, not before the range.
    volume.start = std::max(firstSector, bestZero + 2 * bestSpc);
    return volume;
}

VolumeRow RowOf(const VolumeParams& params, std::uint64_t start) {
    VolumeRow row;
    row.sector = start;
    row.spf = params.spf;
    row.spc = params.spc;
    // Root Sectors stays 0 for exFAT, whose root is a cluster chain rather than a fixed area.
    row.rootSectors = 0;
    row.rootStart = params.rootStart;
    row.reserveSectors = params.reserveSectors;
    row.cluster0Start = params.cluster0Start;
    row.firstFat = params.firstFat;
    row.secondFat = params.secondFat;
    // Both the last-sector column and End Sector take the volume's end.
    row.totalSectors = params.endSector;
    row.partType = kExfatFsName;
    row.endSector = params.endSector;
    return row;
}

}  // namespace

ExfatExaminer::ExfatExaminer(ExfatFindings& found, std::function<void(std::uint64_t)> onBootCount)
    : found_(found), onBootCount_(std::move(onBootCount)) {}

void ExfatExaminer::examine(DirectReader&, std::uint64_t blockStart, std::span<const std::uint8_t> block,
                            std::uint64_t sectors) {
    for (std::uint64_t i = 0; i < sectors; ++i) {
        // The span runs to the end of the block so an entry set may be decoded past this sector;
        // the boot sector decode is limited to one sector.
        const auto sector = block.subspan(i * kSectorSize);
        // Bit 7 is masked off so entry sets whose in-use bit is clear are found too. A sector that
        // matches one test is not tried against the later ones.
        if ((sector[0] & 0x7F) == (kExfatFileEntry & 0x7F)) {
            std::size_t consumed = 0;
            if (DecodeExfatEntrySet(sector, consumed)) found_.entrySetSectors.push_back(blockStart + i);
        } else if (BeginsLikeRoot(sector)) {
            found_.rootSectors.push_back(blockStart + i);
        } else if (IsExfatBootSector(sector)) {
            if (const auto boot = DecodeExfatBootSector(sector.first(kSectorSize))) {
                found_.boots.push_back({blockStart + i, *boot});
                // The callback receives the running boot count after each accepted boot sector.
                if (onBootCount_) onBootCount_(found_.boots.size());
            }
        }
    }
}

std::vector<VolumeFoundBy> BuildExfatVolumes(ScanContext& state, DirectReader& reader, const ExfatFindings& found,
                                             ResultTree& tree, ProgressSink& progress, std::stop_token abandon) {
    RecoveryTables& tables = state.tables;
    if (tree.empty()) InsertRootItem(tree);
    const TreeItemId root = tree.firstItem();
    std::vector<FoundVolume> volumes = VolumesOf(reader, found, state.target.endSector);
    if (const auto rebuilt =
            VolumeFromDirectories(reader, found, volumes, state.target.startSector, state.target.endSector))
        volumes.push_back(*rebuilt);
    // New rows follow any existing ones; firstRow is used at the end to load the first volume
    // added here.
    const std::size_t firstRow = tables.volume.rowCount();
    std::vector<VolumeFoundBy> foundBy;
    for (const FoundVolume& v : volumes) {
        const std::size_t row = tables.volume.appendRow("");
        WriteVolumeRow(tables.volume, row, RowOf(v.params, v.start));
        foundBy.push_back(v.foundBy);
    }

    // Each volume's folders, placed with an index of its own keys (keys are
    // unique only within a volume); the indexes are joined at the end.
    std::vector<std::vector<std::string>> index;
    // Stopping skips the folders of the remaining volumes, but their VolumeTable rows are already
    // written.
    for (std::size_t v = 0; v < volumes.size() && !abandon.stop_requested(); ++v) {
        const VolumeParams& params = volumes[v].params;
        tables.folder.clear();
        tables.treeIndex.clear();
        const bool misc = v == 0;
        if (misc) InsertMiscFolderRow(state, true);
        ExfatVolume volume(reader, params);
        // The entry sets found that begin a cluster of this volume's heap.
        std::vector<std::uint32_t> heads;
        // Only entry sets inside this volume's heap that begin a cluster are kept, given as
        // cluster numbers narrowed to 32 bits.
        for (std::uint64_t sector : found.entrySetSectors) {
            if (sector < params.cluster0Start + 2 * params.spc || sector > params.endSector) continue;
            if ((sector - params.cluster0Start) % params.spc == 0)
                heads.push_back(static_cast<std::uint32_t>((sector - params.cluster0Start) / params.spc));
        }
        // Folder scanning for a single volume reports no progress of its own.
        NullProgress quiet;
        ScanExfatFolders(volume, tables.folder, quiet, volumes[v].start, abandon, &heads);
        const std::string cluster0 = U64(params.cluster0Start);
        for (std::size_t row = 0; row < tables.folder.rowCount(); ++row)
            tables.folder.setCell(row, folder_col::Cluster0Start, cluster0);
        // Row 0 is the miscellaneous row that InsertMiscFolderRow added, and it carries no
        // Cluster0Start.
        if (misc) tables.folder.setCell(0, folder_col::Cluster0Start, "");
        // OrphanFix and the placement steps read the current parameters, so they must be set
        // before those calls.
        state.currentParams = params;
        OrphanFix(state, 0, progress);
        tables.folder.sortByNumber(folder_col::Parent);
        // Breadth-first placement covers only the nodes this volume adds.
        const std::size_t firstNode = tree.nodeCount();
        PlaceUnderRootAndMisc(state, tree, root, true);
        PlaceBreadthFirst(state, tree, progress, false, true, abandon, firstNode);
        PlaceLeftovers(state, tree, true);
        for (std::size_t row = 0; row < tables.treeIndex.rowCount(); ++row) index.push_back(tables.treeIndex.row(row));
    }
    // The joined index keeps only the SelfClu and TreeItem columns of each row.
    tables.treeIndex.clear();
    for (const auto& cells : index) {
        const std::size_t row = tables.treeIndex.appendRow(cells[tree_index_col::SelfClu]);
        tables.treeIndex.setCell(row, tree_index_col::TreeItem, cells[tree_index_col::TreeItem]);
    }
    tables.folder.clear();
    if (!volumes.empty()) LoadDeepVolume(state, firstRow);
    return foundBy;
}

void RunExfatDeepSearch(ScanContext& state, ResultTree& tree, ProgressSink& progress, std::stop_token stop,
                        const DeepSearchOptions& options, DeepSearchOutcome& outcome) {
    // Marks the outcome as FAT-family.
    outcome.fat = true;
    RecoveryTables& tables = state.tables;
    for (RecoveryTable* table : {&tables.folder, &tables.file, &tables.foundDir, &tables.foundBoot, &tables.volume})
        table->clear();
    tree.clear();
    tables.treeIndex.clear();
    InsertRootItem(tree);

    DirectReader reader;
    // If the device cannot be opened, the tables stay empty and the tree holds only Root.
    if (!reader.open(state.deviceMap, state.devicePath).ok()) return;
    progress.statusText(kValidatingPartition);
    ExfatFindings found;
    ExfatExaminer examiner(found, options.onBootSectorCount);
    SectorExaminer* const examiners[] = {&examiner};
    const RangeRead read =
        ReadDeepRange(reader, state.target.startSector, state.target.endSector, progress, stop, examiners);
    outcome.stopped = read.stopped;
    outcome.blocksUnreadable += read.blocksUnreadable;
    outcome.unreadable.add(read.unreadable);
    outcome.bootSectorsFound = found.boots.size();
    outcome.directoriesFound = found.entrySetSectors.size();
    progress.counterText("");
    progress.statusText(kSearchingLostDirectories);
    // Counts every volume found, even when placing folders was abandoned.
    outcome.volumes = BuildExfatVolumes(state, reader, found, tree, progress, options.abandon).size();
}

}  // namespace vantorell
