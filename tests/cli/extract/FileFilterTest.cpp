/*
 * Checks the parsers for byte sizes and local dates, then FileFilter end to end. define adds its
 * options to a CLI11 app, the app parses the arguments, and parse turns them into the filter.
 * matches then decides for a file's name, size, deletion flag and optional modification time.
 */
#include <gtest/gtest.h>

#include "FileFilter.h"

namespace vantorell::cli {
namespace {

TEST(FileFilter, SizesAndDates) {
    // Suffixes are powers of 1024, in either case and with or without iB: 100k = 102400, and 1.5G
    // = 1.5 * 1073741824 = 1610612736. An empty string, a bare suffix, a negative number,
    // malformed text, words and sizes too big for 64 bits all give nullopt.
    const std::pair<const char*, std::optional<std::uint64_t>> sizes[] = {
        {"4096", 4096},      {"100k", 102400},   {"100K", 102400}, {"2M", 2097152}, {"2MiB", 2097152},
        {"1.5G", 1610612736}, {"10b", 10},       {"", std::nullopt}, {"k", std::nullopt}, {"-5", std::nullopt},
        {"1.2.3", std::nullopt}, {"lots", std::nullopt}, {"99999999999T", std::nullopt},
    };
    for (const auto& [text, value] : sizes) EXPECT_EQ(ParseByteSize(text), value) << text;

    const auto day = ParseLocalDate("2024-05-04");
    ASSERT_TRUE(day);
    // Times count seconds from the start of the day, so 10:15 adds 36900. Seconds are optional,
    // and a T or a space separates the time.
    EXPECT_EQ(ParseLocalDate("2024-05-04T10:15"), *day + 10 * 3600 + 15 * 60);
    EXPECT_EQ(ParseLocalDate("2024-05-04 10:15:30"), *day + 10 * 3600 + 15 * 60 + 30);
    // These are rejected: month 13, a T with no time, day-first order, trailing text, words and
    // hour 25.
    for (const char* bad : {"2024-13-01", "2024-05-04T", "04-05-2024", "2024-05-04x", "yesterday", "2024-05-04T25:00"})
        EXPECT_FALSE(ParseLocalDate(bad)) << bad;
}

TEST(FileFilter, EachOptionNarrowsTheChoice) {
    const auto date = [](const char* text) { return ParseLocalDate(text); };
    // Each case lists options, a file's fields and whether the file should pass. Types compare
    // case-insensitively, with or without a dot, against the last extension only. --min-size and
    // --newer include their bound, while --older excludes it. A file without a time fails either
    // date option.
    struct Case {
        std::vector<std::string> args;
        std::string name;
        std::uint64_t size;
        bool deleted;
        std::optional<std::int64_t> modified;
        bool passes;
    } cases[] = {
        {{}, "a.txt", 1, false, std::nullopt, true},
        {{"--deleted-only"}, "a.jpg", 1, false, std::nullopt, false},
        {{"--deleted-only"}, "a.jpg", 1, true, std::nullopt, true},
        {{"--types", "jpg,PNG"}, "IMG.JPG", 1, false, std::nullopt, true},
        {{"--types", ".png"}, "shot.png", 1, false, std::nullopt, true},
        {{"--types", "jpg"}, "clip.mp4", 1, false, std::nullopt, false},
        {{"--types", "jpg"}, "README", 1, false, std::nullopt, false},
        {{"--types", "jpg"}, "photo.jpg.txt", 1, false, std::nullopt, false},
        {{"--min-size", "1k"}, "a", 1023, false, std::nullopt, false},
        {{"--min-size", "1k"}, "a", 1024, false, std::nullopt, true},
        {{"--newer", "2024-05-01"}, "a", 1, false, date("2024-05-01"), true},
        {{"--newer", "2024-05-01"}, "a", 1, false, date("2024-04-30T23:59:59"), false},
        {{"--newer", "2024-05-01"}, "a", 1, false, std::nullopt, false},
        {{"--older", "2024-05-01"}, "a", 1, false, date("2024-05-01"), false},
        {{"--older", "2024-05-01"}, "a", 1, false, date("2024-04-30"), true},
        {{"--deleted-only", "--types", "jpg", "--min-size", "10"}, "x.jpg", 10, true, std::nullopt, true},
    };
    for (const auto& c : cases) {
        CLI::App app;
        FileFilter filter;
        filter.define(app);
        // CLI11's App::parse on a vector takes the arguments in reverse order, so they are
        // reversed first.
        std::vector<std::string> args(c.args.rbegin(), c.args.rend());
        app.parse(args);
        ASSERT_TRUE(filter.parse().ok());
        // The filter counts as active exactly when some option was given.
        EXPECT_EQ(filter.active(), !c.args.empty());
        EXPECT_EQ(filter.matches(c.name, c.size, c.deleted, c.modified), c.passes)
            << (c.args.empty() ? "" : c.args.front()) << " " << c.name;
    }
}

}  // namespace
}  // namespace vantorell::cli
