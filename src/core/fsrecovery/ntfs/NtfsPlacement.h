#pragma once
// Places the folders that the MFT walk left in FolderTable (those met before
// their parent) into the result tree.
#include <stop_token>

namespace vantorell {

struct ScanContext;
class ProgressSink;
class ResultTree;

constexpr const char* kStoringDirectoryInformation = "Storing Directory Information. Please wait...";

// Orphans (no row and no tree folder is their parent) go to
// "QTX_Miscellaneous"; the rest are placed breadth-first under their parents;
// what is left ends under "QTX_Miscellaneous". FolderTable is empty afterwards.
// Running it again on an empty FolderTable changes nothing.
void PlaceNtfsFolders(ScanContext& state, ResultTree& tree, ProgressSink& progress, bool withCluster0Start = false,
                      std::stop_token abandon = {});

}  // namespace vantorell
