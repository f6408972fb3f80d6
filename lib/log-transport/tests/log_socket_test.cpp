// The process's log events over the log socket, received by a test server
// built from the platform's local socket server, as the logger process
// receives them.
#include <filesystem>
#include <future>
#include <thread>

#include <QObject>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <spdlog/spdlog.h>

#include "backend/recording.h"
#include "common/logging/ilogger.h"
#include "log-transport/local_socket_message_engine.h"
#include "common/logging/spdlog_log_manager.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/temp_dir.h"
#include "map_layer.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/logging/log_socket_name.h"

using namespace std::chrono_literals;
using namespace common;

namespace {

struct Event {
    // The member names in document order, so a test can compare both the set and the order with
    // kMembers.
    std::vector<std::string> members;
    std::string threadId, app, facility, message, sessionId;
};

Event parse(std::string text)
{
    // Each message on the socket ends with one newline, which is stripped before parsing; a
    // missing one fails the test.
    EXPECT_EQ(text.back(), '\n');
    text.pop_back();
    rapidjson::Document document;
    document.Parse(text.c_str());
    Event event;
    if (!document.IsObject()) {
        ADD_FAILURE() << "not a JSON object: " << text;
        return event;
    }
    for (auto const& member : document.GetObject())
        event.members.emplace_back(member.name.GetString());
    // Reads a member as a string; the member must be present in the parsed object.
    auto field = [&](const char* name) { return std::string(document[name].GetString()); };
    event.threadId = field("threadId");
    event.app = field("app");
    event.facility = field("facility");
    event.message = field("message");
    event.sessionId = field("sessionId");
    return event;
}

class LogSocketTest : public ::testing::Test {
protected:
    LogSocketTest()
    {
        // The socket is named after the installation under this folder (root/var/tmp/inst-1), so
        // it must exist before a server listens there.
        std::filesystem::create_directories(root / "var/tmp");
        SinkFactories factories;
        factories.push_back(std::make_unique<SpdlogSinkFactory<SinkType::LocalSocket>>());
        // Only the local-socket sink is installed, so the log lines the test sees arrive only
        // through the engine.
        ILogManager::setSingletonInstance(SpdlogLogManager::create("Attended", "/opt/app", ApplicationType::Attended, factories));
        // The singleton is known to be a SpdlogLogManager, built just above; the tests need its
        // engine-related methods.
        manager = static_cast<SpdlogLogManager*>(ILogManager::getSingletonInstance());
    }
    ~LogSocketTest() override
    {
        // The engine goes with the manager and the loggers that hold its sink.
        ILogManager::setSingletonInstance(nullptr);
        // Dropping the spdlog loggers releases the sink that holds the engine; server and platform
        // go after, while the platform they use still exists.
        spdlog::drop_all();
        server.reset();
        platform.reset();
    }

    // The engine as a role makes it.
    void createEngine(IParams const& params)
    {
        // The factory gives the manager an engine on this platform for the socket name it works
        // out from the params.
        createLocalSocketMessageEngine(
            *manager, params, [this](std::string const& name) { return ILocalSocketMessageEngine::create(*platform, name); });
    }

    // The logger's end. The Qt thread is held until its handler is set: the
    // client, which also sends the platform's own log lines from that thread,
    // may connect the moment the server listens.
    void startServer(std::string const& name)
    {
        // Its only use is as a QObject living on the platform's Qt thread, so the queued lambda
        // runs there.
        auto const onQtThread = platform->createLocalSocket(); // any object living there
        std::promise<void> holding;
        std::promise<void> release;
        QMetaObject::invokeMethod(
            dynamic_cast<QObject*>(onQtThread.get()),
            [&holding, released = release.get_future()] {
                holding.set_value();
                released.wait();
            },
            Qt::QueuedConnection);
        // Once the lambda runs, the Qt thread is blocked, so nothing the server gets can be
        // handled before its handler is set.
        holding.get_future().wait();
        server = platform->createLocalSocketServer(name);
        server->setMessageHandler([this](std::string text) { received.add(std::move(text)); });
        // Unblocks the Qt thread; messages that arrived meanwhile now reach the handler set just
        // above.
        release.set_value();
    }

