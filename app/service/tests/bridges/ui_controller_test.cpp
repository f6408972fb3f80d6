// The session-window bridge between a recording session controller and a
// test-side session window on the real interprocess transport: the
// notifications that become messages for the window, the connection state
// shown there, the window's requests, and the window coming and going.
#include <gtest/gtest.h>

#include "child_peers.h"
#include "fake_session_controller.h"
#include "service/application/bridges.h"

namespace corvale::service {
namespace {

namespace ipc = interprocess::ipcmessages;
using common::ApplicationType;
using namespace std::chrono_literals;
using ConnectionState = ipc::AttendedConnectionState::ConnectionState;

// Counts how often the bridge reports a display change. The tests expect one per window
// connection.
class DisplayDelegate final : public IUiControllerDelegate {
public:
    void onDisplayChanged() override { ++calls; }
    int calls = 0;
};

class UiControllerTest : public servicetest::ChildPeersTest {
protected:
    // The delegate is attached before any test connects a window, so the first connection is
    // already counted.
    UiControllerTest() { bridge->setDelegate(&display); }
    // display is declared after the bridge and so would be destroyed first. Resetting the bridge
    // here removes it while its delegate still exists.
    ~UiControllerTest() override { bridge.reset(); }

    // Waits until the window has received `count` messages.
    bool windowReceived(Child const& window, std::size_t count)
    {
        // count is a total, not a number of new messages. false means the wait timed out.
        return runUntil([&] { return window.heard.messages.size() >= count; });
    }

    static std::vector<ConnectionState> connectionStates(Child const& window)
    {
        std::vector<ConnectionState> states;
        // Only AttendedConnectionState messages are taken, in arrival order; other kinds are
        // skipped.
        for (auto const& state : window.heard.received<ipc::AttendedConnectionState>())
            states.push_back(state.connectionState);
        return states;
    }

    template <class Member, class... Args>
    void notify(Member member, Args const&... args)
    {
        // Fires the named client callback on the fake controller, which the bridge observes.
        session.notifyObservers(member, args...);
    }

