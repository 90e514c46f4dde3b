/*
 * Mounts a card image for tests through shell commands. The constructor checks for root and the
 * needed tools, formats the image with the kind's mkfs tool, then mounts it either straight from
 * the image file or through a loop device attached by losetup. Any failure stops the constructor,
 * leaving a reason in why_ and mounted_ false. The destructor undoes only what succeeded: it
 * unmounts when mounted_ is true and detaches when loop_ is set.
 */
#include "support/Mounts.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "support/TestSupport.h"

namespace vantorell::test {
namespace {

// Runs a command and returns its standard output with trailing newlines and spaces removed, or an
// empty string when popen fails. pclose runs when the pipe goes out of scope.
std::string Output(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return {};
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) text += buffer;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

const char* MountedImage::name(MountKind kind) {
    switch (kind) {
    case MountKind::ExfatFuseOverLoop: return "exfat-fuse over a loop device";
    case MountKind::VfatOverLoop: return "vfat over a loop device";
    case MountKind::Ntfs3gOverImage: return "ntfs-3g over the image file";
    }
    // Reached only for a value outside the enum's three kinds.
    return "";
}

MountedImage::MountedImage(const std::filesystem::path& image, const std::filesystem::path& mountPoint,
                           MountKind kind)
    : mountPoint_(mountPoint) {
    if (::geteuid() != 0) {
        why_ = "mounting needs root";
        return;
    }
    std::filesystem::create_directories(mountPoint);
    const std::string img = Quote(image.string());
    const std::string at = Quote(mountPoint.string());
    const std::vector<const char*> tools =
        kind == MountKind::ExfatFuseOverLoop ? std::vector<const char*>{"losetup", "mkfs.exfat", "mount.exfat-fuse"}
        : kind == MountKind::VfatOverLoop    ? std::vector<const char*>{"losetup", "mkfs.fat"}
                                             : std::vector<const char*>{"mkntfs", "ntfs-3g"};
    for (const char* tool : tools)
        if (!HaveTool(tool)) {
            why_ = std::string(tool) + " is not installed";
            return;
        }
    int made = 0;
    // Formatting overwrites whatever the image held.
    if (kind == MountKind::ExfatFuseOverLoop) made = Shell("mkfs.exfat " + img + " >/dev/null 2>&1");
    else if (kind == MountKind::VfatOverLoop) made = Shell("mkfs.fat -F 32 " + img + " >/dev/null 2>&1");
    else made = Shell("mkntfs -F -f -q " + img + " >/dev/null 2>&1");
    if (made != 0) {
        why_ = "the file system could not be made";
        return;
    }
    if (kind == MountKind::Ntfs3gOverImage) {
        mounted_ = Shell("ntfs-3g " + img + " " + at + " >/dev/null 2>&1") == 0;
    } else {
        // losetup -f --show prints the device it attached, which becomes the device to mount and
        // later detach. Empty output means none was attached.
        loop_ = Output("losetup -f --show " + img + " 2>/dev/null");
        if (loop_.empty()) {
            why_ = "no loop device could be attached";
            return;
        }
        const std::string mount = kind == MountKind::ExfatFuseOverLoop ? "mount.exfat-fuse " : "mount -t vfat ";
        mounted_ = Shell(mount + Quote(loop_) + " " + at + " >/dev/null 2>&1") == 0;
    }
    if (!mounted_) why_ = std::string(name(kind)) + " could not be mounted here";
}

MountedImage::~MountedImage() {
    // A lazy unmount runs if the plain one fails. The loop device is detached even when mounting
    // failed after it was attached.
    if (mounted_) Shell("umount " + Quote(mountPoint_.string()) + " >/dev/null 2>&1 || umount -l " +
                        Quote(mountPoint_.string()) + " >/dev/null 2>&1");
    if (!loop_.empty()) Shell("losetup -d " + Quote(loop_) + " >/dev/null 2>&1");
}

}  // namespace vantorell::test
