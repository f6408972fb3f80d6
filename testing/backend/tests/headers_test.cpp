/*
 * Checks that Headers lookups ignore name case and keep every value in insertion order and
 * original spelling. It also checks that missing names come back empty, and that set replaces all
 * same-named fields with one.
 */
#include <gtest/gtest.h>

#include "backend/message.h"

TEST(Headers, LookupIgnoresCaseAndKeepsOrderAndSpelling)
{
    backend::Headers headers{{"Content-Type", "text/plain"}, {"X-Trace", "a"}, {"x-trace", "b"}};
    EXPECT_EQ(headers.value("content-type"), "text/plain");
    EXPECT_EQ(headers.get("X-TRACE"), "a");
    EXPECT_EQ(headers.values("x-Trace"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(headers.get("Content-Length").has_value());
    EXPECT_EQ(headers.value("Content-Length"), "");

    headers.set("X-TRACE", "c");
    EXPECT_EQ(headers.values("x-trace"), (std::vector<std::string>{"c"}));
    EXPECT_EQ(headers.fields().back().first, "X-TRACE");
}
