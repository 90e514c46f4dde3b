/*
 * Implements a two-edge slider in which min_ and max_ bound the scale, and left_ and right_ are
 * the chosen edges. The setters clamp through Normalise, recompute pixel geometry in Layout, then
 * repaint. Layout also reruns on resize, paint and press, so the rectangles always match the
 * current size. The widget is drawn as a left arrow box, a track of usable_ pixels and a right
 * arrow box, and an edge value maps to a pixel offset along the track. Mouse drags move the left
 * edge, the right edge or the bar between them, and Left/Right keys move by one pixel's worth of
 * value; moves emit rangeChanged.
 */
#include "CRangeSlider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <algorithm>
#include <cmath>

namespace vantorell::gui {

CRangeSlider::CRangeSlider(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(16);
    setCursor(Qt::ArrowCursor);
}

// Reversed bounds are accepted: SetMinMax(5, 2) sets min 2 and max 5.
void CRangeSlider::SetMinMax(double lo, double hi) {
    if (lo > hi) std::swap(lo, hi);
    min_ = lo;
    max_ = hi;
    Normalise();
    Layout();
    update();
}

void CRangeSlider::SetRange(double left, double right) {
    left_ = left;
    right_ = right;
    Normalise();
    Layout();
    update();
}

// Clamps the edges into [min_, max_] and emits once for each edge it moves. With min 0, max 10,
// left -3 and right -1, left becomes 0 (left emitted); left then exceeds right, so right becomes 0
// as well (right emitted).
void CRangeSlider::Normalise() {
    if (min_ > left_) {
        left_ = min_;
        emit rangeChanged(kLeftEdge);
        if (left_ > right_) {
            right_ = left_;
            emit rangeChanged(kRightEdge);
        }
    }
    if (max_ < right_) {
        right_ = max_;
        emit rangeChanged(kRightEdge);
        if (right_ < left_) {
            left_ = right_;
            emit rangeChanged(kLeftEdge);
        }
    }
}

// Rounds to the nearest pixel. With usable 200 on a scale of 0 to 10, value 2.5 gives 200 * 0.25 +
// 0.5 = 50.5, which truncates to 50.
int CRangeSlider::EdgePixel(double value) const {
    if (max_ <= min_) return 0;  // an empty scale: both edges at its start
    return static_cast<int>(usable_ * (value - min_) / (max_ - min_) + 0.5);
}

void CRangeSlider::Layout() {
    const int h = height();
    // Arrow boxes are three quarters of the height: height 20 gives 15, and the track is the width
    // minus two boxes.
    arrow_ = h * 3 / 4;
    usable_ = width() - 2 * arrow_;
    const int xL = EdgePixel(left_);
    const int xR = EdgePixel(right_);
    // The right box is shifted by one arrow width past its pixel offset. Equal edges therefore put
    // the two boxes side by side instead of overlapping.
    leftRect_ = QRect(QPoint(xL, 0), QPoint(xL + arrow_, h));
    rightRect_ = QRect(QPoint(arrow_ + xR, 0), QPoint(2 * arrow_ + xR, h));
}

void CRangeSlider::resizeEvent(QResizeEvent*) { Layout(); }

void CRangeSlider::paintEvent(QPaintEvent* event) {
    // Geometry is recomputed so the painted boxes match the present size, even before a resize
    // event has arrived.
    Layout();
    const int a = arrow_;
    const int h = height();
    QPainter painter(this);  // widgets paint into a back buffer already
    painter.setPen(Qt::black);
    painter.setBrush(Qt::gray);
    painter.drawRect(event->rect().adjusted(0, 0, -1, -1));

    const QPalette& colours = palette();
    auto drawEdge = [&](const QRect& area, bool dragged, const QPolygon& arrowShape) {
        painter.setPen(Qt::black);
        painter.setBrush(colours.button());
        painter.drawRect(area.adjusted(0, 0, -1, -1));
        if (!dragged) {
            const QRect inner = area.adjusted(1, 1, -2, -2);
            painter.setPen(colours.light().color());
            painter.drawLine(inner.topLeft(), inner.topRight());
            painter.drawLine(inner.topLeft(), inner.bottomLeft());
            painter.setPen(colours.dark().color());
            painter.drawLine(inner.bottomLeft(), inner.bottomRight());
            painter.drawLine(inner.topRight(), inner.bottomRight());
        }
        painter.setPen(Qt::black);
        painter.setBrush(Qt::black);
        painter.drawPolygon(arrowShape);
    };
    const int xL = leftRect_.left();
    // Recovers the right edge's track offset by undoing the one-arrow shift applied in Layout.
    const int xR = rightRect_.left() - a;
    // A box being dragged (part_ 0 is left, 1 is right) is drawn flat, without the light and dark
    // bevel, so it looks pressed.
    drawEdge(leftRect_, tracking_ && part_ == 0,
             QPolygon({QPoint(xL + a / 3, h / 3), QPoint(xL + a / 3, 2 * h / 3), QPoint(xL + 2 * a / 3, h / 2)}));
    drawEdge(rightRect_, tracking_ && part_ == 1,
             QPolygon({QPoint(xR + a + 2 * a / 3, h / 3), QPoint(xR + a + 2 * a / 3, 2 * h / 3),
                       QPoint(xR + a + a / 3, h / 2)}));
    const QRect bar(QPoint(xL + a + 1, 1), QPoint(xR + a, h - 1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRect(bar);
    // The focus frame is inset 3 pixels on each side, so it is drawn only when the bar is wide
    // enough for it.
    if (hasFocus() && bar.width() > 6) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = bar.adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void CRangeSlider::mousePressEvent(QMouseEvent* event) {
    setFocus();
    update();
    // Focus and a repaint happen for any button. A drag starts only on a left press with a
    // non-empty scale, and never while another drag is running.
    if (event->button() != Qt::LeftButton || tracking_ || max_ <= min_) return;
    Layout();
    const QPoint at = event->position().toPoint();
    const QRect bar(QPoint(leftRect_.right() + 1, 0), QPoint(rightRect_.left() - 1, height()));
    if (leftRect_.contains(at))
        part_ = 0;
    else if (rightRect_.contains(at))
        part_ = 1;
    else if (bar.contains(at))
        part_ = 2;
    else
        return;
    const QRect hit = part_ == 0 ? leftRect_ : part_ == 1 ? rightRect_ : bar;
    // offset_ records where inside the part the press landed, so a drag moves the part's centre to
    // the cursor minus this offset and the part does not jump.
    offset_ = at - hit.center();
    tracking_ = true;
    // Grabbing the mouse keeps move and release events coming even when the cursor leaves the
    // widget.
    grabMouse();
}

void CRangeSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!tracking_ || usable_ <= 0) return;
    const double p = event->position().x() - offset_.x();
    // s is the value per track pixel. For example, scale 0 to 10 over 200 pixels gives 0.05.
    const double s = (max_ - min_) / usable_;
    const int a = arrow_;
    if (part_ == 0) {
        // The left box's centre sits at xL + a/2, so that offset is removed before converting to a
        // value, which is then held between min_ and right_. For example, a=15 (a/2=7), s=0.05 and
        // p=107 give left 5.
        left_ = std::max(std::min(min_ + (p - a / 2) * s, right_), min_);
        emit rangeChanged(kLeftEdge);
    } else if (part_ == 1) {
        const double before = right_;
        // The right box's centre is at xR + 3a/2, one arrow further than the left box. The result
        // is held between left_ and max_.
        right_ = std::min(std::max(min_ + (p - 3 * a / 2) * s, left_), max_);
        emit rangeChanged(right_ != before ? kRightEdge : kLeftEdge);
    } else {
        // The bar's centre lies one arrow past the midpoint of the two track offsets. The span is
        // kept and the whole range is re-centred on the cursor.
        const double centre = min_ + (p - a) * s;
        const double span = right_ - left_;
        left_ = centre - span / 2;
        right_ = centre + span / 2;
        // Against either end, the range slides to touch it and keeps its span rather than
        // shrinking.
        if (left_ <= min_) {
            left_ = min_;
            right_ = min_ + span;
        }
        if (right_ >= max_) {
            right_ = max_;
            left_ = max_ - span;
        }
        emit rangeChanged(kBothEdges);
    }
    Layout();
    update();
}

void CRangeSlider::mouseReleaseEvent(QMouseEvent*) {
    if (!tracking_) return;
    tracking_ = false;
    releaseMouse();
    update();
}

void CRangeSlider::keyPressEvent(QKeyEvent* event) {
    const bool arrow = event->key() == Qt::Key_Left || event->key() == Qt::Key_Right;
    // Ctrl+arrow and all other keys go to the base handler, so they can reach the parent.
    if (!arrow || (event->modifiers() & Qt::ControlModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (usable_ <= 0) return;
    const double s = (max_ - min_) / usable_;
    if (s == 0) return;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // Edges are converted to whole track pixels: with s=0.05, a left edge of 2.5 becomes pixel 50.
    auto pl = static_cast<long long>(std::floor((left_ - min_) / s + 0.5));
    auto pr = static_cast<long long>(std::floor((right_ - min_) / s + 0.5));
    const int step = event->key() == Qt::Key_Right ? 1 : -1;
    // The right edge always moves. Without Shift the left edge moves too, shifting the range; with
    // Shift only the width changes.
    pr += step;
    if (!shift) pl += step;
    // A step is applied only if the left edge stays at or after pixel 0, the right edge within the
    // track, and the edges stay in order. Otherwise the values stay as they were.
    if (pl >= 0 && pr <= usable_ && pr >= pl) {
        left_ = min_ + pl * s;
        right_ = min_ + pr * s;
    }
    emit rangeChanged(shift ? kLeftEdge : kBothEdges);
    Layout();
    update();
}

// Repainting on focus change shows or removes the focus frame on the bar.
void CRangeSlider::focusInEvent(QFocusEvent*) { update(); }
void CRangeSlider::focusOutEvent(QFocusEvent*) { update(); }

}  // namespace vantorell::gui
