/*
 * Starts a built program as a child with posix_spawn, its standard input on /dev/null and its
 * standard output and error sent to two files in the scratch folder, then waits for it and reads
 * both files back into a ProgramResult. The child's environment is the caller's own with the given
 * variables added or replaced. RunProgram only waits. RunProgramAndSignal passes a callback that
 * runs while the child lives: it polls the error file for a marker, sends a signal after a delay
 * and falls back to SIGKILL. Because that callback may already have reaped the child, Run waits
 * for it only when the callback returns no status.
 */
#include "ProgramRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

// The calling process's environment, copied entry by entry into the child's.
extern char** environ;

namespace vantorell::test {

namespace {
std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts the program with its output in files under `scratch`, lets
// `whileRunning` act on it (it may reap it: then it returns the status), and
// collects the result.
ProgramResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                  const std::filesystem::path& scratch,
                  const std::function<std::optional<int>(pid_t, const std::filesystem::path&, ProgramResult&)>&
                      whileRunning) {
    // Inherited entries are kept unless the map names the same variable, and the map's values are
    // appended after them. For example, an inherited XDG_DATA_HOME is dropped when the map holds
    // XDG_DATA_HOME, so the child sees exactly one.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (!environment.count(name)) envStrings.push_back(entry);
    }
    for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    // The pointers point into envStrings and args, so those vectors must not change before
    // posix_spawn has copied them.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // Copied because posix_spawn takes char* and the strings of a const vector only give const
    // char*.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    const auto outFile = scratch / "stdout.txt";
    const auto errFile = scratch / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that waits for an answer reads end of file at once instead of blocking the test.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // O_TRUNC matters because a scratch folder serves several runs in turn: each run's output
    // replaces the last one's rather than following it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ProgramResult result;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program, such as
    // "/bin/sh" and not "sh".
    const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // exitCode stays -1 and signal 0, so a test that checks the exit code fails and shows this
    // message.
    if (spawned != 0) {
        result.err = "cannot start " + argv[0];
        return result;
    }
    // A status from the callback means it has already reaped the child, and a second waitpid would
    // find no child.
    std::optional<int> reaped = whileRunning ? whileRunning(pid, errFile, result) : std::nullopt;
    int status = 0;
    if (reaped) {
        status = *reaped;
    } else {
        // Retries until waitpid succeeds, for example after a signal interrupts the call.
        while (waitpid(pid, &status, 0) < 0) {
        }
    }
    // Only one of these applies: exitCode stays -1 after a signal, and signal stays 0 after a
    // normal exit.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // Read only after the child has ended, so both files are complete.
    result.out = ReadAll(outFile);
    result.err = ReadAll(errFile);
    return result;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                         const std::filesystem::path& scratch) {
    return Run(argv, environment, scratch, {});
}

ProgramResult RunProgramAndSignal(const std::vector<std::string>& argv,
                                  const std::map<std::string, std::string>& environment,
                                  const std::filesystem::path& scratch, const std::string& marker, int signal,
                                  std::chrono::milliseconds delay, std::chrono::seconds grace) {
    using Clock = std::chrono::steady_clock;
    return Run(argv, environment, scratch,
               [&](pid_t pid, const std::filesystem::path& errFile, ProgramResult& result) -> std::optional<int> {
                   int status = 0;
                   // Waits for the child until `until`; its status once it ended.
                   auto waitUntil = [&](Clock::time_point until) -> bool {
                       while (Clock::now() < until) {
                           if (waitpid(pid, &status, WNOHANG) == pid) return true;
                           std::this_thread::sleep_for(std::chrono::milliseconds(20));
                       }
                       return false;
                   };
                   // One deadline covers both the wait for the marker and, after the signal, the
                   // wait for the child to end.
                   const auto giveUp = Clock::now() + grace;
                   // Rereads the whole error file on each 20 ms poll, so a marker written at any
                   // point in the file is found.
                   while (ReadAll(errFile).find(marker) == std::string::npos) {
                       // A child that ends before the marker shows gets no signal, and signalSent
                       // stays false.
                       if (waitpid(pid, &status, WNOHANG) == pid) return status;  // ended before the marker
                       if (Clock::now() >= giveUp) break;
                       std::this_thread::sleep_for(std::chrono::milliseconds(20));
                   }
                   // False only when the loop above stopped at the deadline, in which case the
                   // child goes straight to SIGKILL.
                   if (Clock::now() < giveUp) {
                       // A child that ends during the delay is returned without a signal.
                       if (waitUntil(Clock::now() + delay)) return status;
                       ::kill(pid, signal);
                       result.signalSent = true;
                       if (waitUntil(Clock::now() + grace)) return status;
                   }
                   // Reached when the marker never showed within grace, or when the child outlived
                   // grace after the signal. The blocking wait below then reaps it.
                   result.killed = true;
                   ::kill(pid, SIGKILL);
                   while (waitpid(pid, &status, 0) < 0) {
                   }
                   return status;
               });
}

// Returns the first 64 characters that sha256sum prints, which are the hex digest without the file
// name that follows. It returns an empty string when popen fails, and fewer characters when the
// command prints less.
std::string Sha256(const std::filesystem::path& file) {
    const std::string command = "sha256sum '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    char hex[65] = {};
    // At most 64 bytes are read, and the 65th element of hex stays zero.
    const std::size_t got = std::fread(hex, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(hex, got);
}

}  // namespace vantorell::test
