#pragma once
// Files and folders made under a destination folder without following a
// symbolic link below it. The destination itself is taken as the user named
// it; every level under it is opened from its parent's descriptor with
// O_NOFOLLOW, so a link already lying in the destination (a folder link to
// elsewhere, a file link to /etc/passwd) is a name in the way, never a road
// out of the destination.
#include <functional>
#include <string>

namespace vantorell {

// An owned file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    int release();

private:
    int fd_ = -1;
};

// The folder of a path ("a/b/c" -> "a/b", "c" -> ".", "/c" -> "/").
std::string ParentFolderOf(const std::string& path);
// The last component of a path.
std::string LastNameOf(const std::string& path);

// True when `path` is `root` or lies below it (compared component-wise).
bool LiesUnder(const std::string& root, const std::string& path);

// The outcome of opening or creating below a destination: a descriptor, or
// the errno that stopped it (ELOOP or ENOTDIR: a link or a file is in the
// way of a folder; ELOOP: a link is in the way of a file).
struct OpenedFd {
    UniqueFd fd;
    int error = 0;
};

// Opens the folder `path` for use as a directory descriptor: `root`, or a
// folder below it with every level a real folder (made when `create`). With
// an empty root, or a path not under it, the path's own folder stands as the
// root (only the last level is checked).
OpenedFd OpenFolderUnder(const std::string& root, const std::string& path, bool create);

// Opens the file `path` below `root` with `flags` (O_NOFOLLOW and O_CLOEXEC
// are added); its folder must exist already.
OpenedFd OpenFileUnder(const std::string& root, const std::string& path, int flags, unsigned mode = 0666);

// Makes the folder `path` below `root`, every missing level included. A
// level whose name is taken by something other than a real folder (a link,
// a file) is made under the name that `rename` gives for it (the full path
// of the level in, the full path to use out) instead; without `rename` the
// creation fails there. Returns the path made (differing from `path` after a
// rename), or an empty string with `error` set.
std::string CreateFolderUnder(const std::string& root, const std::string& path,
                              const std::function<std::string(const std::string&)>& rename, int* error = nullptr);

}  // namespace vantorell
