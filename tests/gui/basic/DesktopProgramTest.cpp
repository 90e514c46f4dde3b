// The desktop program as the desktop sees it: --help and --version answer
// without a display, and cmake --install lays out the menu entry, its icon
// and the type of recovery logs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/TestSupport.h"

namespace fs = std::filesystem;
using vantorell::test::BinDir;
using vantorell::test::Quote;
using vantorell::test::Shell;
using vantorell::test::TempDir;

namespace {

// Streams the file's whole buffer into a string; a file that cannot be opened yields an empty
// string, so the searches on it then fail as ordinary expectations.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Each command redirects standard error into the same file, so text printed on either stream
// counts, and exit status 0 is required before any text is checked.
TEST(DesktopProgram, HelpAndVersionNeedNoDisplay) {
    TempDir dir;
    const std::string program = (BinDir() / "vantorell-gui").string();
    // The X platform with no display: any window-system start would fail.
    const std::string environment = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb ";
    ASSERT_EQ(Shell(environment + Quote(program) + " --help >" + Quote((dir / "help").string()) + " 2>&1"), 0);
    const std::string help = ReadText(dir / "help");
    EXPECT_NE(help.find("Usage: vantorell-gui"), std::string::npos) << help;
    for (const char* option : {"--image", "--volume", "--no-devices", "--screenshots", "--version"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    ASSERT_EQ(Shell(environment + Quote(program) + " --version >" + Quote((dir / "version").string()) + " 2>&1"), 0);
    // rfind with position 0 looks only at the start, so this is 0 just when the output begins with
    // "vantorell-gui ".
    EXPECT_EQ(ReadText(dir / "version").rfind("vantorell-gui ", 0), 0u);
}

TEST(DesktopProgram, InstallLaysOutTheMenuEntryIconAndLogType) {
    TempDir dir;
    // The build tree that cmake --install reads is taken to be the parent of BinDir.
    const fs::path build = BinDir().parent_path();
    ASSERT_EQ(Shell("cmake --install " + Quote(build.string()) + " --prefix " + Quote((dir / "usr").string()) +
                    " >/dev/null 2>&1"),
              0);
    const fs::path share = dir / "usr/share";
    EXPECT_TRUE(fs::exists(dir / "usr/bin/vantorell-gui"));
    const std::string entry = ReadText(share / "applications/vantorell-gui.desktop");
    EXPECT_NE(entry.find("Exec=vantorell-gui %f"), std::string::npos);
    // The newline keeps the match exact, so a longer icon name such as one with a suffix does not
    // pass.
    EXPECT_NE(entry.find("Icon=vantorell\n"), std::string::npos);
    EXPECT_NE(entry.find("Categories=System;Utility;"), std::string::npos);
    EXPECT_NE(entry.find("MimeType=application/x-vantorell-log;"), std::string::npos);
    EXPECT_TRUE(fs::exists(share / "icons/hicolor/scalable/apps/vantorell.svg"));
    const std::string mime = ReadText(share / "mime/packages/vantorell-log.xml");
    EXPECT_NE(mime.find("type=\"application/x-vantorell-log\""), std::string::npos);
    EXPECT_NE(mime.find("<glob pattern=\"*.KDX\"/>"), std::string::npos);
    // Validation runs only where the tool is installed; elsewhere the text checks above stand
    // alone.
    if (vantorell::test::HaveTool("desktop-file-validate")) {
        EXPECT_EQ(Shell("desktop-file-validate " + Quote((share / "applications/vantorell-gui.desktop").string())), 0);
    }
}
