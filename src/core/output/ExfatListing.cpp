/*
 * Connects the result tree and the file rows to the exFAT directory reader. A folder item is
 * mapped to the layout of its directory, and the directory is listed through a device opened for
 * that one call. A file's stream is stored in a row's hidden cell as four space-separated numbers
 * and parsed back from it.
 */
#include "output/ExfatListing.h"

#include <cstdio>

#include "common/Text.h"
#include "fsrecovery/ExfatParams.h"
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
    // Any other node carries the packed layout in its key and time fields.
    return UnpackExfatLayout(node->key, node->time);
}

std::vector<ExfatFileEntry> ListExfatFiles(const DeviceMap& map, const std::string& devicePath,
                                           const VolumeParams& params, const ExfatLayout& layout,
                                           std::stop_token stop) {
    DirectReader reader;
    // A device that cannot be opened gives an empty list, the same as an empty folder.
    if (!reader.open(map, devicePath).ok()) return {};
    ExfatVolume volume(reader, params);
    return ListExfatFolderFiles(volume, layout, stop);
}

std::string ExfatStreamCell(const ExfatStream& stream) {
    return Format("%lu %llu %llu %d", static_cast<unsigned long>(stream.firstCluster),
                  static_cast<unsigned long long>(stream.dataLength),
                  static_cast<unsigned long long>(stream.validDataLength), stream.noFatChain ? 1 : 0);
}

std::optional<ExfatStream> ExfatStreamFromCell(const std::string& cell) {
    unsigned long first = 0;
    unsigned long long length = 0;
    unsigned long long valid = 0;
    int flags = 0;
    // A cell without all four numbers gives nullopt. Only bit 0 of the flags is read, so a flags
    // value of 3 still means NoFatChain.
    if (std::sscanf(cell.c_str(), "%lu %llu %llu %d", &first, &length, &valid, &flags) != 4) return std::nullopt;
    return ExfatStream{static_cast<std::uint32_t>(first), length, valid, (flags & 1) != 0};
}

}  // namespace vantorell
