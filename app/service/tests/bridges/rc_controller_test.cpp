// The remote-control bridge between a recording session controller and a
// test-side remote-control process: the bridge hands each text to its
// delegate, which here sends it on the real interprocess transport as the
// service application does once remote control runs. The notifications and
// their messages, the proxy settings once per change, and the backend's media
// texts passed on whatever they hold.
#include <gtest/gtest.h>

#include "child_peers.h"
#include "fake_session_controller.h"
#include "service/application/bridges.h"

namespace corvale::service {
namespace {

namespace ipc = interprocess::ipcmessages;
using common::ApplicationType;
using namespace std::chrono_literals;

// Sends every text to the remote-control process; records which way each came.
class ForwardingDelegate final : public RcControllerDelegate {
public:
    // Holds the server by reference, not a copy, so the server must outlive this delegate. Every
    // text it forwards is addressed to the RemoteControl application.
    explicit ForwardingDelegate(interprocess::IIpcController& server) : server_(server) {}

    // Tags the call before sending, so a test can tell which delegate path the bridge chose even
    // though both paths put the same text on the transport.
    void sendMessageToRemoteControl(std::string const& text) override
    {
        ways.push_back("message");
        server_.send(ApplicationType::RemoteControl, text);
    }
    // Sends the same way as the message path. Only the "media" tag in ways differs, which is what
    // the media test checks.
    void sendMediaMessage(std::string const& text) override
    {
        ways.push_back("media");
        server_.send(ApplicationType::RemoteControl, text);
    }

    // One tag per forwarded text, in call order. Tests compare the whole vector, so the media test
    // clears it before each case.
    std::vector<std::string> ways;

private:
    interprocess::IIpcController& server_;
};

class RcControllerTest : public servicetest::ChildPeersTest {
protected:
    // Both the bridge and the delegate are built when this body runs, so the delegate is in place
    // before any notification can reach the bridge.
    RcControllerTest() { bridge->setDelegate(&delegate); }

    void SetUp() override
    {
        ChildPeersTest::SetUp();
        // Runs after the base SetUp so the child can connect. Until then rc is null, so nextTexts
        // and nothingMore are usable only inside a test body.
        rc = &connectChild(ApplicationType::RemoteControl).heard;
    }
    // Members are destroyed in reverse order, which would destroy the delegate before the bridge
    // that points to it. Resetting the bridge here removes it first.
    ~RcControllerTest() override { bridge.reset(); }

    template <class Member, class... Args>
    void notify(Member member, Args const&... args)
    {
        // Passes the member pointer and arguments to the fake controller. A test names the client
        // callback to fire, and the bridge, built on that controller, reacts to it.
        session.notifyObservers(member, args...);
    }

    // The next `count` messages the process receives (waiting for them), as JSON texts.
    std::vector<std::string> nextTexts(std::size_t count)
    {
        // seen_ counts the texts already handed out, so until is an absolute index. With seen_ at
        // 3 and count 2, the wait lasts until 5 messages are there, and indices 3 and 4 are
        // returned.
        const auto until = seen_ + count;
        // EXPECT rather than ASSERT: on a timeout the failure is recorded and fewer texts come
        // back, which is why callers assert the size.
        EXPECT_TRUE(runUntil([&] { return rc->messages.size() >= until; }));
        std::vector<std::string> texts;
        // The min keeps the loop within what arrived before a timeout. Advancing seen_ means a
        // later call never returns the same message again.
        for (; seen_ < std::min(until, rc->messages.size()); ++seen_)
            texts.push_back(rc->messages[seen_].ToString());
        return texts;
    }

    // Whether nothing more arrives for a while.
    bool nothingMore()
    {
        runFor(200ms);
        // Only messages not yet taken by nextTexts count, so this shows silence only after the
        // expected texts have been drained.
        return rc->messages.size() == seen_;
    }

