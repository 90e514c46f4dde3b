/*
 * Adapts the system's prompts to a terminal. CommandLineWording rewrites sentences that point at
 * the windows' tree and buttons into command-line instructions, and TerminalPrompt prints
 * messages, questions and choices on the error stream. In Ask mode, questions and choices read a
 * line from the input stream. With a preset Yes or No, they print the answer taken in brackets
 * instead, so the transcript shows each decision.
 */
#include "TerminalPrompt.h"

#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "common/Text.h"

namespace vantorell::cli {

std::string CommandLineWording(std::string text) {
    // Sentences that send the user to the windows' tree and buttons, and
    // what they say on the command line.
    static const std::pair<std::string_view, std::string_view> kPhrases[] = {
        {"Please select the partition from the list of Logical Drive or click on \u2018Search more Partitions\u2019 "
         "in case of deleted or missing Drives.",
         "Name one of the partitions that `vantorell drives` lists, or find deleted or missing partitions with "
         "`vantorell search-partitions DISK`."},
        {"Please select the correct drive from tree and continue with recovery.",
         "Attach the medium the log was made from (its device, or the image with --image) and load the log again."},
        {"Please browse the valid Log file or Scan the disk again.", "Name a valid log file, or scan the disk again."},
        {"First you need to select Physical or Logical Drive from the Tree, which you want to recover.",
         "Name the disk or partition to recover (`vantorell drives` lists them)."},
        {"Please select the Partition to start searching for lost data or use search more partitions option to find "
         "the missing or deleted partitions.\n\nBesides this, you can also use the advanced search mode of Vantorell "
         "- Recovery to select Entire Drive or Custom Disk Range or even cross File System selection to search the "
         "missing data.",
         "Name a partition to search (`vantorell drives` lists them), or find missing or deleted partitions with "
         "`vantorell search-partitions DISK`. `vantorell deep` searches a whole disk or a sector range "
         "(--start, --end) as any file system (--fs)."},
        {"Select the Physical Disk (in which you want to search Partitions) from the list of available Physical "
         "Drives in left Panel in order to search deleted or missing Partitions.",
         "Name the disk to search for deleted or missing partitions (`vantorell drives` lists them)."},
    };
    // Each known sentence is replaced at its first occurrence only; text holding none of them
    // passes through unchanged.
    for (const auto& [windows, commandLine] : kPhrases)
        if (const auto at = text.find(windows); at != std::string::npos) text.replace(at, windows.size(), commandLine);
    // "... partitions in selected Disk ( Disk - 0 )": the disk or drive was named.
    if (const auto at = text.find(" in selected Disk ( Disk - "); at != std::string::npos && text.ends_with(" )"))
        text.replace(at, std::string::npos, " on the disk.");
    // The tail from the drive label to the end is cut only when the text ends with " )". For
    // example, "Nothing found in selected Drive ( Drive - 1 )" becomes "Nothing found in the
    // drive.".
    if (const auto at = text.find(" in selected Drive ( Drive - "); at != std::string::npos && text.ends_with(" )"))
        text.replace(at, std::string::npos, " in the drive.");
    return text;
}

void TerminalPrompt::message(const std::string& text) { err_ << CommandLineWording(text) << '\n' << std::flush; }

bool TerminalPrompt::askYesNo(const std::string& text) {
    err_ << CommandLineWording(text) << '\n';
    if (answer_ != Answer::Ask) {
        err_ << (answer_ == Answer::Yes ? "[Yes]" : "[No]") << '\n' << std::flush;
        return answer_ == Answer::Yes;
    }
    // After trimming and lower-casing, any reply other than y or yes is No, including an empty
    // line; end of input is No as well.
    err_ << "[y/N] " << std::flush;
    std::string line;
    if (!std::getline(in_, line)) return false;
    const std::string reply = ToLower(Trim(line));
    return reply == "y" || reply == "yes";
}

PromptAnswer TerminalPrompt::choose(const std::string& title, const std::string& text,
                                    const std::vector<std::string>& buttons, const std::string& checkBoxLabel) {
    err_ << title << ": " << text << '\n';
    // Starts on the first button, which is also what an empty or out-of-range reply keeps; -1
    // marks a choice with no buttons.
    PromptAnswer answer{buttons.empty() ? -1 : 0, false};
    // A choice with no buttons returns here without reading input, even in Ask mode.
    if (answer_ != Answer::Ask || buttons.empty()) {
        // Without a terminal: Yes takes the first button, No the last one.
        if (answer_ == Answer::No && !buttons.empty()) answer.button = static_cast<int>(buttons.size()) - 1;
        // When no reply is read, any check box is taken as ticked.
        answer.applyToAll = !checkBoxLabel.empty();
        if (answer.button >= 0) err_ << '[' << buttons[static_cast<std::size_t>(answer.button)] << "]\n" << std::flush;
        return answer;
    }
    // Buttons are numbered from 1 for the reply and stored zero-based, so reply 2 picks
    // buttons[1].
    for (std::size_t i = 0; i < buttons.size(); ++i) err_ << "  " << (i + 1) << ") " << buttons[i] << '\n';
    err_ << "Choice [1]: " << std::flush;
    std::string line;
    if (std::getline(in_, line)) {
        const auto n = ParseInt64(line);
        if (n >= 1 && n <= static_cast<std::int64_t>(buttons.size())) answer.button = static_cast<int>(n - 1);
    }
    if (!checkBoxLabel.empty()) {
        err_ << checkBoxLabel << " [y/N] " << std::flush;
        // A reply beginning with y ticks the box; end of input leaves it unticked.
        if (std::getline(in_, line)) answer.applyToAll = ToLower(Trim(line)).starts_with("y");
    }
    return answer;
}

}  // namespace vantorell::cli
