#pragma once
// The six plain-text definition files: records of six lines (extension,
// maximum size, signature, offset, an unread line, description), each value
// after the last colon of its line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "carving/Definitions.h"
#include "common/Result.h"

namespace vantorell {

class Prompt;

// File names of the three pairs (General file, Advance file).
inline constexpr const char* kPhotoGeneralFile = "KDXExt2.dll";
inline constexpr const char* kPhotoAdvanceFile = "KDXExt2Adv.dll";
inline constexpr const char* kVideoGeneralFile = "KDXVideo.dll";
inline constexpr const char* kVideoAdvanceFile = "KDXVideoAdv.dll";
inline constexpr const char* kSignatureGeneralFile = "KDXSig.dll";
inline constexpr const char* kSignatureAdvanceFile = "KDXSigAdv.dll";

// One record as it stands in the file: the six values, trimmed (line 1 is
// kept untrimmed on the left, see ExtensionValue).
struct DefinitionRecordText {
    std::string line1;  // the whole first line
    std::string maxSize;
    std::string signature;
    std::string offset;
    std::string description;
};

// The value of a line: the text after its last colon (the whole line when it
// has none), trimmed at both ends.
std::string DefinitionValue(std::string_view line);
// Decodes signature digits: pairs of characters, "1"-"9" and "A"-"F" (either
// case) count their value, anything else counts 0; an odd last character is a
// byte of its own. Stops after `limit` bytes.
std::vector<std::uint8_t> DecodeSignatureDigits(std::string_view text, std::size_t limit = SIZE_MAX);

// Reads every record of a file. Missing lines at the end read as empty. A file
// that cannot be opened gives the error "Couldn't open source file: " followed
// by the reason naming the path.
Result<std::vector<DefinitionRecordText>> ReadDefinitionRecords(const std::string& fullPath);

// The largest maximum size a record may give: a carved file is never longer.
inline constexpr std::uint64_t kMaxCarvedFileBytes = std::uint64_t{4} << 30;

// A dot and 1 to 10 ASCII letters or digits (".jpg", ".M2TS").
bool IsDefinitionExtension(std::string_view extension);
// An even, non-zero number of hexadecimal digits.
bool IsSignatureText(std::string_view text);
// A maximum size: decimal digits only, from 1 to kMaxCarvedFileBytes.
std::optional<std::uint64_t> ParseMaximumSize(std::string_view text);

// Builds a record from lines 2 to 4 and the given extension, and appends it to
// the set (its offset to the offset list when new). A record is refused when
// its extension, signature (hex digits, at most 50 bytes), maximum size or
// offset (from 1) fails its check: the reason, naming the file and the
// record's number, goes to `refusals`. The loaders below add a refusal of the
// whole file when it gives no usable record.
void AppendDefinition(DefinitionSet& set, const DefinitionRecordText& record, std::string extension,
                      const std::string& fullPath, std::size_t recordNumber, std::vector<std::string>& refusals);

// Appends the records of a Photo file to the General set ("General") or the
// Advance set ("Advance"); any other selector reads the file and keeps
// nothing. Refused records are told through the prompt when there is one.
Status LoadPhotoDefinitions(CarvingDefinitions& definitions, const std::string& fullPath, const std::string& selector,
                            Prompt* prompt);

// The extension check list of Video and Signature Search, toolkit-neutral: the
// window shows it and lets the user tick its rows.
struct ExtensionItem {
    std::string extension;  // upper case, without separator ("JPG")
    std::string description;
    bool checked = true;
};

class ExtensionList {
public:
    std::vector<ExtensionItem> items;
    // Index of the item with exactly this text ignoring case, or -1.
    [[nodiscard]] int find(std::string_view extension) const;
    void setAllChecked(bool checked);
    // Ticks exactly the listed extensions (ignoring case); returns those that
    // are not in the list.
    std::vector<std::string> checkOnly(const std::vector<std::string>& extensions);
    [[nodiscard]] bool anyChecked() const;
};

// Lists every extension of the two files once, in the order first named, with
// the description of its first record, all checked. Items are inserted from
// index `firstIndex` on.
Status FillExtensionList(ExtensionList& list, const std::string& generalPath, const std::string& advancePath,
                         int firstIndex = 0);

// Appends to the set the records of the file whose extension is checked in the
// list. Refusals go to `prompt` when given.
Status LoadCheckedDefinitions(DefinitionSet& set, const ExtensionList& list, const std::string& fullPath,
                              Prompt* prompt = nullptr);

// The folder that holds the definition files: the program's own folder when the
// files are there, else the installed data folder.
std::string DefinitionFolder();
// DefinitionFolder() + "/" + name.
std::string DefinitionFilePath(const std::string& name);

}  // namespace vantorell
