/*
 * Creates a folder path one level at a time with mkdir, and reports in the system's words why that
 * failed.
 */
#include "output/FolderPath.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace vantorell {
namespace {

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool CreateFolderPath(const std::string& path) {
    if (path.empty()) return false;
    // A single mkdir that succeeds, or a folder that is already there, needs no walk up the path.
    if (::mkdir(path.c_str(), 0777) == 0 || IsFolder(path)) return true;
    // Create each level in turn; levels that exist already simply fail.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0777);
    ::mkdir(path.c_str(), 0777);
    // Success is judged by the folder existing rather than by mkdir's return value, so a folder
    // that appears meanwhile still counts.
    return IsFolder(path);
}

std::string CreateFolderPathProblem(const std::string& path) {
    if (path.empty()) return "no folder named";
    if (CreateFolderPath(path)) return {};
    // The retry leaves errno set by this last mkdir. EEXIST at this point means something is there
    // but IsFolder rejected it, so it is not a folder.
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    const int error = errno;
    if (error == EEXIST) return "a file of that name is there";
    return std::strerror(error);
}

}  // namespace vantorell
