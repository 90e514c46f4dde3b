#pragma once
// Runs a built program as a child process with extra environment variables,
// capturing its output, its exit code and whether a signal ended it.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vantorell::test {

struct ProgramResult {
    int exitCode = -1;  // -1 when a signal ended it
    int signal = 0;
    std::string out;
    std::string err;
};

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                         const std::filesystem::path& scratch);

// sha256sum of a file, as hex.
std::string Sha256(const std::filesystem::path& file);

}  // namespace vantorell::test
