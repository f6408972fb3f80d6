// The agent's interprocess hub on the agent's real server, with the server's
// other observers (the session controller and the menu-bar link) as the agent
// has them, the real hosted session (its attended service over recording
// collaborators) and the real support-file collector, in a temporary system
// root. The menu-bar, remote-control and checker processes are played by
// test clients of the interprocess library; the application object around
// the hub is a recorder.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_peer_process.h"
#include "agent_session_fakes.h"
#include "common/application/session_id.h"
#include "common/events/event_bus.h"
#include "common/events/events.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fake_connection_controller.h"
#include "fake_session_controller.h"
#include "filecollector/file_collector.h"
#include "fixtures/console_user.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "interprocess/networkchecker/network_checker_messages.h"
#include "ipc_endpoint.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/safestore/safe_store.h"
#include "session_controller_fakes.h"
#include "unattended/hosted/hosted_session.h"
#include "unattended/hub/agent_hub.h"
#include "unattended/session/session_controller.h"
#include "unattended/startup/peer_admission.h"
#include "unattended/ui/iuser_interface_controller.h"

namespace corvale::unattended {
namespace {

namespace fs = std::filesystem;
namespace ipc = interprocess::ipcmessages;
using namespace std::chrono_literals;
using common::ApplicationType;
using LogonState = common::events::LogonSessionChangeEvent::State;
using testing::Endpoint;

// The installation id of the agent's server, of each test peer and of the peer processes; a plain
// name, unlike the one that leaves a server without a socket path.
constexpr const char* kInstallation = "hub64";
// Long enough for a peer on a loaded machine to come back within it.
constexpr auto kMenuBarReturn = 2s;

// The application object as the hub sees it.
class RecordingOwner final : public IAgentHubOwner {
public:
    void startUi() override { ++uiStarts; }
    void quitWithReason(common::UnattendedStopReason const& reason) override { quits.push_back(reason.type()); }
    bool isUninstalling() const override { return uninstalling; }

    int uiStarts = 0;
    std::vector<common::UnattendedStopReasonType> quits;
    bool uninstalling = false;
};

// The application object as the hosted session sees it: what the service
// sends to other processes goes through the hub, as the agent wires it.
class HostingApplication final : public IHostedSessionDelegate {
public:
    void rcSessionStarted() override { calls.push_back("rcSessionStarted"); }
    void rcSessionEnded() override { calls.push_back("rcSessionEnded"); }
    void forwardMessage(ApplicationType from, ApplicationType to, std::string const& text) override
    {
        if (hub != nullptr)
            hub->forwardMessage(from, to, text);
    }
    // Stop requests and proxy handler restoring are ignored here.
    void unattendedStopRequested(common::AttendedStopReason const&) override {}
    void restoreProxyCredentialHandlers() override {}

    AgentHub* hub = nullptr;
    std::vector<std::string> calls;
};

// Builds the agent's parts in member order, the hub last, and starts the server in the
// constructor; bus carries the hub's logon events, while serviceBus is the one the scheduler, the
// session controller and the service get.
class AgentHubTest : public ::testing::Test {
protected:
    AgentHubTest()
    {
        // The prepared system root supplies the console user and its home, kept for the
        // support-file tests.
        const auto prepared = fixtures::prepareSystemRoot(root.path());
        console = prepared.console;
        consoleHome = prepared.consoleHome;
        fs::create_directories(working);
        // Each LogonSessionChange posted on the hub's bus appends its state to seen; tests clear
        // seen and compare it with what a message should post.
        logonEvents = bus.subscribe(common::events::BaseEvent::Type::LogonSessionChange, [this](auto event) {
            seen.push_back(std::static_pointer_cast<common::events::LogonSessionChangeEvent>(event)->state);
        });
        // The hub is built before startServer, so the listening that registers the menu bar
        // happens with the hub in place and uiStarts is 1 afterwards.
        makeHub({.menuBarReturn = kMenuBarReturn});
        server->startServer();
        EXPECT_TRUE(runUntil([&] { return owner.uiStarts == 1; })) << "the menu bar is registered once the server listens";
    }
    ~AgentHubTest() override
    {
        // Peers go first so their disconnects reach a live hub; application stops forwarding, the
        // hub goes before the hosted session, controller and ui it was given, and the server is
        // stopped last.
        peers.clear();
        application.hub = nullptr;
        hub.reset();
        hosted.reset();
        controller.reset();
        ui.reset();
        server->disconnectAndStop();
    }