    servicetest::FakeSessionController session;
    // Built from the fake controller in the member initializer. The delegate is attached
    // afterwards, in the constructor body.
    std::unique_ptr<IRcController> bridge = createRcController(session);
    // Dereferences the base fixture's server during member initialization, so the server must
    // already exist once the base constructor has run.
    ForwardingDelegate delegate{*server};
    servicetest::PeerRecorder* rc = nullptr;

private:
    // Index of the next message nextTexts will hand out; it only grows.
    std::size_t seen_ = 0;
};

// Expected values go through the same serialization as the texts the bridge sends, so comparisons
// are made on whole JSON texts.
std::string text(ipc::IpcMessage const& message)
{
    return message.ToString();
}

TEST_F(RcControllerTest, EachNotificationReachesTheProcessAsItsMessage)
{
    ipc::SetVideoSettings video;
    video.bandwidth = ipc::VideoBandwidth{100, 2000};
    video.fps = 15;

    // The start request is the first message, ahead of every message caused by a notification.
    bridge->startRemoteControl("session-1", true);
    notify(&ISessionControllerClient::onSessionControllerPickedUp);
    notify(&ISessionControllerClient::onSessionControllerHold);
    notify(&ISessionControllerClient::onSessionControllerPauseRcRequested);
    notify(&ISessionControllerClient::onSessionControllerResumeRcRequested);
    notify(&ISessionControllerClient::onSessionControllerResetRcPauseRequested);
    notify(&ISessionControllerClient::onSessionControllerScreenShare, ipc::ScreenShare::State::TechnicianStarted);
    // The two unsigned arguments come out as the two fields of DataChannelPingSettings, in the
    // same order.
    notify(&ISessionControllerClient::onSessionControllerApplyPingSettings, 1000u, 5000u);
    notify(&ISessionControllerClient::onSessionControllerForcePasteRequest);
    notify(&ISessionControllerClient::onSessionControllerInputFailChecking);
    notify(&ISessionControllerClient::onSessionControllerStartScreenBlanking);
    notify(&ISessionControllerClient::onSessionControllerStopScreenBlanking);
    notify(&ISessionControllerClient::onSessionControllerDisableWallpaper);
    notify(&ISessionControllerClient::onSessionControllerRestoreWallpaper);
    notify(&ISessionControllerClient::onSessionControllerSetVideoSettings, video);
    // Disabling desktop duplication becomes UseScreenServer, and enabling it becomes
    // UseDesktopDuplicaton, as the expected list shows.
    notify(&ISessionControllerClient::onSessionControllerDisableDesktopDuplication);
    notify(&ISessionControllerClient::onSessionControllerEnableDekstopDuplication);
    notify(&ISessionControllerClient::onSessionControllerSetCursor, 0.5f);
    notify(&ISessionControllerClient::onSessionControllerEnableEndUserInput, false);
    // The session window's business: nothing for this process.
    notify(&ISessionControllerClient::onSessionControllerRemoteControlPermissionRequest, std::string("Tom"));
    notify(&ISessionControllerClient::onSessionControllerFileBrowserPermissionRequested);

    using Blank = ipc::ScreenBlankingCommand::Command;
    using Wallpaper = ipc::WallpaperToggleCommand::Command;
    // The order here matches the order of the calls above, and the process must receive the
    // messages in that order.
    const std::vector<std::string> expected = {
        text(ipc::StartRemoteControlRequest{"session-1", true}),
        text(ipc::ConsoleStateChangedRequest{ipc::ConsoleStateChangedRequest::State::PickedUp}),
        text(ipc::ConsoleStateChangedRequest{ipc::ConsoleStateChangedRequest::State::OnHold}),
        text(ipc::PauseRcRequest{}),
        text(ipc::ResumeRcRequest{}),
        text(ipc::ResetRcPauseRequest{}),
        text(ipc::ScreenShare{ipc::ScreenShare::State::TechnicianStarted}),
        text(ipc::DataChannelPingSettings{1000, 5000}),
        text(ipc::ForcePasteRequest{}),
        text(ipc::InputFailStateRequest{}),
        text(ipc::ScreenBlankingCommand{Blank::Start}),
        text(ipc::ScreenBlankingCommand{Blank::Stop}),
        text(ipc::WallpaperToggleCommand{Wallpaper::Disable}),
        text(ipc::WallpaperToggleCommand{Wallpaper::Restore}),
        text(video),
        text(ipc::UseScreenServer{}),
        text(ipc::UseDesktopDuplicaton{}),
        text(ipc::SetCursor{0.5f}),
        text(ipc::EnableEndUserInput{false}),
    };
    // A single comparison checks both content and order. nothingMore then shows that the two
    // window-only notifications sent nothing.
    EXPECT_EQ(nextTexts(expected.size()), expected);
    EXPECT_TRUE(nothingMore());
    // The two-valued commands as numbers: start and disable 0, stop and restore 1.
    EXPECT_NE(expected[11].find("\"command\":1"), std::string::npos);
    EXPECT_NE(expected[12].find("\"command\":0"), std::string::npos);
    // No notification here took the media path.
    EXPECT_EQ(delegate.ways, std::vector<std::string>(expected.size(), "message"));
    // The bridge logs some notifications by name at debug level, but not the input-fail check.
    EXPECT_TRUE(log.has("RcController", "debug", "onSessionControllerPickedUp"));
    EXPECT_FALSE(log.has("RcController", "debug", "onSessionControllerInputFailChecking"));
}

TEST_F(RcControllerTest, TheProxyGoesOnOncePerChangeAndOnlyWithAHostAndPort)
{
    // A default ProxyInfo matches what the bridge starts with, so the first connect without a
    // proxy is logged as up to date rather than as empty.
    const ipc::ProxyInfo none;
    const ipc::ProxyInfo a("proxy-a.example", 3128, "ann", "pass-a");
    const ipc::ProxyInfo b("proxy-b.example", 8080, "", "");
    // Port 0 makes this proxy count as empty, so it is not sent. The next step shows it is still
    // remembered as current, and the step after that sends a again because a differs from it.
    const ipc::ProxyInfo noPort("proxy-c.example", 0, "", "");
    struct Step {
        const char* name;
        ipc::ProxyInfo proxy;
        bool sent;
        const char* logged;
    };
    const Step steps[] = {
        {"first connect without a proxy", none, false, "ProxyInfo is up-to-date and won't be sent"},
        {"a proxy", a, true, "Sending proxy info"},
        {"the same proxy again", a, false, "ProxyInfo is up-to-date and won't be sent"},
        {"another proxy", b, true, "Sending proxy info"},
        {"a proxy without a port", noPort, false, "ProxyInfo is empty and won't be sent"},
        {"the same again", noPort, false, "ProxyInfo is up-to-date and won't be sent"},
        {"back to a proxy", a, true, "Sending proxy info"},
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.name);
        // Cleared for each step, so the log check below sees only this step's lines.
        log.clear();
        notify(&ISessionControllerClient::onSessionControllerConnected, step.proxy);
        if (step.sent) {
            // Only a sent step takes a text. nothingMore then checks that a sent step sent just
            // one text and a skipped step sent none.
            const auto texts = nextTexts(1);
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], text(step.proxy));
        }
        EXPECT_TRUE(nothingMore());
        // Sending is logged at info level; each kind of skip is logged at debug level.
        EXPECT_TRUE(log.has("RcController", step.sent ? "info" : "debug", step.logged));
    }
    // Because the log is cleared for each step, this looks only at the last step, which sends the
    // proxy that holds this password.
    EXPECT_EQ(fixtures::loggedText(log).find("pass-a"), std::string::npos) << "the proxy's password is never logged";
}

