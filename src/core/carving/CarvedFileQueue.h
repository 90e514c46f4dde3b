#pragma once
// The writer thread of a carving pass. The pass reads and scans the medium on
// its own thread and hands the bytes of its carved files here, where they are
// written (the page cache's share of a pass that writes most of what it reads
// is about half its time), so that both go on at once.
//
// Files are created by the pass itself (their names depend on what is on disk
// already); from then on everything done to a file goes through the queue, in
// the order it was queued. The bytes of an append are not copied: they stay
// where they are (a block of the pass) until `completed()` has passed the
// `submitted()` count taken after the append.
//
// Commands are handed over in batches (a block's worth at flush()), and the
// thread is woken only for several batches at a time, or when the pass waits
// for it: every wake-up of a thread costs about as much as writing a block.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "carving/CarvedOutput.h"
#include "common/Result.h"

namespace vantorell {

class CarvedFileQueue {
public:
    CarvedFileQueue();
    CarvedFileQueue(const CarvedFileQueue&) = delete;
    CarvedFileQueue& operator=(const CarvedFileQueue&) = delete;
    // Does what is queued (files queued for closing are closed), then ends the thread.
    ~CarvedFileQueue();

    // `writer` stays alive until its close() or discard() has been queued.
    void append(CarvedFileWriter& writer, const unsigned char* data, std::size_t bytes, bool last);
    void truncate(CarvedFileWriter& writer, std::uint64_t bytes);
    // Closes the file; whether it stayed on disk comes back from takeClosed(),
    // in the order of the closes.
    void close(std::unique_ptr<CarvedFileWriter> writer);
    // Closes and removes the file.
    void discard(std::unique_ptr<CarvedFileWriter> writer);

    // Commands queued so far, and done so far (done in the order queued).
    [[nodiscard]] std::uint64_t submitted() const { return submitted_; }
    [[nodiscard]] std::uint64_t completed() const;
    // Hands the commands queued since the last flush to the thread.
    void flush();
    // Waits until the first `count` commands are done (handing them over first).
    void waitFor(std::uint64_t count);
    void drain() { waitFor(submitted_); }

    // The outcomes of the closes done since the last call, oldest first:
    // true for a file written whole and closed.
    std::vector<bool> takeClosed();
    // The first failure to save. From it on every file still open or queued
    // is removed instead of written, as if the pass had stopped right there.
    [[nodiscard]] std::optional<Error> failure() const;

private:
    enum class Kind { Append, Truncate, Close, Discard };
    struct Command {
        Kind kind;
        CarvedFileWriter* writer = nullptr;
        std::unique_ptr<CarvedFileWriter> owned;  // Close, Discard
        const unsigned char* data = nullptr;
        std::uint64_t bytes = 0;                  // Append: length; Truncate: new size
        bool last = false;
    };

    void push(Command command);
    void handOver(bool wake);
    void loop(std::stop_token stop);
    void run(Command& command);
    void publish();

    static constexpr std::size_t kWakeBatches = 4;
    // The thread tells what it has done every this many commands (and when
    // it runs out of them), not at every command.
    static constexpr std::size_t kPublishEvery = 16;

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;  // the thread: commands are waiting
    std::condition_variable done_;      // waitFor(): commands were done
    std::deque<Command> commands_;
    std::deque<Command> staged_;        // the pass's thread only: not handed over yet
    std::uint64_t submitted_ = 0;       // the pass's thread only
    std::uint64_t completed_ = 0;
    std::size_t batches_ = 0;           // handed over since the thread last took commands
    bool idle_ = true;                  // the thread waits for commands
    std::uint64_t waitingFor_ = 0;      // waitFor() waits for this many commands (0: nobody waits)
    std::vector<bool> closed_;
    std::optional<Error> failure_;
    // The thread's own, told at publish().
    std::uint64_t doneHere_ = 0;
    std::vector<bool> closedHere_;
    std::optional<Error> failureHere_;
    std::jthread thread_;  // last: stopped and joined first
};

}  // namespace vantorell
