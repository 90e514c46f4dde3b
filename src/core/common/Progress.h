#pragma once
// What a long operation tells its front end: the progress bar (a range and a
// position, or a percentage), the counter and total texts beside it, and the
// status line. The GUI forwards these through queued signals; the command line
// prints some of them; tests record them.
#include <cstdint>
#include <string>

namespace vantorell {

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // Range mode: the bar runs from 0 to total.
    virtual void progressRange(std::uint64_t /*total*/) {}
    virtual void progressValue(std::uint64_t /*done*/) {}
    // Percent mode: the bar runs from 0 to 100.
    virtual void progressPercent(int /*percent*/) {}
    virtual void counterText(const std::string& /*text*/) {}
    virtual void totalText(const std::string& /*text*/) {}
    virtual void statusText(const std::string& /*text*/) {}
};

// A sink that discards everything.
class NullProgress final : public ProgressSink {};

}  // namespace vantorell
