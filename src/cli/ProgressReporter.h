#pragma once
// Progress of a long command on standard error, in one of three styles: a bar
// redrawn in place when standard error is a terminal (percent, throughput,
// time left, what was found so far); one plain line every few seconds
// otherwise, so a log file gets no carriage returns; nothing with --quiet.
// Status lines of the engines ("Searching Lost Directories. Please wait...")
// are printed as lines in the first two styles.
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "CliContext.h"
#include "common/Progress.h"

namespace vantorell::cli {

class ProgressReporter {
public:
    enum class Style { Bar, Lines, Quiet };
    // Quiet with --quiet, a bar on a terminal, else lines.
    static Style StyleFor(const GlobalOptions& options);

    ProgressReporter(std::ostream& err, Style style,
                     std::chrono::milliseconds lineInterval = std::chrono::seconds(5));
    ~ProgressReporter();
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    // A status line; the rate and time left start again from here.
    void phase(const std::string& text);
    // done of total units; bytesPerUnit gives the throughput (0: none shown).
    void update(std::uint64_t done, std::uint64_t total, std::uint64_t bytesPerUnit = 0);
    // What was found so far ("12 files found"); shown beside the bar.
    void found(const std::string& text);
    // A line of its own (a file saved, a warning), without breaking the bar.
    void line(const std::string& text);
    // Takes the bar off its line, so that another line (standard output on
    // the same terminal) starts on a clean one; the next update draws it again.
    void clear();
    // Ends the bar's line.
    void finish();
    Style style() const { return style_; }

private:
    using Clock = std::chrono::steady_clock;
    std::string render(bool forLine) const;
    void draw(bool force);

    std::ostream& err_;
    Style style_;
    std::chrono::milliseconds lineInterval_;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t bytesPerUnit_ = 0;
    std::uint64_t phaseStartDone_ = 0;
    std::string found_;
    bool drawn_ = false;          // a bar is on the screen
    std::size_t drawnWidth_ = 0;
    Clock::time_point phaseStart_ = Clock::now();
    Clock::time_point lastDraw_{};
    bool everDrawn_ = false;
};

// The engines' ProgressSink over a reporter: a range and value (or percent)
// move the bar; on a scan whose total text names sectors the units are
// sectors and the throughput is shown; a numeric counter between the given
// first and last sector (the carving scans report only that) moves it too.
class ScanProgress final : public ProgressSink {
public:
    explicit ScanProgress(ProgressReporter& reporter, std::uint64_t firstSector = 0, std::uint64_t lastSector = 0)
        : reporter_(reporter), first_(firstSector), last_(lastSector) {}
    // Called on every update for the "found" text (carved files, folders).
    void setFoundText(std::function<std::string()> found) { found_ = std::move(found); }
    // Turns a status text into the phase line shown ("pass 1/2: ...").
    void setStatusLine(std::function<std::string(const std::string&)> line) { statusLine_ = std::move(line); }

    void progressRange(std::uint64_t total) override;
    void progressValue(std::uint64_t done) override;
    void progressPercent(int percent) override;
    void counterText(const std::string& text) override;
    void totalText(const std::string& text) override;
    void statusText(const std::string& text) override;

private:
    void push();

    ProgressReporter& reporter_;
    std::uint64_t first_;
    std::uint64_t last_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    bool sectors_ = false;
    bool rangeSet_ = false;
    std::string status_;
    std::function<std::string()> found_;
    std::function<std::string(const std::string&)> statusLine_;
};

}  // namespace vantorell::cli
