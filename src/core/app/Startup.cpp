/*
 * Holds the steps run between process start and the first window or command. Paths are resolved
 * from /proc/self/exe, an override variable, a compiled-in data folder and XDG variables. The six
 * definition files are probed in one chosen folder. A mime package and a desktop entry are written
 * atomically, and the desktop caches are rebuilt only when their content changes. RunStartup calls
 * these in order: the association, then the command-line log, then the definition check. The Photo
 * sets are loaded only after that check passes, and only then is AppState::definitionFolder set.
 */
#include "app/Startup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/AppState.h"
#include "carving/DefinitionFile.h"
#include "common/Prompt.h"
#include "common/Text.h"

// posix_spawnp is given this environment, so the cache tools see the same PATH and XDG variables
// as the program.
extern char** environ;

namespace vantorell {

namespace fs = std::filesystem;

namespace {

// Upper limit, in bytes, of the path-and-reason text added after kDefinitionFileMessage.
constexpr std::size_t kMaxFailureDescription = 1024;

// An empty folder gives the bare name; a folder ending in '/' gets no second slash.
std::string JoinPath(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    if (folder.back() == '/') return folder + std::string(name);
    return folder + "/" + std::string(name);
}

// The error_code form makes a missing or unreachable path read as false instead of throwing.
bool IsFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Writes a whole file through a temporary beside it and a rename, so a
// reader never sees half a file.
bool WriteFileAtomically(const fs::path& file, const std::string& content) {
    std::error_code ec;
    // Missing parent folders are created first, because the temporary file is opened beside the
    // target.
    fs::create_directories(file.parent_path(), ec);
    if (ec) return false;
    // One temporary per process: programs starting together must not share it.
    const fs::path temporary = file.string() + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << content;
        // Flushing before the state check makes a failed write show up before the rename, so a
        // truncated file never replaces the old one.
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temporary, ec);
            return false;
        }
    }
    // The rename replaces any existing file in one step; if it fails, the temporary file is
    // removed and the old file stays.
    fs::rename(temporary, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    return true;
}

std::string ReadWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened reads as empty, so a missing file differs from any non-empty
    // content.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a desktop cache tool (update-mime-database, update-desktop-database)
// over one folder, silently; a missing tool is no error.
void RefreshDesktopCache(const char* tool, const fs::path& folder) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All three standard streams go to /dev/null, so the tool prints nothing into the program's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = tool;
    std::string argument = folder.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH. If it fails, for example because the tool is not installed,
    // nothing is waited for.
    if (posix_spawnp(&pid, tool, &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        // The wait is retried on EINTR, so the cache is rebuilt before the next step starts.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

// One argument of a desktop entry's Exec line: quoted when it holds reserved
// characters, then escaped as a desktop-entry string value.
std::string DesktopExecArgument(const std::string& argument) {
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    if (argument.find_first_of(kReserved) == std::string::npos) {
        quoted = argument;
    } else {
        quoted.push_back('"');
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
            quoted.push_back(c);
        }
        quoted.push_back('"');
    }
    std::string value;
    // A second, separate escaping step for the key file: '%' is doubled so it is not read as a
    // field code, and every backslash, including those from quoting, is doubled again. For
    // example, /a b$c is first quoted as "/a b\$c" and then written as "/a b\\$c".
    for (char c : quoted) {
        if (c == '%') value += "%%";
        else if (c == '\\') value += "\\\\";
        else if (c == '\n') value += "\\n";
        else if (c == '\t') value += "\\t";
        else if (c == '\r') value += "\\r";
        else value.push_back(c);
    }
    return value;
}

std::string MimePackage() {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
               "  <mime-type type=\"") +
           std::string(kLogMimeType) +
           "\">\n"
           "    <comment>Log File</comment>\n"
           "    <glob pattern=\"*.KDX\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

// The escaped program path is followed by the %f field code, through which the desktop passes the
// chosen log file.
std::string DesktopEntry(const std::string& programPath) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vantorell Android Recovery\n"
           "Comment=Log File\n"
           "Exec=" +
           DesktopExecArgument(programPath) +
           " %f\n"
           "MimeType=" +
           std::string(kLogMimeType) +
           ";\n"
           "NoDisplay=true\n"
           "Terminal=false\n";
}

}  // namespace

std::string ParseCommandLineLog(std::string_view commandLine) {
    std::string log = Trim(commandLine);
    // Quotes are touched only when one end holds one. A lone " loses its first character and
    // leaves an empty string, which the emptiness test below guards before pop_back.
    if (log.empty() || (log.front() != '"' && log.back() != '"')) return log;
    if (log.front() == '"') log.erase(0, 1);
    if (!log.empty() && log.back() == '"') log.pop_back();
    return log;
}

