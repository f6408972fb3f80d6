// The checker process as the agent starts it: the role executable in the
// executable folder of a bundle under a temporary system root, connecting to
// a test "Unattended" server on the real transport, probing the local
// backend, and sending its log events to the agent's log socket.
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "agent_side.h"
#include "backend/server.h"
#include "common/application/session_id.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/child_process.h"
#include "logcapture/log_capture.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/networkchecker/network_checker_messages.h"
#include "qtplatform/qt_core_platform.h"

namespace fs = std::filesystem;
using checkertest::AgentRecorder;
using checkertest::LogSocketListener;
using namespace std::chrono_literals;
using common::ApplicationType;

namespace {

// Shared by the checker's arguments and the agent's IPC controller, so the two find each other.
constexpr const char* kInstallation = "inst-1";

class CheckerProcessTest : public ::testing::Test {
protected:
    // The checker is copied under the temporary root, and var/tmp is created there for the log
    // socket the first test listens on.
    CheckerProcessTest()
    {
        fs::create_directories(root / "var/tmp");
        fs::create_directories(executableFolder);
        fs::copy_file(NETWORK_CHECKER_PATH, executableFolder / "HelmoraNetworkChecker");
        EXPECT_TRUE(probed.started);
    }

    // The checker with the arguments the agent gives it, in the bundle's executable folder.
    std::unique_ptr<fixtures::ChildProcess> startChecker(std::vector<std::string> const& more = {})
    {
        std::vector<std::string> arguments{(executableFolder / "HelmoraNetworkChecker").string(),
                                           "-InstallationId", kInstallation, "-ApplicationType", "4",
                                           "-BaseUrl", "https://base.example"};
        // Extra arguments go after the agent's own, as with "-LogLevel" below.
        arguments.insert(arguments.end(), more.begin(), more.end());
        return std::make_unique<fixtures::ChildProcess>(arguments, root / "checker-output.txt", executableFolder);
    }

    // Starts the agent side's IPC server and waits until the recorder sees it listening, so a
    // checker started afterwards has something to connect to. The test fails if that takes longer
    // than 20 s.
    std::unique_ptr<interprocess::IIpcController> listeningAgent()
    {
        auto agent = interprocess::createIpcController(*platform, "Unattended", kInstallation,
                                                       scheduler->getTaskQueue("IpcController"));
        agent->addObserver(&recorder);
        agent->startServer();
        EXPECT_TRUE(runUntil([&] { return recorder.listening; }));
        return agent;
    }

    static void send(interprocess::IIpcController& agent, corvale::networkchecker::AgentToCheckerMessage const& message)
    {
        agent.send(ApplicationType::NetworkChecker, message.ToString());
    }

    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = 20s)
    {
        return fixtures::runTasksUntil(*scheduler, done, timeout);
    }

    // False when the child does not end within 30 s, ends by a signal or exits non-zero.
    static bool exitedWithZero(fixtures::ChildProcess& checker)
    {
        const auto status = checker.wait(30s);
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }

    // The checker's log file, beside the bundle.
    std::size_t logFileCount(std::string const& part) const { return checkertest::checkerLogCount(root.path(), part); }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxies;
    const fs::path executableFolder = root / "Example/Helmora.app/Contents/MacOS";
    checkertest::ProbedBackend probed;
    backend::Server& server = probed.server;
    fixtures::LogCapture log;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        std::chrono::milliseconds(10), common::SessionId(), common::ILogger::create("TaskScheduler"));
    std::unique_ptr<common::ITaskQueue> testQueue = scheduler->getTaskQueue("Test");
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    AgentRecorder recorder;
};

