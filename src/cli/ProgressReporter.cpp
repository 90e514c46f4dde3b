/*
 * Shows scan progress on an error stream. ProgressReporter keeps the done and total counts, the
 * found text and the start of the current phase, and render builds one text from them. draw writes
 * that text in one of two ways: as a bar overwritten in place with carriage returns, at most once
 * per 200 ms, or as a plain line once per lineInterval_. ScanProgress turns the engines' sink
 * calls (a range, a value, a percent, a sector counter, a status text) into update, found and
 * phase calls on a reporter it holds by reference, so the reporter must outlive it.
 */
#include "ProgressReporter.h"

#include <algorithm>
#include <ostream>

#include "common/Text.h"

namespace vantorell::cli {

namespace {

// Rounds to whole seconds first. From one hour on it shows hours and minutes, otherwise minutes
// and seconds: 59.6 s rounds to 60 and shows as 01:00, while 3725 s shows as 1h02m.
std::string Duration(double seconds) {
    const auto s = static_cast<unsigned long long>(seconds + 0.5);
    if (s >= 3600) return Format("%lluh%02llum", s / 3600, s / 60 % 60);
    return Format("%02llu:%02llu", s / 60, s % 60);
}

}  // namespace

// --quiet wins over the terminal check.
ProgressReporter::Style ProgressReporter::StyleFor(const GlobalOptions& options) {
    if (options.quiet) return Style::Quiet;
    return options.errorIsTerminal ? Style::Bar : Style::Lines;
}

ProgressReporter::ProgressReporter(std::ostream& err, Style style, std::chrono::milliseconds lineInterval)
    : err_(err), style_(style), lineInterval_(lineInterval) {}

// Ends the bar's line even when the command returns early. A finish called before this writes
// nothing more here, because finish cleared drawn_.
ProgressReporter::~ProgressReporter() { finish(); }

void ProgressReporter::phase(const std::string& text) {
    phaseStart_ = Clock::now();
    // Recording done_ here makes render count the rate and time left only from units done since
    // this phase began.
    phaseStartDone_ = done_;
    line(text);
}

void ProgressReporter::update(std::uint64_t done, std::uint64_t total, std::uint64_t bytesPerUnit) {
    // A changed total, or a count that goes backwards, starts a new range. For example, 500 of
    // 1000 followed by 10 of 2000 resets the rate base to 10 units at that moment.
    if (total != total_ || done < done_) {
        // A new range: the rate starts again.
        phaseStart_ = Clock::now();
        phaseStartDone_ = done;
    }
    done_ = done;
    total_ = total;
    bytesPerUnit_ = bytesPerUnit;
    draw(false);
}

void ProgressReporter::found(const std::string& text) {
    // An unchanged text does not redraw.
    if (text == found_) return;
    found_ = text;
    draw(false);
}

void ProgressReporter::line(const std::string& text) {
    if (style_ == Style::Quiet || text.empty()) return;
    // Blanks the bar by writing spaces over every column it ever used, prints the line, then draws
    // the bar again beneath it, so the bar stays on the last line.
    if (drawn_) err_ << '\r' << std::string(drawnWidth_, ' ') << '\r';
    err_ << text << '\n';
    if (drawn_) {
        err_ << render(false);
    }
    err_ << std::flush;
}

void ProgressReporter::clear() {
    // Only a bar that is on screen is wiped. Lines and Quiet styles have nothing to take back.
    if (style_ != Style::Bar || !drawn_) return;
    err_ << '\r' << std::string(drawnWidth_, ' ') << '\r' << std::flush;
    drawn_ = false;
    everDrawn_ = false;  // drawn again at the next update
}

void ProgressReporter::finish() {
    // The bar is rendered afresh, so the final percent and rate are current. In Lines style
    // nothing is written.
    if (style_ == Style::Bar && drawn_) {
        // The bar's final state stays on screen.
        err_ << '\r' << render(false) << '\n' << std::flush;
    }
    drawn_ = false;
}

std::string ProgressReporter::render(bool forLine) const {
    std::string text;
    // Capped at 1 when done passes total, and 0 when no total is known.
    const double fraction =
        total_ ? std::min(1.0, static_cast<double>(done_) / static_cast<double>(total_)) : 0.0;
    if (!forLine) {
        constexpr int kWidth = 20;
        // The fill is truncated: 37% of the 20 columns is 7.4, which gives 7 '#' padded with 13
        // '.'.
        std::string bar(static_cast<std::size_t>(fraction * kWidth), '#');
        bar.resize(kWidth, '.');
        text = "[" + bar + "] ";
    }
    if (total_) text += Format("%3d%%", static_cast<int>(fraction * 100));
    const double seconds = std::chrono::duration<double>(Clock::now() - phaseStart_).count();
    const std::uint64_t phaseDone = done_ > phaseStartDone_ ? done_ - phaseStartDone_ : 0;
    // Throughput is shown only after 0.2 s of the phase. For example, 204800 sectors of 512 bytes
    // over 10 s is 100 MiB / 10 s = 10.0 MiB/s.
    if (bytesPerUnit_ && seconds > 0.2 && phaseDone)
        text += Format("  %.1f MiB/s",
                       static_cast<double>(phaseDone) * static_cast<double>(bytesPerUnit_) / 1048576.0 / seconds);
    if (total_ && phaseDone && done_ < total_ && seconds > 0.5) {
        // Extrapolates linearly from this phase's pace. If 300 units took 60 s and 900 remain, 60
        // * 900 / 300 = 180 s, shown as "03:00 left".
        const double left = seconds * static_cast<double>(total_ - done_) / static_cast<double>(phaseDone);
        text += "  " + Duration(left) + " left";
    }
    if (!found_.empty()) text += "  " + found_;
    return text;
}

void ProgressReporter::draw(bool force) {
    if (style_ == Style::Quiet) return;
    const auto now = Clock::now();
    if (style_ == Style::Bar) {
        // A draw within 200 ms of the last is dropped, unless it is forced or it is the first draw
        // since the bar was cleared.
        if (!force && everDrawn_ && now - lastDraw_ < std::chrono::milliseconds(200)) return;
        lastDraw_ = now;
        everDrawn_ = true;
        const std::string text = render(false);
        err_ << '\r' << text;
        // Pads with spaces so that a shorter text fully covers a longer earlier one.
        if (text.size() < drawnWidth_) err_ << std::string(drawnWidth_ - text.size(), ' ');
        err_ << std::flush;
        // The width only grows, so line and clear always blank the widest bar printed.
        drawnWidth_ = std::max(drawnWidth_, text.size());
        drawn_ = true;
        return;
    }
    // Lines: the first after one interval, then one per interval.
    if (!everDrawn_) {
        // The first call only starts the clock, so a command that ends within one interval prints
        // no progress line at all.
        everDrawn_ = true;
        lastDraw_ = now;
        return;
    }
    if (!force && now - lastDraw_ < lineInterval_) return;
    lastDraw_ = now;
    const std::string text = render(true);
    // render(true) leaves out the bar, and may be empty when there is neither a total nor a rate
    // nor a found text.
    if (!text.empty()) err_ << text << '\n' << std::flush;
}

void ScanProgress::progressRange(std::uint64_t total) {
    // Setting rangeSet_ makes counterText ignore sector counters until the next status text.
    total_ = total;
    done_ = 0;
    rangeSet_ = true;
    push();
}

void ScanProgress::progressValue(std::uint64_t done) {
    done_ = done;
    push();
}

void ScanProgress::progressPercent(int percent) {
    total_ = 100;
    // A percent is mapped onto a total of 100. sectors_ is cleared, so no throughput is shown.
    done_ = static_cast<std::uint64_t>(std::clamp(percent, 0, 100));
    sectors_ = false;
    rangeSet_ = true;
    push();
}

void ScanProgress::counterText(const std::string& text) {
    // The carving scans report the current sector only.
    if (rangeSet_ || last_ <= first_ || text.empty()) return;
    const std::uint64_t sector = ParseUint64(text);
    if (sector < first_) return;
    total_ = last_ - first_;
    // A sector past the last one is held at 100%.
    done_ = std::min(sector - first_, total_);
    sectors_ = true;
    push();
}

void ScanProgress::totalText(const std::string& text) {
    // The units are sectors when the total text names sectors or starts with "/ ".
    sectors_ = text.find("sectors") != std::string::npos || text.starts_with("/ ");
}

void ScanProgress::statusText(const std::string& text) {
    if (text.empty() || text == status_) return;
    status_ = text;
    // A new status clears rangeSet_, so the next phase can again be driven by counter text.
    rangeSet_ = false;
    reporter_.phase(statusLine_ ? statusLine_(text) : text);
}

void ScanProgress::push() {
    // The found text is fetched on every push so that the draw shows the current count.
    if (found_) reporter_.found(found_());
    // Sectors count 512 bytes each, which enables the throughput display. Other units show no
    // rate.
    reporter_.update(done_, total_, sectors_ ? 512 : 0);
}

}  // namespace vantorell::cli
