#pragma once
// The drive tree as a toolkit-neutral model: the three roots ("My Computer",
// "Physical Drives", "Logical Drives"), the removable disks with their
// partitions, and the removable logical drives. The GUI shows it in a tree
// widget, the command line prints it, tests inspect it. Discovery and the
// partition search fill it from worker threads, so every access is locked;
// an optional observer hears of every change (on the thread that made it).
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "storage/DriveState.h"
#include "common/Prompt.h"
#include "common/Result.h"

namespace vantorell {

enum class DriveItemKind {
    Computer,       // "My Computer"
    PhysicalRoot,   // "Physical Drives"
    LogicalRoot,    // "Logical Drives"
    Disk,           // a removable disk
    Partition,      // a partition of a disk (from its table or the search)
    LogicalDrive,   // a removable logical drive
    Recognised,     // a partition recognised inside a logical drive (Deep Search)
};

constexpr const char* kComputerText = "My Computer";
constexpr const char* kPhysicalRootText = "Physical Drives";
constexpr const char* kLogicalRootText = "Logical Drives";

// The record behind a disk or logical-drive item.
struct DriveItemDetails {
    std::string label;
    std::string parentKind;   // disk: its media text; logical drive: "Logical Drives"
    std::string modeName;     // "Basic Search", ...

    // Disk items.
    int diskNumber = -1;
    std::string diskNumberText;      // "1"
    std::string diskName;            // "Disk1"
    std::string model;
    std::string mediaText;           // "Removable Media", ...
    std::string busText;             // "USB", ...
    std::string sizeText;            // trimmed FormatSize of the size in bytes
    std::uint64_t cylinders = 0;
    std::uint32_t tracksPerCylinder = 0;
    std::uint32_t sectorsPerTrack = 0;
    std::uint32_t bytesPerSector = 512;
    std::uint64_t totalSectors = 0;
    std::string revision;
    std::string serial;
    std::string computerName;
    std::string devicePath;          // "\\.\PhysicalDrive%d" or "\\.\E:"
    std::string identity;            // model||size||sectors||number (disks)

    // Logical-drive items.
    std::string root;                // "E:\"
    std::string volumeLabel;
    std::string fsName;              // "FAT32", "FAT16", "NTFS", others as probed, "Unknown"
    std::string volumeSerial;        // upper-case hexadecimal, no separators
    std::string freeSpaceText;       // trimmed FormatSize, or "Unknown" when not mounted
    int extentDisk = 0;
    bool dynamic = false;
    std::uint64_t extentStart = 0;
    std::uint64_t extentEnd = 0;

    std::uint64_t sizeBytes = 0;
    std::uint64_t sizeMiB = 0;

    // What Linux calls it, for the people reading the tree.
    std::string linuxPath;    // "/dev/sdb", "/dev/sdb1" or the image file
    std::string readerName;   // disks: vendor and product ("Generic SD/MMC"), "Disk Image"
    std::string mountPoint;   // logical drives: where the volume is mounted, or empty
    bool imageFile = false;   // linuxPath is an image file (a stretch of it for a drive)
};

struct DriveItem {
    TreeItemId id = kNoTreeItem;
    TreeItemId parent = kNoTreeItem;
    std::vector<TreeItemId> children;  // in insertion order
    DriveItemKind kind = DriveItemKind::Computer;
    std::string text;
    bool found = false;  // a partition that the partition search found
    bool beyondEnd = false;  // a partition that reaches past the disk's end
    bool expanded = false;
    std::optional<DriveItemDetails> details;  // disks and logical drives
    // Partitions: the disk and the 0-based naming index in its PartitionRow.
    int diskNumber = -1;
    int partitionIndex = -1;
};

class DriveTree {
public:
    DriveTree();
    DriveTree(const DriveTree&) = delete;
    DriveTree& operator=(const DriveTree&) = delete;

    // Deletes every item and inserts the three roots again.
    void reset();

    [[nodiscard]] TreeItemId computer() const { return computer_; }
    [[nodiscard]] TreeItemId physicalRoot() const { return physicalRoot_; }
    [[nodiscard]] TreeItemId logicalRoot() const { return logicalRoot_; }

