/*
 * Builds FAT folder rows in the recovery folder table and checks how PlaceFatFolders turns them
 * into a ResultTree and how OrphanFix rewrites parents. Rows whose parent is missing or that name
 * each other end under Root/QTX_Miscellaneous, and a repeated cluster is placed once. Unnamed rows
 * get a DIR_ name numbered from state.placeholders, and placement leaves the table empty. Each
 * placement here follows an InsertMiscFolderRow call, so the miscellaneous row is present.
 */
#include <gtest/gtest.h>

#include "FatFixture.h"
#include "app/AppState.h"
#include "common/Progress.h"
#include "common/Text.h"
#include "fsrecovery/fat/FatDirectories.h"
#include "fsrecovery/RecoveryTables.h"
#include "fsrecovery/TreeAssembly.h"

namespace vantorell {
namespace {

// Appends a FOLDER row keyed by name, with the self and parent clusters stored as decimal text;
// the Deleted cell stays empty unless a value such as "1" is passed.
void AddRow(AppState& state, const std::string& name, std::uint32_t self, std::uint32_t parent,
            const std::string& deleted = "") {
    RecoveryTable& folder = state.tables.folder;
    const auto row = folder.appendRow(name);
    folder.setCell(row, folder_col::Self, std::to_string(self));
    folder.setCell(row, folder_col::Parent, std::to_string(parent));
    folder.setCell(row, folder_col::Type, "FOLDER");
    folder.setCell(row, folder_col::Deleted, deleted);
}

// A volume whose directories cannot be read: placement works from the table
// alone.
void UnreadableVolume(AppState& state) {
    state.devicePath = LogicalDrivePath('Z');
    state.target.fsName = "FAT32";
    state.currentParams.fsName = "FAT32";
    state.currentParams.spc = 1;
    state.currentParams.cluster0Start = 100;
    state.currentParams.rootStart = 2;
}

TEST(TreeAssembly, OrphansCyclesDuplicatesAndPlaceholders) {
    AppState state;
    UnreadableVolume(state);
    InsertMiscFolderRow(state);
    AddRow(state, "DIR1", 10, 0);
    AddRow(state, "", 11, 10);            // deeper, unnamed: gets DIR_%d
    // The expected paths have no DIR3 and DIR1 ends with one child, so of the two rows for cluster
    // 11 only the first, unnamed one is placed.
    AddRow(state, "DIR3", 11, 10);        // the same cluster found twice
    AddRow(state, "DIR4", 20, 21);        // 20 and 21 name each other
    AddRow(state, "DIR5", 21, 20);
    AddRow(state, "DIR6", 30, 99, "1");   // parent cluster overwritten
    AddRow(state, "DIR7", 40, 30);        // child of the orphan
    // Read before placing, so the first unnamed folder is expected to take exactly this number
    // after DIR_.
    const int placeholder = state.placeholders.peek();

    ResultTree tree;
    NullProgress progress;
    PlaceFatFolders(state, tree, progress);

    const auto paths = test::FolderPaths(tree);
    const std::string misc = "Root/QTX_Miscellaneous";
    const std::string unnamed = Format("Root/DIR1/DIR_%d", placeholder);
    for (const std::string& expected :
         {std::string("Root"), misc, std::string("Root/DIR1"), unnamed, misc + "/DIR6", misc + "/DIR6/DIR7",
          misc + "/DIR4", misc + "/DIR5"}) {
        EXPECT_TRUE(paths.count(expected)) << expected;
    }
    // Eight paths: Root, the miscellaneous folder and six placed folders, since the duplicate row
    // adds none.
    EXPECT_EQ(paths.size(), 8u);
    EXPECT_EQ(tree.children(paths.at("Root/DIR1")).size(), 1u);
    EXPECT_TRUE(tree.item(paths.at(misc + "/DIR6")).deleted);
    // Placement consumes every row it reads.
    EXPECT_EQ(state.tables.folder.rowCount(), 0u);
    EXPECT_EQ(tree.text(tree.firstItem()), "Root");

    // A second placement continues the placeholder numbers.
    AddRow(state, "DIR1", 10, 0);
    AddRow(state, "", 12, 10);
    // The first placement emptied the table, so the miscellaneous row is inserted again before
    // placing into the same tree.
    InsertMiscFolderRow(state);
    PlaceFatFolders(state, tree, progress);
    EXPECT_TRUE(test::FolderPaths(tree).count(Format("Root/DIR1/DIR_%d", placeholder + 1)));
}

TEST(TreeAssembly, EmptyTableGivesRootAndMiscellaneous) {
    AppState state;
    UnreadableVolume(state);
    InsertMiscFolderRow(state);
    ResultTree tree;
    NullProgress progress;
    PlaceFatFolders(state, tree, progress);
    const auto paths = test::FolderPaths(tree);
    EXPECT_EQ(paths.size(), 2u);
    EXPECT_TRUE(paths.count("Root/QTX_Miscellaneous"));
}

TEST(TreeAssembly, OrphanFixKeepsRootChildrenAndReparentsTheRest) {
    AppState state;
    InsertMiscFolderRow(state);
    AddRow(state, "a", 5, 0);
    AddRow(state, "b", 7, 5);
    AddRow(state, "c", 9, 1234);
    NullProgress progress;
    OrphanFix(state, 0, progress);
    const RecoveryTable& folder = state.tables.folder;
    ASSERT_EQ(folder.rowCount(), 4u);
    // Sorted by "self": 5, 7, 9, misc.
    EXPECT_EQ(folder.cell(0, folder_col::Parent), "0");
    EXPECT_EQ(folder.cell(1, folder_col::Parent), "5");
    // Parent 1234 matches no row's Self, so row "c" is moved under the miscellaneous row, whose
    // Self the next line checks; "b" keeps parent 5 because a row with Self 5 exists.
    EXPECT_EQ(folder.cell(2, folder_col::Parent), "268435455");
    EXPECT_EQ(folder.cell(3, folder_col::Self), "268435455");
}

}  // namespace
}  // namespace vantorell
