/*
 * Builds FAT images at test time and prepares an AppState to scan them. MakeFatImage formats a
 * fresh sparse file with mkfs.fat. AttachVolume registers that file as an image device and aims
 * the scan target at all of its sectors. After a search, FolderPaths maps each tree path to its
 * item. Tests call them in that order.
 */
#include "FatFixture.h"

#include <functional>

#include "support/TestSupport.h"

namespace vantorell::test {

bool MakeFatImage(const std::filesystem::path& image, int bits, int sizeMiB, const std::string& options) {
    std::filesystem::remove(image);
    MakeSparseFile(image, static_cast<std::uint64_t>(sizeMiB) * 1024 * 1024);
    // Falls back to /sbin/mkfs.fat when HaveTool does not find the tool by name.
    const std::string mkfs = HaveTool("mkfs.fat") ? "mkfs.fat" : "/sbin/mkfs.fat";
    return Shell(mkfs + " -F " + std::to_string(bits) + " " + options + " " + Quote(image.string()) +
                 " >/dev/null 2>&1") == 0;
}

void AttachVolume(AppState& state, const std::filesystem::path& image, const std::string& fsName) {
    DeviceEntry entry;
    entry.systemPath = LogicalDrivePath('D');
    entry.linuxPath = image.string();
    entry.kind = DeviceKind::ImageFile;
    state.deviceMap.add(entry);
    state.devicePath = entry.systemPath;
    // Counts whole sectors only: an 8 MiB image gives 16384 sectors and an end byte of 8388608.
    const std::uint64_t sectors = std::filesystem::file_size(image) / 512;
    state.target = ScanTarget{};
    state.target.fsName = fsName;
    state.target.modeName = "Basic Search";
    state.target.startSector = 0;
    state.target.endSector = sectors;
    state.target.itemEnd = sectors;
    state.target.endByte = sectors * 512;
}

std::map<std::string, TreeItemId> FolderPaths(const ResultTree& tree) {
    std::map<std::string, TreeItemId> paths;
    std::function<void(TreeItemId)> walk = [&](TreeItemId item) {
        paths[tree.path(item)] = item;
        for (TreeItemId child : tree.children(item)) walk(child);
    };
    for (TreeItemId top : tree.topLevelItems()) walk(top);
    return paths;
}

}  // namespace vantorell::test
