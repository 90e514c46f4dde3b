#pragma once
// Small disks for the storage tests: a sparse image attached as a disk, with
// its item in a drive tree, and hand-made table and boot sectors.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/DriveView.h"
#include "storage/DiskLabels.h"
#include "storage/DriveTree.h"
#include "support/TestSupport.h"

namespace vantorell::test {

struct TableEntry {
    std::uint8_t type = 0;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

inline void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutU64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A classic table sector with up to four entries and both signature bytes.
inline std::vector<std::uint8_t> TableSector(const std::vector<TableEntry>& entries, bool sig55 = true,
                                             bool sigAA = true) {
    std::vector<std::uint8_t> s(512, 0);
    for (std::size_t i = 0; i < entries.size() && i < 4; ++i) {
        const std::size_t at = 446 + 16 * i;
        s[at + 4] = entries[i].type;
        PutU32(s, at + 8, entries[i].first);
        PutU32(s, at + 12, entries[i].count);
    }
    if (sig55) s[510] = 0x55;
    if (sigAA) s[511] = 0xAA;
    return s;
}

// A boot sector with the signature of a file system and the length fields
// that the partition search reads (32-bit at byte 32; NTFS 64-bit at 40).
inline std::vector<std::uint8_t> BootSectorBytes(const std::string& fs, std::uint64_t sectors) {
    std::vector<std::uint8_t> s(512, 0);
    s[0] = 0xEB;
    s[1] = 0x58;
    s[2] = 0x90;
    if (fs == "FAT32") {
        std::memcpy(&s[82], "FAT32   ", 8);
        PutU32(s, 32, static_cast<std::uint32_t>(sectors));
    } else if (fs == "FAT16") {
        std::memcpy(&s[54], "FAT16   ", 8);
        PutU32(s, 32, static_cast<std::uint32_t>(sectors));
    } else if (fs == "NTFS") {
        std::memcpy(&s[3], "NTFS    ", 8);
        PutU64(s, 40, sectors);
    } else if (fs == "EFI") {
        std::memcpy(&s[0], "EFI PART", 8);
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// A sparse image attached as disk `number`, with its item under
// "Physical Drives".
struct TestDisk {
    TempDir dir;
    AppState state;
    DriveTree tree;
    std::filesystem::path image;
    std::uint64_t totalSectors = 0;
    int number = 0;
    TreeItemId item = kNoTreeItem;

    explicit TestDisk(std::uint64_t sectors, int diskNumber = 0, std::string name = "disk.img")
        : image(dir / name), totalSectors(sectors), number(diskNumber) {
        MakeSparseFile(image, sectors * 512);
        state.deviceMap.add({PhysicalDrivePath(number), image.string(), DeviceKind::ImageFile, 0, 0, {}});
        state.currentDisk = static_cast<std::uint16_t>(number);
        state.mode = kModeBasicSearch;
        const std::string label = MakeDiskLabel("Removable Media", number, sectors * 512);
        item = tree.insert(tree.physicalRoot(), DriveItemKind::Disk, label);
        DriveItemDetails details;
        details.label = label;
        details.diskNumber = number;
        details.totalSectors = sectors;
        details.cylinders = sectors / (255 * 63);
        details.tracksPerCylinder = 255;
        details.sectorsPerTrack = 63;
        details.devicePath = PhysicalDrivePath(number);
        tree.setDetails(item, details);
    }
    void write(std::uint64_t sector, const std::vector<std::uint8_t>& bytes) { WriteAt(image, sector * 512, bytes); }
    std::vector<std::string> childTexts() const {
        std::vector<std::string> texts;
        for (TreeItemId c : tree.children(item)) texts.push_back(tree.text(c));
        return texts;
    }
};

}  // namespace vantorell::test
