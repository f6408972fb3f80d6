// The service application over a recording session controller and a fake
// interprocess server, in a temporary system root with a launchctl that
// records: how it ends for each stop reason in its own process and hosted,
// the fatal-error counter, the media texts held until remote control runs,
// the senders it accepts, the permission answer and the switch to service
// mode.
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "common/events/event_bus.h"
#include "common/events/events.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/console_user.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "interprocess/messages/senders.h"
#include "map_layer.h"
#include "osapi/authorization.h"
#include "osapi/console_user.h"
#include "service-runtime/params/params.h"
#include "service-runtime/settings/build_settings.h"
#include "service/application/service_application.h"
#include "fake_session_controller.h"
#include "reboot_fakes.h"
#include "recording_scheduler.h"
#include "session_controller_fakes.h"

namespace corvale::service {
namespace {

namespace fs = std::filesystem;
namespace ipc = interprocess::ipcmessages;
using namespace std::chrono_literals;
using common::ApplicationType;
using common::AttendedStopReasonType;

using servicetest::RecordingScheduler;

// Stands in for the agent that a hosted service reports to. Each call is recorded as one string,
// so a test can check the whole sequence of calls with a single vector comparison.
class RecordingDelegate final : public IServiceApplicationDelegate {
public:
    void applicationQuit() override { calls.push_back("applicationQuit"); }
    void applicationRestartNeeded() override { calls.push_back("applicationRestartNeeded"); }
    // The text is parsed back into a message only to keep its name. A forward is recorded as
    // "<from>><to> <name>", and tests compare it by that name rather than by payload.
    void forwardMessage(ApplicationType from, ApplicationType to, std::string const& text) override
    {
        forwarded.push_back(common::ToString(from) + ">" + common::ToString(to) + " " +
                            std::string(ipc::messageName(ipc::IpcMessage::FromString(text))));
    }
    // The reason's type follows the call name after a space, as in "unattendedStopRequested
    // DesktopSessionChangeRequest". This lets the hosted-stop table name the expected call in one
    // string.
    void unattendedStopRequested(common::AttendedStopReason const& reason) override
    {
        calls.push_back("unattendedStopRequested " + common::toString(reason.type()));
    }

    // Every delegate call in arrival order; the forwarded messages are kept apart in `forwarded`.
    std::vector<std::string> calls;
    std::vector<std::string> forwarded;
};

// Builds each ServiceApplication in a temporary root. It uses a manual clock, a scheduler that
// records quit codes and a writable parameter layer. The factories in `make` hand in fakes and
// keep raw pointers to them, so tests can drive the session and the interprocess server from
// outside.
class ServiceApplicationTest : public ::testing::Test {
protected:
    // The parameter layer is moved into `params`, which owns it from then on. `store` keeps a raw
    // pointer so loops can remove keys between cases. The LaunchAgents folder exists up front so
    // agent files have somewhere to go.
    ServiceApplicationTest()
    {
        // The console user is this user; its agents go to its own folder
        // (or to the all-users folder when the tests run as root).
        fixtures::seatAtConsole(root.path(), fixtures::runningUser());
        fs::create_directories(root / "Library/LaunchAgents");
        auto layer = MapLayer::make(common::IParams::AccessLevel::ReadWrite);
        store = layer.get();
        params.addLayer(std::move(layer), 2, false);
    }

    // Drops the application at the start of teardown, before any member it refers to (params,
    // scheduler, buses, fakes, machine record) is destroyed.
    ~ServiceApplicationTest() override { app.reset(); }

    // Values are written into the shared parameters and are never cleared by `make`. Keys from an
    // earlier case stay unless a test removes them through `store`. Each call builds a new
    // application, and the factories repoint `ipcFake` and `session` at its new fakes.
    void make(std::map<std::string, std::string> values = {{"SessionId", "session-1"},
                                                           {"WebsocketUrl", "wss://backend.example/ws"}})
    {
        for (auto const& [key, value] : values)
            params.setValue(key, value, false);
        ServiceApplication::Options options;
        options.eventBus = &bus;
        // The application owns the fake; the fixture keeps only a pointer, valid while `app`
        // lives.
        options.ipc = [this] {
            auto fake = std::make_unique<servicetest::FakeIpcController>();
            ipcFake = fake.get();
            return fake;
        };
        // Without a network platform there is no real file manager.
        options.fileManager = [] { return std::make_unique<servicetest::FakeFileManager>(); };
        // The three factory arguments are ignored; every session controller is a fake whose calls
        // are recorded as strings.
        options.sessionController = [this](auto, auto&, auto&) {
            auto fake = std::make_unique<servicetest::FakeSessionController>();
            session = fake.get();
            return fake;
        };
        // The elevation stub counts its calls and returns `elevationResult`. It hands back a
        // read-only stream over `elevationOutput` as the tool's output. That string is kept at
        // least one character long, because an empty one would give fmemopen a zero size.
        options.elevation = [this](std::string const&, std::string const&, fs::path const&, FILE** output) {
            ++elevations;
            *output = ::fmemopen(elevationOutput.data(), elevationOutput.size(), "r");
            return elevationResult;
        };
        // The machine is never restarted, nor a browser started, by a test.
        options.rebootController = [this](ISessionController& sessionController, interprocess::IIpcController& ipc) {
            return std::make_unique<RebootControllerLinux>(
                sessionController, ipc, std::make_unique<common::RebootParams>(params),
                common::ILogger::create("RebootController"), bus, std::make_unique<servicetest::RecordingRestart>(machine),
                std::make_unique<servicetest::RecordingOpener>(machine));
        };
        // Construction alone does not start the session; tests call `init` afterwards, and some
        // check parameters in between.
        app = std::make_unique<ServiceApplication>(std::vector<std::string>{"HelmoraRemoteSupport"}, recording, params,
                                                   nullptr, nullptr, nullptr, std::move(options));
    }

