#pragma once
// The state that a save job shares with the extractors and with the Replace
// question: the two stop flags, the answer about existing destinations, the
// file counters. One object per save job (the front end owns it); the stop
// flags are atomic because the window thread sets them while a worker reads.
#include <atomic>
#include <cstdint>
#include <string>

namespace vantorell {

// The answers of the Replace question.
enum ExistingFileAnswer : int {
    kAnswerOverwrite = 0,
    kAnswerSkip = 1,
    kAnswerOverwriteAll = 2,
    kAnswerSkipAll = 3,      // also Cancel, which stops the job as well
    kAnswerRename = 4,
    kAnswerRenameAll = 5,
};

struct SaveJobState {
    std::atomic<bool> saveStop{false};   // Stop, Cancel, a full destination: the job ends
    std::atomic<bool> skipFile{false};   // Skip: the file being written ends
    bool silentExtract = false;          // opening a file: no question, no progress, no message
    int existingFileAnswer = kAnswerOverwrite;
    std::string replacePath;
    std::uint64_t filesDone = 0;
    std::uint64_t filesTotal = 0;
    std::uint64_t foldersDone = 0;
    std::uint64_t foldersTotal = 0;
    std::uint64_t renameCounter = 0;     // first "_dd_" number tried

    // A new save job: flags cleared, the answer back to "ask", counters 0.
    void reset() {
        saveStop = false;
        skipFile = false;
        silentExtract = false;
        existingFileAnswer = kAnswerOverwrite;
        replacePath.clear();
        filesDone = filesTotal = foldersDone = foldersTotal = 0;
    }
};

}  // namespace vantorell
