#pragma once
// The recovery modes a scan runs in.
#include <string>

namespace vantorell {

// Recovery modes, as the selection and the recovery log number them.
enum RecoveryMode : int {
    kModeNone = 0,
    kModeBasicSearch = 1,
    kModeDeepSearch = 2,
    kModePhotoSearch = 3,
    kModeVideoSearch = 4,
    kModeSignatureSearch = 5,
};

// The name of a mode as the scan target stores it ("Basic Search", ...).
std::string ModeName(int mode);

}  // namespace vantorell
