#include "carving/CarvedFileQueue.h"

#include <utility>

namespace vantorell {

CarvedFileQueue::CarvedFileQueue() : thread_([this](std::stop_token stop) { loop(stop); }) {}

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
    if (!writer) return;
    CarvedFileWriter* file = writer.get();
    push({Kind::Discard, file, std::move(writer), nullptr, 0, false});
}

std::uint64_t CarvedFileQueue::completed() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

void CarvedFileQueue::waitFor(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    done_.wait(lock, [&] { return completed_ >= count; });
    waiting_ = false;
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
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
    if (idle_) wake_.notify_one();
}

void CarvedFileQueue::loop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    std::deque<Command> batch;
    for (;;) {
        idle_ = true;
        if (!wake_.wait(lock, stop, [this] { return !commands_.empty(); })) return;
        idle_ = false;
        batch.swap(commands_);
        lock.unlock();
        for (Command& command : batch) {
            run(command);
            lock.lock();
            ++completed_;
            if (waiting_) done_.notify_one();
            lock.unlock();
        }
        batch.clear();
        lock.lock();
    }
}

void CarvedFileQueue::run(Command& command) {
    Status status = Ok();
    bool failed = false;
    {
        std::lock_guard lock(mutex_);
        failed = failure_.has_value();
    }
    if (failed) {
        // After a failure nothing more is written: every file is removed.
        if (command.owned) command.owned->discard();
        if (command.kind == Kind::Close) {
            std::lock_guard lock(mutex_);
            closed_.push_back(false);
        }
        command.owned.reset();
        return;
    }
    switch (command.kind) {
        case Kind::Append:
            status = command.writer->append(command.data, static_cast<std::size_t>(command.bytes), command.last);
            break;
        case Kind::Truncate: status = command.writer->truncate(command.bytes); break;
        case Kind::Close: status = command.writer->close(); break;
        case Kind::Discard: command.writer->discard(); break;
    }
    command.owned.reset();
    std::lock_guard lock(mutex_);
    if (command.kind == Kind::Close) closed_.push_back(status.ok());
    if (!status) failure_ = status.error();
}

}  // namespace vantorell
