// The agent's application object in a temporary root, over the real link to
// the agent backend (TLS), its real interprocess server, hub, launch agents
// (launchctl records) and hosted session; the REST client, the update and
// migration controllers and the checker child are the recording fakes. Each
// stop is caused as it comes in life: a backend command, a message of a
// peer process, an event of the logon session.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent_backend_session_fixture.h"
#include "backend-session/session_backend.h"
#include "backend-session/technician_messages.h"
#include "common/events/events.h"
#include "fixtures/console_user.h"
#include "hosted_fixtures.h"
#include "interprocess/ipc_controller_factory.h"
#include "recording_scheduler.h"
#include "unattended/application/unattended_application.h"
#include "unattended/startup/peer_admission.h"

namespace agenttest {
namespace {

namespace fs = std::filesystem;
namespace ipc = interprocess::ipcmessages;
using namespace std::chrono_literals;
using common::ApplicationType;
using common::AttendedStopReasonType;
using common::UnattendedStopReasonType;
using corvale::unattended::UnattendedApplication;
using corvale::unattended::UpdateControllerFactory;
using corvale::unattended::testing::Endpoint;

constexpr char kInstallation[] = "agent00064";
constexpr char kCompanyId[] = "4711";

class AgentApplication : public ::testing::Test, protected AgentBackendWorld {
protected:
    AgentApplication()
    {
        corvale::unattended::testing::prepareAgentRoot(root.path(), working);
        fs::create_directories(installRoot);
        // /unattended/params: the parameters of the technician's session.
        // The first `paramsFailures` requests fail.
        server.routePrefix("GET", "/unattended/params", [this](backend::Request const&) {
            if (++paramsRequests <= paramsFailures)
                return backend::Reply::text(500, "busy");
            return backend::Reply::json(200, corvale::unattended::testing::sessionParamsJson(session));
        });
    }
    ~AgentApplication() override
    {
        menuBar.reset();
        peer.reset();
        app.reset();
        platform->setProxyCredentialsRequestedHandler(nullptr);
    }

    void SetUp() override
    {
        startBackend(kCompany, kIssued);
        agent->scriptLink({.heartbeatPeriod = 200ms});
        params.setValue("WebsiteUrl", agent->connectionUrl(true), false);
    }

    // The agent as the framework makes it. `testRoot`: the test's own user
    // stands for root at the interprocess server (a root service peer).
    void make(bool testRoot = false)
    {
        UnattendedApplication::Options options;
        options.sessionController.clock = clock;
        options.sessionController.eventBus = &bus;
        options.sessionController.desktopSession = &desktop;
        options.timings = corvale::unattended::SessionControllerTimings{.authenticationWatchdog = 6s,
                                                                         .uiAnswerWait = 2s};
        options.eventBus = &bus;
        options.workingFolder = working;
        options.installRoot = installRootOverride.value_or(installRoot);
        options.oldFolderDelay = 100ms;
        options.programFolder = installRoot / "BrivantRemoteSupportUnattended.app/Contents/MacOS";
        if (testRoot) {
            options.ipc = [this](std::string const& name) {
                return interprocess::createIpcController(
                    *platform, name, kInstallation, scheduler->getTaskQueue("IpcController"),
                    [](std::string const& role, std::uint32_t user) {
                        const auto me = static_cast<std::uint32_t>(::geteuid());
                        return corvale::unattended::admitsAgentPeer(role, user == me ? 0 : user,
                                                                    {.agent = 0, .console = me});
                    });
            };
        }
        options.api = [this] {
            auto fake = std::make_unique<FakeApiEndpointCalls>();
            api = fake.get();
            return fake;
        };
        options.updateController = [this](UpdateControllerFactory::UpdateControllerType type) {
            updateTypes.push_back(type);
            auto fake = std::make_unique<FakeUpdateController>();
            update = fake.get();
            return fake;
        };
        options.migrationController = [] { return std::make_unique<FakeMigrationController>(); };
        options.networkChecker = [this](interprocess::IpcSendChannel) {
            auto fake = std::make_unique<FakeNetworkChecker>();
            checker = fake.get();
            return fake;
        };
        options.logManager = &logManager;
        options.hostedServiceOptions = [this] {
            corvale::service::ServiceApplication::Options service;
            service.eventBus = &bus;
            return service;
        };
        app = std::make_unique<UnattendedApplication>(arguments, recording, params, *platform, safeStore.get(),
                                                      makeConnectionController(params), std::move(options));
    }

