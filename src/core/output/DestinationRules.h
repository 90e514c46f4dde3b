#pragma once
// What happens when the file to be written already exists: the "_dd_"
// renaming and the Replace question with its four answers and the
// apply-to-all box.
#include <cstdint>
#include <string>

#include "output/SaveJobState.h"

namespace vantorell {

class Prompt;

// The next free "_dd_" name for path: folder + base + "_dd_" + n + "." +
// extension for the first n from `counter` up for which no file exists
// ("photo.jpg" -> "photo_dd_0.jpg"; "README" -> "README_dd_0").
std::string NextFreeDdName(const std::string& path, std::uint64_t counter = 0);

// The texts of the Replace window.
constexpr const char* kReplaceCaption = "Information";
constexpr const char* kReplaceFileNameLabel = "File Name            :";
constexpr const char* kReplaceNewNameLabel = "New File Name    :";
constexpr const char* kReplaceApplyToAll = "Apply the answer to all the files";
// Button order offered to Prompt::choose.
enum ReplaceButton : int { kButtonOverwrite = 0, kButtonRename = 1, kButtonSkip = 2, kButtonCancel = 3 };

// The text of the question: both labels with the existing path and the
// proposed new name on their own lines.
std::string ReplaceQuestionText(const std::string& existingPath, const std::string& newName);

// A prompt that can also hand back the name the user typed into the "New File
// Name" box implements this beside Prompt; without it the proposed name is
// taken. A returned name without "/" stays in the same folder.
class ReplaceNameEditor {
public:
    virtual ~ReplaceNameEditor() = default;
    virtual std::string editedNewName(const std::string& proposed) = 0;
};

enum class DestinationDecision { Write, Skip };

// Resolves an existing destination. When `path` does not exist (or the job is
// silent) the file is written there. Otherwise the job's answer decides, and
// the Replace question is asked when no answer applies to all files; after a
// rename `path` holds the new name. Cancel stops the job.
DestinationDecision ResolveExistingDestination(SaveJobState& job, Prompt& prompt, std::string& path);

}  // namespace vantorell
