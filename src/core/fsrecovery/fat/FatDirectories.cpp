/*
 * Finds FAT directories and reads their entries. ScanLostFatDirectories reads the data area block
 * by block and adds a folder row for each cluster whose first sector holds a "." entry naming that
 * same cluster. A second pass finds folders whose first sector is unreadable through their
 * parents' entries. ForEachDirectoryCluster and ForEachDirectorySector hand a directory's sectors
 * to a visitor: the fixed root region, the FAT chain of a live directory, or the clusters after a
 * freed first cluster. ReadFatDirectory decodes those sectors one entry behind, joining long names
 * and dropping dot and junk entries; NameChildFoldersOf and ListFatFolderFiles build on its items.
 */
#include "fsrecovery/fat/FatDirectories.h"


#include <algorithm>
#include <array>
#include <ctime>
#include <map>
#include <set>
#include <vector>

#include "common/Progress.h"
#include "common/Text.h"
#include "fsrecovery/fat/FatChain.h"
#include "fsrecovery/fat/FatNames.h"
#include "fsrecovery/fat/FatRecords.h"
#include "fsrecovery/fat/FatTable.h"
#include "fsrecovery/FolderTree.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/ResultTree.h"
#include "storage/DirectReader.h"
#include "storage/SplitRead.h"
#include "storage/SectorReader.h"

namespace vantorell {
namespace {

// The value is cut to 32 bits before formatting: 0x100000005 prints as "5".
std::string U32(std::uint64_t value) {
    return Format("%lu", static_cast<unsigned long>(static_cast<std::uint32_t>(value)));
}

std::string U64(std::uint64_t value) { return Format("%llu", static_cast<unsigned long long>(value)); }

// Packs the local time as a FAT time word, hour·2048 + minute·32 + seconds/2; 13:45:30 gives 26624
// + 1440 + 15 = 28079.
std::uint32_t CurrentFatTimeWord() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<std::uint32_t>(local.tm_hour * 2048 + local.tm_min * 32 + local.tm_sec / 2);
}

}  // namespace

// The misc row goes in at index 0 with parent 0 and attribute 16 (the directory bit). Its time is
// the present moment and its date is 0. The SysId cell is filled only for a deep search.
void InsertMiscFolderRow(ScanContext& state, bool deepSearch) {
    RecoveryTable& folder = state.tables.folder;
    const std::size_t row = folder.insertRow(0, kMiscFolderName);
    folder.setCell(row, folder_col::Sector, "0");
    folder.setCell(row, folder_col::Self, U32(kMiscFolderKey));
    folder.setCell(row, folder_col::Parent, "0");
    folder.setCell(row, folder_col::Date, "0");
    folder.setCell(row, folder_col::Time, U32(CurrentFatTimeWord()));
    folder.setCell(row, folder_col::Size, "0");
    folder.setCell(row, folder_col::Attr, "16");
    folder.setCell(row, folder_col::Type, "FOLDER");
    if (deepSearch) folder.setCell(row, folder_col::SysId, "0");
}

