/*
 * Lists disks, their partitions and volume images in the manner of lsblk, as a text table or as
 * JSON, or prints the whole drive tree with --tree. run builds a DriveTree, and collect flattens
 * it into DriveRow records. It ties each partition to any volume that starts at the same sector on
 * the same disk, and the printers format those rows. Device paths come from state.deviceMap,
 * partition sectors and file system names from state.partitionList, and mount points from
 * /proc/self/mounts.
 */
#include <algorithm>
#include <ostream>

#include "CliDriveTree.h"
#include "CliOutput.h"
#include "Commands.h"
#include "Targets.h"
#include "app/DriveView.h"
#include "common/Text.h"
#include "storage/VolumeProbe.h"

namespace vantorell::cli {
namespace {

// One line of the listing: a disk, a partition of a disk, or a volume image.
struct DriveRow {
    // Partition rows follow their disk's row; the JSON output nests them under the last disk
    // object seen.
    bool partition = false;
    std::string node;        // what the user types: /dev/sdb, /dev/sdb1, card.img, card.img/partition:2
    std::uint64_t size = 0;  // bytes
    std::string fsName;
    std::string label;
    std::string mountPoint;
    std::string model;
    // Disks set this from their media text and partitions copy their disk's value; volume rows
    // outside any disk keep this default of true.
    bool removable = true;
    bool found = false;      // a partition that the partition search found
    bool beyondEnd = false;  // a partition that reaches past the disk's end
    // Parsed from the tree target's text after its last colon, or 0 when that text has none.
    int number = 0;          // partition K
    // Copied from the partition list; a volume is tied to the partition when its extent starts at
    // this sector.
    std::uint64_t startSector = 0;
    std::uint64_t endSector = 0;
    std::string treeTarget;  // disk:N, disk:N/partition:K, drive:E:
};

// "64M", "1.9G" as lsblk shows sizes.
std::string ShortSize(std::uint64_t bytes) {
    // Each step divides by 1024 up to P; there are at most five steps, so larger sizes stay in P.
    static const char* const kUnits = "BKMGTP";
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    // Byte counts and values of 10 or more print whole, smaller ones with one decimal: 500 gives
    // "500B", 67108864 gives "64M", 2040109465 gives "1.9G".
    if (unit == 0 || value >= 10.0) return Format("%.0f%c", value, kUnits[unit]);
    return Format("%.1f%c", value, kUnits[unit]);
}

class DrivesCommand final : public Command {
public:
    const char* name() const override { return "drives"; }
    const char* description() const override { return "List the disks, cards and images with their partitions"; }
    void define(CLI::App& sub) override {
        sub.add_flag("--tree", tree_,
                     "The drive tree as the desktop program shows it, with its details rows and system names");
        sub.footer(ExamplesFooter({"vantorell drives", "vantorell --no-devices --image card.img drives",
                                   "vantorell --json drives"}) +
                   "\nOne line per disk and partition: its node, size, file system, label, mount point, model,\n"
                   "whether it is removable, and the target the other commands take.\n");
    }
    int run(CliContext& context) override {
        DriveTree tree;
        // Built with kModeNone; --tree then prints the tree itself instead of rows.
        BuildDriveTree(context, tree, kModeNone);
        if (tree_) return printTree(context, tree);
        const auto rows = collect(context, tree);
        // Disks become objects with a partitions array, and each partition row is appended to the
        // last disk object; a partition coming before any disk is dropped. Volume rows become
        // top-level objects with empty partitions.
        if (context.options.json) {
            nlohmann::json disks = nlohmann::json::array();
            for (const DriveRow& row : rows) {
                nlohmann::json record{{"node", row.node},         {"size", row.size},
                                      {"fs_type", row.fsName},    {"label", row.label},
                                      {"mount_point", row.mountPoint}, {"removable", row.removable},
                                      {"target", row.node},       {"tree_target", row.treeTarget}};
                if (row.partition) {
                    record["partition_number"] = row.number;
                    record["start_sector"] = row.startSector;
                    record["end_sector"] = row.endSector;
                    record["found_by_search"] = row.found;
                    record["beyond_end"] = row.beyondEnd;
                    if (!disks.empty()) disks.back()["partitions"].push_back(std::move(record));
                    continue;
                }
                record["model"] = row.model;
                record["partitions"] = nlohmann::json::array();
                disks.push_back(std::move(record));
            }
            context.printJson({{"disks", disks}});
            return kExitDone;
        }
        if (rows.empty()) {
            context.out << "No removable disk, card or image is attached." << '\n';
            return kExitDone;
        }
        // The first row is the header; for partition rows, MODEL holds the partition's note
        // instead of a model.
        std::vector<std::vector<std::string>> cells{{"NAME", "SIZE", "FSTYPE", "LABEL", "MOUNTPOINT", "RM", "MODEL"}};
        // Partition nodes get a "`-" prefix so they hang under their disk.
        for (const DriveRow& row : rows)
            cells.push_back({(row.partition ? "`-" : "") + row.node, ShortSize(row.size), row.fsName, row.label,
                             row.mountPoint, row.removable ? "1" : "0",
                             row.partition ? (row.found       ? "(found by the partition search)"
                                              : row.beyondEnd ? std::string("(") + kBeyondEndText + ")"
                                                              : "")
                                           : row.model});
        // Each width is the longest cell of its column, header included.
        std::vector<std::size_t> widths(cells.front().size(), 0);
        for (const auto& line : cells)
            for (std::size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
        for (const auto& line : cells) {
            std::string text;
            for (std::size_t i = 0; i < line.size(); ++i) {
                // SIZE alone is right aligned, so width 5 with "64M" gives "  64M". The last
                // column gets no padding, columns are joined by two spaces, and trailing spaces
                // are trimmed afterwards.
                const bool right = i == 1;
                const std::string pad(widths[i] - line[i].size(), ' ');
                text += right ? pad + line[i] : line[i] + (i + 1 < line.size() ? pad : "");
                if (i + 1 < line.size()) text += "  ";
            }
            while (!text.empty() && text.back() == ' ') text.pop_back();
            context.out << text << '\n';
        }
        return kExitDone;
    }

private:
    // Disks with their partitions, then the volume images, in tree order.
    static std::vector<DriveRow> collect(CliContext& context, const DriveTree& tree) {
        const AppState& state = context.state;
        // Read by FindMountPoint for each block-device volume.
        const std::string mounts = "/proc/self/mounts";
        std::vector<DriveRow> rows;
        // The volumes under the logical root; driveShown marks those tied to a partition, so the
        // second loop lists only the rest.
        const auto drives = tree.children(tree.logicalRoot());
        std::vector<bool> driveShown(drives.size(), false);
        const auto driveEntry = [&](const DriveItem& drive) { return state.deviceMap.find(drive.details->devicePath); };
        for (TreeItemId diskId : tree.children(tree.physicalRoot())) {
            const auto disk = tree.item(diskId);
            if (!disk || !disk->details) continue;
            const auto entry = state.deviceMap.find(disk->details->devicePath);
            // A disk with no deviceMap entry is left out together with its partitions.
            if (!entry) continue;
            DriveRow row;
            row.node = entry->linuxPath;
            row.size = disk->details->sizeBytes;
            // An image file shows as "disk image". Otherwise the model is trimmed and a trailing "
            // Device" (7 characters) is cut, so "SD Card Device" becomes "SD Card".
            row.model = entry->kind == DeviceKind::ImageFile ? "disk image" : Trim(disk->details->model);
            if (row.model.ends_with(" Device")) row.model.resize(row.model.size() - 7);
            // Removability comes from the disk's media text; its partitions inherit it below.
            row.removable = disk->details->mediaText.find("Removable") != std::string::npos;
            row.treeTarget = TargetTextOf(tree, diskId);
            // Copied before the row is moved into the list.
            const std::string diskNode = row.node;
            const bool removable = row.removable;
            const int number = disk->details->diskNumber;
            rows.push_back(std::move(row));
            for (TreeItemId partId : tree.children(diskId)) {
                const auto part = tree.item(partId);
                if (!part || part->kind != DriveItemKind::Partition) continue;
                DriveRow p;
                p.partition = true;
                p.removable = removable;
                p.found = part->found;
                p.beyondEnd = part->beyondEnd;
                p.treeTarget = TargetTextOf(tree, partId);
                // For example, "disk:0/partition:2" gives 2.
                const auto slash = p.treeTarget.rfind(':');
                p.number = slash == std::string::npos ? 0 : static_cast<int>(ParseInt64(p.treeTarget.substr(slash + 1)));
                // Both indexes are bounds-checked before partitionList is read; a partition
                // outside them keeps zero sectors, zero size and no file system.
                if (number >= 0 && number < kMaxPhysicalDrives && part->partitionIndex >= 0 &&
                    part->partitionIndex < kMaxPartitionsPerDisk) {
                    const PartitionRow& list = state.partitionList[static_cast<std::size_t>(number)];
                    const PartitionRecord& record = list.part[static_cast<std::size_t>(part->partitionIndex)];
                    p.startSector = record.startSector;
                    p.endSector = record.endSector;
                    // The size is end minus start sectors, or 0 when start exceeds end; for
                    // example, 2048 to 4196351 gives 4194303 × 512 = 2147483136 bytes.
                    p.size = (record.endSector - std::min(record.endSector, record.startSector)) * 512;
                    p.fsName = list.fsName[static_cast<std::size_t>(part->partitionIndex)];
                }
                // The default node, such as card.img/partition:2; a block-device volume replaces
                // it below.
                p.node = diskNode + "/partition:" + std::to_string(p.number);
                // The volume of the partition, as discovery described it.
                for (std::size_t i = 0; i < drives.size(); ++i) {
                    const auto drive = tree.item(drives[i]);
                    if (!drive || !drive->details || drive->details->extentDisk != number ||
                        drive->details->extentStart != p.startSector)
                        continue;
                    driveShown[i] = true;
                    p.label = drive->details->volumeLabel;
                    // An empty or "Unknown" name keeps the one from the partition list.
                    if (!drive->details->fsName.empty() && drive->details->fsName != "Unknown")
                        p.fsName = drive->details->fsName;
                    // Only block devices get their own node and a mount point; an image volume
                    // keeps the partition:N node.
                    if (const auto volume = driveEntry(*drive); volume && volume->kind == DeviceKind::BlockDevice) {
                        p.node = volume->linuxPath;
                        p.mountPoint = FindMountPoint(mounts, volume->linuxPath).value_or("");
                    }
                }
                rows.push_back(std::move(p));
            }
        }
        // Volume images (--volume) and volumes of no listed disk.
        for (std::size_t i = 0; i < drives.size(); ++i) {
            if (driveShown[i]) continue;
            const auto drive = tree.item(drives[i]);
            if (!drive || !drive->details) continue;
            const auto volume = driveEntry(*drive);
            if (!volume) continue;
            DriveRow row;
            row.node = volume->linuxPath;
            row.size = drive->details->sizeBytes;
            // "Unknown" is shown as an empty column here.
            row.fsName = drive->details->fsName == "Unknown" ? "" : drive->details->fsName;
            row.label = drive->details->volumeLabel;
            row.model = volume->kind == DeviceKind::ImageFile ? "volume image" : "";
            row.treeTarget = TargetTextOf(tree, drives[i]);
            if (volume->kind == DeviceKind::BlockDevice)
                row.mountPoint = FindMountPoint(mounts, volume->linuxPath).value_or("");
            rows.push_back(std::move(row));
        }
        return rows;
    }

    // The drive tree with its details rows and the system's names.
    int printTree(CliContext& context, const DriveTree& tree) {
        if (context.options.json) {
            // In JSON the whole tree, from the computer node down, is one object.
            context.printJson({{"tree", DriveItemJson(context.state, tree, tree.computer())}});
            return kExitDone;
        }
        // Depth first, parents before children.
        std::vector<std::pair<TreeItemId, int>> pending{{tree.computer(), 0}};
        // A stack gives depth-first order; children are pushed in reverse, so the first child is
        // popped and printed first.
        while (!pending.empty()) {
            const auto [id, depth] = pending.back();
            pending.pop_back();
            const auto item = tree.item(id);
            if (!item) continue;
            // Two spaces per level of depth.
            const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
            const std::string target = TargetTextOf(tree, id);
            context.out << indent << DriveItemDisplayText(*item) << (target.empty() ? "" : "    target: " + target) << '\n';
            // Items found in deviceMap add a line with the system path and the Linux path.
            if (item->details)
                if (const auto entry = context.state.deviceMap.find(item->details->devicePath))
                    context.out << indent << "    " << entry->systemPath << "  " << entry->linuxPath << '\n';
            for (const auto& row : DriveItemDetailsRows(context.state, tree, id))
                context.out << indent << "    " << row.name << (row.name.ends_with(' ') ? "" : " ") << row.value
                            << '\n';
            for (auto it = item->children.rbegin(); it != item->children.rend(); ++it)
                pending.emplace_back(*it, depth + 1);
        }
        return kExitDone;
    }

    // Set by --tree.
    bool tree_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeDrivesCommand() { return std::make_unique<DrivesCommand>(); }

}  // namespace vantorell::cli
