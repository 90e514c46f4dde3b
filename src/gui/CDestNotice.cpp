/*
 * Builds the modal destination notice: a bold heading, three wrapped lines of text and a single
 * default Continue button that accepts the dialog.
 */
#include "CDestNotice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "CarvingTexts.h"
#include "UiTexts.h"

namespace vantorell::gui {

CDestNotice::CDestNotice(QWidget* parent) : QDialog(parent) {
    setObjectName("destinationNotice");
    setWindowTitle(texts::kProductTitle);
    // As a modal dialog, the notice blocks its parent window until Continue is pressed or the
    // dialog is closed.
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(texts::kDestinationNoticeTitle);
    heading->setWordWrap(true);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    for (const char* line : {texts::kDestinationNotice1, texts::kDestinationNotice2, texts::kDestinationNotice3}) {
        auto* label = new QLabel(line);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* go = new QPushButton(texts::kDestinationContinue);
    go->setObjectName("continue");
    // Making Continue the default button lets Enter accept the notice.
    go->setDefault(true);
    buttons->addWidget(go);
    layout->addLayout(buttons);
    // Accepting is the only result the button offers; closing the window rejects the dialog
    // instead.
    connect(go, &QPushButton::clicked, this, &QDialog::accept);
    setMinimumWidth(480);
}

}  // namespace vantorell::gui