namespace {

// The test is written as sector − first < count so that first + count is never computed and cannot
// overflow.
bool Covers(const UnreadableSectors& bad, std::uint64_t sector) {
    for (const UnreadableRange& range : bad.ranges())
        if (sector >= range.first && sector - range.first < range.count) return true;
    return false;
}

// A folder whose first sector cannot be read has no "." entry to be found
// by, but its parent's entry still names it: the folders found are listed,
// and every folder entry that points at a cluster whose first sector failed
// becomes a folder row too (its other sectors keep their entries). Folders
// added so are listed in turn, for folders below them.
std::uint64_t AddFoldersWithUnreadableStart(ScanContext& state, const std::vector<std::uint64_t>& clusters,
                                            std::uint64_t& rowNumber, std::stop_token stop) {
    const VolumeParams params = state.currentParams;
    const bool fat32 = params.isFat32();
    RecoveryTable& folder = state.tables.folder;
    // `wanted` holds the clusters still without a row; each one is erased when its row is made, so
    // the search ends early once all of them are found.
    std::set<std::uint64_t> wanted(clusters.begin(), clusters.end());
    std::set<std::uint64_t> known;
    // Pending is used as a stack: the folder rows are listed from the last one back, and the root
    // last. The misc folder is left out because it has no directory to read.
    std::vector<std::uint64_t> pending{0};  // the root first
    for (std::size_t row = 0; row < folder.rowCount(); ++row) {
        const std::uint64_t key = ParseUint64(folder.cell(row, folder_col::Self));
        known.insert(key);
        if (key != kMiscFolderKey) pending.push_back(key);
    }
    std::uint64_t added = 0;
    std::set<std::uint64_t> listed;
    while (!pending.empty() && !wanted.empty() && !stop.stop_requested()) {
        const std::uint64_t parent = pending.back();
        pending.pop_back();
        // A key can reach pending more than once, through duplicate rows or through a folder added
        // here; `listed` reads each directory only once.
        if (!listed.insert(parent).second) continue;
        for (const FatDirItem& item : ReadFatDirectory(state, parent, stop)) {
            if (!item.entry.isDirectory() || item.entry.isDotEntry()) continue;
            const std::uint64_t cluster = item.firstCluster;
            // Clusters that already have a row, from the scan or from earlier in this pass, are
            // not added twice.
            if (!wanted.contains(cluster) || known.contains(cluster)) continue;
            wanted.erase(cluster);
            known.insert(cluster);
            // rowNumber is shared with the scan, so the DIR numbers go on from the scan's last
            // row.
            const std::size_t row = folder.appendRow("DIR" + std::to_string(rowNumber++));
            folder.setCell(row, folder_col::Sector, U32(params.cluster0Start + cluster * params.spc));
            folder.setCell(row, folder_col::Self, U64(cluster));
            folder.setCell(row, folder_col::Parent, U64(parent));
            folder.setCell(row, folder_col::Date, U32(item.entry.date));
            folder.setCell(row, folder_col::Time, U32(item.entry.time));
            // The size is 0 because no "." entry of this folder could be read to supply one.
            folder.setCell(row, folder_col::Size, "0");
            folder.setCell(row, folder_col::Attr, U32(item.entry.attributes));
            if (!fat32) folder.setCell(row, folder_col::SysId, "0");
            folder.setCell(row, folder_col::Type, "FOLDER");
            // The new folder is listed in turn. ReadFatDirectory still delivers whichever of its
            // sectors can be read, which may name further folders that are wanted.
            pending.push_back(cluster);
            ++added;
        }
    }
    return added;
}

}  // namespace

