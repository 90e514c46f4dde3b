#pragma once
// The system's questions and messages, asked of whoever runs the engine: the
// GUI shows message boxes (caption "Message"), the command line asks on a
// terminal or answers from --yes/--no, tests script the answers.
#include <string>
#include <vector>

namespace vantorell {

struct PromptAnswer {
    int button = -1;          // index into the buttons offered, -1 when closed
    bool applyToAll = false;  // state of the optional check box
};

class Prompt {
public:
    virtual ~Prompt() = default;
    // A notice or refusal (information icon, OK).
    virtual void message(const std::string& text) = 0;
    // A confirmation (question icon, Yes and No). True for Yes.
    virtual bool askYesNo(const std::string& text) = 0;
    // A window of its own with several buttons and an optional check box
    // (empty checkBoxLabel: none).
    virtual PromptAnswer choose(const std::string& title, const std::string& text,
                                const std::vector<std::string>& buttons,
                                const std::string& checkBoxLabel) = 0;
};

// Answers every question the same way and keeps the messages, for scripts
// and tests.
class ScriptedPrompt : public Prompt {
public:
    explicit ScriptedPrompt(bool yes = false, int button = 0) : yes_(yes), button_(button) {}
    void message(const std::string& text) override { messages.push_back(text); }
    bool askYesNo(const std::string& text) override {
        questions.push_back(text);
        return yes_;
    }
    PromptAnswer choose(const std::string&, const std::string& text,
                        const std::vector<std::string>&, const std::string&) override {
        questions.push_back(text);
        return PromptAnswer{button_, applyToAll};
    }

    std::vector<std::string> messages;
    std::vector<std::string> questions;
    bool applyToAll = false;

private:
    bool yes_;
    int button_;
};

}  // namespace vantorell
