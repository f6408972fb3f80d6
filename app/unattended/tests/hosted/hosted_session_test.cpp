// The hosted session over the real attended service, whose session
// controller and interprocess server are recorders, in a temporary root with
// a launchctl that records: when a session starts, the parameters it gets,
// and what follows each way the service ends.
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "common/events/event_bus.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fake_session_controller.h"
#include "fixtures/console_user.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "hosted_fixtures.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/params/json_params.h"
#include "session_controller_fakes.h"
#include "unattended/hosted/hosted_session.h"

namespace corvale::unattended {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using common::AttendedStopReasonType;

class HostedSessionTest : public ::testing::Test {
protected:
    // The console seat, the LaunchAgents folder and the working folder are made before makeHosted,
    // so the session built here already finds them; tests that need a fresh session call
    // makeHosted again.
    HostedSessionTest()
    {
        fixtures::seatAtConsole(root.path(), fixtures::runningUser());
        fs::create_directories(root / "Library/LaunchAgents");
        fs::create_directories(working);
        makeHosted();
    }
    // The hosted session goes in the destructor body, before any member is destroyed, so its
    // service is gone while the scheduler, the platform and the recorders it was given still
    // exist.
    ~HostedSessionTest() override { hosted.reset(); }

    void makeHosted()
    {
        // The old session is released before the new one is built, so two hosted sessions never
        // share the working folder and the recorders.
        hosted.reset();
        // The serviceOptions callback is asked again for each service the session builds, so each
        // service gets new fakes; the host recorder takes the delegate calls and the session's
        // tasks run on the UnattendedApplication queue.
        hosted = std::make_unique<HostedSession>(
            HostedSession::Environment{.arguments = {"BrivantRemoteSupportUnattended", "-InstallationId", "agent00001"},
                                       .scheduler = *scheduler,
                                       .agentParams = agent,
                                       .platform = *platform,
                                       .ui = &ui,
                                       .logManager = &logManager,
                                       .workingFolder = working,
                                       .serviceOptions = [this] { return serviceOptions(); }},
            host, scheduler->getTaskQueue("UnattendedApplication"));
    }

    // Factories for the service's parts: the IPC and session controller factories store their
    // fakes in ipc and session, and the latter also counts in built, which is how the tests tell a
    // rebuilt service (built == 2) from one that was not rebuilt.
    service::ServiceApplication::Options serviceOptions()
    {
        service::ServiceApplication::Options options;
        options.eventBus = &bus;
        options.ipc = [this] {
            auto fake = std::make_unique<servicetest::FakeIpcController>();
            ipc = fake.get();
            return fake;
        };
        options.fileManager = [] { return std::make_unique<servicetest::FakeFileManager>(); };
        // The three arguments are ignored; each build gets a new FakeSessionController, and
        // session is overwritten to point at it.
        options.sessionController = [this](auto, auto&, auto&) {
            auto fake = std::make_unique<servicetest::FakeSessionController>();
            session = fake.get();
            ++built;
            return fake;
        };
        return options;
    }