    void makeHub(AgentHub::Timings timings)
    {
        // The delegate's pointer is cleared before the old hub is destroyed and set to the new one
        // after, so forwarded texts never reach a destroyed hub.
        application.hub = nullptr;
        hub.reset();
        hub = std::make_unique<AgentHub>(hubParts(*server), owner, scheduler->getTaskQueue("UnattendedApplication"),
                                         timings);
        application.hub = hub.get();
    }
    // The agent's parts around a hub of the server `ipc`.
    AgentHub::Parts hubParts(interprocess::IIpcController& ipc)
    {
        return {.ipc = ipc,
                .ui = *ui,
                .hosted = *hosted,
                .session = *controller,
                .networkChecker = parts.checker,
                .fileCollector = collector,
                .eventBus = &bus};
    }

    // A peer process played in this one, connected under `role`.
    Endpoint& connect(std::string const& role)
    {
        // The endpoint is owned by peers; the returned reference survives later pushes, since a
        // reallocation moves only the unique_ptr, until disconnect or peers.clear destroys the
        // endpoint.
        peers.push_back(std::make_unique<Endpoint>(*platform, *scheduler, role, kInstallation));
        auto& peer = *peers.back();
        peer.controller->connectToService("Unattended");
        // Connected means both sides: the endpoint has seen its connection and the hub lists the
        // role.
        EXPECT_TRUE(runUntil([&] { return !peer.connected.empty() && hub->isConnected(common::FromString(role)); }));
        return peer;
    }
    void disconnect(Endpoint& peer)
    {
        // Destroying the endpoint is how a peer goes; the hub notices asynchronously, so callers
        // wait for isConnected to turn false.
        for (auto it = peers.begin(); it != peers.end(); ++it) {
            if (it->get() == &peer) {
                peers.erase(it);
                return;
            }
        }
    }
    // Sends to the agent; the string overload lets tests send text no message type would produce,
    // such as malformed JSON.
    static void send(Endpoint& peer, std::string const& text)
    {
        peer.controller->send(ApplicationType::Unattended, text);
    }
    static void send(Endpoint& peer, ipc::IpcMessage const& message) { send(peer, message.ToString()); }

    // Returns false if done has not come true within 20 s.
    bool runUntil(std::function<bool()> const& done) { return fixtures::runTasksUntil(*scheduler, done, 20s); }
    // Runs tasks until everything pushed `delay` from now has run (later
    // tasks of equal priority run after earlier ones that are as due).
    void runPast(std::chrono::milliseconds delay)
    {
        // With 0ms this flushes every task already due on the other queues before the marker runs.
        bool passed = false;
        marks->push([&](bool&, std::size_t) { passed = true; }, delay);
        EXPECT_TRUE(runUntil([&] { return passed; }));
    }

    // A hosted session started from "params.json" and its service running.
    void sessionRunning()
    {
        fixtures::writeFile(working / "params.json", kSessionParams);
        ASSERT_TRUE(hosted->startRemoteSession());
        ASSERT_TRUE(runUntil([&] { return hosted->isRunning(); }));
    }

    service::ServiceApplication::Options serviceOptions()
    {
        service::ServiceApplication::Options options;
        // The service's IPC fake is not kept; its session controller is kept in serviceSession for
        // the tests that drive it.
        options.eventBus = &serviceBus;
        options.ipc = [] { return std::make_unique<servicetest::FakeIpcController>(); };
        options.fileManager = [] { return std::make_unique<servicetest::FakeFileManager>(); };
        options.sessionController = [this](auto, auto&, auto&) {
            auto fake = std::make_unique<servicetest::FakeSessionController>();
            serviceSession = fake.get();
            return fake;
        };
        return options;
    }

