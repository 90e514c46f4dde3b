/*
 * Runs a window's background body on a std::thread and sends its completion back to the window's
 * thread. start and stopAndWait share the finished and abandoned flags through shared_ptrs, so
 * each run's thread keeps its own flags. The finish callback is posted as a queued call and reads
 * abandoned when it is delivered, so a run the owner stopped never calls back.
 */
#include "Worker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace vantorell::gui {

bool Worker::start(QObject* context, std::function<void(std::stop_token)> body, std::function<void()> onFinished) {
    if (running()) return false;
    // A previous, finished thread must be joined before thread_ is reassigned; assigning to a
    // joinable std::thread terminates the program.
    if (thread_.joinable()) thread_.join();
    stop_ = std::stop_source();
    finished_ = std::make_shared<std::atomic<bool>>(false);
    abandoned_ = std::make_shared<std::atomic<bool>>(false);
    running_ = true;
    auto abandoned = abandoned_;
    QPointer<QObject> receiver(context);
    auto finished = finished_;
    auto token = stop_.get_token();
    thread_ = std::thread([body = std::move(body), onFinished = std::move(onFinished), receiver, finished, abandoned, token] {
        body(token);
        finished->store(true);
        if (receiver && onFinished) {
            QMetaObject::invokeMethod(
                receiver.data(),
                [onFinished, abandoned] {
                    if (!abandoned->load()) onFinished();
                },
                Qt::QueuedConnection);
        }
    });
    return true;
}

void Worker::stopAndWait() {
    if (!thread_.joinable()) return;
    stop_.request_stop();
    abandoned_->store(true);
    while (!finished_->load()) {
        // On the GUI thread, events keep being processed so the queued calls a blocked body waits
        // on still arrive; without this both threads would wait forever.
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        else
            std::this_thread::yield();
    }
    thread_.join();
    running_ = false;
}

}  // namespace vantorell::gui