    // Runs scheduled tasks while the manual clock is short of now plus `duration`. The default of
    // 300ms is enough for the follow-up work of one delivery or one session end.
    void settle(std::chrono::milliseconds duration = 300ms)
    {
        const auto until = clock->now() + duration;
        scheduler->runTasksUntil([&] { return clock->now() < until; });
    }

    // The messages the server was asked to send to `role`, by name.
    std::vector<std::string> sentTo(ApplicationType role) const
    {
        std::vector<std::string> names;
        // Walks the fake server's sent list in order, so the result keeps the send order. Messages
        // to other roles are skipped. `make` must have run and the server must have been created,
        // or `ipcFake` is null.
        for (auto const& [to, text] : ipcFake->sent)
            if (to == role)
                names.emplace_back(ipc::messageName(ipc::IpcMessage::FromString(text)));
        return names;
    }
    // Same filter as `sentTo`, but it keeps the parsed messages so tests can read fields such as
    // `finalQuit` or `sessionId`.
    std::vector<ipc::IpcMessage> messagesTo(ApplicationType role) const
    {
        std::vector<ipc::IpcMessage> messages;
        for (auto const& [to, text] : ipcFake->sent)
            if (to == role)
                messages.push_back(ipc::IpcMessage::FromString(text));
        return messages;
    }
    // Serializes the message and hands it to the fake server as if it came from `from`. It then
    // settles, so the handling has finished before the test asserts.
    void deliver(ApplicationType from, ipc::IpcMessage const& message)
    {
        ipcFake->deliver(from, message.ToString());
        settle();
    }

    // The launchd agents launchctl was told to unload.
    std::vector<std::string> agentsBootedOut() const
    {
        // Returns an empty list when launchctl never wrote a record.
        std::vector<std::string> agents;
        if (!fs::exists(record))
            return agents;
        std::istringstream lines(fixtures::readFile(record));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("bootout\t", 0) == 0)
                agents.push_back(line.substr(line.rfind('.') + 1));
        return agents;
    }

    // Absent keys read as "", which the tables use for "not set".
    std::string param(std::string const& key) const { return params.getValue(key, ""); }

    fixtures::TempDir root;
    // These environment values point the code at the temporary root, the recording launchctl and
    // its record file. They are declared before `app`, so they are in place when it is built.
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    const fs::path record = root / "launchctl.record";
    fixtures::ScopedEnv launchctlEnv{"HELMORA_LAUNCHCTL", LAUNCHCTL_RECORDER_PATH};
    fixtures::ScopedEnv recordEnv{"HELMORA_LAUNCHCTL_RECORD", record.string()};
    fixtures::LogCapture log;
    // Shared with the scheduler so that `settle` measures time on the clock the tasks run by.
    std::shared_ptr<common::ManualTaskClock> clock = std::make_shared<common::ManualTaskClock>();
    common::events::EventBus bus;
    // The scheduler gets its own bus, apart from the one handed to the application.
    common::events::EventBus schedulerBus;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        10ms, common::SessionId(), common::ILogger::create("TaskScheduler"),
        {.clock = clock, .desktopSession = std::make_shared<servicetest::FakeDesktopSession>(), .eventBus = &schedulerBus});
    // Wraps the scheduler and keeps the exit codes it was asked to quit with, in `quitCodes`.
    RecordingScheduler recording{*scheduler};
    common::Params params;
    MapLayer* store = nullptr;
    // Knobs for the elevation stub: its output text, its return value and a count of calls.
    std::string elevationOutput = " ";
    int elevationResult = 0;
    int elevations = 0;
    // Both point into the current `app`, so they dangle after `app.reset()` until the next `make`.
    servicetest::FakeIpcController* ipcFake = nullptr;
    servicetest::FakeSessionController* session = nullptr;
    // Restarts and opened links requested through the reboot controller; reset with `machine =
    // {}`.
    servicetest::MachineRecord machine;
    RecordingDelegate delegate;
    std::unique_ptr<ServiceApplication> app;
};