    // Made, started and linked to the backend.
    void running(bool testRoot = false)
    {
        make(testRoot);
        ASSERT_TRUE(app->init());
        link = AgentBackendWorld::link(0);
        ASSERT_NE(link, nullptr);
        ASSERT_TRUE(runUntil([&] { return link->frames().waitFor(backend::frameTypeIs("Heartbeat"), 0ms).has_value(); }));
    }

    void connectMenuBar(std::string const& server = "Unattended")
    {
        menuBar = std::make_unique<Endpoint>(*platform, *scheduler, "UnattendedUi", kInstallation);
        menuBar->controller->connectToService(server);
        ASSERT_TRUE(runUntil([&] { return !menuBar->connected.empty() && app->hub()->isConnected(ApplicationType::UnattendedUi); }))
            << fixtures::loggedText(log);
    }

    // The technician's session hosted, joined once.
    void hostSession()
    {
        link->sendCommand(R"({"Type":"DownloadApplet","DownloadUrl":"d","GetParamsUrl":")" +
                          server.tlsUrl("/unattended/params") + "\"}");
        ASSERT_TRUE(runUntil([&] { return joins() == 1 && app->hostedSession() && app->hostedSession()->isRunning(); }, 60s))
            << "joins " << joins() << " stop " << common::toString(app->stopReason().type()) << "\n"
            << fixtures::loggedText(log);
    }
    std::size_t joins()
    {
        std::size_t n = 0;
        for (auto const& message : session.messages().all())
            n += message.name == "ConnectToSession" ? 1 : 0;
        return n;
    }

    std::size_t framesWith(std::string const& text)
    {
        std::size_t n = 0;
        for (auto const& frame : link->frames().all())
            n += frame.data.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    bool finished() { return runUntil([&] { return !recording.quitCodes.empty(); }, 60s); }

    std::vector<std::string> launchctlLines(std::string const& verb) const
    {
        std::vector<std::string> found;
        if (!fs::exists(record))
            return found;
        std::istringstream lines(fixtures::readFile(record));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(verb + "\t", 0) == 0)
                found.push_back(line);
        return found;
    }
    fs::path plist(std::string const& name) const
    {
        return root / "Library/LaunchAgents" / ("com.brivant.remotesupport.agent." + name + "." + kCompanyId + ".plist");
    }
    static bool anyNames(std::vector<std::string> const& lines, std::string const& label)
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](std::string const& line) { return line.find(label) != std::string::npos; });
    }
    // Where the message of the line `first` stands before that of `second`
    // in the log (both logged).
    bool loggedBefore(std::string const& first, std::string const& second) const
    {
        const auto lines = log.lines();
        auto at = [&](std::string const& text) {
            return std::find_if(lines.begin(), lines.end(),
                                [&](auto const& line) { return line.message.find(text) != std::string::npos; });
        };
        const auto a = at(first);
        const auto b = at(second);
        return a != lines.end() && b != lines.end() && a < b;
    }

    const fs::path working = root / "Applications";
    const fs::path installRoot = root / "Library/Application Support/BrivantRemoteSupportUnattended" / kCompanyId;
    std::optional<fs::path> installRootOverride;
    const fs::path record = root / "launchctl.record";
    fixtures::ScopedEnv launchctlEnv{"HELMORA_LAUNCHCTL", LAUNCHCTL_RECORDER_PATH};
    fixtures::ScopedEnv recordEnv{"HELMORA_LAUNCHCTL_RECORD", record.string()};
    backend::SessionBackend session{server};
    std::shared_ptr<backend::AgentLink> link;

    const std::vector<std::string> arguments{"BrivantRemoteSupportUnattendedDaemon", "-InstallationId", kInstallation};
    MapLayer params{common::IParams::AccessLevel::ReadWrite,
                    {{"CompanyToken", kCompany},
                     {"InstallationId", kInstallation},
                     {"GroupId", "group-64"},
                     {"HostName", "ann-desk"},
                     {"ThingName", "thing-64"},
                     {"HeartbeatPeriodInMs", "2000"},
                     {"HeartbeatTimeoutInMs", "600000"}, // a loaded machine's stall is no lost link
                     {"BaseUrl", "https://backend.example"},
                     {"CompanyId", kCompanyId},
                     {"ApplicationType", "4"}}};
    MapLayer safeLayer{common::IParams::AccessLevel::ReadWrite};
    std::unique_ptr<common::ISafeStore> safeStore = common::ISafeStore::create(safeLayer, {'h'}, {'s'});
    FakeDesktopSession desktop;
    corvale::unattended::testing::RecordingLogManager logManager;
    servicetest::RecordingScheduler recording{*scheduler};
    std::atomic<int> paramsRequests{0};
    int paramsFailures = 0;
    FakeApiEndpointCalls* api = nullptr;
    FakeUpdateController* update = nullptr;
    FakeNetworkChecker* checker = nullptr;
    std::vector<UpdateControllerFactory::UpdateControllerType> updateTypes;
    std::unique_ptr<Endpoint> menuBar;
    std::unique_ptr<Endpoint> peer;
    std::unique_ptr<UnattendedApplication> app;
};

