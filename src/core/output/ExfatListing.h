#pragma once
// The exFAT side of listing and saving: the layout of a folder item, its
// files read through one open device, and the hidden cell of a file row that
// carries the file's stream.
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "fsrecovery/ExfatDirectories.h"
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

// "first length valid flags" of a file row's hidden cell (flag 1: NoFatChain).
std::string ExfatStreamCell(const ExfatStream& stream);
std::optional<ExfatStream> ExfatStreamFromCell(const std::string& cell);

}  // namespace vantorell
