#pragma once
// The caption that a window paints itself: one line, vertically centred,
// ending in an ellipsis when it does not fit.
#include <QWidget>

namespace vantorell::gui {

class CaptionBand : public QWidget {
    Q_OBJECT
public:
    CaptionBand(const QString& text, const QFont& font, QWidget* parent = nullptr);
    void setText(const QString& text);
    [[nodiscard]] QString text() const { return text_; }
    // The text as drawn at the band's present width.
    [[nodiscard]] QString shownText() const;

    static constexpr int kLeftMargin = 65;
    static constexpr int kHeight = 45;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

}  // namespace vantorell::gui
