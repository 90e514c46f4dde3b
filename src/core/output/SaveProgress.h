#pragma once
// The saving window's progress: the file bar (range or percent mode) with its
// byte text, the total-files bar with its count text, the folder count, and
// the file name and path texts. A front end implements SaveProgressSink; the
// extractors talk to it only through SaveMeter, which applies the rules of
// the bars and texts and stays quiet while a file is opened silently.
#include <cstdint>
#include <string>

#include "common/Progress.h"

namespace vantorell {

// The file bar uses ProgressSink's progressRange/progressValue (range mode)
// and progressPercent (percent mode); the byte text is counterText and the
// count text totalText.
class SaveProgressSink : public ProgressSink {
public:
    virtual void fileNameText(const std::string& /*text*/) {}
    virtual void filePathText(const std::string& /*text*/) {}
    virtual void totalFilesRange(std::uint64_t /*total*/) {}
    virtual void totalFilesValue(std::uint64_t /*done*/) {}
    virtual void folderCountText(const std::string& /*text*/) {}
};

// Above this byte count the file bar runs in percent mode.
constexpr std::uint64_t kPercentModeThreshold = 2147483646;
// Paths longer than this are shown with " /" for every "/" so they can wrap.
constexpr std::size_t kWrapPathLength = 70;

// "4096 / 10240 Bytes".
std::string ByteText(std::uint64_t done, std::uint64_t total);
// "3 / 10", the first clamped to the second.
std::string CountText(std::uint64_t done, std::uint64_t total);
// The destination as shown: unchanged up to 70 characters, else every "/"
// preceded by a blank.
std::string PathText(const std::string& path);

class SaveMeter {
public:
    // sink may be null (no saving window): then nothing is reported.
    explicit SaveMeter(SaveProgressSink* sink, bool silent = false) : sink_(silent ? nullptr : sink) {}

    [[nodiscard]] bool active() const { return sink_ != nullptr; }
    // Position 0; percent mode above the threshold, else 0 to total by step.
    void setFileRange(std::uint64_t total, std::uint64_t step);
    // One step (range mode) or done * 100 / total when it grew (percent mode).
    void stepFile(std::uint64_t done, std::uint64_t total);
    // The bar at its end.
    void finishFile();
    void bytes(std::uint64_t done, std::uint64_t total);
    void count(std::uint64_t done, std::uint64_t total);
    void folders(std::uint64_t done, std::uint64_t total);
    void name(const std::string& text);
    void path(const std::string& destination);
    void totalFiles(std::uint64_t done, std::uint64_t total);

private:
    SaveProgressSink* sink_;
    bool percentMode_ = false;
    std::uint64_t step_ = 1;
    std::uint64_t total_ = 0;
    std::uint64_t position_ = 0;
    int percent_ = 0;
};

}  // namespace vantorell