// Sends two module URLs, one of an unrecognised type, and then a run. Exactly two results come
// back, lodebin before zscaler, both Success. The backend sees two requests, so neither module URL
// was probed.
TEST_F(CheckerProcessTest, ItAnswersTheAgentsRequestsAndLogsToTheAgentsLogSocket)
{
    using namespace corvale::networkchecker;
    LogSocketListener logSocket(root / "var/tmp/Helmora_Example");
    ASSERT_TRUE(logSocket.valid());
    auto agent = listeningAgent();
    auto checker = startChecker();
    ASSERT_TRUE(runUntil([&] { return recorder.has("connected NetworkChecker"); }));

    using common::externalfeaturemodule::FeatureModuleType;
    send(*agent, SetExternalModuleUrl{FeatureModuleType::PatchManagementModule, "https://modules/patch"});
    // A type the checker does not recognise; it is logged as Unknown and with a warning line, as
    // counted below.
    send(*agent, SetExternalModuleUrl{FeatureModuleType(3), "https://modules/three"});
    send(*agent, RunTestsRequest{});
    // messages() counts only the results; the connection event is not one of them.
    ASSERT_TRUE(runUntil([&] { return recorder.messages() == 2; }));
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{
                  "connected NetworkChecker",
                  R"(message 15 {"message":{"testName":"lodebin","result":"NoError","issue":0,"severity":1,"$":"NetworkTestResultNotification"}})",
                  R"(message 15 {"message":{"testName":"zscaler","result":"NotActive","issue":0,"severity":1,"$":"NetworkTestResultNotification"}})",
              }));
    // The module addresses went to no test.
    EXPECT_EQ(server.requests().size(), 2u);

    // The checker's events reach the log socket the agent's logger listens on.
    EXPECT_TRUE(logSocket.eventually([](std::string const& event) {
        // The event must carry the checker's app tag as well as the text.
        return event.find(R"("app":"NetworkChecker")") != event.npos &&
               event.find("Settings download url for external module PatchManagementModule to https://modules/patch") !=
                   event.npos;
    }));

    // The checker exits once the agent goes; only then is its log file complete enough to count
    // lines in.
    agent->disconnectAndStop();
    EXPECT_TRUE(exitedWithZero(*checker));
    EXPECT_EQ(logFileCount("[info] [NetworkChecker] [NetworkChecker] Settings download url for external module "
                           "PatchManagementModule to https://modules/patch"),
              1u);
    EXPECT_EQ(logFileCount("Settings download url for external module Unknown to https://modules/three"), 1u);
    EXPECT_EQ(logFileCount("Not recognised feature module type"), 1u);
    EXPECT_EQ(logFileCount("Exiting with code 0"), 1u);
    // Without "LogLevel" the file takes info and above.
    EXPECT_GT(logFileCount("] [info] ["), 0u);
    EXPECT_EQ(logFileCount("] [debug] ["), 0u);
}

// Each case starts with a cleared recorder and request log. The checker must exit with zero and
// send no result, whether the agent leaves while idle, leaves during a run, or never listens.
TEST_F(CheckerProcessTest, WhenTheAgentGoesOrIsNotThereTheCheckerEndsWithZero)
{
    struct Case {
        const char* name;
        bool agentListens;
        bool midRun;
    };
    for (auto const c : {Case{"agent idle", true, false}, Case{"during a run", true, true}, Case{"no agent", false, false}}) {
        SCOPED_TRACE(c.name);
        recorder.events.clear();
        server.requests().clear();
        if (c.midRun) {
            // Both probes hang, so the run cannot finish before the agent goes.
            server.route("GET", "/zscaler/", backend::Reply::hangForever());
            server.route("GET", "/production/api/live", backend::Reply::hangForever());
        }
        // In the "no agent" case the checker starts with nobody listening.
        auto agent = c.agentListens ? listeningAgent() : nullptr;
        // Everything logged, so that a result sent would show.
        auto checker = startChecker({"-LogLevel", "0"});
        if (agent) {
            ASSERT_TRUE(runUntil([&] { return recorder.has("connected NetworkChecker"); }));
            if (c.midRun) {
                send(*agent, corvale::networkchecker::RunTestsRequest{});
                // Both requests reached the backend, so both tests are mid-query when the agent
                // disconnects.
                ASSERT_TRUE(server.requests().waitForCount(2, 20s));
            }
            agent->disconnectAndStop();
        }
        EXPECT_TRUE(exitedWithZero(*checker));
        EXPECT_EQ(recorder.messages(), 0u);
        EXPECT_EQ(logFileCount("NetworkTestResultNotification"), 0u);
        if (c.midRun) {
            // One abort per hanging test.
            EXPECT_EQ(logFileCount("Aborted network test: "), 2u);
        }
        // Removing the log file keeps each case's counts to its own run.
        fs::remove(root / "Example/appdata/HelmoraNetworkChecker.log");
    }
}

} // namespace
