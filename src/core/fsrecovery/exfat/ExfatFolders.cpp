/*
 * Links result-tree folder items to exFAT directory reads: ExfatFolderLayout turns an item's node
 * into the layout its directory needs, and ListExfatFiles opens the device and lists the files of
 * that layout.
 */
#include "fsrecovery/exfat/ExfatFolders.h"

#include "fsrecovery/exfat/ExfatParams.h"
#include "fsrecovery/RecoveryTables.h"
#include "storage/DirectReader.h"

namespace vantorell {

bool IsExfatVolume(const VolumeParams& params) { return params.kind() == FsKind::Exfat; }

std::optional<ExfatLayout> ExfatFolderLayout(const VolumeParams& params, const ResultTree& tree, TreeItemId item) {
    if (item == tree.firstItem()) return RootExfatLayout(params);
    const auto node = tree.nodeOf(item);
    if (!node || node->key == kMiscFolderKey) return std::nullopt;
    // The folder of a whole volume (a Deep Search of every file system) lists its root.
    if (node->key == 0) return RootExfatLayout(params);
    // Any other node's key is the folder's first cluster, and its time field carries the layout
    // that PackExfatLayout stored.
    return UnpackExfatLayout(node->key, node->time);
}

std::vector<ExfatFileEntry> ListExfatFiles(const DeviceMap& map, const std::string& devicePath,
                                           const VolumeParams& params, const ExfatLayout& layout,
                                           std::stop_token stop) {
    DirectReader reader;
    // A device that fails to open gives an empty list, just as an empty folder does.
    if (!reader.open(map, devicePath).ok()) return {};
    ExfatVolume volume(reader, params);
    return ListExfatFolderFiles(volume, layout, stop);
}

}  // namespace vantorell
