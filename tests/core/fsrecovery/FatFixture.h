#pragma once
// FAT images made at test time with mkfs.fat and mtools, attached as the
// logical drive D: of an AppState, and helpers to read the result tree.
#include <filesystem>
#include <map>
#include <string>

#include "app/AppState.h"
#include "fsrecovery/ResultTree.h"
#include "support/TestSupport.h"

namespace vantorell::test {

// Creates an image of sizeMiB with mkfs.fat -F bits; extra options appended.
bool MakeFatImage(const std::filesystem::path& image, int bits, int sizeMiB, const std::string& options = "");

// Attaches the image as "\\.\D:" and targets all of it as fsName.
void AttachVolume(AppState& state, const std::filesystem::path& image, const std::string& fsName);

// path -> folder item, for every folder item of the tree ("Root/Photos").
std::map<std::string, TreeItemId> FolderPaths(const ResultTree& tree);

}  // namespace vantorell::test
