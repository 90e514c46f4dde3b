#pragma once
// Turns carved pictures into thumbnails on a thread of its own, so that
// neither the scan nor the window waits for the decoding. The scan hands the
// bytes over (it waits only while many pictures are queued); each thumbnail
// is handed to `deliver` on the decoder's thread, which posts it on.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vantorell::gui {

struct Thumbnail {
    QImage image;
    QString name;
    QString path;  // where the picture was saved
    std::uint64_t generation = 0;
};

class ThumbnailDecoder {
public:
    using Deliver = std::function<void(Thumbnail)>;
    explicit ThumbnailDecoder(Deliver deliver);
    ~ThumbnailDecoder();
    ThumbnailDecoder(const ThumbnailDecoder&) = delete;
    ThumbnailDecoder& operator=(const ThumbnailDecoder&) = delete;

    // Queues a picture; waits while the queue is full.
    void Push(QByteArray bytes, QString name, QString path);
    // Drops the queued pictures; what is being decoded now comes out with
    // the old generation, which the receiver ignores.
    void Clear();
    [[nodiscard]] std::uint64_t generation() const;
    // True when nothing is queued or being decoded.
    [[nodiscard]] bool idle() const;

private:
    struct Job {
        QByteArray bytes;
        QString name;
        QString path;
        std::uint64_t generation;
    };
    void Loop(std::stop_token stop);

    Deliver deliver_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Job> queue_;
    std::size_t queuedBytes_ = 0;
    bool busy_ = false;
    std::uint64_t generation_ = 1;
    std::jthread thread_;  // last: stopped and joined first
};

}  // namespace vantorell::gui
