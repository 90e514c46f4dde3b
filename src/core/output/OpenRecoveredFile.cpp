/*
 * Turns a row of the file list into either a folder selection or a temporary copy handed to the
 * desktop. OpenRecoveredFile builds the copy's path from TemporaryFolder (or the session's
 * tempPath), TemporaryCopyName and the session's openCounter, removes any older file at that path,
 * and then runs the extractor that matches both the row's entry variant and the current volume's
 * file-system kind. The job's silentExtract flag is raised only around that extraction. Copies
 * whose outcome means nothing usable was written are unlinked; the rest go to OpenWithShell in
 * mode 0. PurgeTemporaryCopies later deletes files with the same "RVF" names, but only regular
 * files owned by the running user.
 */
#include "fsrecovery/exfat/ExfatExtents.h"
#include "fsrecovery/exfat/ExfatFolders.h"
#include "output/FileExtraction.h"
#include "output/OpenRecoveredFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/Progress.h"
#include "common/Prompt.h"
#include "common/SafeNames.h"
#include "common/Text.h"
#include "fsrecovery/fat/FatExtents.h"
#include "fsrecovery/ntfs/NtfsExtents.h"
#include "fsrecovery/ntfs/NtfsFileIndex.h"
#include "output/ExtractContext.h"
#include "output/FolderPath.h"
#include "output/RecoverySession.h"
#include "output/StreamWriter.h"
#include "storage/FormatSize.h"