    // The default file carries its own InstallationId; the agent's value, agent00001, is the one
    // the session ends up with.
    void writeSessionParams(std::string const& json = R"({"SessionId": "session-7", "WebsocketUrl": "wss://backend.example/ws",
        "InstallationId": "from-the-file"})")
    {
        fixtures::writeFile(working / "params.json", json);
    }
    // Runs scheduler tasks until done returns true or 10 s pass, and returns whether done came
    // true, so callers wrap it in ASSERT_TRUE.
    bool runUntil(std::function<bool()> const& done) { return fixtures::runTasksUntil(*scheduler, done, 10s); }
    // Runs what is queued for a moment.
    void settle()
    {
        // Runs tasks for a fixed 200 ms of wall time whatever is queued; the assertions after it
        // check that nothing more happened, not that something did.
        const auto until = std::chrono::steady_clock::now() + 200ms;
        scheduler->runTasksUntil([&] { return std::chrono::steady_clock::now() < until; });
    }
    // A session started and its service running.
    void started()
    {
        writeSessionParams();
        // A fatal assertion here returns only from this helper, and the calling test goes on, so a
        // failed start also shows up as later failures.
        ASSERT_TRUE(hosted->startRemoteSession());
        ASSERT_TRUE(runUntil([&] { return hosted->isRunning(); }));
    }
    std::string sessionParam(std::string const& key) const { return hosted->sessionParams()->getValue(key, "<none>"); }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxy;
    // The launchctl recorder writes its calls into this file, one per line;
    // TheSessionsWindowIsAJobOfItsOwn reads them back.
    const fs::path record = root / "launchctl.record";
    fixtures::ScopedEnv launchctlEnv{"HELMORA_LAUNCHCTL", LAUNCHCTL_RECORDER_PATH};
    fixtures::ScopedEnv recordEnv{"HELMORA_LAUNCHCTL_RECORD", record.string()};
    const fs::path working = root / "Applications";
    fixtures::LogCapture log;
    common::events::EventBus bus;
    // Given a pointer to bus and a fake desktop session, so it is declared after bus.
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        10ms, common::SessionId(), common::ILogger::create("TaskScheduler"),
        {.clock = nullptr, .desktopSession = std::make_shared<servicetest::FakeDesktopSession>(), .eventBus = &bus});
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    // The agent's own parameters: the session is expected to receive each of these keys with these
    // values, and its SessionId is written back into this layer once it starts.
    MapLayer agent{common::IParams::AccessLevel::ReadWrite,
                   {{"InstallationId", "agent00001"},
                    {"NoDel", "1"},
                    {"Salt", "salt-1"},
                    {"CompanyId", "acme"},
                    {"ApplicationType", "4"},
                    {"Premium", "1"},
                    {"Encrypted", "blob"},
                    {"KioskMode", "0"}}};
    testing::RecordingHost host;
    testing::RecordingUi ui;
    testing::RecordingLogManager logManager;
    servicetest::FakeSessionController* session = nullptr;
    servicetest::FakeIpcController* ipc = nullptr;
    // Services built since the last reset; only the session controller factory increments it.
    int built = 0;
    std::unique_ptr<HostedSession> hosted;
};

TEST_F(HostedSessionTest, ASessionStartsOnlyFromItsFileAndOnlyOnce)
{
    // Without params.json in the working folder the start fails with a logged error and no session
    // becomes active.
    EXPECT_FALSE(hosted->startRemoteSession());
    EXPECT_TRUE(log.has("HostedSession", "error", "Session params not found."));
    EXPECT_FALSE(hosted->isActive());

    writeSessionParams();
    EXPECT_TRUE(hosted->startRemoteSession());
    EXPECT_TRUE(hosted->isActive());
    EXPECT_FALSE(hosted->isRunning()) << "the service is built by a task";
    // Still starting: a second start is refused, and so is the remote
    // control's own start; the parameters stay those of the first.
    EXPECT_FALSE(hosted->startRemoteSession());
    EXPECT_TRUE(log.has("HostedSession", "error", "SessionParams is not null, there could be an ongoing session"));
    // Kept to show that startRemoteControl during the start leaves the same parameter object in
    // place instead of loading new ones.
    auto const* first = hosted->sessionParams();
    hosted->startRemoteControl();
    EXPECT_EQ(hosted->sessionParams(), first);

    ASSERT_TRUE(runUntil([&] { return hosted->isRunning(); }));
    // The refused starts built nothing: one service for the one accepted start.
    EXPECT_EQ(built, 1);
    EXPECT_TRUE(hosted->service()->isHosted());
    // Once the service runs, the host hears rcSessionStarted and the ui gets one true state.
    EXPECT_EQ(host.calls, std::vector<std::string>{"rcSessionStarted"});
    EXPECT_EQ(ui.states, std::vector<bool>{true});
    EXPECT_TRUE(session->called("startSession"));
    // With the service running, a further start is still refused while the parameters are held.
    EXPECT_FALSE(hosted->startRemoteSession());
}

