/*
 * Implements the shared test helpers on top of POSIX calls and the shell. A scratch folder is made
 * by mkdtemp and removed recursively when its object goes. Image files are grown as sparse files
 * and then patched in place with pwrite. Small wrappers run fixture tools through std::system and
 * popen, and every text spliced into such a command is first wrapped in single quotes by Quote.
 * The source tree, build tree and shared test data paths come from compile-time definitions, with
 * an environment override for the test data.
 */
#include <cstring>
#include <cstdio>
#include "support/TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace vantorell::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vantorell-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so pattern must be a writable buffer; on
    // success it holds the name of the created folder.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing; a folder already gone, or one
    // that cannot be removed, is silently left.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void MakeSparseFile(const fs::path& file, std::uint64_t bytes) {
    { std::ofstream create(file, std::ios::binary | std::ios::trunc); }
    // The file is first created empty (or truncated) and then grown without writing data, so the
    // new range reads as zeros and, where the filesystem has holes, takes no space.
    fs::resize_file(file, bytes);
}

void WriteAt(const fs::path& file, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    // O_CREAT is not passed, so the file must already exist, for example from MakeSparseFile.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + file.string());
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    ::close(fd);
    // A single pwrite is tried; any count short of the full size, including -1 on error, is
    // reported only after the descriptor is closed.
    if (written != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("short write");
}

std::vector<std::uint8_t> ReadFileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    // std::system returns a wait status; a command ended by a signal gives -1 instead of an exit
    // code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Each single quote closes the quoted span, adds an escaped quote and reopens it, so it's
        // becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

int Mtools(const std::string& command) { return Shell("MTOOLS_SKIP_CHECK=1 " + command + " >/dev/null 2>&1"); }

std::string Md5Hex(const std::filesystem::path& file) {
    std::string result;
    FILE* pipe = ::popen(("md5sum " + Quote(file.string()) + " 2>/dev/null").c_str(), "r");
    if (!pipe) return result;
    char line[128] = {};
    // md5sum prints the 32 hex digits of the digest first, so only those are kept; a shorter line
    // leaves the result empty.
    if (std::fgets(line, sizeof line, pipe) && std::strlen(line) >= 32) result.assign(line, 32);
    ::pclose(pipe);
    return result;
}

bool HaveTool(const std::string& program) {
    // Besides PATH, an executable in /sbin or /usr/sbin is accepted, so tools there are found even
    // when those folders are not on PATH.
    return Shell("command -v " + program + " >/dev/null 2>&1 || test -x /sbin/" + program + " || test -x /usr/sbin/" +
                 program) == 0;
}

std::size_t FilesUnder(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code error;
    // The error_code forms end the walk at the first error, including a missing folder, and return
    // the count reached so far.
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->is_regular_file()) ++count;
    return count;
}

fs::path SourceDir() { return VANTORELL_SOURCE_DIR; }
fs::path BinDir() { return VANTORELL_BIN_DIR; }

fs::path SharedTestData() {
    // The environment variable wins over the search, even when it names no folder.
    if (const char* env = std::getenv("VANTORELL_TESTDATA")) return env;
    for (const fs::path& candidate : {SourceDir() / ".." / "shared" / "testdata", SourceDir() / "shared" / "testdata"}) {
        std::error_code ec;
        // canonical removes the .. component, giving an absolute path.
        if (fs::is_directory(candidate, ec)) return fs::canonical(candidate);
    }
    return {};
}

bool UnpackImage(std::string command, const std::filesystem::path& archive, const std::filesystem::path& image) {
    for (const auto& [name, path] : {std::pair{"$A", archive}, std::pair{"$I", image}})
        for (std::size_t at; (at = command.find(name)) != std::string::npos;) command.replace(at, 2, Quote(path.string()));
    return Shell(command + " 2>/dev/null") == 0;
}

}  // namespace vantorell::test
