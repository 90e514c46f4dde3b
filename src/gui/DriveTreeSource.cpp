// A small stand-in for the storage engines' drive tree: attached disks with
// the FAT and NTFS entries of their classic partition table, and attached
// volumes. Only for the window frame until the engines' model is wired in.
#include "DriveTreeSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "app/AppState.h"
#include "common/Progress.h"
#include "common/Text.h"
#include "storage/DeviceMap.h"
#include "storage/FormatSize.h"
#include "storage/SectorReader.h"

namespace vantorell::gui {

namespace {

// Uses the recorded sector count when it is non-zero. Otherwise it measures the path by seeking to
// its end and subtracts the bytes before startSector. It returns 0 when the path cannot be opened,
// reports no length, or is no longer than that offset. Example: a file of 10 sectors with
// startSector 4 gives 6 sectors' worth of bytes.
std::uint64_t SizeInBytes(const DeviceEntry& entry) {
    if (entry.sectorCount) return entry.sectorCount * kSectorSize;
    const int fd = ::open(entry.linuxPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    if (end <= 0) return 0;
    const std::uint64_t bytes = static_cast<std::uint64_t>(end);
    return bytes > entry.startSector * kSectorSize ? bytes - entry.startSector * kSectorSize : 0;
}

// Maps a partition-type byte to the file-system name shown. An empty result makes build skip the
// slot, so only these six type bytes ever produce a partition.
std::string FsOfType(std::uint8_t type) {
    switch (type) {
        case 0x04: case 0x06: case 0x0E: return "FAT16";
        case 0x0B: case 0x0C: return "FAT32";
        case 0x07: return "NTFS";
        default: return "";
    }
}

// Little-endian 32-bit read. The top byte is widened to uint32 before the 24-bit shift, because
// the other bytes are promoted to int.
std::uint32_t Le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

class StandInSource final : public DriveTreeSource {
public:
    void build(AppState& state, const std::string& modeName, bool, std::stop_token stop, ProgressSink&,
               DriveTreeSink& sink) override {
        // One counter numbers disks, partitions and volumes alike, so ids are unique across the
        // tree and rise in the order items are sent. Partitions point at their disk through
        // parentId.
        int nextId = 0;
        for (const DeviceEntry& entry : state.deviceMap.entries()) {
            // Stop is checked once per device entry; items already sent remain with the sink.
            if (stop.stop_requested()) return;
            const int number = DiskNumberFromPath(entry.systemPath);
            // An entry whose system path gives no disk number gets no disk item.
            if (number < 0) continue;
            const std::uint64_t bytes = SizeInBytes(entry);
            const std::uint64_t total = bytes / kSectorSize;
            const std::string size = Trim(FormatSize(bytes));
            DriveItemView disk;
            disk.id = nextId++;
            disk.kind = DriveItemKind::Disk;
            disk.diskNumber = number;
            disk.totalSectors = total;
            disk.devicePath = entry.systemPath;
            disk.text = Format("Removable Media (Disk%d - %s)", number, size.c_str());
            const std::string model = entry.kind == DeviceKind::ImageFile ? "Disk image" : entry.linuxPath;
            // Cylinders is total / 16065, which is the listed heads times sectors per track (255 ×
            // 63); 1,000,000 sectors gives 62. Fields with no source here are left empty.
            disk.details = {{"1. Model :", model},
                            {"2. MediaType :", "Removable Media"},
                            {"3. Interface Type :", entry.kind == DeviceKind::ImageFile ? "File" : "USB"},
                            {"4. Capacity(size) :", Format("%s (%llu Bytes)", size.c_str(),
                                                           static_cast<unsigned long long>(bytes))},
                            {"5. Cylinders :", Format("%llu", static_cast<unsigned long long>(total / 16065))},
                            {"6. Heads :", "255"},
                            {"7. Sectors :", Format("%llu", static_cast<unsigned long long>(total))},
                            {"8. Bytes per Sector :", "512"},
                            {"9. Sector per Track :", "63"},
                            {"10. Firmware Revision ID :", ""},
                            {"11. Serial Number :", ""},
                            {"12. System Name :", ""},
                            {"13. Physical Device ID :", entry.systemPath}};
            // The disk is sent before sector 0 is read, so it appears even when the read fails or
            // no partition table is found.
            sink.itemAdded(disk);

            std::array<std::uint8_t, kSectorSize> mbr{};
            if (!ReadSectors(state, entry.systemPath, 0, 1, mbr.data())) continue;
            // Only a sector that ends in the 0x55 0xAA boot signature is read as a classic
            // partition table.
            if (mbr[510] != 0x55 || mbr[511] != 0xAA) continue;
            int index = 0;
            for (int slot = 0; slot < 4; ++slot) {
                // The four 16-byte entries start at offset 446. Byte 4 holds the type, and bytes 8
                // and 12 hold the first sector and the sector count.
                const std::uint8_t* row = mbr.data() + 446 + 16 * slot;
                const std::string fs = FsOfType(row[4]);
                const std::uint64_t first = Le32(row + 8);
                const std::uint64_t count = Le32(row + 12);
                // Skipped: slots of other types, empty slots, and slots whose first sector lies at
                // or past the disk's end.
                if (fs.empty() || count == 0 || first >= total) continue;
                DriveItemView part;
                part.id = nextId++;
                part.parentId = disk.id;
                part.kind = DriveItemKind::Partition;
                part.diskNumber = number;
                // index counts only accepted slots, so an NTFS entry alone in the third slot is
                // shown as "Partition - 1".
                part.partitionIndex = index;
                part.fsName = fs;
                part.startSector = first;
                // first + count is one past the last sector, and the same value is shown as End
                // Sector.
                part.endSector = first + count;
                part.text = Format("Partition - %d ( %s )", index + 1, fs.c_str());
                part.details = {{"1. Disk Number : ", Format("%d", number)},
                                {"2. Partition Number : ", Format("%d", index + 1)},
                                {"3. Partition Type : ", fs},
                                {"4. Search Mode : ", modeName},
                                {"5. Start Sector : ", Format("%llu", static_cast<unsigned long long>(first))},
                                {"6. End Sector : ", Format("%llu", static_cast<unsigned long long>(first + count))},
                                {"7. Size : ", Trim(FormatSize(count * kSectorSize))}};
                sink.itemAdded(part);
                ++index;
            }
        }
        // A second pass over the same entries adds volumes, so all of them come after every disk,
        // with ids continuing from the counter.
        for (const DeviceEntry& entry : state.deviceMap.entries()) {
            const char letter = DriveLetterFromPath(entry.systemPath);
            if (!letter) continue;
            const std::uint64_t bytes = SizeInBytes(entry);
            const std::string size = Trim(FormatSize(bytes));
            DriveItemView drive;
            drive.id = nextId++;
            drive.kind = DriveItemKind::LogicalDrive;
            drive.devicePath = entry.systemPath;
            // A volume spans from sector 0 to its size in whole sectors, rounded down.
            drive.endSector = bytes / kSectorSize;
            drive.totalSectors = drive.endSector;
            drive.text = Format("%c:\\ (%s -  - Unknown)", letter, size.c_str());
            drive.details = {{"1. Start Sector :", "0"},
                             {"2. End Sector : ", Format("%llu", static_cast<unsigned long long>(drive.endSector))},
                             {"3. Partition Type : ", "Unknown"},
                             {"4. Volume : ", Format("%c:\\", letter)},
                             {"5. Label : ", ""},
                             {"6. Size : ", size},
                             {"7. Free Space : ", ""},
                             {"8. Search Mode : ", modeName},
                             {"9. Serial Number : ", ""}};
            sink.itemAdded(drive);
        }
    }

    int searchPartitions(AppState&, const DriveItemView&, int, const std::string&, std::stop_token, ProgressSink&,
                         DriveTreeSink&) override {
        // Finds nothing: returns 0 and sends no items.
        return 0;
    }
};

}  // namespace

// Each call makes a new source, owned by the caller.
std::unique_ptr<DriveTreeSource> MakeDriveTreeSource() { return std::make_unique<StandInSource>(); }

}  // namespace vantorell::gui
