// Log lines as JSON events: what the logger process receives.
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <spdlog/details/os.h>

#include "../params/map_layer.h"
#include "common/logging/ilogger.h"
#include "common/logging/json_log_event.h"
#include "common/logging/log_sinks.h"
#include "common/logging/spdlog_log_manager.h"
#include "common/json/json_serialize.h"
#include "logging_fixture.h"

using namespace common;

namespace {

class RecordingEngine : public ILocalSocketMessageEngine {
public:
    void writeDataToSocket(std::string const& text) override { written.push_back(text); }
    void setMessageHandler(ILocalSocketMessageHandler* h) override { handler = h; }
    void flush() override { ++flushes; }

    std::vector<std::string> written;
    ILocalSocketMessageHandler* handler = nullptr;
    int flushes = 0;
};

std::vector<std::string> memberNames(std::string const& json)
{
    rapidjson::Document document;
    document.Parse(json.c_str());
    std::vector<std::string> names;
    if (document.IsObject())
        for (auto const& member : document.GetObject())
            names.emplace_back(member.name.GetString());
    return names;
}

std::string member(std::string const& json, const char* name)
{
    rapidjson::Document document;
    document.Parse(json.c_str());
    if (!document.IsObject() || !document.HasMember(name))
        return "<missing>";
    auto const& value = document[name];
    if (value.IsString())
        return value.GetString();
    if (value.IsUint())
        return std::to_string(value.GetUint());
    return "<other>";
}

class JsonEventsTest : public LoggingTest {
protected:
    void SetUp() override
    {
        LoggingTest::SetUp();
        ILogManager::setSingletonInstance(SpdlogLogManager::create(
            "Attended", "/opt/app", ApplicationType::Attended, defaultSpdlogSinkFactories(dir / "a.log")));
        manager = static_cast<SpdlogLogManager*>(ILogManager::getSingletonInstance());
        engine = std::make_shared<RecordingEngine>();
    }

    // The JSON texts sent so far, without their line feeds, and without the
    // manager's own report line.
    std::vector<std::string> events()
    {
        std::vector<std::string> result;
        for (auto text : engine->written) {
            EXPECT_EQ(text.back(), '\n');
            text.pop_back();
            if (text.find("sinks to logger.") == std::string::npos)
                result.push_back(text);
        }
        return result;
    }

    SpdlogLogManager* manager = nullptr;
    std::shared_ptr<RecordingEngine> engine;
};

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
    EXPECT_EQ(member(sent[0], "threadId"), "Main");
    EXPECT_EQ(member(sent[0], "app"), "Attended");
    EXPECT_EQ(member(sent[0], "facility"), "SessionController");
    EXPECT_EQ(member(sent[0], "level"), "info");
    EXPECT_EQ(member(sent[0], "message"), "session started");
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
        threadId = spdlog::details::os::thread_id();
        FmtLogger("Worker").fatal("from a worker");
    }).join();

    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(member(sent[0], "threadId"), std::to_string(threadId));
    EXPECT_EQ(member(sent[0], "sessionId"), "S-1");
    EXPECT_EQ(member(sent[0], "level"), "critical");
}

TEST_F(JsonEventsTest, MetricRecordCarriesTagAndValuesAfterSessionId)
{
    manager->attachLocalSocketEngine(engine);
    FmtLogger logger("Metrics");
    logger.get()->log(LogLevel::info,
                      metrics::Record("voip-call-accepted").add("roomId", std::string("r1")).add("b", -5));

    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    auto expected = kBaseMembers;
    expected.insert(expected.end(), {"tag", "b", "roomId"});
    EXPECT_EQ(memberNames(sent[0]), expected);
    EXPECT_EQ(member(sent[0], "message"), R"(tag=voip-call-accepted, b="-5", roomId="r1")");
    EXPECT_EQ(member(sent[0], "tag"), "voip-call-accepted");
}

TEST_F(JsonEventsTest, UnparsableBraceTextIsSentRawAfterItsErrorLine)
{
    manager->attachLocalSocketEngine(engine);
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
    for (int i = 0; i < 500; ++i)
        logger.debug("line {}", i);
    manager->attachLocalSocketEngine(engine);
    logger.info("live");

    const auto sent = events();
    ASSERT_EQ(sent.size(), 501u);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(member(sent[i], "message"), "line " + std::to_string(i));
    EXPECT_EQ(member(sent.back(), "message"), "live");
    EXPECT_GT(engine->flushes, 0);

    // Only the first engine is kept; the message handler reaches it.
    auto second = std::make_shared<RecordingEngine>();
    manager->attachLocalSocketEngine(second);
    logger.info("still first");
    EXPECT_TRUE(second->written.empty());
    struct Handler : ILocalSocketMessageHandler {
        void onLocalSocketMessage(std::string const&) override {}
    } handler;
    manager->setErrorHandlerForLocalSocketEngine(&handler);
    EXPECT_EQ(engine->handler, &handler);
}

TEST_F(JsonEventsTest, CreatingTheEngineNamesTheSocketTakesTheSessionAndKeepsTheFirstEngine)
{
    fixtures::ScopedEnv root{"HELMORA_ROOT", dir.path().string()};
    FmtLogger("Early").info("before");
    MapLayer params(IParams::AccessLevel::ReadWrite, {{"InstallationId", "inst-7"}, {"SessionId", "123"}});
    std::vector<std::string> names;
    auto makeEngine = [&](std::string const& name) {
        names.push_back(name);
        return engine;
    };
    manager->createLocalSocketMessageEngine(params, makeEngine);

    const auto socketName = (dir / "var/tmp/inst-7").string();
    EXPECT_EQ(names, std::vector<std::string>{socketName});
    EXPECT_EQ(manager->getSessionId(), "123");
    auto sent = events();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(member(sent[0], "message"), "before");
    EXPECT_EQ(member(sent[1], "message"), "LocalSocket name to connect: " + socketName);
    EXPECT_EQ(member(sent[1], "facility"), "Attended");
    EXPECT_EQ(member(sent[1], "sessionId"), "123");

    // A second call takes the new session id and keeps the engine.
    params.setValue("SessionId", "456", false);
    manager->createLocalSocketMessageEngine(params, makeEngine);
    EXPECT_EQ(names.size(), 1u);
    EXPECT_EQ(manager->getSessionId(), "456");
    EXPECT_EQ(events().size(), 3u);
}

TEST(JsonLogEvent, SerialisesMembersInOrder)
{
    JsonLogEvent event{"t", "u", "1", "Main", "info", "UI", "F", "m \"q\"", "s", "", {}};
    std::string json;
    ASSERT_TRUE(util::json_serialize(event, json));
    EXPECT_EQ(json, R"({"time":"t","utcTime":"u","processId":"1","threadId":"Main","level":"info",)"
                    R"("app":"UI","facility":"F","message":"m \"q\"","sessionId":"s"})");
}
