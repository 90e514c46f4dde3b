#pragma once
// The state that a save job shares with the extractors and with the Replace
// question: the job's stop source, the Skip flag, the answer about existing
// destinations, the file counters. One object per save job (the front end
// owns it); Stop and Skip come from the window thread while a worker reads.
#include <atomic>
#include <cstdint>
#include <stop_token>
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
    // Stop, Cancel, a full destination: the job ends. RunSaveJob forwards
    // the stop of its worker (or of the whole command) here as well.
    std::stop_source stop;
    std::atomic<bool> skipFile{false};   // Skip: the file being written ends
    bool silentExtract = false;          // opening a file: no question, no progress, no message
    int existingFileAnswer = kAnswerOverwrite;
    std::string replacePath;
    std::uint64_t filesDone = 0;
    std::uint64_t filesTotal = 0;
    std::uint64_t foldersDone = 0;
    std::uint64_t foldersTotal = 0;
    std::uint64_t renameCounter = 0;     // first "_dd_" number tried
    // The folder the job saves into: nothing below it is reached through a
    // symbolic link (empty: each file's own folder).
    std::string destinationRoot;

    void requestStop() { stop.request_stop(); }
    [[nodiscard]] bool stopRequested() const { return stop.stop_requested(); }
    [[nodiscard]] std::stop_token stopToken() const { return stop.get_token(); }

    // A new save job: a fresh stop source, Skip cleared, the answer back to
    // "ask", counters 0. The owner calls it before the job's worker starts
    // (the stop source is not replaced while another thread may use it).
    void reset() {
        stop = std::stop_source();
        restart();
    }

    // The same as reset but for the stop source: a stop asked for before the
    // worker got going still ends the job.
    void restart() {
        skipFile = false;
        silentExtract = false;
        existingFileAnswer = kAnswerOverwrite;
        replacePath.clear();
        filesDone = filesTotal = foldersDone = foldersTotal = 0;
    }
};

}  // namespace vantorell
