/*
 * Opens and creates paths under a destination one level at a time: the start folder is opened as
 * named, then each component below it is opened from its parent's descriptor with O_NOFOLLOW and
 * confirmed by fstat to be a real folder. OpenFolderUnder and OpenFileUnder walk existing levels;
 * CreateFolderUnder also makes missing ones and, through its rename callback, steps aside when a
 * non-folder holds a name.
 */
#include "common/DestinationFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace vantorell {
namespace {

// The components of `path` below `root` (which it lies under).
std::vector<std::string> ComponentsBelow(const std::string& root, const std::string& path) {
    // Splits the text after root's length on '/', dropping empty and "." parts but keeping "..":
    // root "/dst" and path "/dst/a//./b" give {"a", "b"}.
    std::vector<std::string> parts;
    std::size_t at = root.size();
    while (at < path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at) {
            std::string part = path.substr(at, end - at);
            if (part != ".") parts.push_back(std::move(part));
        }
        at = end + 1;
    }
    return parts;
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The root a path is walked from: `root` when the path lies under it, else
// the path's own folder.
std::string WalkRoot(const std::string& root, const std::string& path) {
    // ComponentsBelow cuts at root's length, so root must be a component-wise prefix of the path;
    // otherwise the walk starts at the path's parent.
    if (!root.empty() && LiesUnder(root, path)) return root;
    return ParentFolderOf(path);
}

OpenedFd Failed(int error) { return {UniqueFd(), error}; }

// One level below `folder`: a real folder, never a link.
OpenedFd OpenLevel(int folder, const std::string& name) {
    if (name == "..") return Failed(EINVAL);
    const int fd = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Other failures, a link in the way among them, become ENOTDIR, the code CreateFolderUnder
    // steps around.
    if (fd < 0) return Failed(errno == ENOENT ? ENOENT : (errno == EACCES ? EACCES : ENOTDIR));
    UniqueFd level(fd);
    struct stat info {};
    if (::fstat(level.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return Failed(ENOTDIR);
    return {std::move(level), 0};
}

OpenedFd OpenRoot(const std::string& root) {
    // No O_NOFOLLOW here, so a link naming the start folder is followed; an empty root means the
    // working folder.
    const int fd = ::open(root.empty() ? "." : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Failed(errno);
    return {UniqueFd(fd), 0};
}

// Makes `path` and the folders above it, following links as the user named
// them (the levels above a destination).
void MakeFolderChain(const std::string& path) {
    // Errors are ignored; the caller's next open reports what is still missing. For "a/b/c" the
    // fallback makes "a", "a/b", then "a/b/c"; the search starts at index 1 so a leading '/'
    // yields no empty name.
    if (path.empty() || ::mkdir(path.c_str(), 0777) == 0) return;
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0777);
    ::mkdir(path.c_str(), 0777);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // The self-check keeps a self-move from closing the descriptor it keeps.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

std::string ParentFolderOf(const std::string& path) {
    // Trailing slashes go first (never the only character): "a/b/" gives "a", "/" gives "/".
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const std::size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string LastNameOf(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const std::size_t slash = path.rfind('/', end - 1);
    return slash == std::string::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
}

bool LiesUnder(const std::string& root, const std::string& path) {
    // Root "/dst/" acts as "/dst"; the boundary test stops "/dst" matching "/dstx", while "/"
    // matches any absolute path.
    std::string base = root;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (path.compare(0, base.size(), base) != 0) return false;
    return path.size() == base.size() || path[base.size()] == '/' || base == "/";
}

OpenedFd OpenFolderUnder(const std::string& root, const std::string& path, bool create) {
    const std::string start = WalkRoot(root, path);
    OpenedFd folder = OpenRoot(start);
    if (!folder.fd.valid()) return folder;
    for (const std::string& name : ComponentsBelow(start, path)) {
        // mkdirat errors, such as a level that already exists, are ignored; OpenLevel decides
        // whether the level is usable.
        if (create) (void)::mkdirat(folder.fd.get(), name.c_str(), 0777);
        OpenedFd next = OpenLevel(folder.fd.get(), name);
        if (!next.fd.valid()) return next;
        folder = std::move(next);
    }
    return folder;
}

OpenedFd OpenFileUnder(const std::string& root, const std::string& path, int flags, unsigned mode) {
    const std::string name = LastNameOf(path);
    if (name.empty() || name == "." || name == ".." || name == "/") return Failed(EINVAL);
    OpenedFd folder = OpenFolderUnder(root, ParentFolderOf(path), false);
    if (!folder.fd.valid()) return folder;
    // O_NOFOLLOW makes an existing link at the final name fail the open rather than be followed.
    const int fd = ::openat(folder.fd.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return Failed(errno);
    return {UniqueFd(fd), 0};
}

std::string CreateFolderUnder(const std::string& root, const std::string& path,
                              const std::function<std::string(const std::string&)>& rename, int* error) {
    auto fail = [error](int code) {
        if (error) *error = code;
        return std::string();
    };
    // The root and the folders above it are made as the user named them.
    const std::string start = WalkRoot(root, path);
    OpenedFd folder = OpenRoot(start);
    // Only a missing start folder is made; other open errors fail at once.
    if (!folder.fd.valid() && folder.error == ENOENT) {
        MakeFolderChain(start);
        folder = OpenRoot(start);
    }
    if (!folder.fd.valid()) return fail(folder.error);
    std::string made = start;
    for (const std::string& name : ComponentsBelow(start, path)) {
        if (name == "..") return fail(EINVAL);
        (void)::mkdirat(folder.fd.get(), name.c_str(), 0777);
        std::string level = Join(made, name);
        OpenedFd next = OpenLevel(folder.fd.get(), name);
        if (!next.fd.valid() && next.error == ENOTDIR && rename) {
            // Something other than a folder holds the name: the folder is
            // made beside it under a free name.
            const std::string other = LastNameOf(rename(level));
            // Only the last name of the answer is used, so the replacement stays in the same
            // parent: for "/dst/a/b" with a file at "a", the answer "/dst/a (1)" continues as
            // "/dst/a (1)/b".
            if (other.empty() || other == name || other == "..") return fail(ENOTDIR);
            (void)::mkdirat(folder.fd.get(), other.c_str(), 0777);
            level = Join(made, other);
            next = OpenLevel(folder.fd.get(), other);
        }
        if (!next.fd.valid()) return fail(next.error);
        folder = std::move(next);
        made = std::move(level);
    }
    if (error) *error = 0;
    return made;
}

}  // namespace vantorell
