// The View between the session window's logic and its window, over a window
// that records what it is told: the set-up's order, each operation's message
// to the window with its values, and the handlers' way back.
#include "ui/view.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "ui/app_delegate.h"
#include "ui/ivoip_call_dialog.h"
#include "ui_process_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace ipc = interprocess::ipcmessages;
using corvale::ui::MainWindowControllerProtocol;

// Stands in for the session window, so each call the View makes shows up as one string in a vector
// the test owns. Several setters share one callback slot: unattended access, file browsing and
// pause session all fill boolCallback, and send message, file send request and cancel transfer all
// fill textCallback. The last one set is the one a test can fire.
class RecordingWindow final : public MainWindowControllerProtocol {
public:
    // Holds a reference to the fixture's vector, so the window must not outlive that vector. The
    // window and the ViewTest factories both write into it, which puts window creation and window
    // calls in one ordered list.
    explicit RecordingWindow(std::vector<std::string>& calls) : calls_(calls) {}

    void showWindow() override { calls_.push_back("showWindow"); }
    void setTitleWithTitle(QString const& title) override { calls_.push_back("title " + title.toStdString()); }
    void setStatusWithPermissionRequesterMode(bool mode) override { calls_.push_back(flag("requesterMode", mode)); }
    void suppressConfirmationDialog() override { calls_.push_back("suppressConfirmationDialog"); }
    // Keeps the callback but records nothing, so the tests see only that the prompt can be
    // answered, not that it was shown.
    void showUnattendedPermissionWithCallback(BoolCallback callback) override { boolCallback = std::move(callback); }
    void showRemoteControlPermissionWithAgentName(QString const& agent, RemoteControlCallback callback) override
    {
        calls_.push_back("remoteControl " + agent.toStdString());
        remoteControlCallback = std::move(callback);
    }
    void hideRemoteControlPermission() override { calls_.push_back("hideRemoteControl"); }
    // Drops the callback, so an end-session confirmation sent through this window can never be
    // answered.
    void showEndSessionConfirmationWithCallback(BoolCallback) override { calls_.push_back("endSessionConfirmation"); }
    void showFileBrowserPermissionWithCallback(BoolCallback callback) override { boolCallback = std::move(callback); }
    void showProxyCredentialsDialogWithProxyUrl(QString const& url, QString const& user, QString const& password,
                                                ProxyCredentialsCallback callback) override
    {
        calls_.push_back("proxy " + url.toStdString() + " " + user.toStdString() + " " + password.toStdString());
        proxyCallback = std::move(callback);
    }
    void setCloseRequestWithCallback(std::function<void()> callback) override
    {
        calls_.push_back("setCloseRequest");
        closeRequest = std::move(callback);
    }
    // Records nothing, so a forced close leaves no trace in the expected lists.
    void forceCloseWindow() override {}
    void closeWindow() override { calls_.push_back("closeWindow"); }
    void connected() override { calls_.push_back("connected"); }
    void reconnecting() override { calls_.push_back("reconnecting"); }
    void setSendMessageHandlerWithCallback(TextCallback callback) override { textCallback = std::move(callback); }
    // Overwrites textCallback, the same slot the send-message handler uses.
    void setFileSendRequestHandlerWithCallback(TextCallback callback) override { textCallback = std::move(callback); }
    void setDownloadFileHandlerWithCallback(std::function<void(QString, QString)> callback) override
    {
        downloadCallback = std::move(callback);
    }
    void setCancelFileTransferHandlerWithCallback(TextCallback callback) override { textCallback = std::move(callback); }
    void setPauseSessionHandlerWithCallback(BoolCallback callback) override { boolCallback = std::move(callback); }
    void addMessageWithMessage(QString const& message, QString const& sender, bool own, std::int64_t time) override
    {
        calls_.push_back("message " + sender.toStdString() + ": " + message.toStdString() + (own ? " own " : " ") +
                         std::to_string(time));
    }
    void addSystemMessageWithType(int type, int message, std::int64_t time, QStringList const& args) override
    {
        calls_.push_back("notice " + std::to_string(type) + " " + std::to_string(message) + " " +
                         std::to_string(time) + " " + args.join(QStringLiteral(",")).toStdString());
    }
    void addFileWithSender(QString const& sender, QString const& guid, QString const& path, std::int64_t time,
                           std::int64_t size) override
    {
        calls_.push_back("file " + sender.toStdString() + " " + guid.toStdString() + " " + path.toStdString() + " " +
                         std::to_string(time) + " " + std::to_string(size));
    }
    void updateFileProgressWithFileGuid(QString const& guid, std::int64_t sent) override
    {
        calls_.push_back("progress " + guid.toStdString() + " " + std::to_string(sent));
    }
    void fileTransferFinishedWithFileGuid(QString const& guid) override { calls_.push_back("finished " + guid.toStdString()); }
    void fileTransferFailedWithFileGuid(QString const& guid) override { calls_.push_back("failed " + guid.toStdString()); }
    void fileTransferCancelledWithFileGuid(QString const& guid, QString const& by) override
    {
        calls_.push_back("cancelled " + guid.toStdString() + " " + by.toStdString());
    }
    void setLocalizationWithLoc(std::shared_ptr<LocalizationWrapper>) override { calls_.push_back("localization"); }
    void setScreenSharingStatusWithIsPaused(bool paused) override { calls_.push_back(flag("sharingPaused", paused)); }
    void forcePauseCustomerScreenSharing() override { calls_.push_back("forcePause"); }
    void setPauseButtonStatusWithEnabled(bool enabled) override { calls_.push_back(flag("pauseButton", enabled)); }
    void setFileSendingEnabledWithEnabled(bool enabled) override { calls_.push_back(flag("fileSending", enabled)); }
    void disableChatMessageSending() override { calls_.push_back("disableChatMessageSending"); }
    void showSecondaryLogoWithShow(bool show) override { calls_.push_back(flag("secondaryLogo", show)); }

