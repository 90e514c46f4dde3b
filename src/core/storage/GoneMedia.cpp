/*
 * Collects the paths of media that have disappeared, for the "no longer available" message.
 */
#include "storage/GoneMedia.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace vantorell {

std::vector<std::string> GoneMedia(const DeviceMap& map, std::string_view systemPath) {
    std::vector<std::string> gone = map.vanishedFiles();
    const auto entry = map.find(systemPath);
    if (!entry || entry->source || entry->linuxPath.empty()) return gone;
    // A path already reported through the held files is not added twice.
    if (std::find(gone.begin(), gone.end(), entry->linuxPath) != gone.end()) return gone;
    struct stat info {};
    // Only errors saying that the path names nothing count; a permission error or any other
    // failure does not mark the medium gone.
    if (::stat(entry->linuxPath.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR || errno == ENODEV))
        gone.push_back(entry->linuxPath);
    return gone;
}

std::string NoLongerAvailableText(const std::vector<std::string>& gone) {
    std::string text;
    for (const std::string& path : gone) {
        // Paths are joined by newlines, with none after the last; an empty list gives an empty
        // text.
        if (!text.empty()) text += '\n';
        text += "The device " + path + " is no longer available.";
    }
    return text;
}

}  // namespace vantorell
