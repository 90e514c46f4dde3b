#pragma once
// Media that went away while a scan or a save worked on them: a card pulled
// out, an image file removed.
#include <string>
#include <string_view>
#include <vector>

#include "storage/DeviceMap.h"

namespace vantorell {

// What went away of the media a scan or a save worked on: the files held
// open (DeviceMap::Hold) whose medium is gone, and the file of systemPath
// when its path names nothing any more (an image removed, a card's device
// node gone, before anything held it open).
std::vector<std::string> GoneMedia(const DeviceMap& map, std::string_view systemPath);

// "The device /dev/sdb is no longer available." for each path, one a line.
std::string NoLongerAvailableText(const std::vector<std::string>& gone);

}  // namespace vantorell
