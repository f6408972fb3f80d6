// How a session ends: the message of each stop reason and the close that
// follows it, stops while connecting or already stopping, the backend's end
// reasons, hold and reconnect, losses of the connection, a sign-out of the
// console while the session runs, and stopping the controller itself.

#include <protocol/schema/session_generated.h>

#include "common/events/events.h"
#include "session_controller_test_support.h"

namespace corvale::service::testing_support {
namespace {

using common::AttendedStopReasonType;
using Reason = common::IConnectionControllerDelegate::DisconnectReason;
using LogonChange = common::events::LogonSessionChangeEvent::State;

using SessionControllerStopping = SessionControllerFixture;

// Every reason runs from a picked-up controller. A reason with a message sends it and closes the
// connection only once the send completes; a reason without one closes at once and counts the
// message as already sent. Both then end in Done after the disconnect.
TEST_F(SessionControllerStopping, EachReasonSendsItsMessageAndClosesOnceItHasGone)
{
    struct Case {
        AttendedStopReasonType reason;
        std::string message; // the summary sent; empty: none
        bool blankingEnds;
        std::string name;
    };
    const std::string sessionEnd = R"(session command CustomerSessionEnd flag=true sessionId="session-1")";
    const std::string rebooting = R"(session command ReportCustomerRebooting sessionId="session-1")";
    const std::string signOut = "customer event LoginScreenEvent event=2";
    // Screen blanking is stopped only for RcFailed, CustomerClose, TechnicianClose and
    // SessionTimedOut. The value cast from 42 is named "Unknown" and sends the plain session end.
    const std::vector<Case> cases = {
        {AttendedStopReasonType::None, sessionEnd, false, "None"},
        {AttendedStopReasonType::Normal, sessionEnd, false, "Normal"},
        {AttendedStopReasonType::InitFailed, sessionEnd, false, "InitFailed"},
        {AttendedStopReasonType::RcFailed, "", true, "RcFailed"},
        {AttendedStopReasonType::CustomerReboot, rebooting, false, "CustomerReboot"},
        {AttendedStopReasonType::AgentRebootRequest, rebooting, false, "AgentRebootRequest"},
        {AttendedStopReasonType::CustomerClose, sessionEnd, true, "CustomerClose"},
        {AttendedStopReasonType::TechnicianClose, sessionEnd, true, "TechnicianClose"},
        {AttendedStopReasonType::RestartAsService, "", false, "RestartAsService"},
        {AttendedStopReasonType::TestSessionRestart, sessionEnd, false, "TestSessionRestart"},
        {AttendedStopReasonType::ForcedSessionTakeover, "customer event ForcedSessionTakeover flag=true", false,
         "ForcedSessionTakeover"},
        {AttendedStopReasonType::SessionChange, "", false, "SessionChange"},
        {AttendedStopReasonType::SignOut, signOut, false, "SignOut"},
        {AttendedStopReasonType::ProcessCheckerInitiatedStop, sessionEnd, false, "ProcessCheckerInitiatedStop"},
        {AttendedStopReasonType::SessionTimedOut, sessionEnd, true, "SessionTimedOut"},
        {AttendedStopReasonType::CriticalErrorSessionCanNotBeRestored, sessionEnd, false,
         "CriticalErrorSessionCanNotBeRestored"},
        {AttendedStopReasonType::StartedOnlyForCheckUpdates, sessionEnd, false, "StartedOnlyForCheckUpdates"},
        {AttendedStopReasonType::RDPSignedIn, "", false, "RDPSignedIn"},
        {AttendedStopReasonType::RDPSignedOut, signOut, false, "RDPSignedOut"},
        {AttendedStopReasonType::DesktopSessionChangeRequest, "", false, "DesktopSessionChangeRequest"},
        {static_cast<AttendedStopReasonType>(42), sessionEnd, false, "Unknown"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        join();
        pickUp();
        // Clearing what the join and pick-up left lets each check see only the stop's own effects.
        connection->sent.clear();
        client.heard.clear();
        log.clear();

        controller->stopSession(c.reason);
        settle();
        // The state is Disconnecting right after the stop in both branches; only the later
        // disconnect report moves it to Done.
        EXPECT_EQ(controller->currentState(), State::Disconnecting);
        EXPECT_TRUE(hasMetric(R"(tag=rcs-quit-reason, reason=")" + c.name + R"(", version="5.14.0.1361")"));
        EXPECT_TRUE(log.has("SessionController", "info", "stop session: '" + c.name + "'"));
        std::vector<std::string> expectedHeard;
        if (c.blankingEnds)
            expectedHeard.push_back("stop screen blanking");
        expectedHeard.push_back("disconnecting " + c.name);
        EXPECT_EQ(client.heard, expectedHeard);

        if (c.message.empty()) {
            EXPECT_TRUE(connection->sent.empty());
            // With no message to send, the flag is already set, so nothing that waits on it is
            // held up.
            EXPECT_TRUE(controller->isMessageSentToBackend());
            EXPECT_EQ(connection->calls.back(), "stop " + c.name);
        } else {
            ASSERT_EQ(connection->sentSummaries(), std::vector<std::string>{c.message});
            EXPECT_NE(connection->calls.back(), "stop " + c.name) << "the close waits for the message";
            EXPECT_FALSE(controller->isMessageSentToBackend());
            connection->completeSends(false); // refused or written: the close follows all the same
            EXPECT_EQ(connection->calls.back(), "stop " + c.name);
            EXPECT_TRUE(controller->isMessageSentToBackend());
        }

        // The connection reports its close; whatever the stop reason was, this ends the session as
        // Done and tells the observers "done".
        connection->reportDisconnected(false, Reason::NoReason);
        settle();
        EXPECT_EQ(controller->currentState(), State::Done);
        EXPECT_EQ(client.heard.back(), "done " + c.name);
        EXPECT_TRUE(log.has("SessionController", "info", "disconnected, session done"));
    }
}

TEST_F(SessionControllerStopping, OnlyTheFirstStopCounts)
{
    make();
    join();
    // The second stop is queued behind the first and is dropped by the state machine once the
    // controller is Disconnecting, so it records no quit metric and tells no observer.
    controller->stopSession(AttendedStopReasonType::CustomerClose);
    controller->stopSession(AttendedStopReasonType::SessionChange);
    settle();
    EXPECT_TRUE(log.has("SessionController", "warning", "drop event 'StopSession' in 'Disconnecting'"));
    EXPECT_EQ(client.count("disconnecting CustomerClose"), 1u);
    EXPECT_FALSE(client.has("disconnecting SessionChange"));
    EXPECT_FALSE(hasMetric(R"(reason="SessionChange")"));

    // In Halted a second stop is ignored by the handler itself.
    make();
    controller->startSession();
    settle();
    // A request for proxy credentials leaves the controller Halted, as the losses test further
    // down also checks.
    connection->reportProxyCredentialsNeeded("proxy.example:3128");
    settle();
    // The StopSession is queued with its reason directly, bypassing stopSession.
    SessionControllerTestAccess::queueEvent(*controller, Event::StopSession, AttendedStopReasonType::Normal);
    settle();
    EXPECT_EQ(controller->currentState(), State::Disconnecting);
}

// A stop before the session has joined closes the connection at once. It sends no message, leaves
// the sent flag unset, records no quit metric and does not stop screen blanking.
TEST_F(SessionControllerStopping, AStopWhileConnectingClosesWithoutAMessage)
{
    make();
    controller->startSession();
    settle();
    log.clear();
    controller->stopSession(AttendedStopReasonType::CustomerClose);
    settle();
    EXPECT_EQ(controller->currentState(), State::Disconnecting);
    EXPECT_EQ(connection->calls.back(), "stop CustomerClose");
    EXPECT_TRUE(connection->sent.empty());
    EXPECT_FALSE(controller->isMessageSentToBackend());
    EXPECT_FALSE(hasMetric("tag=rcs-quit-reason"));
    EXPECT_TRUE(client.has("disconnecting CustomerClose"));
    EXPECT_FALSE(client.has("stop screen blanking"));
}

TEST_F(SessionControllerStopping, TheBackendsEndReasonsBecomeStops)
{
    struct Case {
        std::int16_t endReason;
        const char* logged;
        const char* stop; // nullptr: none
    };
    // The raw end reasons are cast into EndReason. 9 has no name: it is logged as "Unknown",
    // starts no stop and leaves the controller Connected.
    const std::vector<Case> cases = {
        {0, "CustomerEndedTheSession", "CustomerClose"},
        {1, "TechnicianEndedTheSession", "TechnicianClose"},
        {2, "TechnicalHoldTimedOut", "SessionTimedOut"},
        {9, "Unknown", nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.logged);
        make();
        join();
        SessionControllerTestAccess::queueEvent(*controller, Event::Ended,
                                                static_cast<SessionController::EndReason>(c.endReason));
        settle();
        EXPECT_TRUE(log.has("SessionController", "info", std::string("session ended (reason: '") + c.logged + "')"));
        if (c.stop != nullptr) {
            EXPECT_EQ(controller->currentState(), State::Disconnecting);
            EXPECT_TRUE(client.has(std::string("disconnecting ") + c.stop));
            EXPECT_EQ(connection->sentNames().back(), "CustomerSessionEnd");
        } else {
            EXPECT_EQ(controller->currentState(), State::Connected);
        }
    }
}

// A reconnect request is dropped while only Connected. Once PickedUp it restarts the connection
// and keeps the state.
TEST_F(SessionControllerStopping, HoldAndTheTechniciansReconnect)
{
    make();
    join();
    controller->requestReconnect();
    settle();
    EXPECT_TRUE(log.has("SessionController", "warning", "drop event 'ReconnectSession' in 'Connected'"));

    pickUp();
    controller->requestReconnect();
    settle();
    EXPECT_EQ(connection->calls.back(), "restart");
    EXPECT_EQ(controller->currentState(), State::PickedUp);

    // A hold moves the controller back to Connected and is told to the observers; pickUp()
    // afterwards shows that the pick-up path still works.
    SessionControllerTestAccess::queueEvent(*controller, Event::Hold);
    settle();
    EXPECT_EQ(controller->currentState(), State::Connected);
    EXPECT_TRUE(client.has("hold"));
    pickUp(); // the technician comes back
}

// With reconnect the controller goes back to Connecting; without it the controller ends in Done
// with reason None, logs the failure, and then drops any new StartSession.
TEST_F(SessionControllerStopping, ALostConnectionReconnectsOrEndsTheSession)
{
    for (bool reconnect : {true, false}) {
        SCOPED_TRACE(reconnect ? "reconnect" : "give up");
        make();
        join();
        pickUp();
        client.heard.clear();
        connection->reportDisconnected(reconnect, Reason::ReconnectNeeded);
        settle();
        EXPECT_TRUE(log.has("SessionController", "info",
                            std::string("session disconnected (reconnecting: ") + (reconnect ? "1" : "0") +
                                ") with reason: ReconnectNeeded"));
        if (reconnect) {
            EXPECT_EQ(controller->currentState(), State::Connecting);
            EXPECT_EQ(client.heard, std::vector<std::string>{"connecting again"});
        } else {
            EXPECT_EQ(controller->currentState(), State::Done);
            EXPECT_EQ(client.heard, std::vector<std::string>{"done None"});
            EXPECT_TRUE(log.has("SessionController", "error", "unable to connect to websocket"));
            controller->startSession();
            settle();
            EXPECT_TRUE(log.has("SessionController", "warning", "drop event 'StartSession' in 'Done'"));
        }
        // Neither branch asks the backend for a new host; only a HostNotFound loss does, as the
        // test after the next one shows.
        EXPECT_TRUE(api->hostRequests.empty());
    }
}

TEST_F(SessionControllerStopping, TheConnectionsTimeoutStopsTheSessionAndHaltedIgnoresLosses)
{
    make();
    join();
    // A timeout without reconnect becomes a SessionTimedOut stop and sends the session end.
    connection->reportDisconnected(false, Reason::ConnectionControllerTimeout);
    settle();
    EXPECT_TRUE(client.has("disconnecting SessionTimedOut"));
    EXPECT_EQ(connection->sentNames().back(), "CustomerSessionEnd");

    make();
    controller->startSession();
    settle();
    connection->reportProxyCredentialsNeeded("proxy.example:3128");
    settle();
    // In Halted even a reconnecting loss is dropped, and the state does not change.
    connection->reportDisconnected(true, Reason::ReconnectNeeded);
    settle();
    EXPECT_EQ(controller->currentState(), State::Halted);
    EXPECT_TRUE(log.has("SessionController", "warning", "drop event 'Disconnected' in 'Halted'"));
}

TEST_F(SessionControllerStopping, AHostThatIsNotFoundIsAskedForAgainAndItsAddressStored)
{
    struct Case {
        const char* name;
        bool success;
        std::string host;
        bool refused;
        std::string stored;
    };
    const std::string before = "wss://backend.example/ClientApp.ashx";
    // The new host is put between the wss scheme and the /ClientApp.ashx path. A failed call, an
    // empty host and a refused call all keep the old address and log an error.
    const std::vector<Case> cases = {
        {"new host", true, "backend-7.example:8443", false, "wss://backend-7.example:8443/ClientApp.ashx"},
        {"failed call", false, "backend-7.example", false, before},
        {"empty host", true, "", false, before},
        {"refused call", true, "", true, before},
    };
    for (bool reconnect : {true, false}) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (reconnect ? ", reconnecting" : ", giving up"));
            store->setValue("WebsocketUrl", before, false);
            make();
            // With refuse set, the call is turned down before any request is recorded, so the
            // callback below is skipped.
            api->refuse = c.refused;
            join();
            log.clear();
            connection->reportDisconnected(reconnect, Reason::HostNotFound);
            settle();
            EXPECT_TRUE(log.has("SessionController", "info",
                                "Refreshing websocket address because the previous one was not available."));
            if (!c.refused) {
                ASSERT_EQ(api->hostRequests.size(), 1u);
                // The base URL is derived from the stored websocket address: its host with the
                // https scheme and no path.
                EXPECT_EQ(api->hostRequests[0].baseUrl, "https://backend.example");
                EXPECT_EQ(api->hostRequests[0].sessionId, "session-1");
                // The test answers the host request by hand, with its success flag and a list
                // holding the one host.
                api->hostRequests[0].callback(c.success, {c.host});
            }
            EXPECT_EQ(param("WebsocketUrl"), c.stored);
            const bool stored = c.stored != before;
            EXPECT_EQ(log.has("SessionController", "info", "New websocket address is used: " + c.stored), stored);
            EXPECT_EQ(log.has("SessionController", "error", "Can not refresh websocket address."), !stored);
            // The reconnect flag alone decides the state; the refreshed address is only stored, to
            // be used by a later connection.
            EXPECT_EQ(controller->currentState(), reconnect ? State::Connecting : State::Done)
                << "the address is only stored";
        }
    }
}

