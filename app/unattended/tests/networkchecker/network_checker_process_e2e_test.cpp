// The agent's network-checker child: the real signed checker program started
// by the platform's process controller from a bundle under a temporary system
// root, talking to a test "Unattended" server on the real transport and
// probing the local backend.

#include "unattended/networkchecker/network_checker_process.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "agent_side.h"
#include "common/application/session_id.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/child_process.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/networkchecker/network_checker_messages.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "qtplatform/qt_core_platform.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using common::ApplicationType;
using common::externalfeaturemodule::FeatureModuleType;
using corvale::unattended::NetworkCheckerProcess;

namespace {

// The same id names the agent's IPC server below and is handed to the checker as its
// -InstallationId argument, which the first test reads back from the child's command line.
constexpr const char* kInstallation = "inst-59";
// The checker's process name, as the kernel keeps it (15 characters).
constexpr const char* kCheckerComm = "HelmoraNetworkC";

// The command line of process `pid`.
std::vector<std::string> commandLineOf(pid_t pid)
{
    // The kernel's cmdline file holds the arguments separated and ended by NUL bytes, so splitting
    // on '\0' gives them back one by one: "prog\0-BaseUrl\0x\0" becomes {"prog", "-BaseUrl", "x"},
    // with no empty entry after the last NUL.
    std::vector<std::string> arguments;
    std::istringstream text(fixtures::readFile("/proc/" + std::to_string(pid) + "/cmdline"));
    for (std::string argument; std::getline(text, argument, '\0');)
        arguments.push_back(argument);
    return arguments;
}

// Child processes of this test whose kernel name is kCheckerComm; the tests count them to see that
// exactly one checker runs, that a restart gives a new pid and that none is left at the end.
std::vector<pid_t> checkers()
{
    return fixtures::childProcesses(::getpid(), kCheckerComm);
}

// Members are built in declaration order, so the temporary root exists before HELMORA_ROOT is set
// to it, and the scheduler exists before the platform and the IPC controller that use it.
class NetworkCheckerProcessTest : public ::testing::Test {
protected:
    NetworkCheckerProcessTest()
    {
        // The checker program and its log live under this temporary root, which HELMORA_ROOT
        // points at for the fixture's whole lifetime.
        fs::create_directories(root / "var/tmp");
        // EXPECT rather than ASSERT: a constructor cannot return early, so a backend that failed
        // to start is reported and the test still runs.
        EXPECT_TRUE(probed.started);

        // The IPC controller runs on its own task queue of the shared scheduler; the observer is
        // added before startServer so the recorder sees the listening event.
        agent = interprocess::createIpcController(*platform, "Unattended", kInstallation,
                                                  scheduler->getTaskQueue("IpcController"));
        agent->addObserver(&recorder);
        agent->startServer();
        // No checker is created until the agent's server is listening; runUntil pumps the
        // scheduler, which is the only way queued IPC work makes progress here.
        EXPECT_TRUE(runUntil([&] { return recorder.listening; }));
    }
    ~NetworkCheckerProcessTest() override
    {
        // The checker goes first, while the agent's server still runs, so its destructor can end
        // the child; the recorder is detached before the server stops, so events raised by
        // stopping are not recorded.
        checker.reset();
        agent->removeObserver(&recorder);
        agent->disconnectAndStop();
    }

    // Each test picks the folder the checker program is taken from; the send channel addresses
    // NetworkChecker messages through the agent's controller.
    void startChecker(fs::path const& folder)
    {
        checker = std::make_unique<NetworkCheckerProcess>(scheduler->getTaskQueue("NetworkCheckerProcess"), *platform,
                                                          params,
                                                          interprocess::IpcSendChannel{ApplicationType::NetworkChecker,
                                                                                       agent.get()},
                                                          folder);
    }

    // Runs scheduler tasks until done returns true or the timeout (20 s unless given) passes, and
    // returns whether done was reached.
    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = 20s)
    {
        return fixtures::runTasksUntil(*scheduler, done, timeout);
    }

    std::size_t moduleAddressCount(std::string const& module, std::string const& url) const
    {
        // Counts lines in the checker's own log under the root; an exact count shows duplicates as
        // well as absence, so 1 after the first start and 2 after a restart mean each run received
        // each address once.
        return checkertest::checkerLogCount(root.path(), "Settings download url for external module " + module + " to " + url);
    }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxies;
    // Shaped like a bundle's MacOS folder; the first test copies the checker program here.
    const fs::path executableFolder = root / "Example/Helmora.app/Contents/MacOS";
    checkertest::ProbedBackend probed;
    fixtures::LogCapture log;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        std::chrono::milliseconds(10), common::SessionId(), common::ILogger::create("TaskScheduler"));
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    checkertest::AgentRecorder recorder;
    std::unique_ptr<interprocess::IIpcController> agent;
    // The agent's settings: the checker's keys, in another order, and some it is not given.
    MapLayer params{common::IParams::AccessLevel::ReadWrite,
                    {{"CompanyId", "company-9"},
                     {"InstallationId", kInstallation},
                     {"WorkFolder", "/var/work"},
                     {"ApplicationType", "4"},
                     {"HostId", "host-59"},
                     {"BaseUrl", "https://base.example"},
                     {"SessionId", "session-1"}}};
    std::unique_ptr<NetworkCheckerProcess> checker;
};

