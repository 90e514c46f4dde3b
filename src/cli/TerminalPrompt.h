#pragma once
#include <iosfwd>
#include <string>

#include "common/Prompt.h"

namespace vantorell::cli {

// A message of the system as the command line says it: sentences that send
// the user to the windows' tree and buttons name the command instead.
std::string CommandLineWording(std::string text);

// Messages go to standard error with their exact texts. Questions are asked on
// the terminal; without one they are answered by --yes / --no (default No).
// A choice without a terminal takes its first button with --yes and its last
// one otherwise.
class TerminalPrompt final : public Prompt {
public:
    enum class Answer { Ask, Yes, No };
    TerminalPrompt(std::istream& in, std::ostream& err, Answer answer) : in_(in), err_(err), answer_(answer) {}

    void message(const std::string& text) override;
    bool askYesNo(const std::string& text) override;
    PromptAnswer choose(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                        const std::string& checkBoxLabel) override;

private:
    std::istream& in_;
    std::ostream& err_;
    Answer answer_;
};

}  // namespace vantorell::cli
