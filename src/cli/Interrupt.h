#pragma once
// Ctrl-C on the command line: while an InterruptWatcher lives, the first
// Ctrl-C calls onInterrupt (on a watcher thread, outside the signal handler)
// so the running job can stop cleanly; a second Ctrl-C ends the program.
// Nothing is ever written to the source, so ending at once is always safe.
#include <functional>
#include <stop_token>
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

// The one stop of a whole command: while it lives, Ctrl-C asks it, and every
// phase of the command (scan, listing, saving) takes its token.
class CommandStop {
public:
    CommandStop() : watcher_([this] { source_.request_stop(); }) {}
    [[nodiscard]] std::stop_token token() const { return source_.get_token(); }
    [[nodiscard]] const std::stop_source& source() const { return source_; }
    [[nodiscard]] bool requested() const { return source_.stop_requested(); }

private:
    std::stop_source source_;
    InterruptWatcher watcher_;
};

}  // namespace vantorell::cli
