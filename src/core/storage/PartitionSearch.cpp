#include "storage/PartitionSearch.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>
#include <vector>
#include <cstring>

#include "common/LittleEndianReader.h"
#include "common/Text.h"
#include "storage/BootSector.h"
#include "storage/DirectReader.h"
#include "storage/ExfatBoot.h"
#include "storage/FileSystemKind.h"
#include "storage/DiskLabels.h"
#include "storage/DriveTree.h"
#include "storage/PartitionRecords.h"
#include "storage/PartitionTable.h"

namespace vantorell {

namespace {

constexpr const char* kSelectDiskText =
    "Select the Physical Disk (in which you want to search Partitions) from the list of available Physical Drives in "
    "left Panel in order to search deleted or missing Partitions.";
constexpr const char* kNoStorageText =
    "No physical storage area found in Disk(Disk - %d).\n\nIf you have connected your storage using any usb hub or "
    "extension, check storage connections or connect the storage media directly to your computer.";
constexpr const char* kStopQuestion = "Do you want to stop searching partition?";

using Sector = std::array<std::uint8_t, kSectorSize>;

// Two names of the same file system. The FAT family counts as one: a table
// names a partition from its type code, which need not tell FAT12 from FAT16.
bool SameFileSystem(const std::string& a, const std::string& b) {
    const FsKind ka = FsKindFromText(a);
    const FsKind kb = FsKindFromText(b);
    return ka == kb ? ka != FsKind::Unknown || a == b : IsFat(ka) && IsFat(kb);
}

bool EndsWithSignature(const Sector& s) { return s[510] == 0x55 && s[511] == 0xAA; }

bool ReadCandidate(DirectReader& reader, std::uint64_t sector, Sector& out) {
    out.fill(0);
    const auto got = reader.read(sector, out.data(), out.size());
    return got && *got == out.size();
}

}  // namespace

SearchGeometry NormaliseSearchGeometry(std::uint64_t cylinders, std::uint32_t heads, std::uint32_t sectorsPerTrack) {
    if (sectorsPerTrack == 63 && heads != 0) return {cylinders, heads, sectorsPerTrack};
    // 64-bit arithmetic: disks past 2 TiB would wrap in 32 bits.
    return {cylinders * heads * sectorsPerTrack / 16065, 255, 63};
}

std::optional<SearchHit> TestSearchCandidate(std::span<const std::uint8_t> sector) {
    LittleEndianReader reader(sector);
    if (sector.size() < 512 || sector[510] != 0x55 || sector[511] != 0xAA) return std::nullopt;
    if (sector[85] == '3' && sector[86] == '2') return SearchHit{"FAT32", reader.u32(32)};
    if (sector[57] == '1' && (sector[58] == '6' || sector[58] == '2')) {
        // Small FAT12/FAT16 volumes keep their size in the 16-bit field instead.
        std::uint64_t length = reader.u32(32);
        if (length == 0) length = reader.u16(19);
        return SearchHit{sector[58] == '6' ? "FAT16" : "FAT12", length};
    }
    if (std::memcmp(sector.data() + 3, "NTFS", 4) == 0) return SearchHit{"NTFS", reader.u64(40)};
    return std::nullopt;
}

namespace {

// Where the hits of one search go: the duplicate rule, the 26 limit, silent
// mode, the tree item of each find, and the geometries that found boot
// sectors record.
struct SearchSession {
    DriveState& state;
    DriveTree& tree;
    const PartitionSearchRequest& request;
    int disk = 0;
    int found = 0;
    bool ended = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> geometries;  // heads, sectors per track
    std::vector<std::uint64_t> volumeEnds;  // where a found volume ends: the next one often begins there

