/*
 * Turns the save job's byte, file and folder counts and destination paths into the texts and bar
 * positions of a SaveProgressSink; SaveMeter keeps the file bar's mode and position from
 * setFileRange through the stepFile calls to finishFile, and each method does nothing when it has
 * no sink or is silent.
 */
#include "output/SaveProgress.h"

#include "common/Text.h"

namespace vantorell {
namespace {

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so a two-byte "é" counts once
// and the wrap limit is in characters, not bytes.
std::size_t Utf8Length(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace

std::string ByteText(std::uint64_t done, std::uint64_t total) {
    return Format("%llu / %llu Bytes", static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
}

std::string CountText(std::uint64_t done, std::uint64_t total) {
    if (done > total) done = total;
    return Format("%llu / %llu", static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
}

std::string PathText(const std::string& path) {
    // A long path gets a blank before every "/" so the window can break it there.
    if (Utf8Length(path) <= kWrapPathLength) return path;
    std::string wrapped;
    wrapped.reserve(path.size() + path.size() / 8);
    for (char c : path) {
        if (c == '/') wrapped += " /";
        else wrapped += c;
    }
    return wrapped;
}

void SaveMeter::setFileRange(std::uint64_t total, std::uint64_t step) {
    if (!sink_) return;
    // Totals above the threshold give a fixed 0..100 range, so huge byte counts never reach the
    // sink as a range.
    percentMode_ = total > kPercentModeThreshold;
    total_ = percentMode_ ? 100 : total;
    step_ = percentMode_ ? 1 : (step ? step : 1);
    position_ = 0;
    percent_ = 0;
    if (percentMode_) {
        sink_->progressRange(100);
        sink_->progressPercent(0);
    } else {
        sink_->progressRange(total);
    }
    sink_->progressValue(0);
}

void SaveMeter::stepFile(std::uint64_t done, std::uint64_t total) {
    if (!sink_) return;
    if (percentMode_) {
        if (total == 0) return;
        // The 128-bit product keeps done * 100 from overflowing: 1,073,741,824 of 4,294,967,296
        // bytes gives 25. The percent only moves forward and is capped at 100.
        const int percent = static_cast<int>(static_cast<unsigned __int128>(done) * 100 / total);
        if (percent > percent_) {
            percent_ = percent > 100 ? 100 : percent;
            sink_->progressPercent(percent_);
        }
        return;
    }
    // One step per chunk; the extractors read several chunks at once, so the
    // position follows the bytes done.
    position_ = done > total_ ? total_ : done;
    sink_->progressValue(position_);
}

void SaveMeter::finishFile() {
    if (!sink_) return;
    if (percentMode_) {
        percent_ = 100;
        sink_->progressPercent(100);
    } else {
        position_ = total_;
        sink_->progressValue(total_);
    }
}

void SaveMeter::bytes(std::uint64_t done, std::uint64_t total) {
    if (sink_) sink_->counterText(ByteText(done, total));
}

void SaveMeter::count(std::uint64_t done, std::uint64_t total) {
    if (sink_) sink_->totalText(CountText(done, total));
}

void SaveMeter::folders(std::uint64_t done, std::uint64_t total) {
    if (sink_) sink_->folderCountText(CountText(done, total));
}

void SaveMeter::name(const std::string& text) {
    if (sink_) sink_->fileNameText(text);
}

void SaveMeter::path(const std::string& destination) {
    if (sink_) sink_->filePathText(PathText(destination));
}

// The done value is clamped so the total-files bar never passes its range.
void SaveMeter::totalFiles(std::uint64_t done, std::uint64_t total) {
    if (!sink_) return;
    sink_->totalFilesRange(total);
    sink_->totalFilesValue(done > total ? total : done);
}

}  // namespace vantorell
