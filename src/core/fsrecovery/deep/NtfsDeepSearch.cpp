/*
 * Finds NTFS traces in the blocks Deep Search reads and turns them into volumes and a folder tree.
 * NtfsExaminer::examine gathers boot sectors, named base MFT records, and the data start clusters
 * of records 0 and 1 into an NtfsFindings. NtfsVolumesOf then derives volumes from the boot
 * sectors and, for records no such volume covers, infers one more through ChooseNtfsVolume.
 * BuildNtfsVolume takes one volume's records, fills the file table, inserts folders into the
 * ResultTree and leaves unplaced folders to PlaceNtfsFolders. Each build overwrites
 * state.currentParams and clears the folder and tree index tables.
 */
#include "fsrecovery/deep/NtfsDeepSearch.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "common/Text.h"
#include "fsrecovery/fat/FatNames.h"
#include "fsrecovery/FolderTree.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/ResultTree.h"
#include "fsrecovery/ScanContext.h"
#include "fsrecovery/ntfs/DataRuns.h"
#include "fsrecovery/ntfs/FileNameAttribute.h"
#include "fsrecovery/ntfs/MftExtents.h"
#include "fsrecovery/ntfs/MftRecord.h"
#include "fsrecovery/ntfs/MftWalk.h"
#include "fsrecovery/ntfs/NtfsBootSector.h"
#include "fsrecovery/ntfs/NtfsFileIndex.h"
#include "fsrecovery/ntfs/NtfsFileSize.h"
#include "fsrecovery/ntfs/NtfsPlacement.h"
#include "storage/DirectReader.h"

namespace vantorell {
namespace {

// Past this count, boot-signature sectors are no longer recorded as boots.
constexpr std::size_t kMaxBootSectors = 64;
// Caps mftZero and mirrorClusters, each on its own.
constexpr std::size_t kMaxRecordZeros = 16;

// Little-endian 32-bit read at byte offset at; the caller must ensure the four bytes exist.
std::uint32_t Dword(const std::uint8_t* b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// Little-endian 64-bit value built from two Dwords, low half first.
std::uint64_t Qword(const std::uint8_t* b, std::size_t at) {
    return static_cast<std::uint64_t>(Dword(b, at)) | (static_cast<std::uint64_t>(Dword(b, at + 4)) << 32);
}

// Needs a full sector: checks the 0x55 0xAA signature at bytes 510 and 511 and the NTFS name at
// byte 3.
bool IsNtfsBootSector(const std::uint8_t* b) {
    return b[510] == 0x55 && b[511] == 0xAA && std::memcmp(b + 3, "NTFS", 4) == 0;
}

// Stops at the first non-resident $DATA attribute and decodes only its first run; resident data
// attributes are passed over. A sparse first run, no runs, or no non-resident data yields nothing.
std::optional<std::uint64_t> DataStartCluster(std::span<const std::uint8_t> record) {
    std::optional<std::uint64_t> cluster;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if (attribute.header.type != kAttrData || !attribute.header.nonResident) return true;
        const DecodedRuns runs = DecodeDataRuns(attribute.runList(), 1);
        if (!runs.runs.empty() && !runs.runs.front().sparse) cluster = runs.runs.front().startCluster;
        return false;
    });
    return cluster;
}

// True when a copy of MFT record 0 was seen exactly at this sector; this confirms that an MFT
// position is real.
bool HasRecordZeroAt(const NtfsFindings& found, std::uint64_t sector) {
    return std::any_of(found.mftZero.begin(), found.mftZero.end(),
                       [&](const auto& zero) { return zero.first == sector; });
}

// Parameters of an NTFS volume whose cluster 0 is its first sector, with two sectors per MFT
// record.
VolumeParams NtfsParamsAt(std::uint64_t start, std::uint64_t spc, std::uint64_t mftStart, std::uint64_t endSector) {
    VolumeParams params;
    params.fsName = "NTFS";
    params.spc = spc;
    params.sectorsPerMftRecord = 2;
    params.cluster0Start = start;
    params.mftStart = mftStart;
    params.endSector = endSector;
    return params;
}

}  // namespace

