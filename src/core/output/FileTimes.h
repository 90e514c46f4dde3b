#pragma once
// The dates a file system records, as seconds since the epoch, and giving a
// saved file its date from the medium.
#include <cstdint>
#include <optional>
#include <string>

namespace vantorell {

// A FAT date and time word read as local time (FAT keeps no time zone);
// empty for a date that names no day.
std::optional<std::int64_t> FatToUnix(std::uint16_t date, std::uint16_t time);
// An NTFS FILETIME (100 ns steps since 1601, UTC); empty for 0 or beyond the
// year 9999.
std::optional<std::int64_t> FileTimeToUnix(std::int64_t fileTime);
// Sets the modification and access time of a file; false when it cannot.
// (Linux offers no way to set the creation time.)
bool SetModifiedTime(const std::string& path, std::int64_t seconds);

}  // namespace vantorell
