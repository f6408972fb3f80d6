/*
 * Checks common::util::filterSensitiveMessage, which rewrites its string in place. The table
 * expects an object whose sole member is a "sensitive" key with a string value to become $$$, with
 * any whitespace allowed around its tokens, and every other text to stay as it is. A value cut off
 * by the end of the text is expected to be masked from its opening brace to the end. A second test
 * builds escape-heavy and unterminated inputs and requires each to be filtered within a second.
 */
#include "common/logging/sensitive_filter.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace {

// One table row; name is streamed with a failing comparison so the row can be told apart.
struct FilterCase {
    const char* name;
    std::string input;
    std::string expected;
};

// For "pin {"sensitive":"1234"} ok" the span from the brace to the closing brace becomes $$$,
// giving "pin $$$ ok". A number or object value, a different key, or a further member after the
// string leaves the text unchanged.
const FilterCase kCases[] = {
    {"plain text stays", "nothing to hide here", "nothing to hide here"},
    {"word alone stays", "sensitive data", "sensitive data"},
    {"simple value", R"(pin {"sensitive":"1234"} ok)", "pin $$$ ok"},
    {"escaped quote and empty value with spaces",
     R"(a {"sensitive":"x\"y"} b { "sensitive" : "" } c)", "a $$$ b $$$ c"},
    {"escaped backslash before the closing quote", R"({"sensitive":"a\\"})", "$$$"},
    {"newline inside the value", "{\"sensitive\":\"line1\nline2\"}", "$$$"},
    {"whitespace of every kind", "{\t\"sensitive\"\r\n:\f\"v\"\v}", "$$$"},
    {"number stays", R"({"sensitive":12})", R"({"sensitive":12})"},
    {"object stays", R"({"sensitive":{"a":1}})", R"({"sensitive":{"a":1}})"},
    {"other key stays", R"({"sensitivity":"x"})", R"({"sensitivity":"x"})"},
    {"inside a larger object", R"({"pin":{"sensitive":"9"},"n":1})", R"({"pin":$$$,"n":1})"},
    {"string followed by more members stays",
     R"({"sensitive":"a", "b":1})", R"({"sensitive":"a", "b":1})"},
    {"an escaped quote and a brace belong to the value", R"({"sensitive":"a\"} b"} tail)", "$$$ tail"},
    {"escaped backslashes and quotes in a row", R"({"sensitive":"\\\"}\\"} tail)", "$$$ tail"},
    {"cut off right after a backslash is masked to the end", R"(x {"sensitive":"a\)", "x $$$"},
    {"cut off inside the value is masked to the end", R"(token {"sensitive":"abcd)", "token $$$"},
    {"cut off after the key is masked to the end", R"(x {"sensitive" )", "x $$$"},
    {"cut off after the closing quote is masked to the end", R"(x {"sensitive":"v"  )", "x $$$"},
    {"a trailing brace alone stays", "values: {", "values: {"},
    {"brace and partial key stay", R"(values: {"sens)", R"(values: {"sens)"},
};

TEST(SensitiveFilter, Cases)
{
    for (auto const& c : kCases) {
        // The filter needs a mutable string, and the rows are const, so each runs on a copy.
        std::string text = c.input;
        common::util::filterSensitiveMessage(text);
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

// Inputs that make a backtracking matcher take quadratic or exponential time
// must finish quickly here.
TEST(SensitiveFilter, PathologicalInputsFinishInLinearTime)
{
    // 100000 openings whose value ends in an escaped quote, so no value ever closes and a new
    // start follows each one.
    std::string manyStarts;
    for (int i = 0; i < 100000; ++i)
        manyStarts += R"({"sensitive":"\")";
    // One value of 200000 x's, then 50000 escaped quotes, before its real closing quote.
    std::string escapedQuotes = R"({"sensitive":")" + std::string(200000, 'x');
    for (int i = 0; i < 50000; ++i)
        escapedQuotes += R"(\" )";
    escapedQuotes += R"(" x)";
    std::string spaces;
    for (int i = 0; i < 2000; ++i)
        spaces += R"({"sensitive":"a\")" + std::string(100, ' ') + "x";

    for (auto* input : {&manyStarts, &escapedQuotes, &spaces}) {
        std::string text = *input;
        const auto start = std::chrono::steady_clock::now();
        common::util::filterSensitiveMessage(text);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // The input size is streamed so the slow input can be identified.
        EXPECT_LT(elapsed, std::chrono::seconds(1)) << input->size();
    }
}

} // namespace
