// The session window's logic with its real windows, driven as the customer
// drives them, against the test playing the service "Attended" over the real
// interprocess transport: the window chosen, the service's requests and the
// answers that go back, the conversation, web addresses, the permission
// window, locking, the call flow, closing and quitting.
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QClipboard>
#include <QTimer>

#include "common-ui/permission_window_controller.h"
#include "logcapture/log_capture.h"
#include "osapi/desktop_session.h"
#include "osapi/notification_hub.h"
#include "osapi/system_root.h"
#include "privileges/lock_workstation.h"
#include "ui_process_fixture.h"

namespace {

using namespace std::chrono_literals;
using corvale::ui::MainWindowController;
using corvale::ui::Message;
using corvale::ui::ZRMainWindowController;
using uitest::ipc::IpcMessage;
namespace ipc = uitest::ipc;

class SessionWindowTest : public uitest::UiProcessTest {
protected:
    using UiProcessTest::UiProcessTest;

    // Null when the legacy window was chosen, because the cast to the chat controller fails; the
    // window-choice test relies on this to tell the two window kinds apart.
    MainWindowController* chat() const { return dynamic_cast<MainWindowController*>(view->mainWindowController().get()); }

    // What the conversation shows, one text per row ("sender: text").
    std::vector<std::string> rows() const
    {
        std::vector<std::string> shown;
        // Rows keep the conversation's order, so the conversation test can diff the tail added by
        // one message against the rows it had before.
        for (auto const& message : chat()->conversation())
            shown.push_back(message.sender.toStdString() + ": " + message.text.toStdString());
        return shown;
    }

    // Builds an incoming chat line; the text goes into the message's sensitive field, and the
    // sender defaults to "Ann" so the conversation rows read "Ann: text".
    static ipc::ChatMessage chatLine(std::string id, std::string text, std::string sender = "Ann")
    {
        ipc::ChatMessage line;
        line.messageId = std::move(id);
        line.sender = std::move(sender);
        line.message.sensitive = std::move(text);
        return line;
    }
    // Builds a system notice of the given kind, with optional arguments; the message id is what
    // the window uses to drop repeats of one notice.
    static ipc::SystemMessage notice(std::string id, common::SystemMessage kind, std::vector<std::string> args = {})
    {
        ipc::SystemMessage line;
        line.messageId = std::move(id);
        line.message = kind;
        line.args = std::move(args);
        return line;
    }

    // Sends `message` and lets the session window handle it.
    void deliver(IpcMessage const& message)
    {
        const auto before = service->received.size();
        service->send(message);
        // Followed by a request that is always answered: once the answer is
        // in, everything before it was handled.
        service->send(IpcMessage(ipc::SetTextClipboardRequest{}));
        // Waits until there are more clipboard answers than earlier deliveries. On the third call,
        // for example, `answered` is 2 and the wait ends at the third answer. Any clipboard
        // request sent outside `deliver` also gets an answer, which would put the count ahead of
        // `answered`.
        ASSERT_TRUE(pump([&] {
            return service->all<ipc::SetTextClipboardResponse>().size() > answered;
        }));
        // Counts this delivery's marker, so the next call waits for one more answer than now.
        ++answered;
        (void)before;
    }

