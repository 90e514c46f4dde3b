/*
 * Finds, walks and reads FAT directories of the current volume. ScanLostFatDirectories sweeps the
 * data area block by block and tests the first sector of each cluster for a directory start whose
 * "." entry names that same cluster. Each hit becomes a FolderTable row after the miscellaneous
 * row. ForEachDirectorySector walks a folder's directory sectors, either the fixed FAT16 root or a
 * chain from FollowFatChain, and hands each sector to a visitor. NameChildFoldersOf and
 * ListFatFolderFiles are such visitors: they decode entries with DecodeFatDirEntry and name them
 * with ReadEntryName.
 */
#include "fsrecovery/FatDirectories.h"

#include <ctime>
#include <vector>

#include "common/Progress.h"
#include "common/Text.h"
#include "fsrecovery/FatChain.h"
#include "fsrecovery/FatNames.h"
#include "fsrecovery/FatRecords.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/ResultTree.h"
#include "storage/DirectReader.h"
#include "storage/SplitRead.h"
#include "storage/SectorReader.h"

namespace vantorell {
namespace {

// The value is cut to its low 32 bits before formatting, so 0x100000005 becomes "5".
std::string U32(std::uint64_t value) {
    return Format("%lu", static_cast<unsigned long>(static_cast<std::uint32_t>(value)));
}

std::string U64(std::uint64_t value) { return Format("%llu", static_cast<unsigned long long>(value)); }

// Packs the local time as a FAT time word: hour in bits 11-15 (×2048), minute in bits 5-10 (×32)
// and seconds halved in bits 0-4. For example, 13:07:42 gives 26624+224+21 = 26869.
std::uint32_t CurrentFatTimeWord() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<std::uint32_t>(local.tm_hour * 2048 + local.tm_min * 32 + local.tm_sec / 2);
}

}  // namespace

void InsertMiscFolderRow(AppState& state, bool deepSearch) {
    RecoveryTable& folder = state.tables.folder;
    // The row is inserted at index 0, so it stays ahead of the DIR rows that the scan appends.
    const std::size_t row = folder.insertRow(0, kMiscFolderName);
    folder.setCell(row, folder_col::Sector, "0");
    folder.setCell(row, folder_col::Self, U32(kMiscFolderKey));
    folder.setCell(row, folder_col::Parent, "0");
    folder.setCell(row, folder_col::Date, "0");
    folder.setCell(row, folder_col::Time, U32(CurrentFatTimeWord()));
    folder.setCell(row, folder_col::Size, "0");
    // 16 is the FAT directory attribute bit (0x10).
    folder.setCell(row, folder_col::Attr, "16");
    folder.setCell(row, folder_col::Type, "FOLDER");
    if (deepSearch) folder.setCell(row, folder_col::SysId, "0");
}

