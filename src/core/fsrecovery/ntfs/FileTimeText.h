#pragma once
// Display forms of an NTFS FILETIME (100-nanosecond units since 1601-01-01,
// shown in UTC): "29-FEB-2004" and "13:05:09", the forms of the FAT dates.
#include <cstdint>
#include <string>

namespace vantorell {

struct CalendarTime {
    int year = 0;
    int month = 0;  // 1-12; 0 when the time cannot be converted
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// A negative FILETIME converts to an all-zero CalendarTime.
CalendarTime FileTimeToCalendar(std::int64_t fileTime);
// Two-digit day, three-letter month ("JAN".."DEC", "ERR" outside 1-12), year.
std::string FormatFileTimeDate(std::int64_t fileTime);
// Two-digit hours, minutes and seconds, joined by colons.
std::string FormatFileTimeTime(std::int64_t fileTime);

}  // namespace vantorell