LostDirectoryScan ScanLostFatDirectories(ScanContext& state, ProgressSink& progress, std::stop_token stop) {
    LostDirectoryScan result;
    const VolumeParams params = state.currentParams;
    const std::uint64_t first = state.target.startSector;
    const std::uint64_t last = state.target.endSector;
    const bool fat32 = params.isFat32();
    progress.totalText(Format("sectors scanned of total %llu", static_cast<unsigned long long>(last)));
    // The misc row is inserted before the device is opened, so it exists even when opening fails.
    InsertMiscFolderRow(state);

    DirectReader reader;
    result.opened = reader.open(state.deviceMap, state.devicePath).ok();
    // With zero sectors per cluster, clusterSector would never advance and the cluster loop below
    // would not end.
    if (!result.opened || params.spc == 0) return result;

    RecoveryTable& folder = state.tables.folder;
    progress.progressRange(last > first ? last - first : 0);
    std::vector<std::uint8_t> block(kCarvingBlockBytes);
    const std::uint64_t blockSectors = kCarvingBlockBytes / kSectorSize;
    std::uint64_t cluster = 2;
    // Cluster 2 is the first data cluster. cluster and clusterSector advance together and carry
    // over from one block to the next.
    std::uint64_t clusterSector = params.cluster0Start + 2 * params.spc;
    std::uint64_t rowNumber = 1;
    std::vector<std::uint64_t> unreadStarts;  // clusters whose first sector could not be read
    // Blocks start at cluster 2's sector, not at the partition's first sector; progress is still
    // counted from `first`.
    for (std::uint64_t blockStart = clusterSector; blockStart < last; blockStart += blockSectors) {
        if (stop.stop_requested()) {
            result.stopped = true;
            break;
        }
        progress.counterText(U64(blockStart));
        progress.progressValue(blockStart > first ? blockStart - first : 0);
        // A failing block is read again in pieces: only its unreadable sectors
        // are lost (zeros, which start no folder).
        UnreadableSectors blockBad;
        const auto got = ReadSplitting(reader, blockStart, block.data(), block.size(), &blockBad);
        result.unreadable.add(blockBad);
        // A read that returns no bytes means the device has nothing past this point, so the scan
        // stops there instead of failing block after block.
        if (got && got->bytes == 0) break;  // the device ends before the partition does
        // When no result comes back at all, sectorsRead is 0 and every cluster starting in this
        // block is skipped.
        const std::uint64_t sectorsRead = got ? got->bytes / kSectorSize : 0;
        if (!got || got->unreadable > 0) ++result.blocksUnreadable;
        // Every cluster whose first sector lies in this block.
        for (; clusterSector < blockStart + blockSectors; ++cluster, clusterSector += params.spc) {
            const std::uint64_t offset = clusterSector - blockStart;
            // Skipped clusters still advance cluster and clusterSector, so later cluster numbers
            // stay matched to their sectors.
            if (offset >= sectorsRead) continue;  // unread: skipped, numbering goes on
            // A cluster whose first sector failed cannot show a "." entry, so it is kept for the
            // pass through parent entries.
            if (!blockBad.empty() && Covers(blockBad, clusterSector)) {
                unreadStarts.push_back(cluster);
                continue;
            }
            const std::span<const std::uint8_t> sector(block.data() + offset * kSectorSize, kSectorSize);
            if (!IsDirectoryStart(sector)) continue;
            const auto dot = DecodeFatDirEntry(sector, 0);
            const auto dotDot = DecodeFatDirEntry(sector, kFatEntrySize);
            // Requiring "." to name this very cluster rejects old directory copies and data that
            // merely look like a directory start; the parent is taken from "..".
            if (!dot || !dotDot || dot->firstCluster(fat32) != cluster) continue;
            const std::size_t row = folder.appendRow("DIR" + std::to_string(rowNumber));
            folder.setCell(row, folder_col::Sector, U32(clusterSector));
            folder.setCell(row, folder_col::Self, U64(cluster));
            folder.setCell(row, folder_col::Parent, U32(dotDot->firstCluster(fat32)));
            folder.setCell(row, folder_col::Date, U32(dot->date));
            folder.setCell(row, folder_col::Time, U32(dot->time));
            folder.setCell(row, folder_col::Size, U32(dot->size));
            folder.setCell(row, folder_col::Attr, U32(dot->attributes));
            if (!fat32) folder.setCell(row, folder_col::SysId, "0");
            folder.setCell(row, folder_col::Type, "FOLDER");
            ++rowNumber;
            ++result.directoriesFound;
        }
    }
    if (!result.stopped) progress.progressValue(last > first ? last - first : 0);
    reader.close();
    // The reader is closed before the second pass, which reads through ReadSectors. That pass runs
    // only when the scan was not stopped.
    if (!result.stopped && !unreadStarts.empty())
        result.directoriesFound += AddFoldersWithUnreadableStart(state, unreadStarts, rowNumber, stop);
    return result;
}

