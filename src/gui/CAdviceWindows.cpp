/*
 * Builds an advice dialog: a bold heading above two fixed advice paragraphs and an OK button. The
 * two subclasses differ only in which heading constant they pass.
 */
#include "CAdviceWindows.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "output/FileListing.h"

namespace vantorell::gui {

// Every label goes into the dialog's layout, so the widgets are freed with the dialog; only the
// heading label is kept, for heading().
CAdviceWindow::CAdviceWindow(const QString& heading, QWidget* parent) : QDialog(parent) {
    setObjectName("advice");
    setWindowTitle("Message");
    auto* layout = new QVBoxLayout(this);
    heading_ = new QLabel(heading);
    heading_->setWordWrap(true);
    QFont bold = heading_->font();
    bold.setBold(true);
    heading_->setFont(bold);
    layout->addWidget(heading_);
    for (const char* text :
         {"1. All Recovery Modes are recover data using different Data Recovery Techniques in different cases of "
          "Data Loss. In most of the cases, at least one recovery mode may work for you, even if another fails to "
          "recover your data.",
          "2. It is strongly recommended that you should allow every process to be completed 100%."}) {
        auto* label = new QLabel(text);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    // OK accepts the dialog, so exec() ends with Accepted.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    setMinimumWidth(460);
}

QString CAdviceWindow::heading() const { return heading_->text(); }

CMsgStand::CMsgStand(QWidget* parent) : CAdviceWindow(kBasicAdviceHeading, parent) {}
CAdvanceDlg::CAdvanceDlg(QWidget* parent) : CAdviceWindow(kDeepAdviceHeading, parent) {}

}  // namespace vantorell::gui
