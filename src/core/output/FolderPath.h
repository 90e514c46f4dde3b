#pragma once
#include <string>

namespace vantorell {

// Creates a folder and every missing folder above it. True when the folder
// exists afterwards.
bool CreateFolderPath(const std::string& path);

// Creates the folder as above; empty when it exists afterwards, else why not
// in the system's words ("Permission denied", "Not a directory").
std::string CreateFolderPathProblem(const std::string& path);

}  // namespace vantorell