// record_ holds one MFT record and is reused for every candidate, because the update sequence is
// applied to it in place.
NtfsExaminer::NtfsExaminer(NtfsFindings& found) : found_(found), record_(kMftRecordBytes) {}

void NtfsExaminer::examine(DirectReader& reader, std::uint64_t blockStart, std::span<const std::uint8_t> block,
                           std::uint64_t sectors) {
    // inBlock counts every sector in the buffer, which can be more than the sectors examined; a
    // record's second half may be read from that extra part.
    const std::uint64_t inBlock = block.size() / kSectorSize;
    for (std::uint64_t i = 0; i < sectors; ++i) {
        const std::uint8_t* s = block.data() + i * kSectorSize;
        const std::uint64_t sector = blockStart + i;
        // The cheap byte test comes first. A sector with a boot signature is never examined as a
        // record, even when its sectors-per-cluster value is rejected.
        if (s[3] == 'N' && IsNtfsBootSector(s) && found_.boots.size() < kMaxBootSectors) {
            const NtfsBootSector boot = DecodeNtfsBootSector(std::span<const std::uint8_t>(s, kSectorSize));
            // Offsets 40 and 48 of an NTFS boot sector hold the total sector count and the MFT's
            // first cluster.
            if (IsValidSectorsPerCluster(boot.sectorsPerCluster))
                found_.boots.push_back({sector, boot.sectorsPerCluster, Qword(s, 40), Qword(s, 48)});
            continue;
        }
        // A candidate needs the FILE magic and an allocated size, at header offset 28, of exactly
        // one record.
        if (s[0] != 'F' || std::memcmp(s, "FILE", 4) != 0 || Dword(s, 28) != kMftRecordBytes) continue;
        // When the next sector is still in the buffer, the record is copied from the buffer. A
        // record that crosses the block's end is reread from disk, and a short or failed read
        // drops it.
        if (i + 1 < inBlock) {
            std::memcpy(record_.data(), s, kMftRecordBytes);
        } else {
            const auto tail = reader.read(sector, record_.data(), record_.size());
            if (!tail || *tail != record_.size()) continue;
        }
        // Candidates whose update-sequence fixups fail are skipped.
        if (!ApplyUpdateSequence(record_)) continue;
        const MftRecordHeader header = DecodeMftRecordHeader(record_);
        // Extension records belong to another base record and are left out.
        if (header.baseRecord != 0) continue;
        const auto name = FindFileNameInOrder(record_, true);
        if (!name) continue;
        NtfsRecordFound found;
        found.sector = sector;
        // Header offset 44 holds the record's own number. The parent reference is cut to 32 bits
        // to match it.
        found.number = Dword(record_.data(), 44);
        found.parent = static_cast<std::uint32_t>(name->parentRecord);
        found.folder = IsFolderRecord(header.flags);
        found.deleted = IsDeletedRecord(header.flags);
        found.modifiedTime = name->modifiedTime;
        if (found.folder) {
            found.name = Utf16ToUtf8(name->name);
        } else {
            found.name = CleanNtfsName(name->name);
            found.size = NtfsFileSize(record_);
            found.streams = NtfsNamedStreams(record_, found.number);
            // Record 0's sector and data cluster, and record 1's data cluster, let
            // ChooseNtfsVolume place a volume that has no boot sector.
            if (found.number == 0 && found_.mftZero.size() < kMaxRecordZeros) {
                if (const auto cluster = DataStartCluster(record_)) found_.mftZero.emplace_back(sector, *cluster);
            }
            if (found.number == 1 && found_.mirrorClusters.size() < kMaxRecordZeros) {
                if (const auto cluster = DataStartCluster(record_)) found_.mirrorClusters.push_back(*cluster);
            }
        }
        found_.records.push_back(std::move(found));
    }
}

