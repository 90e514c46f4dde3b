/*
 * Tests the seven fixed recovery tables looked up by id, the row and cell rules of one
 * RecoveryTable, its first-cell lookup, its numeric sort, and the folder tree built through
 * InsertFolderItem. InsertFolderItem keeps the treeIndex table and the ResultTree in step: each
 * new folder key gets a row naming its tree item, and a key already present returns its existing
 * item. PlaceholderNames is a separate counter that clearing a tree does not touch.
 */
#include <gtest/gtest.h>

#include "app/AppState.h"
#include "common/Text.h"
#include "fsrecovery/FolderTree.h"
#include "fsrecovery/RecoveryTables.h"

namespace vantorell {
namespace {

TEST(RecoveryTable, SevenTablesWithTheirIdsAndColumns) {
    RecoveryTables tables;
    const struct {
        int id;
        std::size_t columns;
        const char* first;
        const char* last;
    } cases[] = {
        {1086, 12, "Name", "Cluster0Start"}, {1119, 6, "Sector", "type"},
        {1090, 8, "Sector", "Cluster0Start"}, {1088, 11, "Sector", "PartType"},
        {1122, 12, "Sector", "End Sector"},  {1123, 2, "Self_Clu", "TreeItem"},
        {1124, 6, "Drive", "Drive_E_Sec"},
    };
    // Every listed id must give a table with that column count and those first and last column
    // names; an unlisted id gives nullptr.
    for (const auto& c : cases) {
        RecoveryTable* table = tables.byId(c.id);
        ASSERT_NE(table, nullptr) << c.id;
        EXPECT_EQ(table->columnCount(), c.columns) << c.id;
        EXPECT_EQ(table->columnName(0), c.first) << c.id;
        EXPECT_EQ(table->columnName(c.columns - 1), c.last) << c.id;
    }
    EXPECT_EQ(tables.byId(1), nullptr);
}

TEST(RecoveryTable, RowsCellsAndDeletion) {
    RecoveryTable table(1, {"a", "b", "c"});
    EXPECT_EQ(table.appendRow("x"), 0u);
    // insertRow returns where the row ends up: 99 is past a one-row table, so "z" lands at index
    // 1.
    EXPECT_EQ(table.insertRow(99, "z"), 1u);  // beyond the end appends
    // Inserting at 1 pushes "z" down to index 2.
    EXPECT_EQ(table.insertRow(1, "y"), 1u);
    ASSERT_EQ(table.rowCount(), 3u);
    EXPECT_EQ(table.cell(0, 0), "x");
    EXPECT_EQ(table.cell(1, 0), "y");
    EXPECT_EQ(table.cell(2, 0), "z");
    // A cell never set reads "" and parses as 0; out of range reads "".
    EXPECT_EQ(table.cell(0, 2), "");
    EXPECT_EQ(table.cellInt32(0, 2), 0);
    EXPECT_EQ(table.cell(7, 0), "");
    // Row 7 does not exist, so nothing is set and the row count stays 3.
    table.setCell(7, 0, "ignored");
    table.setCell(0, 1, "12abc");
    // cellInt32 reads the leading digits only: "12abc" gives 12.
    EXPECT_EQ(table.cellInt32(0, 1), 12);
    table.deleteRow(0);
    EXPECT_EQ(table.cell(0, 0), "y");
    EXPECT_EQ(table.rowCount(), 2u);
    table.clear();
    EXPECT_EQ(table.rowCount(), 0u);
}

TEST(RecoveryTable, LowThirtyTwoBitsOfASectorInALuColumn) {
    const std::uint64_t sector = 0x100000005ull;
    // Casting to 32 bits keeps only the low word: 0x100000005 becomes 5.
    EXPECT_EQ(Format("%lu", static_cast<unsigned long>(static_cast<std::uint32_t>(sector))), "5");
}

TEST(RecoveryTable, FindMatchesTheWholeFirstCell) {
    RecoveryTable table(kTreeIndexTableId, {"Self_Clu", "TreeItem"});
    table.appendRow("123");
    // Matching is on the whole cell, so "12" does not find "123".
    EXPECT_FALSE(table.findFirstCell("12").has_value());
    table.appendRow("12");
    EXPECT_EQ(table.findFirstCell("12"), 1u);
    EXPECT_EQ(table.findFirstCell("123"), 0u);
    table.insertRow(0, "7");  // shifts the others: the index must follow
    EXPECT_EQ(table.findFirstCell("12"), 2u);
    table.deleteRow(0);
    EXPECT_EQ(table.findFirstCell("123"), 0u);
    // Overwriting a first cell drops the old value from the lookup and adds the new one.
    table.setCell(0, 0, "99");
    EXPECT_FALSE(table.findFirstCell("123").has_value());
    EXPECT_EQ(table.findFirstCell("99"), 0u);
}

TEST(RecoveryTable, NumericSortPutsMiscAfterRealClustersAndMovesWholeRows) {
    RecoveryTables tables;
    RecoveryTable& folder = tables.folder;
    const char* selves[] = {"268435455", "30", "4", "", "100"};
    for (const char* self : selves) {
        const auto row = folder.appendRow(std::string("n") + self);
        folder.setCell(row, folder_col::Self, self);
    }
    // Sorts by the Self column's numeric value, so "100" comes after "30" although it sorts before
    // it as text; the empty cell goes first.
    folder.sortByNumber(folder_col::Self);
    const char* expected[] = {"", "4", "30", "100", "268435455"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(folder.cell(i, folder_col::Self), expected[i]);
        // The Name cell, built from each Self value, must travel with it, so whole rows move, not
        // single cells.
        EXPECT_EQ(folder.cell(i, folder_col::Name), std::string("n") + expected[i]);
    }
}

TEST(FolderTree, InsertFolderItemKeepsOneItemPerKey) {
    RecoveryTables tables;
    ResultTree tree;
    FolderInsert a{kNoTreeItem, "DCIM", 3, 0, 1, 2, false, 0, false};
    // The first insert into an empty tree also creates the "Root" item and hangs DCIM under it.
    const TreeItemId first = InsertFolderItem(tables.treeIndex, tree, a);
    ASSERT_NE(tree.firstItem(), kNoTreeItem);
    EXPECT_EQ(tree.text(tree.firstItem()), "Root");
    EXPECT_EQ(tree.parent(first), tree.firstItem());
    // The same key again: no second item, the first returned.
    FolderInsert again = a;
    again.name = "copy";
    // Same key: the existing item comes back and the new name "copy" is not used.
    EXPECT_EQ(InsertFolderItem(tables.treeIndex, tree, again), first);
    EXPECT_EQ(tree.children(tree.firstItem()).size(), 1u);
    EXPECT_EQ(tree.folderCount(), 1u);
    // Key 30 is not confused with key 3.
    FolderInsert child{first, "Camera", 30, 3, 0, 0, true, 0, false};
    const TreeItemId camera = InsertFolderItem(tables.treeIndex, tree, child);
    EXPECT_NE(camera, first);
    EXPECT_EQ(tree.path(camera), "Root/DCIM/Camera");
    EXPECT_TRUE(tree.item(camera).deleted);
    EXPECT_EQ(tree.checkState(camera), kUnchecked);
    ASSERT_TRUE(tree.nodeOf(camera).has_value());
    // nodeOf records the parent key 3 given at insert.
    EXPECT_EQ(tree.nodeOf(camera)->parentKey, 3u);
    // The new key takes row 1 of treeIndex, after DCIM's row, with the item id stored as text.
    EXPECT_EQ(tables.treeIndex.cell(1, tree_index_col::SelfClu), "30");
    EXPECT_EQ(tables.treeIndex.cell(1, tree_index_col::TreeItem), std::to_string(camera));
    // A log being loaded bypasses the lookup.
    again.bypassLookup = true;
    // With bypassLookup set, an existing key still gets a new item.
    EXPECT_NE(InsertFolderItem(tables.treeIndex, tree, again), first);
}

TEST(FolderTree, PlaceholderCounterOnlyGrows) {
    PlaceholderNames names;
    EXPECT_EQ(names.next(), "DIR_1");
    EXPECT_EQ(names.next(), "DIR_2");
    ResultTree tree;
    // PlaceholderNames is its own object, so clearing a tree cannot reset its count.
    tree.clear();  // leaving results does not reset it
    EXPECT_EQ(names.next(), "DIR_3");
}

}  // namespace
}  // namespace vantorell
