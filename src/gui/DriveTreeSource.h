#pragma once
// What the drive tree of a mode window shows, as the storage engines report
// it: disks with their partitions and logical drives, each with its details
// rows. Built on a worker; every item reaches the window through a sink so
// the tree fills while the work goes on.
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace vantorell {
struct AppState;
class ProgressSink;
}  // namespace vantorell

namespace vantorell::gui {

enum class DriveItemKind { Disk, Partition, LogicalDrive };

struct DriveItemView {
    int id = -1;        // unique within one build
    int parentId = -1;  // the disk of a partition; -1 for disks and logical drives
    DriveItemKind kind = DriveItemKind::Disk;
    std::string text;
    bool found = false;  // found by a partition search: drawn green
    std::vector<std::pair<std::string, std::string>> details;
    int diskNumber = 0;
    int partitionIndex = 0;
    std::string fsName;
    std::uint64_t startSector = 0;
    std::uint64_t endSector = 0;
    std::uint64_t totalSectors = 0;  // disks: the disk's size in sectors
    std::string devicePath;          // disks: "\\.\PhysicalDrive%d"; logical drives: "\\.\E:"
    int extentDisk = -1;             // logical drives on an attached disk
    std::uint64_t extentStart = 0;
    std::uint64_t extentEnd = 0;
};

class DriveTreeSink {
public:
    virtual ~DriveTreeSink() = default;
    virtual void itemAdded(const DriveItemView& item) = 0;
};

class DriveTreeSource {
public:
    virtual ~DriveTreeSource() = default;
    // Lists the removable disks with their partitions, then the removable
    // logical drives; searchBareDisks adds the partition search on disks
    // without partitions.
    virtual void build(AppState& state, const std::string& modeName, bool searchBareDisks, std::stop_token stop,
                       ProgressSink& progress, DriveTreeSink& sink) = 0;
    // Searches a disk for lost partitions; returns how many it added.
    virtual int searchPartitions(AppState& state, const DriveItemView& disk, int existingPartitions,
                                 const std::string& modeName, std::stop_token stop, ProgressSink& progress,
                                 DriveTreeSink& sink) = 0;
};

// The source the program uses.
std::unique_ptr<DriveTreeSource> MakeDriveTreeSource();

}  // namespace vantorell::gui