// The AttendedUi agent is registered only after the server reports it is listening. This is why
// the record file is checked after `reportListening`.
TEST_F(ServiceApplicationTest, InitStartsTheServerAndAKnownSession)
{
    make();
    ASSERT_TRUE(app->init());
    EXPECT_TRUE(session->called("startSession"));
    // The session window's agent is registered once the server listens.
    ipcFake->reportListening();
    settle();
    EXPECT_TRUE(fs::exists(root / "launchctl.record"));
    EXPECT_NE(fixtures::readFile(record).find("com.brivant.remotesupport.agent.AttendedUi.plist"), std::string::npos);
}

TEST_F(ServiceApplicationTest, InitWithoutSessionOrPinFails)
{
    // With no SessionId and no pin, init fails and the window is told to quit exactly once.
    make({});
    EXPECT_FALSE(app->init());
    EXPECT_EQ(sentTo(ApplicationType::AttendedUi), std::vector<std::string>{"QuitRequest"});
}

TEST_F(ServiceApplicationTest, EndingInItsOwnProcessFollowsTheReason)
{
    struct Case {
        AttendedStopReasonType reason;
        std::vector<std::string> agentsRemoved;
        bool uninstall;
        bool cleanup;
    };
    // Closing by customer or technician removes both agents, uninstalls and cleans up. Normal and
    // TestSessionRestart remove nothing. RestartAsService removes only the AttendedUi agent and
    // uninstalls without cleanup.
    const Case cases[] = {
        {AttendedStopReasonType::CustomerClose, {"AttendedUi", "RemoteControl"}, true, true},
        {AttendedStopReasonType::TechnicianClose, {"AttendedUi", "RemoteControl"}, true, true},
        {AttendedStopReasonType::Normal, {}, false, false},
        {AttendedStopReasonType::TestSessionRestart, {}, false, false},
        {AttendedStopReasonType::RestartAsService, {"AttendedUi"}, true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(common::toString(c.reason));
        // The record file, the SessionEnded key and the quit codes outlive each iteration, so each
        // is reset before the next application is built.
        fs::remove(record);
        store->removeValue("SessionEnded");
        recording.quitCodes.clear();
        make();
        ASSERT_TRUE(app->init());
        session->finish(c.reason);
        settle();

        // In its own process, each reason ends the scheduler once with exit code 0.
        EXPECT_EQ(recording.quitCodes, std::vector<int>{0});
        auto const quit = messagesTo(ApplicationType::AttendedUi);
        ASSERT_EQ(quit.size(), 1u);
        ASSERT_NE(quit[0].get<ipc::QuitRequest>(), nullptr);
        // Each reason sends the window exactly one QuitRequest, and it is the final one.
        EXPECT_TRUE(quit[0].get<ipc::QuitRequest>()->finalQuit);
        EXPECT_EQ(sentTo(ApplicationType::RemoteControl), std::vector<std::string>{"StopRemoteControl"});
        EXPECT_EQ(agentsBootedOut(), c.agentsRemoved);
        EXPECT_EQ(app->uninstallNeeded(), c.uninstall);
        EXPECT_EQ(app->cleanupNeeded(), c.cleanup);
        // SessionEnded is written as "1" exactly for the reasons that clean up.
        EXPECT_EQ(param("SessionEnded"), c.cleanup ? "1" : "");
        EXPECT_TRUE(log.has("ServiceApp", "info", "over and out"));
        app.reset();
    }
}

// Agents must be unloaded from the domain they were registered in, not from the console user at
// the end.
TEST_F(ServiceApplicationTest, TheEndRemovesTheAgentsFromTheDomainsTheyWereRegisteredIn)
{
    const auto seated = fixtures::consoleUserForTests().account;
    fixtures::seatAtConsole(root.path(), fixtures::consoleUserForTests());
    make();
    ASSERT_TRUE(app->init());
    ipcFake->reportListening(); // the session window's agent, for the console user
    // A second, distinct user one uid above the seated one.
    const std::uint32_t other = seated.uid + 1;
    // Console changes to the seated user, to root and to a second user. The expectation below
    // holds a RemoteControl bootout only for the two real users.
    for (auto const& user : {common::util::MacConsoleUser{seated.name, seated.uid, seated.gid},
                             common::util::MacConsoleUser{"root", 0, 0}, // no user's session: nothing registered
                             common::util::MacConsoleUser{"bea", other, other}})
        bus.post(std::make_shared<common::events::MacConsoleUserChangedEvent>(user));
    settle();
    // The console user rewrites the session file: it is no longer believed,
    // and nobody is at the console.
    fs::permissions(fixtures::desktopSessionFile(root.path()), fs::perms::others_write, fs::perm_options::add);
    // After the session file turns world-writable, the active user reads as uid 0. The end
    // therefore cannot rely on who is at the console.
    ASSERT_EQ(common::util::GetActiveUser().uid, 0u);
    // Only the bootouts of the end itself are read below.
    fs::remove(record);

    session->finish(AttendedStopReasonType::CustomerClose);
    settle();
    std::vector<std::string> removed;
    std::istringstream lines(fs::exists(record) ? fixtures::readFile(record) : std::string());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("bootout\t", 0) == 0)
            removed.push_back(line.substr(std::string("bootout\t").size()));
    const std::string label = "com.brivant.remotesupport.agent.";
    const auto gui = [](std::uint32_t uid) { return "gui/" + std::to_string(uid) + "/"; };
    // The AttendedUi agent comes out of the seated user's domain, then RemoteControl from both
    // users in ascending uid. With uids 501 and 502 that gives gui/501 AttendedUi, gui/501
    // RemoteControl, gui/502 RemoteControl. Root appears nowhere.
    std::vector<std::string> expected = {gui(seated.uid) + label + "AttendedUi",
                                         gui(std::min(seated.uid, other)) + label + "RemoteControl",
                                         gui(std::max(seated.uid, other)) + label + "RemoteControl"};
    EXPECT_EQ(removed, expected);
    // The end must not log "Programmer error" while unloading for users no longer seated.
    EXPECT_EQ(fixtures::loggedText(log).find("Programmer error"), std::string::npos);
}

