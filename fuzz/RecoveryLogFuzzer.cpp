// libFuzzer target over the recovery log loader. Build it in a build folder
// of its own with clang:
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVANTORELL_BUILD_FUZZERS=ON \
//         -DVANTORELL_BUILD_GUI=OFF -DVANTORELL_BUILD_TESTS=OFF -DVANTORELL_BUILD_BENCHMARKS=OFF
//   cmake --build build-fuzz --target recovery_log_fuzzer
//   build-fuzz/bin/recovery_log_fuzzer -runs=1000000 -malloc_limit_mb=64 NEW_CORPUS tests/data/recovery-log-corpus
#include <cstddef>
#include <cstdint>

#include "support/RecoveryLogFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantorell::test::LoadRecoveryLogOnce({data, size});
    return 0;
}
