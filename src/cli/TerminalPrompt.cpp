#include "TerminalPrompt.h"

#include <iostream>
#include <string>

#include "common/Text.h"

namespace vantorell::cli {

void TerminalPrompt::message(const std::string& text) { err_ << text << '\n' << std::flush; }

bool TerminalPrompt::askYesNo(const std::string& text) {
    err_ << text << '\n';
    if (answer_ != Answer::Ask) {
        err_ << (answer_ == Answer::Yes ? "[Yes]" : "[No]") << '\n' << std::flush;
        return answer_ == Answer::Yes;
    }
    err_ << "[y/N] " << std::flush;
    std::string line;
    if (!std::getline(in_, line)) return false;
    const std::string reply = ToLower(Trim(line));
    return reply == "y" || reply == "yes";
}

PromptAnswer TerminalPrompt::choose(const std::string& title, const std::string& text,
                                    const std::vector<std::string>& buttons, const std::string& checkBoxLabel) {
    err_ << title << ": " << text << '\n';
    PromptAnswer answer{buttons.empty() ? -1 : 0, false};
    if (answer_ != Answer::Ask || buttons.empty()) {
        // Without a terminal: Yes takes the first button, No the last one.
        if (answer_ == Answer::No && !buttons.empty()) answer.button = static_cast<int>(buttons.size()) - 1;
        answer.applyToAll = !checkBoxLabel.empty();
        if (answer.button >= 0) err_ << '[' << buttons[static_cast<std::size_t>(answer.button)] << "]\n" << std::flush;
        return answer;
    }
    for (std::size_t i = 0; i < buttons.size(); ++i) err_ << "  " << (i + 1) << ") " << buttons[i] << '\n';
    err_ << "Choice [1]: " << std::flush;
    std::string line;
    if (std::getline(in_, line)) {
        const auto n = ParseInt64(line);
        if (n >= 1 && n <= static_cast<std::int64_t>(buttons.size())) answer.button = static_cast<int>(n - 1);
    }
    if (!checkBoxLabel.empty()) {
        err_ << checkBoxLabel << " [y/N] " << std::flush;
        if (std::getline(in_, line)) answer.applyToAll = ToLower(Trim(line)).starts_with("y");
    }
    return answer;
}

}  // namespace vantorell::cli
