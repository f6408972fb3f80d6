// Two real processes talking through their endpoints: this test is the
// service, ipc-test-peer the window.
#include <sstream>

#include "fixtures/child_process.h"
#include "interprocess/ipc_controller_factory.h"
#include "ipc_fixture.h"
#include "qtplatform/qt_core_platform.h"

using namespace std::chrono_literals;
using common::ApplicationType;

namespace {

class TwoProcessTest : public IpcTest {
protected:
    // A window process "AttendedUi" that connects to "Attended".
    std::unique_ptr<fixtures::ChildProcess> startWindow(std::string const& output, std::vector<std::string> options = {})
    {
        std::vector<std::string> arguments{IPC_TEST_PEER, "AttendedUi", kInstallation, "Attended"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return std::make_unique<fixtures::ChildProcess>(arguments, root / output);
    }

    std::vector<std::string> outputOf(std::string const& output) const
    {
        std::vector<std::string> lines;
        std::istringstream text(fixtures::readFile(root / output));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

    // The service endpoint as a role makes it: through the network platform.
    std::unique_ptr<interprocess::IIpcController> listeningService(RecordingClient& recorder)
    {
        auto service =
            interprocess::createIpcController(*platform, "Attended", kInstallation, scheduler->getTaskQueue("IpcController"));
        service->addObserver(&recorder);
        service->startServer();
        EXPECT_TRUE(runUntil([&] { return recorder.has("listening " + socketPath("Attended")); }));
        return service;
    }

    static bool exitedCleanly(fixtures::ChildProcess& child)
    {
        const auto status = child.wait();
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }

    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
};

} // namespace

TEST_F(TwoProcessTest, WaitingMessagesReachTheWindowInOrderAndItsAnswerReachesTheOwnersQueue)
{
    RecordingClient recorder;
    auto service = listeningService(recorder);
    for (auto const* json : {R"({"n":1})", R"({"n":2})", R"({"n":3})"})
        service->send(ApplicationType::AttendedUi, json);

    auto window = startWindow("window.txt", {"--send", R"({"from":"window"})", "--expect", "4"});
    // The window has its three messages while the service's owner has not
    // run a single task: the news waits on the owner's queue.
    ASSERT_TRUE(fixtures::eventually([&] { return outputOf("window.txt").size() >= 4; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder.events.size(), 1u);

    ASSERT_TRUE(runUntil([&] { return recorder.has(R"(message 2 {"from":"window"})"); }));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"listening " + socketPath("Attended"), "connected AttendedUi",
                                                         R"(message 2 {"from":"window"})"}));
    EXPECT_EQ(recorder.offThread, 0);

    service->send(ApplicationType::AttendedUi, R"({"n":4})");
    EXPECT_TRUE(exitedCleanly(*window));
    EXPECT_EQ(outputOf("window.txt"), (std::vector<std::string>{"connected Attended", R"(message 1 {"n":1})",
                                                                 R"(message 1 {"n":2})", R"(message 1 {"n":3})",
                                                                 R"(message 1 {"n":4})"}));
    ASSERT_TRUE(runUntil([&] { return recorder.has("disconnected AttendedUi"); }));
}

TEST_F(TwoProcessTest, ASecondWindowOfTheSameNameReplacesTheFirst)
{
    RecordingClient recorder;
    auto service = listeningService(recorder);
    auto first = startWindow("first.txt");
    ASSERT_TRUE(runUntil([&] { return recorder.count("connected AttendedUi") == 1; }));
    auto second = startWindow("second.txt", {"--expect", "1"});
    ASSERT_TRUE(runUntil([&] { return recorder.count("connected AttendedUi") == 2; }));

    // The first window's connection is dropped without news for the owner.
    EXPECT_TRUE(exitedCleanly(*first));
    EXPECT_EQ(outputOf("first.txt"), (std::vector<std::string>{"connected Attended", "disconnected Attended"}));
    EXPECT_TRUE(log.has("IpcController.Attended", "warning", "AttendedUi: Discarding existing session"));

    service->send(ApplicationType::AttendedUi, "{}");
    EXPECT_TRUE(exitedCleanly(*second));
    EXPECT_EQ(outputOf("second.txt"), (std::vector<std::string>{"connected Attended", "message 1 {}"}));
    ASSERT_TRUE(runUntil([&] { return recorder.has("disconnected AttendedUi"); }));
    runFor(200ms);
    EXPECT_EQ(recorder.count("disconnected AttendedUi"), 1u);
}

TEST_F(TwoProcessTest, PeersOfAnotherUserAreRefusedBothWays)
{
    // The service's check takes the window for another user's process.
    {
        RecordingClient recorder;
        auto service = endpoint("Attended", recorder, [](int) { return false; });
        service->startServer();
        ASSERT_TRUE(runUntil([&] { return recorder.has("listening " + socketPath("Attended")); }));
        auto window = startWindow("refused.txt");
        EXPECT_TRUE(exitedCleanly(*window));
        // The connection is up before the service looks at it, and then closed;
        // when the close beats the window's name, the window never had a session.
        const auto output = outputOf("refused.txt");
        EXPECT_TRUE(output == (std::vector<std::string>{"connected Attended", "disconnected Attended"}) ||
                    output == std::vector<std::string>{"disconnected Attended"})
            << ::testing::PrintToString(output);
        runFor(200ms);
        EXPECT_EQ(recorder.events.size(), 1u);
        EXPECT_TRUE(log.has("IpcController.Attended", "warning", "Refused a connection from user"));
    }
    // The window's check takes the service for another user's process.
    RecordingClient recorder;
    auto service = listeningService(recorder);
    auto window = startWindow("refusing.txt", {"--refuse-server"});
    EXPECT_TRUE(exitedCleanly(*window));
    EXPECT_EQ(outputOf("refusing.txt"), std::vector<std::string>{"disconnected Attended"});
    runFor(200ms);
    EXPECT_EQ(recorder.events.size(), 1u);
}