    BoolCallback boolCallback;
    RemoteControlCallback remoteControlCallback;
    ProxyCredentialsCallback proxyCallback;
    TextCallback textCallback;
    std::function<void(QString, QString)> downloadCallback;
    std::function<void()> closeRequest;

private:
    // Formats a flag as its name, a space and "true" or "false", for example "fileSending false".
    static std::string flag(std::string name, bool value) { return name + (value ? " true" : " false"); }
    std::vector<std::string>& calls_;
};

class ViewTest : public ::testing::Test {
protected:
    // Makes sure the shared Qt application exists before any View or window is built.
    ViewTest() { uitest::application(); }

    // A View over a recording window, its set-up run.
    void make(corvale::ui::UiParams params, std::function<void()> constructed = nullptr)
    {
        // Each window factory records which factory ran and with which name, then builds a
        // recording window and keeps it in `window`. That is how the tests reach the callbacks the
        // View hands to the window.
        corvale::ui::ZRAppDelegate::WindowFactories factories;
        factories.localization = [this](QString const&) { return uitest::windowTexts(dir.path()); };
        factories.legacyWindow = [this](std::string const& nib) {
            calls.push_back("legacy " + nib);
            window = std::make_shared<RecordingWindow>(calls);
            return window;
        };
        factories.chatWindow = [this](std::string const& nib) {
            calls.push_back("chat " + nib);
            window = std::make_shared<RecordingWindow>(calls);
            return window;
        };
        // Returns a fresh recording call window. The wait in `make` below ends once the View has
        // asked for it.
        factories.callWindow = [](std::string const&) { return std::make_shared<uitest::RecordingCallWindow>(); };
        delegate = std::make_unique<corvale::ui::ZRAppDelegate>(factories);
        view = std::make_unique<corvale::ui::View>(L"en", params, *delegate,
                                                   std::make_unique<uitest::RecordingUrlOpener>(opened));
        // Set before set-up finishes. The first test expects "title Support" last, after the
        // constructed handler, so the View delivers the title only once its window exists.
        view->setTitle("Support");
        if (constructed)
            view->setConstructedHandler(constructed);
        // Right after construction no main window exists yet, so the window is created later in
        // the event loop rather than in the constructor.
        EXPECT_EQ(view->mainWindowController(), nullptr);
        // Waits until the call dialog exists as a sign that set-up has run. The short extra run
        // then lets steps queued after it, such as the title, reach the window.
        ASSERT_TRUE(uitest::runUntil([&] { return view->getVoIpCallDialog() != nullptr; }));
        uitest::runFor(20ms);
    }

