// The menu-bar controller against a provider that records its calls and an
// application delegate that records what would go to the agent.
#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "recording_provider.h"
#include "unattended-ui-controller/controller.h"

namespace {

namespace ipc = interprocess::ipcmessages;
using corvale::unattended::Controller;
using corvale::unattended::IController;
using interprocess::networkchecker::NetworkTestResultIssue;
using interprocess::networkchecker::NetworkTestResultSeverity;
using unattendeduitest::RecordingProvider;

// Stands in for the application object: it keeps every message the controller sends, synchronous
// or not, in one list, and counts quit requests.
class RecordingApplication final : public corvale::unattended::IControllerDelegate {
public:
    void onControllerRequestIpcMessage(ipc::IpcMessage const& message) override { sent.push_back(message); }
    void onControllerRequestAsyncIpcMessage(ipc::IpcMessage const& message) override { sent.push_back(message); }
    void onControllerRequestQuit() override { ++quits; }

    // Messages in the order they were sent; tests compare them by type or by their ToString text.
    std::vector<ipc::IpcMessage> sent;
    int quits = 0;
};

// Members are built in declaration order, so the log capture exists before the controller logs and
// the provider before the controller that holds a reference to it. Destruction runs in reverse, so
// the controller clears the provider's delegate while the provider still lives.
class ControllerTest : public ::testing::Test {
protected:
    ControllerTest()
    {
        controller->setDelegate(&application);
        // Drops the constructor's setDelegateForSystray call, so each test sees only the provider
        // calls it caused itself.
        provider.calls.clear();
    }

    // The texts of what was sent, in order.
    std::vector<std::string> sentTexts() const
    {
        std::vector<std::string> texts;
        for (auto const& message : application.sent)
            texts.push_back(message.ToString());
        return texts;
    }