TEST_F(NetworkCheckerProcessTest, TheSignedCheckerRunsTestsLearnsModuleAddressesAgainAfterARestartAndEndsWithTheAgent)
{
    // fixtures::copyProgram yields a copy the signature check accepts, unlike the plain
    // fs::copy_file in the unsigned test below.
    fixtures::copyProgram(NETWORK_CHECKER_PATH, executableFolder / "HelmoraNetworkChecker");
    startChecker(executableFolder);
    // All before the checker is up: the request waits in the transport, the
    // addresses for the checker's start, only the last one per module.
    checker->runTests();
    checker->setExternalModuleUrl(FeatureModuleType::PatchManagementModule, "https://modules/patch-first");
    checker->setExternalModuleUrl(FeatureModuleType::AntivirusModule, "https://modules/antivirus");
    // Overwrites the first patch address, so only "patch" may reach the checker; the log count for
    // "patch-first" must stay zero.
    checker->setExternalModuleUrl(FeatureModuleType::PatchManagementModule, "https://modules/patch");

    // Two result notifications, one per network test the checker ran.
    ASSERT_TRUE(runUntil([&] { return recorder.messages() == 2; }));
    using Result = corvale::networkchecker::CheckerToAgentMessage;
    std::vector<std::string> tests;
    for (auto const& event : recorder.events) {
        if (!event.starts_with("message "))
            continue;
        // Every recorded message must carry the same prefix, which is cut off before the rest is
        // parsed as a checker-to-agent message.
        EXPECT_TRUE(event.starts_with("message 15 "));
        const auto result = Result::FromString(event.substr(std::string("message 15 ").size()));
        ASSERT_NE(result.get<corvale::networkchecker::NetworkTestResultNotification>(), nullptr) << event;
        tests.push_back(result.get<corvale::networkchecker::NetworkTestResultNotification>()->testName);
    }
    EXPECT_EQ(tests, (std::vector<std::string>{"lodebin", "zscaler"}));

    // Exactly the checker's keys the agent holds, in the checker's order.
    const auto running = checkers();
    ASSERT_EQ(running.size(), 1u);
    const auto arguments = commandLineOf(running[0]);
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(fs::path(arguments[0]).filename(), "HelmoraNetworkChecker");
    // Only four of the seven settings are passed, in the fixed order BaseUrl, ApplicationType,
    // InstallationId, CompanyId, whatever order params holds them in; HostId, WorkFolder and
    // SessionId never appear.
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 1, arguments.end()),
              (std::vector<std::string>{"-BaseUrl", "https://base.example", "-ApplicationType", "4", "-InstallationId",
                                        kInstallation, "-CompanyId", "company-9"}));

    // The checker writes its log on its own, so the file is polled until both addresses show up.
    ASSERT_TRUE(fixtures::eventually([&] {
        return moduleAddressCount("PatchManagementModule", "https://modules/patch") == 1 &&
               moduleAddressCount("AntivirusModule", "https://modules/antivirus") == 1;
    }));
    EXPECT_EQ(moduleAddressCount("PatchManagementModule", "https://modules/patch-first"), 0u);

    // Killed, it is started again and learns the addresses again.
    ASSERT_EQ(::kill(running[0], SIGKILL), 0);
    // The first connection is still among the recorded events, so a count of 2 means the restarted
    // child connected.
    ASSERT_TRUE(runUntil([&] { return recorder.count("connected NetworkChecker") == 2; }));
    // The log file keeps both runs, so 2 means the restarted child was sent each stored address
    // once more, and still never the overwritten one.
    ASSERT_TRUE(fixtures::eventually([&] {
        return moduleAddressCount("PatchManagementModule", "https://modules/patch") == 2 &&
               moduleAddressCount("AntivirusModule", "https://modules/antivirus") == 2;
    }));
    EXPECT_EQ(moduleAddressCount("PatchManagementModule", "https://modules/patch-first"), 0u);
    // Set while it runs: passed at once.
    checker->setExternalModuleUrl(FeatureModuleType::EdrModule, "https://modules/edr");
    ASSERT_TRUE(fixtures::eventually([&] { return moduleAddressCount("EdrModule", "https://modules/edr") == 1; }));

    const auto restarted = checkers();
    ASSERT_EQ(restarted.size(), 1u);
    // A different pid shows a new process, not the killed one lingering.
    EXPECT_NE(restarted[0], running[0]);
    const auto startedAt = std::chrono::steady_clock::now();
    checker.reset();
    EXPECT_TRUE(fixtures::eventually([&] { return !fixtures::isRunning(restarted[0]); }, 10s));
    // The destructor waits a second for the child to end by itself, then ends it.
    EXPECT_LT(std::chrono::steady_clock::now() - startedAt, 5s);
    EXPECT_TRUE(checkers().empty());
}

// A plain file copy of the program fails the signature check, so the controller must refuse to
// start it.
TEST_F(NetworkCheckerProcessTest, AnUnsignedCheckerIsNeverStarted)
{
    const auto folder = root / "Unsigned/Helmora.app/Contents/MacOS";
    fs::create_directories(folder);
    fs::copy_file(NETWORK_CHECKER_PATH, folder / "HelmoraNetworkChecker");
    startChecker(folder);
    checker->runTests();
    auto refusals = [&] {
        const auto text = fixtures::loggedText(log);
        std::size_t count = 0;
        // Each occurrence of "Signature of" in the captured log is one refusal.
        for (auto at = text.find("Signature of"); at != text.npos; at = text.find("Signature of", at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(runUntil([&] { return refusals() == 1; }));
    // Asked to oversee it again, the controller checks again and refuses again.
    checker->overseeProcess(true);
    ASSERT_TRUE(runUntil([&] { return refusals() == 2; }));
    EXPECT_TRUE(checkers().empty());
    // The refused program never ran, so no checker ever connected to the agent.
    EXPECT_FALSE(recorder.has("connected NetworkChecker"));
}

} // namespace
