// The libFuzzer entry of one target; VANTORELL_FUZZ_TARGET names it (see
// targets.txt). Build with -DVANTORELL_BUILD_FUZZERS=ON and clang, or use
// `./run fuzz`.
#include <cstdio>
#include <cstdlib>

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto* target = [] {
        const auto* found = vantorell::fuzz::FindFuzzTarget(VANTORELL_FUZZ_TARGET);
        if (!found) {
            std::fprintf(stderr, "no fuzz target %s\n", VANTORELL_FUZZ_TARGET);
            std::abort();
        }
        return found;
    }();
    target->run({data, size});
    return 0;
}