// Starts from fallback. A boot sector wins when record 0 lies where it puts the MFT. It is tried
// at its own sector and, if its sector is at least total, at the start it implies as a backup at
// the volume's end. Example: a boot at 1002048 with total 1000000 also tries start 2048.
NtfsVolumeFound ChooseNtfsVolume(const NtfsFindings& found, const VolumeParams& fallback) {
    NtfsVolumeFound volume;
    VolumeParams& params = volume.params;
    params = fallback;
    params.fsName = "NTFS";
    params.sectorsPerMftRecord = 2;
    for (const NtfsBootFound& boot : found.boots) {
        const bool hasBackupStart = boot.sector >= boot.total;
        for (const std::uint64_t start : {boot.sector, hasBackupStart ? boot.sector - boot.total : boot.sector}) {
            // Skips starts where start + mftCluster * spc would overflow.
            if (boot.mftCluster > (UINT64_MAX - start) / boot.spc) continue;
            const std::uint64_t mft = start + boot.mftCluster * boot.spc;
            if (!HasRecordZeroAt(found, mft)) continue;
            params.cluster0Start = start;
            params.spc = boot.spc;
            params.mftStart = mft;
            volume.foundBy = start == boot.sector ? VolumeFoundBy::BootSector : VolumeFoundBy::Backup;
            return volume;
        }
    }
    // Without a boot sector: record 0 of the MFT and its copy in the mirror
    // look alike; the MFT's is the one whose volume start puts the other
    // copy where record 1 says the mirror lies.
    const auto& zeros = found.mftZero;
    std::optional<std::size_t> chosen;
    // Example with spc 8: a record 0 at sector 6293504 naming cluster 786432 gives start 2048.
    // Mirror cluster 16 then puts the other copy at 2176; if a record 0 was seen there, i is
    // chosen. The mirror's copy at 2176, with the same cluster, fails the bound test.
    for (std::size_t i = 0; i < zeros.size() && !chosen; ++i) {
        const auto [sector, cluster] = zeros[i];
        // cluster <= sector / spc ensures cluster * spc <= sector, so the subtraction cannot wrap;
        // spc 0 is rejected.
        if (params.spc == 0 || cluster > sector / params.spc) continue;
        const std::uint64_t start = sector - cluster * params.spc;
        for (std::uint64_t mirror : found.mirrorClusters) {
            if (mirror > (UINT64_MAX - start) / params.spc) continue;
            for (std::size_t j = 0; j < zeros.size(); ++j)
                if (j != i && zeros[j].first == start + mirror * params.spc) chosen = i;
        }
    }
    // Without a confirming mirror, the first record 0 that yields a non-negative start is used.
    for (std::size_t i = 0; i < zeros.size() && !chosen; ++i)
        if (params.spc != 0 && zeros[i].second <= zeros[i].first / params.spc) chosen = i;
    if (chosen) {
        const auto [sector, cluster] = zeros[*chosen];
        params.cluster0Start = sector - cluster * params.spc;
        // foundBy is not set on this path.
        params.mftStart = sector;
        return volume;
    }
    // Last resort: the first boot sector's position and cluster size, keeping the fallback's MFT
    // start.
    if (!found.boots.empty()) {
        params.cluster0Start = found.boots.front().sector;
        params.spc = found.boots.front().spc;
        volume.foundBy = VolumeFoundBy::BootSector;
    }
    return volume;
}

