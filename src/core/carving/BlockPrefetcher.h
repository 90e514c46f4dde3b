#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "storage/DirectReader.h"

namespace vantorell {

// Reads the next block on a thread of its own while the current one is
// scanned, so that the device is never idle during the scan and the writes.
class BlockPrefetcher {
public:
    explicit BlockPrefetcher(DirectReader& reader)
        : reader_(reader), thread_([this](std::stop_token stop) { loop(stop); }) {}
    ~BlockPrefetcher() { drain(); }

    void start(std::uint64_t sector, unsigned char* buffer) {
        std::lock_guard lock(mutex_);
        sector_ = sector;
        buffer_ = buffer;
        state_ = State::Requested;
        wake_.notify_all();
    }
    // The result of the read started last.
    std::optional<std::size_t> wait() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return state_ == State::Done; });
        state_ = State::Idle;
        return result_;
    }
    // Waits for a read in flight, if any, and forgets it.
    void drain() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return state_ != State::Requested; });
        state_ = State::Idle;
    }

private:
    enum class State { Idle, Requested, Done };

    void loop(std::stop_token stop);

    DirectReader& reader_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    State state_ = State::Idle;
    std::uint64_t sector_ = 0;
    unsigned char* buffer_ = nullptr;
    std::optional<std::size_t> result_;
    std::jthread thread_;  // last: stopped and joined first
};

}  // namespace vantorell