// A sign-out or the end of the console session stops the session; the logon
// handler returns once the stop message has left, or when it is sure none
// will, or after its bound.
TEST_F(SessionControllerStopping, ASignOutWaitsForTheStopMessageButNeverForEver)
{
    struct Case {
        const char* name;
        LogonChange change;
        std::function<void(SessionControllerStopping&)> prepare;
        bool connectionWrites; // the connection hands messages over while the handler waits
        bool fromAgent;
        std::vector<std::string> sent;
        bool messageSent;
        bool waitsTheBound;
    };
    // Each preparation brings the new controller into one state: joined, still connecting,
    // stopping without a message (SessionChange sends none), or done after a loss with no
    // reconnect.
    auto joined = [](SessionControllerStopping& test) { test.join(); };
    auto connecting = [](SessionControllerStopping& test) {
        test.controller->startSession();
        test.settle();
    };
    auto stopping = [](SessionControllerStopping& test) {
        test.join();
        test.controller->stopSession(AttendedStopReasonType::SessionChange);
        test.settle();
    };
    auto done = [](SessionControllerStopping& test) {
        test.join();
        test.connection->reportDisconnected(false, Reason::ReconnectNeeded);
        test.settle();
    };
    const std::string signOut = "customer event LoginScreenEvent event=2";
    // The end of a session sends ReportCustomerRebooting instead of the sign-out event. In
    // agent-hosted sessions nothing is sent and the handler does not wait. Where no message is
    // needed, the handler returns at once.
    const std::vector<Case> cases = {
        {"sign-out while joined", LogonChange::SignedOut, joined, true, false, {signOut}, true, false},
        {"end of session while joined", LogonChange::EndSession, joined, true, false,
         {R"(session command ReportCustomerRebooting sessionId="session-1")"},
         true, false},
        {"sign-out while connecting", LogonChange::SignedOut, connecting, true, false, {}, false, false},
        {"sign-out after a stop without message", LogonChange::SignedOut, stopping, true, false, {}, true, false},
        {"sign-out when done", LogonChange::SignedOut, done, true, false, {}, false, false},
        {"a connection that never hands over", LogonChange::SignedOut, joined, false, false, {signOut}, false, true},
        {"hosted by the agent", LogonChange::SignedOut, joined, true, true, {}, false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // SessionFromUA set to "1" marks the agent-hosted case; every other case stores it empty.
        store->setValue("SessionFromUA", c.fromAgent ? "1" : "", false);
        // The old controller is destroyed before the bus is replaced, so only the controller made
        // below handles the event.
        controller.reset();
        bus = std::make_unique<common::events::EventBus>(); // the last sign-out is not replayed
        make();
        c.prepare(*this);
        connection->sent.clear();
        log.clear();
        if (c.connectionWrites) {
            // The connection writes what it is handed a few steps later.
            testQueue->push(
                [this](bool& again, std::size_t) {
                    connection->completeSends(true);
                    again = true;
                },
                50ms);
        }

        // The handler runs inside post, so the time that passes on the fake clock across the call
        // is the time the handler waited.
        const auto before = clock->now();
        bus->post(std::make_shared<common::events::LogonSessionChangeEvent>(c.change));
        const auto waited = clock->now() - before;
        // Finishing the queue ends the repeating task; a fresh queue is taken for the next case.
        testQueue->finish(common::EMPTY_TASK, true);
        testQueue = scheduler->getTaskQueue("Test");

        std::vector<std::string> sent;
        // Heartbeats can be sent during the wait, so they are left out of the comparison.
        for (auto const& summary : connection->sentSummaries())
            if (summary != "Heartbeat")
                sent.push_back(summary);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(controller->isMessageSentToBackend(), c.messageSent);
        // The bound is 5 s. When the connection never hands the message over, the handler waits at
        // least that long and logs a warning; otherwise it returns in under 1 s.
        if (c.waitsTheBound) {
            EXPECT_GE(waited, 5s);
            EXPECT_TRUE(log.has("SessionController", "warning",
                                "the stop message did not reach the connection within 5000 ms"));
        } else {
            EXPECT_LT(waited, 1s) << "the handler returns as soon as the outcome is known";
            EXPECT_FALSE(log.has("SessionController", "warning", "the stop message did not reach"));
        }
    }
}

TEST_F(SessionControllerStopping, StopRunsWhatIsQueuedAndReportsLatePushes)
{
    make();
    join();
    const auto sentBefore = connection->sent.size();
    // Events the state drops, then the backend's end, whose stop is pushed
    // from inside the flush after its hundred and first check.
    for (int i = 0; i < 110; ++i)
        controller->requestSendChatMessage("dropped");
    SessionControllerTestAccess::queueEvent(*controller, Event::Ended,
                                            SessionController::EndReason(1)); // technician ended
    // stop() returns true the first time and false the second, as checked below.
    EXPECT_TRUE(controller->stop());
    EXPECT_TRUE(log.has("assert", "error", "unexpected task push"));
    ASSERT_GT(connection->sent.size(), sentBefore) << "the late stop still ran";
    EXPECT_EQ(connection->sentNames().back(), "CustomerSessionEnd");
    // The connection is stopped once, even though the late stop also ran.
    EXPECT_EQ(std::count(connection->calls.begin(), connection->calls.end(), "stop controller"), 1);
    EXPECT_FALSE(log.has("SessionController", "warning", "drop event 'SendChatMessage'"))
        << "the machine's log is detached first";
    EXPECT_FALSE(controller->stop()) << "a second stop does nothing";

    // Detached from the session window.
    const auto sent = connection->sent.size();
    // After stop() the session window is detached, so a chat line from it sends nothing.
    interprocess::ipcmessages::ChatMessage chat;
    chat.message = std::string("too late");
    ipc.deliver(common::ApplicationType::AttendedUi, interprocess::ipcmessages::IpcMessage(chat).ToString());
    EXPECT_EQ(connection->sent.size(), sent);
}

TEST_F(SessionControllerStopping, AStopEarlyInTheFlushIsNoSurpriseAndTheHeartbeatDoesNotHoldItUp)
{
    make();
    join();
    // Here the end is the only queued event, so its stop is pushed early in the flush and no
    // assert is logged; the call still returns in under 1 s of fake time despite the heartbeat.
    SessionControllerTestAccess::queueEvent(*controller, Event::Ended, SessionController::EndReason(0));
    const auto before = clock->now();
    EXPECT_TRUE(controller->stop());
    EXPECT_LT(clock->now() - before, 1s);
    EXPECT_FALSE(log.has("assert", "error", "unexpected task push"));
    EXPECT_TRUE(client.has("disconnecting CustomerClose"));
}

TEST_F(SessionControllerStopping, DestroyingAControllerThatRunsStopsIt)
{
    make();
    join();
    controller->stopSession(AttendedStopReasonType::Normal);
    // Destroying a running controller stops it, and the queued stopSession runs before it is gone.
    controller.reset();
    EXPECT_TRUE(log.has("SessionController", "info", "stop session: 'Normal'")) << "the queued stop ran first";
    // No longer an observer of the interprocess controller.
    interprocess::ipcmessages::ChatMessage chat;
    // The delivery happens after the controller is destroyed; the test passes only if it
    // completes.
    ipc.deliver(common::ApplicationType::AttendedUi, interprocess::ipcmessages::IpcMessage(chat).ToString());
}

} // namespace
} // namespace corvale::service::testing_support