TEST_F(AgentApplication, ItStartsItsWorkAndReachesTheBackend)
{
    running();
    EXPECT_EQ(updateTypes, std::vector{UpdateControllerFactory::UpdateControllerType::Unattended});
    // At the start, and again once the link is up.
    EXPECT_GE(checker->runs, 1);
    EXPECT_EQ(params.getValue("WebsiteUrl", {}), agent->connectionUrl(true));
    EXPECT_TRUE(params.hasValue("Uuid"));
    EXPECT_TRUE(log.has("Unattended", "warning", "Public key does not exist."));
    // The menu-bar process connects to the server "Unattended".
    connectMenuBar();
    EXPECT_TRUE(recording.quitCodes.empty());
}

// Each stop on a fresh agent (and a fresh event bus, which keeps the last
// logon-session change), caused the way it comes in life.
enum class Cause { BackendUninstall, RootPeerQuit, MenuBarRestart };
struct StopCase {
    Cause cause;
    UnattendedStopReasonType reason;
    bool unregistered; // both launch agents removed, the safe store cleared, no QuitRequest
};

void PrintTo(StopCase const& c, std::ostream* out)
{
    *out << common::toString(c.reason);
}

class AgentStop : public AgentApplication, public ::testing::WithParamInterface<StopCase> {};

