#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTest>

#include "../support/QtTestApp.h"
#include "CHideColumn.h"

using namespace vantorell::gui;

namespace {

void FillColumns(CHideColumn& list, int count) {
    for (int c = 0; c < count; ++c) list.InsertColumn(c, QString("C%1").arg(c), 60);
    list.setRowCount(2);
    list.setItem(0, 1, new QTableWidgetItem("a much longer cell text than sixty pixels"));
}

}  // namespace

TEST(HideColumn, HiddenColumnStandsFirstAtWidthZero) {
    test::App();
    CHideColumn list;
    FillColumns(list, 10);
    QHeaderView* header = list.horizontalHeader();
    list.HideColumn(5);
    EXPECT_TRUE(list.IsHidden(5));
    EXPECT_EQ(header->visualIndex(5), 0);
    EXPECT_EQ(list.columnWidth(5), 0);
    EXPECT_EQ(list.RememberedPosition(5), 5);
    // The columns that stood before it moved one place right.
    for (int c = 0; c < 5; ++c) EXPECT_EQ(header->visualIndex(c), c + 1) << c;
    for (int c = 6; c < 10; ++c) EXPECT_EQ(header->visualIndex(c), c) << c;

    // Width requests, sizing to content and keypad Ctrl++ leave it at 0.
    list.SetColumnWidth(5, 120);
    EXPECT_EQ(list.columnWidth(5), 0);
    emit header->sectionHandleDoubleClicked(5);
    EXPECT_EQ(list.columnWidth(5), 0);
    QTest::keyClick(&list, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(list.columnWidth(5), 0);
    EXPECT_GT(list.columnWidth(1), 60);  // visible columns were sized
    EXPECT_EQ(header->sectionResizeMode(5), QHeaderView::Fixed);
}

TEST(HideColumn, NothingIsDroppedAmongTheHiddenColumns) {
    test::App();
    CHideColumn list;
    FillColumns(list, 10);
    QHeaderView* header = list.horizontalHeader();
    list.HideColumn(5);
    list.HideColumn(8);
    ASSERT_EQ(list.HiddenCount(), 2);
    EXPECT_LT(header->visualIndex(8), 2);
    EXPECT_LT(header->visualIndex(5), 2);
    // A visible column dragged to the front lands after the hidden ones.
    header->moveSection(header->visualIndex(3), 0);
    EXPECT_EQ(header->visualIndex(3), 2);
    EXPECT_LT(header->visualIndex(5), 2);
    // A hidden column dragged among the visible ones goes back to the front.
    header->moveSection(header->visualIndex(5), 6);
    EXPECT_LT(header->visualIndex(5), 2);
    // Double-clicking a visible divider sizes that column to its content.
    emit header->sectionHandleDoubleClicked(1);
    EXPECT_GT(list.columnWidth(1), 60);
}

TEST(HideColumn, ColumnStatesFollowInsertAndDelete) {
    test::App();
    CHideColumn list;
    FillColumns(list, 4);
    list.HideColumn(2);
    list.InsertColumn(0, "New", 50);  // the hidden column is now number 3
    EXPECT_TRUE(list.IsHidden(3));
    EXPECT_FALSE(list.IsHidden(0));
    EXPECT_GE(list.horizontalHeader()->visualIndex(0), 1);
    list.DeleteColumn(3);
    EXPECT_EQ(list.HiddenCount(), 0);
    EXPECT_EQ(list.columnCount(), 4);
}
