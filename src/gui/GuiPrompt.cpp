/*
 * Shows Prompt's messages and questions as QMessageBox dialogs, or passes them to a set responder
 * instead. Each public call wraps its dialog in a lambda and sends it through onWindowThread. On
 * the object's own thread that lambda runs directly; from any other thread the calling worker is
 * blocked until the window thread has run it and the answer is back.
 */
#include "GuiPrompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

namespace vantorell::gui {

GuiPrompt::GuiPrompt(QObject* parent) : QObject(parent) {}

QWidget* GuiPrompt::parentWindow() const {
    // The QPointer turns null when the set window is destroyed, and the active window is used from
    // then on.
    if (parentWindow_) return parentWindow_;
    return QApplication::activeWindow();
}

PromptAnswer GuiPrompt::onWindowThread(const std::function<PromptAnswer()>& ask) {
    // On the owning thread the call is made directly, because a blocking queued call from the
    // receiver's own thread would deadlock.
    if (QThread::currentThread() == thread()) return ask();
    PromptAnswer answer;
    // The captured answer is read only after the blocking call returns, and by then the lambda has
    // written it.
    QMetaObject::invokeMethod(this, [&] { answer = ask(); }, Qt::BlockingQueuedConnection);
    return answer;
}

void GuiPrompt::message(const std::string& text) {
    onWindowThread([&] {
        if (responder_) return responder_("message", text);
        QMessageBox box(QMessageBox::Information, "Message", QString::fromStdString(text), QMessageBox::Ok,
                        parentWindow());
        box.exec();
        return PromptAnswer{0, false};
    });
}

bool GuiPrompt::askYesNo(const std::string& text) {
    const PromptAnswer answer = onWindowThread([&] {
        if (responder_) return responder_("question", text);
        QMessageBox box(QMessageBox::Question, "Message", QString::fromStdString(text),
                        QMessageBox::Yes | QMessageBox::No, parentWindow());
        box.setDefaultButton(QMessageBox::No);
        // Yes maps to button 0 and anything else, closing the box included, maps to 1, so askYesNo
        // is true only for Yes.
        return PromptAnswer{box.exec() == QMessageBox::Yes ? 0 : 1, false};
    });
    return answer.button == 0;
}

PromptAnswer GuiPrompt::choose(const std::string& title, const std::string& text,
                               const std::vector<std::string>& buttons, const std::string& checkBoxLabel) {
    return onWindowThread([&] {
        if (responder_) return responder_("choice", text);
        QMessageBox box(QMessageBox::Question, title.empty() ? QString("Message") : QString::fromStdString(title),
                        QString::fromStdString(text), QMessageBox::NoButton, parentWindow());
        std::vector<QAbstractButton*> added;
        for (const auto& label : buttons)
            added.push_back(box.addButton(QString::fromStdString(label), QMessageBox::AcceptRole));
        QCheckBox* check = nullptr;
        if (!checkBoxLabel.empty()) {
            check = new QCheckBox(QString::fromStdString(checkBoxLabel));
            box.setCheckBox(check);
        }
        box.exec();
        PromptAnswer answer;
        // The answer is the clicked button's index in buttons; a box closed without a click leaves
        // PromptAnswer's default button.
        for (std::size_t i = 0; i < added.size(); ++i)
            if (box.clickedButton() == added[i]) answer.button = static_cast<int>(i);
        // setCheckBox hands the check box to the box, so it has to be read here, before the box
        // goes out of scope.
        answer.applyToAll = check && check->isChecked();
        return answer;
    });
}

}  // namespace vantorell::gui
