/*
 * Builds a window-modal busy dialog: a label whose text setText can replace, an endless progress
 * bar, and a Cancel button that hides the dialog and emits cancelRequested. The window flags keep
 * a title bar but no close button.
 */
#include "CPopulate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantorell::gui {

CPopulate::CPopulate(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("populate");
    setWindowTitle("Vantorell Android Recovery");
    // Window modality blocks input only to the parent window's hierarchy, not the whole
    // application.
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    text_ = new QLabel(kText);
    layout->addWidget(text_);
    auto* busy = new QProgressBar;
    busy->setRange(0, 0);  // moves by itself
    busy->setTextVisible(false);
    layout->addWidget(busy);
    auto* row = new QHBoxLayout;
    row->addStretch();
    cancel_ = new QPushButton("Cancel");
    // As the default button, Cancel is the one Enter triggers.
    cancel_->setDefault(true);
    row->addWidget(cancel_);
    layout->addLayout(row);
    // The dialog hides itself before notifying, so it is already gone when the listener reacts to
    // the cancel.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        hide();
        emit cancelRequested();
    });
    setMinimumWidth(340);
}

void CPopulate::setText(const QString& text) { text_->setText(text); }

}  // namespace vantorell::gui