    fixtures::LogCapture log;
    RecordingProvider provider;
    RecordingApplication application;
    std::unique_ptr<IController> controller = IController::create(provider);
};

// The inner block ends the controller, so the last check sees the provider after the controller is
// gone.
TEST(ControllerSetUp, IsTheViewDelegateOfTheProviderAndItsStatusItemUntilItGoes)
{
    RecordingProvider provider;
    {
        auto controller = IController::create(provider);
        // The comparison converts the Controller pointer to its IViewDelegate base, the type the
        // provider holds.
        EXPECT_EQ(provider.getDelegate(), dynamic_cast<Controller*>(controller.get()));
        EXPECT_EQ(provider.calls, std::vector<std::string>{"setDelegateForSystray"});
    }
    EXPECT_FALSE(provider.hasDelegate());
}

// Each case clears both recorders, dispatches one message and compares the provider calls and sent
// texts exactly, so an extra call or message fails the case.
TEST_F(ControllerTest, EachMessageOfTheParentBecomesItsWindowCall)
{
    ipc::NetworkDiagnosticTestResult result;
    result.testName = "zscaler";
    result.issue = NetworkTestResultIssue::ProxyIssue;
    result.severity = NetworkTestResultSeverity::Error;
    ipc::ConnectionStateChanged connected;
    connected.state = ipc::ConnectionStateChanged::State::Connected;
    connected.deviceId = std::string("device-7");
    ipc::ConnectionStateChanged disconnected;
    disconnected.state = ipc::ConnectionStateChanged::State::Disconnected;
    ipc::ConnectionStateChanged interrupted;
    interrupted.state = ipc::ConnectionStateChanged::State::Interrupted;
    ipc::ConnectionStateChanged unknownState;
    // State 7 matches none of the switch's cases, so this case expects no call at all.
    unknownState.state = static_cast<ipc::ConnectionStateChanged::State>(7);
    ipc::PermissionsGranted granted;
    granted.permissionType = ipc::PermissionsGranted::PermissionType::ScreenRecording;

    struct Case {
        ipc::IpcMessage message;
        std::vector<std::string> calls; // of the provider
        std::vector<std::string> sent;  // to the parent
    };
    // Expected calls use the recording provider's text form, name then arguments. Only the two
    // mismatch messages expect a reply to the parent, the out-of-range applet status expects
    // nothing, and the touch-service message expects only enableCreateTicket.
    const std::vector<Case> cases = {
        {connected, {"connectionChanged 0 device-7"}, {}},
        // The message's 1 is disconnected, its 2 interrupted: the other way round from the status line.
        {disconnected, {"connectionChanged 2"}, {}},
        {interrupted, {"connectionChanged 1"}, {}},
        {unknownState, {}, {}},
        {result, {"networkStateChanged zscaler 2 3"}, {}},
        {ipc::NewVersionAvailable{"6.0.0.1"}, {"newVersionAvailable 6.0.0.1"}, {}},
        {ipc::AutologonCredentialsStored{}, {"logonCredentialsStored"}, {}},
        {ipc::AutologonCredentialsStoreFailed{}, {"logonCredentialsStoreFailed"}, {}},
        {ipc::AutologonCredentialsRevoked{}, {"logonCredentialsRevoked"}, {}},
        {ipc::AutologonCredentialsRevokeFailed{}, {"logonCredentialsRevokeFailed"}, {}},
        {ipc::SessionStateChanged{true}, {"sessionStateChanged true"}, {}},
        {ipc::AppletDownloadStatus{ipc::AppletDownloadStatus::Status{2}}, {"showAppletDownloadMessage 2"}, {}},
        {ipc::AppletDownloadStatus{ipc::AppletDownloadStatus::Status{3}}, {}, {}},
        {ipc::ProxyPasswordRequest{"proxy.example:3128", "Unattended"},
         {"getProxyCredentialsDialog proxy.example:3128"},
         {}},
        {granted, {"permissionGranted 1"}, {}},
        {ipc::AllPermissionsGranted{}, {"allPermissionGranted"}, {}},
        {ipc::PermissionsMissing{}, {"getPermissionRequestDialog"}, {}},
        {ipc::PublicKeyAndCompanyIdMismatch{},
         {"publicKeyAndCompanyIdMismatch"},
         {ipc::IpcMessage(ipc::PublicKeyAndCompanyIdMismatchResponse{}).ToString()}},
        {ipc::DeviceManagementNotAvailable{},
         {"deviceManagementNotAvailable"},
         {ipc::IpcMessage(ipc::DeviceManagementNotAvailableResponse{}).ToString()}},
        {ipc::ProvisioningSslError{"self-signed"}, {"provisioningSslError self-signed"}, {}},
        {ipc::SupportFilesCollected{"/home/u/Downloads/support.zip"},
         {"showInFileBrowser /home/u/Downloads/support.zip"},
         {}},
        {ipc::DeviceTouchServiceAvailable{"https://touch.example", {"t0ken"}}, {"enableCreateTicket true"}, {}},
        // Messages the menu-bar process does not take, and an empty envelope.
        {ipc::ChatMessage{}, {}, {}},
        {ipc::IpcMessage::FromString("not json"), {}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message.ToString());
        provider.calls.clear();
        application.sent.clear();
        // True is expected even for the ignored chat message and the unparsable text.
        EXPECT_TRUE(controller->dispatchIpcMessage(c.message));
        EXPECT_EQ(provider.calls, c.calls);
        EXPECT_EQ(sentTexts(), c.sent);
    }
    // The log line carries the issue and severity by name, not by number.
    EXPECT_TRUE(log.has("UnattendedUiController", "info", "NetworkDiagnosticTestResult[zscaler, ProxyIssue, Error] received"));
    // The out-of-range applet status shows up only through the assertion's log entry.
    EXPECT_TRUE(log.has("assert", "error", "AppletDownloadStatus: not every case is handled."));
    // No message in the table is a QuitRequest, so nothing may have quit.
    EXPECT_EQ(application.quits, 0);
}

TEST_F(ControllerTest, QuitRequestQuitsWhateverItsMembersSay)
{
    ipc::QuitRequest quit;
    // finalQuit false and uninstallNecessary true do not change the outcome: the controller quits
    // once and calls no window.
    quit.finalQuit = false;
    quit.uninstallNecessary = true;
    controller->dispatchIpcMessage(quit);
    EXPECT_EQ(application.quits, 1);
    EXPECT_TRUE(provider.calls.empty());
}

TEST_F(ControllerTest, TheProxyAnswerCarriesTheCredentialsOrNothingAndIsNeverMarkedCancelled)
{
    struct Case {
        bool cancelled;
        std::wstring username;
        std::wstring password;
        std::wstring sentUser;
        std::wstring sentPassword;
    };
    // The second case shows a cancel with typed text sending empty strings; the third shows an
    // empty answer that the agent cannot tell apart from it.
    const Case cases[] = {
        {false, L"ann", L"s3cret-pw", L"ann", L"s3cret-pw"},
        {true, L"ann", L"s3cret-pw", L"", L""},
        {false, L"", L"", L"", L""},
    };
    for (auto const& c : cases) {
        application.sent.clear();
        controller->dispatchIpcMessage(ipc::ProxyPasswordRequest{"proxy:8080", ""});
        ASSERT_TRUE(provider.proxyAnswer);
        // Runs the callback as the dialog would, so the response is sent within this call.
        provider.proxyAnswer(c.cancelled, c.username, c.password);
        ASSERT_EQ(application.sent.size(), 1u);
        auto const* response = application.sent.front().get<ipc::ProxyPasswordResponse>();
        ASSERT_TRUE(response);
        EXPECT_FALSE(response->cancelled);
        EXPECT_EQ(response->from, "");
        EXPECT_EQ(response->username.sensitive, c.sentUser);
        EXPECT_EQ(response->password.sensitive, c.sentPassword);
    }
    EXPECT_TRUE(log.has("UnattendedUiController", "info", "Proxy authentication dialog is necessary"));
}

// Without setDelegate, every action that needs a delegate stops before the provider: no proxy
// dialog, no uninstall dialog, no opened address. Join and quit just send nothing.
TEST(ControllerWithoutDelegate, ShowsNoProxyDialogAndSendsNothing)
{
    RecordingProvider provider;
    auto controller = IController::create(provider);
    // Drops the setDelegateForSystray call made by the constructor.
    provider.calls.clear();
    controller->dispatchIpcMessage(ipc::ProxyPasswordRequest{"proxy:8080", ""});
    auto* view = dynamic_cast<Controller*>(controller.get());
    view->onViewJoinSession("123456789");
    view->onViewUninstall();
    view->onViewCreateTicket();
    view->onQuitRequest();
    EXPECT_TRUE(provider.calls.empty());
}

// Five view actions that each map onto one message are checked in send order; About and quit are
// checked separately afterwards.
TEST_F(ControllerTest, ViewActionsBecomeMessagesToTheParent)
{
    auto* view = dynamic_cast<Controller*>(controller.get());
    view->onViewJoinSession("123456789");
    view->onViewCollectFiles("/home/u/Downloads");
    view->onStartNetworkDiagnostic();
    view->onViewRevokeAutologonCredentials();
    view->onViewStoreAutologonCredentials(L"u", L"p");
    ASSERT_EQ(application.sent.size(), 5u);
    EXPECT_EQ(application.sent[0].get<ipc::CustomerJoinSessionRequest>()->pinCode.sensitive, "123456789");
    EXPECT_EQ(application.sent[1].get<ipc::CollectSupportFiles>()->targetDir, "/home/u/Downloads");
    EXPECT_TRUE(application.sent[2].get<ipc::NetworkDiagnosticStartCommand>());
    EXPECT_TRUE(application.sent[3].get<ipc::RevokeAutologonCredentials>());
    auto const* store = application.sent[4].get<ipc::StoreAutologonCredentials>();
    // The store message's fields are optional, so each must be present before its value is read.
    ASSERT_TRUE(store && store->username && store->password);
    EXPECT_EQ(store->username->sensitive, L"u");
    EXPECT_EQ(store->password->sensitive, L"p");

    view->onViewAbout();
    EXPECT_EQ(provider.calls, std::vector<std::string>{"showAbout"});
    view->onQuitRequest();
    EXPECT_EQ(application.quits, 1);
}

// The first dialog is declined and a second one confirmed; only the confirmed one sends.
TEST_F(ControllerTest, UninstallOnlyWhenConfirmed)
{
    auto* view = dynamic_cast<Controller*>(controller.get());
    view->onViewUninstall();
    ASSERT_TRUE(provider.confirmation);
    provider.confirmation(false);
    EXPECT_TRUE(application.sent.empty());
    view->onViewUninstall();
    provider.confirmation(true);
    ASSERT_EQ(application.sent.size(), 1u);
    EXPECT_TRUE(application.sent.front().get<ipc::CustomerUninstallRequest>());
    EXPECT_TRUE(log.has("UnattendedUiController", "info", "Uninstall requested in Unattended UI"));
}

// Each case gets a fresh provider and controller, so a link from an earlier case cannot carry
// over; the fixture's own controller is used after the loop.
TEST_F(ControllerTest, DeviceLinks)
{
    struct Case {
        std::string url;
        std::string token;
        std::string link; // empty: none is made
        std::string logged;
    };
    // The first case shows path and query replaced while port and fragment stay. The second shows
    // user information kept and "%" and the space percent-encoded. The third shows that an address
    // without a scheme fails to parse.
    const Case cases[] = {
        {"https://touch.example.com:8443/old/path?x=1#frag", "abc",
         "https://touch.example.com:8443/api/v1/deviceLink?deviceTouchToken=abc#frag", ""},
        {"https://user@touch.example", "a%b c", "https://user@touch.example/api/v1/deviceLink?deviceTouchToken=a%25b%20c",
         ""},
        {"touch.example/path", "abc", "", "Failed to parse touch service URL: "},
        {"", "abc", "", "Touch Service URL or token is empty"},
        {"https://touch.example", "", "", "Touch Service URL or token is empty"},
    };
    auto* view = dynamic_cast<Controller*>(controller.get());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        RecordingProvider fresh;
        auto own = std::make_unique<Controller>(fresh);
        own->setDelegate(&application);
        fresh.calls.clear();
        // Clearing the log lets each case's expected text and token check see only that case's
        // lines.
        log.clear();
        own->dispatchIpcMessage(ipc::DeviceTouchServiceAvailable{c.url, {c.token}});
        if (c.link.empty()) {
            EXPECT_FALSE(own->deviceTouchUrl());
            EXPECT_TRUE(fresh.calls.empty());
            EXPECT_NE(fixtures::loggedText(log).find(c.logged), std::string::npos) << fixtures::loggedText(log);
            // With no link, creating a ticket only logs an error.
            own->onViewCreateTicket();
            EXPECT_TRUE(log.has("UnattendedUiController", "error", "Device touch URL is not available"));
        } else {
            ASSERT_TRUE(own->deviceTouchUrl());
            EXPECT_EQ(*own->deviceTouchUrl(), c.link);
            EXPECT_EQ(fresh.calls, std::vector<std::string>{"enableCreateTicket true"});
            own->onViewCreateTicket();
            // The address opened is exactly the stored link.
            EXPECT_EQ(fresh.calls.back(), "openUrl " + c.link);
        }
        // The token never reaches a log line.
        if (!c.token.empty()) {
            // Searches all captured log text for the raw token.
            EXPECT_EQ(fixtures::loggedText(log).find(c.token), std::string::npos);
        }
    }

    // A rejected address keeps the link before it.
    controller->dispatchIpcMessage(ipc::DeviceTouchServiceAvailable{"https://a.example", {"one"}});
    // This address has no scheme, so it fails to parse; the link for token "one" stays and is what
    // the ticket entry opens.
    controller->dispatchIpcMessage(ipc::DeviceTouchServiceAvailable{"no scheme", {"two"}});
    provider.calls.clear();
    view->onViewCreateTicket();
    EXPECT_EQ(provider.calls, std::vector<std::string>{"openUrl https://a.example/api/v1/deviceLink?deviceTouchToken=one"});
}

} // namespace