    // PingPeriodInMs 7 is what the remote control later receives as its ping period.
    static constexpr const char* kSessionParams =
        R"({"SessionId": "session-64", "WebsocketUrl": "wss://backend.example/ws", "PingPeriodInMs": 7})";

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxy;
    fixtures::ScopedEnv launchctlEnv{"HELMORA_LAUNCHCTL", LAUNCHCTL_RECORDER_PATH};
    fixtures::ScopedEnv recordEnv{"HELMORA_LAUNCHCTL_RECORD", (root / "launchctl.record").string()};
    const fs::path working = root / "Applications";
    fixtures::TestUser console;
    fs::path consoleHome;
    fixtures::LogCapture log;
    // The hub's bus, and the one the other parts follow: the session
    // controller and the hosted service react to logon changes on their own.
    common::events::EventBus bus;
    common::events::EventBus serviceBus;
    // Declared after bus, so the subscription is dropped before the bus it belongs to is
    // destroyed.
    boost::signals2::scoped_connection logonEvents;
    std::vector<LogonState> seen;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        10ms, common::SessionId(), common::ILogger::create("TaskScheduler"),
        {.clock = nullptr, .desktopSession = std::make_shared<servicetest::FakeDesktopSession>(), .eventBus = &serviceBus});
    // Used only by runPast for its marker tasks.
    std::unique_ptr<common::ITaskQueue> marks = scheduler->getTaskQueue("Marks");
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    // Peers are admitted through agentPeerAdmission, which decides which peer processes are closed
    // unheard.
    std::unique_ptr<interprocess::IIpcController> server = interprocess::createIpcController(
        *platform, "Unattended", kInstallation, scheduler->getTaskQueue("IpcController"), agentPeerAdmission());
    MapLayer params{common::IParams::AccessLevel::ReadWrite,
                    {{"InstallationId", kInstallation},
                     {"ThingName", "thing-64"},
                     {"BaseUrl", "https://backend.example"},
                     {"Salt", "salt-1"},
                     {"CompanyId", "acme"},
                     {"Encrypted", "blob"}}};
    std::unique_ptr<common::ISafeStore> safeStore = common::ISafeStore::create(params, {'h'}, {'s'});
    std::shared_ptr<IUserInterfaceController> ui = IUserInterfaceController::create(
        params, *safeStore, *server, scheduler->getTaskQueue("UiLauncher"), common::ILogger::create("UiLauncher"));
    agenttest::AgentSessionParts parts;
    // The session controller runs over a fake connection controller and follows serviceBus, not
    // bus.
    std::unique_ptr<SessionController> controller =
        parts.make(scheduler->getTaskQueue("SessionControllerUnattended"),
                   std::make_unique<connectiontest::FakeConnectionController<>>(), ui, *safeStore, *server, params,
                   {.clock = nullptr, .eventBus = &serviceBus, .desktopSession = nullptr, .timings = {}});
    HostingApplication application;
    servicetest::FakeSessionController* serviceSession = nullptr;
    // Reports to application, which forwards to the hub, so the service's texts for other
    // processes go through the hub.
    std::unique_ptr<HostedSession> hosted = std::make_unique<HostedSession>(
        HostedSession::Environment{.arguments = {"BrivantRemoteSupportUnattended", "-InstallationId", kInstallation},
                                   .scheduler = *scheduler,
                                   .agentParams = params,
                                   .platform = *platform,
                                   .ui = ui.get(),
                                   .workingFolder = working,
                                   .serviceOptions = [this] { return serviceOptions(); }},
        application, scheduler->getTaskQueue("HostedSession"));
    common::FileCollector collector{scheduler->getTaskQueue("FileCollector")};
    RecordingOwner owner;
    // Owning list of connected test peers; clearing it disconnects them all.
    std::vector<std::unique_ptr<Endpoint>> peers;
    // Built last, in makeHub, over the parts above.
    std::unique_ptr<AgentHub> hub;
};

TEST_F(AgentHubTest, ScreenLockAndRebootBecomeLogonChangesWithoutASession)
{
    using Lock = common::SessionChangeEvent;
    using Reboot = ipc::RebootByUser::Type;
    struct Case {
        const char* name;
        ipc::IpcMessage message;
        std::vector<LogonState> posted;
    };
    const Case cases[] = {
        {"screen locked", ipc::ScreenLockEvent{Lock::ScreenLock}, {LogonState::Locked}},
        {"screen unlocked", ipc::ScreenLockEvent{Lock::ScreenUnlock}, {LogonState::Unlocked}},
        {"signed out", ipc::ScreenLockEvent{Lock::SignOut}, {LogonState::SignedOut}},
        {"signed in", ipc::ScreenLockEvent{Lock::SignIn}, {LogonState::SignedIn}},
        {"an end of session it does not map", ipc::ScreenLockEvent{Lock::EndSession}, {}},
        {"a restart", ipc::RebootByUser{Reboot::Restart}, {LogonState::EndSession}},
        {"a logout", ipc::RebootByUser{Reboot::Logout}, {LogonState::SignedOut}},
        {"a shutdown", ipc::RebootByUser{Reboot::Shutdown}, {LogonState::EndSession}},
        {"a sleep", ipc::RebootByUser{Reboot::Sleep}, {LogonState::EndSession}},
    };
    // One menu-bar peer serves all cases.
    auto& menuBar = connect("UnattendedUi");
    int runs = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        send(menuBar, c.message);
        // The peer's next message is handled after this one.
        send(menuBar, ipc::IpcMessage(ipc::NetworkDiagnosticStartCommand{}));
        // runs counts the diagnostic starts sent; when the checker's count reaches it, the message
        // before has also been handled, so seen is complete for this case.
        ++runs;
        ASSERT_TRUE(runUntil([&] { return parts.checker.runs == runs; }));
        // The screen lock's EndSession posts nothing and logs the assert line checked below.
        EXPECT_EQ(seen, c.posted);
    }
    EXPECT_TRUE(log.has("assert", "error", "unhandled SessionChangeEvent in unattendedApplication"));
    EXPECT_TRUE(log.has("UnattendedApplication", "info", "Starting network diagnostic"));
}

