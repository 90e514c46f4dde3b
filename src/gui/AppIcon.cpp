/*
 * Supplies the program icon, taking the theme's entry when there is one and otherwise painting the
 * picture at several sizes with QPainter.
 */
#include "AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vantorell::gui {

namespace {

QPixmap DrawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawing uses a 64-unit square scaled to the pixmap, so the same coordinates serve every
    // size.
    painter.scale(size / 64.0, size / 64.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x5f, 0xa8));
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    QPainterPath card;
    // The card's top-right corner is cut from (40,12) to (48,20).
    card.moveTo(20, 12);
    card.lineTo(40, 12);
    card.lineTo(48, 20);
    card.lineTo(48, 52);
    card.lineTo(18, 52);
    card.lineTo(18, 12);
    card.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(card);
    painter.setBrush(QColor(0x1f, 0x5f, 0xa8));
    for (const int x : {24, 29, 34}) painter.drawRect(QRectF(x, 14, 3, 8));
    QPen arrow(QColor(0x2e, 0x9e, 0x44), 4, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arrow);
    painter.setBrush(Qt::NoBrush);
    // Qt measures arcs in sixteenths of a degree: this arc starts at 60 degrees and sweeps 270,
    // and the triangle drawn after it is its head.
    painter.drawArc(QRectF(23, 26, 20, 20), 60 * 16, 270 * 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2e, 0x9e, 0x44));
    painter.drawPolygon(QPolygonF({QPointF(36, 22), QPointF(44, 26), QPointF(37, 31)}));
    return pixmap;
}

}  // namespace

QIcon ApplicationIcon() {
    QIcon themed = QIcon::fromTheme("vantorell");
    if (!themed.isNull()) return themed;
    QIcon icon;
    // Five pixmaps let QIcon pick the nearest size instead of scaling a single image.
    for (const int size : {16, 32, 48, 64, 128}) icon.addPixmap(DrawIcon(size));
    return icon;
}

}  // namespace vantorell::gui
