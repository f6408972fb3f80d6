// What the controller reports about remote control and desktop sessions, and
// the answers it gives later to the technician's requests: the pause-reason
// stack, the customer's answers to remote control and to the unattended
// installation, reboot requests, ping settings and the diagnostics aids.

#include "session_controller_test_support.h"

namespace corvale::service::testing_support {
namespace {

using Change = ISessionController::RcStateChange;

// The remote-control states reported, by name, from the summaries sent.
std::vector<std::string> reportedRcStates(servicetest::FakeConnectionController const& connection)
{
    // Only summaries that carry the prefix are kept, and only the part after it, so other messages
    // such as permission results are skipped while the order of sending is kept.
    std::vector<std::string> states;
    const std::string prefix = "customer event RcStateChange ";
    for (auto const& summary : connection.sentSummaries())
        if (summary.starts_with(prefix))
            states.push_back(summary.substr(prefix.size()));
    return states;
}

using SessionControllerReports = SessionControllerFixture;

// Each case starts from a fresh controller and applies its steps straight through the test access,
// so the expected list holds the state reported after each step. For example, in the first case
// PauseStarted gives reason=1, CustomerControllingStarted stacks on top and gives reason=2, and
// PauseEnded removes the lower pause, so the top is still reported as reason=2.
TEST_F(SessionControllerReports, TheStateInForceIsTheLastPauseReasonStillStacked)
{
    // removeAll is passed as the second argument of changeRcState; only the "end for all" case
    // sets it, and there one end clears both stacked pauses.
    struct Step {
        Change change;
        bool removeAll;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> reported;
    };
    // Paused reports its reason: the state's number minus one.
    const std::string paused = "Paused reason=1";
    // The state reported while the customer is controlling, the second entry the table uses again
    // and again.
    const std::string controlling = "Paused reason=2";
    const std::vector<Case> cases = {
        {"the pause below is removed, the top stays",
         {{Change::PauseStarted, false}, {Change::CustomerControllingStarted, false}, {Change::PauseEnded, false}},
         {paused, controlling, controlling}},
        {"each end removes one entry",
         {{Change::PauseStarted, false}, {Change::PauseStarted, false}, {Change::PauseEnded, false},
          {Change::PauseEnded, false}},
         {paused, paused, paused, "Active"}},
        {"an end for all removes every one",
         {{Change::PauseStarted, false}, {Change::PauseStarted, false}, {Change::PauseEnded, true}},
         {paused, paused, "Active"}},
        {"an end with nothing to remove still reports", {{Change::InputFailEnded, false}}, {"Active"}},
        {"input failure and its end",
         {{Change::InputFailStarted, false}, {Change::PausedOtherStarted, false}, {Change::InputFailEnded, false},
          {Change::PausedOtherEnded, false}},
         {"Paused reason=0", "Paused reason=3", "Paused reason=3", "Active"}},
        {"a minimised window is reported once, the stack stays",
         {{Change::PauseStarted, false}, {Change::RdpWindowMinimized, false}, {Change::InputFailEnded, false}},
         {paused, "Paused reason=4", paused}},
        {"an unknown change reports the state again",
         {{Change::CustomerControllingStarted, false}, {static_cast<Change>(99), false}},
         {controlling, controlling}},
    };
    // In the minimised case RdpWindowMinimized is reported once as reason=4 but is not stacked, so
    // the following end with nothing to remove reports the pause below it again.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        for (auto const& step : c.steps)
            SessionControllerTestAccess::changeRcState(*controller, step.change, step.removeAll);
        // The whole list is compared, so a report that is missing or extra in any step fails the
        // case.
        EXPECT_EQ(reportedRcStates(*connection), c.reported);
        // No report carries an onSent callback, so nothing waits for these messages to be written.
        for (auto const& sent : connection->sent)
            EXPECT_FALSE(sent.onSent) << "reports go without completion";
    }
    // Checked once after the loop; the change cast from 99 in the last case is what reaches the
    // unhandled branch.
    EXPECT_TRUE(log.has("assert", "error", "Unhandled rcStateChange"));
}

// notifyClientsPauseRc does both jobs in one call: the observers hear "pause rc" and the backend
// gets the same report as a PauseStarted change.
TEST_F(SessionControllerReports, APauseForTheObserversAlsoReportsTheState)
{
    make();
    SessionControllerTestAccess::notifyClientsPauseRc(*controller, Change::PauseStarted);
    EXPECT_EQ(reportedRcStates(*connection), std::vector<std::string>{"Paused reason=1"});
    EXPECT_EQ(client.heard, std::vector<std::string>{"pause rc"});
}

// Each case answers twice: first with no request pending, which records only the metric, then
// after a request is marked pending, which sends the result. A timeout gives "nouser" and result=2
// whether or not decline is set.
TEST_F(SessionControllerReports, TheRemoteControlAnswerSaysWhatTheCustomerChose)
{
    struct Case {
        bool decline;
        bool timeout;
        const char* result;
        std::string sent; // with a pending request
    };
    const std::vector<Case> cases = {
        {false, false, "accepted", "customer event RemoteControlPermission result=1"},
        {true, false, "denied", "customer event RemoteControlPermission result=0"},
        {true, true, "nouser", "customer event RemoteControlPermission result=2"},
        {false, true, "nouser", "customer event RemoteControlPermission result=2"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.result);
        make();
        join();
        connection->sent.clear();
        log.clear();
        controller->sendRemoteControlPermissionResult(c.decline, c.timeout);
        // The metric is checked on the first answer, which sends nothing, so it is recorded even
        // when no request is outstanding.
        EXPECT_TRUE(hasMetric(std::string(R"(tag=health-session-remote-control-permission-response, logonstate="None", result=")") +
                              c.result + R"(", version="5.14.0.1361")"));
        EXPECT_TRUE(connection->sent.empty()) << "nothing asked, nothing answered";

        // Marks a remote-control request as outstanding; without it the second answer would send
        // nothing, as the first did.
        SessionControllerTestAccess::setRemoteControlPermissionPending(*controller);
        controller->sendRemoteControlPermissionResult(c.decline, c.timeout);
        EXPECT_EQ(connection->sentSummaries(), std::vector<std::string>{c.sent});
    }
    // In PickedUp an accepting answer takes another path, which logs the forced start.
    make();
    join();
    pickUp();
    controller->sendRemoteControlPermissionResult(false, false);
    EXPECT_TRUE(log.has("SessionController", "debug", "Rc session forced to start"));
}

TEST_F(SessionControllerReports, TheInstallationAnswerResumesRemoteControlAndReportsTheOutcome)
{
    struct Case {
        const char* name;
        bool saved;
        bool decline;
        std::optional<bool> installed; // the installer's outcome, when it runs
        std::vector<std::string> events;
        std::string logged;
    };
    // Both "installed" and "installation failed" report event=0 before the installer runs and then
    // event=1 or event=2 from its outcome. Declining and answering without saved parameters both
    // report event=2 alone.
    const std::vector<Case> cases = {
        {"declined", true, true, std::nullopt, {"event=2"}, "UnattendedPermissionAnswer: declined"},
        {"nothing saved", false, false, std::nullopt, {"event=2"},
         "UnattendedPermissionAnswer: parameters are not saved!"},
        {"installed", true, false, true, {"event=0", "event=1"}, "agent installed"},
        {"installation failed", true, false, false, {"event=0", "event=2"}, "agent installed"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        // Only saved cases store a URL and arguments; without them an accepting answer cannot
        // start the installer and logs an error.
        if (c.saved)
            SessionControllerTestAccess::saveUnattendedInstallRequest(*controller, "https://dl.example/agent.zip",
                                                                      "-Company 7");
        controller->requestInstallUnattended(c.decline);
        settle();
        // Every answer resumes remote control, whatever the outcome: the backend gets "Active" and
        // the observers hear "resume rc".
        EXPECT_EQ(reportedRcStates(*connection), std::vector<std::string>{"Active"});
        EXPECT_EQ(client.heard, std::vector<std::string>{"resume rc"});
        // The installer is asked only when parameters were saved and the customer did not decline.
        if (c.installed) {
            ASSERT_EQ(installer->requests.size(), 1u);
            EXPECT_EQ(installer->requests[0].url, "https://dl.example/agent.zip");
            EXPECT_EQ(installer->requests[0].arguments, "-Company 7");
            // The test plays the installer and calls its callback by hand. The log level follows
            // the outcome: info on success, error on failure.
            installer->requests[0].callback(*c.installed, "agent installed");
            EXPECT_TRUE(log.has("SessionController", *c.installed ? "info" : "error", c.logged));
        } else {
            EXPECT_TRUE(installer->requests.empty());
            EXPECT_TRUE(log.has("SessionController", c.decline ? "warning" : "error", c.logged));
        }
        std::vector<std::string> events;
        const std::string prefix = "customer event UnattendedDeployEvent";
        for (auto const& summary : connection->sentSummaries())
            if (summary.starts_with(prefix))
                events.push_back(summary.substr(prefix.size() + 1));
        EXPECT_EQ(events, c.events);

        // Every answer ends the request: a second answer finds nothing saved.
        controller->requestInstallUnattended(false);
        settle();
        // The count stays as the first answer left it, so the second answer started no
        // installation.
        EXPECT_EQ(installer->requests.size(), c.installed ? 1u : 0u);
    }
}

// Only Normal and Force are passed to the observers; Safe only records the metric. The value cast
// from 7 is named "Unknown" in the metric and also asserts.
TEST_F(SessionControllerReports, RebootRequestsReachTheObserversForNormalAndForcedOnly)
{
    struct Case {
        common::reboot::RebootMode mode;
        const char* type;
        bool heard;
    };
    const std::vector<Case> cases = {
        {common::reboot::RebootMode::Normal, "Normal", true},
        {common::reboot::RebootMode::Force, "Force", true},
        {common::reboot::RebootMode::Safe, "Safe", false},
        {static_cast<common::reboot::RebootMode>(7), "Unknown", false},
    };
    // One controller serves every case, so client.heard is cleared in each iteration and the
    // assert is looked for after the loop.
    make();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.type);
        client.heard.clear();
        controller->onRebootRequestRecieved(c.mode);
        EXPECT_TRUE(hasMetric(std::string(R"(tag=reboot-request-arrived, type=")") + c.type + "\""));
        EXPECT_EQ(client.heard.size(), c.heard ? 1u : 0u);
    }
    EXPECT_TRUE(log.has("assert", "error", "Unknown reboot mode"));
}

TEST_F(SessionControllerReports, SettingsAndDiagnosticsAidsActAtOnceOrAfterTheirDelay)
{
    make();
    // The ping settings are stored as parameters in text form: 7000 and 1 come back as "7000" and
    // "1".
    controller->setDataChannelPingSettings(7000, 1);
    EXPECT_EQ(param("PingPeriodInMs"), "7000");
    EXPECT_EQ(param("PingTimeoutInMs"), "1");

    // Cursor and host-shutdown simulations act at once, with no task or delay between the call and
    // the effect.
    controller->simulateSetCursor(0.25f);
    EXPECT_EQ(client.heard, std::vector<std::string>{"cursor 0.25"});

    controller->simulateBackendHostShutdown();
    EXPECT_EQ(connection->calls.back(), "simulate host shutdown");

    // The login request comes after a delay: it is not heard at 9900 ms but is heard by 10100 ms,
    // so the delay lies between these two times.
    controller->simulateLoginRequest();
    runFor(9900ms);
    EXPECT_FALSE(client.has("login request"));
    runFor(200ms);
    EXPECT_TRUE(client.has("login request"));
}

TEST_F(SessionControllerReports, DesktopSessionsAreReportedInKeyOrder)
{
    make();
    // The sessions are inserted with key 7 first and key 2 second, yet both the message and the
    // user lines follow the keys, 2 before 7.
    SessionController::DesktopSessions sessions{
        {7, common::DesktopSessionInfo("bob", common::SessionId(7), common::DesktopSessionInfo::RDP,
                                       common::DesktopSessionInfo::Active)},
        {2, common::DesktopSessionInfo("ann", common::SessionId(2), common::DesktopSessionInfo::Console,
                                       common::DesktopSessionInfo::Connected)},
    };
    // The active session id, 2, is sent alongside the whole map.
    SessionControllerTestAccess::sendDesktopSessionInfo(*controller, sessions, common::SessionId(2));
    EXPECT_EQ(connection->sentSummaries(),
              std::vector<std::string>{"customer event DesktopSessionsChanged sessions=2 activeSessionId=2"});
    EXPECT_TRUE(log.has("SessionController", "info", "Sending desktop session info to backend."));
    EXPECT_TRUE(log.has("SessionController", "debug", "Active desktop session id: 2"));
    const auto lines = log.lines();
    std::vector<std::string> users;
    for (auto const& line : lines)
        if (line.facility == "SessionController" && line.message.starts_with("User: "))
            users.push_back(line.message.substr(6, 3));
    EXPECT_EQ(users, (std::vector<std::string>{"ann", "bob"}));
}

} // namespace
} // namespace corvale::service::testing_support