TEST_F(AgentHubTest, PermissionNewsOfTheRemoteControlReachesTheMenuBar)
{
    auto& menuBar = connect("UnattendedUi");
    auto& remoteControl = connect("RemoteControl");
    // The remote control's permission messages reach the menu bar in the order sent.
    send(remoteControl, ipc::IpcMessage(ipc::PermissionsMissing{}));
    send(remoteControl, ipc::IpcMessage(ipc::PermissionsGranted{ipc::PermissionsGranted::PermissionType::ScreenRecording}));
    send(remoteControl, ipc::IpcMessage(ipc::AllPermissionsGranted{}));
    ASSERT_TRUE(runUntil([&] { return menuBar.received.size() == 3; }));
    EXPECT_NE(menuBar.received[0].get<ipc::PermissionsMissing>(), nullptr);
    ASSERT_NE(menuBar.received[1].get<ipc::PermissionsGranted>(), nullptr);
    EXPECT_EQ(menuBar.received[1].get<ipc::PermissionsGranted>()->permissionType,
              ipc::PermissionsGranted::PermissionType::ScreenRecording);
    EXPECT_NE(menuBar.received[2].get<ipc::AllPermissionsGranted>(), nullptr);

    // The hosted service's own news, handed to the agent.
    hub->forwardMessage(ApplicationType::Attended, ApplicationType::Unattended,
                        ipc::IpcMessage(ipc::PermissionsGranted{ipc::PermissionsGranted::PermissionType::Accessibility})
                            .ToString());
    ASSERT_TRUE(runUntil([&] { return menuBar.received.size() == 4; }));
    ASSERT_NE(menuBar.received[3].get<ipc::PermissionsGranted>(), nullptr);
    EXPECT_EQ(menuBar.received[3].get<ipc::PermissionsGranted>()->permissionType,
              ipc::PermissionsGranted::PermissionType::Accessibility);
}

