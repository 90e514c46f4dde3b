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
    void SetUp() override {
        fs::create_directories(programDir());
        // One usable record each: an empty definition file is reported at startup.
        for (const char* name : kDefinitionFileNames)
            std::ofstream{programDir() / name} << "Extension:.jpg\nMaximum Size:1000\nSignature:FFD8\nOffset:1\nReserved:0\nDescription:d\n";
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        std::ofstream(dir_ / "disk.img") << std::string(4096, '\0');
    }
    fs::path programDir() const { return dir_ / "bin"; }
    std::string image() const { return (dir_ / "disk.img").string(); }

    CliRun run(std::vector<std::string> args) {
        args.insert(args.begin(), {"vantorell", "--program-dir", programDir().string()});
        return runRaw(args);
    }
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

TEST_F(CommandLine, LogPathMayFollowTheOptionsAndPrecedeTheCommand) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--no-devices", "--image", image(), "  \"/logs/my card.KDX\"  ", "drives"},
          std::vector<std::string>{"--no-devices", "/logs/card.KDX", "--image", image(), "drives"}}) {
        const CliRun r = run(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("\\\\.\\PhysicalDrive0"), std::string::npos);
        EXPECT_NE(r.out.find(image()), std::string::npos);
    }
}

TEST_F(CommandLine, MissingDefinitionFileEndsWithCodeZeroBeforeTheCommand) {
    fs::remove(programDir() / "KDXVideo.dll");
    const CliRun r = run({"--no-devices", "--image", image(), "drives"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "Couldn't open source file: " + (programDir() / "KDXVideo.dll").string() + " was not found.\n");
    EXPECT_TRUE(r.out.empty());  // the command did not run
    // --version and --help need no definition files.
    EXPECT_EQ(run({"--version"}).code, 0);
    EXPECT_TRUE(run({"--version"}).err.empty());
}

TEST_F(CommandLine, AssociationIsWrittenOnlyWhenMissingAndItsFailureIsOneLine) {
    ::setenv("XDG_DATA_DIRS", (dir_ / "system").c_str(), 1);
    CliRun r = run({"--no-devices", "--image", image(), "drives"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.err.empty()) << r.err;
    const fs::path mime = dir_ / "data/mime/packages/vantorell-log.xml";
    EXPECT_TRUE(fs::exists(mime));
    EXPECT_TRUE(fs::exists(dir_ / "data/applications/vantorell-log.desktop"));
    // Present: left alone on later runs.
    fs::last_write_time(mime, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto stamp = fs::last_write_time(mime);
    EXPECT_EQ(run({"--no-devices", "--image", image(), "drives"}).code, 0);
    EXPECT_EQ(fs::last_write_time(mime), stamp);

    // An installation's association counts as present.
    ::setenv("XDG_DATA_HOME", (dir_ / "other").c_str(), 1);
    fs::create_directories(dir_ / "system/mime/packages");
    std::ofstream(dir_ / "system/mime/packages/vantorell-log.xml") << "x";
    EXPECT_TRUE(run({"--no-devices", "--image", image(), "drives"}).err.empty());
    EXPECT_FALSE(fs::exists(dir_ / "other/mime"));
    fs::remove(dir_ / "system/mime/packages/vantorell-log.xml");

    // A data folder that cannot be written: said once, in a line, and the
    // command goes on.
    std::ofstream(dir_ / "blocked") << "x";
    ::setenv("XDG_DATA_HOME", (dir_ / "blocked").c_str(), 1);
    r = run({"--no-devices", "--image", image(), "drives"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "vantorell: note: recovery logs (*.KDX) could not be registered with the desktop in " +
                         (dir_ / "blocked").string() + "\n");
    EXPECT_NE(r.out.find(image()), std::string::npos);
    ::unsetenv("XDG_DATA_DIRS");
}

TEST_F(CommandLine, JsonOutputParses) {
    const CliRun r = run({"--no-devices", "--json", "--image", image(), "drives"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto document = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << r.out;
}

TEST_F(CommandLine, RepeatedImagesTakeTheNextNumbers) {
    std::ofstream(dir_ / "second.img") << std::string(2048, '\0');
    const CliRun r = run({"--no-devices", "--image", image(), "--image", (dir_ / "second.img").string(), "drives"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\\\\.\\PhysicalDrive0  "), std::string::npos);
    EXPECT_LT(r.out.find(image()), r.out.find((dir_ / "second.img").string()));
    EXPECT_NE(r.out.find("\\\\.\\PhysicalDrive1  "), std::string::npos);
}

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
