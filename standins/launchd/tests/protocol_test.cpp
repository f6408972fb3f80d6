/*
 * Round-trips a Request and a Reply through encode and the decode functions, and checks that
 * malformed lines decode to nothing. The lines are JSON objects on a single line, so every value
 * must come back unchanged whatever bytes it holds.
 */
#include "launchd/protocol.h"

#include <gtest/gtest.h>

TEST(Protocol, RequestsAndRepliesSurviveTheRoundTrip)
{
    launchd::Request request;
    request.command = launchd::Request::Command::Bootout;
    request.domain = "gui/501";
    request.label = "com.example.x";
    request.job.label = "quote \" and \\ and \n new line";
    // An empty argument, UTF-8 bytes and an embedded NUL must all survive; the explicit length 10
    // keeps the NUL.
    request.job.arguments = {"/bin/prog", "", "caf\xc3\xa9", std::string("nul\0inside", 10)};
    request.job.workingDirectory = "/tmp/w d";
    request.job.keepAlive = true;
    request.job.sessionTypes = {"Aqua"};

    const auto line = launchd::encode(request);
    // The newline in the label must be escaped, since a raw one would end the line.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    auto decoded = launchd::decodeRequest(line);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->command, request.command);
    EXPECT_EQ(decoded->domain, request.domain);
    EXPECT_EQ(decoded->label, request.label);
    EXPECT_EQ(decoded->job, request.job);

    auto reply = launchd::decodeReply(launchd::encode(launchd::Reply{113, "gone"}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, 113);
    EXPECT_EQ(reply->message, "gone");
}

TEST(Protocol, MalformedLinesAreRefused)
{
    // In order: empty, unclosed, not an object, unknown command, no job, non-string domain,
    // non-string argument and non-boolean keepAlive.
    const char* requests[] = {
        "",
        "{",
        "[]",
        R"({"command":"reboot","domain":"system","label":"x","job":{}})",
        R"({"command":"bootout","domain":"system","label":"x"})",
        R"({"command":"bootout","domain":1,"label":"x","job":{"label":"","arguments":[],"workingDirectory":"","keepAlive":false,"runAtLoad":false,"sessionTypes":[]}})",
        R"({"command":"bootout","domain":"system","label":"x","job":{"label":"","arguments":[1],"workingDirectory":"","keepAlive":false,"runAtLoad":false,"sessionTypes":[]}})",
        R"({"command":"bootout","domain":"system","label":"x","job":{"label":"","arguments":[],"workingDirectory":"","keepAlive":"no","runAtLoad":false,"sessionTypes":[]}})",
    };
    for (auto const* line : requests)
        EXPECT_FALSE(launchd::decodeRequest(line)) << line;
    // The line is 11 + maxRequestSize - 20 characters of unclosed brackets, so it stays under the
    // size limit.
    EXPECT_FALSE(launchd::decodeRequest(R"({"command":)" + std::string(launchd::maxRequestSize - 20, '[')));
    for (auto const* line : {"", "{}", R"({"code":"1","message":""})", R"({"code":1})"})
        EXPECT_FALSE(launchd::decodeReply(line)) << line;
}
