// The technician's customer commands as the backend sends them: what each
// tells the observers, asks the customer or answers at once.

#include "session_controller_reading_test_support.h"

namespace corvale::service::testing_support {
namespace {

using LogonChange = common::events::LogonSessionChangeEvent::State;
using CustomerCommands = SessionControllerReadingFixture;

// Every case runs on the same fixture: SessionFromUA is set or removed, pickedUp is called and the
// frame is received. Then the observer strings, silence toward the backend and IPC, one info line
// and any warning are checked.
TEST_F(CustomerCommands, EachCommandReachesItsObserversOrIsOnlyLogged)
{
    struct Case {
        const char* name;
        backend::Frame frame;
        std::vector<std::string> heard;
        std::string infoLine;
        std::string warning{};
        bool fromAgent = false; // the session was started by the unattended agent
    };
    // The cursor rows show the range is inclusive: 0 and 1 reach observers, while 1.01 and -0.1
    // only log the warning. The two blank-screen rows with the same frame differ only in
    // fromAgent: without it nothing is heard and the feature warning is logged. The last four
    // commands are logged but reach no observer.
    const std::vector<Case> cases = {
        {"start polling", technician::startSystemInfoPolling(), {"start polling"},
         "customer command received: 'StartSystemInfoPolling'"},
        {"stop polling", technician::stopSystemInfoPolling(), {"stop polling"},
         "customer command received: 'StopSystemInfoPolling'"},
        {"credentials", technician::userCredentialRequest(), {"user credentials"},
         "customer command received: 'UserCredentialRequest'"},
        {"clipboard", technician::setClipboardText("copied", true), {"clipboard 'copied' force paste true"},
         "customer command received: 'SetClipboardText'"},
        {"clipboard without paste", technician::setClipboardText("copied"), {"clipboard 'copied' force paste false"},
         "customer command received: 'SetClipboardText'"},
        {"stored credentials", technician::injectH7MV4Credentials(), {"inject credentials"},
         "customer command received: 'InjectH7MV4Credentials'"},
        {"blank screen outside an agent's session", technician::setBlankScreen(true), {},
         "customer command received: 'SetBlankScreen'", "SetBlankScreen - feature not available."},
        {"blank screen", technician::setBlankScreen(true), {"start screen blanking"},
         "customer command received: 'SetBlankScreen'", {}, true},
        {"unblank screen", technician::setBlankScreen(false), {"stop screen blanking"},
         "customer command received: 'SetBlankScreen'", {}, true},
        {"restore wallpaper", technician::toggleWallpaper(true), {"restore wallpaper"},
         "customer command received: 'ToggleWallpaper'"},
        {"hide wallpaper", technician::toggleWallpaper(false), {"disable wallpaper"},
         "customer command received: 'ToggleWallpaper'"},
        {"screen server", technician::selectScreenCapturer(true), {"disable desktop duplication"},
         "customer command received: 'SelectScreenCapturer'"},
        {"desktop duplication", technician::selectScreenCapturer(false), {"enable desktop duplication"},
         "customer command received: 'SelectScreenCapturer'"},
        {"login", technician::loginRequest(), {"login request"}, "customer command received: 'LoginRequest'"},
        {"opaque cursor", technician::setCursor(0.0F), {"cursor 0"}, "customer command received: 'SetCursor'"},
        {"invisible cursor", technician::setCursor(1.0F), {"cursor 1"}, "customer command received: 'SetCursor'"},
        {"cursor above the range", technician::setCursor(1.01F), {}, "customer command received: 'SetCursor'",
         "Invalid value for transparency: 1.01 (valid values are in range [0.0, 1.0])"},
        {"cursor below the range", technician::setCursor(-0.1F), {}, "customer command received: 'SetCursor'",
         "Invalid value for transparency: -0.1 (valid values are in range [0.0, 1.0])"},
        {"remote control start", technician::startRemoteControl(), {},
         "customer command received: 'StartRemoteControl'"},
        {"voice call", technician::requestVoip("call-1"), {}, "customer command received: 'RequestVoip'"},
        {"end-user input", technician::enableEndUserInput(true), {},
         "customer command received: 'EnableEndUserInput'"},
        {"desktop session", technician::changeActiveDesktopSession(4), {},
         "customer command received: 'ChangeActiveDesktopSession'"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting or removing the key on every pass keeps one case's agent flag from leaking into
        // the next.
        if (c.fromAgent)
            store->setValue("SessionFromUA", "1", false);
        else
            store->removeValue("SessionFromUA");
        pickedUp();
        receive(c.frame);
        EXPECT_EQ(client.heard, c.heard);
        // No command in the table answers the backend or the window by itself.
        EXPECT_TRUE(connection->sent.empty());
        EXPECT_TRUE(ipc.sent.empty());
        EXPECT_EQ(logged("info", c.infoLine), 1U);
        if (!c.warning.empty()) {
            EXPECT_EQ(logged("warning", c.warning), 1U);
        }
    }
}

// A given flow id is stored in the elevationFlowId parameter and appears in the metric and the
// debug line; absent or empty, a new id is generated and used the same way.
TEST_F(CustomerCommands, ServiceModeTakesTheGivenFlowIdOrMakesOne)
{
    pickedUp();
    receive(technician::serviceModeRequest("admin", "secret", std::string("flow-9")));
    EXPECT_EQ(client.heard, std::vector<std::string>{"service mode for 'admin' 'secret'"});
    EXPECT_EQ(param("elevationFlowId"), "flow-9");
    EXPECT_TRUE(hasMetric(R"(tag=health-elevation-request-received, elevationFlowId="flow-9")"));
    EXPECT_EQ(logged("debug", "Using elevationFlowId flow-9"), 1U);

    // An absent optional and an empty string are both treated as no id.
    for (auto const& given : {std::optional<std::string>(), std::optional<std::string>("")}) {
        forget();
        receive(technician::serviceModeRequest("admin", "secret", given));
        const std::string made = param("elevationFlowId");
        // Only the length of the generated id is checked; the same value must then appear in the
        // debug line and the metric.
        EXPECT_EQ(made.size(), 36U) << made;
        EXPECT_EQ(logged("debug", "Using generated elevationFlowId " + made), 1U);
        EXPECT_TRUE(hasMetric(R"(tag=health-elevation-request-received, elevationFlowId=")" + made + "\""));
    }
}

// Follows one permission request through four situations: joined and unlocked, asked without a
// name, locked, and picked up after unlocking.
TEST_F(CustomerCommands, ThePermissionRequestAsksTheCustomerOrAnswersForAnEmptyConsole)
{
    // Matched as a whole metric line, so the version field must match too.
    const std::string request = R"(tag=health-session-remote-control-permission-request, version="5.14.0.1361")";

    joined();
    receive(technician::remoteControlPermissionRequest(std::string("Bob")));
    EXPECT_EQ(client.heard, std::vector<std::string>{"permission request from 'Bob'"});
    EXPECT_TRUE(connection->sent.empty());
    EXPECT_TRUE(hasMetric(request));
    // No logon event has been posted yet, so the state logged is None.
    EXPECT_EQ(logged("info", "RemoteControl permission request. Actual logon state: None"), 1U);
    // The customer's answer goes to the backend, as chosen.
    controller->sendRemoteControlPermissionResult(false, false);
    EXPECT_EQ(connection->sentSummaries(),
              std::vector<std::string>{"customer event RemoteControlPermission result=1"});

    // A request without a name uses the technician's name known before.
    forget();
    receive(technician::remoteControlPermissionRequest(std::nullopt));
    EXPECT_EQ(client.heard, std::vector<std::string>{"permission request from 'Bob'"});

    // Locked: nobody can answer, so the controller does at once.
    joined();
    // The lock comes through the event bus, and settle is called before the next request is read
    // so the lock has been applied.
    bus->post(std::make_shared<common::events::LogonSessionChangeEvent>(LogonChange::Locked));
    settle();
    forget();
    receive(technician::remoteControlPermissionRequest(std::string("Bob")));
    EXPECT_TRUE(client.heard.empty());
    // The automatic answer is result=2, and its metric records the Lock state with result nouser;
    // observers hear nothing.
    EXPECT_EQ(connection->sentSummaries(), std::vector<std::string>{"customer event RemoteControlPermission result=2"});
    EXPECT_TRUE(hasMetric(request));
    EXPECT_TRUE(hasMetric(
        R"(tag=health-session-remote-control-permission-response, logonstate="Lock", result="nouser", version="5.14.0.1361")"));
    // A later answer from a window finds nothing pending.
    connection->sent.clear();
    controller->sendRemoteControlPermissionResult(true, true);
    EXPECT_TRUE(connection->sent.empty());

    // After the pick-up the technician's request reaches the customer as well.
    bus->post(std::make_shared<common::events::LogonSessionChangeEvent>(LogonChange::Unlocked));
    settle();
    pickedUp();
    forget();
    receive(technician::remoteControlPermissionRequest(std::string("Bob")));
    EXPECT_EQ(client.heard, std::vector<std::string>{"permission request from 'Bob'"});
    EXPECT_EQ(logged("warning", "drop event 'RemoteControlPermissionRequest'"), 0U);
}

TEST_F(CustomerCommands, TheUnattendedInstallationAsksOnceAndAgainAfterAnAnswer)
{
    struct Case {
        const char* name;
        std::optional<std::string> startingSession;
        std::optional<std::string> arguments;
        std::string saved;
    };
    // Saved arguments are the received ones, empty when absent, and a set WtsStartingSessionId is
    // appended: '-silent 1' with 5 becomes '-silent 1 -WtsStartingSessionId 5'.
    const std::vector<Case> cases = {
        {"arguments as received", std::nullopt, std::string("-silent 1"), "-silent 1"},
        {"no arguments", std::nullopt, std::nullopt, ""},
        {"with the starting desktop session", std::string("5"), std::string("-silent 1"),
         "-silent 1 -WtsStartingSessionId 5"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.startingSession)
            store->setValue("WtsStartingSessionId", *c.startingSession, false);
        else
            store->removeValue("WtsStartingSessionId");
        pickedUp();
        receive(technician::unattendedInstallRequest("https://dl.example/agent.zip", c.arguments));
        // The first request asks the window with a single message, tells the backend that remote
        // control is paused with reason=1, and tells observers the same.
        EXPECT_EQ(windowTexts(), std::vector<std::string>{R"({"message":{"$":"UnattendedPermissionRequest"}})"});
        EXPECT_EQ(connection->sentSummaries(),
                  std::vector<std::string>{"customer event RcStateChange Paused reason=1"});
        EXPECT_EQ(client.heard, std::vector<std::string>{"pause rc"});
        EXPECT_EQ(logged("info", "UnattendedInstallRequest saved args: '" + c.saved + "'"), 1U);

        // Asked already: a second request is dropped.
        forget();
        // This request has a different URL and arguments; the installer check below still sees the
        // first request's values, so this one was not stored.
        receive(technician::unattendedInstallRequest("https://dl.example/other.zip", std::string("-x")));
        EXPECT_TRUE(windowTexts().empty());
        EXPECT_TRUE(connection->sent.empty());

        // Answering runs the installer with the stored URL and saved arguments; settle is called
        // before the checks.
        controller->requestInstallUnattended(false);
        settle();
        ASSERT_EQ(installer->requests.size(), 1U);
        EXPECT_EQ(installer->requests[0].url, "https://dl.example/agent.zip");
        EXPECT_EQ(installer->requests[0].arguments, c.saved);
        // Cleared so the next case's size check starts from none.
        installer->requests.clear();

        // Answered: the next request is asked again.
        forget();
        // The answer cleared the pending ask, so this request opens the window again.
        receive(technician::unattendedInstallRequest("https://dl.example/other.zip", std::nullopt));
        EXPECT_EQ(windowTexts().size(), 1U);
    }
}

} // namespace
} // namespace corvale::service::testing_support
