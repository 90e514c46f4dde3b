/*
 * Turns what the user types into a scan target. CanonicalTargetName reduces a device node, an
 * image file or IMAGE/partition:K to one of the text forms disk:N, disk:N/partition:K or drive:E:;
 * a node or image that no device map entry opens yet is attached as the next free disk.
 * ParseTargetName reads those forms. ResolveTarget then builds the drive tree, narrows a disk to
 * its only partition or to a volume found by a partition search, and answers the selection rules'
 * questions with a fixed button. Finally it writes the chosen device and sector range into the
 * application state. Refusals come back as errors listing the valid targets.
 */
#include "Targets.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "CliOutput.h"
#include "storage/BlockDevices.h"

#include "CliDriveTree.h"
#include "common/FixedChoicePrompt.h"
#include "common/Text.h"
#include "storage/BootSector.h"
#include "storage/DiskLabels.h"
#include "storage/ExfatBoot.h"
#include "storage/PartitionSearch.h"

namespace vantorell::cli {

namespace {

// A parsed target name. Only the fields that match kind are meaningful.
struct TargetName {
    enum class Kind { Disk, Partition, Drive } kind = Kind::Disk;
    int disk = -1;
    int partition = -1;  // K of "Partition - K ( ... )"
    char letter = 0;
    bool physical = false;  // "drive:E:/physical": the drive's stretch of its disk
};

// Accepts 0 to 99 written as one or two digits, so "07" gives 7 and "-1" or "100" is refused.
std::optional<int> SmallNumber(std::string_view text) {
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return static_cast<int>(ParseInt64(text));
}

// "disk:N", "disk:N/partition:K", "drive:E:" (colon optional) and
// "drive:E:/physical"; anything else is refused rather than read as disk 0.
std::optional<TargetName> ParseTargetName(std::string_view name) {
    // Reads only the canonical forms. Paths are handled by CanonicalTargetName, which calls this
    // first.
    TargetName parsed;
    if (name.starts_with("disk:")) {
        std::string_view rest = name.substr(5);
        const auto slash = rest.find('/');
        // Without a slash, the whole rest is the disk number.
        const auto disk = SmallNumber(rest.substr(0, slash));
        if (!disk) return std::nullopt;
        parsed.disk = *disk;
        if (slash == std::string_view::npos) return parsed;
        // For example, "disk:3/partition:2" leaves "partition:2" here, giving disk 3 and partition
        // 2.
        rest = rest.substr(slash + 1);
        if (!rest.starts_with("partition:")) return std::nullopt;
        const auto k = SmallNumber(rest.substr(10));
        // Partition numbers start at 1, so "partition:0" is refused.
        if (!k || *k < 1) return std::nullopt;
        parsed.kind = TargetName::Kind::Partition;
        parsed.partition = *k;
        return parsed;
    }
    if (name.starts_with("drive:")) {
        std::string_view rest = name.substr(6);
        // The suffix is stripped before the letter check, so "drive:e:/physical" gives a physical
        // scan of drive E.
        if (rest.ends_with("/physical")) {
            parsed.physical = true;
            rest.remove_suffix(9);
        }
        if (!(rest.size() == 1 || (rest.size() == 2 && rest[1] == ':')) ||
            !std::isalpha(static_cast<unsigned char>(rest[0])))
            return std::nullopt;
        parsed.kind = TargetName::Kind::Drive;
        // Letters are stored in upper case, which is how the tree lookups find drives.
        parsed.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        return parsed;
    }
    // "E:" as Windows users write a drive.
    if (name.size() == 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
        parsed.kind = TargetName::Kind::Drive;
        parsed.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        return parsed;
    }
    return std::nullopt;
}

// The partition number K of a "Partition - K ( ... )" label (1 for "Unknown
// Partition"), or 0.
int PartitionNumberOf(const std::string& label) {
    // A disk's lone unnamed partition counts as number 1.
    if (label == "Unknown Partition") return 1;
    constexpr std::string_view kPrefix = "Partition - ";
    if (!label.starts_with(kPrefix)) return 0;
    // Reads the number up to the next space. "Partition - 2 (FAT32)" gives 2, and a label with no
    // space reads the number to its end.
    const auto end = label.find(' ', kPrefix.size());
    const auto k = SmallNumber(std::string_view(label).substr(kPrefix.size(), end - kPrefix.size()));
    return k ? *k : 0;
}

int DiskNumberOfPath(const std::string& systemPath) {
    // System paths have the form \\.\PhysicalDriveN. Only a one or two digit N gives a disk
    // number; anything else gives -1.
    constexpr std::string_view kPrefix = "\\\\.\\PhysicalDrive";
    if (!std::string_view(systemPath).starts_with(kPrefix)) return -1;
    const auto n = SmallNumber(std::string_view(systemPath).substr(kPrefix.size()));
    return n ? *n : -1;
}

// Two paths are the same file when both stat calls succeed and they agree on identity. A path that
// cannot be stat'ed matches nothing.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat x {}, y {};
    if (::stat(a.c_str(), &x) != 0 || ::stat(b.c_str(), &y) != 0) return false;
    // Two different block nodes for one device share the device number, so they match here even
    // though their inodes differ.
    if (S_ISBLK(x.st_mode) && S_ISBLK(y.st_mode)) return x.st_rdev == y.st_rdev;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// The target text of an attached device map entry.
std::string TargetOfEntry(const DeviceEntry& entry) {
    // A physical drive path gives disk:N. A system path ending in a letter and a colon gives
    // drive:E:. Any other entry gives an empty name.
    const int disk = DiskNumberOfPath(entry.systemPath);
    if (disk >= 0) return "disk:" + std::to_string(disk);
    const auto& path = entry.systemPath;
    if (path.size() >= 2 && path.back() == ':') return std::string("drive:") + path[path.size() - 2] + ":";
    return {};
}

// Attaches a device node or image file that no entry opens yet as the next
// disk; its target text, or empty with a message in `problem`.
std::string AttachAsDisk(CliContext& context, const std::string& path, DeviceKind kind, std::string& problem) {
    // A negative number means every disk number is in use.
    const int number = context.state.deviceMap.nextFreeDiskNumber();
    if (number < 0) {
        problem = "Not attached, no free disk number: " + path;
        return {};
    }
    // The new entry maps the system path for that number to the given Linux path.
    context.state.deviceMap.add({PhysicalDrivePath(number), path, kind, 0, 0, {}});
    // The caller gets the name of the newly attached disk, for example "disk:4".
    return "disk:" + std::to_string(number);
}

// A Linux path as a target name: an attached device or image, a partition
// of a disk (as udev knows it), or a device node or image file attached now as
// the next disk. Empty with a message in `problem` when it names nothing
// usable.
std::string TargetOfLinuxPath(CliContext& context, const std::string& path, std::string& problem) {
    // Any existing entry opening this path wins: the same string, or the same file or device under
    // another name.
    const auto entries = context.state.deviceMap.entries();
    for (const auto& entry : entries)
        if (entry.linuxPath == path || SameFile(entry.linuxPath, path)) return TargetOfEntry(entry);
    struct stat info {};
    // A path that cannot be stat'ed is reported with the system's error text.
    if (::stat(path.c_str(), &info) != 0) {
        problem = path + ": " + std::strerror(errno);
        return {};
    }
    if (S_ISBLK(info.st_mode)) {
        // A partition (/dev/sdb1, /dev/mmcblk0p1, /dev/loop0p1): its disk is
        // read, from the partition's own entry in the disk's table.
        const std::string name = std::filesystem::path(path).filename().string();
        if (const auto part = SystemBlockDevices()->partition(name)) {
            const std::string& parentPath = part->diskNode;
            const std::string number = std::to_string(part->number);
            std::string disk;
            for (const auto& entry : entries)
                if (entry.linuxPath == parentPath || SameFile(entry.linuxPath, parentPath)) disk = TargetOfEntry(entry);
            // A parent disk that is not yet attached is attached now, as the next disk.
            if (disk.empty()) disk = AttachAsDisk(context, parentPath, DeviceKind::ImageFile, problem);
            // For example, /dev/sdb1 on a disk attached as disk:2 gives "disk:2/partition:1". A
            // parent that maps to a drive name gives no target.
            if (disk.starts_with("disk:")) return disk + "/partition:" + number;
            if (problem.empty()) problem = path + " is a partition of " + parentPath + ", which cannot be read as a disk.";
            return {};
        }
        // A whole disk the discovery left out (a loop device, a disk that is
        // not removable): named by its node, it is read as the user asks.
        return AttachAsDisk(context, path, DeviceKind::ImageFile, problem);
    }
    // A regular path must pass the image file check before it is attached.
    if (auto why = ImageFileProblem(path)) {
        problem = *why;
        return {};
    }
    return AttachAsDisk(context, path, DeviceKind::ImageFile, problem);
}

// On the command line the target's name is the user's choice: the questions
// of the selection rules are answered from it; messages pass on.
using NamedChoicePrompt = FixedChoicePrompt;

TreeItemId FindPartitionItem(const DriveTree& tree, TreeItemId disk, int k) {
    // The trailing " (" keeps K 1 from matching "Partition - 12 (".
    const std::string prefix = "Partition - " + std::to_string(k) + " (";
    for (TreeItemId id : tree.children(disk)) {
        const std::string text = tree.text(id);
        // For K 1, a lone "Unknown Partition" also matches.
        if (text.starts_with(prefix) || (k == 1 && text == "Unknown Partition")) return id;
    }
    return kNoTreeItem;
}

}  // namespace

std::string TargetTextOf(const DriveTree& tree, TreeItemId id) {
    // An unknown item, or any kind other than disk, partition or drive, has no target name.
    const auto item = tree.item(id);
    if (!item) return {};
    switch (item->kind) {
        case DriveItemKind::Disk: {
            const int disk = item->details ? DiskNumberOfPath(item->details->devicePath) : -1;
            return disk >= 0 ? "disk:" + std::to_string(disk) : std::string();
        }
        case DriveItemKind::Partition: {
            // The name is built on the parent disk's name. It stays empty if either the disk or
            // the label gives no number.
            const std::string disk = TargetTextOf(tree, tree.parent(id));
            const int k = PartitionNumberOf(item->text);
            return disk.empty() || k == 0 ? std::string() : disk + "/partition:" + std::to_string(k);
        }
        case DriveItemKind::LogicalDrive: {
            if (!item->details) return {};
            const auto& path = item->details->devicePath;
            // Same rule as TargetOfEntry: the letter comes just before the trailing colon of the
            // device path.
            return path.size() >= 2 && path.back() == ':' ? std::string("drive:") + path[path.size() - 2] + ":"
                                                          : std::string();
        }
        default: return {};
    }
}

std::vector<std::string> TargetTexts(const DriveTree& tree) {
    std::vector<std::string> names;
    // Walks the tree depth first from the computer node. Children are pushed in reverse, so names
    // come out in tree order, for example disk:0, disk:0/partition:1, disk:1.
    std::vector<TreeItemId> pending{tree.computer()};
    while (!pending.empty()) {
        const TreeItemId id = pending.back();
        pending.pop_back();
        if (auto text = TargetTextOf(tree, id); !text.empty()) names.push_back(text);
        const auto children = tree.children(id);
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    }
    return names;
}

std::string NoFileSystemMessage(const std::string& target) {
    // Shared by the Basic Search runner and the callers that report an unreadable target.
    return "no FAT, exFAT or NTFS file system found on " + target;
}

std::optional<int> TakeOnlyAttachedImage(CliContext& context, std::string& target) {
    // A non-empty target is left as given, and the empty optional means "go on".
    if (!target.empty()) return std::nullopt;
    const GlobalOptions& options = context.options;
    // Exactly one attached image or volume fills the target. With none or several, a usage error
    // is returned.
    if (options.images.size() + options.volumes.size() == 1) {
        target = options.images.empty() ? options.volumes.front() : options.images.front();
        return std::nullopt;
    }
    return ReportError(context, kExitUsage,
                       options.images.empty() && options.volumes.empty()
                           ? "No target given: name a device node (/dev/sdb, /dev/sdb1), an image file or "
                             "IMAGE/partition:K (`vantorell drives` lists them)."
                           : "No target given and several images attached: name one of them.");
}

int ReportTargetError(CliContext& context, const Error& error) {
    // A badly named or missing target is a usage error. Other failures, such as I/O, exit as
    // failures.
    const bool naming = error.code == ErrorCode::Invalid || error.code == ErrorCode::NotFound;
    return ReportError(context, naming ? kExitUsage : kExitFailure, error.message);
}

Result<std::string> CanonicalTargetName(CliContext& context, const std::string& givenName) {
    // A name already in canonical form is returned unchanged, so "e:" stays "e:"; the later
    // lookups upper-case the letter.
    if (ParseTargetName(givenName)) return givenName;
    // "IMAGE/partition:K" and "/dev/sdb/partition:K": the path's disk, partition K.
    std::string path = givenName;
    std::string suffix;
    // The name is split only when K is a valid number of 1 or more. Otherwise the whole text is
    // taken as a path. at > 0 keeps "/partition:3" itself from being split into an empty path.
    if (const auto at = givenName.rfind("/partition:"); at != std::string::npos && at > 0) {
        const auto k = SmallNumber(std::string_view(givenName).substr(at + 11));
        if (k && *k >= 1) {
            path = givenName.substr(0, at);
            suffix = givenName.substr(at);
        }
    }
    // The error code keeps the existence check from throwing on an unreadable path.
    std::error_code ec;
    // Prefixes mark a path even when it does not exist, so the user gets the stat error instead of
    // "Unknown target".
    const bool linuxPath = path.starts_with('/') || path.starts_with("./") || path.starts_with("../") ||
                           std::filesystem::exists(path, ec);
    if (!linuxPath)
        return MakeError(ErrorCode::Invalid,
                         "Unknown target: " + givenName +
                             " (use a device node such as /dev/sdb or /dev/sdb1, an image file, IMAGE/partition:K, "
                             "disk:N, disk:N/partition:K or drive:E:)");
    std::string problem;
    std::string name = TargetOfLinuxPath(context, path, problem);
    if (name.empty()) return MakeError(ErrorCode::Invalid, problem);
    if (!suffix.empty()) {
        // A partition suffix needs a whole disk. "/dev/sdb1/partition:2" first becomes a name with
        // a slash, so it is refused.
        if (!name.starts_with("disk:") || name.find('/') != std::string::npos)
            return MakeError(ErrorCode::Invalid, path + " is not a whole disk: " + givenName + " names nothing.");
        name += suffix;
    }
    return name;
}

std::string PartitionListText(const DriveTree& tree, TreeItemId disk) {
    std::string text;
    // Children without a target name, such as unnumbered labels, are skipped.
    for (TreeItemId id : tree.children(disk)) {
        const std::string target = TargetTextOf(tree, id);
        if (!target.empty()) text += "\n  " + target + "    " + tree.text(id);
    }
    return text;
}

Result<ResolvedTarget> ResolveTarget(CliContext& context, const std::string& givenName, int mode,
                                     std::stop_token stop) {
    // Runs before the tree is built, because it may add an entry to the device map.
    auto canonical = CanonicalTargetName(context, givenName);
    AppState& state = context.state;
    DriveTree tree;
    BuildDriveTree(context, tree, mode);
    // Every refusal appends the valid targets from the tree, or says that nothing is attached.
    const auto refused = [&](ErrorCode code, const std::string& why) {
        const auto valid = TargetTexts(tree);
        std::string list;
        for (const auto& text : valid) list += (list.empty() ? "" : ", ") + text;
        return MakeError(code, why + (valid.empty() ? std::string("\nNo disk, partition or drive is attached.")
                                                    : "\nValid targets: " + list +
                                                          " (or a device node, an image file, IMAGE/partition:K)"));
    };
    if (!canonical) return refused(ErrorCode::Invalid, canonical.error().message);
    const std::string name = *canonical;
    auto parsed = ParseTargetName(name);
    if (!parsed) return refused(ErrorCode::Invalid, "Unknown target: " + givenName);

    // A disk read by a file-system search means its file system: the one
    // partition of its table, said on standard error; with several the
    // user picks one. The bare disk is read with --whole-disk, or when the
    // disk has no table.
    const bool fileSystemSearch = mode == kModeBasicSearch || mode == kModeDeepSearch;
    // For example, disk:1 holding only "Partition - 1 (FAT32)" is read as disk:1/partition:1, with
    // a note on standard error. With two partitions the user must name one. With none, the bare
    // disk is read.
    if (parsed->kind == TargetName::Kind::Disk && fileSystemSearch && !context.options.wholeDisk) {
        const TreeItemId disk = FindDiskItem(tree, parsed->disk);
        std::vector<int> numbers;
        if (disk != kNoTreeItem)
            for (TreeItemId id : tree.children(disk))
                if (const int k = PartitionNumberOf(tree.text(id)); k > 0) numbers.push_back(k);
        if (numbers.size() == 1) {
            parsed->kind = TargetName::Kind::Partition;
            parsed->partition = numbers.front();
            const TreeItemId only = FindPartitionItem(tree, disk, numbers.front());
            context.err << givenName << " holds one partition: reading " << TargetTextOf(tree, only) << " ("
                        << tree.text(only) << "); --whole-disk reads the bare disk." << '\n';
        } else if (numbers.size() > 1) {
            return MakeError(ErrorCode::Invalid,
                             givenName + " holds " + std::to_string(numbers.size()) +
                                 " partitions; name the one to read:" + PartitionListText(tree, disk) +
                                 "\n(--whole-disk reads the bare disk)");
        }
    }

    // The button is the answer given to the selection rules' question about how to scan the item.
    TreeItemId item = kNoTreeItem;
    int button = 0;
    struct LostVolume {
        std::string fsName;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
    };
    std::optional<LostVolume> lostVolume;
    if (parsed->kind == TargetName::Kind::Drive) {
        item = FindDriveItem(tree, parsed->letter);
        // Index 1 asks for the drive's stretch of its disk; index 0 asks for its file system.
        button = parsed->physical ? 1 : 0;  // "Perform Physical Scan" / "Perform Logical Scan"
    } else {
        const TreeItemId disk = FindDiskItem(tree, parsed->disk);
        if (disk == kNoTreeItem) return refused(ErrorCode::NotFound, "No such device: " + givenName);
        item = disk;
        // A disk or partition target always answers with the first alternative button.
        button = 1;  // "Search Entire Drive as a single Partition"
        // A disk without a table gets its partitions from the search, as
        // the windows do for a bare disk.
        if (parsed->kind == TargetName::Kind::Partition && tree.children(disk).empty()) {
            // Fills an empty disk's tree with the partitions the search finds, so
            // FindPartitionItem can locate K. No progress is shown.
            if (auto request = PreparePartitionSearch(state, tree, disk, context.prompt)) {
                NullProgress progress;
                state.partitionsFound = 0;
                PartitionSearchWorker(state, tree, *request, stop, progress, context.prompt);
            }
        }
        // Basic Search of a whole disk without a table works on the first
        // volume that the search finds there (the whole disk when none).
        if (parsed->kind == TargetName::Kind::Disk && mode == kModeBasicSearch && !context.options.wholeDisk &&
            tree.children(disk).empty()) {
            if (auto request = PreparePartitionSearch(state, tree, disk, context.prompt)) {
                NullProgress progress;
                state.partitionsFound = 0;
                // The name is cleared first, so a non-empty name after the worker shows that it
                // found a volume. Its name and sectors are then read from state.target.
                state.target.fsName.clear();
                // The flag is set only around this call.
                state.silentPartitionSearch = true;
                PartitionSearchWorker(state, tree, *request, stop, progress, context.prompt);
                state.silentPartitionSearch = false;
                if (!state.target.fsName.empty()) {
                    lostVolume = LostVolume{state.target.fsName, state.target.startSector, state.target.endSector};
                    context.err << "Found a " << lostVolume->fsName << " volume at sector " << lostVolume->start
                                << "." << '\n';
                }
            }
        }
        // For a disk that was narrowed or filled above, K is now looked up among its children.
        if (parsed->kind == TargetName::Kind::Partition) item = FindPartitionItem(tree, disk, parsed->partition);
    }
    if (item == kNoTreeItem) return refused(ErrorCode::NotFound, "No such device: " + givenName);
    // A device the user may not read is named with what to do, before any
    // read fails in a way that says less.
    const std::string systemPath =
        parsed->kind == TargetName::Kind::Drive ? LogicalDrivePath(parsed->letter) : PhysicalDrivePath(parsed->disk);
    // Only block devices without a source are checked for access here.
    if (const auto entry = state.deviceMap.find(systemPath);
        entry && entry->kind == DeviceKind::BlockDevice && !entry->source) {
        if (auto problem = DeviceAccessProblem(entry->linuxPath)) return MakeError(ErrorCode::Io, *problem);
    }

    // The prompt answers every choice with the fixed button, while messages pass on to the real
    // prompt.
    NamedChoicePrompt prompt(context.prompt, button);
    auto chosen = ChooseScanTarget(state, tree, item, mode, prompt);
    if (!chosen) {
        // A failure with no message counts as a cancel, and the name is reported.
        if (chosen.error().message.empty()) return MakeError(ErrorCode::Cancelled, "Cancelled: " + name);
        return chosen.error();
    }
    ResolvedTarget target;
    target.devicePath = chosen->devicePath;
    target.fsName = chosen->fsName;
    target.firstSector = chosen->firstSector;
    target.lastSector = chosen->lastSector;
    target.itemStart = chosen->itemStart;
    target.itemEnd = chosen->itemEnd;
    target.logicalOnPhysical = chosen->logicalOnPhysical;
    target.diskNumber = chosen->diskNumber;
    // A disk narrowed to one partition is of kind Partition by now, so only a bare disk read as
    // such is whole. A disk whose lost volume was found is not whole.
    target.wholeDisk = parsed->kind == TargetName::Kind::Disk && !lostVolume;
    if (lostVolume) {
        // A volume found by the silent search replaces the chosen name and range.
        target.fsName = lostVolume->fsName;
        target.firstSector = lostVolume->start;
        target.lastSector = lostVolume->end;
    }

    state.mode = mode;
    state.devicePath = target.devicePath;
    // A negative disk number leaves the current disk as it was, and the target's disk follows it.
    if (target.diskNumber >= 0) state.currentDisk = static_cast<std::uint16_t>(target.diskNumber);
    state.logicalOnPhysical = target.logicalOnPhysical;
    state.target.disk = state.currentDisk;
    state.target.fsName = target.fsName;
    state.target.modeName = ModeName(mode);
    state.target.startSector = target.firstSector;
    state.target.endSector = target.lastSector;
    state.target.itemStart = target.itemStart;
    state.target.itemEnd = target.itemEnd;
    // Sectors are 512 bytes here, so a last sector of 1000000 gives a byte end of 512000000.
    state.target.endByte = target.lastSector * 512;
    return target;
}

std::string FileSystemAtTargetStart(AppState& state) {
    std::array<std::uint8_t, kSectorSize> boot{};
    // A read that returns 0 gives "Unknown".
    if (ReadSectors(state, state.devicePath, state.target.startSector, 1, boot.data()) == 0) return "Unknown";
    switch (ClassifyBootSector(boot)) {
        case BootSectorKind::Fat32: return "FAT32";
        case BootSectorKind::Fat16: return "FAT16";
        case BootSectorKind::Fat12: return "FAT12";
        case BootSectorKind::Ntfs: return "NTFS";
        default: break;
    }
    // exFAT, also from its backup boot sector when the main one is damaged.
    if (DecodeExfatBootSector(boot)) return "exFAT";
    std::array<std::uint8_t, kSectorSize> backup{};
    // exFAT keeps a backup boot region starting 12 sectors after the main boot sector, so a
    // damaged first sector can still be named from the backup.
    if (ReadSectors(state, state.devicePath, state.target.startSector + 12, 1, backup.data()) != 0 &&
        DecodeExfatBootSector(backup))
        return "exFAT";
    // Neither copy decoded, so the file system is reported as unknown.
    return "Unknown";
}

}  // namespace vantorell::cli