    // Appends an item after the parent's last child and expands the parent.
    TreeItemId insert(TreeItemId parent, DriveItemKind kind, std::string text);
    // A copy of an item, or nothing for an unknown id.
    [[nodiscard]] std::optional<DriveItem> item(TreeItemId id) const;
    [[nodiscard]] std::vector<TreeItemId> children(TreeItemId id) const;
    [[nodiscard]] std::string text(TreeItemId id) const;
    [[nodiscard]] TreeItemId parent(TreeItemId id) const;
    // Every item, parents before their children, in display order.
    [[nodiscard]] std::vector<DriveItem> snapshot() const;

    void setDetails(TreeItemId id, DriveItemDetails details);
    void markFound(TreeItemId id);
    void markBeyondEnd(TreeItemId id);
    void setExpanded(TreeItemId id, bool expanded);
    // Records which disk and which row entry a partition item stands for.
    void setPartitionOf(TreeItemId id, int diskNumber, int partitionIndex);

    // The selected item (kNoTreeItem: none).
    void select(TreeItemId id);
    [[nodiscard]] TreeItemId selected() const;

    // Called after every change with the item that changed (kNoTreeItem after
    // reset). Runs on the thread that made the change.
    void setObserver(std::function<void(TreeItemId)> observer);

private:
    void notify(TreeItemId id);

    mutable std::mutex mutex_;
    std::vector<DriveItem> items_;  // indexed by id
    TreeItemId computer_ = kNoTreeItem;
    TreeItemId physicalRoot_ = kNoTreeItem;
    TreeItemId logicalRoot_ = kNoTreeItem;
    TreeItemId selected_ = kNoTreeItem;
    std::function<void(TreeItemId)> observer_;
};

// Inserts a partition item under a disk item and makes it visible;
// refuses to nest: when the parent's text contains "Partition", nothing is
// inserted and the parent is returned. Afterwards the disk's details are read
// again (SelectDisk) for the disk that the parent's label names.
TreeItemId InsertPartitionItem(DriveState& state, DriveTree& tree, const std::string& label, TreeItemId parent,
                               int diskNumber = -1, int partitionIndex = -1);

// The index in the disk's row of the partition whose item has this text, or -1.
int FindPartitionIndex(const DriveState& state, const DriveTree& tree, int diskNumber, const std::string& text);

// Loads from the disk item whose text contains " (Disk%d - " the disk's size,
// start sector 0, total sectors and identity into the state. False when no
// such item.
bool SelectDisk(DriveState& state, const DriveTree& tree, int diskNumber);

// What selecting an item sets in the state (selection kind, current disk,
// disk sectors, extent of a logical drive...). Roots leave the kind as it was.
// A partition whose text is not in its disk's row changes nothing.
void SelectDriveItem(DriveState& state, DriveTree& tree, TreeItemId id);

// What a scan starter reads from the selection.
struct DriveScanTarget {
    std::string devicePath;          // "\\.\PhysicalDrive%d" or "\\.\E:"
    std::string fsName;              // normalised: "FAT16", "FAT32", "NTFS" or "Unknown"
    std::uint64_t firstSector = 0;   // from sector 0 of devicePath
    std::uint64_t lastSector = 0;
    std::uint64_t itemStart = 0;     // the selected item's own range
    std::uint64_t itemEnd = 0;
    bool logicalOnPhysical = false;  // a logical drive scanned on its disk
    int diskNumber = -1;             // -1 for a logical scan of a drive
    DriveItemKind kind = DriveItemKind::Disk;
};

// The scan starters' selection rules for a mode. Asks the whole-disk question
// (Basic Search) and the logical/physical choice through the prompt. On a
// refusal the error's message is the text to show (already shown on the
// prompt); a cancel by the user gives ErrorCode::Cancelled with an empty text.
Result<DriveScanTarget> ChooseScanTarget(DriveState& state, DriveTree& tree, TreeItemId selected, int mode,
                                         Prompt& prompt);

}  // namespace vantorell
