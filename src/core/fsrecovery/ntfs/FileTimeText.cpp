/*
 * Turns an NTFS FILETIME into UTC calendar fields by whole-day arithmetic, then formats the date
 * and the time forms; each formatter converts the FILETIME on its own.
 */
#include "fsrecovery/ntfs/FileTimeText.h"

#include "common/Text.h"

namespace vantorell {

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kDays1601To1970 = 134774;

// Civil date of a day count since 1970-01-01 (proleptic Gregorian calendar).
void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
    // The count is moved to a year that begins in March, so the leap day ends it; the year step at
    // the end adds one for January and February. Example: days 0 gives dayOfYear 306 and mp 10, so
    // month 1, day 1, year 1970.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

const char* MonthName(int month) {
    static const char* const kNames[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    // A negative FILETIME gives month 0, so its date shows as "00-ERR-0".
    return month >= 1 && month <= 12 ? kNames[month - 1] : "ERR";
}

}  // namespace

CalendarTime FileTimeToCalendar(std::int64_t fileTime) {
    CalendarTime result;
    if (fileTime < 0) return result;
    // Integer division drops the ticks below a second.
    const std::int64_t seconds = fileTime / kTicksPerSecond;
    const std::int64_t days = seconds / 86400;
    const std::int64_t secondOfDay = seconds % 86400;
    // The day count is rebased from 1601 to 1970, so a FILETIME of exactly 134774 days gives
    // 1970-01-01 00:00:00.
    CivilFromDays(days - kDays1601To1970, result.year, result.month, result.day);
    result.hour = static_cast<int>(secondOfDay / 3600);
    result.minute = static_cast<int>(secondOfDay / 60 % 60);
    result.second = static_cast<int>(secondOfDay % 60);
    return result;
}

std::string FormatFileTimeDate(std::int64_t fileTime) {
    const CalendarTime time = FileTimeToCalendar(fileTime);
    return Format("%02d-%s-%d", time.day, MonthName(time.month), time.year);
}

std::string FormatFileTimeTime(std::int64_t fileTime) {
    const CalendarTime time = FileTimeToCalendar(fileTime);
    return Format("%02d:%02d:%02d", time.hour, time.minute, time.second);
}

}  // namespace vantorell
