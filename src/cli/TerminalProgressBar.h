/*
 * Draws a one-line progress bar on an output stream (standard error) for the scans' progress
 * callbacks. progressRange starts a run and its clock. progressValue and counterText redraw the
 * line in place after a carriage return. statusText closes the bar line and prints its text on a
 * line of its own. finish, which the destructor also runs, ends an open bar line with a newline.
 */
#pragma once
// The progress bar of the scans on standard error: sectors done of total,
// throughput, time left; status lines on lines of their own.
#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>

#include "common/Progress.h"
#include "common/Text.h"

namespace vantorell::cli {

// The bar on standard error: sectors done of total, throughput, time left.
class TerminalProgressBar final : public ProgressSink {
public:
    explicit TerminalProgressBar(std::ostream& err) : err_(err) {}
    ~TerminalProgressBar() override { finish(); }

    void progressRange(std::uint64_t total) override {
        total_ = total;
        done_ = 0;
        start_ = std::chrono::steady_clock::now();
    }
    void progressValue(std::uint64_t done) override {
        done_ = done;
        // Forcing the draw once done reaches a non-zero total keeps the final state from being
        // dropped by the 200 ms throttle.
        draw(total_ != 0 && done >= total_);
    }
    void counterText(const std::string& text) override { counter_ = text; draw(false); }
    void totalText(const std::string& text) override { total_text_ = text; }
    void statusText(const std::string& text) override {
        // Empty or repeated status texts are ignored. The counter and total texts are cleared
        // because they belong to the step before.
        if (text.empty() || text == status_) return;
        finish();
        status_ = text;
        counter_.clear();
        total_text_.clear();
        err_ << text << '\n';
    }
    void finish() {
        if (drawn_) err_ << '\n';
        drawn_ = false;
    }

private:
    void draw(bool force) {
        const auto now = std::chrono::steady_clock::now();
        // The first draw always happens because drawn_ is false; after that, redraws come at most
        // every 200 ms unless forced.
        if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(200)) return;
        lastDraw_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double fraction = total_ ? static_cast<double>(done_) / static_cast<double>(total_) : 0.0;
        constexpr int kWidth = 30;
        const int filled = static_cast<int>(fraction * kWidth);
        std::string bar(static_cast<std::size_t>(std::clamp(filled, 0, kWidth)), '#');
        bar.resize(kWidth, ' ');
        // Time left extrapolates the elapsed rate. For example, 250 of 1000 done after 10 s gives
        // fraction 0.25, 7 of 30 cells filled, and 10 × 0.75 / 0.25 = 30 s, shown as 00:30.
        const double left = fraction > 0 ? seconds * (1 - fraction) / fraction : 0.0;
        err_ << '\r' << '[' << bar << "] ";
        if (!counter_.empty()) err_ << counter_ << ' ' << total_text_;
        // Sector counts only while sectors are read (the scans show a total text).
        if (!total_text_.empty() && seconds > 0) {
            // Each done unit counts as a 512-byte sector, so 2048 done after 1 s shows 1.0 MiB/s.
            const double mibPerSecond = static_cast<double>(done_) * 512.0 / 1048576.0 / seconds;
            err_ << Format("  %.1f MiB/s", mibPerSecond);
        }
        err_ << Format("  %02d:%02d left", static_cast<int>(left) / 60, static_cast<int>(left) % 60) << std::flush;
        drawn_ = true;
    }

    std::ostream& err_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    std::string counter_;
    std::string total_text_;
    std::string status_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace vantorell::cli