    fixtures::TempDir dir;
    std::vector<std::string> calls;
    std::vector<std::string> opened;
    std::shared_ptr<RecordingWindow> window;
    std::unique_ptr<corvale::ui::ZRAppDelegate> delegate;
    std::unique_ptr<corvale::ui::View> view;
};

TEST_F(ViewTest, TheSetUpChoosesTheWindowAndRunsInOrder)
{
    struct Case {
        corvale::ui::UiParams params;
        std::vector<std::string> calls;
    };
    // The expected lists show what each UiParams field does. The first field picks the chat window
    // over the legacy one, the second adds disableChatMessageSending, and the third turns the
    // secondary logo on. Varying the fourth makes no visible difference. Every case ends with the
    // constructed handler and then the title.
    const Case cases[] = {
        {{false, false, false, 0},
         {"legacy ZRMainWindowController", "localization", "showWindow", "secondaryLogo false", "setCloseRequest",
          "constructed without a call dialog", "title Support"}},
        {{true, false, true, 1},
         {"chat MainWindowController", "localization", "showWindow", "secondaryLogo true", "setCloseRequest",
          "constructed without a call dialog", "title Support"}},
        {{true, true, false, 1},
         {"chat MainWindowController", "localization", "showWindow", "secondaryLogo false", "setCloseRequest",
          "disableChatMessageSending", "constructed without a call dialog", "title Support"}},
    };
    for (auto const& c : cases) {
        calls.clear();
        // The handler sees no call dialog yet in every case, so it runs before the call dialog is
        // created.
        make(c.params, [this] {
            calls.push_back(view->getVoIpCallDialog() ? "constructed with a call dialog"
                                                      : "constructed without a call dialog");
        });
        EXPECT_EQ(calls, c.calls);
        view.reset();
        // Destroying the View also clears the delegate's main window, so the next case starts with
        // no window.
        EXPECT_EQ(delegate->mainWindowController(), nullptr);
    }
}

TEST_F(ViewTest, OperationsReachTheWindowWithTheirValues)
{
    make({true, false, false, 0});
    auto* chat = view->getChatWindow();
    auto* container = chat->getMessageContainer();
    common::FileTransferInfo info;
    info.sender = "Ann";
    info.guid = "g1";
    info.path = "/x/ä.pdf";
    info.time = 77;
    info.size = 1234;
    // Builds a DisplayChanged record that carries only the given state.
    const auto display = [](ipc::ScreenShare::State state) {
        ipc::DisplayChanged record;
        record.state = state;
        return record;
    };
    using State = ipc::ScreenShare::State;
    struct Case {
        std::function<void()> call;
        std::vector<std::string> sent;
    };
    // For screen sharing, TechnicianStarted and CustomerEnded pause it and TechnicianEnded and
    // CustomerStarted resume it. Every other state sends nothing, including the value 9, which is
    // outside the named states. hideTrayIcon sends nothing either, and openUrl goes only to the
    // URL opener.
    const Case cases[] = {
        {[&] { view->sharedScreenChanged(display(State::TechnicianStarted)); }, {"sharingPaused true"}},
        {[&] { view->sharedScreenChanged(display(State::CustomerEnded)); }, {"sharingPaused true"}},
        {[&] { view->sharedScreenChanged(display(State::TechnicianEnded)); }, {"sharingPaused false"}},
        {[&] { view->sharedScreenChanged(display(State::CustomerStarted)); }, {"sharingPaused false"}},
        {[&] { view->sharedScreenChanged(display(State::CustomerPaused)); }, {}},
        {[&] { view->sharedScreenChanged(display(State::CustomerResumed)); }, {}},
        {[&] { view->sharedScreenChanged(display(State::None)); }, {}},
        {[&] { view->sharedScreenChanged(display(static_cast<State>(9))); }, {}},
        {[&] { view->forcePauseCustomerScreenSharing(); }, {"forcePause"}},
        {[&] { view->setPauseButtonStatus(true); }, {"pauseButton true"}},
        {[&] { view->setFileSendingEnabled(false); }, {"fileSending false"}},
        {[&] { view->onRebooting(); }, {"suppressConfirmationDialog"}},
        {[&] { view->hideRemoteControlPermissionDialog(); }, {"hideRemoteControl"}},
        {[&] { chat->reconnecting(); }, {"reconnecting"}},
        {[&] { chat->connected(); }, {"connected"}},
        {[&] { chat->setWindowStatus(true); }, {"showWindow"}},
        {[&] { container->addMessage("Ann", "Grüße", false, 5, true); }, {"message Ann: Grüße 5"}},
        {[&] { container->addMessage("Me", "hi", true, 6, false); }, {"message Me: hi own 6"}},
        {[&] {
             // The expected "notice 1 9 9 A,B" holds the type 1, SessionTransferred as it reaches
             // the window (9), the time 9, and the arguments joined with commas.
             container->addSystemMessage(common::SystemMessageType{1}, common::SystemMessage::SessionTransferred, 9,
                                         {"A", "B"});
         },
         {"notice 1 9 9 A,B"}},
        {[&] { container->addFile(info, true); }, {"file Ann g1 /x/ä.pdf 77 1234"}},
        {[&] { container->updateFileProgress("g1", 500); }, {"progress g1 500"}},
        {[&] { container->fileTransferFinished("g1"); }, {"finished g1"}},
        {[&] { container->fileTransferFailed("g1"); }, {"failed g1"}},
        {[&] { container->fileTransferCancelled("g1", "Ann"); }, {"cancelled g1 Ann"}},
        {[&] { container->hideTrayIcon(); }, {}},
        {[&] { view->AllPermissionsGranted(); }, {"requesterMode false"}},
        {[&] { view->openUrl("https://example.com"); }, {}},
    };
    for (auto const& c : cases) {
        calls.clear();
        c.call();
        // On failure, names the case by its first expected string, or by "nothing" when the case
        // expects no call.
        EXPECT_EQ(calls, c.sent) << (c.sent.empty() ? "nothing" : c.sent.front());
    }
    // Checked after the loop, because openUrl's only effect is on the opener's list and not on the
    // window calls.
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com"});
}

