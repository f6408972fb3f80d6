// The agent's interprocess server with its admission, against real peer
// processes of root, of the console user and of a user who is neither: each
// connects under a role's name, as a peer process does, and either gets what
// the agent holds for that role or finds its connection closed.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "agent_peer_process.h"
#include "common/application/session_id.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/console_user.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "logcapture/log_capture.h"
#include "qtplatform/qt_core_platform.h"
#include "unattended/startup/peer_admission.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Installation id shared by the server and every peer, so both sides meet on the same endpoint.
constexpr const char* kInstallation = "inst-64";
// Neither root, nor the agent's user, nor at the console.
constexpr uid_t kStranger = 65533;

using agenttest::Answered;
using agenttest::Closed;

// Records what the agent's server reports.
class Recorder final : public interprocess::IIpcControllerClient {
public:
    // Set once the server reports listening. The constructor waits on it before any test runs.
    void onIpcServerListening(std::string const&) override { listening = true; }
    void onIpcClientConnected(std::string const& peer) override { connected.push_back(peer); }
    void onIpcClientDisconnected(std::string const& peer) override { disconnected.push_back(peer); }
    // Stores each message as the sender's role name, a space, then the JSON text.
    void onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& json) override
    {
        messages.push_back(common::ToString(from) + " " + json);
    }

    bool listening = false;
    std::vector<std::string> connected;
    std::vector<std::string> disconnected;
    std::vector<std::string> messages;
};

class AgentServerPeers : public ::testing::Test {
protected:
    // Runs before SetUp, so the server starts even when the test is then skipped.
    AgentServerPeers()
    {
        ::chmod(root.path().c_str(), 0755);
        fs::create_directories(root / "var/tmp");
        // A world-writable folder with the sticky bit, like the system's temporary folder, under
        // the overridden root.
        fs::permissions(root / "var/tmp", fs::perms::all | fs::perms::sticky_bit);
        console = fixtures::consoleUserForTests();
        fixtures::seatAtConsole(root.path(), console);
        // The observer is added before startServer, so the listening report is not missed.
        server->addObserver(&recorder);
        server->startServer();
        EXPECT_TRUE(fixtures::runTasksUntil(*scheduler, [&] { return recorder.listening; }, 20s));
    }
    ~AgentServerPeers() override
    {
        // The recorder is detached before the server stops. Members are destroyed in reverse
        // order, so the recorder is gone before the server.
        server->removeObserver(&recorder);
        server->disconnectAndStop();
    }

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "peers of other users need root to start";
        // The console user must differ from root, or the cases for root and for the console user
        // would coincide.
        ASSERT_NE(console.account.uid, 0u);
    }

    std::optional<int> peer(uid_t user, std::string const& role, std::string const& message = {})
    {
        // Starts a peer process as `user`, which connects under `role` and sends `message`. The
        // result is compared with Answered or Closed.
        return agenttest::runPeerProcess(*scheduler, kInstallation, user, role, message);
    }

    fixtures::TempDir root;
    // Declared before the scheduler and server, so the root override is in place before the server
    // is created.
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::LogCapture log;
    fixtures::TestUser console;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        10ms, common::SessionId(), common::ILogger::create("TaskScheduler"));
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    std::unique_ptr<interprocess::IIpcController> server = interprocess::createIpcController(
        *platform, "Unattended", kInstallation, scheduler->getTaskQueue("IpcController"),
        corvale::unattended::agentPeerAdmission());
    Recorder recorder;
};

TEST_F(AgentServerPeers, EachRoleIsTakenOnlyFromItsUsersAndARefusedPeerIsClosedUnheard)
{
    namespace ipc = interprocess::ipcmessages;
    const std::string quit = ipc::IpcMessage(ipc::QuitRequest{}).ToString();
    struct Case {
        const char* name;
        bool atConsole; // else the stranger, or root with `asRoot`
        bool asRoot;
        const char* role;
        int outcome;
    };
    // Console-user roles are admitted for the UI and remote control. Root is admitted for remote
    // control, the checker and the attended service. Every other pairing is closed, as are a
    // made-up role and any stranger.
    const Case cases[] = {
        {"the console user's menu bar", true, false, "UnattendedUi", Answered},
        {"the console user's offline menu bar", true, false, "CustomerAttendedAppUi", Answered},
        {"the console user's remote control", true, false, "RemoteControl", Answered},
        {"root's remote control", false, true, "RemoteControl", Answered},
        {"the agent's own checker", false, true, "NetworkChecker", Answered},
        {"root's service", false, true, "Attended", Answered},
        {"a checker of the console user", true, false, "NetworkChecker", Closed},
        {"an agent of the console user", true, false, "Unattended", Closed},
        {"a service of the console user", true, false, "Attended", Closed},
        {"a session window of the console user", true, false, "AttendedUi", Closed},
        {"a made-up role of root", false, true, "Bogus", Closed},
        {"another user's menu bar", false, false, "UnattendedUi", Closed},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.connected.clear();
        recorder.disconnected.clear();
        recorder.messages.clear();
        // Waiting for the role: it goes out as soon as the agent takes the peer.
        const auto role = common::FromString(c.role);
        if (role != common::ApplicationType::None)
            server->send(role, R"({"for":")" + std::string(c.role) + R"("})");
        const uid_t user = c.asRoot ? 0 : c.atConsole ? console.account.uid : kStranger;
        EXPECT_EQ(peer(user, c.role, quit), c.outcome);

        if (c.outcome == Answered) {
            // The peer has ended: the agent sees it go before the next one comes.
            EXPECT_TRUE(fixtures::runTasksUntil(*scheduler, [&] { return !recorder.disconnected.empty(); }, 20s));
            EXPECT_EQ(recorder.connected, std::vector<std::string>{c.role});
            EXPECT_EQ(recorder.messages, std::vector<std::string>{std::string(c.role) + " " + quit});
        } else {
            // A predicate that is never true just runs the queue for 200 ms, so any late report of
            // the refused peer would show.
            fixtures::runTasksUntil(*scheduler, [] { return false; }, 200ms);
            EXPECT_TRUE(recorder.connected.empty());
            EXPECT_TRUE(recorder.messages.empty());
        }
    }
    // A refusal by role names the role and the user. A refusal by user names only the user id.
    EXPECT_TRUE(log.has("IpcController.Unattended", "warning", "Refused NetworkChecker of user " +
                                                                   std::to_string(console.account.uid)));
    EXPECT_TRUE(log.has("IpcController.Unattended", "warning", "Refused a connection from user 65533"));
}

} // namespace