TEST_F(AgentHubTest, TheMenuBarIsRegisteredAgainOnlyWhenItStaysAwayWhileTheAgentRuns)
{
    struct Case {
        const char* name;
        bool comesBack;
        bool uninstalling;
        int registrations;
    };
    // registrations is how often the menu bar is registered again, counted from before the case.
    const Case cases[] = {
        {"stays away", false, false, 1},
        {"comes back sooner", true, false, 0},
        {"stays away while the agent uninstalls", false, true, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        owner.uninstalling = c.uninstalling;
        const int before = owner.uiStarts;
        // A menu bar that connects and goes at once leaves the hub a check due kMenuBarReturn
        // later.
        disconnect(connect("UnattendedUi"));
        // The hub has seen it go: its check is waiting.
        ASSERT_TRUE(runUntil([&] { return !hub->isConnected(ApplicationType::UnattendedUi); }));
        if (c.comesBack)
            connect("UnattendedUi");
        // The marker pushed now with the same delay runs after the check, so the check has run
        // when this returns.
        runPast(kMenuBarReturn);
        EXPECT_EQ(owner.uiStarts - before, c.registrations);
        if (c.comesBack) {
            // Its going again leaves a check waiting: it runs before the next case.
            peers.clear();
            ASSERT_TRUE(runUntil([&] { return !hub->isConnected(ApplicationType::UnattendedUi); }));
            // A registration by that check, if any, falls before the next case reads before.
            runPast(kMenuBarReturn);
        }
    }
    // Other peers are not restarted here.
    owner.uninstalling = false;
    const int before = owner.uiStarts;
    // A remote control that goes is not registered again: uiStarts stays the same.
    disconnect(connect("RemoteControl"));
    ASSERT_TRUE(runUntil([&] { return !hub->isConnected(ApplicationType::RemoteControl); }));
    runPast(kMenuBarReturn);
    EXPECT_EQ(owner.uiStarts, before);
}

TEST_F(AgentHubTest, EachMessageIsTakenOnlyFromTheRolesThatSendIt)
{
    auto& menuBar = connect("UnattendedUi");
    auto& remoteControl = connect("RemoteControl");
    struct Case {
        const char* name;
        Endpoint& from;
        ipc::IpcMessage message;
        const char* refusal; // the line that shows the message was turned away
    };
    ipc::CustomerJoinSessionRequest join;
    join.pinCode.sensitive = "123456";
    const Case cases[] = {
        {"a quit from the menu bar", menuBar, ipc::QuitRequest{}, "Refused QuitRequest from UnattendedUi"},
        {"a quit from the remote control", remoteControl, ipc::QuitRequest{true, true},
         "Refused QuitRequest from RemoteControl"},
        {"a lock from the remote control", remoteControl, ipc::ScreenLockEvent{common::SessionChangeEvent::ScreenLock},
         "Refused ScreenLockEvent from RemoteControl"},
        {"a diagnostic from the remote control", remoteControl, ipc::NetworkDiagnosticStartCommand{},
         "Refused NetworkDiagnosticStartCommand from RemoteControl"},
        {"support files for the remote control", remoteControl, ipc::CollectSupportFiles{consoleHome.string()},
         "Refused CollectSupportFiles from RemoteControl"},
        {"permissions from the menu bar", menuBar, ipc::PermissionsMissing{}, "Refused PermissionsMissing from UnattendedUi"},
        {"a join from the remote control", remoteControl, join,
         "Ignoring CustomerJoinSessionRequest from RemoteControl"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        send(c.from, c.message);
        // Refusals are logged by the application or, for the join, by the session controller, so
        // either logger is accepted.
        EXPECT_TRUE(runUntil([&] {
            return log.has("UnattendedApplication", "warning", c.refusal) ||
                   log.has("SessionControllerUnattended", "warning", c.refusal);
        }));
    }
    // Due tasks are flushed first, so none of the refused messages can still take effect after the
    // checks below.
    runPast(0ms);
    EXPECT_TRUE(owner.quits.empty());
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(parts.checker.runs, 0);
    EXPECT_TRUE(parts.api->joins.empty());
    EXPECT_FALSE(log.has("UnattendedApplication", "info", "tag=unattended-collect-support-files-started"));
    EXPECT_TRUE(menuBar.all<ipc::PermissionsMissing>().empty());

    // From their own senders: the menu bar's join, the hosted service's quit
    // (its fields are not read; a root service process's is in the test of
    // peers of other users).
    send(menuBar, join);
    // The hosted service's quit, handed to the hub as the application does; its fields differ from
    // the refused ones, yet it is taken.
    hub->forwardMessage(ApplicationType::Attended, ApplicationType::Unattended,
                        ipc::IpcMessage(ipc::QuitRequest{false, true}).ToString());
    EXPECT_TRUE(owner.quits.empty()) << "the quit is a task of its own";
    ASSERT_TRUE(runUntil([&] { return !owner.quits.empty() && !parts.api->joins.empty(); }));
    // Whatever its fields, the quit stops the agent with ProcessCheckerInitiatedStop.
    EXPECT_EQ(owner.quits, std::vector<common::UnattendedStopReasonType>{
                               common::UnattendedStopReasonType::ProcessCheckerInitiatedStop});
    EXPECT_TRUE(log.has("UnattendedApplication", "debug", "QuitRequest received."));
}

// Peer processes of their own: another user's is closed unheard; a root
// service's quit stops the agent.
TEST_F(AgentHubTest, AQuitIsTakenOnlyFromARootServiceProcess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "peers of other users need root to start";
    // Neither root, nor the agent's user, nor at the console.
    constexpr uid_t stranger = 65533;
    const auto quit = ipc::IpcMessage(ipc::QuitRequest{}).ToString();
    // Another user's peer is closed in either role: its quit is not heard and it is not left
    // connected.
    EXPECT_EQ(agenttest::runPeerProcess(*scheduler, kInstallation, stranger, "UnattendedUi", quit), agenttest::Closed);
    EXPECT_EQ(agenttest::runPeerProcess(*scheduler, kInstallation, stranger, "Attended", quit), agenttest::Closed);
    runPast(0ms);
    EXPECT_TRUE(owner.quits.empty());
    EXPECT_FALSE(hub->isConnected(ApplicationType::UnattendedUi));
    EXPECT_FALSE(hub->isConnected(ApplicationType::Attended));

    // Root's service peer gets what waits for it, and its quit is heard.
    server->send(ApplicationType::Attended, ipc::IpcMessage(ipc::StopRemoteControl{}).ToString());
    // The root Attended peer's quit stops the agent with ProcessCheckerInitiatedStop, as the
    // hosted service's does.
    EXPECT_EQ(agenttest::runPeerProcess(*scheduler, kInstallation, 0, "Attended", quit), agenttest::Answered);
    EXPECT_TRUE(runUntil([&] { return !owner.quits.empty(); }));
    EXPECT_EQ(owner.quits, std::vector<common::UnattendedStopReasonType>{
                               common::UnattendedStopReasonType::ProcessCheckerInitiatedStop});
}

TEST_F(AgentHubTest, TheCheckersResultsReachTheMenuBarAndNothingElseOfItsIsHeard)
{
    auto& menuBar = connect("UnattendedUi");
    auto& checker = connect("NetworkChecker");
    // Its name, issue and severity are checked again on the menu bar's side.
    networkchecker::NetworkTestResultNotification result;
    result.testName = "BackendReachable";
    result.result = "timed out after 10 s";
    result.issue = interprocess::networkchecker::NetworkTestResultIssue::ProxyIssue;
    result.severity = interprocess::networkchecker::NetworkTestResultSeverity::Warning;
    // A catalogue message, even one the agent acts on from other roles, and
    // the other direction's message are not the checker's to send.
    send(checker, ipc::IpcMessage(ipc::QuitRequest{}));
    send(checker, networkchecker::AgentToCheckerMessage(networkchecker::RunTestsRequest{}).ToString());
    send(checker, "not json");
    // Only this last text, a checker-to-agent result, becomes a NetworkDiagnosticTestResult for
    // the menu bar.
    send(checker, networkchecker::CheckerToAgentMessage(result).ToString());
    ASSERT_TRUE(runUntil([&] { return !menuBar.all<ipc::NetworkDiagnosticTestResult>().empty(); }));
    // Everything due is flushed before counting, so anything sent because of the three rejected
    // texts would be in received by now.
    runPast(0ms);
    const auto sent = menuBar.all<ipc::NetworkDiagnosticTestResult>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].testName, "BackendReachable");
    EXPECT_EQ(sent[0].issue, result.issue);
    EXPECT_EQ(sent[0].severity, result.severity);
    // Exactly one message reached the menu bar in all: nothing from the rejected texts.
    EXPECT_EQ(menuBar.received.size(), 1u);
    EXPECT_TRUE(owner.quits.empty());
    EXPECT_TRUE(log.has("UnattendedApplication", "info", "Sending NetworkDiagnosticTestResult for test BackendReachable"));
}

