#pragma once
// Whether a file or device named to be read can be read, said in words.
#include <optional>
#include <string>

namespace vantorell {

// Why an image file cannot serve as a disk or volume (missing, unreadable,
// empty, smaller than one sector, not a file), by name; empty when it can.
std::optional<std::string> ImageFileProblem(const std::string& path);

// Why a device node cannot be read, by name, with what the person can do
// about it ("No permission to read /dev/sdb: ..."); empty when it can be
// opened for reading.
std::optional<std::string> DeviceAccessProblem(const std::string& path);

}  // namespace vantorell
