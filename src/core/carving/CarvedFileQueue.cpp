/*
 * Runs the queue's writer thread. The pass's thread stages commands without locking, and flush()
 * or waitFor() moves them under the mutex into commands_. loop() takes them all at once and runs
 * them with the lock released, keeping progress, close outcomes and the first failure in the
 * thread's own fields. publish() copies these to the shared fields and wakes a waiting waitFor().
 */
#include "carving/CarvedFileQueue.h"

#include <utility>

namespace vantorell {

CarvedFileQueue::CarvedFileQueue() : thread_([this](std::stop_token stop) { loop(stop); }) {}

// drain() hands over and waits for everything queued; the thread is then stopped and joined when
// its member is destroyed.
CarvedFileQueue::~CarvedFileQueue() { drain(); }

void CarvedFileQueue::append(CarvedFileWriter& writer, const unsigned char* data, std::size_t bytes, bool last) {
    push({Kind::Append, &writer, nullptr, data, bytes, last});
}

void CarvedFileQueue::truncate(CarvedFileWriter& writer, std::uint64_t bytes) {
    push({Kind::Truncate, &writer, nullptr, nullptr, bytes, false});
}

void CarvedFileQueue::close(std::unique_ptr<CarvedFileWriter> writer) {
    CarvedFileWriter* file = writer.get();
    push({Kind::Close, file, std::move(writer), nullptr, 0, false});
}

void CarvedFileQueue::discard(std::unique_ptr<CarvedFileWriter> writer) {
    // A null writer queues nothing, so submitted() does not grow.
    if (!writer) return;
    CarvedFileWriter* file = writer.get();
    push({Kind::Discard, file, std::move(writer), nullptr, 0, false});
}

std::uint64_t CarvedFileQueue::completed() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

void CarvedFileQueue::flush() { handOver(false); }

void CarvedFileQueue::waitFor(std::uint64_t count) {
    {
        std::lock_guard lock(mutex_);
        if (completed_ >= count) return;
    }
    // Wakes the thread even when fewer than kWakeBatches batches are waiting.
    handOver(true);
    std::unique_lock lock(mutex_);
    // Set under the lock so publish() knows to notify; 0 means nobody waits.
    waitingFor_ = count;
    done_.wait(lock, [&] { return completed_ >= count; });
    waitingFor_ = 0;
}

std::vector<bool> CarvedFileQueue::takeClosed() {
    std::lock_guard lock(mutex_);
    return std::exchange(closed_, {});
}

std::optional<Error> CarvedFileQueue::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void CarvedFileQueue::push(Command command) {
    ++submitted_;
    staged_.push_back(std::move(command));
}

// The thread is woken after the lock is let go: woken under it, it would
// only wait for the lock.
void CarvedFileQueue::handOver(bool wake) {
    if (staged_.empty() && !wake) return;
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        if (!staged_.empty()) {
            for (Command& command : staged_) commands_.push_back(std::move(command));
            staged_.clear();
            ++batches_;
        }
        // Only an idle thread needs waking; a busy one finds the new commands when it next checks
        // commands_.
        notify = idle_ && !commands_.empty() && (wake || batches_ >= kWakeBatches);
    }
    if (notify) wake_.notify_one();
}

void CarvedFileQueue::loop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    std::deque<Command> batch;
    for (;;) {
        idle_ = true;
        // Returns false only when a stop is requested and no commands are waiting, which ends the
        // thread.
        if (!wake_.wait(lock, stop, [this] { return !commands_.empty(); })) return;
        idle_ = false;
        batch.swap(commands_);
        batches_ = 0;
        lock.unlock();
        for (Command& command : batch) {
            run(command);
            // Example: 40 commands publish after the 16th and 32nd, then the last 8 after the
            // loop.
            if (++doneHere_ == kPublishEvery) publish();
        }
        publish();
        batch.clear();
        lock.lock();
    }
}

void CarvedFileQueue::publish() {
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        completed_ += std::exchange(doneHere_, 0);
        closed_.insert(closed_.end(), closedHere_.begin(), closedHere_.end());
        if (failureHere_ && !failure_) failure_ = failureHere_;
        notify = waitingFor_ != 0 && completed_ >= waitingFor_;
    }
    closedHere_.clear();
    if (notify) done_.notify_one();
}

void CarvedFileQueue::run(Command& command) {
    if (failureHere_) {
        // After a failure nothing more is written: every file is removed.
        if (command.owned) command.owned->discard();
        // A close still records false, so takeClosed() keeps one outcome per close, in order.
        if (command.kind == Kind::Close) closedHere_.push_back(false);
        command.owned.reset();
        return;
    }
    Status status = Ok();
    switch (command.kind) {
        case Kind::Append:
            status = command.writer->append(command.data, static_cast<std::size_t>(command.bytes), command.last);
            break;
        case Kind::Truncate: status = command.writer->truncate(command.bytes); break;
        case Kind::Close: status = command.writer->close(); break;
        case Kind::Discard: command.writer->discard(); break;
    }
    // The writer of a Close or Discard is freed here, on the thread, after its last command.
    command.owned.reset();
    if (command.kind == Kind::Close) closedHere_.push_back(status.ok());
    if (!status) failureHere_ = status.error();
}

}  // namespace vantorell