TEST_F(HostedSessionTest, TheSessionGetsTheAgentsKeysAndItsInstallationId)
{
    started();
    struct Case {
        std::string key, value;
    };
    // The last four keys are expected absent, and InstallationId is the agent's, not the file's
    // from-the-file.
    const Case cases[] = {
        {"SessionId", "session-7"},     {"SessionFromUA", "1"},   {"InstallationId", "agent00001"},
        {"NoDel", "1"},                 {"Salt", "salt-1"},       {"CompanyId", "acme"},
        {"ApplicationType", "4"},       {"Premium", "1"},         {"Encrypted", "blob"},
        {"KioskMode", "0"},             {"LogLevel", "<none>"} /* an empty text is no value */,         {"ZeroTrustVaultState", "<none>"},
        {"DesktopSessionIdMatchBypass", "<none>"}, {"JingleLogLevel", "<none>"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(sessionParam(c.key), c.value) << c.key;
    // The started session's SessionId goes back into the agent's layer and into the log manager.
    EXPECT_EQ(agent.getValue("SessionId", {}), "session-7");
    EXPECT_EQ(logManager.getSessionId(), "session-7");
    // Only the permission bits are compared: the file is left readable and writable by its owner
    // alone.
    EXPECT_EQ(fixtures::fileMode(working / "params.json") & 0777, 0600u);
}

TEST_F(HostedSessionTest, HowTheServiceEndsDecidesWhatFollows)
{
    struct Case {
        AttendedStopReasonType reason;
        bool ended;     // the file, the id and the state go
        bool rebuilt;   // a new service over the same parameters
        std::vector<std::string> calls; // of the host after rcSessionStarted
    };
    const Case cases[] = {
        {AttendedStopReasonType::CustomerClose, true, false, {}},
        {AttendedStopReasonType::TechnicianClose, true, false, {}},
        {AttendedStopReasonType::ProcessCheckerInitiatedStop, false, true, {}},
        {AttendedStopReasonType::RcFailed, false, true, {}},
        {AttendedStopReasonType::DesktopSessionChangeRequest, false, false,
         {"unattendedStopRequested DesktopSessionChangeRequest"}},
        {AttendedStopReasonType::Normal, false, false, {}},
    };
    // Each case starts from a new hosted session and cleared recorders, so counts such as built
    // and host.restored belong to that case alone.
    for (auto const& c : cases) {
        SCOPED_TRACE(common::toString(c.reason));
        // The old session goes before the recorders are cleared, so nothing it does on its way out
        // lands in this case's records.
        hosted.reset();
        host.calls.clear();
        host.restored = 0;
        ui.states.clear();
        built = 0;
        makeHosted();
        started();
        // The rcSessionStarted from started() is dropped, so host.calls holds only what followed
        // the end, as the calls column expects.
        host.calls.clear();

        // Cleared so the wait below finds this case's over and out, not the previous case's.
        log.clear();
        session->finish(c.reason);
        // over and out marks the service as ended; the waits that follow let the hosted session
        // react to that end as the case expects.
        ASSERT_TRUE(runUntil([&] { return log.has("ServiceApp", "info", "over and out"); }));
        if (c.ended) {
            ASSERT_TRUE(runUntil([&] { return !hosted->isActive(); }));
        }
        if (c.rebuilt) {
            // A rebuilt service brings built to 2; the log is printed if the rebuild never comes.
            ASSERT_TRUE(runUntil([&] { return built == 2 && hosted->isRunning(); })) << fixtures::loggedText(log);
        }
        if (!c.calls.empty()) {
            ASSERT_TRUE(runUntil([&] { return host.calls.size() >= c.calls.size(); }));
        }
        // Nothing more follows.
        settle();

        EXPECT_EQ(fs::exists(working / "params.json"), !c.ended);
        EXPECT_EQ(agent.hasValue("SessionId"), !c.ended);
        EXPECT_EQ(logManager.getSessionId(), c.ended ? "" : "session-7");
        // Only an end adds a false state after the start's true; the other reasons leave the ui as
        // it was.
        EXPECT_EQ(ui.states, (c.ended ? std::vector<bool>{true, false} : std::vector<bool>{true}));
        EXPECT_EQ(hosted->isActive(), !c.ended);
        EXPECT_EQ(built, c.rebuilt ? 2 : 1);
        EXPECT_EQ(host.calls, c.calls);
        if (c.rebuilt) {
            ASSERT_TRUE(hosted->isRunning());
            EXPECT_EQ(sessionParam("SessionFromUA"), "1");
            EXPECT_TRUE(hosted->service()->isHosted());
        }
        // Every service that went gave the platform back to the agent.
        EXPECT_EQ(host.restored, c.ended || c.rebuilt ? 1 : 0);

        // The session controller hears of the end once, when the agent chooses.
        EXPECT_EQ(hosted->hasPendingRemoteControlAction(), c.ended);
        // For ended cases the first run finds the action pending and returns true; the second
        // finds nothing and returns false, so rcSessionEnded reaches the host exactly once; other
        // cases have nothing to run.
        EXPECT_EQ(hosted->runPendingRemoteControlAction(), c.ended);
        EXPECT_FALSE(hosted->runPendingRemoteControlAction());
        EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "rcSessionEnded"), c.ended ? 1 : 0);
    }
}

