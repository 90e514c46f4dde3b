/*
 * Checks the External sector backend. ReadSectors on a physical drive path goes through the
 * library named by VANTORELL_FAKE_DISK32, and the fake records each call in a struct that the test
 * reads back. The test loads that library itself first; dlopen returns the already loaded object
 * for the same path, so the test and the backend share one state.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <vector>

#include "app/AppState.h"
#include "common/Prompt.h"
#include "storage/SectorReader.h"

using namespace vantorell;

namespace {

// Must match the layout the fake library exports: a call count, the seven integer arguments of the
// last call, its buffer pointer and the value it returns.
struct FakeDisk32Call {
    int calls;
    int args[7];
    void* buffer;
    int result;
};

FakeDisk32Call* FakeState() {
    // RTLD_NOW resolves every symbol at load time; on failure dlerror() still holds the reason,
    // which the assertion prints.
    void* handle = dlopen(VANTORELL_FAKE_DISK32, RTLD_NOW);
    if (!handle) return nullptr;
    auto get = reinterpret_cast<FakeDisk32Call* (*)()>(dlsym(handle, "FakeDisk32State"));
    return get ? get() : nullptr;
}

}  // namespace

TEST(ExternalBackend, DiskDigitArgumentsAndResult) {
    AppState state;
    ScriptedPrompt prompt;
    state.prompt = &prompt;
    state.backend = SectorBackend::External;
    state.externalSectorLibrary.setLibraryName(VANTORELL_FAKE_DISK32);
    FakeDisk32Call* fake = FakeState();
    ASSERT_NE(fake, nullptr) << dlerror();
    fake->result = 7;  // passed through as it is

    // Drive codes are 0x80 plus the disk number for disks 0 to 3. Disk 4, disk 12, a logical drive
    // and an empty path are refused without calling the library. The sector is cut to 32 bits, so
    // 2^32 + 5 becomes 5, and 0xFFFFFFFF read as int becomes -1.
    struct Case {
        std::string path;
        std::uint64_t sector;
        int drive;   // 0: the call is refused
        int sector32;
    } cases[] = {
        {PhysicalDrivePath(0), 0, 0x80, 0},
        {PhysicalDrivePath(3), 17, 0x83, 17},
        {PhysicalDrivePath(1), (std::uint64_t{1} << 32) + 5, 0x81, 5},  // truncated to 32 bits
        {PhysicalDrivePath(2), 0xFFFFFFFFull, 0x82, -1},
        {PhysicalDrivePath(4), 0, 0, 0},
        {PhysicalDrivePath(12), 0, 0, 0},  // digit "1" at index 17, but disk 12: not disk 1
        {LogicalDrivePath('E'), 0, 0, 0},
        {"", 0, 0, 0},
    };
    std::vector<std::uint8_t> buffer(2 * 512, 0);
    for (const auto& c : cases) {
        const int before = fake->calls;
        const int result = ReadSectors(state, c.path, c.sector, 2, buffer.data());
        if (!c.drive) {
            EXPECT_EQ(result, 0) << c.path;
            EXPECT_EQ(fake->calls, before) << c.path;
            continue;
        }
        EXPECT_EQ(result, 7) << c.path;
        ASSERT_EQ(fake->calls, before + 1) << c.path;
        const std::vector<int> args(fake->args, fake->args + 7);
        // Argument order: drive code, 0, 0, 1, the sector count 2, the 32-bit sector, 1.
        EXPECT_EQ(args, (std::vector<int>{c.drive, 0, 0, 1, 2, c.sector32, 1})) << c.path;
        EXPECT_EQ(fake->buffer, buffer.data());
        // The last byte of the two-sector buffer must hold the drive code, showing the data
        // reached the caller's own buffer.
        EXPECT_EQ(buffer[1023], c.drive);
    }
    // A zero from the library is handed back as zero, with no message shown.
    fake->result = 0;
    EXPECT_EQ(ReadSectors(state, PhysicalDrivePath(0), 0, 1, buffer.data()), 0);
    EXPECT_TRUE(prompt.messages.empty());  // found once, kept for the run
}
