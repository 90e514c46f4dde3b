/*
 * Reads the plain-text definition files and turns their records into checked carving definitions.
 * ReadDefinitionRecords splits a file into records of six lines and keeps the value after each
 * line's last colon. AppendDefinition then checks the extension, signature, maximum size and
 * offset of each record, and drops repeats. LoadPhotoDefinitions and LoadCheckedDefinitions choose
 * which records to append and send the reasons for any refusals through Tell. ExtensionList and
 * FillExtensionList build the check list that LoadCheckedDefinitions filters by. DefinitionFolder
 * finds the folder that holds the files.
 */
#include "carving/DefinitionFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/Prompt.h"
#include "common/Text.h"

namespace vantorell {
namespace {

// A hostile file must not make the loader hold unbounded text: lines are cut
// here and the record count is capped.
constexpr std::size_t kMaxLineBytes = 64 * 1024;
// Once this many records are read, the rest of the file is ignored.
constexpr std::size_t kMaxRecords = 100000;

struct FileCloser {
    // unique_ptr calls its deleter only for a non-null pointer, so fclose never gets null.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Reads one line without its terminator (LF or CR LF). False at end of file
// when nothing was read.
bool ReadLine(std::FILE* file, std::string& line) {
    // Bytes past kMaxLineBytes are still consumed but dropped, so the next read starts at the next
    // line and not in the middle of this one.
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line.size() < kMaxLineBytes) line.push_back(static_cast<char>(c));
    }
    // Strips the CR of a CR LF ending. A line read at end of file without a terminator is still
    // returned.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

// Gets the errno value from the caller, taken right after fopen, before other calls can change it.
std::string OpenFailure(const std::string& fullPath, int error) {
    if (error == ENOENT) return "Couldn't open source file: " + fullPath + " was not found.";
    return "Couldn't open source file: " + fullPath + " could not be opened (" + std::strerror(error) + ").";
}

// Any character that is not a hex digit counts as 0; '0' falls through to the same result.
int DigitValue(char c) {
    if (c >= '1' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

std::string FileName(const std::string& fullPath) { return std::filesystem::path(fullPath).filename().string(); }

// The refusals of one file: a hostile file of thousands of bad records gives
// a dozen messages and a count, not thousands.
void Tell(Prompt* prompt, const std::vector<std::string>& refusals) {
    // With 15 refusals, the first 12 are shown and then one line says 3 more. With no prompt,
    // nothing is shown.
    constexpr std::size_t kToldAtMost = 12;
    if (!prompt) return;
    for (std::size_t i = 0; i < refusals.size() && i < kToldAtMost; ++i) prompt->message(refusals[i]);
    if (refusals.size() > kToldAtMost)
        prompt->message("... and " + std::to_string(refusals.size() - kToldAtMost) + " more records like these.");
}

std::string DropFirst(const std::string& text) { return text.empty() ? std::string() : text.substr(1); }

// A value quoted in a message: a hostile file's long line is cut.
std::string ShortText(const std::string& text) { return text.size() <= 40 ? text : text.substr(0, 40) + "..."; }

std::string Quoted(const std::string& text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    return quoted;
}

std::string NoUsableRecord(const std::string& fullPath) {
    return FileName(fullPath) + ": the file holds no usable record; it adds no file type to the search.";
}

}  // namespace

// Uses the last colon, so "a:b: c" gives "c"; a line without a colon is used whole.
std::string DefinitionValue(std::string_view line) {
    const auto colon = line.rfind(':');
    return Trim(colon == std::string_view::npos ? line : line.substr(colon + 1));
}

// Reads two characters per byte. The limit is checked before each byte, so a limit of 3 on eight
// digits gives 3 bytes.
std::vector<std::uint8_t> DecodeSignatureDigits(std::string_view text, std::size_t limit) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size() && bytes.size() < limit; i += 2) {
        int value = DigitValue(text[i]);
        if (i + 1 < text.size()) value = value * 16 + DigitValue(text[i + 1]);
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

Result<std::vector<DefinitionRecordText>> ReadDefinitionRecords(const std::string& fullPath) {
    // The "e" in the mode is the glibc flag that opens the file close-on-exec.
    FilePtr file(std::fopen(fullPath.c_str(), "re"));
    if (!file) return MakeError(ErrorCode::Io, OpenFailure(fullPath, errno));
    std::vector<DefinitionRecordText> records;
    std::string line;
    while (records.size() < kMaxRecords && ReadLine(file.get(), line)) {
        DefinitionRecordText record;
        record.line1 = line;
        // The null entry reads the fifth line of the record and throws it away, which keeps the
        // description on the sixth line.
        std::string* values[] = {&record.maxSize, &record.signature, &record.offset, nullptr, &record.description};
        for (std::string* value : values) {
            // A record cut short by end of file gets empty values for its missing lines.
            if (!ReadLine(file.get(), line)) line.clear();
            if (value) *value = DefinitionValue(line);
        }
        records.push_back(std::move(record));
    }
    return records;
}

bool IsDefinitionExtension(std::string_view extension) {
    // The size limits allow the dot plus 1 to 10 characters: ".jpg" passes, while "." and "jpg" do
    // not.
    if (extension.size() < 2 || extension.size() > 11 || extension[0] != '.') return false;
    return std::all_of(extension.begin() + 1, extension.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

bool IsSignatureText(std::string_view text) {
    // An odd count is refused here, so DecodeSignatureDigits never has to make a byte from a
    // single trailing digit for a record that passes.
    if (text.empty() || text.size() % 2 != 0) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
}

std::optional<std::uint64_t> ParseMaximumSize(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Stops before value*10+9 could pass UINT64_MAX. The 20-character limit already rules out
        // most overflows.
        if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Zero is refused. The upper bound itself, 4294967296, is accepted.
    if (value == 0 || value > kMaxCarvedFileBytes) return std::nullopt;
    return value;
}

void AppendDefinition(DefinitionSet& set, const DefinitionRecordText& record, std::string extension,
                      const std::string& fullPath, std::size_t recordNumber, std::vector<std::string>& refusals) {
    CarvingDefinition definition;
    definition.extension = std::move(extension);
    definition.maxSize = record.maxSize;
    definition.signatureText = ToUpper(record.signature);
    // Parsed before the checks but used only by the offset check, which runs after the others.
    const std::int64_t offset = ParseInt64(record.offset);
    // The extension becomes part of file and folder names: only its checked
    // form is ever shown or used.
    const bool extensionOk = IsDefinitionExtension(definition.extension);
    const std::string where = FileName(fullPath) + ", record " + std::to_string(recordNumber) + " (" +
                              (definition.extension.empty() ? std::string("no extension")
                               : extensionOk                 ? definition.extension
                                                             : Quoted(ShortText(definition.extension))) +
                              "): ";
    // Checks run in this order and the first failure is the one reported: extension, signature,
    // maximum size, offset.
    if (!extensionOk) {
        refusals.push_back(where + "the extension must be a dot and 1 to 10 letters or digits; the record is not used.");
        return;
    }
    if (!IsSignatureText(definition.signatureText)) {
        refusals.push_back(where + "the signature \"" + ShortText(record.signature) +
                           "\" is not an even number of hexadecimal digits; the record is not used.");
        return;
    }
    // Decoding one byte past the limit is enough to tell whether the signature is too long,
    // without decoding the whole of a long line.
    const auto bytes = DecodeSignatureDigits(definition.signatureText, kMaxSignatureBytes + 1);
    if (bytes.size() > static_cast<std::size_t>(kMaxSignatureBytes)) {
        refusals.push_back(where + "the signature is longer than 50 bytes; the record is not used.");
        return;
    }
    if (!ParseMaximumSize(record.maxSize)) {
        refusals.push_back(where + "the maximum size \"" + ShortText(record.maxSize) +
                           "\" is not a number of bytes from 1 to 4294967296 (4 GiB); the record is not used.");
        return;
    }
    // Accepts offsets from 1 to INT32_MAX, so the value fits the 32-bit field it is stored in.
    if (offset < 1 || offset > static_cast<std::int64_t>(INT32_MAX)) {
        refusals.push_back(where + "the offset \"" + record.offset +
                           "\" names no byte of a sector; the record is not used.");
        return;
    }
    definition.offset = static_cast<std::int32_t>(offset);
    definition.signatureLength = static_cast<std::int32_t>(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) definition.signature[i] = bytes[i];
    // Stored so a scan can compare a single byte before comparing the whole signature.
    definition.firstByte = bytes.empty() ? 0 : bytes[0];
    // A record that repeats one of the set (the same signature at the same
    // offset for the same extension) would carve every file once more: it
    // is merged into the first.
    for (const CarvingDefinition& earlier : set.records)
        if (earlier.offset == definition.offset && earlier.signatureLength == definition.signatureLength &&
            earlier.signature == definition.signature && EqualsIgnoreCase(earlier.extension, definition.extension)) {
            refusals.push_back(where + "the record repeats an earlier one (the same signature, offset and "
                                       "extension) and is merged into it.");
            return;
        }
    // Each offset enters the list once, in the order it first appears in the set.
    if (std::find(set.offsets.begin(), set.offsets.end(), definition.offset) == set.offsets.end())
        set.offsets.push_back(definition.offset);
    set.records.push_back(std::move(definition));
}

Status LoadPhotoDefinitions(CarvingDefinitions& definitions, const std::string& fullPath, const std::string& selector,
                            Prompt* prompt) {
    auto records = ReadDefinitionRecords(fullPath);
    if (!records) return records.error();
    // Any selector other than "General" or "Advance" reads the file, so a missing file is still an
    // error, but keeps nothing.
    DefinitionSet* set = selector == "General"   ? &definitions.photoGeneral
                         : selector == "Advance" ? &definitions.photoAdvance
                                                 : nullptr;
    if (!set) return Ok();
    std::vector<std::string> refusals;
    const std::size_t before = set->records.size();
    for (std::size_t i = 0; i < records->size(); ++i) {
        const auto& record = (*records)[i];
        // The extension keeps its dot and its case as written, e.g. ".jpg".
        AppendDefinition(*set, record, DefinitionValue(record.line1), fullPath, i + 1, refusals);
    }
    // Compares with the set's size before the load, so a file adding nothing to a set that already
    // had records is still reported.
    if (set->records.size() == before) refusals.push_back(NoUsableRecord(fullPath));
    Tell(prompt, refusals);
    return Ok();
}

int ExtensionList::find(std::string_view extension) const {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (EqualsIgnoreCase(items[i].extension, extension)) return static_cast<int>(i);
    return -1;
}

void ExtensionList::setAllChecked(bool checked) {
    for (auto& item : items) item.checked = checked;
}

// All items are unticked first. Each wanted name is trimmed and loses one leading dot before it is
// looked up, but unknown names are returned as given.
std::vector<std::string> ExtensionList::checkOnly(const std::vector<std::string>& extensions) {
    setAllChecked(false);
    std::vector<std::string> unknown;
    for (const auto& wanted : extensions) {
        std::string bare = Trim(wanted);
        if (bare.starts_with('.')) bare.erase(0, 1);
        const int index = find(bare);
        if (index < 0)
            unknown.push_back(wanted);
        else
            items[static_cast<std::size_t>(index)].checked = true;
    }
    return unknown;
}

bool ExtensionList::anyChecked() const {
    return std::any_of(items.begin(), items.end(), [](const ExtensionItem& item) { return item.checked; });
}

Status FillExtensionList(ExtensionList& list, const std::string& generalPath, const std::string& advancePath,
                         int firstIndex) {
    // Clamped to the list size, so a negative or too large index inserts at the start or the end.
    std::size_t index = static_cast<std::size_t>(std::clamp<int>(firstIndex, 0, static_cast<int>(list.items.size())));
    for (const std::string* path : {&generalPath, &advancePath}) {
        auto records = ReadDefinitionRecords(*path);
        if (!records) return records.error();
        for (const auto& record : *records) {
            const auto colon = record.line1.rfind(':');
            const std::string raw = colon == std::string::npos ? record.line1 : record.line1.substr(colon + 1);
            // Only the first character after the colon is dropped before trimming: with
            // "Ext:.jpg", the raw value ".jpg" becomes "jpg".
            const std::string extension = Trim(DropFirst(raw));
            // A record without a usable extension would make a row that loads nothing.
            if (!IsDefinitionExtension("." + extension) || list.find(extension) >= 0) continue;
            list.items.insert(list.items.begin() + static_cast<std::ptrdiff_t>(index),
                              ExtensionItem{ToUpper(extension), record.description, true});
            // Moving the insertion point forward keeps new items in the order the files name them.
            ++index;
        }
    }
    return Ok();
}

Status LoadCheckedDefinitions(DefinitionSet& set, const ExtensionList& list, const std::string& fullPath,
                              Prompt* prompt) {
    auto records = ReadDefinitionRecords(fullPath);
    if (!records) return records.error();
    std::vector<std::string> refusals;
    bool anyChecked = false;
    const std::size_t before = set.records.size();
    for (std::size_t i = 0; i < records->size(); ++i) {
        const auto& record = (*records)[i];
        // The line is upper-cased before its value is taken, so ".jpg" in the file finds the item
        // "JPG" and is appended as ".JPG".
        const std::string extension = DefinitionValue(ToUpper(record.line1));
        const int item = list.find(DropFirst(extension));
        if (item < 0 || !list.items[static_cast<std::size_t>(item)].checked) continue;
        anyChecked = true;
        AppendDefinition(set, record, extension, fullPath, i + 1, refusals);
    }
    // Records of checked types were all refused, or the file holds no record that passes the checks.
    if (set.records.size() == before) {
        bool anyUsable = false;
        DefinitionSet scratch;
        std::vector<std::string> ignored;
        // Runs only when no record had a checked extension: it tells a file with no usable record
        // apart from a file whose usable records are all of unchecked types. When a checked record
        // existed but every one was refused, the loop does not run and the file-wide message is
        // added.
        for (std::size_t i = 0; i < records->size() && !anyUsable && !anyChecked; ++i) {
            AppendDefinition(scratch, (*records)[i], DefinitionValue(ToUpper((*records)[i].line1)), fullPath, i + 1,
                             ignored);
            anyUsable = !scratch.records.empty();
        }
        if (!anyUsable) refusals.push_back(NoUsableRecord(fullPath));
    }
    Tell(prompt, refusals);
    return Ok();
}

std::string DefinitionFolder() {
    std::error_code error;
    std::filesystem::path folder;
    // On Linux, /proc/self/exe links to the running program, and its folder is tried first.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) folder = program.parent_path();
    // The Photo General file alone decides whether a folder holds the definition files.
    if (!folder.empty() && std::filesystem::exists(folder / kPhotoGeneralFile, error)) return folder.string();
    if (std::filesystem::exists(std::filesystem::path(VANTORELL_DATA_DIR) / kPhotoGeneralFile, error))
        return VANTORELL_DATA_DIR;
    // Neither holds the files: name the program's folder, where they belong.
    return folder.empty() ? std::string(VANTORELL_DATA_DIR) : folder.string();
}

std::string DefinitionFilePath(const std::string& name) { return DefinitionFolder() + "/" + name; }

}  // namespace vantorell
