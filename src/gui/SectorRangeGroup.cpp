/*
 * Keeps a two-edged slider and four number fields in step with four 64-bit members. A slider move
 * reads the fields, takes start and end from the slider and writes all four fields back. A typed
 * Start or End Sector is read and pushed into the slider once it forms an ordered pair. The
 * writingFields_ flag stops field writes from echoing back into the slider, and
 * SetSliderForSelection loads a new selection in an order that never pairs an old edge with a new
 * one.
 */
#include "SectorRangeGroup.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>
#include <optional>
#include <utility>

#include "CRangeSlider.h"
#include "UiTexts.h"
#include "common/Prompt.h"

namespace vantorell::gui {

namespace {

// Surrounding spaces are dropped first; empty text, anything toULongLong rejects, or a number
// above the 64-bit range gives nullopt.
std::optional<std::uint64_t> ParseField(const QLineEdit* field) {
    bool ok = false;
    const qulonglong value = field->text().trimmed().toULongLong(&ok);
    if (!ok) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

QString Number(std::uint64_t value) { return QString::number(static_cast<qulonglong>(value)); }

}  // namespace

SectorRangeGroup::SectorRangeGroup(const QString& caption, const QString& helpTooltip, Prompt& prompt,
                                   QWidget* parent)
    : QWidget(parent), prompt_(prompt) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(caption));
    help_ = new QToolButton;
    help_->setText("?");
    help_->setToolTip(helpTooltip);
    top->addWidget(help_);
    top->addStretch();
    layout->addLayout(top);
    slider_ = new CRangeSlider;
    slider_->setMinimumHeight(20);
    layout->addWidget(slider_);

    auto* fields = new QGridLayout;
    // One validator, owned by the group, is shared by all four fields and lets through only
    // digits.
    auto digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
    auto makeField = [&](const QString& label, int column, bool readOnly) {
        auto* field = new QLineEdit("0");
        field->setReadOnly(readOnly);
        field->setValidator(digits);
        field->setAccessibleName(label);
        fields->addWidget(new QLabel(label), 0, column);
        fields->addWidget(field, 1, column);
        return field;
    };
    minField_ = makeField("Min", 0, true);
    startField_ = makeField("Start Sector", 1, false);
    endField_ = makeField("End Sector", 2, false);
    maxField_ = makeField("Max", 3, true);
    layout->addLayout(fields);

    slider_->SetMinMax(static_cast<double>(min_), static_cast<double>(max_));
    slider_->SetRange(static_cast<double>(start_), static_cast<double>(end_));
    // The direct connection runs OnSliderChanged inside the slider's emit, so the fields are
    // current when the signal returns.
    connect(slider_, &CRangeSlider::rangeChanged, this, &SectorRangeGroup::OnSliderChanged, Qt::DirectConnection);
    // Only the two edge fields feed the slider; Min and Max carry no connection and change only
    // from code.
    connect(startField_, &QLineEdit::textChanged, this, &SectorRangeGroup::OnEdgeFieldChanged);
    connect(endField_, &QLineEdit::textChanged, this, &SectorRangeGroup::OnEdgeFieldChanged);
    connect(help_, &QToolButton::clicked, this, [this] { prompt_.message(texts::kSectorRangeHelp); });
}

// A field that is empty or not a number (while the user is typing) keeps its
// member; the scan start refuses a bad range with its own message.
void SectorRangeGroup::ReadFields() {
    if (auto value = ParseField(minField_)) min_ = *value;
    if (auto value = ParseField(startField_)) start_ = *value;
    if (auto value = ParseField(endField_)) end_ = *value;
    if (auto value = ParseField(maxField_)) max_ = *value;
}

// The fields are written one after the other; while they are, an edit of one
// must not push a half-updated pair back into the slider.
void SectorRangeGroup::WriteFields() {
    // The previous flag is saved and restored rather than cleared, so a nested call does not end
    // the outer call's guard.
    const bool wasWriting = std::exchange(writingFields_, true);
    auto write = [](QLineEdit* field, std::uint64_t value) {
        const QString text = Number(value);
        // Unchanged text is not set again, so no textChanged is emitted for it.
        if (field->text() != text) field->setText(text);
    };
    write(minField_, min_);
    write(startField_, start_);
    write(endField_, end_);
    write(maxField_, max_);
    writingFields_ = wasWriting;
}

void SectorRangeGroup::OnSliderChanged(int) {
    ReadFields();
    const auto [left, right] = slider_->GetRange();
    // Negative edges clamp to 0 and fractions are cut off: slider edges -3.0 and 1234.7 give start
    // 0 and end 1234.
    start_ = left <= 0 ? 0 : static_cast<std::uint64_t>(left);
    end_ = right <= 0 ? 0 : static_cast<std::uint64_t>(right);
    WriteFields();
}

void SectorRangeGroup::OnEdgeFieldChanged() {
    if (writingFields_) return;
    ReadFields();
    // A pair in the wrong order, such as Start 500 typed while End is 100, leaves the slider where
    // it is until End is at least Start.
    if (end_ < start_) return;
    slider_->SetRange(static_cast<double>(start_), static_cast<double>(end_));
}

void SectorRangeGroup::SetSliderForSelection(std::uint64_t start, std::uint64_t end, std::uint64_t min,
                                             std::uint64_t max) {
    // Both edges go to 0 first, so writing the new start leaves end_ at 0 below it and the pair is
    // refused instead of mixing the new start with the old end. For start 2048 and end 99999 the
    // slider gets only (2048, 99999), when End is written.
    startField_->setText("0");
    endField_->setText("0");
    // The bounds are set before the edge fields so the new edges fit; the slider's lower bound is
    // 0, and min reaches only the Min field.
    slider_->SetMinMax(0, static_cast<double>(max));
    slider_->SetRange(0, static_cast<double>(max));
    startField_->setText(Number(start));
    endField_->setText(Number(end));
    minField_->setText(Number(min));
    maxField_->setText(Number(max));
    // Min and Max trigger no handler, so min_ and max_ are taken from their fields here.
    ReadFields();
}

}  // namespace vantorell::gui
