/*
 * Builds the dialog shown when no storage was found: a bold heading, four paragraphs of advice as
 * wrapped plain-text labels, and a row with Attach Disk Image..., Retry and Exit buttons. Each
 * button only emits its matching signal, and nothing here hides or closes the dialog, so the
 * owning window decides what happens next. Closing through the window frame or Escape goes through
 * reject, which also emits exitRequested.
 */
#include "CNoDevice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantorell::gui {

CNoDevice::CNoDevice(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Vantorell Android Recovery");
    auto* layout = new QVBoxLayout(this);
    // Captures layout by reference, so each call appends one label below the previous ones and the
    // advice appears in call order.
    auto add = [&](const QString& text, bool bold = false) {
        auto* label = new QLabel(text);
        label->setWordWrap(true);
        // Plain text keeps the quotes, slashes and parentheses from being read as rich-text
        // markup.
        label->setTextFormat(Qt::PlainText);
        if (bold) {
            QFont font = label->font();
            font.setBold(true);
            label->setFont(font);
        }
        layout->addWidget(label);
    };
    add("Could not find any Android Mass Storage connected to your Computer.", true);
    add("Please use any of the following methods to recover Data from your Android Storage:");
    add("1. Phones since Android 4.4 connect to a computer by MTP (Media Transfer Protocol), which shows their "
        "files but no disk: a phone attached by MTP cannot be scanned as a drive, and its deleted files cannot be "
        "reached that way.");
    add("2. When Android Storage or a memory card is connected as \u2018Removable Media\u2019 to your PC, it will "
        "be displayed as a disk (such as /dev/sdb or /dev/mmcblk0) under \u2018Physical Drives\u2019. Reading it "
        "needs root, or membership of the group that owns the device (usually \"disk\").");
    add("3. If your Android uses a \u2018Memory Card\u2019 to store data (and you do not need to recover data from "
        "the Fixed built-in memory of Android), take the memory card out of the phone and connect it directly to "
        "your computer using a USB Memory Card Reader, then click \u2018Retry\u2019.");
    add("4. Or attach a disk image of the card (for example one made with ddrescue) with \u2018Attach Disk "
        "Image...\u2019.");
    auto* buttons = new QHBoxLayout;
    auto* attach = new QPushButton("Attach Disk Image...");
    // Object names let code holding only the dialog locate each button with findChild.
    attach->setObjectName("attach");
    buttons->addWidget(attach);
    // The stretch keeps Attach Disk Image... at the left and pushes Retry and Exit to the right
    // edge.
    buttons->addStretch();
    auto* retry = new QPushButton("Retry");
    auto* exit = new QPushButton("Exit");
    retry->setObjectName("retry");
    exit->setObjectName("exit");
    buttons->addWidget(retry);
    buttons->addWidget(exit);
    layout->addLayout(buttons);
    connect(retry, &QPushButton::clicked, this, &CNoDevice::retryRequested);
    connect(exit, &QPushButton::clicked, this, &CNoDevice::exitRequested);
    connect(attach, &QPushButton::clicked, this, &CNoDevice::attachRequested);
    setMinimumWidth(560);
}

// Escape and the close box call reject; this emits exitRequested instead of running the QDialog
// default, so the dialog is not hidden and the owner handles it like Exit.
void CNoDevice::reject() { emit exitRequested(); }

}  // namespace vantorell::gui