// SessionFromUA marks the service as hosted. Its end goes to the delegate, and the scheduler is
// left running.
TEST_F(ServiceApplicationTest, AHostedServiceReportsToItsAgentAndNeverQuitsTheScheduler)
{
    struct Case {
        AttendedStopReasonType reason;
        std::string call;
    };
    const Case cases[] = {
        {AttendedStopReasonType::SignOut, "applicationRestartNeeded"},
        {AttendedStopReasonType::CustomerClose, "applicationQuit"},
        {AttendedStopReasonType::DesktopSessionChangeRequest, "unattendedStopRequested DesktopSessionChangeRequest"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(common::toString(c.reason));
        fs::remove(record);
        // A fresh delegate per case, so `calls` holds only this case's call.
        delegate = {};
        make({{"SessionId", "session-1"}, {"WebsocketUrl", "wss://backend.example/ws"}, {"SessionFromUA", "1"}});
        // Hosting is already known after construction, before `init`.
        ASSERT_TRUE(app->isHosted());
        app->setDelegate(&delegate);
        ASSERT_TRUE(app->init());
        session->finish(c.reason);
        settle();

        EXPECT_EQ(delegate.calls, std::vector<std::string>{c.call});
        // Hosted, StopRemoteControl is handed to the delegate to forward and never sent directly
        // to RemoteControl.
        EXPECT_EQ(delegate.forwarded, std::vector<std::string>{"Attended>RemoteControl StopRemoteControl"});
        EXPECT_TRUE(sentTo(ApplicationType::RemoteControl).empty());
        EXPECT_EQ(agentsBootedOut(), std::vector<std::string>{"AttendedUi"});
        EXPECT_TRUE(recording.quitCodes.empty());
        EXPECT_FALSE(app->cleanupNeeded());
        app.reset();
    }
}

// RestartedAfterFatalError counts fatal errors and is compared with MaxFatalErrorCount.
TEST_F(ServiceApplicationTest, TheFatalErrorCounterTurnsARestartIntoAStopAtItsLimit)
{
    using Type = ipc::FatalError::Type;
    using Action = ipc::FatalError::RequiredAction;
    struct Case {
        const char* name;
        std::map<std::string, std::string> values;
        ipc::FatalError error;
        std::string count;        // "RestartedAfterFatalError" afterwards
        std::string toController; // the call the session controller got, "" for none
        bool reset;               // the media connection is reset
    };
    // Builds a FatalError; `component` is cast from an int so a case can name a value with no
    // enumerator.
    const auto error = [](Type type, Action action, int component = 0) {
        ipc::FatalError e;
        e.type = type;
        e.requiredAction = action;
        e.component = static_cast<ipc::FatalError::Component>(component);
        return e;
    };
    // The 1/0 case shows the count goes up before the check: 1 becomes 2 and meets a limit of 2,
    // so the action passed rises from 1 to 2. Without MaxFatalErrorCount, 13→14 still passes 1 and
    // 14→15 passes 2. A Nothing action leaves the count at 3 and passes 0. An unknown component
    // counts up from unset to "1" and resets the media connection instead of reaching the
    // controller.
    const Case cases[] = {
        {"the limit reached", {{"MaxFatalErrorCount", "2"}, {"RestartedAfterFatalError", "1"}},
         error(Type::DataChannelConnectionLost, Action::Restart), "2", "onFatalErrorOccured 2", false},
        {"below the default limit", {{"RestartedAfterFatalError", "13"}},
         error(Type::DataChannelInitFailed, Action::Restart), "14", "onFatalErrorOccured 1", false},
        {"the default limit reached", {{"RestartedAfterFatalError", "14"}},
         error(Type::DataChannelInitFailed, Action::Restart), "15", "onFatalErrorOccured 2", false},
        {"nothing to do", {{"RestartedAfterFatalError", "3"}}, error(Type::InitFailed, Action::Nothing), "3",
         "onFatalErrorOccured 0", false},
        {"an unknown component", {}, error(Type::MediaSessionFailure, Action::Restart, 1), "1", "", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Counters persist in the shared store, so they are removed before the case's own values
        // go in.
        store->removeValue("MaxFatalErrorCount");
        store->removeValue("RestartedAfterFatalError");
        auto values = c.values;
        // Adds the session keys; merge keeps an existing entry in `values` when a key clashes.
        values.merge(std::map<std::string, std::string>{{"SessionId", "s"}, {"WebsocketUrl", "wss://b.example/ws"}});
        make(values);
        ASSERT_TRUE(app->init());
        deliver(ApplicationType::RemoteControl, ipc::IpcMessage(c.error));

        EXPECT_EQ(param("RestartedAfterFatalError"), c.count);
        // Init makes other controller calls, so only the fatal-error calls are compared.
        std::vector<std::string> fatal;
        for (auto const& call : session->calls)
            if (call.rfind("onFatalErrorOccured", 0) == 0)
                fatal.push_back(call);
        EXPECT_EQ(fatal, c.toController.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.toController});
        EXPECT_EQ(session->called("requestSendResetMediaConnection"), c.reset);
        app.reset();
    }
}

TEST_F(ServiceApplicationTest, MediaTextsWaitUntilRemoteControlHasStarted)
{
    make();
    ASSERT_TRUE(app->init());
    // Acceptance sends one StartRemoteControlRequest carrying the session's id.
    session->notify(&ISessionControllerClient::onSessionControllerSessionAccepted, std::set<ISessionControllerClient::Feature>{});
    settle();
    auto const start = messagesTo(ApplicationType::RemoteControl);
    ASSERT_EQ(start.size(), 1u);
    ASSERT_NE(start[0].get<ipc::StartRemoteControlRequest>(), nullptr);
    EXPECT_EQ(start[0].get<ipc::StartRemoteControlRequest>()->sessionId, "session-1");

    // Until RemoteControl answers, offers are held, and the only message it has received is the
    // start request.
    for (auto const* text : {"offer-1", "offer-2"})
        session->notify(&ISessionControllerClient::onSessionControllerMediaMessageReceived, std::string(text));
    EXPECT_EQ(sentTo(ApplicationType::RemoteControl).size(), 1u);
    EXPECT_EQ(app->pendingMediaMessages(), 2u);

    // The start answered by anyone but the remote-control process changes nothing.
    deliver(ApplicationType::AttendedUi, ipc::IpcMessage(ipc::StartRemoteControlResponse{}));
    EXPECT_EQ(app->rcStartState(), ServiceApplication::RcStartState::Starting);

    // The real answer flushes both held offers in order, so offer-3 arrives after them and nothing
    // stays pending.
    deliver(ApplicationType::RemoteControl, ipc::IpcMessage(ipc::StartRemoteControlResponse{}));
    session->notify(&ISessionControllerClient::onSessionControllerMediaMessageReceived, std::string("offer-3"));
    std::vector<std::string> offers;
    for (auto const& message : messagesTo(ApplicationType::RemoteControl))
        if (auto const* offer = message.get<ipc::MediaOffer>())
            offers.push_back(offer->message);
    EXPECT_EQ(offers, (std::vector<std::string>{"offer-1", "offer-2", "offer-3"}));
    EXPECT_EQ(app->pendingMediaMessages(), 0u);

    // The answer goes to the backend.
    deliver(ApplicationType::RemoteControl, ipc::IpcMessage(ipc::MediaAnswer{"answer-1"}));
    EXPECT_TRUE(session->called("requestSendMediaMessage answer-1"));
}

// The held queue keeps the newest texts. With five beyond the limit, offers "0" to "4" are dropped
// and the flush starts at "5".
TEST_F(ServiceApplicationTest, HeldMediaTextsAreBounded)
{
    make();
    ASSERT_TRUE(app->init());
    const std::size_t extra = 5;
    // sendMediaMessage takes a serialized message, so each offer is turned into text first.
    for (std::size_t i = 0; i < ServiceApplication::kMaxPendingMediaMessages + extra; ++i)
        app->sendMediaMessage(ipc::IpcMessage(ipc::MediaOffer{std::to_string(i)}).ToString());
    EXPECT_EQ(app->pendingMediaMessages(), ServiceApplication::kMaxPendingMediaMessages);

    session->notify(&ISessionControllerClient::onSessionControllerSessionAccepted, std::set<ISessionControllerClient::Feature>{});
    settle();
    deliver(ApplicationType::RemoteControl, ipc::IpcMessage(ipc::StartRemoteControlResponse{}));
    std::vector<std::string> offers;
    for (auto const& message : messagesTo(ApplicationType::RemoteControl))
        if (auto const* offer = message.get<ipc::MediaOffer>())
            offers.push_back(offer->message);
    ASSERT_EQ(offers.size(), ServiceApplication::kMaxPendingMediaMessages);
    EXPECT_EQ(offers.front(), std::to_string(extra)); // the oldest went first
}

TEST_F(ServiceApplicationTest, MessagesAreTakenOnlyFromTheirSenders)
{
    struct Case {
        const char* name;
        ApplicationType from;
        ipc::IpcMessage message;
        std::string call; // "" when the message must be refused
    };
    // Each message is taken only from its expected sender. MediaAnswer and UACPresence come from
    // RemoteControl, clipboard and the unattended answer from the window, and QuitRequest from the
    // Unattended agent. Any other sender, including an unknown one, is refused.
    const Case cases[] = {
        {"answer from rc", ApplicationType::RemoteControl, ipc::IpcMessage(ipc::MediaAnswer{"a"}),
         "requestSendMediaMessage a"},
        {"answer from the window", ApplicationType::AttendedUi, ipc::IpcMessage(ipc::MediaAnswer{"a"}), ""},
        {"answer from an unknown peer", ApplicationType::None, ipc::IpcMessage(ipc::MediaAnswer{"a"}), ""},
        {"clipboard from the window", ApplicationType::AttendedUi, ipc::IpcMessage(ipc::ClipboardChanged{{"t"}}),
         "onClipboardTextChanged t"},
        {"clipboard from rc", ApplicationType::RemoteControl, ipc::IpcMessage(ipc::ClipboardChanged{{"t"}}), ""},
        {"unattended answer", ApplicationType::AttendedUi, ipc::IpcMessage(ipc::UnattendedPermissionResponse{true}),
         "requestInstallUnattended 1"},
        {"input fail from the window", ApplicationType::AttendedUi,
         ipc::IpcMessage(ipc::InputFailStateResponse{true}), ""},
        {"uac from rc", ApplicationType::RemoteControl, ipc::IpcMessage(ipc::UACPresence{true}), "onUACPresence 1"},
        {"quit from the agent", ApplicationType::Unattended, ipc::IpcMessage(ipc::QuitRequest{}), "stopSession 13"},
        {"quit from the window", ApplicationType::AttendedUi, ipc::IpcMessage(ipc::QuitRequest{}), ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        ASSERT_TRUE(app->init());
        // Calls made during init are cleared, so only the delivered message's effect remains.
        session->calls.clear();
        deliver(c.from, c.message);
        EXPECT_EQ(session->calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
        // A refusal, and only a refusal, logs a "Refused" warning.
        EXPECT_EQ(log.has("ServiceApp", "warning", "Refused"), c.call.empty());
        app.reset();
        log.clear();
    }
}

// Two hundred refusals of two kinds yield one warning per kind. A peer repeating a refused message
// cannot flood the log.
TEST_F(ServiceApplicationTest, APeerThatRepeatsWhatIsRefusedIsLoggedOnceInAWhile)
{
    make();
    ASSERT_TRUE(app->init());
    for (int i = 0; i < 100; ++i) {
        deliver(ApplicationType::AttendedUi, ipc::IpcMessage(ipc::MediaAnswer{"a"}));
        // The parameter name carries a newline, so a forged second log line would appear if it
        // were written raw.
        deliver(ApplicationType::RemoteControl, ipc::IpcMessage(ipc::SetParameter{"WebsiteUrl\nforged", "x", false}));
    }
    EXPECT_EQ(log.count("ServiceApp", "warning", "Refused MediaAnswer from AttendedUi"), 1u);
    // Another refusal is its own line; the peer's text in it is escaped.
    EXPECT_EQ(log.count("ServiceApp", "warning", "Refused to set the parameter WebsiteUrl\\x0aforged"), 1u);
    EXPECT_FALSE(log.has("ServiceApp", "warning", "WebsiteUrl\nforged"));
}

// RemoteControl may set VideoSettings but not WebsiteUrl. The window may not set DesktopBackground
// either.
TEST_F(ServiceApplicationTest, TheRemoteControlProcessSetsOnlyItsOwnParameters)
{
    make();
    ASSERT_TRUE(app->init());
    deliver(ApplicationType::RemoteControl, ipc::IpcMessage(ipc::SetParameter{"VideoSettings", "{\"fps\":5}", false}));
    deliver(ApplicationType::RemoteControl, ipc::IpcMessage(ipc::SetParameter{"WebsiteUrl", "https://evil.example", false}));
    deliver(ApplicationType::AttendedUi, ipc::IpcMessage(ipc::SetParameter{"DesktopBackground", "x", false}));
    EXPECT_EQ(param("VideoSettings"), "{\"fps\":5}");
    EXPECT_EQ(param("WebsiteUrl"), "");
    EXPECT_EQ(param("DesktopBackground"), "");
    EXPECT_TRUE(log.has("ServiceApp", "warning", "Refused to set the parameter WebsiteUrl"));
}

TEST_F(ServiceApplicationTest, AnAutoAcceptedPromptLocksTheWorkstationFirst)
{
    make();
    ASSERT_TRUE(app->init());
    // The first answer is held; the window is asked to lock the workstation, and no permission
    // result goes out yet.
    deliver(ApplicationType::AttendedUi, ipc::IpcMessage(ipc::RemoteControlPermissionResponse{false, true}));
    EXPECT_EQ(sentTo(ApplicationType::AttendedUi).back(), "LockWorkstationRequest");
    EXPECT_FALSE(session->called("sendRemoteControlPermissionResult 0 1"));
    // Once the lock answer arrives, the backend receives "1 0" rather than the answer's own "0 1".
    deliver(ApplicationType::AttendedUi, ipc::IpcMessage(ipc::LockWorkstationResponse{false}));
    EXPECT_TRUE(session->called("sendRemoteControlPermissionResult 1 0"));

    // At a locked console the answer goes to the backend at once.
    session->logonState = common::util::LogonState::Lock;
    deliver(ApplicationType::AttendedUi, ipc::IpcMessage(ipc::RemoteControlPermissionResponse{false, true}));
    EXPECT_TRUE(session->called("sendRemoteControlPermissionResult 0 1"));
}

TEST_F(ServiceApplicationTest, ServiceModeIsReportedStartedOnlyWhenTheRegistrationSucceeded)
{
    struct Case {
        const char* name;
        std::string service;
        int result;
        std::string output;
        std::string status;
        int elevations;
    };
    // Service=1 skips elevation and reports AlreadyElevated. A denied authorization fails. The
    // tool's output must hold an exit-code tag of 0 to count as started; a code of 5 or no tag
    // fails.
    const Case cases[] = {
        {"already a daemon", "1", 0, "", "AlreadyElevated", 0},
        {"denied", "", osapi::kAuthorizationDenied, "", "ElevationFailed", 1},
        {"registered", "", 0, "[12:00] starting\n\n42 lines\nok\n<exitcode>0</exitcode>\nafter\n", "ElevationStarted", 1},
        {"registration failed", "", 0, "<exitcode>5</exitcode>\n", "ElevationFailed", 1},
        {"no exit code", "", 0, "ok\n", "ElevationFailed", 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        elevations = 0;
        elevationResult = c.result;
        // Empty output is replaced by one space so the stub never opens a zero-sized stream.
        elevationOutput = c.output.empty() ? " " : c.output;
        store->removeValue("Service");
        auto values = std::map<std::string, std::string>{{"SessionId", "s"}, {"WebsocketUrl", "wss://b.example/ws"},
                                                         {"RegisteredProcess", "1"}};
        // Service is set only for the daemon case, since the store removes it before each case.
        if (!c.service.empty())
            values["Service"] = c.service;
        make(values);
        ASSERT_TRUE(app->init());
        session->notify(&ISessionControllerClient::onSessionControllerServiceModeRequestReceived, std::string("admin"),
                        std::string("secret"));
        settle();
        EXPECT_EQ(elevations, c.elevations);
        EXPECT_TRUE(session->called("requestSendServiceStatus " + c.status));
        // On success, "ok" is logged as output while the bracketed line and the line after the tag
        // are not. The RemoteControl agent is unloaded.
        if (c.status == "ElevationStarted") {
            EXPECT_TRUE(log.has("ServiceApp", "info", "Output: ok"));
            EXPECT_FALSE(log.has("ServiceApp", "info", "Output: [12:00]"));
            EXPECT_FALSE(log.has("ServiceApp", "info", "Output: after"));
            EXPECT_EQ(agentsBootedOut(), std::vector<std::string>{"RemoteControl"});
        }
        app.reset();
        log.clear();
        fs::remove(record);
    }
}

TEST_F(ServiceApplicationTest, ATechniciansRebootRestartsTheMachineOnceAfterQuitting)
{
    make();
    ASSERT_TRUE(app->init());
    session->notifyObservers(&ISessionControllerClient::onSessionControllerRebootRequestReceived,
                             common::reboot::RebootMode::Normal);
    // The request stops the session and marks the next run as after a reboot, but the machine is
    // not restarted yet.
    EXPECT_TRUE(session->called("stopSession 5"));
    EXPECT_EQ(param("Rebooted"), "1");
    EXPECT_EQ(param("RebootMode"), "Normal");
    EXPECT_EQ(machine.restarts, 0);

    // The session controller has told the backend and ends the session.
    session->finish(AttendedStopReasonType::AgentRebootRequest);
    settle();
    // The restart comes only after the scheduler quits, and only once.
    EXPECT_EQ(recording.quitCodes, std::vector<int>{0});
    EXPECT_EQ(machine.restarts, 1);
    EXPECT_EQ(sentTo(ApplicationType::AttendedUi).back(), "QuitRequest");

    // Other reasons restart nothing.
    app.reset();
    // Rebooted stays "1" in the parameters; a CustomerClose end still restarts nothing.
    machine = {};
    make();
    ASSERT_TRUE(app->init());
    session->finish(AttendedStopReasonType::CustomerClose);
    settle();
    EXPECT_EQ(machine.restarts, 0);
}

// After a reboot, the chat link opens on the first connection only, and Rebooted drops to "0" so
// the second connection opens nothing.
TEST_F(ServiceApplicationTest, TheRunAfterARebootOpensTheChatOnce)
{
    make({{"SessionId", "session-1"},
          {"WebsocketUrl", "wss://backend.example/ws"},
          {"Rebooted", "1"},
          {"ChatUrl", "https://chat.example/s/1"}});
    ASSERT_TRUE(app->init());
    session->notifyObservers(&ISessionControllerClient::onSessionControllerConnected, ipc::ProxyInfo{});
    session->notifyObservers(&ISessionControllerClient::onSessionControllerConnected, ipc::ProxyInfo{});
    EXPECT_EQ(machine.opened, std::vector<std::string>{"https://chat.example/s/1"});
    EXPECT_EQ(param("Rebooted"), "0");
}

TEST_F(ServiceApplicationTest, TheCrashCountIsReportedWhenTheSessionCloses)
{
    struct Case {
        AttendedStopReasonType reason;
        bool reported;
    };
    // The crash count is reported for a customer close, a timeout and a process-checker stop, but
    // not for Normal or RestartAsService.
    const Case cases[] = {
        {AttendedStopReasonType::CustomerClose, true},
        {AttendedStopReasonType::SessionTimedOut, true},
        {AttendedStopReasonType::ProcessCheckerInitiatedStop, true},
        {AttendedStopReasonType::Normal, false},
        {AttendedStopReasonType::RestartAsService, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(common::toString(c.reason));
        make({{"SessionId", "session-1"}, {"WebsocketUrl", "wss://backend.example/ws"}, {"SessionType", "Attended"}});
        ASSERT_TRUE(app->init());
        // Cleared after init, so only lines logged by the end are counted.
        log.clear();
        session->finish(c.reason);
        settle();
        EXPECT_EQ(log.count("CrashCollector", "info", "health-session-quit-crash-count"), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_TRUE(log.has("CrashCollector", "info", "ServiceCrashCount"));
        }
        // The own process keeps no baseline.
        EXPECT_EQ(param("CrashCount"), "");
        app.reset();
    }
}

// A hosted service records a baseline of crash counts at init and reports against it at the end.
TEST_F(ServiceApplicationTest, AHostedServiceKeepsTheCrashCountsItStartedWithAsTheBaseline)
{
    const std::map<std::string, std::string> hosted = {{"SessionId", "session-1"},
                                                       {"WebsocketUrl", "wss://backend.example/ws"},
                                                       {"SessionFromUA", "1"},
                                                       {"SessionType", "Unattended"}};
    make(hosted);
    // Construction alone writes no baseline.
    EXPECT_EQ(param("CrashCount"), "") << "the baseline is taken by init";
    ASSERT_TRUE(app->init());
    const auto baseline = param("CrashCount");
    // Six "Name:number-" pairs in a fixed order, each ending with a dash.
    EXPECT_TRUE(std::regex_match(baseline, std::regex("LoggerProcess:\\d+-UiApplication:\\d+-RemoteControl:\\d+-"
                                                      "Unattended:\\d+-CustomerAttendedApp:\\d+-UnattendedUi:\\d+-")))
        << baseline;
    app->setDelegate(&delegate);
    session->finish(AttendedStopReasonType::CustomerClose);
    settle();
    EXPECT_TRUE(log.has("CrashCollector", "info", "UnattendedUiCrashCount"));
    app.reset();

    // The next hosted session loads the baseline and leaves it as it was.
    store->setValue("CrashCount", "LoggerProcess:0-UiApplication:0-RemoteControl:0-Unattended:x-", false);
    log.clear();
    make(hosted);
    ASSERT_TRUE(app->init());
    EXPECT_EQ(param("CrashCount"), "LoggerProcess:0-UiApplication:0-RemoteControl:0-Unattended:x-");
    EXPECT_TRUE(log.has("CrashCollector", "error", "Could not deserialize crash count. x"));
}

TEST_F(ServiceApplicationTest, TheTechniciansDiagnosticsCommandsReachTheChildren)
{
    make();
    ASSERT_TRUE(app->init());
    // sim_crash_rc goes to RemoteControl and sim_crash_ui to the window. get_applet_version is
    // answered in chat with the program's version.
    session->notify(&ISessionControllerClient::onSessionControllerChatMessageReceived, std::string("/diag sim_crash_rc"),
                    false);
    session->notify(&ISessionControllerClient::onSessionControllerChatMessageReceived, std::string("/diag sim_crash_ui"),
                    false);
    session->notify(&ISessionControllerClient::onSessionControllerChatMessageReceived,
                    std::string("/diag get_applet_version"), false);
    EXPECT_EQ(sentTo(ApplicationType::RemoteControl), std::vector<std::string>{"DiagCommand"});
    EXPECT_EQ(sentTo(ApplicationType::AttendedUi), std::vector<std::string>{"DiagCommand"});
    EXPECT_TRUE(session->called("requestSendChatMessage applet_version == " +
                                std::string(common::util::programVersion())));
    app.reset();

    // Hosted, the remote-control process is the agent's to reach.
    make({{"SessionId", "session-1"}, {"WebsocketUrl", "wss://backend.example/ws"}, {"SessionFromUA", "1"}});
    app->setDelegate(&delegate);
    ASSERT_TRUE(app->init());
    session->notify(&ISessionControllerClient::onSessionControllerChatMessageReceived,
                    std::string("/diag use_screen_server"), false);
    EXPECT_EQ(delegate.forwarded, std::vector<std::string>{"Attended>RemoteControl DiagCommand"});
    EXPECT_TRUE(sentTo(ApplicationType::RemoteControl).empty());
}

} // namespace
} // namespace corvale::service
