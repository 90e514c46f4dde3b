#pragma once
// A horizontal slider with two edges over a scale of doubles; the window
// beside it keeps its number fields in step through rangeChanged.
#include <QRect>
#include <QWidget>

namespace vantorell::gui {

class CRangeSlider : public QWidget {
    Q_OBJECT
public:
    explicit CRangeSlider(QWidget* parent = nullptr);

    // Which edge a notification is about.
    enum Edge : int { kLeftEdge = 0, kRightEdge = 1, kBothEdges = 2 };

    void SetMinMax(double lo, double hi);
    void SetRange(double left, double right);
    [[nodiscard]] std::pair<double, double> GetRange() const { return {left_, right_}; }
    [[nodiscard]] double Min() const { return min_; }
    [[nodiscard]] double Max() const { return max_; }

    // Geometry of the last layout: arrow width, usable width, edge areas.
    [[nodiscard]] int ArrowWidth() const { return arrow_; }
    [[nodiscard]] int UsableWidth() const { return usable_; }
    [[nodiscard]] QRect LeftEdgeRect() const { return leftRect_; }
    [[nodiscard]] QRect RightEdgeRect() const { return rightRect_; }

    QSize sizeHint() const override { return {300, 20}; }

signals:
    // Sent synchronously whenever an edge moves.
    void rangeChanged(int edge);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Normalise();
    void Layout();
    [[nodiscard]] int EdgePixel(double value) const;

    double min_ = 0, max_ = 1, left_ = 0, right_ = 1;
    int arrow_ = 10;
    int usable_ = 0;
    QRect leftRect_, rightRect_;
    bool tracking_ = false;
    int part_ = 0;
    QPoint offset_;
};

}  // namespace vantorell::gui
