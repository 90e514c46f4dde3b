#pragma once
// A prompt that gives one fixed answer to the window questions (choose) and
// passes the messages and the yes-or-no questions on: a choice made
// beforehand, as a command-line target names it or as the selection decides it.
#include <string>
#include <vector>

#include "common/Prompt.h"

namespace vantorell {

class FixedChoicePrompt final : public Prompt {
public:
    FixedChoicePrompt(Prompt& inner, int button) : inner_(inner), button_(button) {}
    void message(const std::string& text) override { inner_.message(text); }
    bool askYesNo(const std::string& text) override { return inner_.askYesNo(text); }
    PromptAnswer choose(const std::string&, const std::string&, const std::vector<std::string>&,
                        const std::string&) override {
        return PromptAnswer{button_, false};
    }

private:
    Prompt& inner_;
    int button_;
};

}  // namespace vantorell