// An attended service may have its own session window on the same machine:
// the hosted session's window is a job of its own, and its end removes only that.
TEST_F(HostedSessionTest, TheSessionsWindowIsAJobOfItsOwn)
{
    const std::string attendedWindow = "com.brivant.remotesupport.agent.AttendedUi";
    const std::string hostedWindow = attendedWindow + ".acme";
    // Run as root, the window plist goes into the root's own Library/LaunchAgents; otherwise into
    // the running user's home, rebased under the temporary root.
    const fs::path agents = ::getuid() == 0 ? root / "Library/LaunchAgents"
                                            : root / fixtures::runningUser().home.relative_path() / "Library/LaunchAgents";
    // A plist under the attended service's own label, whose text is checked afterwards to show it
    // was neither rewritten nor removed.
    fixtures::writeFile(agents / (attendedWindow + ".plist"), "the attended service's window");
    started();
    ASSERT_NE(ipc, nullptr);
    // The fake IPC controller reports its server listening, after which the hosted service's
    // plist, under the attended label with .acme appended, appears.
    ipc->notifyObservers(&interprocess::IIpcControllerClient::onIpcServerListening, std::string("socket"));
    ASSERT_TRUE(runUntil([&] { return fs::exists(agents / (hostedWindow + ".plist")); }));

    session->finish(AttendedStopReasonType::CustomerClose);
    ASSERT_TRUE(runUntil([&] { return !hosted->isActive(); }));
    settle();
    EXPECT_FALSE(fs::exists(agents / (hostedWindow + ".plist")));
    EXPECT_EQ(fixtures::readFile(agents / (attendedWindow + ".plist")), "the attended service's window");

    std::vector<std::string> touchingAttended;
    bool hostedBootedOut = false;
    // Recorded lines are taken to start with a verb and a tab and end with the label or plist path
    // acted on; a line ending with the attended label or its plist counts as touching the attended
    // window.
    std::istringstream calls(fixtures::readFile(record));
    for (std::string line; std::getline(calls, line);) {
        if (line.ends_with("/" + attendedWindow) || line.ends_with("/" + attendedWindow + ".plist"))
            touchingAttended.push_back(line);
        hostedBootedOut = hostedBootedOut || (line.starts_with("bootout\t") && line.ends_with("/" + hostedWindow));
    }
    // The streamed front() is evaluated only when the expectation fails, that is when the vector
    // is not empty.
    EXPECT_TRUE(touchingAttended.empty()) << touchingAttended.front();
    EXPECT_TRUE(hostedBootedOut) << fixtures::readFile(record);
}

