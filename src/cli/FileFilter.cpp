/*
 * Turns the file-choosing options into tests. define binds each option to a raw text or list.
 * parse must then run after the command line is read: it converts the texts into a size, two local
 * timestamps and normalized extensions. active, matches and describe look only at these converted
 * fields. matches applies every criterion that was set, and ParseByteSize and ParseLocalDate give
 * no value for text they cannot read.
 */
#include "FileFilter.h"

#include <cctype>
#include <cmath>
#include <ctime>

#include "common/Text.h"

namespace vantorell::cli {

// Strips one unit suffix, then one multiplier letter, then requires digits with at most one dot.
// "2MiB" becomes "2m" with factor 1048576, giving 2097152, and "1.5G" gives 1610612736. A fraction
// of a byte is cut off. Anything above 1.8e19 is refused because it would not fit in 64 bits.
std::optional<std::uint64_t> ParseByteSize(const std::string& given) {
    std::string text = ToLower(Trim(given));
    if (text.ends_with("ib")) text.resize(text.size() - 2);
    else if (text.ends_with('b')) text.pop_back();
    if (text.empty()) return std::nullopt;
    double factor = 1;
    switch (text.back()) {
        case 'k': factor = 1024.0; break;
        case 'm': factor = 1024.0 * 1024; break;
        case 'g': factor = 1024.0 * 1024 * 1024; break;
        case 't': factor = 1024.0 * 1024 * 1024 * 1024; break;
        default: break;
    }
    if (factor != 1) text.pop_back();
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(text.begin(), text.end(), '.') > 1 || text == ".")
        return std::nullopt;
    const double value = std::stod(text) * factor;
    if (!std::isfinite(value) || value > 1.8e19) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

std::optional<std::int64_t> ParseLocalDate(const std::string& given) {
    const std::string text = Trim(given);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = 0;
    int used = 0;
    // %n records how many characters the date used and is not counted in the return value. So
    // fields is 3 for a bare date, 4 when only a separator follows, and 5 or more with a time;
    // minutes and seconds left out stay 0.
    const int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d%n%c%2d:%2d:%2d", &year, &month, &day, &used,
                                   &separator, &hour, &minute, &second);
    if (fields < 3) return std::nullopt;
    // A bare date must be the whole text, so "2024-05-04x" is refused.
    if (fields == 3 && static_cast<std::size_t>(used) != text.size()) return std::nullopt;
    if (fields > 3 && (separator != 'T' && separator != ' ')) return std::nullopt;
    if (fields == 4) return std::nullopt;  // a separator without a time
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 || year < 1900)
        return std::nullopt;
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // -1 lets mktime decide whether summer time applies at that local moment.
    parts.tm_isdst = -1;
    const std::time_t when = std::mktime(&parts);
    if (when == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(when);
}

void FileFilter::define(CLI::App& sub) {
    sub.add_flag("--deleted-only", deletedOnly_, "Only deleted files")->group("Choosing files");
    sub.add_option("--types", types_, "Only these extensions, case-insensitive (jpg,png,mp4)")
        ->delimiter(',')
        ->group("Choosing files");
    sub.add_option("--min-size", minSizeText_, "Only files of at least this size (4096, 100k, 2M)")
        ->group("Choosing files");
    sub.add_option("--newer", newerText_, "Only files dated on or after this day or time (2024-05-01, 2024-05-01T10:00)")
        ->group("Choosing files");
    sub.add_option("--older", olderText_, "Only files dated before this day or time")->group("Choosing files");
}

Status FileFilter::parse() {
    // ".JPG" and " jpg" both become "jpg", the form matches compares with.
    for (auto& type : types_) {
        type = ToLower(Trim(type));
        while (type.starts_with('.')) type.erase(0, 1);
        if (type.empty() || type.find('/') != std::string::npos)
            return MakeError(ErrorCode::Invalid, "--types: not an extension: '" + type + "' (use jpg,png,mp4)");
    }
    // An empty text means the option was not given, so the optional stays empty and the criterion
    // is off.
    if (!minSizeText_.empty()) {
        minSize_ = ParseByteSize(minSizeText_);
        if (!minSize_) return MakeError(ErrorCode::Invalid, "--min-size: not a size: " + minSizeText_ + " (use 4096, 100k, 2M)");
    }
    if (!newerText_.empty()) {
        newer_ = ParseLocalDate(newerText_);
        if (!newer_) return MakeError(ErrorCode::Invalid, "--newer: not a date: " + newerText_ + " (use 2024-05-01 or 2024-05-01T10:00)");
    }
    if (!olderText_.empty()) {
        older_ = ParseLocalDate(olderText_);
        if (!older_) return MakeError(ErrorCode::Invalid, "--older: not a date: " + olderText_ + " (use 2024-05-01 or 2024-05-01T10:00)");
    }
    return Ok();
}

bool FileFilter::active() const { return deletedOnly_ || !types_.empty() || minSize_ || newer_ || older_; }

bool FileFilter::matches(const std::string& name, std::uint64_t size, bool deleted,
                         std::optional<std::int64_t> modified) const {
    if (deletedOnly_ && !deleted) return false;
    if (!types_.empty()) {
        // Only the text after the last dot counts, so "a.tar.gz" is compared as "gz". A name
        // without a dot fails whenever --types is set.
        const auto dot = name.rfind('.');
        if (dot == std::string::npos) return false;
        const std::string extension = ToLower(name.substr(dot + 1));
        if (std::find(types_.begin(), types_.end(), extension) == types_.end()) return false;
    }
    if (minSize_ && size < *minSize_) return false;
    if ((newer_ || older_) && !modified) return false;
    // --newer is inclusive and --older exclusive. With both set to 2024-05-01 no file passes,
    // while a file stamped at local midnight of that day passes --newer 2024-05-01 alone.
    if (newer_ && *modified < *newer_) return false;
    if (older_ && *modified >= *older_) return false;
    return true;
}

std::string FileFilter::describe() const {
    std::string text;
    // Joins parts with ", ", for example "deleted only, types jpg,png, at least 102400 bytes".
    const auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (deletedOnly_) add("deleted only");
    if (!types_.empty()) {
        std::string list;
        for (const auto& t : types_) list += (list.empty() ? "" : ",") + t;
        add("types " + list);
    }
    if (minSize_) add("at least " + std::to_string(*minSize_) + " bytes");
    // The dates are shown as typed, not as the parsed seconds.
    if (newer_) add("on or after " + newerText_);
    if (older_) add("before " + olderText_);
    return text;
}

}  // namespace vantorell::cli