LostDirectoryScan ScanLostFatDirectories(AppState& state, ProgressSink& progress, std::stop_token stop) {
    LostDirectoryScan result;
    const VolumeParams params = state.currentParams;
    const std::uint64_t first = state.target.startSector;
    const std::uint64_t last = state.target.endSector;
    const bool fat32 = params.isFat32();
    progress.totalText(Format("sectors scanned of total %llu", static_cast<unsigned long long>(last)));
    InsertMiscFolderRow(state);

    DirectReader reader;
    result.opened = reader.open(state.deviceMap, state.devicePath).ok();
    // A zero spc would leave clusterSector stuck in the inner loop below, because it advances by
    // spc.
    if (!result.opened || params.spc == 0) return result;

    RecoveryTable& folder = state.tables.folder;
    // Progress is counted from the target's first sector. Both the range and each value are
    // clamped to zero when they would be negative.
    progress.progressRange(last > first ? last - first : 0);
    std::vector<std::uint8_t> block(kCarvingBlockBytes);
    const std::uint64_t blockSectors = kCarvingBlockBytes / kSectorSize;
    std::uint64_t cluster = 2;
    // Cluster 2 is the first data cluster, and cluster N starts at cluster0Start + N*spc. With
    // cluster0Start 1000 and spc 8, the sweep begins at sector 1016.
    std::uint64_t clusterSector = params.cluster0Start + 2 * params.spc;
    std::uint64_t rowNumber = 1;
    // Blocks start at cluster 2's sector, not at the target's first sector, so the bar may begin
    // above zero.
    for (std::uint64_t blockStart = clusterSector; blockStart < last; blockStart += blockSectors) {
        if (stop.stop_requested()) {
            result.stopped = true;
            break;
        }
        progress.counterText(U64(blockStart));
        progress.progressValue(blockStart > first ? blockStart - first : 0);
        // A failing block is read again in pieces: only its unreadable sectors
        // are lost (zeros, which start no folder).
        const auto got = ReadSplitting(reader, blockStart, block.data(), block.size(), &result.unreadable);
        if (got && got->bytes == 0) break;  // the device ends before the partition does
        // Only whole sectors count as read. A short read at the device end leaves the rest of the
        // block unused.
        const std::uint64_t sectorsRead = got ? got->bytes / kSectorSize : 0;
        if (!got || got->unreadable > 0) ++result.blocksUnreadable;
        // Every cluster whose first sector lies in this block.
        for (; clusterSector < blockStart + blockSectors; ++cluster, clusterSector += params.spc) {
            const std::uint64_t offset = clusterSector - blockStart;
            // Clusters past the sectors actually read are skipped but still numbered, so later
            // cluster numbers stay aligned.
            if (offset >= sectorsRead) continue;  // unread: skipped, numbering goes on
            const std::span<const std::uint8_t> sector(block.data() + offset * kSectorSize, kSectorSize);
            if (!IsDirectoryStart(sector)) continue;
            const auto dot = DecodeFatDirEntry(sector, 0);
            const auto dotDot = DecodeFatDirEntry(sector, kFatEntrySize);
            // A directory start whose "." entry names another cluster is skipped, as is one whose
            // first two entries do not decode.
            if (!dot || !dotDot || dot->firstCluster(fat32) != cluster) continue;
            const std::size_t row = folder.appendRow("DIR" + std::to_string(rowNumber));
            folder.setCell(row, folder_col::Sector, U32(clusterSector));
            folder.setCell(row, folder_col::Self, U64(cluster));
            // The ".." entry's first cluster becomes the parent key; U32 keeps only its low 32
            // bits.
            folder.setCell(row, folder_col::Parent, U32(dotDot->firstCluster(fat32)));
            folder.setCell(row, folder_col::Date, U32(dot->date));
            folder.setCell(row, folder_col::Time, U32(dot->time));
            folder.setCell(row, folder_col::Size, U32(dot->size));
            folder.setCell(row, folder_col::Attr, U32(dot->attributes));
            // SysId is written as "0" on FAT12 and FAT16 only; FAT32 rows leave it unset.
            if (!fat32) folder.setCell(row, folder_col::SysId, "0");
            folder.setCell(row, folder_col::Type, "FOLDER");
            ++rowNumber;
            ++result.directoriesFound;
        }
    }
    // The bar is set full when the sweep ends or the device runs out. A stopped scan leaves the
    // bar where it was.
    if (!result.stopped) progress.progressValue(last > first ? last - first : 0);
    reader.close();
    return result;
}

void ForEachDirectorySector(AppState& state, std::uint64_t key, const DirectorySectorVisitor& visit,
                            std::stop_token stop) {
    const VolumeParams params = state.currentParams;
    std::vector<std::uint8_t> buffer;
    // Reads count sectors at once; on failure falls back to single sectors so
    // one bad sector does not hide the rest of the cluster.
    auto visitRun = [&](std::uint64_t start, std::uint64_t count) -> bool {
        // Empty or oversized runs are skipped but still return true, so the walk continues. The
        // cap also keeps count within the int32 passed to ReadSectors.
        if (count == 0 || count > 65536) return true;
        buffer.assign(count * kSectorSize, 0);
        const bool whole = ReadSectors(state, state.devicePath, start, static_cast<std::int32_t>(count),
                                       buffer.data()) != 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (stop.stop_requested()) return false;
            std::span<std::uint8_t> sector(buffer.data() + i * kSectorSize, kSectorSize);
            // When the whole-run read failed, each sector is read again on its own. A sector that
            // still fails is not passed to visit at all.
            if (!whole && ReadSectors(state, state.devicePath, start + i, 1, sector.data()) == 0) continue;
            if (!visit(sector, start + i)) return false;
        }
        return true;
    };
    // The FAT16 root lies outside the cluster area, so it is read as one run of rootSectors and no
    // chain is followed.
    if (key == 0 && params.isFat16()) {
        visitRun(params.rootStart, params.rootSectors);
        return;
    }
    // For key 0 on other volumes, rootStart is used as the root's first cluster number.
    const std::uint64_t firstCluster = key == 0 ? params.rootStart : key;
    for (std::uint32_t cluster : FollowFatChain(state, firstCluster, stop)) {
        // A false from visitRun, from a stop or from the visitor, ends the whole walk rather than
        // just this cluster.
        if (!visitRun(params.cluster0Start + cluster * params.spc, params.spc)) return;
    }
}

