#pragma once
// Reads the small text files of sysfs and udev's data folder.
#include <filesystem>
#include <string>

namespace vantorell {

// The first line of a text file, trimmed; empty when it cannot be read.
std::string ReadFirstLine(const std::filesystem::path& file);

// The sysfs folder of the whole disk that block device number `device` belongs
// to (the disk's own folder for a partition, the device's folder for a disk);
// empty when sysfs does not know the number (network and virtual file systems).
std::string WholeDiskFolder(unsigned long long device, const std::filesystem::path& sysRoot = "/sys");

}  // namespace vantorell
