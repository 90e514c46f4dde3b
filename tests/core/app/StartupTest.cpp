/*
 * Checks the start-up helpers one at a time, then RunStartup, which combines them. RunStartup
 * takes the log named on the command line, writes the log file type association and then checks
 * the definition files, in that order. A failed association only adds messages to the prompt,
 * while a missing definition file ends start-up with an error. CheckDefinitionFiles takes a
 * FileProbe that returns an errno value, with 0 meaning the file can be read, so tests can record
 * the order of the checks or force any error. DefaultStartupPaths builds its folders from the
 * running program and the environment variables.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/AppState.h"
#include "app/Startup.h"
#include "common/Prompt.h"
#include "common/Text.h"
#include "support/TestSupport.h"

using namespace vantorell;
using vantorell::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Any readable file passes the definition check, so this small text stands in for each definition
// file.
void Touch(const fs::path& file) { std::ofstream(file) << "Offset: 1\n"; }

// A program folder with the six definition files, less the ones named.
void MakeDefinitionFolder(const fs::path& folder, const std::vector<std::string>& missing = {}) {
    // Files are written in the order of kDefinitionFileNames. That is also the order the check
    // visits them, as the recording test shows.
    fs::create_directories(folder);
    for (const char* name : kDefinitionFileNames)
        if (std::find(missing.begin(), missing.end(), name) == missing.end()) Touch(folder / name);
}

// Returns the whole file as one string. A file that cannot be opened gives an empty string, so the
// find checks below fail instead of crashing.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compared exactly with each message AssociateLogFileType reports, so any change to that text must
// be made here too.
const std::string kAssociationFailed = "Could not create or open a registrty key.";

}  // namespace

// Blanks (space, tab, CR, LF) are trimmed first, then at most one quote at each end is dropped.
// Anything inside is kept as is. For example, "\"\"" gives "" and "\" spaced \"" keeps both
// blanks.
TEST(ParseCommandLineLog, TrimsBlanksAndOuterQuotes) {
    struct Case {
        const char* commandLine;
        const char* log;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"/home/ann/card.KDX", "/home/ann/card.KDX"},
        {"  \"/home/ann/my logs/card.KDX\"  ", "/home/ann/my logs/card.KDX"},  // quoted, blanks around
        {"\"/home/ann/card.KDX", "/home/ann/card.KDX"},                          // quoted only at the start
        {"/home/ann/card.KDX\"", "/home/ann/card.KDX"},                          // quoted only at the end
        {"\"", ""},
        {"\"\"", ""},
        {"\" spaced \"", " spaced "},          // blanks inside the quotes are kept
        {"a\"b\"c", "a\"b\"c"},                // quotes inside are kept
        {"\t/x.KDX\r\n", "/x.KDX"},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseCommandLineLog(c.commandLine), c.log) << '[' << c.commandLine << ']';
}

// A program at the root gives "/", and a bare name with no slash gives ".".
TEST(FolderOf, TakesEverythingBeforeTheLastSlash) {
    EXPECT_EQ(FolderOf("/usr/bin/vantorell"), "/usr/bin");
    EXPECT_EQ(FolderOf("/vantorell"), "/");
    EXPECT_EQ(FolderOf("vantorell"), ".");
    EXPECT_EQ(FolderOf("/opt/my programs/v/vantorell-gui"), "/opt/my programs/v");
}

TEST(CheckDefinitionFiles, AllPresent) {
    TempDir dir;
    MakeDefinitionFolder(dir.path());
    EXPECT_TRUE(CheckDefinitionFiles(dir.path().string()).ok());
}

// KDXSig.dll is missing too, but it never appears in the recorded names. The check stops at the
// first failure, KDXVideo.dll, and only that file is named in the message.
TEST(CheckDefinitionFiles, FirstMissingFileNamesItsPathAndStopsTheCheck) {
    TempDir dir;
    MakeDefinitionFolder(dir.path(), {"KDXVideo.dll", "KDXSig.dll"});
    std::vector<std::string> opened;
    const FileProbe recording = [&](const std::string& path) {
        opened.push_back(fs::path(path).filename().string());
        return ProbeFileForReading(path);
    };
    const Status status = CheckDefinitionFiles(dir.path().string(), recording);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message,
              "Couldn't open source file: " + (dir / "KDXVideo.dll").string() + " was not found.");
    EXPECT_EQ(opened, (std::vector<std::string>{"KDXExt2.dll", "KDXExt2Adv.dll", "KDXVideo.dll"}));
}

// A missing file reads "was not found.", while any other errno gives ": " followed by the system's
// text, here EISDIR for a folder.
TEST(CheckDefinitionFiles, OtherFailuresGiveTheSystemsDescription) {
    TempDir dir;
    MakeDefinitionFolder(dir.path(), {"KDXExt2.dll"});
    fs::create_directory(dir / "KDXExt2.dll");  // a folder is not a definition file
    Status status = CheckDefinitionFiles(dir.path().string());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message,
              "Couldn't open source file: " + (dir / "KDXExt2.dll").string() + ": " + std::strerror(EISDIR));

    // The probe fails only for KDXSigAdv.dll. No real folder is needed, because the probe decides
    // alone.
    const FileProbe denied = [](const std::string& path) { return path.ends_with("KDXSigAdv.dll") ? EACCES : 0; };
    status = CheckDefinitionFiles("/opt/v", denied);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, std::string("Couldn't open source file: /opt/v/KDXSigAdv.dll: ") + std::strerror(EACCES));

    // A very long folder name is cut to the description's 1,024 characters.
    const std::string longFolder = "/" + std::string(3000, 'x');
    // A 3001-character folder overflows the description, which is cut to exactly 1,024 characters
    // after the fixed prefix.
    status = CheckDefinitionFiles(longFolder, [](const std::string&) { return ENOENT; });
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message.size(), std::string("Couldn't open source file: ").size() + 1024);
}

// The first candidate that holds every definition file wins. When none does, the first candidate
// is returned.
TEST(ChooseDefinitionFolder, ProgramFolderFirstThenTheDataFolder) {
    TempDir dir;
    const fs::path program = dir / "bin";
    const fs::path data = dir / "share";
    fs::create_directories(program);
    MakeDefinitionFolder(data);
    // The program folder exists but is empty, so the data folder is chosen until the program
    // folder is filled.
    EXPECT_EQ(ChooseDefinitionFolder({program.string(), data.string()}), data.string());
    MakeDefinitionFolder(program);
    EXPECT_EQ(ChooseDefinitionFolder({program.string(), data.string()}), program.string());
    // Nowhere: the program folder, so the message names it.
    EXPECT_EQ(ChooseDefinitionFolder({(dir / "none").string(), (dir / "nowhere").string()}), (dir / "none").string());
}

// A successful association writes the MIME package and the desktop entry under the given data
// folder and shows no messages.
TEST(AssociateLogFileType, WritesTheMimeTypeAndTheDesktopEntryAtEveryStart) {
    TempDir dir;
    ScriptedPrompt prompt;
    const fs::path home = dir / "data";
    ASSERT_TRUE(AssociateLogFileType("/opt/vantorell/vantorell-gui", home.string(), prompt));
    EXPECT_TRUE(prompt.messages.empty());

    const std::string mime = ReadText(home / "mime/packages/vantorell-log.xml");
    EXPECT_NE(mime.find("<mime-type type=\"application/x-vantorell-log\">"), std::string::npos);
    EXPECT_NE(mime.find("<comment>Log File</comment>"), std::string::npos);
    EXPECT_NE(mime.find("<glob pattern=\"*.KDX\"/>"), std::string::npos);
    const std::string desktop = ReadText(home / "applications/vantorell-log.desktop");
    EXPECT_TRUE(desktop.starts_with("[Desktop Entry]\n"));
    EXPECT_NE(desktop.find("\nExec=/opt/vantorell/vantorell-gui %f\n"), std::string::npos);
    EXPECT_NE(desktop.find("\nMimeType=application/x-vantorell-log;\n"), std::string::npos);
    // Where the desktop's cache tool is installed, the type is live at once.
    if (vantorell::test::HaveTool("update-mime-database")) {
        EXPECT_NE(ToLower(ReadText(home / "mime/globs2")).find("application/x-vantorell-log:*.kdx"), std::string::npos)
            << ReadText(home / "mime/globs2");
    }

    // A damaged entry is put right by the next start; a program path with
    // blanks, quotes or percent signs is quoted as desktop entries want.
    std::ofstream(home / "applications/vantorell-log.desktop") << "garbage";
    // In the file the Exec line reads "/opt/my apps/100%%/v\\"x" %f: the path is put in quotes
    // because of the blank, % is doubled and the inner quote is written as \\".
    ASSERT_TRUE(AssociateLogFileType("/opt/my apps/100%/v\"x", home.string(), prompt));
    EXPECT_NE(ReadText(home / "applications/vantorell-log.desktop").find("\nExec=\"/opt/my apps/100%%/v\\\\\"x\" %f\n"),
              std::string::npos);
    // Exactly one file in applications shows that the entry was rewritten in place, with no
    // temporary file left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "applications"), fs::directory_iterator()), 1);  // no temporaries left
}

TEST(AssociateLogFileType, FailureIsReportedAndNotFatal) {
    TempDir dir;
    // The data folder is a plain file: nothing can be created below it.
    Touch(dir / "blocked");
    ScriptedPrompt prompt;
    // A plain file as the data folder makes both writes fail. Each failure shows
    // kAssociationFailed, and the call returns false.
    EXPECT_FALSE(AssociateLogFileType("/usr/bin/vantorell-gui", (dir / "blocked").string(), prompt));
    EXPECT_EQ(prompt.messages, (std::vector<std::string>{kAssociationFailed, kAssociationFailed}));

    // No user data folder at all (neither XDG_DATA_HOME nor HOME).
    prompt.messages.clear();
    // An empty data folder fails the same way, with two messages.
    EXPECT_FALSE(AssociateLogFileType("/usr/bin/vantorell-gui", "", prompt));
    EXPECT_EQ(prompt.messages.size(), 2u);

    // Start-up goes on: the definition check still runs and passes.
    MakeDefinitionFolder(dir / "bin");
    AppState state;
    prompt.messages.clear();
    // Fields in order: program path, program folder, candidate definition folders and the data
    // folder, which here is the blocked file, so association fails again.
    StartupPaths paths{"/x/vantorell", (dir / "bin").string(), {(dir / "bin").string()}, (dir / "blocked").string(),
                       "/x/vantorell"};
    // Start-up still succeeds: the two association messages are shown, the log name is trimmed and
    // unquoted, and the definition folder is recorded.
    EXPECT_TRUE(RunStartup(state, prompt, paths, " \"/logs/a card.KDX\" ").ok());
    EXPECT_EQ(prompt.messages.size(), 2u);
    EXPECT_EQ(state.commandLineLog, "/logs/a card.KDX");
    EXPECT_EQ(state.definitionFolder, (dir / "bin").string());
}

// On a failed definition check, commandLineLog is already set and the association files already
// exist, but definitionFolder stays empty.
TEST(RunStartup, MissingDefinitionFileEndsStartUpAfterTheCommandLineIsTaken) {
    TempDir dir;
    MakeDefinitionFolder(dir / "bin", {"KDXVideo.dll"});
    ScriptedPrompt prompt;
    AppState state;
    StartupPaths paths{"/x/vantorell", (dir / "bin").string(), {(dir / "bin").string()}, (dir / "data").string(),
                       "/x/vantorell"};
    const Status status = RunStartup(state, prompt, paths, "card.KDX");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "Couldn't open source file: " + (dir / "bin/KDXVideo.dll").string() + " was not found.");
    EXPECT_EQ(state.commandLineLog, "card.KDX");
    EXPECT_TRUE(state.definitionFolder.empty());
    EXPECT_TRUE(fs::exists(dir / "data/mime/packages/vantorell-log.xml"));  // association came first
}

TEST(DefaultStartupPaths, ProgramFolderOverrideAndTheUsersDataFolder) {
    // Restores the variables this test changes.
    struct SavedVariable {
        std::string name;
        std::optional<std::string> value;
        // Remembers whether the variable was set, so an unset variable is unset again afterwards
        // instead of left empty.
        explicit SavedVariable(std::string n) : name(std::move(n)) {
            if (const char* v = std::getenv(name.c_str())) value = v;
        }
        // The destructors run when the test ends, even after a failed assertion, so the changed
        // variables never leak into later tests.
        ~SavedVariable() { value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str()); }
    } saved[] = {SavedVariable("VANTORELL_PROGRAM_DIR"), SavedVariable("XDG_DATA_HOME"), SavedVariable("HOME")};

    ::unsetenv("VANTORELL_PROGRAM_DIR");
    ::setenv("XDG_DATA_HOME", "/tmp/xdg-a", 1);
    // With no override, the candidate folders run from the program's own folder to the built-in
    // VANTORELL_DATA_DIR, and an absolute XDG_DATA_HOME is used as given.
    StartupPaths paths = DefaultStartupPaths();
    EXPECT_EQ(paths.programPath, RunningProgramPath());
    EXPECT_EQ(paths.programFolder, FolderOf(RunningProgramPath()));
    ASSERT_FALSE(paths.dataFolders.empty());
    EXPECT_EQ(paths.dataFolders.front(), paths.programFolder);
    EXPECT_EQ(paths.dataFolders.back(), VANTORELL_DATA_DIR);
    EXPECT_EQ(paths.xdgDataHome, "/tmp/xdg-a");

    ::setenv("VANTORELL_PROGRAM_DIR", "/tmp/copy of bin", 1);
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ::setenv("HOME", "/home/ann", 1);
    // An override becomes the only candidate folder. A relative XDG_DATA_HOME is ignored, and HOME
    // gives /home/ann/.local/share instead.
    paths = DefaultStartupPaths();
    EXPECT_EQ(paths.programFolder, "/tmp/copy of bin");
    EXPECT_EQ(paths.dataFolders, std::vector<std::string>{"/tmp/copy of bin"});
    EXPECT_EQ(paths.xdgDataHome, "/home/ann/.local/share");

    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    // With neither variable set, the data folder is empty, which AssociateLogFileType treats as a
    // failure.
    EXPECT_EQ(DefaultStartupPaths().xdgDataHome, "");
}