std::string RunningProgramPath() {
    std::error_code ec;
    // Any error, such as a missing /proc, gives an empty path.
    const fs::path path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

std::string FolderOf(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // A path directly under the root, such as "/prog", keeps "/" instead of an empty folder.
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

StartupPaths DefaultStartupPaths() {
    StartupPaths paths;
    paths.programPath = RunningProgramPath();
    const std::string realFolder = paths.programPath.empty() ? "." : FolderOf(paths.programPath);
    const char* override = std::getenv("VANTORELL_PROGRAM_DIR");
    // An empty VANTORELL_PROGRAM_DIR counts as unset.
    const bool overridden = override && *override;
    paths.programFolder = overridden ? std::string(override) : realFolder;
    paths.dataFolders.push_back(paths.programFolder);
#ifdef VANTORELL_DATA_DIR
    // An overridden folder stands alone, so a test sees only its own files.
    if (!overridden && std::string(VANTORELL_DATA_DIR) != paths.programFolder)
        paths.dataFolders.emplace_back(VANTORELL_DATA_DIR);
#endif
    // Relative XDG paths are invalid and ignored.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // An absolute XDG_DATA_HOME wins, then HOME/.local/share; otherwise xdgDataHome stays empty
    // and the association is not written.
    if (dataHome && dataHome[0] == '/')
        paths.xdgDataHome = dataHome;
    else if (home && home[0] == '/')
        paths.xdgDataHome = JoinPath(home, ".local/share");
    // Looked for beside the real program, not the overridden folder, so a test folder does not
    // change which program the desktop starts.
    const std::string desktopProgram = JoinPath(realFolder, "vantorell-gui");
    paths.associationProgram = IsFile(desktopProgram) ? desktopProgram : paths.programPath;
    return paths;
}

std::string ChooseDefinitionFolder(const std::vector<std::string>& dataFolders) {
    for (const auto& folder : dataFolders)
        if (IsFile(JoinPath(folder, kDefinitionFileNames[0]))) return folder;
    // When no folder holds the first file, the first folder is still chosen, so the check that
    // follows names a real path; "." is used when no folders are given.
    return dataFolders.empty() ? std::string(".") : dataFolders.front();
}

int ProbeFileForReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat info {};
    int result = 0;
    // Opening a folder read-only succeeds, so fstat is needed to report it as EISDIR.
    if (::fstat(fd, &info) != 0)
        result = errno;
    else if (S_ISDIR(info.st_mode))
        result = EISDIR;
    ::close(fd);
    return result;
}

Status CheckDefinitionFiles(const std::string& folder, const FileProbe& probe) {
    for (const char* name : kDefinitionFileNames) {
        const std::string path = JoinPath(folder, name);
        const int failure = probe(path);
        if (failure == 0) continue;
        std::string description =
            failure == ENOENT ? path + " was not found." : path + ": " + std::strerror(failure);
        if (description.size() > kMaxFailureDescription) description.resize(kMaxFailureDescription);
        return MakeError(ErrorCode::NotFound, std::string(kDefinitionFileMessage) + description);
    }
    return Ok();
}

bool AssociateLogFileType(const std::string& programPath, const std::string& xdgDataHome, Prompt& prompt) {
    bool written = true;
    const fs::path base = xdgDataHome;
    const std::string mime = MimePackage();
    const std::string desktop = programPath.empty() ? std::string() : DesktopEntry(programPath);
    // The desktop reads the association from caches: rebuild them when the
    // files say something new (the first start, or a moved program).
    const bool mimeChanged = !xdgDataHome.empty() && ReadWholeFile(base / kMimePackageFile) != mime;
    const bool desktopChanged = !xdgDataHome.empty() && ReadWholeFile(base / kDesktopEntryFile) != desktop;
    // A failed part shows the message and start-up goes on. The caches are refreshed only after a
    // successful write of changed content.
    if (xdgDataHome.empty() || !WriteFileAtomically(base / kMimePackageFile, mime)) {
        prompt.message(std::string(kAssociationFailedMessage));
        written = false;
    } else if (mimeChanged) {
        RefreshDesktopCache("update-mime-database", base / "mime");
    }
    // Without a program path there is no desktop entry to write, so this part counts as failed.
    if (xdgDataHome.empty() || programPath.empty() || !WriteFileAtomically(base / kDesktopEntryFile, desktop)) {
        prompt.message(std::string(kAssociationFailedMessage));
        written = false;
    } else if (desktopChanged) {
        RefreshDesktopCache("update-desktop-database", base / "applications");
    }
    return written;
}

bool LogFileTypeRegistered(const std::string& xdgDataHome) {
    std::vector<std::string> folders;
    if (!xdgDataHome.empty()) folders.push_back(xdgDataHome);
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // An unset or empty XDG_DATA_DIRS falls back to the usual system folders.
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    // Empty segments are skipped: "a::b" gives a and b. The test start <= size keeps the segment
    // after the last colon.
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t colon = std::min(list.find(':', start), list.size());
        if (colon > start) folders.push_back(list.substr(start, colon - start));
        start = colon + 1;
    }
    folders.push_back(FolderOf(VANTORELL_DATA_DIR));
    for (const auto& folder : folders)
        if (IsFile(JoinPath(folder, std::string(kMimePackageFile)))) return true;
    return false;
}

Status RunStartup(AppState& state, Prompt& prompt, const StartupPaths& paths, std::string_view commandLine) {
    // Its result is not used; a failed association never stops start-up.
    if (paths.associateLogFiles) AssociateLogFileType(paths.associationProgram, paths.xdgDataHome, prompt);
    state.commandLineLog = ParseCommandLineLog(commandLine);
    // With definitions off, only the association and the command-line log are done.
    if (!paths.definitions) return Ok();
    const std::string folder = ChooseDefinitionFolder(paths.dataFolders);
    // The check comes first, so a missing file leaves definitionFolder unchanged.
    if (auto check = CheckDefinitionFiles(folder); !check) return check;
    state.definitionFolder = folder;
    // The Photo sets are read once here and kept for the run; Video and
    // Signature Search read theirs when a scan starts.
    if (auto general = LoadPhotoDefinitions(state, JoinPath(folder, "KDXExt2.dll"), "General", state.prompt); !general)
        return general;
    if (auto advance = LoadPhotoDefinitions(state, JoinPath(folder, "KDXExt2Adv.dll"), "Advance", state.prompt); !advance)
        return advance;
    return Ok();
}

}  // namespace vantorell