TEST_F(ViewTest, AnswersComeBackConvertedAndSomeDialogsNeverAnswer)
{
    make({false, false, false, 0});
    std::vector<std::string> answers;
    // The View passes the URL, the user and the password. The window receives them in the order
    // URL, user, password ("proxy proxy:3128 bob pw").
    view->showProxyCredentialsDialog(L"bob", L"pw", "proxy:3128",
                                     [&](bool flag, std::wstring const& user, std::wstring const& password) {
                                         answers.push_back((flag ? "cancelled " : "given ") +
                                                           QString::fromStdWString(user + L"/" + password).toStdString());
                                     });
    EXPECT_EQ(calls.back(), "proxy proxy:3128 bob pw");
    // The answer comes back with non-ASCII text. The expected "cancelled bøb/p€" shows that a true
    // flag reaches the handler unchanged and that the QStrings convert to wide strings without
    // loss.
    window->proxyCallback(true, QStringLiteral("bøb"), QStringLiteral("p€"));
    view->showRemoteControlPermissionDialog("Ann", [&](bool granted, bool timedOut) {
        answers.push_back(std::string("remote ") + (granted ? "granted" : "refused") + (timedOut ? " timed out" : ""));
    });
    // Fired as not granted and timed out, which the handler records as "remote refused timed out".
    window->remoteControlCallback(false, true);
    view->getChatWindow()->getMessageContainer()->setDownloadFileHandler(
        [&](std::string const& guid, std::string const& path) { answers.push_back(guid + " to " + path); });
    // The GUID and path arrive as QStrings and reach the handler as std::strings. The expected
    // "/home/ä" shows the non-ASCII path arriving intact.
    window->downloadCallback(QStringLiteral("g1"), QStringLiteral("/home/ä"));
    view->getChatWindow()->setSendMessageHandler([&](std::string const& text) { answers.push_back(text); });
    // textCallback now holds the send-message handler, because it was the last handler set into
    // that slot.
    window->textCallback(QStringLiteral("Grüße"));
    EXPECT_EQ(answers, (std::vector<std::string>{"cancelled bøb/p€", "remote refused timed out", "g1 to /home/ä",
                                                 "Grüße"}));

    bool called = false;
    // Neither of these handlers runs within 50 ms of the event loop. The recording window throws
    // the end-session callback away, so nothing can answer that one.
    view->showEndSessionConfirmationDialog([&](bool) { called = true; });
    view->showJoinSessionDialog([&](bool, std::string const&) { called = true; });
    uitest::runFor(50ms);
    EXPECT_FALSE(called);

    // The window's close request reaches the application's closeRequest; none set: nothing.
    window->closeRequest();
}

} // namespace
