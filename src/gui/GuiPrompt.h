#pragma once
// The system's questions and messages as message boxes with the caption
// "Message". Workers may call it: the box is shown on the window thread and
// the worker waits for the answer.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "common/Prompt.h"

namespace vantorell::gui {

class GuiPrompt : public QObject, public Prompt {
    Q_OBJECT
public:
    explicit GuiPrompt(QObject* parent = nullptr);

    void message(const std::string& text) override;
    bool askYesNo(const std::string& text) override;
    PromptAnswer choose(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                        const std::string& checkBoxLabel) override;

    // The window the boxes stand over (the active window when unset).
    void setParentWindow(QWidget* window) { parentWindow_ = window; }

    // For tests and screenshots: answers instead of a box, called on the
    // window thread with the kind ("message", "question", "choice") and text.
    using Responder = std::function<PromptAnswer(const std::string& kind, const std::string& text)>;
    void setResponder(Responder responder) { responder_ = std::move(responder); }

private:
    PromptAnswer onWindowThread(const std::function<PromptAnswer()>& ask);
    QWidget* parentWindow() const;

    QPointer<QWidget> parentWindow_;
    Responder responder_;
};

}  // namespace vantorell::gui
