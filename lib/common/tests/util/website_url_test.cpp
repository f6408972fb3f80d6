#include "common/util/website_url.h"

#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"

using common::util::generalizeWebsiteUrl;

TEST(GeneralizeWebsiteUrl, Cases)
{
    struct Case {
        std::string input;
        std::string expected; // empty: rejected
    };
    const Case cases[] = {
        {"example.com", "https://example.com"},
        {"https://example.com/", "https://example.com/"},
        {"https://my-host.example.co.uk/path/to_page 2.html", "https://my-host.example.co.uk/path/to_page 2.html"},
        {"https://devices-iot.example.com/devices-iot", "https://devices.example.com/devices-iot"},
        {"Example.com", ""},              // capital letter in the host
        {"http://example.com", ""},       // becomes https://http://example.com
        {"https://example.c", ""},        // domain shorter than two
        {"https://example.com?q=1", ""},  // query characters are not accepted
        {"https://.com", ""},             // nothing before the dot
        {"https://a.b1", ""},             // digit where the domain must be
        {"https://a.b.", "https://a.b."}, // dots count as domain characters
        {"https://a.bc\n", ""},
    };
    for (auto const& c : cases) {
        fixtures::LogCapture log;
        EXPECT_EQ(generalizeWebsiteUrl(c.input), c.expected) << c.input;
        if (c.expected.empty()) {
            EXPECT_TRUE(log.has("generalizeWebsiteUrl", "error", "Invalid url: https://")) << c.input;
        }
    }
}

TEST(GeneralizeWebsiteUrl, EmptyInputIsReported)
{
    fixtures::LogCapture log;
    EXPECT_EQ(generalizeWebsiteUrl(""), "");
    EXPECT_TRUE(log.has("generalizeWebsiteUrl", "error", "Website url is empty"));
}

// Accepts exactly what the address pattern accepts: every text over a small
// alphabet that holds each kind of character, up to six characters long.
TEST(GeneralizeWebsiteUrl, AcceptsTheSameTextsAsThePattern)
{
    const std::regex pattern(R"(^(https?:\/\/)?([\da-z\.-]+)\.([a-z\.]{2,6})([\/\w \.-]*)*\/?$)");
    // The error lines of the rejected texts go to a process logger, not each
    // to a placeholder of its own with a ring of early lines to allocate.
    fixtures::LogCapture log;
    const std::string alphabet = "a.-/Z1";
    std::vector<std::string> texts = {""};
    for (std::size_t start = 0, length = 1; length <= 6; ++length) {
        const std::size_t end = texts.size();
        for (std::size_t i = start; i < end; ++i)
            for (char c : alphabet)
                texts.push_back(texts[i] + c);
        start = end;
    }
    std::size_t accepted = 0;
    for (std::size_t i = 1; i < texts.size(); ++i) {
        const bool expected = std::regex_match("https://" + texts[i], pattern);
        const bool got = !generalizeWebsiteUrl(texts[i]).empty();
        ASSERT_EQ(got, expected) << texts[i];
        accepted += got;
    }
    EXPECT_GT(accepted, 1000u); // both outcomes are well represented
}

// Inputs on which a backtracking matcher of the pattern takes exponential or
// quadratic time.
TEST(GeneralizeWebsiteUrl, CraftedLongAddressesAreClassifiedInLinearTime)
{
    const std::string nestedTail = "https://example.com/" + std::string(100000, 'a') + "!";
    std::string manyDots;
    for (int i = 0; i < 50000; ++i)
        manyDots += "a.";
    manyDots += "!";
    const std::string& dots = manyDots;
    const std::string hostOnly(200000, '-');
    const std::string valid = "https://example.com/" + std::string(200000, 'a');

    for (auto const* input : {&nestedTail, &dots, &hostOnly, &valid}) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = generalizeWebsiteUrl(*input);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.empty(), input != &valid);
        EXPECT_LT(elapsed, std::chrono::seconds(1)) << input->size();
    }
}
