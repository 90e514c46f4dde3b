/*
 * Exercises the command-line front end by calling cli::RunCli in-process with string streams in
 * place of stdout, stderr and stdin, then checking the exit code and both outputs. The fixture
 * builds a temporary program folder holding every definition file with one record, plus a
 * zero-filled disk image. It also points XDG_DATA_HOME into the temporary folder, so tests can see
 * whether anything gets written there. Each test goes through run, which prepends the program name
 * and the hidden --program-dir option. The exit codes checked are 0 for success, 1 when a command
 * fails and 2 for usage errors.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CliContext.h"
#include "app/Startup.h"
#include "support/TestSupport.h"

using namespace vantorell;
using vantorell::test::TempDir;
namespace fs = std::filesystem;

namespace {

struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

// The program's folder, with the six definition files, and a private user
// data folder for the file association.
class CommandLine : public ::testing::Test {
protected:
    // XDG_DATA_HOME is set here, before any run, so the association data lands under dir_/data,
    // which WritesNothingInTheUsersDataFolder checks is never created.
    void SetUp() override {
        fs::create_directories(programDir());
        // One usable record each: an empty definition file is reported at startup.
        for (const char* name : kDefinitionFileNames)
            std::ofstream{programDir() / name} << "Extension:.jpg\nMaximum Size:1000\nSignature:FFD8\nOffset:1\nReserved:0\nDescription:d\n";
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        // A 4096-byte all-zero file serves as the image passed with --image or as a carving
        // source.
        std::ofstream(dir_ / "disk.img") << std::string(4096, '\0');
    }
    fs::path programDir() const { return dir_ / "bin"; }
    std::string image() const { return (dir_ / "disk.img").string(); }

    // args is taken by value, so the prepended program name and --program-dir never alter the
    // caller's vector.
    CliRun run(std::vector<std::string> args) {
        args.insert(args.begin(), {"vantorell", "--program-dir", programDir().string()});
        return runRaw(args);
    }
    // The argv pointers stay valid only while args lives, which covers the whole RunCli call.
    // stdin is an empty stream, so any read from it sees end of input at once.
    static CliRun runRaw(const std::vector<std::string>& args) {
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        std::istringstream in;
        CliRun result;
        result.code = cli::RunCli(static_cast<int>(argv.size()), argv.data(), out, err, in, false);
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    TempDir dir_;
};

}  // namespace

TEST_F(CommandLine, VersionAndHelp) {
    CliRun r = run({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string("vantorell ") + VANTORELL_VERSION + "\n");
    r = run({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("--image"), std::string::npos);
    EXPECT_NE(r.out.find("drives"), std::string::npos);
    EXPECT_EQ(r.out.find("--program-dir"), std::string::npos);  // hidden
}

// Every case must exit with 2, put a message on stderr and leave stdout empty. The cases cover an
// unknown option, a missing value, a missing file, conflicting --yes/--no, two log paths and an
// option after the command.
TEST_F(CommandLine, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--image"},                                  // value missing
        {"--image", (dir_ / "absent.img").string()},  // no such file
        {"--yes", "--no", "drives"},
        {"first.KDX", "second.KDX"},                  // one log only
        {"drives", "--unknown-option"},
    };
    for (const auto& args : cases) {
        const CliRun r = run(args);
        EXPECT_EQ(r.code, 2) << args.front();
        EXPECT_FALSE(r.err.empty()) << args.front();
        EXPECT_TRUE(r.out.empty()) << args.front();
    }
}

// A log path is accepted either before or after the options, even with surrounding spaces and
// quotes. The drives command still succeeds and lists the image.
TEST_F(CommandLine, LogPathMayFollowTheOptionsAndPrecedeTheCommand) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--no-devices", "--image", image(), "  \"/logs/my card.KDX\"  ", "drives"},
          std::vector<std::string>{"--no-devices", "/logs/card.KDX", "--image", image(), "drives"}}) {
        const CliRun r = run(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find(image()), std::string::npos);
    }
}

// Close misspellings get a "did you mean" suggestion. 'recover' gets none: its expected text ends
// in the newline straight after the quoted word.
TEST_F(CommandLine, UnknownCommandIsAUsageErrorWithTheNearestCommand) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"basci", "unknown command 'basci' (did you mean 'basic'?)"},
        {"drivs", "unknown command 'drivs' (did you mean 'drives'?)"},
        {"lod-log", "unknown command 'lod-log' (did you mean 'load-log'?)"},
        {"recover", "unknown command 'recover'\n"},
    };
    for (const auto& [word, message] : cases) {
        const CliRun r = run({"--no-devices", word});
        EXPECT_EQ(r.code, 2) << word;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

// With one definition file gone, carving exits 1 with exactly this message and creates no output
// folder. drives, basic and --version run without reporting it.
TEST_F(CommandLine, MissingDefinitionFileFailsOnlyTheCommandsThatReadThem) {
    fs::remove(programDir() / "KDXVideo.dll");
    const std::string message =
        "vantorell: Couldn't open source file: " + (programDir() / "KDXVideo.dll").string() + " was not found.\n";
    // Carving reads them: exit 1 before anything is written.
    const CliRun carve = run({"--no-devices", "photo", image(), "--dest", (dir_ / "out").string()});
    EXPECT_EQ(carve.code, 1);
    EXPECT_EQ(carve.err, message);
    EXPECT_TRUE(carve.out.empty());
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    // Listing, searching and saving from the file system do not.
    const CliRun drives = run({"--no-devices", "--image", image(), "drives"});
    EXPECT_EQ(drives.code, 0);
    EXPECT_EQ(drives.err.find("Couldn't open"), std::string::npos) << drives.err;
    EXPECT_NE(drives.out.find(image()), std::string::npos);
    const CliRun basic = run({"--no-devices", "basic", image()});
    EXPECT_EQ(basic.err.find("Couldn't open"), std::string::npos) << basic.err;
    EXPECT_EQ(run({"--version"}).code, 0);
    EXPECT_TRUE(run({"--version"}).err.empty());
}

// XDG_DATA_DIRS is unset afterwards so later tests in the process do not inherit it.
TEST_F(CommandLine, WritesNothingInTheUsersDataFolder) {
    ::setenv("XDG_DATA_DIRS", (dir_ / "system").c_str(), 1);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"--help"}, {"--no-devices", "--image", image(), "drives"}}) {
        const CliRun r = run(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "data")) << args.back();
    }
    ::unsetenv("XDG_DATA_DIRS");
}

TEST_F(CommandLine, JsonOutputParses) {
    const CliRun r = run({"--no-devices", "--json", "--image", image(), "drives"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto document = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << r.out;
}

// Images take disk numbers in the order given. The first image appears before the second in the
// listing, and --tree shows them as PhysicalDrive0 and PhysicalDrive1.
TEST_F(CommandLine, RepeatedImagesTakeTheNextNumbers) {
    std::ofstream(dir_ / "second.img") << std::string(2048, '\0');
    const CliRun r = run({"--no-devices", "--image", image(), "--image", (dir_ / "second.img").string(), "drives"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_LT(r.out.find(image()), r.out.find((dir_ / "second.img").string()));
    const CliRun tree = run({"--no-devices", "--image", image(), "--image", (dir_ / "second.img").string(), "drives", "--tree"});
    EXPECT_NE(tree.out.find("\\\\.\\PhysicalDrive0  "), std::string::npos);
    EXPECT_NE(tree.out.find("\\\\.\\PhysicalDrive1  "), std::string::npos);
}

// With 27 images, d0 to d26, only d26 is refused. The run exits 2 with that exact message, so the
// first 26 get numbers.
TEST_F(CommandLine, MoreImagesThanDiskNumbersIsAUsageError) {
    std::vector<std::string> args = {"--no-devices"};
    for (int i = 0; i < 27; ++i) {
        const auto file = dir_ / ("d" + std::to_string(i) + ".img");
        std::ofstream(file) << std::string(512, '\0');
        args.insert(args.end(), {"--image", file.string()});
    }
    args.push_back("drives");
    const CliRun r = run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "Not attached, no free disk number: " + (dir_ / "d26.img").string() + "\n");
}
