#pragma once
// What the Basic Search benchmarks time: `cat image > /dev/null` and one
// Basic Search of the same volume image attached as drive D:, both from the
// page cache.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/AppState.h"
#include "common/Progress.h"
#include "common/Prompt.h"
#include "fsrecovery/BasicSearch.h"
#include "fsrecovery/ResultTree.h"

namespace vantorell::bench {

inline std::string Quote(const std::filesystem::path& path) { return "'" + path.native() + "'"; }

inline double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds of one `cat image > /dev/null`; negative when cat fails.
inline double CatSeconds(const std::filesystem::path& image) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(("cat " + Quote(image) + " > /dev/null").c_str()) != 0) return -1;
    return Seconds(start);
}

// Seconds of one Basic Search of the volume image; `folders` gets the
// number of folders in the tree it built.
inline double BasicSearchSeconds(const std::filesystem::path& image, const std::string& fsName,
                                 std::uint64_t endSector, std::uint64_t& folders) {
    AppState app;
    DeviceEntry entry;
    entry.systemPath = LogicalDrivePath('D');
    entry.linuxPath = image.string();
    app.deviceMap.add(entry);
    app.devicePath = entry.systemPath;
    app.target.fsName = fsName;
    app.target.modeName = "Basic Search";
    app.target.endSector = endSector;
    ResultTree tree;
    NullProgress progress;
    ScriptedPrompt prompt;
    const auto start = std::chrono::steady_clock::now();
    RunBasicSearch(app, tree, progress, prompt, {});
    const double seconds = Seconds(start);
    folders = tree.folderCount();
    return seconds;
}

}  // namespace vantorell::bench
