#pragma once
// What happens between process start and the first window or command: the
// file association of recovery logs, the log named on the command line, and
// the presence check of the six carving definition files. The desktop program
// adds its own toolkit steps around this sequence; the command line runs it
// as it is.
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"

namespace vantorell {

struct AppState;
class Prompt;

// The six carving definition files, in the order they are checked.
inline constexpr std::array<const char*, 6> kDefinitionFileNames = {
    "KDXExt2.dll", "KDXExt2Adv.dll", "KDXVideo.dll", "KDXVideoAdv.dll", "KDXSig.dll", "KDXSigAdv.dll"};

// The message shown when a definition file cannot be opened; the front end
// shows it and ends the process with exit code 0.
inline constexpr std::string_view kDefinitionFileMessage = "Couldn't open source file: ";
// The message of a failed file association (spelling as the system shows it).
inline constexpr std::string_view kAssociationFailedMessage = "Could not create or open a registrty key.";

// The log named on the command line: blanks trimmed at both ends; when the
// first or the last character is a double quote, a leading and a trailing
// quote are removed, each only where present.
std::string ParseCommandLineLog(std::string_view commandLine);

// Where the running program lies.
struct StartupPaths {
    std::string programPath;               // the running program
    std::string programFolder;             // its folder
    std::vector<std::string> dataFolders;  // where definition files are looked for, in order
    std::string xdgDataHome;               // the user's data folder; empty when unknown
    std::string associationProgram;        // the program that opens a log from the desktop
    bool associateLogFiles = true;         // the desktop program registers the log type at start
    bool definitions = true;               // check the definition files and load the Photo sets
};

// The full path of the running program (/proc/self/exe), or empty.
std::string RunningProgramPath();
// Everything before the last '/'; "." for a bare name.
std::string FolderOf(std::string_view path);
// The folders of a normal start: the program's folder, then the installed
// data folder; or only the folder named by the environment variable
// VANTORELL_PROGRAM_DIR, which tests use to run the program over a copy of
// its files. The user's data folder comes from XDG_DATA_HOME or HOME. The
// association names vantorell-gui when it lies beside the running program.
StartupPaths DefaultStartupPaths();

// The folder whose definition files are used: the first of the data folders
// that holds the first definition file, else the first data folder.
std::string ChooseDefinitionFolder(const std::vector<std::string>& dataFolders);

// Opens a file for reading and closes it again; returns 0 or the errno.
using FileProbe = std::function<int(const std::string& path)>;
int ProbeFileForReading(const std::string& path);

// Opens each of the six definition files in order; the first that cannot be
// opened gives an error whose message is kDefinitionFileMessage followed by
// a description naming the path. The files after it are not opened.
Status CheckDefinitionFiles(const std::string& folder, const FileProbe& probe = ProbeFileForReading);

// Registers the recovery-log type for the desktop in the user's data folder:
// a shared-mime-info package for "*.KDX" ("Log File") and a desktop entry
// whose Exec opens the file with the program. Written at every start. Each
// part that cannot be written shows kAssociationFailedMessage; start-up goes
// on either way. Returns true when both parts were written.
bool AssociateLogFileType(const std::string& programPath, const std::string& xdgDataHome, Prompt& prompt);

// The files AssociateLogFileType writes, below xdgDataHome.
inline constexpr std::string_view kMimePackageFile = "mime/packages/vantorell-log.xml";
inline constexpr std::string_view kDesktopEntryFile = "applications/vantorell-log.desktop";
inline constexpr std::string_view kLogMimeType = "application/x-vantorell-log";

// True when a recovery-log association is already present for the desktop:
// in the user's data folder or in one of the system data folders
// (XDG_DATA_DIRS, the installed data folder), where an installation puts it.
bool LogFileTypeRegistered(const std::string& xdgDataHome);

// The start-up sequence shared by the programs, in order: the file
// association (when paths.associateLogFiles), the command-line log (into AppState::commandLineLog), the
// definition check (the chosen folder into AppState::definitionFolder), and
// the loading of the two Photo definition sets (both only when
// paths.definitions). An error means the process
// must show its message and end with exit code 0.
Status RunStartup(AppState& state, Prompt& prompt, const StartupPaths& paths, std::string_view commandLine);

}  // namespace vantorell