namespace vantorell {
namespace {

// True only for a non-null, non-empty path that stat reports as a directory, so an unset variable
// or one naming a plain file yields false.
bool IsFolderPath(const char* path) {
    struct stat info {};
    return path && *path && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Matches "RVF", at least one digit, then the end or a dot: "RVF12.jpg" and "RVF3" match, while
// "RVF.jpg" and "RVFx1" do not. The size check rejects a bare "RVF" before the digit scan starts.
bool IsTemporaryCopyName(const std::string& name) {
    if (name.size() < 4 || name.compare(0, 3, "RVF") != 0) return false;
    std::size_t i = 3;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    return i > 3 && (i == name.size() || name[i] == '.');
}

// Only these three spellings count: "JPEG File" passes, "JPEG fILE" does not.
bool EndsWithFileWord(const std::string& type) {
    for (const char* word : {"file", "FILE", "File"})
        if (type.ends_with(word)) return true;
    return false;
}

}  // namespace

std::string TemporaryFolder() {
    // getenv returns null when TMPDIR is unset; IsFolderPath turns that into the /tmp fallback.
    const char* tmp = std::getenv("TMPDIR");
    return IsFolderPath(tmp) ? std::string(tmp) : std::string("/tmp");
}

// Only the text after the last dot is kept. With number 7, "photo.tar.gz" gives "RVF7.gz" and
// "README" gives "RVF7". Slashes and NULs in the extension become underscores before SafeFileName
// sees the whole name.
std::string TemporaryCopyName(unsigned number, const std::string& fileName) {
    std::string name = "RVF" + std::to_string(number);
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return name;
    std::string extension = fileName.substr(dot + 1);
    for (char& c : extension)
        if (c == '/' || c == '\0') c = '_';
    return SafeFileName(name + "." + extension);
}

// Mode 1 ignores what open returns; only mode 0 checks that the path exists and reacts to a
// missing program.
void OpenWithShell(int mode, const std::string& path, ShellOpener& shell, Prompt& prompt) {
    if (mode == 1) {
        (void)shell.open(path);
        return;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        prompt.message(kDoesNotExist);
        return;
    }
    // Only NoProgram leads to the chooser; a Failed result is dropped without a message.
    if (shell.open(path) == ShellOpener::Result::NoProgram) shell.openWith(path);
}

OpenOutcome OpenRecoveredFile(RecoverySession& state, SaveJobState& job, Prompt& prompt, const FileListRow& row,
                              ShellOpener& shell, ProgressSink& progress) {
    OpenOutcome outcome;
    // A row with a blank name cell returns the default outcome, Kind::Ignored.
    if (Trim(row.cells[0]).empty()) return outcome;
    const std::string type = row.cells[1];
    // Folder rows are never extracted; the caller gets the tree item to select instead.
    if (type.starts_with("Folder") || type.starts_with("FOLDER")) {
        outcome.kind = OpenOutcome::Kind::SelectFolder;
        outcome.folderItem = row.folderItem;
        return outcome;
    }
    // Non-file types, a volume with no cluster size (spc 0) and rows without a file entry all
    // return Ignored.
    if (!EndsWithFileWord(type) || state.currentParams.spc == 0 || !row.file) return outcome;

    const FolderFile& listed = *row.file;
    const std::uint64_t size = listed.size;
    outcome.waitCaption = kOpeningFileCaption + Trim(FormatSize(size));
    progress.statusText(outcome.waitCaption);
    progress.counterText(kOpeningFileWaitText);

    std::string folder = state.tempPath.empty() ? TemporaryFolder() : state.tempPath;
    CreateFolderPath(folder);
    // Post-increment, so successive opens in one session get different numbers and therefore
    // different names.
    const unsigned number = state.openCounter++;
    if (folder.back() != '/') folder += '/';
    outcome.path = folder + TemporaryCopyName(number, row.cells[0]);

    // silentExtract stays raised only for this extraction and is lowered on every way out below,
    // including the refusal just after the unlink.
    job.skipFile = false;
    job.silentExtract = true;
    // An older copy of that name goes first; whatever cannot be removed
    // (someone else's file) is not written through.
    ::unlink(outcome.path.c_str());
    struct stat left {};
    // lstat does not follow links, so a symlink or another user's file left at the name counts as
    // present and stops the extraction.
    if (::lstat(outcome.path.c_str(), &left) == 0) {
        job.silentExtract = false;
        outcome.kind = OpenOutcome::Kind::NotExtracted;
        outcome.message = outcome.path + " exists and cannot be replaced.";
        return outcome;
    }
    SaveMeter meter(nullptr, true);
    const SourceGuard guard(state.deviceMap, {state.devicePath, state.logicalDevicePath});
    ExtractContext context{state, job, prompt, meter, guard};
    ExtractResult result;
    const FsKind fs = state.currentParams.kind();
    bool extracted = false;
    // The entry's variant must agree with the volume's kind: an NTFS entry while the current
    // volume is FAT matches no branch and ends as NotExtracted.
    if (const auto* fat = std::get_if<FatFileEntry>(&listed.entry); fat && IsFat(fs)) {
        result = ExtractFatFile(context, {outcome.path, listed.name, size, fat->firstCluster, false, row.deleted});
        extracted = true;
    } else if (const auto* exfat = std::get_if<ExfatFileEntry>(&listed.entry); exfat && fs == FsKind::Exfat) {
        result = ExtractExfatFile(context, {outcome.path, listed.name, exfat->stream, false, row.deleted});
        extracted = true;
    } else if (const auto* ntfs = std::get_if<NtfsFileEntry>(&listed.entry); ntfs && fs == FsKind::Ntfs) {
        // The 0 fills the reserved field and false makes the extraction non-interactive.
        result = ExtractNtfsFile(context, {outcome.path, listed.name, size, ntfs->recordSector, row.parentKey, 0,
                                           false, ntfs->streamName});
        extracted = true;
    }
    job.silentExtract = false;
    progress.statusText("");
    progress.counterText("");
    if (!extracted) {
        outcome.kind = OpenOutcome::Kind::NotExtracted;
        return outcome;
    }
    outcome.message = result.message;
    // Nothing was written: there is no copy to open, and saying it opened
    // would hide why.
    switch (result.outcome) {
        // These outcomes leave no usable copy, so the file at the path is unlinked and a generic
        // message is used when the extractor gave none. Any other outcome, such as a copy cut
        // short, is still opened.
        case ExtractOutcome::NoSpace:
        case ExtractOutcome::CannotCreate:
        case ExtractOutcome::RefusedSource:
        case ExtractOutcome::SourceUnreadable:
        case ExtractOutcome::RecordUnreadable:
        case ExtractOutcome::DoesNotFit:
        case ExtractOutcome::NoRuns:
            ::unlink(outcome.path.c_str());
            outcome.kind = OpenOutcome::Kind::NotExtracted;
            if (outcome.message.empty()) outcome.message = "The file could not be copied for opening.";
            return outcome;
        default:
            break;
    }
    outcome.kind = OpenOutcome::Kind::Opened;
    // Mode 0, so a copy that has vanished is reported as "Does not exist." rather than handed to
    // the desktop.
    OpenWithShell(0, outcome.path, shell, prompt);
    return outcome;
}

// Returns 0 when the folder cannot be opened; entries that cannot be unlinked are skipped and not
// counted.
std::size_t PurgeTemporaryCopies(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    std::size_t deleted = 0;
    const uid_t me = ::getuid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Dot entries, including "." and "..", are skipped before the name test.
        if (name.empty() || name[0] == '.' || !IsTemporaryCopyName(name)) continue;
        const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
        struct stat info {};
        // lstat keeps symlinks from being followed; only regular files whose owner is getuid() are
        // removed.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != me) continue;
        if (::unlink(path.c_str()) == 0) ++deleted;
    }
    ::closedir(dir);
    return deleted;
}

}  // namespace vantorell