TEST_F(HostedSessionTest, OnlyATakeoverStopsTheSessionAndItEndsAfterTheStopHasReturned)
{
    started();
    // SessionChange is not a reason this stop accepts: it returns false, logs a warning, and the
    // service keeps running.
    EXPECT_FALSE(hosted->stopRemoteSession(common::UnattendedStopReason(common::UnattendedStopReasonType::SessionChange)));
    EXPECT_TRUE(log.has("HostedSession", "warning", "Not recognised stop reason."));
    EXPECT_TRUE(hosted->isRunning());

    // The session controller ends the session while the service waits for
    // its stop: the end comes only once the stop has returned.
    auto queue = scheduler->getTaskQueue("Backend");
    // Pushed on another queue so it runs while stopRemoteSession waits for the service to stop,
    // not before the call.
    queue->push([this](bool&, std::size_t) { session->finish(AttendedStopReasonType::ForcedSessionTakeover); });
    EXPECT_TRUE(hosted->stopRemoteSession(
        common::UnattendedStopReason(common::UnattendedStopReasonType::ForcedSessionTakeover)));
    // The session controller's stop is recorded with the reason's integer value.
    EXPECT_TRUE(session->called("stopSession " + std::to_string(static_cast<int>(AttendedStopReasonType::ForcedSessionTakeover))));
    // The end comes afterwards: the params file is removed and the ui gets its false state.
    ASSERT_TRUE(runUntil([&] { return !hosted->isActive(); }));
    EXPECT_FALSE(fs::exists(working / "params.json"));
    EXPECT_EQ(ui.states, (std::vector<bool>{true, false}));
}

TEST_F(HostedSessionTest, OnceTheAgentStopsNoServiceIsBuiltAgain)
{
    // A stop whose reason is not final makes the service ask for a restart;
    // while the agent stops, none follows, and the parameters stay for the
    // agent's next start.
    started();
    auto queue = scheduler->getTaskQueue("Backend");
    // SignOut is finished from a task that runs during stopService, a stop whose reason does not
    // end the session for good.
    queue->push([this](bool&, std::size_t) { session->finish(AttendedStopReasonType::SignOut); });
    int done = 0;
    service::ServiceApplication const* serviceAtDone = nullptr;
    // The callback runs before stopService returns and while the service still exists: done is 1
    // and serviceAtDone is set right after the call.
    EXPECT_TRUE(hosted->stopService(common::AttendedStopReason(AttendedStopReasonType::SignOut), [&] {
        ++done;
        serviceAtDone = hosted->service();
    }));
    EXPECT_EQ(done, 1);
    EXPECT_NE(serviceAtDone, nullptr);
    EXPECT_TRUE(session->called("stopSession " + std::to_string(static_cast<int>(AttendedStopReasonType::SignOut))));
    ASSERT_TRUE(runUntil([&] { return log.has("HostedSession", "info", "The agent is stopping, the session is not restarted."); }))
        << fixtures::loggedText(log);
    settle();
    // No restart follows: still one service, the file kept, the session active.
    EXPECT_EQ(built, 1);
    EXPECT_TRUE(fs::exists(working / "params.json"));
    EXPECT_TRUE(hosted->isActive());

    // Nor does a new session or the remote control's own start build one.
    EXPECT_FALSE(hosted->startRemoteSession());
    hosted->startRemoteControl();
    settle();
    EXPECT_EQ(built, 1);
}

