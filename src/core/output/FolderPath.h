#pragma once
#include <string>

namespace vantorell {

// Creates a folder and every missing folder above it. True when the folder
// exists afterwards.
bool CreateFolderPath(const std::string& path);

}  // namespace vantorell