// Boot sectors are taken in the order found, and each is checked only against volumes added before
// it. Records lying in no such volume form at most one more volume, marked Inferred.
std::vector<NtfsVolumeFound> NtfsVolumesOf(const NtfsFindings& found, std::uint64_t firstSector,
                                           std::uint64_t lastSector) {
    std::vector<NtfsVolumeFound> volumes;
    auto known = [&](std::uint64_t start) {
        return std::any_of(volumes.begin(), volumes.end(),
                           [&](const NtfsVolumeFound& v) { return v.params.cluster0Start == start; });
    };
    auto bootAt = [&](std::uint64_t sector) {
        return std::any_of(found.boots.begin(), found.boots.end(),
                           [&](const NtfsBootFound& b) { return b.sector == sector; });
    };
    for (const NtfsBootFound& boot : found.boots) {
        // A total of 0 gives no extent. The bound keeps mftCluster * spc at or below half the
        // range.
        if (boot.total == 0 || boot.mftCluster > (UINT64_MAX / 2) / boot.spc) continue;
        std::uint64_t start = boot.sector;
        VolumeFoundBy by = VolumeFoundBy::BootSector;
        // A boot at or past total sectors may be the backup copy at a volume's end, which would
        // start total sectors earlier.
        if (boot.sector >= boot.total) {
            const std::uint64_t backupStart = boot.sector - boot.total;
            const bool mainFits = HasRecordZeroAt(found, boot.sector + boot.mftCluster * boot.spc);
            const bool backupFits = HasRecordZeroAt(found, backupStart + boot.mftCluster * boot.spc);
            // The backup of a volume whose main boot sector was found too adds nothing.
            if (bootAt(backupStart) && !mainFits) continue;
            // The backup reading is used only when record 0 confirms it and does not confirm the
            // main reading.
            if (backupFits && !mainFits) {
                start = backupStart;
                by = VolumeFoundBy::Backup;
            }
        }
        // A start already taken, such as the main and backup boot of one volume, gives one volume.
        if (known(start)) continue;
        // A copy of a boot sector inside a volume found before it (a shadow
        // copy, a file) is a volume of its own only with its own MFT.
        const bool inside = std::any_of(volumes.begin(), volumes.end(), [&](const NtfsVolumeFound& v) {
            return start > v.params.cluster0Start && start <= v.params.endSector;
        });
        if (inside && !HasRecordZeroAt(found, start + boot.mftCluster * boot.spc)) continue;
        NtfsVolumeFound volume;
        // The end is clipped to lastSector.
        volume.params = NtfsParamsAt(start, boot.spc, start + boot.mftCluster * boot.spc,
                                     std::min(lastSector, start + boot.total));
        volume.foundBy = by;
        volumes.push_back(std::move(volume));
    }
    // Both ends are inclusive, matching the inside test's endSector bound.
    auto inVolume = [&](std::uint64_t sector) {
        return std::any_of(volumes.begin(), volumes.end(), [&](const NtfsVolumeFound& v) {
            return sector >= v.params.cluster0Start && sector <= v.params.endSector;
        });
    };
    // The records no boot sector explains: a volume whose boot sectors are gone.
    NtfsFindings loose;
    for (const NtfsRecordFound& record : found.records)
        if (!inVolume(record.sector)) loose.records.push_back(record);
    if (!loose.records.empty()) {
        for (const auto& zero : found.mftZero)
            if (!inVolume(zero.first)) loose.mftZero.push_back(zero);
        // Mirror clusters are relative to a volume start and carry no sector, so all of them are
        // passed on.
        loose.mirrorClusters = found.mirrorClusters;
        // loose has no boots, so only record 0 evidence can move the start, and the cluster size
        // stays at 8 sectors. Without a usable record 0, the volume starts at firstSector with
        // mftStart 0.
        NtfsVolumeFound volume =
            ChooseNtfsVolume(loose, NtfsParamsAt(firstSector, 8, 0, lastSector));
        volume.foundBy = VolumeFoundBy::Inferred;
        volume.params.endSector = lastSector;
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

// Keeps one record per record number among those takes accepts. Returns how many record numbers
// were taken, files and folders alike, even when stopped early.
std::size_t BuildNtfsVolume(ScanContext& state, const NtfsFindings& found, const NtfsVolumeFound& volume,
                            const std::function<bool(std::uint64_t)>& takes, ResultTree& tree,
                            ProgressSink& progress, std::stop_token abandon) {
    state.currentParams = volume.params;
    RecoveryTables& tables = state.tables;
    // Cleared for each volume because both are keyed by record numbers, which only mean something
    // within one volume.
    tables.folder.clear();
    tables.treeIndex.clear();
    if (tree.empty()) InsertRootItem(tree);
    const TreeItemId root = tree.firstItem();

    // Where the live MFT keeps each record, from the volume's own record 0.
    MftExtents live;
    // mftStart 0 leaves live empty, and then the first copy of each record number wins.
    if (volume.params.mftStart != 0) live = LoadMftExtents(state, volume.params.mftStart);
    auto inRange = [&](const NtfsRecordFound& record) { return takes(record.sector); };
    std::unordered_map<std::uint32_t, std::size_t> chosen;  // record number -> index into found.records
    for (std::size_t i = 0; i < found.records.size(); ++i) {
        const NtfsRecordFound& record = found.records[i];
        if (!inRange(record)) continue;
        // The first copy in scan order claims the number.
        const auto [it, inserted] = chosen.try_emplace(record.number, i);
        if (inserted || live.empty()) continue;
        // A copy elsewhere only fills a gap: the record where the MFT keeps it wins.
        const auto where = SectorOfRecord(live, record.number, 2);
        if (where && *where == record.sector) it->second = i;
    }

    // Held while file rows are appended and the tree is filled, and released before folder
    // placement.
    std::unique_lock indexLock(state.ntfsFiles.mutex());
    state.ntfsFiles.syncWith(tables.file);
    bool miscInserted = false;
    for (std::size_t i = 0; i < found.records.size(); ++i) {
        if (abandon.stop_requested()) break;
        const NtfsRecordFound& record = found.records[i];
        if (!inRange(record)) continue;
        const auto it = chosen.find(record.number);
        // Only the copy chosen above is used, so each record number yields at most one row or
        // folder.
        if (it == chosen.end() || it->second != i) continue;
        if (!record.folder) {
            NtfsFileRow row;
            row.parent = record.parent;
            row.recordSector = record.sector;
            row.name = record.name;
            row.size = record.size;
            row.modifiedTime = record.modifiedTime;
            row.deleted = record.deleted;
            row.described = true;
            AppendNtfsFileRows(tables.file, state.ntfsFiles, row, record.streams);
            continue;
        }
        // The misc folder is added once, and only when a folder record is taken.
        if (!miscInserted) {
            InsertNtfsMiscFolder(state, tree);
            miscInserted = true;
        }
        // The root record gets no item of its own; its children attach to the tree's root.
        if (record.name == "." || record.number == kMftRootRecord) continue;
        TreeItemId parentItem = kNoTreeItem;
        if (record.parent == kMftRootRecord) {
            parentItem = root;
        } else if (const auto lastFolder = tree.lastFolder(); lastFolder && lastFolder->first == record.parent) {
            parentItem = lastFolder->second;
        } else if (const auto index = tables.treeIndex.findFirstCell(Format("%lu", static_cast<unsigned long>(record.parent)))) {
            parentItem = static_cast<TreeItemId>(tables.treeIndex.cellInt64(*index, tree_index_col::TreeItem));
        }
        if (parentItem != kNoTreeItem) {
            FolderInsert folder;
            folder.parent = parentItem;
            folder.name = record.name;
            folder.key = record.number;
            folder.parentKey = record.parent;
            folder.date = record.modifiedTime;
            folder.deleted = record.deleted;
            folder.cluster0Start = volume.params.cluster0Start;
            const std::uint64_t before = tree.folderCount();
            const TreeItemId item = InsertFolderItem(tables.treeIndex, tree, folder);
            // The deleted mark is set only when a new item was added, so an existing folder keeps
            // its state.
            if (record.deleted && tree.folderCount() > before) tree.setDeleted(item, true);
        } else {
            // A folder whose parent has no tree item yet is parked in the folder table as text
            // cells, for PlaceNtfsFolders to attach.
            const std::size_t row = tables.folder.appendRow(record.name);
            tables.folder.setCell(row, folder_col::Parent, Format("%lu", static_cast<unsigned long>(record.parent)));
            tables.folder.setCell(row, folder_col::Self, Format("%lu", static_cast<unsigned long>(record.number)));
            tables.folder.setCell(row, folder_col::Date, Format("%lld", static_cast<long long>(record.modifiedTime)));
            tables.folder.setCell(row, folder_col::Type, "FOLDER");
            if (record.deleted) tables.folder.setCell(row, folder_col::Deleted, "1");
        }
    }
    indexLock.unlock();
    // Places the parked folders once every chosen record has been handled.
    PlaceNtfsFolders(state, tree, progress, true, abandon);
    // Set again so that state.currentParams holds this volume's parameters on return.
    state.currentParams = volume.params;
    return chosen.size();
}

}  // namespace vantorell
