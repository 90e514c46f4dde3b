#pragma once
// The folders of an exFAT volume as the result tree holds them: the layout of
// a folder item, and its files read through one open device.
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "fsrecovery/exfat/ExfatDirectories.h"
#include "fsrecovery/ResultTree.h"

namespace vantorell {

class DeviceMap;

bool IsExfatVolume(const VolumeParams& params);

// The layout of a folder item's directory: the root for the tree's first
// item, else from its node; nullopt for "QTX_Miscellaneous" and items
// without a node.
std::optional<ExfatLayout> ExfatFolderLayout(const VolumeParams& params, const ResultTree& tree, TreeItemId item);

// The files of a folder, read with the current parameters.
std::vector<ExfatFileEntry> ListExfatFiles(const DeviceMap& map, const std::string& devicePath,
                                           const VolumeParams& params, const ExfatLayout& layout,
                                           std::stop_token stop = {});

}  // namespace vantorell
