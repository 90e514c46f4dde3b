#pragma once
// The file-name attribute (type 0x30) of an MFT record: parent folder,
// times and name, in one of four namespaces; and the times of the standard
// information attribute (type 0x10), which the system keeps current.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell {

enum NtfsNamespace : std::uint8_t { kNamespacePosix = 0, kNamespaceWin32 = 1, kNamespaceDos = 2, kNamespaceWin32AndDos = 3 };

// The order in which callers ask for a name: the long name first, the DOS
// name only when nothing else is there.
constexpr std::uint8_t kNamespaceOrder[4] = {kNamespaceWin32, kNamespaceWin32AndDos, kNamespaceDos, kNamespacePosix};

struct FileNameAttribute {
    std::uint32_t parentRecord = 0;     // 0: low 32 bits of the parent reference
    std::int64_t creationTime = 0;      // 8: FILETIME
    std::int64_t modifiedTime = 0;      // 16: FILETIME; in a record, the standard information's when it has one
    std::int64_t accessTime = 0;        // 32: FILETIME
    std::uint8_t nameNamespace = 0;     // 65
    std::vector<std::uint16_t> name;    // 66: nameLength (64) UTF-16 units
};

// The times of a file, as FILETIMEs (0: not recorded).
struct NtfsTimes {
    std::int64_t created = 0;
    std::int64_t modified = 0;  // the data last written: the file's date in listings and on saved files
    std::int64_t accessed = 0;
};

// The times of the record's standard information attribute, else of its
// file-name attribute in the order 1, 3, 2, 0; nothing when it has neither.
std::optional<NtfsTimes> FindTimesInRecord(std::span<const std::uint8_t> record);

// Decodes the value of a file-name attribute; nothing when the value is too
// short for its header or its name.
std::optional<FileNameAttribute> DecodeFileNameAttribute(std::span<const std::uint8_t> value);

// The first unnamed, resident file-name attribute of a fixed-up record whose
// namespace is `nameNamespace`.
std::optional<FileNameAttribute> FindFileNameInRecord(std::span<const std::uint8_t> record, std::uint8_t nameNamespace);

// The first answer for the namespaces 1, 3, 2, 0, in that order. Without
// `withName` the name is left empty (the walk needs only parent and time).
std::optional<FileNameAttribute> FindFileNameInOrder(std::span<const std::uint8_t> record, bool withName = true);

// The name as a folder listing shows it: control units (below 32) become
// spaces, the characters " \ / ? * < > | : are removed, and white space is
// trimmed from both ends.
std::string CleanNtfsName(std::span<const std::uint16_t> units);
// The same rules over a name already in UTF-8.
std::string CleanNtfsName(std::string_view utf8);

}  // namespace vantorell
