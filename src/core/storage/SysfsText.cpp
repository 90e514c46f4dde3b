/*
 * Small helpers over Linux sysfs: reading one-line attribute files, and finding the whole-disk
 * folder for a block device number.
 */
#include "storage/SysfsText.h"

#include <sys/sysmacros.h>

#include <fstream>

#include "common/Text.h"

namespace vantorell {

std::string ReadFirstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (in) std::getline(in, line);
    return Trim(line);
}

std::string WholeDiskFolder(unsigned long long device, const std::filesystem::path& sysRoot) {
    std::error_code error;
    const auto link = sysRoot / "dev/block" /
                      (std::to_string(major(static_cast<dev_t>(device))) + ":" +
                       std::to_string(minor(static_cast<dev_t>(device))));
    // The dev/block/MAJOR:MINOR entry is a link, and resolving it gives the device's real folder.
    // A partition's folder holds a "partition" file, so its parent is the disk.
    auto folder = std::filesystem::canonical(link, error);
    if (error) return {};
    if (std::filesystem::exists(folder / "partition", error)) folder = folder.parent_path();
    return folder.string();
}

}  // namespace vantorell
