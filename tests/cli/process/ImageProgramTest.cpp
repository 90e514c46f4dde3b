// The image command as a user runs it: Ctrl-C part way, then the same
// command again.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "ProgramRunner.h"
#include "storage/RescueMap.h"
#include "support/TestSupport.h"

namespace vantorell::test {
namespace {

namespace fs = std::filesystem;

TEST(ProgramImage, CtrlCWritesTheMapAndTheSameCommandFinishesTheCopy) {
    TempDir dir;
    const fs::path source = dir / "card.raw";
    // Large enough to be stopped part way; mostly holes, so it costs no disk.
    MakeSparseFile(source, 512ull << 20);
    std::vector<std::uint8_t> data(1 << 20);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
    WriteAt(source, 0, data);
    WriteAt(source, (512ull << 20) - data.size(), data);
    const fs::path image = dir / "card.img";
    const std::vector<std::string> argv{(BinDir() / "vantorell").string(), "--no-devices", "image", source.string(),
                                        "--to", image.string()};
    const std::map<std::string, std::string> environment{{"XDG_DATA_HOME", (dir / "data").string()}};

    const auto stopped = RunProgramAndSignal(argv, environment, dir.path(), "Copying, good areas first", SIGINT,
                                             std::chrono::milliseconds(50), std::chrono::seconds(60));
    if (!stopped.signalSent || stopped.exitCode == 0) GTEST_SKIP() << "the copy ended before Ctrl-C reached it";
    EXPECT_FALSE(stopped.killed);
    EXPECT_EQ(stopped.exitCode, 130) << stopped.err;
    EXPECT_NE(stopped.err.find("Stopped: the map is written. Run the same command again to go on."), std::string::npos)
        << stopped.err;
    EXPECT_NE(stopped.out.find("Not read yet:"), std::string::npos) << stopped.out;
    auto partial = RescueMap::Load(image.string() + ".map");
    ASSERT_TRUE(partial) << partial.error().message;
    EXPECT_FALSE(partial->finished());

    const auto resumed = RunProgram(argv, environment, dir.path());
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("Going on with the copy that " + image.string() + ".map records."), std::string::npos)
        << resumed.err;
    EXPECT_EQ(Sha256(image), Sha256(source));
    auto finished = RescueMap::Load(image.string() + ".map");
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->finished());
}

}  // namespace
}  // namespace vantorell::test