TEST_F(AgentHubTest, StartRemoteControlResponseTellsTheSessionControllerOfMissingPermissions)
{
    using Result = ipc::StartRemoteControlResponse::Result;
    auto& remoteControl = connect("RemoteControl");
    // Success and the unknown code are logged but tell the session controller nothing.
    send(remoteControl, ipc::IpcMessage(ipc::StartRemoteControlResponse{Result::Success}));
    // A result this agent does not know.
    send(remoteControl, R"({"message":{"res":7,"$":"StartRemoteControlResponse"}})");
    ASSERT_TRUE(runUntil([&] {
        return log.has("UnattendedApplication", "info", "Start remote control response received. Unknown");
    }));
    EXPECT_TRUE(log.has("UnattendedApplication", "info", "Start remote control response received. Success"));
    // Flushed first, so the absence of the warning means something.
    runPast(0ms);
    EXPECT_FALSE(log.has("SessionControllerUnattended", "warning", "Some permissions are missing for remote session"));
    // Only PermissionMissing makes the session controller warn.
    send(remoteControl, ipc::IpcMessage(ipc::StartRemoteControlResponse{Result::PermissionMissing}));
    EXPECT_TRUE(runUntil([&] {
        return log.has("SessionControllerUnattended", "warning", "Some permissions are missing for remote session");
    }));
    EXPECT_TRUE(log.has("UnattendedApplication", "info", "Start remote control response received. PermissionMissing"));
}

