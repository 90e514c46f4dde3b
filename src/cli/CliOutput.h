#pragma once
// What every command says besides its results: an error (plain text, or one
// JSON object on standard error with --json/--json-lines) with its exit code,
// the dates of the listings in ISO 8601 beside their display forms, and the
// examples under each command's --help.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "CliContext.h"
#include "storage/SplitRead.h"

namespace vantorell::cli {

// Writes the message (or {"error": {"message", "exitCode"}} with JSON output)
// on standard error and returns exitCode, so a command can end with
// `return ReportError(context, kExitUsage, "...")`.
int ReportError(CliContext& context, int exitCode, const std::string& message);
// The same before a context exists (parse errors, start-up).
int ReportError(std::ostream& err, bool json, int exitCode, const std::string& message);

// A FAT date and time word as "2024-05-04T10:15:00" (no zone: FAT keeps
// none); empty for a date that names no day.
std::string FatIso(std::uint16_t date, std::uint16_t time);
// "2024-05-04T10:15:00" (local, as FAT keeps it) or with a trailing "Z" (UTC).
std::string IsoLocal(std::time_t when);
std::string IsoUtc(std::time_t when);

// The unreadable sectors of a scan: [{"first": sector, "count": sectors}, ...].
nlohmann::json UnreadableJson(const UnreadableSectors& unreadable);

// "Examples:" followed by the lines, for a command's --help footer.
std::string ExamplesFooter(const std::vector<std::string>& lines);

}  // namespace vantorell::cli
