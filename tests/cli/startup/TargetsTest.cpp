#include <gtest/gtest.h>

#include <sstream>

#include "CliContext.h"
#include "Targets.h"
#include "support/TestSupport.h"

using namespace vantorell;
using vantorell::test::TempDir;

TEST(ResolveTarget, NamesOfDisksAndDrives) {
    TempDir dir;
    vantorell::test::MakeSparseFile(dir / "disk.img", 64 * 512);
    vantorell::test::MakeSparseFile(dir / "vol.img", 32 * 512);
    AppState state;
    state.deviceMap.add({PhysicalDrivePath(0), (dir / "disk.img").string(), DeviceKind::ImageFile, 0, 0, {}});
    state.deviceMap.add({LogicalDrivePath('E'), (dir / "vol.img").string(), DeviceKind::ImageFile, 0, 0, {}});
    ScriptedPrompt prompt;
    std::ostringstream out, err;
    cli::GlobalOptions options;
    cli::CliContext context{state, prompt, out, err, options};

    struct Case {
        const char* name;
        const char* devicePath;  // nullptr: refused
    } cases[] = {
        {"disk:0", "\\\\.\\PhysicalDrive0"}, {"drive:E:", "\\\\.\\E:"}, {"drive:e", "\\\\.\\E:"},
        {"disk:", nullptr},                  {"disk:x", nullptr},        {"disk:0x", nullptr},
        {"disk:-0", nullptr},                {"disk:1", nullptr},        {"drive:EF", nullptr},
        {"drive:1:", nullptr},               {"drive:", nullptr},        {"E:", "\\\\.\\E:"},
        {"e:", "\\\\.\\E:"},           {"F:", nullptr},            {"E", nullptr},
    };
    for (const auto& c : cases) {
        const auto target = cli::ResolveTarget(context, c.name, kModeBasicSearch);
        if (!c.devicePath) {
            EXPECT_FALSE(target.ok()) << c.name;
            continue;
        }
        ASSERT_TRUE(target.ok()) << c.name << ": " << target.error().message;
        EXPECT_EQ(target->devicePath, c.devicePath) << c.name;
        EXPECT_EQ(state.devicePath, c.devicePath) << c.name;
        EXPECT_EQ(state.target.modeName, "Basic Search");
    }
}