namespace {

// With 32-byte entries this caps one directory at 2 MiB of clusters.
constexpr std::uint64_t kMaxDirectoryBytes = 65536 * kFatEntrySize;  // a directory holds at most 65,536 entries

// Reads count sectors; on failure sector by sector, so one bad sector does
// not hide the rest. ok[i] is 0 for a sector that could not be read.
void ReadRun(ScanContext& state, std::uint64_t start, std::uint64_t count, std::vector<std::uint8_t>& bytes,
             std::vector<std::uint8_t>& ok) {
    // The buffer is zeroed and every sector is marked good first; a nonzero ReadSectors result
    // means success.
    bytes.assign(count * kSectorSize, 0);
    ok.assign(count, 1);
    if (count == 0) return;
    if (ReadSectors(state, state.devicePath, start, static_cast<std::int32_t>(count), bytes.data()) != 0) return;
    // After the whole run fails, each sector is read alone. Sectors that still fail are zeroed and
    // flagged, so their stale bytes are never decoded as entries.
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint8_t* sector = bytes.data() + i * kSectorSize;
        if (ReadSectors(state, state.devicePath, start + i, 1, sector) == 0) {
            std::fill(sector, sector + kSectorSize, 0);
            ok[i] = 0;
        }
    }
}

// 0x05 is accepted only as the first byte, where FAT uses it in place of 0xE5. Control bytes and
// the characters listed are refused everywhere.
bool ValidShortNameByte(std::uint8_t c, bool first) {
    if (first && c == 0x05) return true;
    if (c < 0x20) return false;
    switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return false;
    default:
        return true;
    }
}

}  // namespace

// Tests whether bytes read like the continuation of a directory. An empty start (0x00) or a new
// directory's start is refused. Each entry up to the end mark must pass: long-name entries need
// zero type and cluster bytes; short entries need no reserved attribute bits and valid name bytes.
bool HoldsDirectoryEntries(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kFatEntrySize || bytes[0] == 0x00 || IsDirectoryStart(bytes)) return false;
    for (std::size_t offset = 0; offset + kFatEntrySize <= bytes.size(); offset += kFatEntrySize) {
        const auto entry = bytes.subspan(offset, kFatEntrySize);
        if (entry[0] == 0x00) break;
        const std::uint8_t attributes = entry[11];
        if (attributes == kAttrLongName) {
            if (entry[12] != 0 || entry[26] != 0 || entry[27] != 0) return false;
            // A live long-name entry's sequence number (low five bits) must be 1 to 20; a deleted
            // one has its first byte overwritten, so it is not checked.
            if (entry[0] != kDeletedMark && ((entry[0] & 0x1F) == 0 || (entry[0] & 0x1F) > 20)) return false;
            continue;
        }
        if ((attributes & 0xC0) != 0) return false;
        for (std::size_t i = 0; i < 11; ++i) {
            if (i == 0 && entry[0] == kDeletedMark) continue;
            if (!ValidShortNameByte(entry[i], i == 0)) return false;
        }
        // A space passes ValidShortNameByte, but a short name cannot begin with one.
        if (entry[0] == ' ') return false;
    }
    return true;
}

// True when the cluster's entries run to its end (no end mark): a directory
// only continues after a full cluster.
namespace {

// ForEachDirectoryCluster uses this to decide whether the next cluster could continue the
// directory.
bool FullOfEntries(std::span<const std::uint8_t> bytes) {
    for (std::size_t offset = 0; offset + kFatEntrySize <= bytes.size(); offset += kFatEntrySize)
        if (bytes[offset] == 0x00) return false;
    return true;
}

// The day must be 1 to 31 and the month 1 to 12; the year is not checked. A date word of 0 has day
// 0 and fails.
bool PossibleDate(std::uint16_t date) {
    const unsigned day = date & 0x1F;
    const unsigned month = (date >> 5) & 0x0F;
    return day >= 1 && month >= 1 && month <= 12;
}

}  // namespace

