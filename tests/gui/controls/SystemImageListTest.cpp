/*
 * Checks that CSystemImageList turns file names into icon indices through an extension lookup it
 * is given, asks the lookup only when the extension differs from the last one, and still returns
 * the index it already holds for a repeated icon. A second test uses the default desktop lookup
 * and expects a valid index for any name, even one with no extension.
 */
#include <gtest/gtest.h>

#include <QPixmap>

#include "../support/QtTestApp.h"
#include "CSystemImageList.h"

using namespace vantorell::gui;

TEST(SystemImageList, SameExtensionAgainIsAnsweredFromTheCache) {
    test::App();
    QStringList asked;
    QPixmap red(16, 16), blue(16, 16);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    const QIcon redIcon(red), blueIcon(blue);
    // The lookup records each extension it is asked for, so the test can count the requests.
    CSystemImageList icons([&](const QString& extension) {
        asked << extension;
        return extension == "jpg" ? redIcon : blueIcon;
    });
    const int first = icons.IconIndex("IMG_0001.JPG");
    EXPECT_EQ(icons.IconIndex("IMG_0002.jpg"), first);
    // "JPG" was asked for as "jpg", so the extension is lower-cased before the lookup.
    EXPECT_EQ(asked, QStringList{"jpg"});  // two names, one request
    const int other = icons.IconIndex("notes.txt");
    EXPECT_NE(other, first);
    // Only the last extension is remembered; the list itself keeps the icon.
    EXPECT_EQ(icons.IconIndex("IMG_0003.jpg"), first);
    EXPECT_EQ(asked, (QStringList{"jpg", "txt", "jpg"}));
    EXPECT_EQ(icons.FolderIconIndex(), icons.FolderIconIndex());
    // The folder icon is looked up under "/", and only once over two calls.
    EXPECT_EQ(asked.count("/"), 1);
    // An index of -1 gives a null icon rather than failing.
    EXPECT_TRUE(icons.Icon(-1).isNull());
}

TEST(SystemImageList, DesktopLookupGivesAnIconForAnyName) {
    test::App();
    CSystemImageList icons;
    for (const char* name : {"a.jpg", "b.mp4", "c", "d.unknownext"})
        EXPECT_GE(icons.IconIndex(name), 0) << name;
    EXPECT_GE(icons.FolderIconIndex(), 0);
}
