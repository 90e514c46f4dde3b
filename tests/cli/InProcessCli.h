#pragma once
// Runs the command line in-process, without a terminal, and collects what it
// printed.
#include <sstream>
#include <string>
#include <vector>

#include "CliContext.h"

namespace vantorell::cli {

inline int RunVantorell(std::vector<std::string> args, std::string& out, std::string& err) {
    args.insert(args.begin(), "vantorell");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream o, e;
    std::istringstream in;
    const int code = RunCli(static_cast<int>(argv.size()), argv.data(), o, e, in, false);
    out = o.str();
    err = e.str();
    return code;
}

}  // namespace vantorell::cli
