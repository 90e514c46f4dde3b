#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "../support/QtTestApp.h"
#include "CRangeSlider.h"
#include "SectorRangeGroup.h"
#include "common/Prompt.h"

using namespace vantorell::gui;

namespace {

// A sector range group shown with a slider 220 x 20 pixels: arrow width 15,
// usable width 190.
struct Range {
    vantorell::ScriptedPrompt prompt;
    SectorRangeGroup group{"caption", "tooltip", prompt};
    CRangeSlider& slider = *group.slider();

    Range() {
        test::App();
        slider.setFixedSize(220, 20);
        group.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&group));
    }
    std::pair<double, double> edges() const { return slider.GetRange(); }
    QStringList fields() const {
        return {group.minField()->text(), group.startField()->text(), group.endField()->text(),
                group.maxField()->text()};
    }
    void drag(QPoint from, int toX) {
        QTest::mousePress(&slider, Qt::LeftButton, {}, from);
        QTest::mouseMove(&slider, QPoint(toX, from.y()));
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(toX, from.y()));
    }
};

}  // namespace

TEST(RangeSlider, SelectionLoadsScaleFromZeroEdgesAndFields) {
    Range r;
    r.group.SetSliderForSelection(2048, 131072, 2048, 131072);
    EXPECT_EQ(r.slider.Min(), 0);
    EXPECT_EQ(r.slider.Max(), 131072);
    EXPECT_EQ(r.edges(), std::make_pair(2048.0, 131072.0));
    EXPECT_EQ(r.fields(), (QStringList{"2048", "2048", "131072", "131072"}));
    EXPECT_EQ(r.group.StartSector(), 2048u);
    EXPECT_EQ(r.group.EndSector(), 131072u);
    EXPECT_EQ(r.slider.ArrowWidth(), 15);
    EXPECT_EQ(r.slider.UsableWidth(), 190);
}

TEST(RangeSlider, NormalisingKeepsEdgesInsideTheScale) {
    Range r;
    QSignalSpy spy(&r.slider, &CRangeSlider::rangeChanged);
    r.slider.SetMinMax(1000, 100);  // swapped
    EXPECT_EQ(r.slider.Min(), 100);
    EXPECT_EQ(r.slider.Max(), 1000);
    r.slider.SetRange(50, 5000);
    EXPECT_EQ(r.edges(), std::make_pair(100.0, 1000.0));
    r.slider.SetRange(1200, 1500);  // both beyond max: both at max
    EXPECT_EQ(r.edges(), std::make_pair(1000.0, 1000.0));
    EXPECT_GE(spy.count(), 4);
}

TEST(RangeSlider, DraggingStopsAtTheOtherEdgeAndTheEnds) {
    Range r;
    r.group.SetSliderForSelection(0, 190000, 0, 190000);  // 1000 sectors a pixel
    r.group.startField()->setText("38000");
    r.group.endField()->setText("95000");
    ASSERT_EQ(r.edges(), std::make_pair(38000.0, 95000.0));

    // The left edge dragged past the right edge stops there.
    r.drag(r.slider.LeftEdgeRect().center(), 215);
    EXPECT_EQ(r.edges().first, 95000.0);
    EXPECT_EQ(r.edges().second, 95000.0);

    // The right edge dragged far right stops at the end of the scale.
    r.group.startField()->setText("38000");
    r.drag(r.slider.RightEdgeRect().center(), 400);
    EXPECT_EQ(r.edges(), std::make_pair(38000.0, 190000.0));

    // The bar keeps the distance between the edges and stops at either end.
    r.group.endField()->setText("95000");
    const int barX = (r.slider.LeftEdgeRect().right() + r.slider.RightEdgeRect().left()) / 2;
    r.drag(QPoint(barX, 10), -300);
    EXPECT_EQ(r.edges(), std::make_pair(0.0, 57000.0));
    const int barX2 = (r.slider.LeftEdgeRect().right() + r.slider.RightEdgeRect().left()) / 2;
    r.drag(QPoint(barX2, 10), 600);
    EXPECT_EQ(r.edges(), std::make_pair(133000.0, 190000.0));
    // The fields follow every drag with whole numbers.
    EXPECT_EQ(r.group.startField()->text(), "133000");
    EXPECT_EQ(r.group.endField()->text(), "190000");
}

TEST(RangeSlider, DragGivesWholeSectorNumbersInTheFields) {
    Range r;
    r.group.SetSliderForSelection(0, 1000, 0, 1000);  // 5.26 sectors a pixel
    r.drag(r.slider.LeftEdgeRect().center(), r.slider.LeftEdgeRect().center().x() + 37);
    const double left = r.edges().first;
    EXPECT_NE(left, std::floor(left));  // the edge itself is fractional
    EXPECT_EQ(r.group.startField()->text(), QString::number(static_cast<qulonglong>(left)));
}

TEST(RangeSlider, TypedEndBelowStartLeavesTheSliderUntilCorrected) {
    Range r;
    r.group.SetSliderForSelection(100, 900, 100, 1000);
    r.group.endField()->clear();
    QTest::keyClicks(r.group.endField(), "50");
    EXPECT_EQ(r.edges(), std::make_pair(100.0, 900.0));
    QTest::keyClicks(r.group.endField(), "0");  // now 500
    EXPECT_EQ(r.edges(), std::make_pair(100.0, 500.0));
    // Letters are refused by the field.
    QTest::keyClicks(r.group.endField(), "x");
    EXPECT_EQ(r.group.endField()->text(), "500");
}

TEST(RangeSlider, ArrowKeysMoveByAPixelAndStopAtTheLimits) {
    Range r;
    r.group.SetSliderForSelection(0, 190, 0, 190);  // one sector a pixel
    r.group.startField()->setText("100");
    r.group.endField()->setText("103");
    r.slider.setFocus();
    // Shift+Left moves only the right edge, down to the left edge.
    for (int i = 0; i < 10; ++i) QTest::keyClick(&r.slider, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(r.edges(), std::make_pair(100.0, 100.0));
    EXPECT_EQ(r.group.EndSector(), 100u);
    r.group.endField()->setText("110");
    // Without Shift both edges move together and stop at the ends.
    for (int i = 0; i < 150; ++i) QTest::keyClick(&r.slider, Qt::Key_Left);
    EXPECT_EQ(r.edges(), std::make_pair(0.0, 10.0));
    for (int i = 0; i < 300; ++i) QTest::keyClick(&r.slider, Qt::Key_Right);
    EXPECT_EQ(r.edges(), std::make_pair(180.0, 190.0));
    EXPECT_EQ(r.fields()[1], "180");
    // Ctrl+arrow is not the slider's.
    QTest::keyClick(&r.slider, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(r.edges(), std::make_pair(180.0, 190.0));
}

TEST(RangeSlider, EmptyScaleIgnoresDragsAndKeys) {
    Range r;
    r.group.SetSliderForSelection(0, 0, 0, 0);
    r.drag(r.slider.RightEdgeRect().center(), 200);
    QTest::keyClick(&r.slider, Qt::Key_Right);
    EXPECT_EQ(r.edges(), std::make_pair(0.0, 0.0));
    EXPECT_EQ(r.slider.LeftEdgeRect().left(), 0);
}
