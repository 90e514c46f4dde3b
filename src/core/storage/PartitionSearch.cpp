#include "storage/PartitionSearch.h"

#include <array>
#include <cstring>

#include "common/LittleEndianReader.h"
#include "common/Text.h"
#include "storage/BootSector.h"
#include "storage/DirectReader.h"
#include "storage/DiskLabels.h"
#include "storage/DriveTree.h"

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

std::optional<PartitionSearchRequest> PreparePartitionSearch(AppState& state, const DriveTree& tree,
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

void PartitionSearchWorker(AppState& state, DriveTree& tree, const PartitionSearchRequest& request,
                           std::stop_token stop, ProgressSink& progress, Prompt& prompt) {
    const int disk = request.diskNumber;
    int found = static_cast<int>(tree.children(request.diskItem).size());
    state.partitionSearchActive = 1;
    if (disk >= 0 && disk < kMaxPhysicalDrives) {
        state.currentDisk = static_cast<std::uint16_t>(disk);
        const SearchGeometry g = NormaliseSearchGeometry(request.cylinders, request.heads, request.sectorsPerTrack);
        DirectReader reader;
        const bool opened = reader.open(state.deviceMap, state.physicalDrivePaths[disk]).ok();
        const std::uint64_t cylinders = opened ? g.cylinders : 0;
        progress.totalText(Format(" / %lu reading", static_cast<unsigned long>(cylinders)));
        progress.progressRange(cylinders);
        PartitionRow& row = state.partitionList[disk];
        for (std::uint64_t c = 0; c < cylinders && !stop.stop_requested(); ++c) {
            progress.counterText(Format("%lu", static_cast<unsigned long>(c)));
            progress.progressValue(c);
            const std::uint64_t a = (c * g.heads + 1) * g.sectorsPerTrack;
            const std::uint64_t b = c * g.heads * g.sectorsPerTrack;
            Sector sector;
            if (!ReadCandidate(reader, a, sector)) continue;
            std::uint64_t candidate = a;
            if (!EndsWithSignature(sector)) {
                if (!ReadCandidate(reader, b, sector) || !EndsWithSignature(sector)) continue;
                candidate = b;
            }
            if (found >= kMaxPartitionsPerDisk) break;
            const auto hit = TestSearchCandidate(sector);
            if (!hit) continue;
            const std::uint64_t end = candidate + hit->lengthSectors;
            if (state.silentPartitionSearch) {
                state.target.fsName = hit->fsName;
                state.target.startSector = candidate;
                state.target.endSector = end;
                break;
            }
            bool duplicate = false;
            for (int i = 0; i < std::min(row.count, kMaxPartitionsPerDisk); ++i)
                if (row.part[i].startSector == candidate && row.part[i].endSector == end && row.fsName[i] == hit->fsName)
                    duplicate = true;
            if (duplicate) continue;
            const int slot = found;
            row.fsName[slot] = hit->fsName;
            row.part[slot].index = slot;
            row.part[slot].startSector = candidate;
            row.part[slot].endSector = end;
            row.count = found + 1;
            const TreeItemId item = InsertPartitionItem(state, tree, MakePartitionLabel(slot, hit->fsName),
                                                        request.diskItem, disk, slot);
            row.part[slot].treeItem = item;
            tree.setColour(item, kFoundPartitionColour);
            tree.setExpanded(request.diskItem, true);
            ++found;
            ++state.partitionsFound;
        }
        reader.close();
    }
    FinishPartitionSearch(state, tree, request, prompt);
}

void FinishPartitionSearch(AppState& state, DriveTree& tree, const PartitionSearchRequest& request, Prompt& prompt) {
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

std::jthread StartPartitionSearch(AppState& state, DriveTree& tree, PartitionSearchRequest request,
                                  ProgressSink& progress, Prompt& prompt) {
    state.partitionsFound = 0;
    state.partitionSearchActive = 1;
    return std::jthread([&state, &tree, request, &progress, &prompt](std::stop_token stop) {
        PartitionSearchWorker(state, tree, request, stop, progress, prompt);
    });
}

bool StopPartitionSearch(AppState& state, std::jthread& search, Prompt& prompt) {
    if (state.driveTreeBusy || !search.joinable()) return false;
    if (!prompt.askYesNo(kStopQuestion)) return false;
    search.request_stop();
    search.join();
    return true;
}

void RunBareDiskSearches(AppState& state, DriveTree& tree, std::stop_token stop, ProgressSink& progress,
                         Prompt& prompt) {
    const auto queue = state.bareDisks;
    for (const BareDisk& bare : queue) {
        if (stop.stop_requested()) break;
        state.partitionsFound = 0;
        PartitionSearchRequest request{bare.diskNumber, bare.treeItem,          bare.cylinders,
                                       bare.tracksPerCylinder, bare.sectorsPerTrack, bare.totalSectors};
        PartitionSearchWorker(state, tree, request, stop, progress, prompt);
    }
    state.bareDisks.clear();
}

}  // namespace vantorell
