/*
 * Runs the prefetcher's thread: it sleeps until start() requests a read, reads one carving block
 * with the lock released, then posts the result and wakes wait().
 */
#include "carving/BlockPrefetcher.h"

namespace vantorell {

void BlockPrefetcher::loop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (wake_.wait(lock, stop, [this] { return state_ == State::Requested; })) {
        const std::uint64_t sector = sector_;
        unsigned char* buffer = buffer_;
        lock.unlock();
        const auto got = reader_.read(sector, buffer, kCarvingBlockBytes);
        lock.lock();
        result_ = got;
        state_ = State::Done;
        wake_.notify_all();
    }
}

}  // namespace vantorell
