// Log lines as JSON events: what the logger process receives.
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/details/os.h>

#include "common/logging/ilogger.h"
#include "common/logging/json_log_event.h"
#include "common/logging/log_sinks.h"
#include "common/logging/spdlog_log_manager.h"
#include "common/json/json_serialize.h"
#include "json_events_fixture.h"

using namespace common;

namespace {

// Members every event carries, in serialised order; the memberNames comparisons depend on that
// order.
const std::vector<std::string> kBaseMembers = {"time",     "utcTime", "processId", "threadId", "level",
                                               "app",      "facility", "message",  "sessionId"};

} // namespace

TEST_F(JsonEventsTest, OrdinaryLineOnTheMainThread)
{
    manager->attachLocalSocketEngine(engine);
    FmtLogger("SessionController").info("session {}", "started");

    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(memberNames(sent[0]), kBaseMembers);
    // The main thread appears as "Main" rather than as a number.
    EXPECT_EQ(member(sent[0], "threadId"), "Main");
    EXPECT_EQ(member(sent[0], "app"), "Attended");
    EXPECT_EQ(member(sent[0], "facility"), "SessionController");
    EXPECT_EQ(member(sent[0], "level"), "info");
    EXPECT_EQ(member(sent[0], "message"), "session started");
    // The session id stays empty until setSessionId is called.
    EXPECT_EQ(member(sent[0], "sessionId"), "");
    EXPECT_EQ(member(sent[0], "processId"), std::to_string(::getpid()));
    const std::regex time(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3})");
    EXPECT_TRUE(std::regex_match(member(sent[0], "time"), time));
    EXPECT_TRUE(std::regex_match(member(sent[0], "utcTime"), time));
}

TEST_F(JsonEventsTest, OtherThreadsShowTheirIdAndSessionIdIsCarried)
{
    manager->attachLocalSocketEngine(engine);
    manager->setSessionId("S-1");
    std::size_t threadId = 0;
    std::thread([&] {
        // Read on the worker itself, so it can be compared with the id the event reports.
        threadId = spdlog::details::os::thread_id();
        FmtLogger("Worker").fatal("from a worker");
    }).join();

    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(member(sent[0], "threadId"), std::to_string(threadId));
    EXPECT_EQ(member(sent[0], "sessionId"), "S-1");
    // A fatal line is reported with the level "critical".
    EXPECT_EQ(member(sent[0], "level"), "critical");
}

TEST_F(JsonEventsTest, MetricRecordCarriesTagAndValuesAfterSessionId)
{
    manager->attachLocalSocketEngine(engine);
    FmtLogger logger("Metrics");
    // A metrics record adds its tag and values as members after sessionId, and the message repeats
    // them.
    logger.get()->log(LogLevel::info,
                      metrics::Record("voip-call-accepted").add("roomId", std::string("r1")).add("b", -5));

    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    auto expected = kBaseMembers;
    // Values follow the tag sorted by name, "b" before "roomId", whatever order they were added
    // in; in the message each value is quoted as a string.
    expected.insert(expected.end(), {"tag", "b", "roomId"});
    EXPECT_EQ(memberNames(sent[0]), expected);
    EXPECT_EQ(member(sent[0], "message"), R"(tag=voip-call-accepted, b="-5", roomId="r1")");
    EXPECT_EQ(member(sent[0], "tag"), "voip-call-accepted");
}

TEST_F(JsonEventsTest, UnparsableBraceTextIsSentRawAfterItsErrorLine)
{
    manager->attachLocalSocketEngine(engine);
    // Text beginning with a brace is tried as JSON; when that fails, the test expects a
    // json_deserialize error event first and then the raw text.
    FmtLogger("Raw").info("{}", "{broken");

    const auto sent = events();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(member(sent[0], "facility"), "json_deserialize");
    EXPECT_EQ(member(sent[0], "level"), "error");
    EXPECT_EQ(member(sent[0], "message").rfind("Unable to convert json: {broken, error: ", 0), 0u);
    EXPECT_EQ(member(sent[1], "message"), "{broken");
}

TEST_F(JsonEventsTest, LinesKeptUntilTheEngineExistsGoFirstInOrder)
{
    FmtLogger logger("Early");
    // Logged before any engine is attached; all 500 are held and sent in order ahead of the live
    // line.
    for (int i = 0; i < 500; ++i)
        logger.debug("line {}", i);
    manager->attachLocalSocketEngine(engine);
    logger.info("live");

    const auto sent = events();
    ASSERT_EQ(sent.size(), 501u);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(member(sent[i], "message"), "line " + std::to_string(i));
    EXPECT_EQ(member(sent.back(), "message"), "live");
    // The held lines are flushed to the engine once it is attached.
    EXPECT_GT(engine->flushes, 0);

    // Only the first engine is kept; the message handler reaches it.
    auto second = std::make_shared<RecordingEngine>();
    // A second engine is ignored: the line below still goes to the first.
    manager->attachLocalSocketEngine(second);
    logger.info("still first");
    EXPECT_TRUE(second->written.empty());
    struct Handler : ILocalSocketMessageHandler {
        void onLocalSocketMessage(std::string const&) override {}
    } handler;
    // The handler is passed on to the first engine.
    manager->setErrorHandlerForLocalSocketEngine(&handler);
    EXPECT_EQ(engine->handler, &handler);
}

TEST(JsonLogEvent, SerialisesMembersInOrder)
{
    // The last two fields are empty here and add nothing to the serialised text.
    JsonLogEvent event{"t", "u", "1", "Main", "info", "UI", "F", "m \"q\"", "s", "", {}};
    std::string json;
    ASSERT_TRUE(util::json_serialize(event, json));
    EXPECT_EQ(json, R"({"time":"t","utcTime":"u","processId":"1","threadId":"Main","level":"info",)"
                    R"("app":"UI","facility":"F","message":"m \"q\"","sessionId":"s"})");
}