    // How many deliveries have had their clipboard marker answered so far; it starts at zero for
    // each test.
    std::size_t answered = 0;
};

// One row of the window-choice table. `name` becomes the test's suffix, `chatWindow` says whether
// the chat controller or the legacy one is expected, and `sendingDisabled` says whether the
// message input is hidden.
struct WindowChoice {
    const char* name;
    std::vector<std::string> arguments;
    bool chatWindow;
    bool sendingDisabled;
};

// Runs the same checks over each window choice given to the instantiation below.
class WindowChoiceTest : public SessionWindowTest, public ::testing::WithParamInterface<WindowChoice> {};

TEST_P(WindowChoiceTest, TheWindowFollowsChatEnabledAndTheTitle)
{
    auto const& c = GetParam();
    auto arguments = c.arguments;
    // The title is appended after the chosen arguments, so every case also checks that the window
    // takes its title from the command line.
    arguments.insert(arguments.end(), {"-Title", "Acme Support"});
    start(arguments);
    // Exactly one of the two controller types must match. The next line checks the legacy type for
    // the opposite case.
    EXPECT_EQ(chat() != nullptr, c.chatWindow);
    EXPECT_EQ(dynamic_cast<ZRMainWindowController*>(view->mainWindowController().get()) != nullptr, !c.chatWindow);
    ASSERT_TRUE(window());
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(window()->windowTitle(), QStringLiteral("Acme Support"));
    // The input is checked only after the service reports Connected, because the conversation test
    // shows it stays hidden while reconnecting.
    if (c.chatWindow) {
        deliver(IpcMessage(ipc::AttendedConnectionState{ipc::AttendedConnectionState::ConnectionState::Connected}));
        EXPECT_EQ(window()->findChild<QPlainTextEdit*>("_messageInputView")->isVisible(), !c.sendingDisabled);
    }
    // The menu is in the session's texts.
    EXPECT_EQ(delegate->mainMenu()->actions().at(2)->text(), QStringLiteral("t79"));
}

// An absent ChatEnabled flag gives the legacy window, just as "0" does. Sending can be turned off
// only on top of chat.
INSTANTIATE_TEST_SUITE_P(ChatEnabled, WindowChoiceTest,
                         ::testing::Values(WindowChoice{"Absent", {}, false, false},
                                           WindowChoice{"Off", {"-ChatEnabled", "0"}, false, false},
                                           WindowChoice{"On", {"-ChatEnabled", "1"}, true, false},
                                           WindowChoice{"OnWithoutSending",
                                                        {"-ChatEnabled", "1", "-ChatMessageSendingDisabled", "1"},
                                                        true, true}),
                         [](auto const& info) { return std::string(info.param.name); });

// Each prompt is answered on one chat window in turn. The answers accumulate at the service, so
// later cases read the list by index.
TEST_F(SessionWindowTest, PromptsAnswerTheServiceWithTheCustomersChoice)
{
    start({"-ChatEnabled", "1"});
    // `act` is what the customer does to the prompt; `answered` is polled until the service holds
    // the expected reply.
    struct Case {
        const char* name;
        IpcMessage request;
        std::function<void(QMessageBox*)> act; // what the customer does; nothing: the countdown runs out
        std::function<bool()> answered;
    };
    // The order matters. "proxy given" expects two proxy answers and reads index 1, and the second
    // remote-control case expects two, because the earlier case of the same kind already answered.
    const Case cases[] = {
        {"proxy cancelled", IpcMessage(ipc::ProxyPasswordRequest{"proxy.example:3128", "sessionConnect"}),
         [&](QMessageBox* box) {
             // The typed credentials are dropped when the prompt is cancelled; the answer below
             // must carry empty fields and echo the request's "from" value.
             QTest::keyClicks(box->findChild<QLineEdit*>("inputUsername"), QStringLiteral("bob"));
             QTest::keyClicks(box->findChild<QLineEdit*>("inputPassword"), QStringLiteral("pw"));
             click(box, QStringLiteral("t4"));
         },
         [&] {
             auto const answers = service->all<ipc::ProxyPasswordResponse>();
             return answers.size() == 1 && answers[0].cancelled && answers[0].username.sensitive.empty()
                    && answers[0].password.sensitive.empty() && answers[0].from == "sessionConnect";
         }},
        {"proxy given", IpcMessage(ipc::ProxyPasswordRequest{"proxy.example:3128", "sessionInit"}),
         [&](QMessageBox* box) {
             QTest::keyClicks(box->findChild<QLineEdit*>("inputUsername"), QStringLiteral("bob"));
             QTest::keyClicks(box->findChild<QLineEdit*>("inputPassword"), QStringLiteral("pw"));
             click(box, QStringLiteral("t175"));
         },
         [&] {
             auto const answers = service->all<ipc::ProxyPasswordResponse>();
             // The credentials compare as wide strings, and "from" must echo the request's second
             // field, here "sessionInit".
             return answers.size() == 2 && !answers[1].cancelled && answers[1].username.sensitive == L"bob"
                    && answers[1].password.sensitive == L"pw" && answers[1].from == "sessionInit";
         }},
        {"unattended access granted", IpcMessage(ipc::UnattendedPermissionRequest{}),
         [&](QMessageBox* box) { click(box, QStringLiteral("t109")); },
         [&] {
             auto const answers = service->all<ipc::UnattendedPermissionResponse>();
             return answers.size() == 1 && !answers[0].decline;
         }},
        {"file browsing refused", IpcMessage(ipc::FileBrowserPermissionRequest{}),
         [&](QMessageBox* box) { click(box, QStringLiteral("t14")); },
         [&] {
             auto const answers = service->all<ipc::FileBrowserPermissionResponse>();
             return answers.size() == 1 && answers[0].decline;
         }},
        {"remote control run out", IpcMessage(ipc::RemoteControlPermissionRequest{"Ann"}), nullptr,
         [&] {
             auto const answers = service->all<ipc::RemoteControlPermissionResponse>();
             return answers.size() == 1 && answers[0].decline && answers[0].timeout;
         }},
        {"remote control granted", IpcMessage(ipc::RemoteControlPermissionRequest{"Ann"}),
         [&](QMessageBox* box) { click(box, QStringLiteral("t70")); },
         [&] {
             auto const answers = service->all<ipc::RemoteControlPermissionResponse>();
             return answers.size() == 2 && !answers[1].decline && !answers[1].timeout;
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        service->send(c.request);
        // `sheet` waits until exactly one prompt is shown, so each case starts with a single
        // prompt on the window.
        auto* box = sheet();
        ASSERT_TRUE(box);
        if (c.act)
            c.act(box);
        EXPECT_TRUE(pump(c.answered));
        // Waits until the prompt has gone before the next request. Otherwise the next `sheet` call
        // would see two prompts and return null.
        EXPECT_TRUE(pump([&] { return uitest::sheetsOf(window()).isEmpty(); }));
    }
}

// Unlike the chat window's remote-control case above, the legacy window's prompt, left to run out,
// grants access and still reports a time-out.
TEST_F(SessionWindowTest, TheLegacyPromptLeftAloneGrantsAndSaysItTimedOut)
{
    start();
    service->send(IpcMessage(ipc::RemoteControlPermissionRequest{"Ann"}));
    ASSERT_TRUE(sheet());
    // No click is made, so this answer can only come from the countdown running out.
    ASSERT_TRUE(serviceGot<ipc::RemoteControlPermissionResponse>());
    EXPECT_FALSE(service->all<ipc::RemoteControlPermissionResponse>()[0].decline);
    EXPECT_TRUE(service->all<ipc::RemoteControlPermissionResponse>()[0].timeout);
}

TEST_F(SessionWindowTest, TheConversationShowsEachLineAndNoticeOnce)
{
    // Logs are captured before start, so the connection-state debug lines counted at the end of
    // this test are all seen.
    fixtures::LogCapture logs;
    start({"-ChatEnabled", "1"});
    using Kind = common::SystemMessage;
    struct Case {
        const char* name;
        IpcMessage message;
        std::vector<std::string> added; // rows added
    };
    // The cases run in order on one conversation. Repeats of the same message id add nothing, and
    // "/diag" with an argument is hidden, while "/diagx" and "/dia" show. A notice of the same
    // kind directly after one of that kind is dropped even with a new id ("s2"), but after a
    // different notice it shows again ("s4"). The same kind with other arguments shows ("s6"),
    // while identical arguments are dropped ("s7").
    const Case cases[] = {
        {"a line", IpcMessage(chatLine("c1", "Hello")), {"Ann: Hello"}},
        {"the same line again", IpcMessage(chatLine("c1", "Hello")), {}},
        {"a diagnostics command", IpcMessage(chatLine("c2", "/diag logs")), {}},
        {"not a diagnostics command", IpcMessage(chatLine("c3", "/diagx")), {"Ann: /diagx"}},
        {"a short line", IpcMessage(chatLine("c4", "/dia")), {"Ann: /dia"}},
        {"a notice", IpcMessage(notice("s1", Kind::Disconnected)), {"system: t96"}},
        {"the same notice again", IpcMessage(notice("s1", Kind::Disconnected)), {}},
        {"the same kind with a new id", IpcMessage(notice("s2", Kind::Disconnected)), {}},
        {"another notice", IpcMessage(notice("s3", Kind::SessionScreenSharingPaused)), {"system: t45"}},
        {"the first kind again", IpcMessage(notice("s4", Kind::Disconnected)), {"system: t96"}},
        {"arguments", IpcMessage(notice("s5", Kind::SessionTransferred, {"A", "B"})), {"system: t71 A/B/A"}},
        {"other arguments", IpcMessage(notice("s6", Kind::SessionTransferred, {"A", "C"})), {"system: t71 A/C/A"}},
        {"the same arguments", IpcMessage(notice("s7", Kind::SessionTransferred, {"A", "C"})), {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Snapshots the rows so that only those this message appended are compared with `added`.
        const auto before = rows();
        deliver(c.message);
        const auto after = rows();
        ASSERT_GE(after.size(), before.size());
        // Slices off the rows present before, e.g. with 3 rows before and 4 after, only the fourth
        // row is compared.
        EXPECT_EQ(std::vector<std::string>(after.begin() + before.size(), after.end()), c.added);
    }

    // File transfers by their status.
    const auto file = [](common::FileTransferStatus status, std::int64_t progress = 0) {
        common::FileTransferInfo info;
        info.sender = "Ann";
        info.path = "/x/report.pdf";
        info.name = "report.pdf";
        info.size = 1000;
        info.guid = "g1";
        info.progress = progress;
        info.status = status;
        return IpcMessage(ipc::FileTransferItem{info, false});
    };
    const auto rowsBefore = chat()->conversation().size();
    deliver(file(common::FileTransferStatus::New));
    ASSERT_EQ(chat()->conversation().size(), rowsBefore + 1);
    // Kept from the row itself. The check on bytesSent below relies on the row's progress info
    // being shared, so the InProgress update is seen through this handle without reading the row
    // again.
    auto const progress = chat()->conversation().back().fileSendProgressInfo;
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->fileName, QStringLiteral("report.pdf"));
    deliver(file(common::FileTransferStatus::InProgress, 400));
    EXPECT_EQ(progress->bytesSent, 400);
    EXPECT_EQ(chat()->conversation().size(), rowsBefore + 1);
    // An Unset status changes nothing: the row count stays at one added row.
    deliver(file(common::FileTransferStatus::Unset));
    EXPECT_EQ(chat()->conversation().size(), rowsBefore + 1);
    struct End {
        common::FileTransferStatus status;
        const char* notice;
    };
    // Each end state starts from a fresh New message, then checks the text of the last row. The
    // cancelled notice names who cancelled as well as the file.
    for (auto const& end : {End{common::FileTransferStatus::Finished, "t1 report.pdf (1.0 kB)"},
                            End{common::FileTransferStatus::Failed, "t0 report.pdf (1.0 kB)"},
                            End{common::FileTransferStatus::Cancelled, "t111 Ann|report.pdf"}}) {
        SCOPED_TRACE(end.notice);
        deliver(file(common::FileTransferStatus::New));
        auto message = file(end.status);
        // Only a cancelled transfer carries `cancelledBy`, so the message is rebuilt with it set
        // rather than changing the lambda.
        if (end.status == common::FileTransferStatus::Cancelled) {
            auto info = message.get<ipc::FileTransferItem>()->info;
            info.cancelledBy = "Ann";
            message = IpcMessage(ipc::FileTransferItem{info, false});
        }
        deliver(message);
        EXPECT_EQ(chat()->conversation().back().text.toStdString(), end.notice);
    }

    // The connection state: each change once.
    auto* input = window()->findChild<QPlainTextEdit*>("_messageInputView");
    using State = ipc::AttendedConnectionState::ConnectionState;
    // Counts the controller's debug line for a state change, which shows whether a repeated state
    // was treated as a change.
    const auto changes = [&] { return logs.count("Controller", "debug", "Attended connection state changed..."); };
    deliver(IpcMessage(ipc::AttendedConnectionState{State::Reconnecting}));
    deliver(IpcMessage(ipc::AttendedConnectionState{State::Reconnecting}));
    // Two Reconnecting messages in a row log one change, and the input is hidden while
    // reconnecting.
    EXPECT_EQ(changes(), 1u);
    EXPECT_FALSE(input->isVisible());
    deliver(IpcMessage(ipc::AttendedConnectionState{State::Connected}));
    // Connected is a real change, so the count reaches 2 and the input shows again.
    EXPECT_EQ(changes(), 2u);
    EXPECT_TRUE(input->isVisible());
}

TEST_F(SessionWindowTest, TheCustomersActionsReachTheService)
{
    start({"-ChatEnabled", "1"});
    // Connected first, because the input stays hidden until then and key clicks would not reach a
    // hidden field.
    deliver(IpcMessage(ipc::AttendedConnectionState{ipc::AttendedConnectionState::ConnectionState::Connected}));
    auto* input = window()->findChild<QPlainTextEdit*>("_messageInputView");
    QTest::keyClicks(input, QStringLiteral("Thanks"));
    // Return sends the typed text. The service must get it with the own-message flag set.
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(serviceGot<ipc::ChatMessage>());
    EXPECT_EQ(service->all<ipc::ChatMessage>()[0].message.sensitive, "Thanks");
    EXPECT_TRUE(service->all<ipc::ChatMessage>()[0].ownMessage);

    // Pause and resume of the shared screen: the service hears both, the window shows both.
    deliver(IpcMessage(ipc::DisplayChanged{}));
    EXPECT_EQ(chat()->screenSharingStatus(), MainWindowController::ScreenSharingStatus::Started);
    auto* pause = window()->findChild<QPushButton*>("_pause");
    // Two clicks on one button toggle: the first pauses, the second resumes, giving two
    // ScreenShare messages in that order.
    QTest::mouseClick(pause, Qt::LeftButton);
    QTest::mouseClick(pause, Qt::LeftButton);
    ASSERT_TRUE(serviceGot<ipc::ScreenShare>(2));
    EXPECT_EQ(service->all<ipc::ScreenShare>()[0].state, ipc::ScreenShare::State::CustomerPaused);
    EXPECT_EQ(service->all<ipc::ScreenShare>()[1].state, ipc::ScreenShare::State::CustomerResumed);

    // The service pauses it: the window follows.
    deliver(IpcMessage(ipc::ScreenShare{ipc::ScreenShare::State::CustomerPaused}));
    EXPECT_EQ(chat()->screenSharingStatus(), MainWindowController::ScreenSharingStatus::Stopped);
}

TEST_F(SessionWindowTest, OnlyWebAddressesAreOpened)
{
    fixtures::LogCapture logs;
    start();
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"http://example.com/help", true},
        {"https://example.com/a?b=c", true},
        {"HTTPS://EXAMPLE.COM/", true},
        {"file:///etc/passwd", false},
        {"smb://server/share", false},
        {"helmora-custom://run", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    std::vector<std::string> expected;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        // Read before each case, so every refused address must add exactly one warning and every
        // opened one none.
        const auto refusals = logs.count("View", "warning", "Refused to open");
        deliver(IpcMessage(ipc::OpenUrlRequest{"", c.url}));
        if (c.opened)
            expected.push_back(c.url);
        // `opened` is filled by the recording opener the fixture gives the View. It must grow only
        // by the allowed addresses, in order.
        EXPECT_EQ(opened, expected);
        EXPECT_EQ(logs.count("View", "warning", "Refused to open"), refusals + (c.opened ? 0 : 1));
    }
}

TEST_F(SessionWindowTest, ThePermissionWindowOpensOnceAndLockingLocksTheSession)
{
    start();
    deliver(IpcMessage(ipc::PermissionsMissing{}));
    // The delegate's permission controller is kept so the later checks can prove that the same one
    // is reused.
    auto permissions = delegate->permissionWindowController();
    ASSERT_TRUE(permissions);
    EXPECT_TRUE(pump([&] { return permissions->window() && permissions->window()->isVisible(); }));
    // Granting one type alone is not checked; the window must be hidden once all permissions are
    // reported granted.
    deliver(IpcMessage(ipc::PermissionsGranted{ipc::PermissionsGranted::PermissionType::Accessibility}));
    deliver(IpcMessage(ipc::AllPermissionsGranted{}));
    EXPECT_TRUE(pump([&] { return !permissions->window()->isVisible(); }));
    // A second report of missing permissions reuses the same controller and does not show its
    // window again.
    deliver(IpcMessage(ipc::PermissionsMissing{}));
    EXPECT_EQ(delegate->permissionWindowController(), permissions);
    EXPECT_FALSE(permissions->window()->isVisible());

    // The lock-screen library locks the desktop session of the console.
    const auto library = osapi::systemPath(common::util::kLoginFrameworkPath);
    std::filesystem::create_directories(library.parent_path());
    std::filesystem::create_symlink(LOGIN_LIBRARY_PATH, library);
    const auto session = osapi::systemPath(osapi::kDesktopSessionFile);
    std::filesystem::create_directories(session.parent_path());
    // The console session starts unlocked; after the request, reading the session state back must
    // say locked.
    fixtures::writeFile(session, R"({"name":"alice","uid":1000,"gid":1000,"locked":false})");
    service->send(IpcMessage(ipc::LockWorkstationRequest{}));
    ASSERT_TRUE(serviceGot<ipc::LockWorkstationResponse>());
    EXPECT_TRUE(service->all<ipc::LockWorkstationResponse>()[0].success);
    EXPECT_TRUE(osapi::createDesktopSession()->state().locked);
}

TEST_F(SessionWindowTest, CallMessagesDriveTheCallWindow)
{
    start();
    struct Case {
        IpcMessage message;
        std::vector<std::string> calls;
    };
    // The cases share one call in order: requested, connected, mute changes, then the ends. Each
    // list is the exact sequence of window calls for that message alone.
    const Case cases[] = {
        {IpcMessage(ipc::VoIpCallRequested{"Ann"}),
         {"setAgentName Ann", "switchLayout 1", "setCallStatus 0", "showWindow", "setAutoDecline",
          "setAgentMicrophoneMuted false", "setMicrophoneMuted false"}},
        {IpcMessage(ipc::VoIpCallConnected{}), {"switchLayout 3", "setCallStatus 0", "setMicrophoneEnabled true"}},
        {IpcMessage(ipc::VoIpMicrophoneMuteStateChanged{true, true}), {"setAgentMicrophoneMuted true"}},
        {IpcMessage(ipc::VoIpMicrophoneMuteStateChanged{true, false}),
         {"setMicrophoneEnabled true", "setMicrophoneMuted true"}},
        {IpcMessage(ipc::VoIpCallDisconnected{}), {"switchLayout 5", "setCallStatus 3"}},
        {IpcMessage(ipc::VoIpCallEnded{}), {"switchLayout 5", "setCallStatus 3"}},
        {IpcMessage(ipc::VoIpCallCanceled{}), {"close"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.calls.front());
        // Cleared per case, so each list holds only the calls made for that message.
        callWindow->calls.clear();
        deliver(c.message);
        EXPECT_EQ(callWindow->calls, c.calls);
    }
}

TEST_F(SessionWindowTest, CallWindowEventsReachTheService)
{
    start();
    // The event handler is installed on the call window during start; without it there is no way
    // to play the window's events.
    ASSERT_TRUE(callWindow->handler);
    struct Case {
        const char* name;
        std::function<void()> before; // what the service said first
        int event;
        bool flag;
        std::vector<std::string> calls;
        std::string sent;
    };
    // The events are plain codes passed to the handler with a flag. Codes 2 with flag false and
    // with flag true differ only in what is sent, declined or missed. The microphone case shows
    // window calls only once a connected call exists.
    const Case cases[] = {
        {"accepted", nullptr, 1, false, {"switchLayout 2", "setCallStatus 0"}, "VoIpCallAccepted"},
        {"declined by hand", nullptr, 2, false, {"close"}, "VoIpCallDeclined"},
        {"not answered", nullptr, 2, true, {"close"}, "VoIpCallMissed"},
        {"microphone before the call runs", nullptr, 3, false, {}, "VoIpToggleMicrophoneMute"},
        {"microphone in a running call", [&] { deliver(IpcMessage(ipc::VoIpCallConnected{})); }, 3, false,
         {"setMicrophoneEnabled false"}, "VoIpToggleMicrophoneMute"},
        {"hung up", nullptr, 4, false, {"switchLayout 5", "setCallStatus 3"}, "VoIpCallHungUp"},
        {"window closed", nullptr, 0, false, {}, "VoIpDialogClosed"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before)
            c.before();
        callWindow->calls.clear();
        // Counting the names received lets the wait end on the message this event sends, whatever
        // came before.
        const auto before = service->names().size();
        callWindow->handler(c.event, c.flag);
        ASSERT_TRUE(pump([&] { return service->names().size() > before; }));
        EXPECT_EQ(service->names().back(), c.sent);
        // Waits a fixed 50 ms with a never-true condition, so window calls that follow the message
        // to the service are in before the list is compared.
        pump([] { return false; }, 50ms);
        EXPECT_EQ(callWindow->calls, c.calls);
    }
}

// Reads the clipboard back, so it runs on an X server of its own.
class SessionWindowClipboardTest : public SessionWindowTest {
protected:
    // Runs on a display of its own, since this test reads the clipboard back.
    SessionWindowClipboardTest() : SessionWindowTest(OwnDisplay{}) {}
};

TEST_F(SessionWindowClipboardTest, ClosingWhileConnectedOnlyAsksTheService)
{
    start({"-ChatEnabled", "1"});
    // The platform's quit, as a session manager's log-out sends it, runs the close path.
    QEvent quitEvent(QEvent::Quit);
    // Sent straight to the application instance, the quit takes the same close path and must bring
    // up a prompt rather than exit.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quitEvent);
    auto* box = sheet();
    ASSERT_TRUE(box);
    // Confirming sends one close request with logoff false. The wait below proves that the
    // connection stays open afterwards.
    click(box, QStringLiteral("t62"));
    ASSERT_TRUE(serviceGot<ipc::CustomerCloseRequest>());
    EXPECT_FALSE(service->all<ipc::CustomerCloseRequest>()[0].logoff);
    // A fixed 300 ms with a never-true condition, so any disconnect would have time to show before
    // the check.
    pump([] { return false; }, 300ms);
    EXPECT_TRUE(service->disconnected.empty());

    // The menu's Quit item does the same.
    delegate->mainMenu()->findChild<QAction*>("quitItem")->trigger();
    // The menu item brings up the same prompt, giving the second close request.
    click(sheet(), QStringLiteral("t62"));
    ASSERT_TRUE(serviceGot<ipc::CustomerCloseRequest>(2));

    // The service ends it: clipboard synchronisation off, the connection closed.
    deliver(IpcMessage(ipc::EnableClipboardSyncRequest{true}));
    ipc::SetTextClipboardRequest text;
    text.text.sensitive = "net use";
    service->send(IpcMessage(text));
    ASSERT_TRUE(pump([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("net use"); }));
    // Quitting at the service's request closes the connection and empties the clipboard. It sends
    // no third close request, which the count below checks.
    service->send(IpcMessage(ipc::QuitRequest{}));
    EXPECT_TRUE(pump([&] { return !service->disconnected.empty(); }));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    const auto sent = service->names();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "CustomerCloseRequest"), 2);
}

TEST_F(SessionWindowTest, PowerOffNoticesAndAPausedStartReachTheService)
{
    // Starting paused shows Stopped at once, and the pause button is enabled once the service is
    // there.
    start({"-ChatEnabled", "1", "-CustomerPausedScreenSharing", "1"});
    // Started paused: the window shows it, its button is on once the service is there.
    EXPECT_EQ(chat()->screenSharingStatus(), MainWindowController::ScreenSharingStatus::Stopped);
    EXPECT_TRUE(window()->findChild<QPushButton*>("_pause")->isEnabled());

    // The machine goes down: the service hears why.
    struct Case {
        std::function<void()> report;
        ipc::RebootByUser::Type sent;
    };
    // Two reasons come through the notification hub as integer payloads, and two come through the
    // app's listener call; the raw type 7 must be reported as Restart.
    const Case cases[] = {
        {[] { osapi::createNotificationHub()->post({osapi::kPowerOffNotice,
                                                    static_cast<std::uint64_t>(osapi::PowerOffReason::Shutdown)}); },
         ipc::RebootByUser::Type::Shutdown},
        {[] { osapi::createNotificationHub()->post({osapi::kPowerOffNotice,
                                                    static_cast<std::uint64_t>(osapi::PowerOffReason::Logout)}); },
         ipc::RebootByUser::Type::Logout},
        {[&] { app->rebootByUser(IRebootListener::Sleep); }, ipc::RebootByUser::Type::Sleep},
        {[&] { app->rebootByUser(static_cast<IRebootListener::RebootType>(7)); }, ipc::RebootByUser::Type::Restart},
    };
    // Running total, so each case waits for one more RebootByUser and checks the newest.
    std::size_t count = 0;
    for (auto const& c : cases) {
        c.report();
        ASSERT_TRUE(serviceGot<ipc::RebootByUser>(++count));
        EXPECT_EQ(service->all<ipc::RebootByUser>().back().rebootType, c.sent);
    }
}

TEST_F(SessionWindowTest, ClosingWithoutTheServiceQuits)
{
    // Dropping the service before start means nothing listens, so start must not wait for a
    // connection.
    service.reset();
    start({}, {}, false);
    view->onCloseRequest(corvale::ui::UiCloseType::CustomerClose);
    int code = -1;
    // A guard: if nothing quits within 20 s, the loop ends with 99 rather than 0, and the check
    // fails instead of hanging.
    QTimer::singleShot(20s, [&] { scheduler->quit(99); });
    // The loop's exit code; closing with no service must quit with 0.
    code = scheduler->run({});
    EXPECT_EQ(code, 0);
}

TEST_F(SessionWindowTest, NoServiceWithinTheWaitRemovesTheAgentAndQuits)
{
    const auto record = root / "launchctl.record";
    // Both variables point the process at a recorder that writes each launchctl call to `record`.
    fixtures::ScopedEnv launchctl{"HELMORA_LAUNCHCTL", LAUNCHCTL_RECORDER_PATH};
    fixtures::ScopedEnv recordFile{"HELMORA_LAUNCHCTL_RECORD", record.string()};
    service.reset();
    corvale::ui::UiApplicationOptions options;
    // A 500 ms wait for the service; the elapsed-time check below proves that the quit came no
    // earlier.
    options.serviceWait = 500ms;
    const auto started = std::chrono::steady_clock::now();
    start({}, options, false);
    QTimer::singleShot(30s, [&] { scheduler->quit(99); });
    EXPECT_EQ(scheduler->run({}), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
    // A missing record reads as empty, so the checks fail and print what was recorded.
    const auto calls = std::filesystem::exists(record) ? fixtures::readFile(record) : "";
    EXPECT_NE(calls.find("bootout"), std::string::npos) << calls;
    EXPECT_NE(calls.find("com.brivant.remotesupport.agent.AttendedUi"), std::string::npos) << calls;
}

// The window of a session the agent hosts (its service's role is the
// agent's) removes its own job, never an attended service's window.
TEST_F(SessionWindowTest, AHostedSessionsWindowRemovesOnlyItsOwnJob)
{
    const auto record = root / "launchctl.record";
    fixtures::ScopedEnv launchctl{"HELMORA_LAUNCHCTL", LAUNCHCTL_RECORDER_PATH};
    fixtures::ScopedEnv recordFile{"HELMORA_LAUNCHCTL_RECORD", record.string()};
    service.reset();
    corvale::ui::UiApplicationOptions options;
    options.serviceWait = 500ms;
    // Application type 4 with a company id gives a job label with ".acme" appended.
    start({"-ApplicationType", "4", "-CompanyId", "acme"}, options, false);
    QTimer::singleShot(30s, [&] { scheduler->quit(99); });
    EXPECT_EQ(scheduler->run({}), 0);
    const auto calls = std::filesystem::exists(record) ? fixtures::readFile(record) : "";
    // The trailing newline anchors the label's end. The suffixed label must appear, while the
    // label without a suffix, followed directly by a newline, must not.
    EXPECT_NE(calls.find("/com.brivant.remotesupport.agent.AttendedUi.acme\n"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("/com.brivant.remotesupport.agent.AttendedUi\n"), std::string::npos) << calls;
}

TEST(AppDelegateMenu, MenuTitlesThatAreKeysTakeTheirTexts)
{
    // Makes sure the Qt application exists before menus are built.
    uitest::application();
    fixtures::TempDir dir;
    auto texts = uitest::windowTexts(dir.path());
    QMenu top(QStringLiteral("QMSG_EDIT_EDIT"));
    top.addAction(QStringLiteral("QMSG_EDIT_COPY"));
    top.addAction(QStringLiteral("Copy"));
    QMenu* level2 = top.addMenu(QStringLiteral("QMSG_MENU_WINDOW"));
    QMenu* level3 = level2->addMenu(QStringLiteral("Nested"));
    level3->addAction(QStringLiteral("QMSG_ZOOM"));
    // Works through nested menus: titles and items that are keys take their texts at every depth,
    // while plain words such as "Copy" and "Nested" stay.
    corvale::ui::ZRAppDelegate::localizeMenu(&top, *texts);
    EXPECT_EQ(top.title(), QStringLiteral("t79"));
    EXPECT_EQ(top.actions().at(0)->text(), QStringLiteral("t39"));
    EXPECT_EQ(top.actions().at(1)->text(), QStringLiteral("Copy"));
    EXPECT_EQ(level2->title(), QStringLiteral("t47"));
    EXPECT_EQ(level3->title(), QStringLiteral("Nested"));
    EXPECT_EQ(level3->actions().at(0)->text(), QStringLiteral("t52"));
    // The delegate knows 26 menu keys; the loop below checks that each appears exactly once in its
    // own menu.
    EXPECT_EQ(corvale::ui::ZRAppDelegate::menuKeys().size(), 26u);

    // The delegate's own menu holds every key once.
    corvale::ui::ZRAppDelegate delegate;
    QStringList titles;
    // Held in a std::function so the lambda can call itself for submenus.
    std::function<void(QList<QAction*>)> collect = [&](QList<QAction*> items) {
        for (auto* item : items) {
            titles.append(item->text());
            if (item->menu())
                collect(item->menu()->actions());
        }
    };
    collect(delegate.mainMenu()->actions());
    for (auto const& [key, id] : corvale::ui::ZRAppDelegate::menuKeys())
        EXPECT_EQ(titles.count(key), 1) << key.toStdString();
    // Quitting does not follow the last window closing; quits go through the delegate.
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());

    // The display is kept awake from launch to termination.
    EXPECT_FALSE(delegate.activityHeld());
    // Holding activity keeps the display awake; it starts at launch and ends at termination.
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(delegate.activityHeld());
    delegate.applicationWillTerminate();
    EXPECT_FALSE(delegate.activityHeld());

    // Without a main window a quit is refused all the same.
    EXPECT_FALSE(delegate.applicationShouldTerminate());
}

} // namespace