    servicetest::FakeSessionController session;
    // Unlike the remote-control bridge, this one is given the server itself and sends to the
    // window without a delegate.
    std::unique_ptr<IUiController> bridge = createUiController(*server, session);
    DisplayDelegate display;
};

TEST_F(UiControllerTest, TheWindowSeesOnePairOfLinesPerOutageAndTheStatesInOrder)
{
    auto& window = connectChild(ApplicationType::AttendedUi);
    // Connecting the window already records a call on the session. The list is cleared so it holds
    // only what the notifications cause.
    session.calls.clear();

    notify(&ISessionControllerClient::onSessionControllerConnecting, false); // the first attempt: nothing
    notify(&ISessionControllerClient::onSessionControllerConnected, ipc::ProxyInfo{});
    // A second Connected with no outage in between adds no state, so the window sees one Connected
    // for the two calls.
    notify(&ISessionControllerClient::onSessionControllerConnected, ipc::ProxyInfo{});
    // An outage; the controller tries three times (one of them waiting for
    // proxy credentials, which it reports the same way).
    notify(&ISessionControllerClient::onSessionControllerConnecting, true);
    // Further connecting notifications within the same outage add nothing after the first
    // Reconnecting.
    notify(&ISessionControllerClient::onSessionControllerConnecting, true);
    notify(&ISessionControllerClient::onSessionControllerConnecting, true);
    notify(&ISessionControllerClient::onSessionControllerConnected, ipc::ProxyInfo{});
    // A second outage.
    notify(&ISessionControllerClient::onSessionControllerConnecting, true);
    notify(&ISessionControllerClient::onSessionControllerConnected, ipc::ProxyInfo{});

    // Five states are expected: the first Connected, then a Reconnecting and Connected pair for
    // each of the two outages.
    ASSERT_TRUE(windowReceived(window, 5));
    // The extra wait gives any surplus sixth message time to arrive, so the exact count below can
    // catch it.
    runFor(200ms);
    EXPECT_EQ(connectionStates(window),
              (std::vector<ConnectionState>{ConnectionState::Connected, ConnectionState::Reconnecting,
                                            ConnectionState::Connected, ConnectionState::Reconnecting,
                                            ConnectionState::Connected}));
    EXPECT_EQ(window.heard.messages.size(), 5u);
    // Disconnected as a problem line, then reconnecting as a progress line.
    EXPECT_EQ(session.calls, (std::vector<std::string>{"requestSendSystemMessageToUi 0 1", "requestSendSystemMessageToUi 1 2",
                                                       "requestSendSystemMessageToUi 0 1",
                                                       "requestSendSystemMessageToUi 1 2"}));
}

TEST_F(UiControllerTest, NotificationsForTheCustomerReachTheWindowQueuedUntilItConnects)
{
    // Sent before the window is there: the server keeps them for it.
    notify(&ISessionControllerClient::onSessionControllerRemoteControlPermissionRequest, std::string("Tech Tom"));
    // Each of these must come out as exactly one window message, in this order.
    notify(&ISessionControllerClient::onSessionControllerRemoteControlHidePermissionRequest);
    notify(&ISessionControllerClient::onSessionControllerOpenWebsite, std::string("firefox"),
           std::string("https://help.example/page"));
    notify(&ISessionControllerClient::onSessionControllerEnableClipboardSyncReceived, true);
    notify(&ISessionControllerClient::onSessionControllerSetTextClipboardReceived, std::string("secret text"), true);
    notify(&ISessionControllerClient::onSessionControllerFileBrowserPermissionRequested);
    // Notifications for other parts of the service send nothing here.
    notify(&ISessionControllerClient::onSessionControllerPickedUp);
    notify(&ISessionControllerClient::onSessionControllerDone, common::AttendedStopReason(common::AttendedStopReasonType::Normal));

    // The window connects only after all notifications, so the six messages it gets were held by
    // the server. PickedUp and Done add none.
    auto const& messages = connectChild(ApplicationType::AttendedUi).heard.messages;
    ASSERT_TRUE(runUntil([&] { return messages.size() >= 6; }));
    runFor(200ms);
    // Asserted exactly after the extra wait, so a late message from the two notifications meant
    // for other parts would fail here.
    ASSERT_EQ(messages.size(), 6u);

    // Messages keep the notification order, so each index maps to one notification above.
    ASSERT_NE(messages[0].get<ipc::RemoteControlPermissionRequest>(), nullptr);
    EXPECT_EQ(messages[0].get<ipc::RemoteControlPermissionRequest>()->agentName, "Tech Tom");
    EXPECT_NE(messages[1].get<ipc::RemoteControlHidePermissionRequest>(), nullptr);
    ASSERT_NE(messages[2].get<ipc::OpenUrlRequest>(), nullptr);
    EXPECT_EQ(messages[2].get<ipc::OpenUrlRequest>()->browser, "firefox");
    EXPECT_EQ(messages[2].get<ipc::OpenUrlRequest>()->url, "https://help.example/page");
    ASSERT_NE(messages[3].get<ipc::EnableClipboardSyncRequest>(), nullptr);
    EXPECT_TRUE(messages[3].get<ipc::EnableClipboardSyncRequest>()->enable);
    ASSERT_NE(messages[4].get<ipc::SetTextClipboardRequest>(), nullptr);
    // The clipboard text travels in the sensitive field.
    EXPECT_EQ(messages[4].get<ipc::SetTextClipboardRequest>()->text.sensitive, "secret text");
    EXPECT_TRUE(messages[4].get<ipc::SetTextClipboardRequest>()->forcePaste);
    EXPECT_NE(messages[5].get<ipc::FileBrowserPermissionRequest>(), nullptr);

    // The URL is logged, while the clipboard text, checked next, must appear in no line.
    EXPECT_TRUE(log.has("UiController", "info", "request open url: 'https://help.example/page'"));
    EXPECT_EQ(fixtures::loggedText(log).find("secret text"), std::string::npos) << "clipboard texts are never logged";
}

TEST_F(UiControllerTest, TheWindowsRequestsBecomeSessionOperations)
{
    auto& window = connectChild(ApplicationType::AttendedUi);
    struct Case {
        const char* name;
        ipc::IpcMessage message;
        std::vector<std::string> calls;
        std::string logged;
    };
    ipc::ScreenShare unknownState;
    // A value outside the enum still reaches the session, and the log names it Unknown.
    unknownState.state = static_cast<ipc::ScreenShare::State>(9);
    // A close that is not for a logout stops the session with the value 6 as written; one for a
    // logout makes no call. Each file request becomes one session call with an info line.
    const Case cases[] = {
        {"close", ipc::CustomerCloseRequest{false}, {"stopSession 6"}, ""},
        {"close for a logout", ipc::CustomerCloseRequest{true}, {}, ""},
        {"send a file", ipc::FileSendRequest{"/home/ann/a.txt"}, {"onFileSendRequested"},
         "Customer's file send request accepted. Attempting to send file to agent..."},
        {"cancel a transfer", ipc::FileTransferCancelled{"guid-1"}, {"onFileSendCancelled"},
         "Customer's file send request cancelled."},
        {"download", ipc::FileTransferDownload{"guid-2", "/home/ann/b.txt"}, {"onFileDownloadRequested"},
         "Customer's file download requested. Guid: guid-2, File path: /home/ann/b.txt"},
        {"screen share", ipc::ScreenShare{ipc::ScreenShare::State::CustomerPaused},
         {"onCustomerScreenShareStateChanged"}, "Customer screen status changed, state: CustomerPaused"},
        {"screen share in an unknown state", unknownState, {"onCustomerScreenShareStateChanged"},
         "Customer screen status changed, state: Unknown"},
        // The service application answers these; the bridge leaves them.
        {"permission answer", ipc::RemoteControlPermissionResponse{false, false}, {}, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the call list and the log are cleared for each case, so each expectation sees only
        // this message.
        session.calls.clear();
        log.clear();
        sendFrom(window, c.message);
        // Checked with no wait after sendFrom, so these cases rely on sendFrom returning once the
        // bridge has handled the message.
        EXPECT_EQ(session.calls, c.calls);
        // An empty expected line means the case does not check the log.
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.has("UiController", "info", c.logged));
        }
    }
}

TEST_F(UiControllerTest, RequestsCountOnlyFromTheirSenders)
{
    auto& remoteControl = connectChild(ApplicationType::RemoteControl);
    session.calls.clear();
    // Requests that act when the window sends them do nothing when they come from the
    // remote-control process, because the bridge goes by the sender's application type.
    sendFrom(remoteControl, ipc::CustomerCloseRequest{false});
    sendFrom(remoteControl, ipc::FileSendRequest{"/etc/shadow"});
    EXPECT_EQ(session.calls, std::vector<std::string>{});
}

TEST_F(UiControllerTest, TheWindowComingAndGoing)
{
    connectChild(ApplicationType::RemoteControl);
    EXPECT_EQ(session.calls, std::vector<std::string>{}) << "another process connecting is no window";
    EXPECT_EQ(display.calls, 0);

    // The window's arrival asks the session for the chat history and reports one display change.
    auto& window = connectChild(ApplicationType::AttendedUi);
    EXPECT_EQ(session.calls, std::vector<std::string>{"requestSendChatHistoryToUi"});
    EXPECT_EQ(display.calls, 1);
    EXPECT_TRUE(log.has("UiController", "info", "health-ui-connected"));

    // Every time the window leaves, a pause of remote control ends.
    session.calls.clear();
    // Ending the window's endpoint makes the server see a disconnect; the wait lasts until the
    // server records it.
    window.endpoint->disconnectAndStop();
    ASSERT_TRUE(runUntil([&] { return serverEvents.has("disconnected AttendedUi"); }));
    EXPECT_EQ(session.calls, std::vector<std::string>{"resetRcPause"});
}

} // namespace
} // namespace corvale::service
