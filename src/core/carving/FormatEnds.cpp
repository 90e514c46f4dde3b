/*
 * Chooses how a carved file's end is found: a constant table maps each extension to a factory for
 * its format walker. MakeFormatWalker looks the extension up and builds a fresh walker, so each
 * pending file walks with its own state. FormatsWithKnownEnds lists the table's extensions, in
 * table order.
 */
#include "carving/FormatEnds.h"

#include "carving/formats/Formats.h"
#include "common/Text.h"

namespace vantorell {

namespace {

// One table row: an extension in lower case without its separator, and the function that builds
// its walker.
struct KnownFormat {
    std::string_view extension;
    std::unique_ptr<FormatWalker> (*make)();
};

// Every extension whose end a walker finds. A new format is a walker in
// formats/ and its rows here.
constexpr KnownFormat kKnownFormats[] = {
    {"jpg", MakeJpegWalker},      {"jpeg", MakeJpegWalker},     {"jpe", MakeJpegWalker},
    {"jfif", MakeJpegWalker},     {"png", MakePngWalker},       {"gif", MakeGifWalker},
    {"bmp", MakeBmpWalker},       {"dib", MakeBmpWalker},       {"webp", MakeRiffWalker},
    {"avi", MakeRiffWalker},      {"wav", MakeRiffWalker},      {"ani", MakeRiffWalker},
    {"mp4", MakeIsoBoxWalker},    {"m4v", MakeIsoBoxWalker},    {"m4a", MakeIsoBoxWalker},
    {"m4b", MakeIsoBoxWalker},    {"mov", MakeIsoBoxWalker},    {"qt", MakeIsoBoxWalker},
    {"3gp", MakeIsoBoxWalker},    {"3g2", MakeIsoBoxWalker},    {"heic", MakeIsoBoxWalker},
    {"heif", MakeIsoBoxWalker},   {"avif", MakeIsoBoxWalker},   {"f4v", MakeIsoBoxWalker},
    {"jp2", MakeJpeg2000Walker},  {"mkv", MakeEbmlWalker},      {"webm", MakeEbmlWalker},
    {"mka", MakeEbmlWalker},      {"flac", MakeFlacWalker},     {"ogg", MakeOggWalker},
    {"oga", MakeOggWalker},       {"ogv", MakeOggWalker},       {"opus", MakeOggWalker},
    {"mp3", MakeMp3Walker},       {"pdf", MakePdfWalker},       {"zip", MakeZipWalker},
    {"docx", MakeZipWalker},      {"xlsx", MakeZipWalker},      {"pptx", MakeZipWalker},
    {"apk", MakeZipWalker},       {"jar", MakeZipWalker},       {"epub", MakeZipWalker},
    {"odt", MakeZipWalker},       {"ods", MakeZipWalker},       {"odp", MakeZipWalker},
    {"kmz", MakeZipWalker},       {"xpi", MakeZipWalker},       {"db", MakeSqliteWalker},
    {"sqlite", MakeSqliteWalker}, {"7z", MakeSevenZipWalker},   {"wmv", MakeAsfWalker},
    {"wma", MakeAsfWalker},       {"asf", MakeAsfWalker},       {"flv", MakeFlvWalker},
    {"mid", MakeMidiWalker},      {"midi", MakeMidiWalker},     {"gz", MakeGzipWalker},
    {"tgz", MakeGzipWalker},      {"cr3", MakeIsoBoxWalker},    {"ps", MakePostScriptWalker},
    {"aif", MakeAiffWalker},      {"aiff", MakeAiffWalker},     {"djvu", MakeDjvuWalker},
    {"cab", MakeCabWalker},       {"rar", MakeRarWalker},       {"tar", MakeTarWalker},
};

}  // namespace

std::unique_ptr<FormatWalker> MakeFormatWalker(std::string_view extension) {
    // Only one leading separator is removed. For example, ".JPG" becomes "JPG" and matches the
    // "jpg" row, while "..jpg" keeps a dot and matches nothing.
    if (extension.starts_with('.')) extension.remove_prefix(1);
    // Linear scan with a case-insensitive compare; the first matching row wins.
    for (const auto& known : kKnownFormats)
        if (EqualsIgnoreCase(extension, known.extension)) return known.make();
    // With no walker, the scan ends the file at the next signature hit or at its maximum size.
    return nullptr;
}

std::vector<std::string_view> FormatsWithKnownEnds() {
    std::vector<std::string_view> list;
    // The views refer to string literals in the static table, so they stay valid for the whole
    // program.
    for (const auto& known : kKnownFormats) list.push_back(known.extension);
    return list;
}

}  // namespace vantorell
