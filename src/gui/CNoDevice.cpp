#include "CNoDevice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantorell::gui {

CNoDevice::CNoDevice(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Vantorell Android Recovery");
    auto* layout = new QVBoxLayout(this);
    auto add = [&](const QString& text, bool bold = false) {
        auto* label = new QLabel(text);
        label->setWordWrap(true);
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
    add("1. The Storage of your Android may require configuration of connection settings in Mobile handset prior to "
        "be connected to PC.\n    \"USB Debugging\" option of your device is enabled to connect your Android Storage "
        "as Removable Media to your PC.\n\n\n     To enable the USB Debugging option in your Android, Go to:");
    add("Menu > Settings > Applications > Development > USB Debugging", true);
    add("For Android 4.0 and later versions, following steps may be used to connect your device:");
    add("Menu > Settings > Wireless and networks > More > USB utilities > Connect storage to PC > Connect USB cable "
        "from phone to PC > Turn on USB storage",
        true);
    add("2. When Android Storage is connected as \u2018Removable Media\u2019 to your PC, it will be displayed as USB "
        "Drive icon among available drives in your \u2018My Computer\u2019.");
    add("3. If your Android uses a \u2018Memory Card\u2019 to store data (and you do not need to recover data from "
        "the Fixed built-in memory of Android), you can also connect the memory card directly to your computer using "
        "a USB Memory Card Reader.");
    auto* buttons = new QHBoxLayout;
    auto* attach = new QPushButton("Attach Disk Image...");
    attach->setObjectName("attach");
    buttons->addWidget(attach);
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

void CNoDevice::reject() { emit exitRequested(); }

}  // namespace vantorell::gui
