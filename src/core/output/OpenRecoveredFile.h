#pragma once
// Opening one file of the browser: it is extracted silently into the
// temporary folder as "RVF" + number + extension and handed to the desktop's
// default program. The copies are deleted when the application ends.
#include <cstdint>
#include <string>

#include "fsrecovery/ResultTree.h"
#include "output/FileListing.h"
#include "output/SaveJobState.h"

namespace vantorell {

struct RecoverySession;
class Prompt;
class ProgressSink;

constexpr const char* kOpeningFileCaption = "Opening File : ";
constexpr const char* kOpeningFileWaitText = "This may take a while, Please wait...";
constexpr const char* kDoesNotExist = "Does not exist.";

// $TMPDIR when set to a folder, else /tmp.
std::string TemporaryFolder();
// "RVF" + number + "." + the extension of fileName (the text after its last
// dot); without a dot "RVF" + number. The extension is made safe.
std::string TemporaryCopyName(unsigned number, const std::string& fileName);

// How a front end opens a path: the GUI with the desktop's default program
// (xdg-open), showing the folder when no program is associated.
class ShellOpener {
public:
    enum class Result { Opened, NoProgram, Failed };
    virtual ~ShellOpener() = default;
    virtual Result open(const std::string& path) = 0;
    // The program chooser (or the containing folder) for a path no program
    // is associated with.
    virtual void openWith(const std::string& path) = 0;
};

// Mode 1 opens the path and nothing else. Mode 0 first says "Does not
// exist." for a missing path, and offers the chooser when no program is
// associated.
void OpenWithShell(int mode, const std::string& path, ShellOpener& shell, Prompt& prompt);

struct OpenOutcome {
    enum class Kind { Ignored, SelectFolder, Opened, NotExtracted } kind = Kind::Ignored;
    TreeItemId folderItem = kNoTreeItem;  // SelectFolder: the tree item to select (lists it)
    std::string path;                     // the temporary copy
    std::string waitCaption;              // "Opening File : " + size
    std::string message;
};

// Opens a row of the file list: a folder row asks for its tree item to be
// selected; a file row is extracted (FAT or NTFS, by the current volume) and
// opened. Rows whose type is not a file type, and every row while the volume
// has no cluster size, are left alone. progress gets the wait caption and
// text as status texts. A stop of `job` ends the extraction; the caller
// gives each open a fresh job (SaveJobState::reset) before its worker starts.
OpenOutcome OpenRecoveredFile(RecoverySession& state, SaveJobState& job, Prompt& prompt, const FileListRow& row,
                              ShellOpener& shell, ProgressSink& progress);

// Deletes the temporary copies directly in folder: regular files of this
// user named "RVF" + digits (+ extension). Returns how many were deleted.
std::size_t PurgeTemporaryCopies(const std::string& folder);

}  // namespace vantorell
