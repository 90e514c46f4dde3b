/*
 * Turns a numeric recovery mode into its display name; kModeNone and unknown values give an empty
 * string.
 */
#include "common/RecoveryMode.h"

namespace vantorell {

std::string ModeName(int mode) {
    switch (mode) {
        case kModeBasicSearch: return "Basic Search";
        case kModeDeepSearch: return "Deep Search";
        case kModePhotoSearch: return "Photo Search";
        case kModeVideoSearch: return "Video Search";
        case kModeSignatureSearch: return "Signature Search";
        default: return "";
    }
}

}  // namespace vantorell
