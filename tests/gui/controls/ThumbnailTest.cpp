/*
 * Checks that MakeThumbnail turns encoded picture bytes into a 100 x 100 image. The picture is
 * scaled to fit and centred on white, and bytes that do not decode give the placeholder stretched
 * to that size. It also checks that CThumbsListCtrl lays thumbnails out five to a row, refuses
 * more than 2000 and hands the stored path of an item to its opener.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "../support/QtTestApp.h"
#include "CPicDataReader.h"
#include "CThumbsListCtrl.h"

using namespace vantorell::gui;

namespace {

// Encodes a solid red image of the given size and format into memory through a QBuffer.
QByteArray Encoded(int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(QColor(200, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

bool IsWhite(const QImage& image, int x, int y) { return image.pixelColor(x, y) == QColor(Qt::white); }
// Red is tested with thresholds, not equality, since JPEG coding and smooth scaling shift the
// exact colour.
bool IsRed(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return c.red() > 150 && c.green() < 60 && c.blue() < 60;
}

}  // namespace

TEST(Thumbnail, FitsThePictureIntoAWhiteSquare) {
    vantorell::gui::test::App();
    struct Case {
        int width, height;
        const char* format;
        QPoint white;  // a pixel of the margin, or (-1, -1) for none
        QPoint red;    // a pixel of the picture
    };
    // For 400 x 300, the scale is 100/400, giving 100 x 75. The top margin is (100 - 75) / 2 = 12
    // in whole pixels, so rows 0 to 11 are white and the picture starts at row 12.
    const Case cases[] = {
        {400, 300, "PNG", {50, 5}, {50, 50}},    // drawn 100 x 75 from y = 12
        {300, 400, "PNG", {5, 50}, {50, 50}},    // drawn 75 x 100 from x = 12
        {100, 100, "PNG", {-1, -1}, {0, 0}},     // full size
        {4000, 3000, "JPEG", {50, 5}, {50, 50}}, // decoded straight at 100 x 75
    };
    for (const Case& c : cases) {
        const QImage thumbnail = MakeThumbnail(Encoded(c.width, c.height, c.format));
        ASSERT_EQ(thumbnail.size(), QSize(100, 100)) << c.width;
        EXPECT_TRUE(IsRed(thumbnail, c.red.x(), c.red.y())) << c.width;
        if (c.white.x() >= 0) {
            EXPECT_TRUE(IsWhite(thumbnail, c.white.x(), c.white.y())) << c.width;
            // Row or column 11 is the last one of the first margin and must be white.
            EXPECT_TRUE(IsWhite(thumbnail, c.width > c.height ? 50 : 11, c.width > c.height ? 11 : 50)) << c.width;
            // Row or column 13 lies inside the picture and must not be white.
            EXPECT_FALSE(IsWhite(thumbnail, c.width > c.height ? 50 : 13, c.width > c.height ? 13 : 50)) << c.width;
            // Row or column 98 lies below or right of the picture, which ends at 86, and must be
            // white.
            EXPECT_TRUE(IsWhite(thumbnail, c.width > c.height ? 50 : 98, c.width > c.height ? 98 : 50)) << c.width;
        }
    }
}

TEST(Thumbnail, BytesThatAreNoPictureGetThePlaceholder) {
    vantorell::gui::test::App();
    const QImage placeholder = CPicDataReader::Placeholder();
    // The placeholder has a fixed size of 199 x 151.
    EXPECT_EQ(placeholder.size(), QSize(199, 151));
    // The expected result is the placeholder stretched to 100 x 100 without keeping its aspect
    // ratio, in the thumbnail's RGB888 format.
    const QImage expected = placeholder.scaled(100, 100, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_RGB888);
    // The first 40 bytes of a valid PNG make a picture that starts right but cannot decode.
    QByteArray truncated = Encoded(400, 300, "PNG").left(40);
    for (const QByteArray& bytes : {QByteArray("not a picture at all"), QByteArray(), truncated}) {
        const QImage thumbnail = MakeThumbnail(bytes);
        EXPECT_EQ(thumbnail, expected);
    }
    CPicDataReader reader;
    // A failed load returns false and leaves the placeholder as the picture.
    EXPECT_FALSE(reader.LoadFromStream("garbage"));
    EXPECT_EQ(reader.GetPicture(), placeholder);
    EXPECT_TRUE(reader.LoadFromStream(Encoded(30, 20, "PNG")));
    EXPECT_EQ(reader.GetPicture().size(), QSize(30, 20));
}

TEST(ThumbsListCtrl, FiveToARowAndFullAtTwoThousand) {
    vantorell::gui::test::App();
    CThumbsListCtrl list;
    list.resize(800, 600);
    list.show();
    const QImage thumbnail = MakeThumbnail(Encoded(100, 100, "PNG"));
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(list.AddThumbnail(thumbnail, QString("GNDR%1.jpg").arg(i + 1), QString("/out/%1").arg(i)));
    // The 2001st thumbnail is refused and the count stays at 2000.
    EXPECT_FALSE(list.AddThumbnail(thumbnail, "GNDR2001.jpg", "/out/2000"));
    EXPECT_EQ(list.count(), 2000);
    list.scrollToTop();
    // Items step 135 pixels from 35: item 4 is at x = 35 + 4 * 135 = 575, and item 5 starts a
    // second row at y = 170. Item 10 at y = 305 confirms five to a row.
    const QPoint expected[] = {{35, 35}, {170, 35}, {575, 35}, {35, 170}, {35, 305}};
    const int rows[] = {0, 1, 4, 5, 10};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list.visualItemRect(list.item(rows[i])).topLeft(), expected[i]) << rows[i];
    // PathOf gives back the path the item was added with.
    EXPECT_EQ(CThumbsListCtrl::PathOf(list.item(3)), "/out/3");
    // Emptied, the next thumbnail is the first again.
    list.Reset();
    ASSERT_TRUE(list.AddThumbnail(thumbnail, "GNDR2001.jpg", "/out/2000"));
    EXPECT_EQ(list.visualItemRect(list.item(0)).topLeft(), QPoint(35, 35));
    QString opened;
    list.setOpener([&](const QString& path) { opened = path; });
    // A double click passes the item's stored path to the opener.
    emit list.itemDoubleClicked(list.item(0));
    EXPECT_EQ(opened, "/out/2000");
}
