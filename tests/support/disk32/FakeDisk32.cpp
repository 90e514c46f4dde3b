// A stand-in for the external sector library: records the arguments of the
// last ReadDisk32 call, fills the buffer with the drive number and returns
// the result the test set.
#include <cstring>

extern "C" {

struct FakeDisk32Call {
    int calls;
    int args[7];  // every argument except the buffer, in order
    void* buffer;
    int result;
};

static FakeDisk32Call lastCall = {0, {0, 0, 0, 0, 0, 0, 0}, nullptr, 1};

__attribute__((visibility("default"))) FakeDisk32Call* FakeDisk32State() { return &lastCall; }

__attribute__((visibility("default"))) int ReadDisk32(int drive, int a, int b, int c, int count, void* buffer,
                                                      int firstSector, int d) {
    ++lastCall.calls;
    const int args[7] = {drive, a, b, c, count, firstSector, d};
    std::memcpy(lastCall.args, args, sizeof args);
    lastCall.buffer = buffer;
    if (buffer && count > 0) std::memset(buffer, drive & 0xFF, static_cast<std::size_t>(count) * 512);
    return lastCall.result;
}

}  // extern "C"