// Any entry with the long-name attribute counts as junk here. ReadFatDirectory checks for long
// names before calling, so for it only the two rules below apply.
bool IsJunkEntry(const VolumeParams& params, std::span<const std::uint8_t> entry, std::span<const std::uint8_t> next) {
    if (entry.size() < kFatEntrySize) return false;
    const std::uint8_t attributes = entry[11];
    if (attributes == kAttrLongName) return true;
    const auto decoded = DecodeFatDirEntry(entry, 0);
    if (!decoded) return false;
    // Reserved bits, a date no system writes and a cluster beyond the volume, together.
    const std::uint32_t cluster = decoded->firstCluster(params.isFat32());
    const std::uint64_t limit = params.clusterLimit();
    // All three signs must hold at once; when the volume end is unknown (limit 0), this rule never
    // marks an entry as junk.
    if ((attributes & 0xC0) != 0 && !PossibleDate(decoded->date) && limit != 0 && cluster >= limit) return true;
    // A deleted long-name entry whose attribute byte was overwritten: the
    // zero fields of a long-name entry, name units ending in the terminator
    // and 0xFFFF fill (or none), and the checksum of the deleted short entry
    // that follows it.
    if (entry[0] != kDeletedMark || (attributes & kAttrDirectory) != 0) return false;
    if (entry[12] != 0 || entry[26] != 0 || entry[27] != 0) return false;
    // The rule needs a following deleted short entry, so an entry judged with an empty `next` (the
    // last one) never matches it.
    if (next.size() < kFatEntrySize || next[0] != kDeletedMark || next[11] == kAttrLongName) return false;
    const auto lfn = DecodeLfnEntry(entry, 0);
    bool ended = false;
    // The units must be printable, then a 0x0000 terminator, then only 0xFFFF. "A","B",0,0xFFFF
    // passes; "A",0xFFFF fails; a name that fills every unit with no terminator passes.
    for (std::uint16_t unit : lfn->units) {
        if (ended) {
            if (unit != 0xFFFF) return false;
        } else if (unit == 0x0000) {
            ended = true;
        } else if (unit < 0x20 || unit == 0xFFFF) {
            return false;
        }
    }
    // The byte derived from the next entry's name and this entry's checksum byte (offset 13) must
    // be a plausible first short-name byte. It must be above space and must not be the deleted
    // mark, '.' or a lowercase letter.
    const std::uint8_t first = FirstByteForChecksum(next.first(11), entry[13]);
    return first > 0x20 && first != kDeletedMark && first != '.' && !(first >= 'a' && first <= 'z') &&
           ValidShortNameByte(first, true);
}

// maxClusters is 2 MiB / clusterBytes, at least 1: spc 8 (4096-byte clusters) allows 512 clusters.
// Clusters reach the visitor in order, with their bytes and per-sector read flags; when the
// visitor returns false, the walk ends.
void ForEachDirectoryCluster(ScanContext& state, std::uint64_t firstCluster, const DirectoryClusterVisitor& visit,
                             std::stop_token stop) {
    const VolumeParams params = state.currentParams;
    if (params.spc == 0 || !ClusterInVolume(params, firstCluster) || firstCluster > 0xFFFFFFFFu) return;
    const std::uint64_t clusterBytes = params.spc * kSectorSize;
    const std::uint64_t maxClusters = std::max<std::uint64_t>(1, kMaxDirectoryBytes / clusterBytes);
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> ok;
    auto readCluster = [&](std::uint64_t cluster) {
        ReadRun(state, params.cluster0Start + cluster * params.spc, params.spc, bytes, ok);
    };

    // A FAT sector that cannot be read is read from the second FAT.
    FatTable fat(params, params.firstFat, [&state, &params](std::uint64_t sector, std::uint8_t* buffer) {
        if (ReadSectors(state, state.devicePath, sector, 1, buffer) != 0) return true;
        if (params.secondFat == 0 || params.secondFat == params.firstFat) return false;
        return ReadSectors(state, state.devicePath, sector - params.firstFat + params.secondFat, 1, buffer) != 0;
    });
    // The first cluster's own FAT entry decides the path: nonzero means a live directory, so its
    // chain is followed.
    const auto firstEntry = fat.maskedEntry(firstCluster);
    if (firstEntry && *firstEntry != 0) {
        // An allocated directory: its chain.
        std::uint64_t count = 0;
        for (std::uint32_t cluster : FollowFatChain(state, firstCluster, stop)) {
            // The cap is checked before each read, so at most maxClusters clusters are visited.
            if (stop.stop_requested() || count++ >= maxClusters) return;
            readCluster(cluster);
            if (!visit(cluster, bytes, ok)) return;
        }
        return;
    }
    // Free (or unknown) first cluster: the clusters that follow, free ones
    // only when the FAT can tell.
    readCluster(firstCluster);
    if (!visit(firstCluster, bytes, ok)) return;
    std::uint64_t taken = 1;
    // This fallback bound applies only when the volume end is unknown.
    const std::uint64_t limit = params.clusterLimit() != 0 ? params.clusterLimit() : 0x0FFFFFF0;
    for (std::uint64_t cluster = firstCluster + 1; cluster < limit && taken < maxClusters; ++cluster) {
        // The bytes tested are those of the cluster just visited; a directory can only go on after
        // a cluster with no end mark.
        if (stop.stop_requested() || !FullOfEntries(bytes)) return;
        // firstEntry is empty when the FAT could not be read. Then no cluster is skipped as
        // allocated and every following cluster is tried in turn.
        if (firstEntry) {
            const auto value = fat.maskedEntry(cluster);
            if (value && *value != 0) continue;  // allocated to another file
        }
        readCluster(cluster);
        // The first following cluster that does not read as entries ends the directory.
        if (!HoldsDirectoryEntries(bytes)) return;
        // Clusters skipped as allocated do not count toward maxClusters; only the clusters visited
        // do.
        ++taken;
        if (!visit(cluster, bytes, ok)) return;
    }
}

