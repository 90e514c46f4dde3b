#pragma once
// A card image mounted the ways a desktop mounts a card: through a loop device
// and exfat-fuse, through a loop device and the kernel's vfat, or ntfs-3g
// straight over the image file. Needs root and the tools; `mounted()` says
// whether it worked, and the destructor unmounts and detaches.
#include <filesystem>
#include <string>

namespace vantorell::test {

enum class MountKind { ExfatFuseOverLoop, VfatOverLoop, Ntfs3gOverImage };

class MountedImage {
public:
    // Formats `image` (which must exist, at least 16 MiB) for the kind and
    // mounts it at `mountPoint` (created).
    MountedImage(const std::filesystem::path& image, const std::filesystem::path& mountPoint, MountKind kind);
    ~MountedImage();
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::string& why() const { return why_; }
    [[nodiscard]] const std::string& loopDevice() const { return loop_; }
    [[nodiscard]] static const char* name(MountKind kind);

private:
    std::filesystem::path mountPoint_;
    std::string loop_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace vantorell::test