    // Takes a hit at `start`; the boot sector (when there is one) gives its geometry.
    void add(std::uint64_t start, const SearchHit& hit, std::span<const std::uint8_t> bootSector = {}) {
        if (ended) return;
        if (found >= kMaxPartitionsPerDisk) {
            ended = true;
            return;
        }
        const std::uint64_t end = start + hit.lengthSectors;
        if (isBackupOfFound(start, hit)) return;
        noteGeometry(bootSector);
        // NTFS counts its sectors without the backup boot sector that ends it.
        if (hit.lengthSectors != 0) volumeEnds.push_back(FsKindOf(hit.fsName) == FsKind::Ntfs ? end + 1 : end);
        if (state.silentPartitionSearch) {
            state.target.fsName = hit.fsName;
            state.target.startSector = start;
            state.target.endSector = end;
            ended = true;
            return;
        }
        if (isListed(start, hit)) return;
        PartitionRow& row = state.partitionList[disk];
        const int slot = found;
        row.fsName[slot] = hit.fsName;
        row.part[slot].index = slot;
        row.part[slot].startSector = start;
        row.part[slot].endSector = end;
        row.count = found + 1;
        const TreeItemId item =
            InsertPartitionItem(state, tree, MakePartitionLabel(slot, hit.fsName), request.diskItem, disk, slot);
        row.part[slot].treeItem = item;
        tree.markFound(item);
        tree.setExpanded(request.diskItem, true);
        ++found;
        ++state.partitionsFound;
    }

    // A volume already in the disk's row: one that begins where the hit
    // begins, with the same file system. The boot sector's count of sectors
    // is not compared: NTFS counts one sector less than its partition, and a
    // table may give a partition more room than its volume takes.
    bool isListed(std::uint64_t start, const SearchHit& hit) const {
        const PartitionRow& row = state.partitionList[disk];
        for (int i = 0; i < std::min(row.count, kMaxPartitionsPerDisk); ++i)
            if (row.part[i].startSector == start && SameFileSystem(row.fsName[i], hit.fsName)) return true;
        return false;
    }

    // The backup boot sector of a volume already listed, met as a start of
    // its own: NTFS keeps it in the volume's last sector (start + its count
    // of sectors), FAT32 6 sectors and exFAT 12 sectors after the start.
    bool isBackupOfFound(std::uint64_t start, const SearchHit& hit) const {
        const PartitionRow& row = state.partitionList[disk];
        const FsKind kind = FsKindOf(hit.fsName);
        for (int i = 0; i < std::min(row.count, kMaxPartitionsPerDisk); ++i) {
            if (!SameFileSystem(row.fsName[i], hit.fsName)) continue;
            const std::uint64_t first = row.part[i].startSector;
            if ((kind == FsKind::Ntfs && hit.lengthSectors != 0 && start == first + hit.lengthSectors) ||
                (kind == FsKind::Fat32 && start == first + 6) || (kind == FsKind::Exfat && start == first + 12))
                return true;
        }
        return false;
    }

