#pragma once
// Runs a built program as a child process with extra environment variables,
// capturing its output, its exit code and whether a signal ended it.
#include <chrono>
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
    bool signalSent = false;   // RunProgramAndSignal: the marker showed and the signal went
    bool killed = false;       // still running `grace` after the signal: killed
};

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                         const std::filesystem::path& scratch);

// Runs the program; `delay` after its standard error first holds `marker`
// it gets `signal` (SIGINT: Ctrl-C). A program still running `grace` after
// that is killed, and so is one that never shows the marker within `grace`.
ProgramResult RunProgramAndSignal(const std::vector<std::string>& argv,
                                  const std::map<std::string, std::string>& environment,
                                  const std::filesystem::path& scratch, const std::string& marker, int signal,
                                  std::chrono::milliseconds delay, std::chrono::seconds grace);

// sha256sum of a file, as hex.
std::string Sha256(const std::filesystem::path& file);

}  // namespace vantorell::test
