/*
 * Wires a written NTFS image into an AppState as physical drive 0 and renders Basic Search results
 * as text. attach must run before a search, which fills tree. folderPaths, keyOf and filesIn then
 * read that tree, and filesIn also lists through state.
 */
#include "NtfsTestVolume.h"

#include "common/Text.h"
#include "fsrecovery/ntfs/NtfsFolderListing.h"

namespace vantorell::test {

// sectors must be at least 1, because the target's end is sectors - 1 in unsigned arithmetic.
void AttachedVolume::attach(std::uint64_t sectors) {
    state.deviceMap.add({PhysicalDrivePath(0), image.string(), DeviceKind::ImageFile, 0, 0, {}});
    state.devicePath = PhysicalDrivePath(0);
    state.target.fsName = "NTFS";
    state.target.modeName = "Basic Search";
    state.target.startSector = 0;
    state.target.endSector = sectors - 1;
    state.selectionKind = "part";
}

std::set<std::string> AttachedVolume::folderPaths() const {
    std::set<std::string> paths;
    for (const FolderNode& node : tree.nodes())
        paths.insert(tree.path(node.item) + (tree.item(node.item).deleted ? " (deleted)" : ""));
    return paths;
}

// "Root" is answered with key 5 without a search, the parent number the tests give root entries;
// other paths take the first node whose path matches.
std::int64_t AttachedVolume::keyOf(const std::string& path) const {
    if (path == "Root") return 5;
    for (const FolderNode& node : tree.nodes())
        if (tree.path(node.item) == path) return static_cast<std::int64_t>(node.key);
    return -1;
}

// An unknown path gives an empty set; entries with equal name and size merge into one.
std::set<std::string> AttachedVolume::filesIn(const std::string& path) {
    std::set<std::string> files;
    const std::int64_t key = keyOf(path);
    if (key < 0) return files;
    for (const NtfsFileEntry& entry : ListNtfsFolderFiles(state, static_cast<std::uint64_t>(key)))
        files.insert(entry.name + " " + std::to_string(entry.size));
    return files;
}

}  // namespace vantorell::test
