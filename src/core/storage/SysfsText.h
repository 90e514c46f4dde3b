#pragma once
// Reads the small text files of sysfs and udev's data folder.
#include <filesystem>
#include <string>

namespace vantorell {

// The first line of a text file, trimmed; empty when it cannot be read.
std::string ReadFirstLine(const std::filesystem::path& file);

}  // namespace vantorell
