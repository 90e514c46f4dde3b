#pragma once
// The "Type" texts of the file lists, derived from a file's extension, and the
// extension rule they use.
#include <string>
#include <string_view>

namespace vantorell {

// The part of a file name from its last dot on, as the Windows path functions
// find it: empty when there is no dot, or when a blank or a backslash follows
// the last dot. "DATA." gives ".".
std::string PathExtension(std::string_view name);

// The description of a file type: the table's description for a known
// extension variant (compared case-sensitively), "File" for an empty
// extension, else the extension without its dot in capitals and " File".
std::string FileTypeDescription(std::string_view extension, std::string_view name);
// The description for a whole file name.
std::string FileTypeDescriptionOf(std::string_view name);

// What a person looks for in a list of files: the kind of a file by its
// extension (any case).
enum class FileKind { Picture, Video, Audio, Document, Archive, Other };
FileKind FileKindOf(std::string_view name);

}  // namespace vantorell
