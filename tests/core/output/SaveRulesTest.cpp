/*
 * Unit tests of the rules a save follows. They cover free "_dd_N" names, the four answers to an
 * existing destination, making names and folder paths unable to escape the destination, progress
 * texts and the SaveMeter's two reporting modes, check-state propagation in the ResultTree, and
 * item paths. ReplacePrompt and RecordingSink are test doubles that record what the code under
 * test asks or reports, so the assertions can read it back.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "OutputFixture.h"
#include "common/Prompt.h"
#include "fsrecovery/ResultTree.h"
#include "output/DestinationRules.h"
#include "output/FolderPath.h"
#include "common/SafeNames.h"
#include "output/SaveJob.h"
#include "output/SaveProgress.h"
#include "output/TreeChecks.h"

namespace vantorell {
namespace {

// Writes one byte, which is enough for the name to count as taken.
void Touch(const std::filesystem::path& file) { std::ofstream(file) << "x"; }

// photo_dd_0.jpg is already taken, so the count moves on to 1. A name without an extension gets
// the suffix at its end, and with several dots only the last one starts the extension. An explicit
// start of 5 is returned as is because photo_dd_5.jpg is free.
TEST(NextFreeDdName, CountsUpFromTheRenameCounter) {
    test::TempDir dir;
    Touch(dir / "photo.jpg");
    Touch(dir / "photo_dd_0.jpg");
    Touch(dir / "README");
    const std::string base = dir.path().string() + "/";
    EXPECT_EQ(NextFreeDdName(base + "photo.jpg"), base + "photo_dd_1.jpg");
    EXPECT_EQ(NextFreeDdName(base + "README"), base + "README_dd_0");
    EXPECT_EQ(NextFreeDdName(base + "Holiday.Trip.JPG"), base + "Holiday.Trip_dd_0.JPG");
    EXPECT_EQ(NextFreeDdName(base + "photo.jpg", 5), base + "photo_dd_5.jpg");
}

// Answers the Replace question with a fixed button, recording what it asked.
class ReplacePrompt : public ScriptedPrompt, public ReplaceNameEditor {
public:
    // The second ScriptedPrompt argument is the button this prompt always answers. applyToAll has
    // to be set after the base is built.
    ReplacePrompt(int button, bool toAll, std::string edited = {}) : ScriptedPrompt(false, button) {
        applyToAll = toAll;
        edited_ = std::move(edited);
    }
    // Ignores the proposed name and returns the fixed one; the first Rename answer uses it as the
    // new file name.
    std::string editedNewName(const std::string&) override { return edited_; }

private:
    std::string edited_;
};

// Each case starts from a fresh folder holding only photo.jpg. Cancel gives the decision Skip with
// the answer kAnswerSkipAll and a stop request, so later files are neither written nor asked
// about.
TEST(ResolveExistingDestination, TheFourAnswers) {
    struct Case {
        const char* what;
        int button;
        bool applyToAll;
        DestinationDecision decision;
        int answer;
        bool stops;
        const char* path;  // file name afterwards
    };
    const std::vector<Case> cases{
        {"Overwrite", kButtonOverwrite, false, DestinationDecision::Write, kAnswerOverwrite, false, "photo.jpg"},
        {"Overwrite all", kButtonOverwrite, true, DestinationDecision::Write, kAnswerOverwriteAll, false, "photo.jpg"},
        {"Skip", kButtonSkip, false, DestinationDecision::Skip, kAnswerSkip, false, "photo.jpg"},
        {"Skip all", kButtonSkip, true, DestinationDecision::Skip, kAnswerSkipAll, false, "photo.jpg"},
        {"Rename", kButtonRename, false, DestinationDecision::Write, kAnswerRename, false, "photo_dd_0.jpg"},
        {"Rename all", kButtonRename, true, DestinationDecision::Write, kAnswerRenameAll, false, "photo_dd_0.jpg"},
        {"Cancel", kButtonCancel, false, DestinationDecision::Skip, kAnswerSkipAll, true, "photo.jpg"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        Touch(dir / "photo.jpg");
        SaveJobState job;
        ReplacePrompt prompt(c.button, c.applyToAll);
        // The path is passed by reference, and a Rename rewrites it to the new name.
        std::string path = (dir / "photo.jpg").string();
        EXPECT_EQ(ResolveExistingDestination(job, prompt, path), c.decision) << c.what;
        EXPECT_EQ(job.existingFileAnswer, c.answer) << c.what;
        EXPECT_EQ(job.stopRequested(), c.stops) << c.what;
        EXPECT_EQ(std::filesystem::path(path).filename(), c.path) << c.what;
        ASSERT_EQ(prompt.questions.size(), 1u) << c.what;
        // The question text shows both the current and the proposed name with this exact label
        // spacing. The proposal is always photo_dd_0.jpg because no other name in the folder is
        // taken.
        EXPECT_NE(prompt.questions[0].find("File Name            : " + (dir / "photo.jpg").string()),
                  std::string::npos);
        EXPECT_NE(prompt.questions[0].find("New File Name    : " + (dir / "photo_dd_0.jpg").string()),
                  std::string::npos);
    }
}

TEST(ResolveExistingDestination, RenameWithApplyToAllAsksOnce) {
    test::TempDir dir;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "c_dd_0.jpg"}) Touch(dir / name);
    SaveJobState job;
    ReplacePrompt prompt(kButtonRename, true, "first-choice.jpg");
    std::vector<std::string> results;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "new.jpg"}) {
        std::string path = (dir / name).string();
        EXPECT_EQ(ResolveExistingDestination(job, prompt, path), DestinationDecision::Write);
        results.push_back(std::filesystem::path(path).filename().string());
    }
    EXPECT_EQ(prompt.questions.size(), 1u);
    EXPECT_EQ(results, (std::vector<std::string>{"first-choice.jpg", "b_dd_0.jpg", "c_dd_1.jpg", "new.jpg"}));
}

// Slashes and the NUL byte become '_', and "." and ".." get a leading '_'. An empty name and "..."
// become the placeholder, while an ordinary name passes through untouched.
TEST(SafeFileName, HostileNamesStayOneComponent) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"../../etc/x", ".._.._etc_x"},
        {"a/b", "a_b"},
        {"..", "_.."},
        {".", "_."},
        {"", kUnnamedPlaceholder},
        {"...", kUnnamedPlaceholder},
        {std::string("nul\0byte", 8), "nul_byte"},
        {"IMG_0001.JPG", "IMG_0001.JPG"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(SafeFileName(name), expected) << name;

    const std::string longName = std::string(300, 'a') + ".jpg";
    // A 304-byte name is cut to 251 'a's plus ".jpg", 255 bytes in all, so the extension survives
    // the cut.
    EXPECT_EQ(SafeFileName(longName), std::string(251, 'a') + ".jpg");
    // Shortening never cuts a UTF-8 character in half.
    std::string wide;
    // 200 two-byte characters make 400 bytes. An even result length after shortening shows no
    // character was split.
    for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";  // é
    const std::string shortened = SafeFileName(wide);
    EXPECT_LE(shortened.size(), kMaxNameBytes);
    EXPECT_EQ(shortened.size() % 2, 0u);
}

// Root maps to the destination itself, and every level below is made safe as SafeFileName does.
// Creating the deepest path and canonicalising it checks that it really stays under the
// destination.
TEST(FolderDestination, HostileFolderNamesStayInsideTheDestination) {
    test::TempDir dir;
    ResultTree tree;
    const TreeItemId root = tree.insertItem(kNoTreeItem, "Root");
    const TreeItemId up = tree.insertItem(root, "..");
    const TreeItemId slash = tree.insertItem(up, "a/b");
    const TreeItemId escape = tree.insertItem(slash, "../../etc/x");
    const std::string destination = dir.path().string();
    EXPECT_EQ(FolderDestination(tree, root, destination), destination);
    const std::string deepest = FolderDestination(tree, escape, destination);
    EXPECT_EQ(deepest, destination + "/_../a_b/.._.._etc_x");
    ASSERT_TRUE(CreateFolderPath(deepest));
    const auto canonical = std::filesystem::canonical(deepest).string();
    // rfind with start position 0 tests for a prefix; the trailing "/" stops a sibling folder with
    // a longer name from matching.
    EXPECT_EQ(canonical.rfind(std::filesystem::canonical(destination).string() + "/", 0), 0u) << canonical;
}

TEST(CreateFolderPath, CreatesEveryMissingLevel) {
    test::TempDir dir;
    const auto deep = dir / "one" / "two" / "three";
    EXPECT_TRUE(CreateFolderPath(deep.string()));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_TRUE(CreateFolderPath(deep.string()));  // existing: still fine
    Touch(dir / "file");
    // A regular file in the middle of the path makes creation fail instead of being replaced.
    EXPECT_FALSE(CreateFolderPath((dir / "file" / "below").string()));
}

TEST(SaveProgressTexts, BytesCountsAndPaths) {
    EXPECT_EQ(ByteText(4096, 10240), "4096 / 10240 Bytes");
    EXPECT_EQ(CountText(3, 10), "3 / 10");
    // The done count is clamped to the total, so 11 of 10 shows as "10 / 10".
    EXPECT_EQ(CountText(11, 10), "10 / 10");
    const std::string seventy = "/" + std::string(30, 'a') + "/" + std::string(38, 'b');
    ASSERT_EQ(seventy.size(), 70u);
    EXPECT_EQ(PathText(seventy), seventy);
    const std::string seventyOne = seventy + "c";
    std::string wrapped = " /";
    wrapped.append(30, 'a').append(" /").append(38, 'b').append("c");
    // A 70-character path is shown as is. One character longer, and a space is inserted before
    // each '/' so the text can wrap.
    EXPECT_EQ(PathText(seventyOne), wrapped);
}

// Records every call in order, so the tests can check both the values and how often each was sent.
class RecordingSink : public SaveProgressSink {
public:
    void progressRange(std::uint64_t total) override { ranges.push_back(total); }
    void progressValue(std::uint64_t done) override { values.push_back(done); }
    void progressPercent(int percent) override { percents.push_back(percent); }
    std::vector<std::uint64_t> ranges, values;
    std::vector<int> percents;
};

// For a 10000-byte file, the range is set once to the byte total and the value starts at 0, then
// follows each step.
TEST(SaveMeter, RangeAndPercentModes) {
    RecordingSink sink;
    SaveMeter meter(&sink);
    meter.setFileRange(10000, 4096);
    meter.stepFile(4096, 10000);
    meter.stepFile(8192, 10000);
    meter.stepFile(10000, 10000);
    EXPECT_EQ(sink.ranges, (std::vector<std::uint64_t>{10000}));
    EXPECT_EQ(sink.values, (std::vector<std::uint64_t>{0, 4096, 8192, 10000}));

    RecordingSink big;
    SaveMeter percent(&big);
    // With this total, which exceeds 2^31 − 1, the meter reports a range of 100 and sends a
    // percent only when it changes. The initial 0 is sent once, and 4096 bytes still rounds to 0.
    const std::uint64_t total = 3'000'000'000ull;
    percent.setFileRange(total, 4096);
    percent.stepFile(4096, total);          // 0 %: not set again
    percent.stepFile(total / 2, total);     // 50 %
    percent.stepFile(total / 2 + 1, total); // still 50 %: not set again
    EXPECT_EQ(big.ranges, (std::vector<std::uint64_t>{100}));
    EXPECT_EQ(big.percents, (std::vector<int>{0, 50}));

    RecordingSink quiet;
    // A true second constructor argument silences the meter, so not even the range is sent.
    SaveMeter silent(&quiet, true);
    silent.setFileRange(100, 1);
    EXPECT_TRUE(quiet.ranges.empty());
}

// The check states are 1 for unticked, 2 for ticked and 3 for partly ticked. Ticking changes the
// whole subtree, and each ancestor then derives its state from its children: Root becomes 3 while
// Music alone stays ticked, and 1 once Music is also unticked.
TEST(ToggleCheck, PropagatesUpAndDown) {
    ResultTree tree;
    const TreeItemId root = tree.insertItem(kNoTreeItem, "Root");
    const TreeItemId dcim = tree.insertItem(root, "DCIM");
    const TreeItemId camera = tree.insertItem(dcim, "Camera");
    const TreeItemId shots = tree.insertItem(dcim, "Screenshots");
    const TreeItemId music = tree.insertItem(root, "Music");
    auto states = [&] {
        return std::vector<int>{tree.checkState(root), tree.checkState(dcim), tree.checkState(camera),
                                tree.checkState(shots), tree.checkState(music)};
    };
    ToggleCheck(tree, root);
    EXPECT_EQ(states(), (std::vector<int>{2, 2, 2, 2, 2}));
    ToggleCheck(tree, camera);
    EXPECT_EQ(states(), (std::vector<int>{3, 3, 1, 2, 2}));
    ToggleCheck(tree, camera);
    EXPECT_EQ(states(), (std::vector<int>{2, 2, 2, 2, 2}));
    ToggleCheck(tree, camera);
    ToggleCheck(tree, dcim);  // partly checked: unticks the whole subtree
    EXPECT_EQ(states(), (std::vector<int>{3, 1, 1, 1, 2}));
    ToggleCheck(tree, music);
    EXPECT_EQ(states(), (std::vector<int>{1, 1, 1, 1, 1}));
}

// The path joins the names of the ancestors below the first item and leaves that item out; the
// first item alone yields its own name. A name that already ends in '/' does not get a second one,
// and a backslash stays an ordinary character.
TEST(ItemPath, AncestorsBelowTheFirstItem) {
    ResultTree tree;
    const TreeItemId root = tree.insertItem(kNoTreeItem, "Root");
    const TreeItemId dcim = tree.insertItem(root, "DCIM");
    const TreeItemId camera = tree.insertItem(dcim, "Camera");
    const TreeItemId slashed = tree.insertItem(root, "Ends/");
    const TreeItemId inner = tree.insertItem(slashed, "Inner");
    const TreeItemId backslashed = tree.insertItem(root, "Back\\");  // an ordinary character on Linux
    const TreeItemId under = tree.insertItem(backslashed, "Inner");
    EXPECT_EQ(ItemPath(tree, camera), "DCIM/Camera");
    EXPECT_EQ(ItemPath(tree, dcim), "DCIM");
    EXPECT_EQ(ItemPath(tree, inner), "Ends/Inner");
    EXPECT_EQ(ItemPath(tree, under), "Back\\/Inner");
    EXPECT_EQ(ItemPath(tree, root), "Root");
}

}  // namespace
}  // namespace vantorell
