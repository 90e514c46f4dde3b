#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/FileTypes.h"

namespace vantorell {
namespace {

TEST(FileTypes, DescriptionsByExtension) {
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
    EXPECT_EQ(FileTypeDescription("  .txt  ", "x"), "Text file");
    EXPECT_EQ(FileTypeDescription("", "x"), "File");
}

}  // namespace
}  // namespace vantorell
