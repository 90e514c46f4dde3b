#pragma once
// Names read from a medium (or from a recovery log) become file and folder
// names under the user's destination only through these functions, so that no
// name can reach outside the destination or be refused by its file system.
#include <string>
#include <string_view>
#include <vector>

namespace vantorell {

// The longest file name, in bytes, that Linux file systems accept.
constexpr std::size_t kMaxNameBytes = 255;
// What a name that is empty (or nothing but dots and blanks) becomes.
constexpr const char* kUnnamedPlaceholder = "_unnamed_";

// One safe path component: "/" and NUL become "_", the names "." and ".."
// become "_." and "_..", an empty name becomes the placeholder, and a name
// longer than 255 bytes is shortened at a UTF-8 boundary, keeping its
// extension when the extension is short.
std::string SafeFileName(std::string_view name);

// Joins safe components to a relative path ("DCIM/Camera").
std::string JoinSafePath(const std::vector<std::string>& components);

}  // namespace vantorell