    void noteGeometry(std::span<const std::uint8_t> boot) {
        if (boot.size() < 28) return;
        LittleEndianReader reader(boot);
        const std::uint32_t heads = reader.u16(26);
        const std::uint32_t sectors = reader.u16(24);
        if (heads == 0 || heads > 255 || sectors == 0 || sectors > 63) return;
        for (const auto& g : geometries)
            if (g.first == heads && g.second == sectors) return;
        geometries.emplace_back(heads, sectors);
    }
};

// An exFAT boot sector (signature, must-be-zero area, fields that fit); its
// length in 512-byte sectors.
std::optional<SearchHit> TestExfatCandidate(std::span<const std::uint8_t> sector) {
    const auto boot = DecodeExfatBootSector(sector);
    if (!boot) return std::nullopt;
    return SearchHit{"exFAT", boot->volumeLength * boot->sectorScale()};
}

// The cylinder pass: two sectors per cylinder of the searched geometry.
void CylinderPass(SearchSession& session, DirectReader& reader, const SearchGeometry& g, std::uint64_t cylinders,
                  std::unordered_set<std::uint64_t>& examined, std::stop_token stop, ProgressSink& progress) {
    progress.totalText(Format(" / %lu reading", static_cast<unsigned long>(cylinders)));
    progress.progressRange(cylinders);
    for (std::uint64_t c = 0; c < cylinders && !stop.stop_requested() && !session.ended; ++c) {
        progress.counterText(Format("%lu", static_cast<unsigned long>(c)));
        progress.progressValue(c);
        const std::uint64_t a = (c * g.heads + 1) * g.sectorsPerTrack;
        const std::uint64_t b = c * g.heads * g.sectorsPerTrack;
        Sector sector;
        examined.insert(a);
        if (!ReadCandidate(reader, a, sector)) continue;
        std::uint64_t candidate = a;
        if (!EndsWithSignature(sector)) {
            examined.insert(b);
            if (!ReadCandidate(reader, b, sector) || !EndsWithSignature(sector)) continue;
            candidate = b;
        }
        if (session.found >= kMaxPartitionsPerDisk) break;
        auto hit = TestSearchCandidate(sector);
        if (!hit) hit = TestExfatCandidate(sector);
        if (!hit) continue;
        session.add(candidate, *hit, sector);
    }
}

// An extended boot record: the signature, no boot sector, and entries that
// describe partitions after it on the disk.
bool LooksLikeExtendedRecord(std::span<const std::uint8_t> sector, std::uint64_t totalSectors) {
    if (sector.size() < kSectorSize || sector[510] != 0x55 || sector[511] != 0xAA) return false;
    const MbrSector table = DecodeMbrSector(sector);
    int used = 0;
    for (const MbrEntry& entry : table.entries) {
        if (entry.type == 0) continue;
        if (entry.firstSector == 0 || entry.sectorCount == 0 || entry.firstSector >= totalSectors) return false;
        ++used;
    }
    return used > 0 && !IsExtendedTypeCode(table.entries[0].type);
}


// Backup boot sectors: FAT32 keeps one 6 sectors after its start, exFAT 12;
// NTFS keeps one in its last sector.
constexpr std::uint64_t kFat32BackupOffset = 6;
constexpr std::uint64_t kExfatBackupOffset = 12;
// One read per candidate start: the sector before it (an NTFS volume ending
// there) up to the exFAT backup.
constexpr std::uint64_t kProbeSectors = kExfatBackupOffset + 2;
// Partitioning tools start partitions on 1 MiB boundaries.
constexpr std::uint64_t kMiBSectors = 2048;
// Geometries with shorter cylinders are not searched (too many candidates).
constexpr std::uint64_t kMinCylinderSectors = 1000;

// The chain of extended boot records that starts at `first`, walked like the
// table's chain: each logical partition whose boot sector passes the hit
// tests is taken, its length from the boot sector.
void WalkFoundChain(SearchSession& session, DirectReader& reader, std::uint64_t first, std::uint64_t totalSectors,
                    std::unordered_set<std::uint64_t>& examined, std::stop_token stop) {
    std::unordered_set<std::uint64_t> visited;
    std::uint64_t record = first;
    for (int step = 0; step < kMaxExtendedRecords && !stop.stop_requested() && !session.ended; ++step) {
        if (!visited.insert(record).second || record >= totalSectors) return;
        Sector sector;
        if (!ReadCandidate(reader, record, sector) || !LooksLikeExtendedRecord(sector, totalSectors)) return;
        const MbrSector table = DecodeMbrSector(sector);
        std::optional<std::uint64_t> next;
        for (const MbrEntry& entry : table.entries) {
            if (entry.type == 0) continue;
            if (IsExtendedTypeCode(entry.type)) {
                if (!next) next = first + entry.firstSector;
                continue;
            }
            const std::uint64_t start = record + entry.firstSector;
            if (start >= totalSectors || examined.count(start)) continue;
            Sector boot;
            examined.insert(start);
            if (!ReadCandidate(reader, start, boot)) continue;
            if (const auto hit = TestSearchCandidate(boot)) session.add(start, *hit, boot);
        }
        if (!next) return;
        record = *next;
    }
}

// The extended pass: every 1 MiB boundary, the sectors right after the
// volumes found, the cylinders of the geometries that found boot sectors
// record, extended boot records met on the way, and the backup boot sectors
// of volumes whose first sector is gone. One read of
// a few sectors per candidate, in disk order; no sector is examined twice.
void ExtendedPass(SearchSession& session, DirectReader& reader, std::uint64_t totalSectors,
                  std::unordered_set<std::uint64_t>& examined, std::stop_token stop, ProgressSink& progress) {
    if (totalSectors == 0) return;
    std::set<std::uint64_t> pending;
    std::unordered_set<std::uint64_t> probed;
    pending.insert(0);  // a card formatted without a partition table
    for (std::uint64_t b = kMiBSectors; b < totalSectors; b += kMiBSectors) pending.insert(b);
    pending.insert(totalSectors);  // the disk's last sector may hold an NTFS backup
    std::size_t geometriesQueued = 0;
    std::size_t endsQueued = 0;
    auto queueGeometries = [&] {
        // Right after a found volume, and one track later (a partition after
        // a table in head 0).
        for (; endsQueued < session.volumeEnds.size(); ++endsQueued) {
            const std::uint64_t end = session.volumeEnds[endsQueued];
            for (const std::uint64_t next : {end, end + 63})
                if (next < totalSectors && !probed.count(next)) pending.insert(next);
        }
        for (; geometriesQueued < session.geometries.size(); ++geometriesQueued) {
            const auto [heads, sectorsPerTrack] = session.geometries[geometriesQueued];
            const std::uint64_t cylinder = std::uint64_t{heads} * sectorsPerTrack;
            if (cylinder < kMinCylinderSectors || (heads == 255 && sectorsPerTrack == 63)) continue;
            for (std::uint64_t c = 0; c * cylinder < totalSectors; ++c) {
                pending.insert(c * cylinder);
                pending.insert(c * cylinder + sectorsPerTrack);
            }
        }
    };
    queueGeometries();

    std::uint64_t done = 0;
    std::vector<std::uint8_t> block(kProbeSectors * kSectorSize);
    progress.totalText(Format(" / %lu reading", static_cast<unsigned long>(pending.size())));
    progress.progressRange(pending.size());
    while (!pending.empty() && !stop.stop_requested() && !session.ended) {
        const std::uint64_t start = *pending.begin();
        pending.erase(pending.begin());
        if (!probed.insert(start).second) continue;
        if (++done % 64 == 0) {
            progress.counterText(Format("%lu", static_cast<unsigned long>(done)));
            progress.progressValue(done);
        }
        // Sectors [start - 1, start + 13), inside the disk.
        const std::uint64_t first = start == 0 ? 0 : start - 1;
        const std::uint64_t count = std::min<std::uint64_t>(start + kProbeSectors - 1, totalSectors) - first;
        if (count == 0) continue;
        const auto got = reader.read(first, block.data(), count * kSectorSize);
        if (!got || *got < kSectorSize) continue;
        const std::uint64_t have = *got / kSectorSize;
        auto sectorAt = [&](std::uint64_t sector) -> std::span<const std::uint8_t> {
            if (sector < first || sector >= first + have) return {};
            return std::span<const std::uint8_t>(block.data() + (sector - first) * kSectorSize, kSectorSize);
        };

        // The sector before: the last sector of an NTFS volume, its backup.
        if (start != 0) {
            const auto before = sectorAt(start - 1);
            if (const auto hit = TestSearchCandidate(before); hit && FsKindOf(hit->fsName) == FsKind::Ntfs && hit->lengthSectors != 0 &&
                                                                hit->lengthSectors <= start - 1) {
                session.add(start - 1 - hit->lengthSectors, *hit, before);
            }
        }
        if (start >= totalSectors) continue;
        const auto here = sectorAt(start);
        bool hitHere = false;
        if (!examined.count(start)) {
            examined.insert(start);
            if (auto hit = TestSearchCandidate(here)) {
                session.add(start, *hit, here);
                hitHere = true;
            } else if (auto exfat = TestExfatCandidate(here)) {
                session.add(start, *exfat, here);
                hitHere = true;
            } else if (LooksLikeExtendedRecord(here, totalSectors)) {
                WalkFoundChain(session, reader, start, totalSectors, examined, stop);
            }
        }
        if (!hitHere) {
            // A damaged first sector: the backups give the volume's real start.
            const auto fat32 = sectorAt(start + kFat32BackupOffset);
            if (auto hit = TestSearchCandidate(fat32); hit && FsKindOf(hit->fsName) == FsKind::Fat32) {
                session.add(start, *hit, fat32);
            } else if (auto exfat = TestExfatCandidate(sectorAt(start + kExfatBackupOffset))) {
                session.add(start, *exfat);
            }
        }
        queueGeometries();
    }
}

}  // namespace

std::optional<PartitionSearchRequest> PreparePartitionSearch(DriveState& state, const DriveTree& tree,
                                                             TreeItemId selected, Prompt& prompt) {
    if (state.driveTreeBusy || state.partitionSearchActive) return std::nullopt;
    const auto item = tree.item(selected);
    if (!item || item->kind != DriveItemKind::Disk || item->parent != tree.physicalRoot()) {
        prompt.message(kSelectDiskText);
        return std::nullopt;
    }
    PartitionSearchRequest request;
    request.diskNumber = DiskNumberFromLabel(item->text);
    request.diskItem = selected;
    if (item->details) {
        request.cylinders = item->details->cylinders;
        request.heads = item->details->tracksPerCylinder;
        request.sectorsPerTrack = item->details->sectorsPerTrack;
        request.totalSectors = item->details->totalSectors;
    }
    if (request.totalSectors == 0) {
        prompt.message(Format(kNoStorageText, request.diskNumber));
        return std::nullopt;
    }
    return request;
}

void PartitionSearchWorker(DriveState& state, DriveTree& tree, const PartitionSearchRequest& request,
                           std::stop_token stop, ProgressSink& progress, Prompt& prompt) {
    const int disk = request.diskNumber;
    SearchSession session{state, tree, request, disk, static_cast<int>(tree.children(request.diskItem).size()), false, {}, {}};
    state.partitionSearchActive = 1;
    if (disk >= 0 && disk < kMaxPhysicalDrives) {
        state.currentDisk = static_cast<std::uint16_t>(disk);
        const SearchGeometry g = NormaliseSearchGeometry(request.cylinders, request.heads, request.sectorsPerTrack);
        DirectReader reader;
        const bool opened = reader.open(state.deviceMap, state.physicalDrivePaths[disk]).ok();
        std::unordered_set<std::uint64_t> examined;
        CylinderPass(session, reader, g, opened ? g.cylinders : 0, examined, stop, progress);
        if (opened && request.extendedPass) {
            std::uint64_t total = request.totalSectors;
            if (const std::uint64_t device = reader.sectorCount(); device != 0 && (total == 0 || device < total))
                total = device;
            ExtendedPass(session, reader, total, examined, stop, progress);
        }
        reader.close();
    }
    FinishPartitionSearch(state, tree, request, prompt);
}

void FinishPartitionSearch(DriveState& state, DriveTree& tree, const PartitionSearchRequest& request, Prompt& prompt) {
    const int disk = request.diskNumber;
    if (state.silentPartitionSearch || disk < 0 || disk >= kMaxPhysicalDrives) {
        state.partitionSearchActive = 0;
        return;
    }
    const int added = state.partitionsFound;
    const auto children = tree.children(request.diskItem);
    if (!children.empty()) {
        SelectDriveItem(state, tree, children.front());
        state.selectionKind = "part";
    } else {
        const std::string fs = GuessFsBySize(0, request.totalSectors);
        const std::string label = fs == "Unknown" ? std::string("Unknown Partition") : MakePartitionLabel(0, fs);
        PartitionRow& row = state.partitionList[disk];
        row = PartitionRow{};
        row.fsName[0] = fs;
        row.part[0].index = 0;
        row.part[0].startSector = 0;
        row.part[0].endSector = request.totalSectors;
        row.count = 1;
        row.part[0].treeItem = InsertPartitionItem(state, tree, label, request.diskItem, disk, 0);
        ++state.partitionsFound;
        SelectDriveItem(state, tree, row.part[0].treeItem);
    }
    if (added > 0)
        prompt.message(Format("Found %d more partitions in selected %s ( %s - %d )", added, "Disk", "Disk", disk));
    else
        prompt.message(Format("No more partitions found in selected %s ( %s - %d )", "Disk", "Disk", disk));
    state.partitionSearchActive = 0;
}

std::jthread StartPartitionSearch(DriveState& state, DriveTree& tree, PartitionSearchRequest request,
                                  ProgressSink& progress, Prompt& prompt) {
    state.partitionsFound = 0;
    state.partitionSearchActive = 1;
    return std::jthread([&state, &tree, request, &progress, &prompt](std::stop_token stop) {
        PartitionSearchWorker(state, tree, request, stop, progress, prompt);
    });
}

bool StopPartitionSearch(DriveState& state, std::jthread& search, Prompt& prompt) {
    if (state.driveTreeBusy || !search.joinable()) return false;
    if (!prompt.askYesNo(kStopQuestion)) return false;
    search.request_stop();
    search.join();
    return true;
}

void RunBareDiskSearches(DriveState& state, DriveTree& tree, std::stop_token stop, ProgressSink& progress,
                         Prompt& prompt) {
    const auto queue = state.bareDisks;
    for (const BareDisk& bare : queue) {
        if (stop.stop_requested()) break;
        state.partitionsFound = 0;
        PartitionSearchRequest request{bare.diskNumber,        bare.treeItem,          bare.cylinders,
                                       bare.tracksPerCylinder, bare.sectorsPerTrack, bare.totalSectors, true};
        PartitionSearchWorker(state, tree, request, stop, progress, prompt);
    }
    state.bareDisks.clear();
}

}  // namespace vantorell