// Key 0 on FAT12/16 is the fixed root region of rootSectors sectors, read as one run; unreadable
// sectors are skipped. Any other key, and key 0 on FAT32, is a first cluster. Each sector is
// visited with its absolute number, and a false result from the visitor stops the walk.
void ForEachDirectorySector(ScanContext& state, std::uint64_t key, const DirectorySectorVisitor& visit,
                            std::stop_token stop) {
    const VolumeParams params = state.currentParams;
    if (key == 0 && !params.isFat32()) {
        if (params.rootSectors == 0 || params.rootSectors > 65536) return;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> ok;
        ReadRun(state, params.rootStart, params.rootSectors, bytes, ok);
        for (std::uint64_t i = 0; i < params.rootSectors; ++i) {
            if (stop.stop_requested()) return;
            if (!ok[i]) continue;
            if (!visit(std::span<const std::uint8_t>(bytes.data() + i * kSectorSize, kSectorSize), params.rootStart + i))
                return;
        }
        return;
    }
    // On FAT32, params.rootStart is taken here as the root's first cluster.
    const std::uint64_t firstCluster = key == 0 ? params.rootStart : key;
    ForEachDirectoryCluster(
        state, firstCluster,
        [&](std::uint64_t cluster, std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> sectorRead) {
            const std::uint64_t first = params.cluster0Start + cluster * params.spc;
            for (std::uint64_t i = 0; i < params.spc; ++i) {
                if (stop.stop_requested()) return false;
                if (!sectorRead[i]) continue;
                if (!visit(bytes.subspan(i * kSectorSize, kSectorSize), first + i)) return false;
            }
            return true;
        },
        stop);
}

