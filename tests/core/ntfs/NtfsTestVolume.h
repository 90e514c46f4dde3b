#pragma once
// An NTFS volume image attached as disk 0 of a fresh application state, and
// the tree and listings of a Basic Search over it, as plain text.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "fsrecovery/ResultTree.h"
#include "support/TestSupport.h"

namespace vantorell::test {

struct AttachedVolume {
    TempDir dir;
    AppState state;
    ResultTree tree;
    ScriptedPrompt prompt;
    std::filesystem::path image = dir / "ntfs.img";

    // Attaches `image` (already written) as "\\.\PhysicalDrive0", the target
    // spanning `sectors` sectors from 0.
    void attach(std::uint64_t sectors);
    // Every folder of the tree as its path ("Root/dir1/dir2"), with " (deleted)"
    // appended for deleted folders.
    std::set<std::string> folderPaths() const;
    // The files listed in the folder at `path`: "name size".
    std::set<std::string> filesIn(const std::string& path);
    // The key of the folder at `path`, or -1.
    std::int64_t keyOf(const std::string& path) const;
};

}  // namespace vantorell::test