TEST_F(HostedSessionTest, AnEndDuringTheAgentsStopComesAfterTheStopHasReturned)
{
    // The service closes for good inside the stop: its end (which releases
    // it) waits until the stop has returned, and then cleans up as always.
    started();
    auto queue = scheduler->getTaskQueue("Backend");
    // CustomerClose inside the stop ends the session for good, yet the callback still finds the
    // service running because that end waits for stopService to return.
    queue->push([this](bool&, std::size_t) { session->finish(AttendedStopReasonType::CustomerClose); });
    int done = 0;
    EXPECT_TRUE(hosted->stopService(common::AttendedStopReason(AttendedStopReasonType::CustomerClose), [&] {
        ++done;
        EXPECT_TRUE(hosted->isRunning());
    }));
    EXPECT_EQ(done, 1);
    ASSERT_TRUE(runUntil([&] { return !hosted->isActive(); }));
    EXPECT_FALSE(fs::exists(working / "params.json"));
    // The final close does not rebuild.
    EXPECT_EQ(built, 1);
}

TEST_F(HostedSessionTest, AServiceReleasedForAnotherDesktopSessionIsNotStopped)
{
    started();
    log.clear();
    // Releasing without a stop: the service stops running without logging its quit and the
    // platform goes back to the host once; since nothing ended, nothing is rebuilt and the params
    // file stays.
    hosted->releaseServiceUnstopped();
    EXPECT_FALSE(hosted->isRunning());
    EXPECT_FALSE(log.has("ServiceApp", "info", "Quit with reason:"));
    EXPECT_EQ(host.restored, 1);
    settle();
    EXPECT_EQ(built, 1);
    EXPECT_TRUE(fs::exists(working / "params.json"));
}

TEST_F(HostedSessionTest, TheServiceReachesTheRemoteControlProcessThroughTheAgentAndBack)
{
    started();
    // The diagnostic chat command leaves the service through the host as a DiagCommand from
    // Attended to RemoteControl, in the recorder's from>to type form.
    session->notify(&service::ISessionControllerClient::onSessionControllerChatMessageReceived,
                    std::string("/diag use_screen_server"), false);
    EXPECT_EQ(host.forwarded, std::vector<std::string>{"Attended>RemoteControl DiagCommand"});

    // A serialized WallpaperToggleResult of false reaches the service, which hands it to its
    // session controller as result 0.
    hosted->processRemoteControlMessage(
        interprocess::ipcmessages::IpcMessage(interprocess::ipcmessages::WallpaperToggleResult{false}).ToString());
    EXPECT_TRUE(session->called("wallpaperToggleRequestResult 0")) << "the service handles what the process sent";
}

TEST_F(HostedSessionTest, TheRemoteControlsOwnStartCopiesOnlyItsTwoKeys)
{
    hosted->startRemoteControl();
    EXPECT_FALSE(hosted->isActive()) << "no file, no session";

    // Of the agent's keys, only WtsStartingSessionId and Encrypted are expected from this start;
    // CompanyId, which startRemoteSession passes on, stays absent.
    agent.setValue("WtsStartingSessionId", "3", false);
    writeSessionParams();
    hosted->startRemoteControl();
    ASSERT_TRUE(runUntil([&] { return hosted->isRunning(); }));
    EXPECT_EQ(sessionParam("WtsStartingSessionId"), "3");
    EXPECT_EQ(sessionParam("Encrypted"), "blob");
    EXPECT_EQ(sessionParam("CompanyId"), "<none>");
    EXPECT_EQ(sessionParam("SessionFromUA"), "1");
}

TEST_F(HostedSessionTest, AServiceThatWentLeavesTheProxyPromptsToNobodyItLeftBehind)
{
    // This agent puts no handler of its own back: a proxy challenge after the
    // session must find none, not one of the service that is gone.
    started();
    session->finish(AttendedStopReasonType::CustomerClose);
    ASSERT_TRUE(runUntil([&] { return !hosted->isActive(); }));
    EXPECT_EQ(host.restored, 1);

    // A proxy credential challenge raised through the platform after the session ended; the
    // QtPlatform warning shows it found no ui to ask.
    testing::ProxyChallenge proxy(*platform, *scheduler);
    proxy.challenge([] { return false; });
    EXPECT_TRUE(log.has("QtPlatform", "warning", "Cannot call the ui for proxy credentials")) << fixtures::loggedText(log);
}

} // namespace
} // namespace corvale::unattended
