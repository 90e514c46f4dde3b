#include "storage/SysfsText.h"

#include <fstream>

#include "common/Text.h"

namespace vantorell {

std::string ReadFirstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (in) std::getline(in, line);
    return Trim(line);
}

}  // namespace vantorell
