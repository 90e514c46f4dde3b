#include "output/DestinationRules.h"

#include <sys/stat.h>

#include <vector>

#include "common/Prompt.h"
#include "common/Text.h"

namespace vantorell {
namespace {

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// What an overwrite may replace: a regular file of one name. A symbolic link,
// a folder, a device or a file with other hard links is a name in the way.
bool OverwritablePath(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// The name from the "New File Name" box: the proposal unless the prompt lets
// the user edit it. An empty edit keeps the proposal.
std::string EditedName(Prompt& prompt, const std::string& proposed) {
    auto* editor = dynamic_cast<ReplaceNameEditor*>(&prompt);
    if (!editor) return proposed;
    std::string edited = editor->editedNewName(proposed);
    if (edited.empty()) return proposed;
    if (edited.find('/') != std::string::npos) return edited;
    const std::size_t slash = proposed.rfind('/');
    return (slash == std::string::npos ? std::string() : proposed.substr(0, slash + 1)) + edited;
}

}  // namespace

std::string NextFreeDdName(const std::string& path, std::uint64_t counter) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    // The search ends: each candidate is a distinct name, and a folder holds
    // finitely many files.
    for (std::uint64_t n = counter;; ++n) {
        std::string candidate = folder + base + Format("_dd_%llu", static_cast<unsigned long long>(n));
        if (dot != std::string::npos) candidate += "." + extension;
        if (!PathExists(candidate)) return candidate;
    }
}

std::string ReplaceQuestionText(const std::string& existingPath, const std::string& newName) {
    return std::string(kReplaceFileNameLabel) + " " + existingPath + "\n" + kReplaceNewNameLabel + " " + newName;
}

namespace {
// Overwrite: a regular file is replaced; anything else in the way keeps its
// name and the file is saved under the next free "_dd_" name.
DestinationDecision OverwriteOrRename(SaveJobState& job, std::string& path) {
    if (OverwritablePath(path)) return DestinationDecision::Write;
    path = NextFreeDdName(path, job.renameCounter);
    job.replacePath = path;
    return DestinationDecision::Write;
}
}  // namespace

DestinationDecision ResolveExistingDestination(SaveJobState& job, Prompt& prompt, std::string& path) {
    if (job.silentExtract || !PathExists(path)) return DestinationDecision::Write;
    job.replacePath = path;
    if (job.existingFileAnswer == kAnswerSkipAll) return DestinationDecision::Skip;
    if (job.existingFileAnswer == kAnswerRenameAll) {
        path = NextFreeDdName(path, job.renameCounter);
        job.replacePath = path;
        return DestinationDecision::Write;
    }
    if (job.existingFileAnswer == kAnswerOverwriteAll) return OverwriteOrRename(job, path);

    const std::string proposed = NextFreeDdName(path, job.renameCounter);
    const PromptAnswer answer = prompt.choose(kReplaceCaption, ReplaceQuestionText(path, proposed),
                                              {"Overwrite", "Rename", "Skip", "Cancel"}, kReplaceApplyToAll);
    switch (answer.button) {
        case kButtonOverwrite:
            job.existingFileAnswer = answer.applyToAll ? kAnswerOverwriteAll : kAnswerOverwrite;
            return OverwriteOrRename(job, path);
        case kButtonRename:
            job.existingFileAnswer = answer.applyToAll ? kAnswerRenameAll : kAnswerRename;
            path = EditedName(prompt, proposed);
            job.replacePath = path;
            return DestinationDecision::Write;
        case kButtonSkip:
            job.existingFileAnswer = answer.applyToAll ? kAnswerSkipAll : kAnswerSkip;
            return DestinationDecision::Skip;
        default:
            // Cancel, or the window closed some other way: nothing is
            // overwritten and the job stops.
            job.existingFileAnswer = kAnswerSkipAll;
            job.requestStop();
            return DestinationDecision::Skip;
    }
}

}  // namespace vantorell