void NameChildFolders(AppState& state, ResultTree& tree, std::span<const std::uint8_t> sector,
                      std::uint64_t sectorNumber, TreeItemId parentItem) {
    const bool fat32 = state.currentParams.isFat32();
    const std::vector<TreeItemId> children = tree.children(parentItem);
    // With no children there is nothing to rename, so the sector is not decoded.
    if (children.empty()) return;
    // Both the span size and kSectorSize bound the loop, so neither a short span nor a longer one
    // is read past.
    for (std::size_t offset = 0; offset + kFatEntrySize <= sector.size() && offset < kSectorSize;
         offset += kFatEntrySize) {
        const auto entry = DecodeFatDirEntry(sector, offset);
        if (!entry || entry->isEnd()) break;
        if (entry->isDotEntry() || entry->isLongName()) continue;
        const auto name = ReadEntryName(state, sector, offset, sectorNumber);
        if (!name) continue;
        const std::uint32_t cluster = entry->firstCluster(fat32);
        // Every child is checked against the entry. Each child whose node key equals the entry's
        // first cluster takes the name, both as item text and as node name, so more than one child
        // can be renamed.
        for (TreeItemId child : children) {
            const int nodeIndex = tree.nodeIndexOf(child);
            // Items without a node (nodeIndex < 0) are passed over.
            if (nodeIndex < 0 || tree.node(static_cast<std::size_t>(nodeIndex)).key != cluster) continue;
            tree.setText(child, name->name);
            tree.setNodeName(static_cast<std::size_t>(nodeIndex), name->name);
            if (name->deleted) {
                tree.setDeleted(child, true);
                tree.setNodeDeleted(static_cast<std::size_t>(nodeIndex), true);
            }
        }
    }
}

void NameChildFoldersOf(AppState& state, ResultTree& tree, TreeItemId item, std::stop_token stop) {
    const auto node = tree.nodeOf(item);
    const std::uint64_t key = node ? node->key : 0;  // "Root" has no node
    if (node && key == kMiscFolderKey) return;       // no directory of its own
    // Every directory sector goes to NameChildFolders. Returning true keeps the walk going until
    // the chain ends or stop is requested.
    ForEachDirectorySector(
        state, key,
        [&](std::span<const std::uint8_t> sector, std::uint64_t number) {
            NameChildFolders(state, tree, sector, number, item);
            return true;
        },
        stop);
}

std::vector<FatFileEntry> ListFatFolderFiles(AppState& state, std::uint64_t key, std::stop_token stop) {
    const bool fat32 = state.currentParams.isFat32();
    // Only the fixed FAT16 root is walked as a flat area. For it, an end mark ends just the
    // current sector, not the listing.
    const bool fixedRoot = key == 0 && state.currentParams.isFat16();
    std::vector<FatFileEntry> files;
    ForEachDirectorySector(
        state, key,
        [&](std::span<const std::uint8_t> sector, std::uint64_t number) {
            for (std::size_t offset = 0; offset < kSectorSize; offset += kFatEntrySize) {
                const auto entry = DecodeFatDirEntry(sector, offset);
                if (!entry) break;
                // The end mark ends a root sector only, but a whole chained listing.
                if (entry->isEnd()) return fixedRoot;
                // Folders are left out here; only files are listed.
                if (entry->isDotEntry() || entry->isLongName() || entry->isDirectory()) continue;
                // The volume label is no file.
                if ((entry->attributes & kAttrVolumeLabel) != 0) continue;
                const auto name = ReadEntryName(state, sector, offset, number);
                // Entries whose names are rejected are dropped without a trace.
                if (!name) continue;
                FatFileEntry file;
                file.name = name->name;
                file.deleted = name->deleted;
                file.size = entry->size;
                file.date = entry->date;
                file.time = entry->time;
                file.attributes = entry->attributes;
                file.firstCluster = entry->firstCluster(fat32);
                files.push_back(std::move(file));
            }
            return true;
        },
        stop);
    return files;
}

}  // namespace vantorell
