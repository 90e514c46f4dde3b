#pragma once
// Where a carved file ends by its own format: the walker of a carving
// record's extension, chosen through one table of extensions (the walkers
// themselves live in formats/, one file per format family).
#include <memory>
#include <string_view>
#include <vector>

#include "carving/formats/FormatWalker.h"

namespace vantorell {

// The walker for a carving record's extension (without or with its
// separator, any case), or none for a format without a known end.
std::unique_ptr<FormatWalker> MakeFormatWalker(std::string_view extension);
// Extensions that have a walker, lower case, in the table's order.
std::vector<std::string_view> FormatsWithKnownEnds();

}  // namespace vantorell
