/*
 * Drives CTreeClass through a fixed six-item folder tree in which every item has a check box. It
 * checks how a toggle spreads to descendants and ancestors, how mouse and keyboard input reach the
 * boxes, how ItemPath names an item and how an item colour is recorded. FolderTree builds the
 * tree, and states() reads back every item's state in a fixed order, so each expectation is a
 * single vector. Most tests call ToggleCheck, the static State and ItemPath helpers and the colour
 * methods directly. Only the press test shows the widget and sends real input.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QTreeWidgetItem>

#include "../support/QtTestApp.h"
#include "CTreeClass.h"

using namespace vantorell::gui;

namespace {

// Root
//   DCIM
//     Camera
//       2024
//     Screenshots
//   Music
struct FolderTree {
    // Declared before tree, so the application object exists when the member initialisers
    // construct the CTreeClass widget; the comma expression lets the call run as an initialiser.
    bool appReady = (test::App(), true);  // before any widget
    CTreeClass tree;
    QTreeWidgetItem* root;
    QTreeWidgetItem* dcim;
    QTreeWidgetItem* camera;
    QTreeWidgetItem* year;
    QTreeWidgetItem* shots;
    QTreeWidgetItem* music;

    FolderTree() {
        test::App();
        root = new QTreeWidgetItem(&tree, QStringList("Root"));
        dcim = new QTreeWidgetItem(root, QStringList("DCIM"));
        camera = new QTreeWidgetItem(dcim, QStringList("Camera"));
        year = new QTreeWidgetItem(camera, QStringList("2024"));
        shots = new QTreeWidgetItem(dcim, QStringList("Screenshots"));
        music = new QTreeWidgetItem(root, QStringList("Music"));
        // Every item, the root included, gets a box, so each one takes part in propagation both
        // ways.
        for (auto* item : {root, dcim, camera, year, shots, music}) CTreeClass::AddCheckBox(item);
    }
    std::vector<int> states() const {
        std::vector<int> result;
        // Fixed order: Root, DCIM, Camera, 2024, Screenshots, Music, as in the expected vectors of
        // the test below.
        for (auto* item : {root, dcim, camera, year, shots, music}) result.push_back(CTreeClass::State(item));
        return result;
    }
};

constexpr int U = kUnchecked, C = kChecked, P = kPartlyChecked;

}  // namespace

TEST(TreeClass, CheckBoxesPropagateDownAndUp) {
    FolderTree f;
    struct Step {
        const char* what;
        // A pointer to member, so the constant table can name an item without an instance;
        // f.*step.item picks it out of the fixture.
        QTreeWidgetItem* FolderTree::*item;
        std::vector<int> expected;  // Root DCIM Camera 2024 Screenshots Music
    };
    // Each step starts from the states the previous one left. Worked example of the fifth: all six
    // are ticked, and unticking 2024 leaves Camera with no ticked child, so Camera is unticked.
    // DCIM still has Screenshots and becomes partly, and Root, with a partly child, is partly too.
    // The sixth step shows that toggling a partly ticked item unticks its whole subtree.
    const Step steps[] = {
        {"tick DCIM ticks its subtree, Root partly", &FolderTree::dcim, {P, C, C, C, C, U}},
        {"untick Camera: DCIM and Root partly", &FolderTree::camera, {P, P, U, U, C, U}},
        {"tick Camera again: DCIM whole again", &FolderTree::camera, {P, C, C, C, C, U}},
        {"tick Music: every child of Root ticked", &FolderTree::music, {C, C, C, C, C, C}},
        {"untick 2024: Camera has no ticked child left, the chain above is partly", &FolderTree::year, {P, P, U, U, C, C}},
        {"click partly DCIM: its subtree unticked", &FolderTree::dcim, {P, U, U, U, U, C}},
        {"untick Music: all of Root unticked", &FolderTree::music, {U, U, U, U, U, U}},
    };
    for (const Step& step : steps) {
        f.tree.ToggleCheck(f.*step.item);
        EXPECT_EQ(f.states(), step.expected) << step.what;
    }
}

TEST(TreeClass, PressOnTheBoxTogglesAndSelects) {
    FolderTree f;
    f.tree.resize(300, 300);
    f.tree.expandAll();
    f.tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.tree));
    const QRect box = f.tree.checkBoxRect(f.camera);
    ASSERT_TRUE(box.isValid());
    // Clicks the centre of the box where the view draws it, so this goes through the widget's
    // mouse handling rather than ToggleCheck. Camera ticked with Screenshots unticked leaves DCIM
    // partly ticked.
    QTest::mouseClick(f.tree.viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_EQ(CTreeClass::State(f.camera), kChecked);
    EXPECT_EQ(CTreeClass::State(f.dcim), kPartlyChecked);
    EXPECT_EQ(f.tree.currentItem(), f.camera);
    EXPECT_EQ(f.tree.lastCheckClicked(), f.camera);
    // A press on the text selects without ticking.
    const QRect text = f.tree.visualItemRect(f.music);
    // Five pixels in from the right edge of Music's row, well away from its box.
    QTest::mouseClick(f.tree.viewport(), Qt::LeftButton, {}, QPoint(text.right() - 5, text.center().y()));
    EXPECT_EQ(CTreeClass::State(f.music), kUnchecked);
    EXPECT_EQ(f.tree.currentItem(), f.music);
    // No keyboard toggle.
    QTest::keyClick(f.tree.viewport(), Qt::Key_Space);
    EXPECT_EQ(CTreeClass::State(f.music), kUnchecked);
}

TEST(TreeClass, ItemPathSkipsTheTopLevelItem) {
    FolderTree f;
    auto* withSlash = new QTreeWidgetItem(f.music, QStringList("Albums/"));
    auto* song = new QTreeWidgetItem(withSlash, QStringList("a.mp3"));
    // The top-level name is dropped unless the item is the top level itself, the trailing slash of
    // Albums/ is not doubled, and a null item gives an empty path.
    EXPECT_EQ(CTreeClass::ItemPath(f.camera), "DCIM/Camera");
    EXPECT_EQ(CTreeClass::ItemPath(f.year), "DCIM/Camera/2024");
    EXPECT_EQ(CTreeClass::ItemPath(song), "Music/Albums/a.mp3");
    EXPECT_EQ(CTreeClass::ItemPath(f.root), "Root");
    EXPECT_EQ(CTreeClass::ItemPath(nullptr), "");
}

TEST(TreeClass, FoundPartitionsAreGreen) {
    FolderTree f;
    f.tree.SetItemColor(f.dcim, CTreeClass::kFoundPartitionColour);
    EXPECT_TRUE(f.tree.HasItemColor(f.dcim));
    // kFoundPartitionColour is applied as the foreground of column 0, and HasItemColor stays false
    // for an item never coloured.
    EXPECT_EQ(f.dcim->foreground(0).color(), QColor(0, 0x80, 0));
    EXPECT_FALSE(f.tree.HasItemColor(f.music));
}
