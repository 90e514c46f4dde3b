/*
 * Checks how a file name's last extension maps to a display description through
 * FileTypeDescriptionOf and FileTypeDescription, and to a list-filter kind through FileKindOf,
 * using tables of names and expected results.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/FileTypes.h"

namespace vantorell {
namespace {

TEST(FileTypes, DescriptionsByExtension) {
    // Known descriptions match all-upper or all-lower extensions, but "Doc" in mixed case falls to
    // the "<EXT> File" form. Only the last extension counts. An empty extension after a dot gives
    // " File", and no dot or a space after it gives "File".
    const std::map<std::string, std::string> cases = {
        {"REPORT.DOC", "Microsoft Word File"}, {"report.doc", "Microsoft Word File"},
        {"Report.Doc", "DOC File"},            {"IMG_0001.JPEG", "Image File"},
        {"IMG_0001.jpeg", "Image File"},       {"page.HTML", "Web file"},
        {"page.xhtml", "Web file"},            {"setup.WS", "Scripting File"},
        {"archive.tar.gz", "Archive File"},     {"README", "File"},
        {"DATA.", " File"},                    {"Video.3gp", "Video File"},
        {"clip.MP4", "Video File"},            {"notes.md", "MD File"},
        {"x.xyz", "XYZ File"},                 {"x.jpg2", "JPG2 File"},
        {"card.vcf", "vCard File"},            {"a.CONTACT", "Contact File"},
        {"icon.ico", "Icon file"},             {"doc.pdf", "PDF file"},
        {"run.COM", "Executable file"},        {"x.h", "Header file"},
        {"log.LOG", "Text file"},              {"s.AAC", "Sound file"},
        {"my file. txt", "File"},
    };
    for (const auto& [name, description] : cases) EXPECT_EQ(FileTypeDescriptionOf(name), description) << name;
    // Spaces around the extension are trimmed before lookup.
    EXPECT_EQ(FileTypeDescription("  .txt  ", "x"), "Text file");
    EXPECT_EQ(FileTypeDescription("", "x"), "File");
}

TEST(FileTypes, KindsForTheFileListFilter) {
    // Unlike descriptions, kinds ignore case: "Png" and "MOV" still match. "photo.jpg.bak" is
    // Other because only ".bak" counts.
    const std::map<std::string, FileKind> cases = {
        {"IMG_0001.JPG", FileKind::Picture},  {"shot.heic", FileKind::Picture}, {"Screenshot.Png", FileKind::Picture},
        {"VID_0001.mp4", FileKind::Video},    {"clip.MOV", FileKind::Video},    {"old.3gp", FileKind::Video},
        {"Voice.wav", FileKind::Audio},       {"song.MP3", FileKind::Audio},    {"note.m4a", FileKind::Audio},
        {"Trip-report.pdf", FileKind::Document}, {"notes.txt", FileKind::Document},
        {"backup.zip", FileKind::Archive},    {"a.tar.gz", FileKind::Archive},  {"app.apk", FileKind::Archive},
        {"README", FileKind::Other},          {"trailing.", FileKind::Other},   {"data.bin", FileKind::Other},
        {"photo.jpg.bak", FileKind::Other},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(FileKindOf(name), kind) << name;
}

}  // namespace
}  // namespace vantorell
