// The checker process as the agent starts it: the role executable in the
// executable folder of a bundle under a temporary system root, connecting to
// a test "Unattended" server on the real transport, probing the local
// backend, and sending its log events to the agent's log socket.
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <list>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "backend/server.h"
#include "common/application/session_id.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/child_process.h"
#include "logcapture/log_capture.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "fixtures/unix_socket.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/networkchecker/network_checker_messages.h"
#include "qtplatform/qt_core_platform.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using common::ApplicationType;

namespace {

constexpr const char* kInstallation = "inst-1";

// The agent's side of the interprocess connection, as "connected <peer>",
// "disconnected <peer>" and "message <role> <text>".
class AgentRecorder : public interprocess::IIpcControllerClient {
public:
    void onIpcServerListening(std::string const&) override { listening = true; }
    void onIpcClientConnected(std::string const& peer) override { events.push_back("connected " + peer); }
    void onIpcClientDisconnected(std::string const& peer) override { events.push_back("disconnected " + peer); }
    void onIpcClientMessageReceived(ApplicationType const& from, std::string const& json) override
    {
        events.push_back("message " + std::to_string(static_cast<int>(from)) + " " + json);
    }

    std::size_t messages() const
    {
        return std::count_if(events.begin(), events.end(), [](auto const& e) { return e.starts_with("message "); });
    }
    bool has(std::string const& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

    bool listening = false;
    std::vector<std::string> events;
};

// The agent's log socket: takes the first connection and collects the texts
// of its frames (JSON log events) on a thread of its own.
class LogSocketListener {
public:
    explicit LogSocketListener(fs::path const& path) : socket_(fixtures::UnixSocket::listenAt(path))
    {
        thread_ = std::thread([this] { collect(); });
    }
    ~LogSocketListener()
    {
        stop_ = true;
        thread_.join();
    }

    bool valid() const { return socket_.valid(); }

    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool eventually(std::function<bool(std::string const&)> const& match) const
    {
        return fixtures::eventually([&] {
            auto const all = events();
            return std::any_of(all.begin(), all.end(), match);
        });
    }

private:
    void collect()
    {
        fixtures::UnixSocket connection;
        while (!stop_ && !connection.valid())
            connection = socket_.accept(200ms);
        std::string bytes;
        while (!stop_) {
            bytes += connection.read(65536, 200ms);
            // A frame: a 32-bit big-endian byte count, then UTF-16 big-endian text.
            while (bytes.size() >= 4) {
                const auto count = (std::uint32_t(std::uint8_t(bytes[0])) << 24) |
                                   (std::uint32_t(std::uint8_t(bytes[1])) << 16) |
                                   (std::uint32_t(std::uint8_t(bytes[2])) << 8) | std::uint32_t(std::uint8_t(bytes[3]));
                if (bytes.size() < 4 + count)
                    break;
                std::string text;
                for (std::size_t i = 4; i + 1 < 4 + count; i += 2)
                    text += bytes[i + 1]; // the events here are ASCII
                bytes.erase(0, 4 + count);
                std::lock_guard lock(mutex_);
                events_.push_back(std::move(text));
            }
        }
    }

    fixtures::UnixSocket socket_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::thread thread_;
};

class CheckerProcessTest : public ::testing::Test {
protected:
    CheckerProcessTest()
    {
        fs::create_directories(root / "var/tmp");
        fs::create_directories(executableFolder);
        fs::copy_file(NETWORK_CHECKER_PATH, executableFolder / "HelmoraNetworkChecker");
        // The Zscaler page answers late, which fixes the order of the results.
        auto page = backend::Reply::text(200, "The request received from you didn't come from a Zscaler IP therefore "
                                              "you are not going through the Zscaler proxy service.");
        page.delay = 300ms;
        server.route("GET", "/zscaler/", page);
        server.route("GET", "/production/api/live", backend::Reply::json(200, R"({"reasonPhrase":"OK"})"));
        EXPECT_TRUE(server.start());
        addresses.emplace_back("HELMORA_NETWORK_CHECK_ZSCALER_URL", server.url("/zscaler/"));
        addresses.emplace_back("HELMORA_NETWORK_CHECK_MONITORING_URL_PRODUCTION", server.url("/production"));
        addresses.emplace_back("HELMORA_NETWORK_CHECK_MONITORING_URL_DEVELOPMENT", server.url("/development"));
    }

    // The checker with the arguments the agent gives it, in the bundle's executable folder.
    std::unique_ptr<fixtures::ChildProcess> startChecker(std::vector<std::string> const& more = {})
    {
        std::vector<std::string> arguments{(executableFolder / "HelmoraNetworkChecker").string(),
                                           "-InstallationId", kInstallation, "-ApplicationType", "4",
                                           "-BaseUrl", "https://base.example"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return std::make_unique<fixtures::ChildProcess>(arguments, root / "checker-output.txt", executableFolder);
    }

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

    static bool exitedWithZero(fixtures::ChildProcess& checker)
    {
        const auto status = checker.wait(30s);
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }

    // The checker's log file, beside the bundle.
    std::vector<std::string> logFileLines() const
    {
        std::vector<std::string> lines;
        std::istringstream text(fixtures::readFile(root / "Example/appdata/HelmoraNetworkChecker.log"));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }
    std::size_t logFileCount(std::string const& part) const
    {
        const auto lines = logFileLines();
        return std::count_if(lines.begin(), lines.end(), [&](auto const& line) { return line.find(part) != line.npos; });
    }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxies;
    const fs::path executableFolder = root / "Example/Helmora.app/Contents/MacOS";
    backend::Server server;
    std::list<fixtures::ScopedEnv> addresses;
    fixtures::LogCapture log;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        std::chrono::milliseconds(10), common::SessionId(), common::ILogger::create("TaskScheduler"));
    std::unique_ptr<common::ITaskQueue> testQueue = scheduler->getTaskQueue("Test");
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    AgentRecorder recorder;
};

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
    send(*agent, SetExternalModuleUrl{FeatureModuleType(3), "https://modules/three"});
    send(*agent, RunTestsRequest{});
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
        return event.find(R"("app":"NetworkChecker")") != event.npos &&
               event.find("Settings download url for external module PatchManagementModule to https://modules/patch") !=
                   event.npos;
    }));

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
            server.route("GET", "/zscaler/", backend::Reply::hangForever());
            server.route("GET", "/production/api/live", backend::Reply::hangForever());
        }
        auto agent = c.agentListens ? listeningAgent() : nullptr;
        // Everything logged, so that a result sent would show.
        auto checker = startChecker({"-LogLevel", "0"});
        if (agent) {
            ASSERT_TRUE(runUntil([&] { return recorder.has("connected NetworkChecker"); }));
            if (c.midRun) {
                send(*agent, corvale::networkchecker::RunTestsRequest{});
                ASSERT_TRUE(server.requests().waitForCount(2, 20s));
            }
            agent->disconnectAndStop();
        }
        EXPECT_TRUE(exitedWithZero(*checker));
        EXPECT_EQ(recorder.messages(), 0u);
        EXPECT_EQ(logFileCount("NetworkTestResultNotification"), 0u);
        if (c.midRun) {
            EXPECT_EQ(logFileCount("Aborted network test: "), 2u);
        }
        fs::remove(root / "Example/appdata/HelmoraNetworkChecker.log");
    }
}

} // namespace
