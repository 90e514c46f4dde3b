#pragma once
// The sector range of Deep Search and the carving windows: the two-edged
// slider and its four number fields "Min", "Start Sector", "End Sector" and
// "Max", kept in step both ways.
#include <QWidget>
#include <cstdint>

class QLineEdit;
class QLabel;
class QToolButton;

namespace vantorell {
class Prompt;
}

namespace vantorell::gui {

class CRangeSlider;

class SectorRangeGroup : public QWidget {
    Q_OBJECT
public:
    // caption: the line above the slider.
    SectorRangeGroup(const QString& caption, const QString& helpTooltip, Prompt& prompt, QWidget* parent = nullptr);

    void SetSliderForSelection(std::uint64_t start, std::uint64_t end, std::uint64_t min, std::uint64_t max);

    [[nodiscard]] std::uint64_t StartSector() const { return start_; }
    [[nodiscard]] std::uint64_t EndSector() const { return end_; }
    [[nodiscard]] std::uint64_t MinSector() const { return min_; }
    [[nodiscard]] std::uint64_t MaxSector() const { return max_; }

    CRangeSlider* slider() const { return slider_; }
    QLineEdit* minField() const { return minField_; }
    QLineEdit* startField() const { return startField_; }
    QLineEdit* endField() const { return endField_; }
    QLineEdit* maxField() const { return maxField_; }

private:
    void ReadFields();
    void WriteFields();
    void OnSliderChanged(int edge);
    void OnEdgeFieldChanged();

    Prompt& prompt_;
    CRangeSlider* slider_;
    QLineEdit* minField_;
    QLineEdit* startField_;
    QLineEdit* endField_;
    QLineEdit* maxField_;
    QToolButton* help_;
    std::uint64_t min_ = 0, start_ = 0, end_ = 0, max_ = 0;
    bool writingFields_ = false;
};

}  // namespace vantorell::gui
