/*
 * Hands out placeholder folder names from one shared atomic counter.
 */
#include "fsrecovery/PlaceholderNames.h"

#include "common/Text.h"

namespace vantorell {

std::string PlaceholderNames::next() { return Format("DIR_%d", next_.fetch_add(1)); }

}  // namespace vantorell
