#include "ThumbnailDecoder.h"

#include <QLoggingCategory>

#include "CPicDataReader.h"

namespace vantorell::gui {

namespace {
// Enough to keep the decoder busy; the scan waits beyond it, so that a card
// full of large pictures cannot fill the memory.
constexpr std::size_t kMaxQueued = 24;
constexpr std::size_t kMaxQueuedBytes = 96u << 20;
}  // namespace

ThumbnailDecoder::ThumbnailDecoder(Deliver deliver)
    : deliver_(std::move(deliver)), thread_([this](std::stop_token stop) { Loop(stop); }) {
    // Carved pictures are often cut short or damaged: they get the
    // placeholder, and the decoders need not say so on the terminal.
    QLoggingCategory::setFilterRules("qt.gui.imageio*.warning=false");
}

ThumbnailDecoder::~ThumbnailDecoder() {
    thread_.request_stop();
    wake_.notify_all();
}

void ThumbnailDecoder::Push(QByteArray bytes, QString name, QString path) {
    std::unique_lock lock(mutex_);
    const std::uint64_t generation = generation_;
    wake_.wait(lock, thread_.get_stop_token(), [&] {
        return generation != generation_ || queue_.empty() ||
               (queue_.size() < kMaxQueued && queuedBytes_ + static_cast<std::size_t>(bytes.size()) <= kMaxQueuedBytes);
    });
    if (generation != generation_ || thread_.get_stop_token().stop_requested()) return;  // cleared meanwhile
    queuedBytes_ += static_cast<std::size_t>(bytes.size());
    queue_.push_back(Job{std::move(bytes), std::move(name), std::move(path), generation});
    wake_.notify_all();
}

void ThumbnailDecoder::Clear() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    queuedBytes_ = 0;
    ++generation_;
    wake_.notify_all();
}

std::uint64_t ThumbnailDecoder::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool ThumbnailDecoder::idle() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() && !busy_;
}

void ThumbnailDecoder::Loop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (wake_.wait(lock, stop, [this] { return !queue_.empty(); })) {
        Job job = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= static_cast<std::size_t>(job.bytes.size());
        busy_ = true;
        wake_.notify_all();  // room for the scan
        lock.unlock();
        Thumbnail thumbnail{MakeThumbnail(job.bytes), job.name, job.path, job.generation};
        job.bytes = QByteArray();
        deliver_(std::move(thumbnail));
        lock.lock();
        busy_ = false;
    }
}

}  // namespace vantorell::gui