TEST_P(AgentStop, WhatTheStopLeavesBehind)
{
    // Without a hosted session.
    auto const& c = GetParam();
    safeStore->setValue("AutoLogonUser", "ann", false);
    running(true);
    connectMenuBar();
    // A console user: the remote-control agent is registered for them.
    bus.post(std::make_shared<common::events::MacConsoleUserChangedEvent>(common::util::MacConsoleUser{"ann", 1000, 1000}));
    ASSERT_TRUE(fs::exists(plist("RemoteControl")));

    switch (c.cause) {
    case Cause::BackendUninstall:
        link->sendCommand(R"({"Type":"UninstallYourself"})");
        break;
    case Cause::RootPeerQuit:
        peer = std::make_unique<Endpoint>(*platform, *scheduler, "Attended", kInstallation);
        peer->controller->connectToService("Unattended");
        ASSERT_TRUE(runUntil([&] { return !peer->connected.empty(); }));
        peer->controller->send(ApplicationType::Unattended, ipc::IpcMessage(ipc::QuitRequest{true, false}).ToString());
        break;
    case Cause::MenuBarRestart:
        menuBar->controller->send(ApplicationType::Unattended,
                                  ipc::IpcMessage(ipc::RebootByUser{ipc::RebootByUser::Type::Restart}).ToString());
        break;
    }
    ASSERT_TRUE(finished()) << fixtures::loggedText(log);
    EXPECT_EQ(recording.quitCodes, std::vector<int>{0});
    EXPECT_EQ(app->stopReason().type(), c.reason);
    EXPECT_EQ(log.count("Unattended", "info", "Application quitting"), 1u);
    EXPECT_EQ(app->hostedSession(), nullptr);

    // An uninstall removes both agents; otherwise they stay registered.
    EXPECT_EQ(fs::exists(plist("RemoteControl")), !c.unregistered);
    EXPECT_EQ(fs::exists(plist("UnattendedUi")), !c.unregistered);
    EXPECT_EQ(app->uninstallNeeded(), c.unregistered);
    EXPECT_EQ(app->cleanupNeeded(), c.unregistered);
    // The safe store goes only with an uninstall.
    EXPECT_EQ(safeStore->hasValue("AutoLogonUser"), !c.unregistered);
    // The menu-bar process is asked to quit unless the agent is removed.
    const bool told = runUntil([&] { return !menuBar->all<ipc::QuitRequest>().empty(); }, c.unregistered ? 500ms : 10s);
    EXPECT_EQ(told, !c.unregistered);
    if (told) {
        EXPECT_TRUE(menuBar->all<ipc::QuitRequest>().front().finalQuit);
        EXPECT_FALSE(menuBar->all<ipc::QuitRequest>().front().uninstallNecessary);
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, AgentStop,
                         ::testing::Values(StopCase{Cause::BackendUninstall, UnattendedStopReasonType::UninstallRequest, true},
                                           StopCase{Cause::RootPeerQuit,
                                                    UnattendedStopReasonType::ProcessCheckerInitiatedStop, false},
                                           StopCase{Cause::MenuBarRestart, UnattendedStopReasonType::SystemShutdown, false}),
                         [](auto const& info) { return common::toString(info.param.reason); });

// A stop during a hosted session, asked for by the menu-bar process.
struct SessionStopCase {
    ipc::RebootByUser::Type menuBarSays;
    UnattendedStopReasonType reason;
    std::string serviceStop; // the hosted service's own stop line
};

void PrintTo(SessionStopCase const& c, std::ostream* out)
{
    *out << common::toString(c.reason);
}

class AgentStopInSession : public AgentApplication, public ::testing::WithParamInterface<SessionStopCase> {};

TEST_P(AgentStopInSession, EndsTheHostedServiceAsTheReasonSays)
{
    auto const& c = GetParam();
    running();
    connectMenuBar();
    hostSession();

    menuBar->controller->send(ApplicationType::Unattended, ipc::IpcMessage(ipc::RebootByUser{c.menuBarSays}).ToString());
    ASSERT_TRUE(finished()) << fixtures::loggedText(log);
    EXPECT_EQ(app->stopReason().type(), c.reason);
    // The hosted service stopped with the reason's counterpart before the agent's final task.
    EXPECT_TRUE(loggedBefore(c.serviceStop, "Application quitting (" + common::toString(c.reason) + ")"))
        << fixtures::loggedText(log);
    // No service was built again: the session was joined once, and the
    // parameters stay for the agent's next start.
    EXPECT_EQ(joins(), 1u);
    EXPECT_TRUE(fs::exists(working / "params.json"));
    EXPECT_EQ(recording.quitCodes, std::vector<int>{0});
    EXPECT_EQ(log.count("Unattended", "info", "Application quitting"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, AgentStopInSession,
    ::testing::Values(SessionStopCase{ipc::RebootByUser::Type::Restart, UnattendedStopReasonType::SystemShutdown,
                                      "Quit with reason: CustomerReboot"},
                      SessionStopCase{ipc::RebootByUser::Type::Logout, UnattendedStopReasonType::SignedOut,
                                      "Quit with reason: SignOut"}),
    [](auto const& info) { return common::toString(info.param.reason); });

TEST_F(AgentApplication, TheBackendsCommandHostsASessionUntilTheTechnicianEnds)
{
    // The parameters come on the third try; the hosted service joins.
    paramsFailures = 2;
    running();
    connectMenuBar();
    hostSession();
    EXPECT_EQ(paramsRequests, 3);
    EXPECT_EQ(fixtures::fileMode(working / "params.json") & 0777, 0600u);
    EXPECT_EQ(params.getValue("SessionId", {}), session.sessionId());
    EXPECT_EQ(app->hostedSession()->sessionParams()->getValue("InstallationId", {}), kInstallation);
    ASSERT_TRUE(runUntil([&] { return framesWith(R"({"inSession":true})") == 1; })) << fixtures::loggedText(log);
    ASSERT_TRUE(runUntil([&] { return !menuBar->all<ipc::SessionStateChanged>().empty(); }));
    EXPECT_TRUE(menuBar->all<ipc::SessionStateChanged>().front().sessionIsRunning);

    // The menu bar cannot join meanwhile; the session's parameters stay.
    const auto parameters = fixtures::readFile(working / "params.json");
    ipc::CustomerJoinSessionRequest join;
    join.pinCode = "123456";
    menuBar->controller->send(ApplicationType::Unattended, ipc::IpcMessage(join).ToString());
    ASSERT_TRUE(runUntil(
        [&] { return log.has("SessionControllerUnattended", "error", "Join by PIN refused: another session is running."); }));
    EXPECT_TRUE(api->joins.empty());
    EXPECT_EQ(fixtures::readFile(working / "params.json"), parameters);

    // The technician ends the session: it is cleaned up at once, and the
    // session controller's notice waits for a peer of the agent to come or go.
    update->available = true;
    session.sendEvent(backend::technician::ended(backend::technician::EndReason::TechnicianEnded));
    ASSERT_TRUE(runUntil([&] { return app->hostedSession()->hasPendingRemoteControlAction(); })) << fixtures::loggedText(log);
    EXPECT_FALSE(app->hostedSession()->isActive());
    EXPECT_FALSE(fs::exists(working / "params.json"));
    EXPECT_FALSE(params.hasValue("SessionId"));
    EXPECT_EQ(framesWith(R"({"inSession":false})"), 0u);
    EXPECT_TRUE(update->calls.empty());

    // The menu bar goes: the link hears of the end, and with nothing waiting
    // the downloaded update is installed.
    menuBar.reset();
    ASSERT_TRUE(runUntil([&] { return framesWith(R"({"inSession":false})") == 1; })) << fixtures::loggedText(log);
    EXPECT_FALSE(app->hostedSession()->hasPendingRemoteControlAction());
    EXPECT_EQ(framesWith(R"({"inSession":true})"), 1u);
    EXPECT_EQ(update->calls, std::vector<std::string>{"install"});
    EXPECT_EQ(joins(), 1u);
    EXPECT_TRUE(recording.quitCodes.empty());
}

TEST_F(AgentApplication, ADesktopSessionChangeReleasesTheServiceWithoutAStop)
{
    running();
    connectMenuBar();
    hostSession();
    // The hosted service hands the agent its request to move to another
    // desktop session; the agent lets the service go unstopped.
    app->hostedSession()->service()->onSessionControllerDesktopSessionChangeRequest();
    ASSERT_TRUE(finished()) << fixtures::loggedText(log);
    EXPECT_EQ(app->stopReason().type(), UnattendedStopReasonType::DesktopSessionChangeRequest);
    EXPECT_FALSE(log.has("ServiceApp", "info", "Quit with reason: Normal"));
    EXPECT_EQ(log.count("ServiceApp", "info", "Quit with reason:"), 1u) << "only the service's own stop";
    EXPECT_FALSE(log.has("Unattended", "trace", "Stop serviceApplication session"));
    EXPECT_EQ(joins(), 1u);
}

TEST_F(AgentApplication, TheFirstReasonWinsAndTheFinalTaskRunsOnce)
{
    running();
    // The link ends for an uninstall while a peer's quit and a hosted
    // service's stop request are still queued behind it.
    app->onSessionControllerDone(common::UnattendedStopReason(UnattendedStopReasonType::UninstallRequest));
    app->onSessionControllerDone(common::UnattendedStopReason(UnattendedStopReasonType::ProcessCheckerInitiatedStop));
    app->unattendedStopRequested(common::AttendedStopReason(AttendedStopReasonType::SessionChange));
    ASSERT_TRUE(finished());
    // Give anything queued a moment to show up.
    runUntil([] { return false; }, 300ms);
    EXPECT_EQ(recording.quitCodes, std::vector<int>{0});
    EXPECT_EQ(app->stopReason().type(), UnattendedStopReasonType::UninstallRequest);
    EXPECT_TRUE(app->uninstallNeeded());
    EXPECT_EQ(log.count("Unattended", "info", "Quit with reason: "), 1u);
    EXPECT_EQ(log.count("Unattended", "info", "ignored: already quitting with UninstallRequest"), 2u);
    EXPECT_EQ(log.count("Unattended", "info", "Application quitting"), 1u);
    EXPECT_EQ(log.count("Unattended", "info", "Over and out."), 1u);
    EXPECT_FALSE(app->init()) << "no start after a quit";
}

TEST_F(AgentApplication, OfflineItServesTheCustomerAttendedAppWithoutALink)
{
    params.setValue("Offline", "1", false);
    make();
    ASSERT_TRUE(app->init());
    EXPECT_TRUE(log.has("Unattended", "info", "Offline unattended mode, applet starter."));
    EXPECT_EQ(updateTypes, std::vector{UpdateControllerFactory::UpdateControllerType::CustomerAttendedApp});
    // Offline the update check runs at once.
    ASSERT_TRUE(runUntil([&] { return api->updateChecks.size() == 1; }));
    connectMenuBar("CustomerAttendedApp");
    EXPECT_TRUE(agent->openings().all().empty());
    EXPECT_EQ(checker->runs, 0);
    EXPECT_FALSE(log.has("Unattended", "warning", "Public key does not exist."));
}

TEST_F(AgentApplication, InitNeedsTheWebsiteAndStartsUpdatesUnlessTold)
{
    struct Case {
        std::string website;
        std::optional<std::string> noUpdate;
        bool started;
        bool checksUpdates;
    };
    const Case cases[] = {
        {"", std::nullopt, false, true},
        {"x", std::nullopt, true, true},
        {"x", "0", true, true},
        {"x", "1", true, false},
    };
    params.setValue("UpdatePeriodInMs", "200", false);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.website + "/" + c.noUpdate.value_or("absent"));
        app.reset();
        log.clear();
        params.setValue("WebsiteUrl", c.website.empty() ? "" : agent->connectionUrl(true), false);
        params.removeValue("NoUpdate");
        if (c.noUpdate)
            params.setValue("NoUpdate", *c.noUpdate, false);
        make();
        EXPECT_EQ(app->init(), c.started);
        EXPECT_EQ(log.has("Unattended", "error", "A required parameter is empty: WebsiteUrl"), !c.started);
        // The first check comes one period after the start; a check that must
        // not come is awaited for many periods (2 s of the fast clock's time
        // are 100), one that must is given the loaded machine's time.
        EXPECT_EQ(runUntil([&] { return !api->updateChecks.empty(); }, c.checksUpdates ? 30s : 2s), c.checksUpdates);
    }
}

TEST_F(AgentApplication, TheCompanyIdComesFromAnAllDigitFolderName)
{
    struct Case {
        std::string folder;
        std::optional<std::string> companyId;
    };
    const Case cases[] = {{"123456", "123456"}, {"abc123", std::nullopt}};
    params.removeValue("CompanyId");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.folder);
        app.reset();
        log.clear();
        params.removeValue("CompanyId");
        installRootOverride = root / "Library/Application Support/BrivantRemoteSupportUnattended" / c.folder;
        fs::create_directories(*installRootOverride);
        make();
        EXPECT_EQ(params.hasValue("CompanyId"), c.companyId.has_value());
        if (c.companyId) {
            EXPECT_EQ(params.getValue("CompanyId", {}), *c.companyId);
        }
        EXPECT_EQ(log.has("Unattended", "error", "Cannot retrieve companyId from parent folder name"),
                  !c.companyId.has_value());
    }
}

TEST_F(AgentApplication, WhatAnUpdateLeftBehindGoesAndEachConsoleUserGetsTheRemoteControl)
{
    fs::create_directories(installRoot / "old/BrivantRemoteSupportUnattended.app/Contents");
    fixtures::writeFile(installRoot / "old/BrivantRemoteSupportUnattended.app/Contents/Info.plist", "old");
    make();
    ASSERT_TRUE(runUntil([&] { return !fs::exists(installRoot / "old"); }));
    EXPECT_TRUE(log.has("updaterCleanup", "info", "Updater old directory removed."));

    for (auto const& [name, uid] : {std::pair<std::string, std::uint32_t>{"ann", 1000}, {"bob", 1001}})
        bus.post(std::make_shared<common::events::MacConsoleUserChangedEvent>(
            common::util::MacConsoleUser{name, uid, uid}));
    const auto registered = launchctlLines("bootstrap");
    EXPECT_TRUE(anyNames(registered, "gui/1000")) << fixtures::readFile(record);
    EXPECT_TRUE(anyNames(registered, "gui/1001")) << fixtures::readFile(record);
    EXPECT_TRUE(anyNames(registered, std::string("RemoteControl.") + kCompanyId));
}

} // namespace
} // namespace agenttest
