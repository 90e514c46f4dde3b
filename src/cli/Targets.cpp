#include "Targets.h"

#include <array>
#include <cctype>
#include <optional>
#include <string_view>

#include "CliDriveTree.h"
#include "common/Text.h"
#include "storage/BootSector.h"
#include "storage/DiskLabels.h"
#include "storage/PartitionSearch.h"

namespace vantorell::cli {

namespace {

struct TargetName {
    enum class Kind { Disk, Partition, Drive } kind = Kind::Disk;
    int disk = -1;
    int partition = -1;  // K of "Partition - K ( ... )"
    char letter = 0;
    bool physical = false;  // "drive:E:/physical": the drive's stretch of its disk
};

std::optional<int> SmallNumber(std::string_view text) {
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return static_cast<int>(ParseInt64(text));
}

// "disk:N", "disk:N/partition:K", "drive:E:" (colon optional) and
// "drive:E:/physical"; anything else is refused rather than read as disk 0.
std::optional<TargetName> ParseTargetName(std::string_view name) {
    TargetName parsed;
    if (name.starts_with("disk:")) {
        std::string_view rest = name.substr(5);
        const auto slash = rest.find('/');
        const auto disk = SmallNumber(rest.substr(0, slash));
        if (!disk) return std::nullopt;
        parsed.disk = *disk;
        if (slash == std::string_view::npos) return parsed;
        rest = rest.substr(slash + 1);
        if (!rest.starts_with("partition:")) return std::nullopt;
        const auto k = SmallNumber(rest.substr(10));
        if (!k || *k < 1) return std::nullopt;
        parsed.kind = TargetName::Kind::Partition;
        parsed.partition = *k;
        return parsed;
    }
    if (name.starts_with("drive:")) {
        std::string_view rest = name.substr(6);
        if (rest.ends_with("/physical")) {
            parsed.physical = true;
            rest.remove_suffix(9);
        }
        if (!(rest.size() == 1 || (rest.size() == 2 && rest[1] == ':')) ||
            !std::isalpha(static_cast<unsigned char>(rest[0])))
            return std::nullopt;
        parsed.kind = TargetName::Kind::Drive;
        parsed.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        return parsed;
    }
    return std::nullopt;
}

// On the command line the target's name is the user's choice: the questions
// of the selection rules are answered from it; messages pass on.
class NamedChoicePrompt final : public Prompt {
public:
    NamedChoicePrompt(Prompt& inner, int button) : inner_(inner), button_(button) {}
    void message(const std::string& text) override { inner_.message(text); }
    bool askYesNo(const std::string& text) override { return inner_.askYesNo(text); }
    PromptAnswer choose(const std::string&, const std::string&, const std::vector<std::string>&,
                        const std::string&) override {
        return PromptAnswer{button_, false};
    }

private:
    Prompt& inner_;
    int button_;
};

TreeItemId FindPartitionItem(const DriveTree& tree, TreeItemId disk, int k) {
    const std::string prefix = "Partition - " + std::to_string(k) + " (";
    for (TreeItemId id : tree.children(disk)) {
        const std::string text = tree.text(id);
        if (text.starts_with(prefix) || (k == 1 && text == "Unknown Partition")) return id;
    }
    return kNoTreeItem;
}

}  // namespace

Result<ResolvedTarget> ResolveTarget(CliContext& context, const std::string& name, int mode) {
    const auto parsed = ParseTargetName(name);
    if (!parsed) return MakeError(ErrorCode::Invalid, "Unknown target: " + name);
    AppState& state = context.state;
    DriveTree tree;
    BuildDriveTree(context, tree, mode);

    TreeItemId item = kNoTreeItem;
    int button = 0;
    if (parsed->kind == TargetName::Kind::Drive) {
        item = FindDriveItem(tree, parsed->letter);
        button = parsed->physical ? 1 : 0;  // "Perform Physical Scan" / "Perform Logical Scan"
    } else {
        const TreeItemId disk = FindDiskItem(tree, parsed->disk);
        if (disk == kNoTreeItem) return MakeError(ErrorCode::NotFound, "No such device: " + name);
        item = disk;
        button = 1;  // "Search Entire Drive as a single Partition"
        if (parsed->kind == TargetName::Kind::Partition) {
            // A disk without a table gets its partitions from the search, as
            // the windows do for a bare disk.
            if (tree.children(disk).empty()) {
                if (auto request = PreparePartitionSearch(state, tree, disk, context.prompt)) {
                    NullProgress progress;
                    state.partitionsFound = 0;
                    PartitionSearchWorker(state, tree, *request, std::stop_token{}, progress, context.prompt);
                }
            }
            item = FindPartitionItem(tree, disk, parsed->partition);
        }
    }
    if (item == kNoTreeItem) return MakeError(ErrorCode::NotFound, "No such device: " + name);

    NamedChoicePrompt prompt(context.prompt, button);
    auto chosen = ChooseScanTarget(state, tree, item, mode, prompt);
    if (!chosen) {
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

    state.mode = mode;
    state.devicePath = target.devicePath;
    if (target.diskNumber >= 0) state.currentDisk = static_cast<std::uint16_t>(target.diskNumber);
    state.logicalOnPhysical = target.logicalOnPhysical;
    state.target.disk = state.currentDisk;
    state.target.fsName = target.fsName;
    state.target.modeName = ModeName(mode);
    state.target.startSector = target.firstSector;
    state.target.endSector = target.lastSector;
    state.target.itemStart = target.itemStart;
    state.target.itemEnd = target.itemEnd;
    state.target.endByte = target.lastSector * 512;
    return target;
}

std::string FileSystemAtTargetStart(AppState& state) {
    std::array<std::uint8_t, kSectorSize> boot{};
    if (ReadSectors(state, state.devicePath, state.target.startSector, 1, boot.data()) == 0) return "Unknown";
    switch (ClassifyBootSector(boot)) {
        case BootSectorKind::Fat32: return "FAT32";
        case BootSectorKind::Fat16: return "FAT16";
        case BootSectorKind::Fat12: return "FAT12";
        case BootSectorKind::Ntfs: return "NTFS";
        default: return "Unknown";
    }
}

}  // namespace vantorell::cli
