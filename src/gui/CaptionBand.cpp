/*
 * A fixed-height widget that paints one line of text, left-aligned from kLeftMargin and vertically
 * centred. The text is elided on the right to the width left after kLeftMargin and 8 pixels;
 * setText repaints.
 */
#include "CaptionBand.h"

#include <QPainter>

namespace vantorell::gui {

CaptionBand::CaptionBand(const QString& text, const QFont& font, QWidget* parent) : QWidget(parent), text_(text) {
    setFont(font);
    setFixedHeight(kHeight);
    setMinimumWidth(kLeftMargin + 40);
}

void CaptionBand::setText(const QString& text) {
    text_ = text;
    update();
}

// Uses the same width as the band in paintEvent, so this is exactly the text drawn; a width below
// the margins clamps to 0.
QString CaptionBand::shownText() const {
    return fontMetrics().elidedText(text_, Qt::ElideRight, std::max(0, width() - kLeftMargin - 8));
}

void CaptionBand::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect band(kLeftMargin, 0, std::max(0, width() - kLeftMargin - 8), height());
    painter.drawText(band, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

}  // namespace vantorell::gui
