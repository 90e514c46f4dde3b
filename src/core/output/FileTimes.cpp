/*
 * Converts FAT and NTFS timestamps to seconds since the epoch and stamps a saved file's times. The
 * conversions give nothing for values that name no valid time.
 */
#include "output/FileTimes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

namespace vantorell {

std::optional<std::int64_t> FatToUnix(std::uint16_t date, std::uint16_t time) {
    // The FAT date word holds the day in bits 0-4, the month in bits 5-8 and the years since 1980
    // in bits 9-15. For example, 0x4389 gives day 9, month 12 and 80+33, that is 9 Dec 2013.
    const int day = date & 31;
    const int month = (date >> 5) & 15;
    if (day < 1 || month < 1 || month > 12) return std::nullopt;
    std::tm parts{};
    parts.tm_year = 80 + (date >> 9);
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    // Out-of-range hours and minutes are clamped. Seconds are stored halved, so a field of 30
    // gives 60, which is clamped to 59.
    parts.tm_hour = std::min((time >> 11) & 31, 23);
    parts.tm_min = std::min((time >> 5) & 63, 59);
    parts.tm_sec = std::min((time & 31) * 2, 59);
    // With tm_isdst at -1, mktime decides daylight saving itself and reads the fields as local
    // time.
    parts.tm_isdst = -1;
    const std::time_t when = std::mktime(&parts);
    if (when == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(when);
}

std::optional<std::int64_t> FileTimeToUnix(std::int64_t fileTime) {
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600LL;
    constexpr std::int64_t kLastSecondOf9999 = 253402300799LL;
    if (fileTime <= 0) return std::nullopt;
    // The sub-second part is cut off. For example, 116444736000000000 gives 11644473600 -
    // 11644473600 = 0, the epoch.
    const std::int64_t seconds = fileTime / 10000000 - kSecondsFrom1601To1970;
    if (seconds > kLastSecondOf9999) return std::nullopt;
    return seconds;
}

bool SetModifiedTime(const std::string& path, std::int64_t seconds) {
    // Access and modification times are both set to the same second with zero nanoseconds.
    // AT_SYMLINK_NOFOLLOW stamps a link itself rather than its target.
    timespec times[2]{};
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_sec = static_cast<time_t>(seconds);
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace vantorell
