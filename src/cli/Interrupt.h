#pragma once
// Ctrl-C on the command line: while an InterruptWatcher lives, the first
// Ctrl-C calls onInterrupt (on a watcher thread, outside the signal handler)
// so the running job can stop cleanly; a second Ctrl-C ends the program.
// Nothing is ever written to the source, so ending at once is always safe.
#include <functional>
#include <thread>

namespace vantorell::cli {

class InterruptWatcher {
public:
    explicit InterruptWatcher(std::function<void()> onInterrupt);
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

private:
    void (*previous_)(int);
    std::jthread watcher_;
};

}  // namespace vantorell::cli