// The remote-control process and the hosted session: it starts one from
// "params.json", joins a running one (whose texts for it come through the
// hub), and its texts reach the running service unchanged.
TEST_F(AgentHubTest, TheRemoteControlProcessStartsOrJoinsTheHostedSession)
{
    fixtures::writeFile(working / "params.json", kSessionParams);
    auto& remoteControl = connect("RemoteControl");
    // With params.json present, a connecting remote control starts the hosted session: it is
    // active as connect returns.
    EXPECT_TRUE(hosted->isActive()) << "a session from the file";
    ASSERT_TRUE(runUntil([&] { return hosted->isRunning() && serviceSession != nullptr; }));

    // Back again: it joins the running service, which sends it its ping settings through the hub.
    disconnect(remoteControl);
    auto& again = connect("RemoteControl");
    ASSERT_TRUE(runUntil([&] { return !again.all<ipc::DataChannelPingSettings>().empty(); }));
    // The period is the PingPeriodInMs of kSessionParams.
    EXPECT_EQ(again.all<ipc::DataChannelPingSettings>().front().period, 7u);

    // Its texts reach the service, also one the hub acts on.
    send(again, ipc::IpcMessage(ipc::MediaAnswer{"answer-sdp"}));
    // This text goes to the service and is also handled by the hub, whose session controller then
    // warns of missing permissions.
    send(again, ipc::IpcMessage(ipc::StartRemoteControlResponse{ipc::StartRemoteControlResponse::Result::PermissionMissing}));
    ASSERT_TRUE(runUntil([&] { return serviceSession->called("requestSendMediaMessage answer-sdp"); }));
    EXPECT_TRUE(runUntil([&] {
        return log.has("SessionControllerUnattended", "warning", "Some permissions are missing for remote session");
    }));
}

TEST_F(AgentHubTest, AnEndedSessionIsReportedOnceAtTheNextPeerEvent)
{
    struct Case {
        const char* name;
        bool remoteControlConnects; // else the menu bar goes
    };
    const Case cases[] = {{"the remote control connects without a file", true}, {"the menu bar goes", false}};
    // Each case connects a new menu bar and runs a new session; what the previous case left was
    // cleared at its end.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        application.calls.clear();
        auto& menuBar = connect("UnattendedUi");
        sessionRunning();
        // A customer close ends the session for good, removes the file and leaves the agent an
        // action pending.
        serviceSession->finish(common::AttendedStopReasonType::CustomerClose);
        ASSERT_TRUE(runUntil([&] { return !hosted->isActive() && hosted->hasPendingRemoteControlAction(); }));
        ASSERT_FALSE(fs::exists(working / "params.json"));
        EXPECT_EQ(application.calls, std::vector<std::string>{"rcSessionStarted"});

        if (c.remoteControlConnects) {
            // connect returns only once the hub lists the remote control, and by then
            // rcSessionEnded has been called.
            auto& remoteControl = connect("RemoteControl");
            EXPECT_EQ(application.calls, (std::vector<std::string>{"rcSessionStarted", "rcSessionEnded"}));
            disconnect(remoteControl);
        } else {
            // The menu bar going is the other peer event; its report comes asynchronously, hence
            // the wait below.
            disconnect(menuBar);
        }
        ASSERT_TRUE(runUntil([&] { return application.calls.size() == 2; }));
        EXPECT_FALSE(hosted->isActive()) << "no file, no new session";
        // All peers go and their events are flushed: the end, already reported, is not reported
        // again.
        peers.clear();
        runUntil([&] { return !hub->isConnected(ApplicationType::UnattendedUi) && !hub->isConnected(ApplicationType::RemoteControl); });
        runPast(0ms);
        EXPECT_EQ(application.calls, (std::vector<std::string>{"rcSessionStarted", "rcSessionEnded"}));
    }
}

