// Joining the session and keeping it alive: the names of states and events,
// construction, the join request, the heartbeat and its watchdog, the
// heartbeat settings, proxy credentials through the session window, the
// window's chat lines, and the console's logon state.

#include <protocol/schema/backend_channel_generated.h>

#include <gsl/util>

#include "backend-session/technician_messages.h"
#include "common/events/events.h"
#include "interprocess/messages/ipcmessages.h"
#include "qtplatform/host_validator.h"
#include "session_controller_test_support.h"

namespace corvale::service::testing_support {
namespace {

namespace atob = KinloProtocol::Channels::AppletToBackend;
using LogonChange = common::events::LogonSessionChangeEvent::State;
using common::util::LogonState;

// Counts the backend messages with exactly this name among everything the fake connection has
// sent, including messages sent before the test cleared anything.
std::size_t countNamed(servicetest::FakeConnectionController const& connection, std::string const& name)
{
    auto const names = connection.sentNames();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

TEST(SessionControllerNames, StatesEventsAndServiceStatuses)
{
    EXPECT_EQ(toString(State::Init), "Init");
    EXPECT_EQ(toString(State::Halted), "Halted");
    // Seven is outside the State values, so toString falls back to "Unknown".
    EXPECT_EQ(toString(static_cast<State>(7)), "Unknown");
    EXPECT_EQ(toString(Event::StartSession), "StartSession");
    EXPECT_EQ(toString(Event::FatalErrorOccurence), "FatalErrorOccurence");
    EXPECT_EQ(toString(Event::RequestChangeDesktopSession), "RequestChangeDesktopSession");
    EXPECT_EQ(toString(Event::RdpWindowMinimized), "Unknown") << "the last event has no name";
    EXPECT_EQ(toString(static_cast<Event>(-1)), "Unknown");
    EXPECT_EQ(toString(ISessionController::ServiceStatus{CredentialsNeeded{}}), "CredentialsNeeded");
    EXPECT_EQ(toString(ISessionController::ServiceStatus{AlreadyElevated{}}), "AlreadyElevated");
}

using SessionControllerJoining = SessionControllerFixture;

// Pins the unconnected-state timeout and heartbeat period in the store, and posts a lock on the
// event bus before the controller exists.
TEST_F(SessionControllerJoining, ConstructionTakesTheTimeoutsAndALogonChangePostedBefore)
{
    store->setValue("SessionTimeoutInUnconnectedState", "30", false);
    store->setValue("HeartbeatPeriodInMs", "1000", false);
    // Source session id 4 appears in the log line checked below.
    bus->post(std::make_shared<common::events::LogonSessionChangeEvent>(LogonChange::Locked, 4));
    make();

    // The value 30 from the store reaches the connection as "timeout 30 min".
    EXPECT_EQ(connection->calls, std::vector<std::string>{"timeout 30 min"});
    EXPECT_TRUE(log.has("SessionController", "info", "handleSessionChangeEvent: Locked, source session id: 4"))
        << "the change posted before is handled while the controller is made";
    // The parameter stores the change's integer value, 0 for Locked, as the logon-change test
    // checks for every change.
    EXPECT_EQ(param("LogonSessionChangeEvent"), "0");
    EXPECT_EQ(connection->sentSummaries(), std::vector<std::string>{"customer event LoginScreenEvent event=0"})
        << "the lock is reported at once";
    EXPECT_EQ(controller->getLogonState(), LogonState::None)
        << "afterwards the state is read from the console, which is not locked";
    // The period 1000 comes from the store; 20000 ms is the timeout that applies when nothing sets
    // it.
    EXPECT_TRUE(log.has("SessionController", "debug", "Set heartbeat period to 1000 ms, timeout to 20000 ms"));
    EXPECT_EQ(store->getValue("HeartbeatPeriodInMs", ""), "1000") << "the parameters' own values are not rewritten";
    EXPECT_FALSE(store->hasValue("HeartbeatTimeoutInMs"));
}

TEST_F(SessionControllerJoining, WithoutParametersTheSessionMayStayUnconnectedFourHours)
{
    make();
    // Without the parameter, the connection gets 240 minutes, that is four hours.
    EXPECT_EQ(connection->calls, std::vector<std::string>{"timeout 240 min"});
    EXPECT_FALSE(log.has("SessionController", "debug", "Set heartbeat period")) << "the defaults change nothing";
}

TEST_F(SessionControllerJoining, StartOpensTheWebSocketAndTheOpenConnectionSendsTheJoinRequestFieldByField)
{
    // Service "1" together with LogonSessionChangeEvent "1" (unlocked) makes hasActiveUserSession
    // true in the join request.
    store->setValue("Service", "1", false);
    store->setValue("LogonSessionChangeEvent", "1", false); // unlocked: a user is there
    store->setValue("Premium", "1", false);
    store->setValue("KioskMode", "0", false);
    osapi::InterfaceAddress link;
    link.interfaceName = "en0";
    link.family = osapi::InterfaceAddress::Family::Link;
    // The link-layer bytes reach the join request as the lowercase hex string "a483e7010203",
    // without separators.
    link.linkAddress = {0xa4, 0x83, 0xe7, 0x01, 0x02, 0x03};
    osapi::InterfaceAddress ipv4;
    ipv4.interfaceName = "en0";
    ipv4.family = osapi::InterfaceAddress::Family::IPv4;
    ipv4.ipv4 = {192, 168, 1, 20};
    // Only the IPv4 address appears in ipAddresses; the link entry supplies the MAC.
    network.addresses = {link, ipv4};
    make();

    // Starting only opens the WebSocket; nothing is sent until the connection reports itself open.
    controller->startSession();
    settle();
    EXPECT_EQ(controller->currentState(), State::Connecting);
    EXPECT_EQ(connection->calls.back(), "start wss://backend.example/ClientApp.ashx");
    EXPECT_EQ(client.heard, std::vector<std::string>{"connecting"});
    EXPECT_TRUE(connection->sent.empty());

    // The proxy host, port and user are passed to the observers; the password is absent from the
    // message they hear.
    connection->reportConnected("proxy.example", 3128, L"bob", L"secret");
    settle();
    EXPECT_EQ(controller->currentState(), State::Connected);
    EXPECT_TRUE(client.has("connected via 'proxy.example:3128' user 'bob'"));
    EXPECT_TRUE(hasMetric(R"(tag=health-session-connected, lastEventId="event-7", version="5.14.0.1361")"));
    EXPECT_TRUE(log.has("SessionController", "debug", "Active user session: true"));
    EXPECT_TRUE(log.has("SessionController", "debug", "Kiosk mode: false"));

    ASSERT_EQ(connection->sent.size(), 1u);
    EXPECT_FALSE(connection->sent[0].onSent) << "the join is handed over without completion";
    auto const* join = connection->sent[0].message.message()->payload_as_ConnectToSession();
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->sessionId()->str(), "session-1");
    EXPECT_EQ(join->reservedText1()->str(), "");
    EXPECT_EQ(join->clientType(), atob::ClientType_Applet);
    EXPECT_TRUE(join->isServiceMode());
    ASSERT_NE(join->version(), nullptr);
    // 5.14.0.1361 is split into the four version fields checked here, and also appears in the
    // connected metric above.
    EXPECT_EQ(join->version()->major(), 5);
    EXPECT_EQ(join->version()->minor(), 14);
    EXPECT_EQ(join->version()->patch(), 0);
    EXPECT_EQ(join->version()->build(), 1361);
    EXPECT_EQ(join->reservedText2(), nullptr);
    EXPECT_EQ(join->hostName()->str(), "customer-mac");
    EXPECT_EQ(join->ipAddresses()->str(), "192.168.1.20");
    EXPECT_EQ(join->macAddresses()->str(), "a483e7010203");
    ASSERT_NE(join->features(), nullptr);
    EXPECT_EQ(join->features()->size(), 0u) << "no feature is announced";
    EXPECT_TRUE(join->isPremium());
    EXPECT_TRUE(join->hasActiveUserSession());
    EXPECT_EQ(join->deviceName()->str(), "Ann's laptop");
    EXPECT_FALSE(join->isKioskMode());
    EXPECT_EQ(join->elevationFlowId()->str(), "flow-1");
    EXPECT_FALSE(join->reservedFlag());
    EXPECT_EQ(join->reservedText3(), nullptr);

    // A second start in Connected is a dropped event, not a second connection.
    controller->startSession();
    settle();
    EXPECT_TRUE(log.has("SessionController", "warning", "drop event 'StartSession' in 'Connected'"));
}

TEST_F(SessionControllerJoining, AWebSocketAddressThatCanNeverWorkEndsTheSessionAtOnce)
{
    // Only hosts matching "*.example" are allowed; the finally guard restores the open list when
    // the test ends, including when an assertion returns early.
    HostValidator::instance().setAllowedHostPatterns({"*.example"});
    auto const openToAll = gsl::finally([] { HostValidator::instance().setAllowedHostPatterns({}); });
    struct Case {
        std::string address;
        bool works;
    };
    // Only wss and ws with an allowed, non-empty host reach the connection; any other scheme, a
    // missing scheme, a host outside the pattern or an empty host ends the session.
    for (auto const& c : std::vector<Case>{
             {"wss://backend.example/ClientApp.ashx", true},
             {"ws://backend.example/ClientApp.ashx", true},
             {"http://backend.example/ClientApp.ashx", false},
             {"ftp://backend.example/ClientApp.ashx", false},
             {"backend.example/ClientApp.ashx", false},
             {"wss://evil.test/ClientApp.ashx", false},
             {"wss:///ClientApp.ashx", false},
         }) {
        SCOPED_TRACE(c.address);
        store->setValue("WebsocketUrl", c.address, false);
        // Cleared for each case, so the Disconnected check below sees only that case's IPC output.
        ipc.sent.clear();
        make();
        controller->startSession();
        settle();
        if (c.works) {
            EXPECT_EQ(controller->currentState(), State::Connecting);
            EXPECT_EQ(connection->calls.back(), "start " + c.address);
            continue;
        }
        // A rejected address goes straight to Done with InitFailed and never issues a "start"
        // call.
        EXPECT_EQ(controller->currentState(), State::Done);
        EXPECT_EQ(client.heard, std::vector<std::string>{"done InitFailed"});
        for (auto const& call : connection->calls)
            EXPECT_FALSE(call.starts_with("start")) << call;
        EXPECT_TRUE(log.has("SessionController", "error", "The session's WebSocket address can never be reached"));
        // The window shows that the session is gone.
        bool shown = false;
        for (auto const& [to, json] : ipc.sent) {
            auto const message = interprocess::ipcmessages::IpcMessage::FromString(json);
            if (auto const* line = message.get<interprocess::ipcmessages::SystemMessage>())
                shown = shown || line->message == common::SystemMessage::Disconnected;
        }
        EXPECT_TRUE(shown);
    }
}

TEST_F(SessionControllerJoining, ALockedConsoleOrTheLoginWindowHasNoActiveUserSession)
{
    // Both a locked console and one with no console user must report no active user session, while
    // the logon states differ: Lock and Logon.
    for (bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "nobody logged in");
        // A service that heard of no unlock takes the console as locked.
        store->setValue("Service", locked ? "1" : "0", false);
        // Dropping the console user simulates the login window.
        if (!locked)
            desktop.current.consoleUser.reset();
        make();
        join();
        auto const* request = connection->sent.back().message.message()->payload_as_ConnectToSession();
        ASSERT_NE(request, nullptr);
        EXPECT_FALSE(request->hasActiveUserSession());
        EXPECT_EQ(controller->getLogonState(), locked ? LogonState::Lock : LogonState::Logon);
    }
}

TEST_F(SessionControllerJoining, PickUpResetsTheBackoffAndReportsTheConsoleAndAPausedScreenShare)
{
    struct Case {
        const char* name;
        bool locked;
        bool nobody;
        bool sharingPaused;
        std::vector<std::string> sent;
    };
    // A locked console reports LoginScreenEvent 0, the login window reports 2, and a paused screen
    // share sends Pause; a user at the console sends nothing.
    const std::vector<Case> cases = {
        {"user at the console", false, false, false, {}},
        {"locked", true, false, false, {"customer event LoginScreenEvent event=0"}},
        {"login window", false, true, false, {"customer event LoginScreenEvent event=2"}},
        {"paused sharing", false, false, true, {R"(session command Pause accessType=0 sessionId="session-1")"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        store->setValue("Service", c.locked ? "1" : "0", false);
        if (c.nobody)
            desktop.current.consoleUser.reset();
        else
            desktop.current.consoleUser = osapi::ConsoleUser{"ann", 1000, 1000};
        store->setValue("CustomerPausedScreenSharing", c.sharingPaused ? "1" : "0", false);
        make();
        join();
        // Cleared after the join, so only what the pick-up itself sends and notifies is compared.
        connection->sent.clear();
        client.heard.clear();
        pickUp();
        // The pick-up ends with "session established" on the connection.
        EXPECT_EQ(connection->calls.back(), "session established");
        EXPECT_EQ(connection->sentSummaries(), c.sent);
        EXPECT_EQ(client.heard, std::vector<std::string>{"picked up"}) << "the observers hear it after the backend";
    }
}

// Traces the default 3000 ms period and 20000 ms timeout: heartbeats leave at 3, 6, …, 18 s, and
// the run at 21 s exceeds the timeout.
TEST_F(SessionControllerJoining, HeartbeatsLeaveEveryPeriodAndASilentBackendRestartsTheConnection)
{
    make();
    join();
    const auto joinedAt = clock->now();
    connection->sent.clear();

    // At 2.9 s the first period (3 s) has not yet passed.
    runFor(2900ms);
    EXPECT_EQ(countNamed(*connection, "Heartbeat"), 0u) << "the first heartbeat leaves one period after the join";
    // Six runs of the task (up to 18 s) are within the 20 s timeout.
    scheduler->runTasksUntil([&] { return clock->now() - joinedAt < 20900ms; });
    EXPECT_EQ(countNamed(*connection, "Heartbeat"), 6u);
    EXPECT_EQ(std::count(connection->calls.begin(), connection->calls.end(), "restart"), 0);

    // The seventh run, 21 s after the join, sends its heartbeat, then gives up.
    scheduler->runTasksUntil([&] { return clock->now() - joinedAt < 21500ms; });
    EXPECT_EQ(countNamed(*connection, "Heartbeat"), 7u);
    // The seventh run still sends its heartbeat before it asks the connection to restart; the
    // heartbeat task then ends.
    EXPECT_EQ(connection->calls.back(), "restart");
    EXPECT_TRUE(log.has("SessionController", "warning", "heartbeat timeout"));
    EXPECT_EQ(controller->currentState(), State::Connected) << "the session is not stopped";
    runFor(10s);
    EXPECT_EQ(countNamed(*connection, "Heartbeat"), 7u) << "no heartbeat task is left";

    // The connection reconnects: a new join, and heartbeats again.
    connection->reportDisconnected(true, common::IConnectionControllerDelegate::DisconnectReason::ReconnectNeeded);
    settle();
    EXPECT_EQ(controller->currentState(), State::Connecting);
    EXPECT_TRUE(client.has("connecting again"));
    connection->reportConnected();
    settle();
    EXPECT_EQ(countNamed(*connection, "ConnectToSession"), 1u);
    runFor(3s);
    // One period (3 s) after the new join, exactly one more heartbeat has left: 7 + 1 = 8.
    EXPECT_EQ(countNamed(*connection, "Heartbeat"), 8u);
}

TEST_F(SessionControllerJoining, TheBackendsHeartbeatsKeepTheSessionAndItsSettingsApply)
{
    make();
    join();
    // A backend heartbeat every 2 s for 60 s stays well inside the 20 s timeout, so no restart
    // occurs.
    for (int second = 0; second < 60; second += 2) {
        connection->reportMessage(backend::technician::heartbeat());
        runFor(2s);
    }
    EXPECT_EQ(std::count(connection->calls.begin(), connection->calls.end(), "restart"), 0);
    EXPECT_FALSE(log.has("SessionController", "debug", "message received")) << "heartbeats are not logged";

    // The backend's settings: a new period restarts the heartbeat task.
    connection->reportMessage(
        backend::technician::connectionEstablished({.heartbeatPeriodMs = 1000, .heartbeatTimeoutMs = 5000,
                                                    .pingPeriodMs = 2000, .pingTimeoutMs = -1}));
    settle();
    EXPECT_TRUE(log.has("SessionController", "debug", "message received: 'ConnectionEstablished'"));
    EXPECT_EQ(param("HeartbeatPeriodInMs"), "1000");
    EXPECT_EQ(param("HeartbeatTimeoutInMs"), "5000");
    EXPECT_EQ(param("PingPeriodInMs"), "2000");
    // The ping timeout of −1 is stored as 0, and the observers hear 2000 and 0.
    EXPECT_EQ(param("PingTimeoutInMs"), "0") << "a negative value reads as 0";
    EXPECT_TRUE(client.has("ping settings 2000 0"));
    connection->sent.clear();
    // At 1000 ms, 4050 ms holds four heartbeats.
    runFor(4050ms);
    EXPECT_EQ(countNamed(*connection, "Heartbeat"), 4u);
    runFor(2s);
    // About 6 s without a backend message now exceeds the 5000 ms timeout.
    EXPECT_EQ(connection->calls.back(), "restart") << "the new timeout is in force";
}

TEST_F(SessionControllerJoining, HeartbeatSettingsAreClampedWarnedAboutAndPersisted)
{
    struct Case {
        unsigned period;
        unsigned timeout;
        std::vector<std::string> warnings;
        std::string storedPeriod; // empty: nothing persisted
        std::string storedTimeout;
    };
    // The period is clamped to 500–20000 ms and the timeout to 3000–120000 ms; a timeout below the
    // period draws an extra warning. For example, 30000/1000 becomes 20000/3000, and then 3000 <
    // 20000 warns.
    const std::vector<Case> cases = {
        {100, 200000, {"Minimum heartbeat period is 500 ms", "Maximum heartbeat timeout is 120000 ms"}, "500",
         "120000"},
        {30000, 1000, {"Maximum heartbeat period is 20000 ms", "Minimum heartbeat timeout is 3000 ms",
                       "Websocket timeout 3000 ms is less than the heartbeat period 20000 ms"}, "20000", "3000"},
        {5000, 4000, {"Websocket timeout 4000 ms is less than the heartbeat period 5000 ms"}, "5000", "4000"},
        {3000, 20000, {}, "", ""}, // the values in force: nothing at all
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.period << " " << c.timeout);
        // Cleared before each case, so an empty stored value means the case persisted nothing.
        store->removeValue("HeartbeatPeriodInMs");
        store->removeValue("HeartbeatTimeoutInMs");
        make();
        // Clears the log so that only what setHeartbeatSettings logs is counted.
        log.clear();
        controller->setHeartbeatSettings(c.period, c.timeout);
        std::vector<std::string> warnings;
        for (auto const& line : log.lines())
            if (line.facility == "SessionController" && line.level == "warning")
                warnings.push_back(line.message);
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(store->getValue("HeartbeatPeriodInMs", ""), c.storedPeriod);
        EXPECT_EQ(store->getValue("HeartbeatTimeoutInMs", ""), c.storedTimeout);
        // The debug line appears, and values are persisted, only when the settings differ from
        // those in force; 3000/20000 changes nothing.
        EXPECT_EQ(log.count("SessionController", "debug", "Set heartbeat period"), c.storedPeriod.empty() ? 0u : 1u);
    }
}

TEST_F(SessionControllerJoining, ProxyCredentialsFromTheSessionWindowRestartTheConnection)
{
    using interprocess::ipcmessages::IpcMessage;
    using interprocess::ipcmessages::ProxyPasswordResponse;
    // Builds the window's reply; `from` must match the prompt's "sessionConnect" for the
    // controller to act on it.
    auto answer = [](std::string from, std::wstring user, std::wstring password, bool cancelled = false) {
        ProxyPasswordResponse response;
        response.from = std::move(from);
        response.username = std::move(user);
        response.password = std::move(password);
        response.cancelled = cancelled;
        return IpcMessage(response).ToString();
    };
    make();
    controller->startSession();
    settle();
    connection->reportProxyCredentialsNeeded("proxy.example:3128");
    settle();
    ASSERT_EQ(ipc.sent.size(), 1u);
    EXPECT_EQ(ipc.sent[0].first, common::ApplicationType::AttendedUi);
    EXPECT_EQ(ipc.sent[0].second,
              R"({"message":{"description":"proxy.example:3128","from":"sessionConnect","$":"ProxyPasswordRequest"}})");
    // Waiting for credentials halts the session, and events such as Connected are dropped until a
    // matching answer arrives.
    EXPECT_EQ(controller->currentState(), State::Halted);
    EXPECT_TRUE(client.has("connecting again"));
    EXPECT_TRUE(log.has("SessionController", "info",
                        "Proxy information is necessary session controller goes to halted state."));

    // While halted the connection is not followed.
    connection->reportConnected();
    settle();
    EXPECT_TRUE(log.has("SessionController", "warning", "drop event 'Connected' in 'Halted'"));

    const auto callsBefore = connection->calls.size();
    ipc.deliver(common::ApplicationType::AttendedUi, answer("sessionInit", L"bob", L"pw"));
    // The first answer names another prompt, and the second is cancelled; neither changes the
    // state or calls the connection.
    ipc.deliver(common::ApplicationType::AttendedUi, answer("sessionConnect", L"", L"", true));
    settle();
    EXPECT_EQ(controller->currentState(), State::Halted)
        << "an answer to another prompt, and a cancelled prompt, leave the session halted";
    EXPECT_EQ(connection->calls.size(), callsBefore) << "a cancelled prompt is not retried";

    ipc.deliver(common::ApplicationType::AttendedUi, answer("sessionConnect", L"bob", L"s3cr3t-proxy"));
    settle();
    EXPECT_EQ(controller->currentState(), State::Connecting);
    EXPECT_EQ(std::vector<std::string>(connection->calls.begin() + static_cast<long>(callsBefore),
                                       connection->calls.end()),
              (std::vector<std::string>{"proxy bob:s3cr3t-proxy", "start wss://backend.example/ClientApp.ashx"}));
    // The password must not appear anywhere in the log.
    EXPECT_EQ(fixtures::loggedText(log).find("s3cr3t-proxy"), std::string::npos);

    // Credentials that come when nobody waits for them are dropped.
    ipc.deliver(common::ApplicationType::AttendedUi, answer("sessionConnect", L"bob", L"pw"));
    settle();
    // Once the session is back in Connecting, a further answer is a dropped
    // ProxyAuthenticationFinished event.
    EXPECT_TRUE(log.has("SessionController", "warning", "drop event 'ProxyAuthenticationFinished' in 'Connecting'"));
}

TEST_F(SessionControllerJoining, CredentialsWithoutAWebSocketAddressRestartTheConnection)
{
    // Without a WebSocket address, the answered prompt cannot start the connection again, so the
    // controller falls back to a restart.
    store->removeValue("WebsocketUrl");
    make();
    controller->startSession();
    settle();
    connection->reportProxyCredentialsNeeded("proxy.example:3128");
    settle();
    interprocess::ipcmessages::ProxyPasswordResponse response;
    response.from = "sessionConnect";
    response.username = std::wstring(L"bob");
    ipc.deliver(common::ApplicationType::AttendedUi, interprocess::ipcmessages::IpcMessage(response).ToString());
    settle();
    EXPECT_EQ(connection->calls.back(), "restart");
    EXPECT_TRUE(log.has("SessionController", "info", "Can not reconnect, website URL was not found, restarting."));
    EXPECT_EQ(controller->currentState(), State::Connecting);
}

TEST_F(SessionControllerJoining, TheWindowsChatLinesGoToTheBackendAtOnceInAnyState)
{
    make();
    interprocess::ipcmessages::ChatMessage chat;
    chat.message = std::string("hello there");
    // The controller is only made, never started, so forwarding works from the Init state.
    ipc.deliver(common::ApplicationType::AttendedUi, interprocess::ipcmessages::IpcMessage(chat).ToString());
    // Only the session window speaks for the customer.
    ipc.deliver(common::ApplicationType::RemoteControl, interprocess::ipcmessages::IpcMessage(chat).ToString());
    // A message that is not a chat line sends nothing, so the single summary comes from the first
    // delivery.
    ipc.deliver(common::ApplicationType::AttendedUi,
                interprocess::ipcmessages::IpcMessage(interprocess::ipcmessages::CustomerJoinSessionRequest{})
                    .ToString());
    EXPECT_EQ(connection->sentSummaries(), std::vector<std::string>{R"(session command SendChatMessage message="hello there" sessionId="session-1")"});
}

TEST_F(SessionControllerJoining, LogonChangesAreReportedInEveryStateAndSetTheLogonState)
{
    struct Case {
        LogonChange change;
        LogonState state;
        std::string sent;
    };
    // ChangeSession sets neither Lock nor a backend message; the other changes each send their
    // LoginScreenEvent code.
    const std::vector<Case> cases = {
        {LogonChange::Locked, LogonState::Lock, "customer event LoginScreenEvent event=0"},
        {LogonChange::Unlocked, LogonState::None, "customer event LoginScreenEvent event=1"},
        {LogonChange::SignedIn, LogonState::None, "customer event LoginScreenEvent event=3"},
        {LogonChange::ChangeSession, LogonState::None, ""},
    };
    make();
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(common::events::toString(c.change)));
        connection->sent.clear();
        // The event is handled synchronously on post, because the checks follow without settle().
        bus->post(std::make_shared<common::events::LogonSessionChangeEvent>(c.change));
        EXPECT_EQ(controller->getLogonState(), c.state);
        EXPECT_EQ(param("LogonSessionChangeEvent"), std::to_string(static_cast<int>(c.change)));
        EXPECT_EQ(connection->sentSummaries(),
                  c.sent.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sent})
            << "sent at once, without completion, before any join";
    }
    // Logon reporting does not start or move the session.
    EXPECT_EQ(controller->currentState(), State::Init);
}

} // namespace
} // namespace corvale::service::testing_support