std::vector<FatDirItem> ReadFatDirectory(ScanContext& state, std::uint64_t key, std::stop_token stop) {
    const VolumeParams params = state.currentParams;
    const bool fat32 = params.isFat32();
    const bool fixedRoot = key == 0 && !fat32;
    std::vector<FatDirItem> items;
    LongNameCollector collector;
    // The entry before the current one is needed to judge it, the one after
    // for the junk rule: entries are judged one step behind.
    std::array<std::uint8_t, kFatEntrySize> held{};
    std::uint64_t heldSector = 0;
    std::uint32_t heldOffset = 0;
    bool haveHeld = false;

    // Judges the held entry with `next` as lookahead. Long-name parts feed the collector. A dot or
    // junk entry clears the collector, so its name cannot attach to a later entry. A short entry
    // completes the name, and an entry without a decodable short name is dropped.
    auto judge = [&](std::span<const std::uint8_t> next) {
        if (!haveHeld) return;
        haveHeld = false;
        const std::span<const std::uint8_t> entry(held);
        const auto decoded = DecodeFatDirEntry(entry, 0);
        if (decoded->isLongName()) {
            collector.add(*DecodeLfnEntry(entry, 0));
            return;
        }
        if (decoded->isDotEntry() || IsJunkEntry(params, entry, next)) {
            collector.reset();
            return;
        }
        // The long name is completed before the short name is checked, so an entry dropped for its
        // short name still uses up the pending long name.
        const auto longName = collector.finish(entry);
        const auto shortName = ShortEntryName(entry);
        if (!shortName) return;
        FatDirItem item;
        item.entry = *decoded;
        item.shortName = *shortName;
        item.name = CombineNames(*shortName, longName);
        item.longName = longName.has_value();
        item.deleted = decoded->isDeleted();
        item.firstCluster = decoded->firstCluster(fat32);
        item.sector = heldSector;
        item.offset = heldOffset;
        items.push_back(std::move(item));
    };
    // The held entry is judged with no lookahead, and the collector is cleared so that no long
    // name carries past an end mark.
    auto endOfEntries = [&]() {
        judge({});
        collector.reset();
    };

    ForEachDirectorySector(
        state, key,
        [&](std::span<const std::uint8_t> sector, std::uint64_t number) {
            for (std::size_t offset = 0; offset + kFatEntrySize <= sector.size(); offset += kFatEntrySize) {
                const auto entry = sector.subspan(offset, kFatEntrySize);
                // In the fixed root, returning true goes on to the next sector after a 0x00 mark,
                // so entries in later root sectors are still read.
                if (entry[0] == 0x00) {
                    endOfEntries();
                    // The end mark ends a root sector only, but a whole chained listing.
                    return fixedRoot;
                }
                judge(entry);
                // The entry is copied because it is judged only when the next entry arrives, which
                // can be in another sector whose read replaces this buffer.
                std::copy(entry.begin(), entry.end(), held.begin());
                heldSector = number;
                heldOffset = static_cast<std::uint32_t>(offset);
                haveHeld = true;
            }
            return true;
        },
        stop);
    // The last held entry is judged after the final sector.
    endOfEntries();
    return items;
}

