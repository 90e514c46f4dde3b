/*
 * Reports errors on standard error and formats dates and scan ranges for output. Each date
 * function fills a std::tm and hands it to Iso, which adds an optional zone suffix.
 */
#include "CliOutput.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace vantorell::cli {
namespace {
std::string Iso(const std::tm& parts, const char* suffix) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, suffix);
    return text;
}
}  // namespace

int ReportError(std::ostream& err, bool json, int exitCode, const std::string& message) {
    if (json) {
        err << nlohmann::json{{"error", {{"message", message}, {"exitCode", exitCode}}}}.dump() << '\n';
    } else {
        // A newline is added only when the message lacks one, so multi-line messages end once.
        err << message << (message.ends_with('\n') ? "" : "\n");
    }
    // Flushed so the message is out before the caller returns the exit code.
    err.flush();
    return exitCode;
}

int ReportError(CliContext& context, int exitCode, const std::string& message) {
    return ReportError(context.err, context.jsonOutput(), exitCode, message);
}

// Bits 0-4 are the day, 5-8 the month, 9-15 years since 1980: date 22692 with time 20960 gives
// "2024-05-04T10:15:00".
std::string FatIso(std::uint16_t date, std::uint16_t time) {
    const int day = date & 31;
    const int month = (date >> 5) & 15;
    // A zero date word has day 0, so it gives an empty string.
    if (day < 1 || month < 1 || month > 12) return {};
    std::tm parts{};
    parts.tm_year = 80 + (date >> 9);
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = (time >> 11) & 31;
    parts.tm_min = (time >> 5) & 63;
    // FAT keeps seconds in two-second units, so the result is always even.
    parts.tm_sec = (time & 31) * 2;
    return Iso(parts, "");
}

std::string IsoLocal(std::time_t when) {
    std::tm parts{};
    // A failed conversion gives an empty string rather than a date.
    if (!localtime_r(&when, &parts)) return {};
    return Iso(parts, "");
}

std::string IsoUtc(std::time_t when) {
    std::tm parts{};
    if (!gmtime_r(&when, &parts)) return {};
    return Iso(parts, "Z");
}

std::string ExamplesFooter(const std::vector<std::string>& lines) {
    std::string text = "\nExamples:\n";
    for (const auto& line : lines) text += "  " + line + "\n";
    return text;
}

nlohmann::json UnreadableJson(const UnreadableSectors& unreadable) {
    nlohmann::json ranges = nlohmann::json::array();
    for (const auto& range : unreadable.ranges()) ranges.push_back({{"first", range.first}, {"count", range.count}});
    return ranges;
}

}  // namespace vantorell::cli