TEST_F(RcControllerTest, MediaTextsGoOnWhateverTheyHold)
{
    struct Case {
        const char* name;
        std::string media;
        bool failure;
        bool offerMetric;
    };
    // Each case is forwarded unchanged. failure only says whether the bridge could parse the text
    // for its own use. The metric is logged only for a parsed text whose type is "offer". A
    // missing data field still parses, but data that is not text does not.
    const Case cases[] = {
        {"an offer", R"({"type":"offer","data":"v=0"})", false, true},
        {"an answer", R"({"type":"answer"})", false, false},
        {"a type that is no text", R"({"type":5})", true, false},
        {"data that is no text", R"({"type":"offer","data":[1]})", true, false},
        {"an array", "[1,2]", true, false},
        {"no JSON", "not json", true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Cleared along with the log, so each case checks exactly one delegate call.
        delegate.ways.clear();
        notify(&ISessionControllerClient::onSessionControllerMediaMessageReceived, c.media);
        const auto texts = nextTexts(1);
        ASSERT_EQ(texts.size(), 1u);
        // Every text goes out wrapped in MediaOffer, including an answer and one that does not
        // parse.
        EXPECT_EQ(texts[0], text(ipc::MediaOffer{c.media}));
        EXPECT_EQ(delegate.ways, std::vector<std::string>{"media"});
        EXPECT_EQ(log.has("RcController", "error", "Failed to deserialize media message"), c.failure);
        EXPECT_EQ(log.has("RcController", "info", "health-media-offer-received"), c.offerMetric);
    }
    // After all six cases there is one message per notification and no more.
    EXPECT_TRUE(nothingMore());
}

} // namespace
} // namespace corvale::service
