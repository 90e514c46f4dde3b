#pragma once
// Helpers shared by the tests: scratch folders and images, the fixture tools,
// and the third-party images under shared/testdata.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantorell::test {

// A scratch folder removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Creates a sparse file of the given size.
void MakeSparseFile(const std::filesystem::path& file, std::uint64_t bytes);
// Writes bytes at an offset of an existing file.
void WriteAt(const std::filesystem::path& file, std::uint64_t offset, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& file);
// Runs a shell command; returns its exit status.
int Shell(const std::string& command);
// Quotes a text for the shell.
std::string Quote(const std::string& text);
// Runs an mtools command quietly (MTOOLS_SKIP_CHECK set); returns its exit status.
int Mtools(const std::string& command);
// The MD5 of a file in hex (md5sum), empty when it cannot be computed.
std::string Md5Hex(const std::filesystem::path& file);
// True when a program is on PATH (mkfs.fat, mcopy, mkntfs, sfdisk, ...).
bool HaveTool(const std::string& program);
// Regular files anywhere below `folder` (0 when it does not exist).
std::size_t FilesUnder(const std::filesystem::path& folder);
// The shared third-party images (../shared/testdata beside the checkout), or
// an empty path when absent.
std::filesystem::path SharedTestData();
// Runs `command` (a shell command in which $A names the archive and $I the
// image to make) to unpack a shared image; true when it succeeded.
bool UnpackImage(std::string command, const std::filesystem::path& archive, const std::filesystem::path& image);
// The folder that holds the built programs and the definition files.
std::filesystem::path BinDir();
std::filesystem::path SourceDir();

}  // namespace vantorell::test

// Skips the test when a fixture tool is missing.
#define VANTORELL_REQUIRE_TOOL(program)                                                   \
    do {                                                                                  \
        if (!::vantorell::test::HaveTool(program)) GTEST_SKIP() << program " is not installed"; \
    } while (0)
