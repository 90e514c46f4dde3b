/*
 * Checks, before a scan opens anything, whether a named image file or device can be read, and
 * words the reason when it cannot. Regular files are checked with access() and by their size;
 * other nodes are opened once and closed at once. Block devices that fail to open are handed to
 * DeviceAccessProblem for a message about permissions or a missing card.
 */
#include "storage/ImageCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/SectorSource.h"

namespace vantorell {

std::optional<std::string> ImageFileProblem(const std::string& path) {
    struct stat info {};
    // A missing or unreachable path reports errno's text, such as "No such file or directory".
    if (::stat(path.c_str(), &info) != 0)
        return "Cannot use the image " + path + ": " + std::strerror(errno) + ".";
    if (S_ISDIR(info.st_mode)) return "Cannot use " + path + ": it is a folder, not a disk image.";
    if (S_ISREG(info.st_mode)) {
        // A file is opened once, by the scan: whether it can be read is asked
        // without opening it.
        if (::access(path.c_str(), R_OK) != 0)
            return "Cannot read the image " + path + ": " + std::strerror(errno) + ".";
    } else {
        // O_NONBLOCK keeps the open from waiting, for example on a FIFO with no writer; the
        // descriptor only tests access and is closed at once.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            // errno is saved before anything else can change it; for a block device,
            // DeviceAccessProblem opens the node again to give its own message.
            const int error = errno;
            if (S_ISBLK(info.st_mode)) return DeviceAccessProblem(path);
            return "Cannot read the image " + path + ": " + std::strerror(error) + ".";
        }
        ::close(fd);
    }
    // Size is checked only for regular files; a file of 1 to 511 bytes is refused as smaller than
    // one sector.
    if (S_ISREG(info.st_mode)) {
        if (info.st_size == 0) return "The image " + path + " is empty (0 bytes).";
        if (info.st_size < static_cast<off_t>(kSectorSize))
            return "The image " + path + " is too small: " + std::to_string(info.st_size) +
                   " bytes, less than one sector of 512 bytes.";
    }
    return std::nullopt;
}

std::optional<std::string> DeviceAccessProblem(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    const int error = errno;
    // Permission errors get advice on running as root or joining the device's group.
    if (error == EACCES || error == EPERM)
        return "No permission to read " + path +
               ": run the program as root (sudo), or add your user to the group that owns the device "
               "(usually 'disk': sudo usermod -aG disk $USER, then log in again).";
    // These errors mean that the node or its medium is absent, as when a card has been taken out
    // of its reader.
    if (error == ENOENT || error == ENXIO || error == ENODEV || error == ENOMEDIUM)
        return "The device " + path + " is not available (" + std::strerror(error) +
               "): is the card still in its reader?";
    return "Cannot read " + path + ": " + std::strerror(error) + ".";
}

}  // namespace vantorell
