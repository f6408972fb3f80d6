/*
 * Table tests for the string helpers: first-occurrence replace, shell-like argument splitting in
 * its throwing and optional-returning forms, byte-count formatting, key extraction from maps and a
 * case-insensitive scheme check. Most rows are streamed into the failure message so a failing row
 * names itself.
 */
#include "common/util/strings.h"

#include <map>
#include <unordered_map>

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "common/util/containers.h"

using namespace common::util;

TEST(Replace, ReplacesOnlyTheFirstOccurrence)
{
    struct Case {
        std::string text, from, to, expected;
    };
    // An empty search text leaves the text alone rather than inserting at the start.
    const Case cases[] = {
        {"devices-iot.x/devices-iot", "devices-iot", "devices", "devices.x/devices-iot"},
        {"abc", "x", "y", "abc"},
        {"abc", "", "y", "abc"},
        {"aaa", "a", "", "aa"},
    };
    // Copies each case, since replace changes the text in place.
    for (auto c : cases) {
        replace(c.text, c.from, c.to);
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(SplitArguments, SplitsLikeAShell)
{
    using Args = std::vector<std::string>;
    // Each single space ends a word, so two spaces give an empty argument and a trailing space an
    // empty last one; a tab splits too. Quotes group text, a backslash escapes a blank, a quote or
    // itself, and the two characters backslash-n become a line break.
    const std::pair<std::string, Args> cases[] = {
        {"a  'b c' \"d\"", {"a", "", "b c", "d"}},
        {"", {}},
        {"one", {"one"}},
        {"a ", {"a", ""}},
        {"a\tb", {"a", "b"}},
        {R"(say\ hi "q\"uote" x\\y)", {"say hi", "q\"uote", "x\\y"}},
        {R"(line\nbreak)", {"line\nbreak"}},
    };
    for (auto const& [text, expected] : cases) {
        EXPECT_EQ(splitArgumentsString(text), expected) << text;
        EXPECT_EQ(trySplitArgumentsString(text), expected) << text;
    }
}

TEST(SplitArguments, MalformedEscapesThrowOrAreReported)
{
    // An escape of an unknown letter and a backslash at the very end are both rejected.
    for (std::string text : {R"(a\q)", "trailing\\"}) {
        EXPECT_THROW(splitArgumentsString(text), std::exception) << text;
        fixtures::LogCapture log;
        EXPECT_FALSE(trySplitArgumentsString(text).has_value()) << text;
        EXPECT_TRUE(log.has("splitArgumentsString", "error", "Invalid argument text")) << text;
    }
}

TEST(FormatBytes, PicksTheUnitAndTrimsDecimals)
{
    // A unit is used only once the count exceeds 1024 of it, so 1024 stays "1024 B" while 1025
    // shows as 1.001 KB; at most three decimals are kept and trailing zeros dropped, as in 1536 =
    // "1.5 KB". PB is the largest unit, so the maximum count stays in PB.
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "0 B"},
        {1024, "1024 B"},
        {1025, "1.001 KB"},
        {1536, "1.5 KB"},
        {2048, "2 KB"},
        {1049599, "1024.999 KB"},
        {1049600, "1.001 MB"},
        {1572864, "1.5 MB"},
        {1ull << 30, "1024 MB"}, // a unit holds up to 1024 of the one below
        {(1ull << 30) + (1ull << 20), "1.001 GB"},
        {1ull << 40, "1024 GB"},
        {1ull << 50, "1024 TB"},
        {1ull << 60, "1024 PB"},
        {UINT64_MAX, "16383.999 PB"}, // nothing above PB
    };
    for (auto const& [count, expected] : cases)
        EXPECT_EQ(formatBytes(count), expected) << count;
}

TEST(ExtractKeys, GivesTheKeysInOrder)
{
    const std::map<std::string, int> ordered = {{"b", 1}, {"a", 2}};
    const std::unordered_map<int, std::string> hashed = {{3, "x"}, {1, "y"}, {2, "z"}};
    // Keys come back as a std::set, so they are sorted whatever the map type.
    EXPECT_EQ(extractKeys(ordered), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(extractKeys(hashed), (std::set<int>{1, 2, 3}));
    EXPECT_TRUE(extractKeys(std::map<int, int>{}).empty());
}

TEST(HasScheme, OnlyTheWholeSchemeInAnyCaseWithSomethingAfterIt)
{
    struct Case {
        const char* url;
        bool https;
    };
    // The scheme must open the text, may be in any case, must be followed by "://" and then by at
    // least one character.
    const Case cases[] = {
        {"https://host/a", true},
        {"HTTPS://host", true},
        {"hTtPs://h", true},
        {"https://", false},      // nothing after it
        {"http://host", false},
        {"httpsx://host", false},
        {"https:/host", false},
        {"https:host", false},
        {" https://host", false},
        {"wss://host", false},
        {"", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(hasScheme(c.url, "https"), c.https) << c.url;
}
