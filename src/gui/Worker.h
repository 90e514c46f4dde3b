#pragma once
// A worker thread of a window: runs one body with a stop token, tells the
// window on its own thread when it has finished, and is stopped cooperatively
// when the window goes away. Workers never touch widgets; they post to the
// window through queued calls.
#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

class QObject;

namespace vantorell::gui {

class Worker {
public:
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { stopAndWait(); }

    // Starts body on a new thread; onFinished runs afterwards on the thread of
    // context (dropped when context is gone). Refused while one runs.
    bool start(QObject* context, std::function<void(std::stop_token)> body,
               std::function<void()> onFinished = {});
    [[nodiscard]] bool running() const { return running_ && !finished_->load(); }
    void requestStop() { stop_.request_stop(); }
    // Asks the body to stop and waits for it, still delivering the queued
    // calls that the body may be blocked on (a question shown from a worker).
    void stopAndWait();

private:
    std::stop_source stop_;
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(true);
    // Set when the owner waits for the body: its finish call is then dropped.
    std::shared_ptr<std::atomic<bool>> abandoned_ = std::make_shared<std::atomic<bool>>(false);
    bool running_ = false;
};

}  // namespace vantorell::gui