// Names the child folders of a tree item from the directory at its key; the root item has no node
// and uses key 0. Children and entries are matched by first cluster. Entries are ranked live
// folder, deleted folder, then other. Each child keeps its recorded entry where one matches;
// otherwise the first child takes the best entry. Folder entries that match no child become twin
// folders.
void NameChildFoldersOf(ScanContext& state, ResultTree& tree, TreeItemId item, std::stop_token stop) {
    const auto node = tree.nodeOf(item);
    const std::uint64_t key = node ? node->key : 0;  // "Root" has no node
    if (node && key == kMiscFolderKey) return;       // no directory of its own
    const std::vector<TreeItemId> children = tree.children(item);
    if (children.empty()) return;
    const std::vector<FatDirItem> entries = ReadFatDirectory(state, key, stop);
    // A stopped listing may be partial, so no names are changed from it.
    if (stop.stop_requested()) return;

    // The children by key; twins made earlier are found by their entry.
    std::map<std::uint64_t, std::vector<std::size_t>> childNodes;
    for (TreeItemId child : children) {
        const int index = tree.nodeIndexOf(child);
        if (index >= 0) childNodes[tree.node(static_cast<std::size_t>(index)).key].push_back(static_cast<std::size_t>(index));
    }
    // Rank of an entry for naming a folder: live folder, deleted folder, any other.
    auto rank = [](const FatDirItem& e) { return e.entry.isDirectory() ? (e.deleted ? 1 : 0) : 2; };
    std::map<std::uint64_t, std::vector<const FatDirItem*>> byCluster;
    for (const FatDirItem& e : entries) {
        if (childNodes.count(e.firstCluster)) byCluster[e.firstCluster].push_back(&e);
    }
    for (auto& [cluster, named] : byCluster) {
        // A stable sort keeps directory order among entries of the same rank, so named.front() is
        // the first entry of the best rank.
        std::stable_sort(named.begin(), named.end(), [&](const FatDirItem* a, const FatDirItem* b) { return rank(*a) < rank(*b); });
        std::vector<std::size_t>& nodes = childNodes[cluster];
        auto apply = [&](std::size_t index, const FatDirItem& e) {
            const FolderNode current = tree.node(index);
            tree.setText(current.item, e.name);
            tree.setNodeName(index, e.name);
            tree.setDeleted(current.item, e.deleted);
            tree.setNodeDeleted(index, e.deleted);
            tree.setNodeEntry(index, e.sector, e.offset);
        };
        // The first child item takes the best entry (or keeps the entry it had).
        for (std::size_t n = 0; n < nodes.size(); ++n) {
            const FolderNode current = tree.node(nodes[n]);
            const FatDirItem* match = nullptr;
            // An entrySector of 0 means the node has no recorded entry to look for.
            if (current.entrySector != 0) {
                for (const FatDirItem* e : named)
                    if (e->sector == current.entrySector && e->offset == current.entryOffset) match = e;
            }
            // `named` is never empty here, because byCluster gains a key only together with an
            // entry.
            if (!match && n == 0) match = named.front();
            if (match) apply(nodes[n], *match);
        }
        // Further folder entries at the same cluster: folders of their own.
        const FolderNode primary = tree.node(nodes.front());
        for (const FatDirItem* e : named) {
            // Only folder entries make twins; a file entry at the same cluster only takes part in
            // naming.
            if (!e->entry.isDirectory()) continue;
            bool known = false;
            for (std::size_t index : nodes) {
                const FolderNode n = tree.node(index);
                if (n.entrySector == e->sector && n.entryOffset == e->offset) known = true;
            }
            if (known) continue;
            FolderInsert twin;
            twin.parent = item;
            twin.name = e->name;
            twin.key = cluster;
            twin.parentKey = primary.parentKey;
            twin.date = e->entry.date;
            twin.time = e->entry.time;
            twin.deleted = e->deleted;
            twin.cluster0Start = primary.cluster0Start;
            twin.entrySector = e->sector;
            twin.entryOffset = e->offset;
            // Lookup is bypassed so the twin gets its own item even though another item already
            // has this key.
            twin.bypassLookup = true;
            const TreeItemId made = InsertFolderItem(state.tables.treeIndex, tree, twin);
            const int index = tree.nodeIndexOf(made);
            // The twin joins `nodes`, so its entry counts as known from here on.
            if (index >= 0) nodes.push_back(static_cast<std::size_t>(index));
        }
    }
}

// A directory is never listed. An entry with the volume-label bit is listed only when it has a
// first cluster of 2 or more and a nonzero size.
bool IsListedFatFile(const FatDirItem& item) {
    const std::uint8_t attributes = item.entry.attributes;
    if ((attributes & kAttrDirectory) != 0) return false;
    // A volume label is no file, unless it owns data (a known hiding place).
    return (attributes & kAttrVolumeLabel) == 0 || (item.firstCluster >= 2 && item.entry.size != 0);
}

// Deleted and live files alike become FatFileEntry values, in directory order; the list stops
// early when a stop is requested.
std::vector<FatFileEntry> ListFatFolderFiles(ScanContext& state, std::uint64_t key, std::stop_token stop) {
    std::vector<FatFileEntry> files;
    for (const FatDirItem& item : ReadFatDirectory(state, key, stop)) {
        if (stop.stop_requested()) break;
        if (!IsListedFatFile(item)) continue;
        const std::uint8_t attributes = item.entry.attributes;
        FatFileEntry file;
        file.name = item.name;
        file.deleted = item.deleted;
        file.size = item.entry.size;
        file.date = item.entry.date;
        file.time = item.entry.time;
        file.createdDate = item.entry.createdDate;
        file.createdTime = item.entry.createdTime;
        file.accessedDate = item.entry.accessedDate;
        file.attributes = attributes;
        file.firstCluster = item.firstCluster;
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace vantorell