// The console user's support files, into that user's own folder only.
TEST_F(AgentHubTest, SupportFilesAreCollectedForTheConsoleUserIntoItsOwnFolder)
{
    // Switches the current directory to the working folder for the test body and restores it on
    // leaving, also after a failed assertion.
    struct CurrentFolder {
        explicit CurrentFolder(fs::path const& folder) : previous(fs::current_path()) { fs::current_path(folder); }
        ~CurrentFolder() { fs::current_path(previous); }
        fs::path previous;
    } inWorkingFolder(working);
    fixtures::writeFile(working / "settings.json", R"({"Language": "en"})");
    const fs::path downloads = consoleHome / "Downloads";
    fs::create_directories(downloads);
    // The Downloads folder is handed to the console user, so the archive lands in a folder that
    // user owns.
    ASSERT_EQ(::chown(downloads.c_str(), console.account.uid, console.account.gid), 0);
    auto& menuBar = connect("UnattendedUi");

    send(menuBar, ipc::IpcMessage(ipc::CollectSupportFiles{downloads.string()}));
    ASSERT_TRUE(runUntil([&] { return !menuBar.all<ipc::SupportFilesCollected>().empty(); }));
    // The archive's path comes back to the menu bar in SupportFilesCollected.
    const fs::path archive = menuBar.all<ipc::SupportFilesCollected>().front().path;
    EXPECT_EQ(archive.parent_path(), downloads);
    struct stat status {};
    // lstat reads the entry itself and does not follow a link, so the owner checked is that of the
    // file in Downloads.
    ASSERT_EQ(::lstat(archive.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, console.account.uid);
    EXPECT_TRUE(log.has("UnattendedApplication", "info", "tag=unattended-collect-support-files-started"));
    EXPECT_TRUE(runUntil([&] { return log.has("UnattendedApplication", "info", "tag=unattended-collect-support-files-success"); }));

    // Nobody at the console: nobody to collect for.
    fixtures::writeDesktopSession(root.path(), osapi::ConsoleUser{});
    // With nobody at the console the request fails with error 1 and no archive is sent.
    send(menuBar, ipc::IpcMessage(ipc::CollectSupportFiles{downloads.string()}));
    EXPECT_TRUE(runUntil([&] {
        return log.has("UnattendedApplication", "info", "tag=unattended-collect-support-files-failed, error=\"1\"");
    }));
    // The console user is put back for the rest of the test.
    fixtures::writeDesktopSession(root.path(), console.account);

    if (::geteuid() != 0 || console.account.uid == 0)
        return; // another user's folder needs a console user who is not root's test runner
    // Root's folder, which root itself could write: refused with the console user's rights.
    const fs::path rootsFolder = root / "private";
    fs::create_directories(rootsFolder);
    // Owner-writable only: the console user can read and enter the folder but not write into it.
    fs::permissions(rootsFolder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    send(menuBar, ipc::IpcMessage(ipc::CollectSupportFiles{rootsFolder.string()}));
    EXPECT_TRUE(runUntil([&] {
        return log.has("UnattendedApplication", "info", "tag=unattended-collect-support-files-failed, error=\"13\"");
    }));
    // Neither failure sent an archive, and the root-owned folder stayed empty.
    runPast(0ms);
    EXPECT_EQ(menuBar.all<ipc::SupportFilesCollected>().size(), 1u);
    EXPECT_TRUE(fs::is_empty(rootsFolder));
}

TEST_F(AgentHubTest, AServerThatCannotListenStopsTheAgentAtOnce)
{
    // No socket path for an installation id that is not a plain name.
    auto unusable = interprocess::createIpcController(*platform, "Unattended", "no/such", scheduler->getTaskQueue("Ipc"));
    // A second owner records this hub's reaction apart from the fixture's.
    RecordingOwner other;
    {
        // Built in an inner scope so this hub is destroyed before its server is stopped below.
        AgentHub failing(hubParts(*unusable), other, scheduler->getTaskQueue("UnattendedApplication"));
        unusable->startServer();
        ASSERT_TRUE(runUntil([&] { return !other.quits.empty(); }));
    }
    // A server that cannot listen stops the agent with InitFailed and never registers the menu
    // bar.
    EXPECT_EQ(other.quits, std::vector<common::UnattendedStopReasonType>{common::UnattendedStopReasonType::InitFailed});
    EXPECT_EQ(other.uiStarts, 0);
    EXPECT_TRUE(log.has("UnattendedApplication", "error", "Couldn't create IPC server on"));
    unusable->disconnectAndStop();
}

} // namespace
} // namespace corvale::unattended