    // The events of `facility` received so far.
    std::vector<Event> eventsOf(std::string const& facility) const
    {
        std::vector<Event> events;
        // Every received text is parsed, so a malformed one fails the test even when it is of
        // another facility.
        for (auto const& text : received.all())
            if (auto event = parse(text); event.facility == facility)
                events.push_back(std::move(event));
        return events;
    }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    // Makes the process's Qt application object.
    std::shared_ptr<TaskScheduler> scheduler =
        TaskScheduler::create(10ms, SessionId(), ILogger::create("TaskScheduler"));
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    SpdlogLogManager* manager = nullptr;
    ILocalSocketServer::Ptr server;
    backend::Recording<std::string> received;
};

// The members of each event, in the order the sink writes them.
const std::vector<std::string> kMembers = {"time",     "utcTime",  "processId", "threadId", "level",
                                           "app",      "facility", "message",   "sessionId"};

} // namespace

TEST_F(LogSocketTest, EarlyAndLiveEventsReachTheLoggerInOrderWithTheirThreads)
{
    FmtLogger logger("SessionController");
    // These 300 lines are logged before any engine exists; the test expects them all delivered
    // later, in this order.
    for (int i = 0; i < 300; ++i)
        logger.info("early {}", i);
    // Logged from another thread and joined, so it comes after the 300 early lines; its thread id
    // must not be "Main".
    std::thread([&] { logger.info("from a worker"); }).join();

    MapLayer params(IParams::AccessLevel::ReadOnly, {{"InstallationId", "inst-1"}, {"SessionId", "s-9"}});
    createEngine(params);
    logger.info("before the logger listens");
    // The logger process comes up after its clients: the client has tried
    // in vain for a while.
    std::this_thread::sleep_for(200ms);
    // The name the client uses: the installation id under root/var/tmp.
    const auto name = (root / "var/tmp/inst-1").string();
    startServer(name);
    logger.info("live");

    // "live" is logged last, so once it arrives the earlier events are expected to be there too.
    ASSERT_TRUE(received.waitFor([](std::string const& text) { return text.find("\"live\"") != std::string::npos; },
                                 10s));
    const auto events = eventsOf("SessionController");
    // 300 early lines, the worker's, the one before the server listened and "live": 303.
    ASSERT_EQ(events.size(), 303u);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].message, "early " + std::to_string(i));
        EXPECT_EQ(events[i].members, kMembers);
        EXPECT_EQ(events[i].threadId, "Main");
        EXPECT_EQ(events[i].app, "Attended");
        // The early lines were logged before the params with the session id were given, so they
        // carry an empty one.
        EXPECT_EQ(events[i].sessionId, "");
    }
    EXPECT_EQ(events[300].message, "from a worker");
    EXPECT_NE(events[300].threadId, "Main");
    // A worker thread is written as a decimal id, e.g. "12345", unlike "Main".
    EXPECT_EQ(events[300].threadId.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(events[301].message, "before the logger listens");
    EXPECT_EQ(events[302].message, "live");
    EXPECT_EQ(events[302].threadId, "Main");
    EXPECT_EQ(events[302].sessionId, "s-9");

    const auto announcements = eventsOf("Attended");
    ASSERT_FALSE(announcements.empty());
    // The engine's own announcement of the socket name, logged under the application's facility;
    // the last one must name this socket.
    EXPECT_EQ(announcements.back().message, "LocalSocket name to connect: " + name);
}

TEST_F(LogSocketTest, WhatTheLoggerSendsBackReachesTheRolesHandlerUntilItIsWithdrawn)
{
    struct Handler : ILocalSocketMessageHandler {
        void onLocalSocketMessage(std::string const& text) override { texts.add(text); }
        backend::Recording<std::string> texts;
    } handler;

    MapLayer params(IParams::AccessLevel::ReadOnly, {{"InstallationId", "inst-1"}});
    // Here the server listens before the engine exists, so the client connects at once.
    startServer((root / "var/tmp/inst-1").string());
    createEngine(params);
    manager->setErrorHandlerForLocalSocketEngine(&handler);
    FmtLogger("Probe").info("here");
    // Once the logger has heard from the client, the connection is up.
    ASSERT_TRUE(received.waitFor([](std::string const& text) { return text.find("\"here\"") != std::string::npos; }));

    // Text written by the server travels back through the client's socket to the handler set on
    // the manager.
    server->writeData("upload failed: 503");
    EXPECT_TRUE(handler.texts.waitFor([](std::string const& text) { return text == "upload failed: 503"; }));

    // With the handler withdrawn, the next message from the server must reach nobody.
    manager->setErrorHandlerForLocalSocketEngine(nullptr);
    server->writeData("nobody listens");
    FmtLogger("Probe").info("after");
    // A round trip of "after" shows the connection is still working; the pause gives "nobody
    // listens" time to arrive if it were delivered.
    ASSERT_TRUE(received.waitFor([](std::string const& text) { return text.find("\"after\"") != std::string::npos; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(handler.texts.size(), 1u);
}
