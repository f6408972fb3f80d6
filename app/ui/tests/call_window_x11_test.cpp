// The call window on a real display: what each layout and status shows, the
// events its buttons give, the microphone question, the auto-decline and the
// call's length.
#include "ui/voip_window_controller.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "common-ui/bundle_images.h"
#include "fixtures/temp_dir.h"
#include "ui/voip_dialog_adapter.h"
#include "ui_test_support.h"
#include "window_texts.h"

using namespace corvale::ui;
using namespace std::chrono_literals;
using uitest::runUntil;

namespace {

// A microphone whose decision the test makes; the answer comes on a thread
// of its own, as the system's would.
class FakeMicrophone final : public osapi::IMicrophoneAccess {
public:
    // The fixture and every fake it builds hold this state through one shared_ptr. A case can
    // therefore set the decision before making a window and read the request count after the
    // window is gone.
    struct State {
        std::atomic<osapi::MicrophoneAuthorization> authorization{osapi::MicrophoneAuthorization::Authorized};
        std::atomic<bool> grant{true};
        std::atomic<int> requests{0};
    };
    explicit FakeMicrophone(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Joins any pending answer thread first, because destroying a std::thread that is still
    // joinable calls std::terminate.
    ~FakeMicrophone() override
    {
        if (answering_.joinable())
            answering_.join();
    }

    // Reads the atomic on every call, so a case that changes the shared state before building its
    // window sees the new authorization.
    osapi::MicrophoneAuthorization authorization() const override { return state_->authorization; }
    // Counts the request, then waits for any earlier answer thread to finish. Assigning a new
    // thread to a joinable std::thread would terminate the program.
    void requestAccess(Answer answer) override
    {
        ++state_->requests;
        if (answering_.joinable())
            answering_.join();
        // The grant is loaded now, at the time of the request, so changing state later does not
        // alter this answer. The answer runs on the new thread 100 ms later, never on the caller's
        // thread.
        answering_ = std::thread([answer = std::move(answer), grant = state_->grant.load()] {
            std::this_thread::sleep_for(100ms); // the customer thinks
            answer(grant);
        });
    }

private:
    std::shared_ptr<State> state_;
    std::thread answering_;
};

// A clock the test sets.
struct FakeClock {
    // Starts at a fixed, nonzero time point. Tests only add to it, so only distances from a start
    // they record matter.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(std::chrono::hours(480000));
};

// Each test makes its own windows through makeWindow or by hand. The recorded events, the clock
// and the microphone state belong to the fixture and are shared with those windows.
class CallWindowTest : public ::testing::Test {
protected:
    CallWindowTest() { uitest::application(); }

    // A window on the test's clock; the auto-decline shortened unless asked.
    std::unique_ptr<VoIPWindowController> makeWindow(std::chrono::milliseconds autoDecline = 400ms,
                                                     std::chrono::milliseconds callLengthTick = 1s)
    {
        VoIPWindowController::Timing timing;
        timing.autoDecline = autoDecline;
        timing.callLengthTick = callLengthTick;
        // The window reads time from the fixture's clock, so a test moves the call length by
        // assigning clock.now instead of waiting. The window must not outlive the fixture, since
        // the lambda captures this.
        timing.now = [this] { return clock.now; };
        // Each window gets a new fake built around the fixture's shared microphone state, and the
        // window takes ownership of it.
        auto window = std::make_unique<VoIPWindowController>("VoIPWindowController",
                                                             std::make_unique<FakeMicrophone>(microphone), timing);
        window->setLocalizationWithLoc(uitest::windowTexts(dir.path()));
        // Records every event in arrival order as (event, flag). Tests that check several cases
        // clear the vector before each one.
        window->setEventHandlerWithHandler([this](int event, bool flag) { events.emplace_back(event, flag); });
        return window;
    }

    // Shows `window` in `layout`, once drawn.
    void show(VoIPWindowController& window, int layout)
    {
        window.showWindow();
        window.window()->move(300, 100);
        // ASSERT_TRUE inside a void helper returns only from this helper. The calling test goes on
        // even when the window was never exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
        switchTo(window, layout);
    }

    void switchTo(VoIPWindowController& window, int layout)
    {
        window.switchLayoutWithLayout(layout);
        // Runs the event loop briefly after the switch, so the checks that follow see the drawn
        // layout.
        uitest::runFor(50ms); // layouts are drawn after the current work
    }

    template <class Widget = QWidget>
    static Widget* outlet(VoIPWindowController& window, const char* name)
    {
        // Looks up a named child of the window. A missing name records a failure naming the widget
        // and returns null, and callers then dereference that null.
        auto* widget = window.window()->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_TRUE(widget) << name;
        return widget;
    }
    static QString text(VoIPWindowController& window, const char* label) { return outlet<QLabel>(window, label)->text(); }
    static bool shown(VoIPWindowController& window, const char* name) { return outlet(window, name)->isVisible(); }

    fixtures::TempDir dir;
    std::shared_ptr<FakeMicrophone::State> microphone = std::make_shared<FakeMicrophone::State>();
    FakeClock clock;
    std::vector<std::pair<int, bool>> events;
};

} // namespace

TEST_F(CallWindowTest, LayoutsShowTheirTextsAndButtons)
{
    struct Case {
        int layout;
        const char* title; // null: hidden
        const char* agentName; // null: hidden
        bool customerImage;
        bool agentImage;
        const char* firstCaption; // null: button and caption hidden
        const char* secondCaption;
        bool closeButton;
    };
    // The layouts are visited in this order on one window; the last case, layout 0, is expected to
    // hide every checked part. A null text means the part must be hidden, and an empty string
    // means it is shown but blank.
    const Case cases[] = {
        {1, "t13 Ana/Ana", "", false, true, "t169", "t14", false},
        {2, "t9 Ana/Ana", "", false, true, "t166", "t102", false},
        {3, "t5 - 00:00", "Ana", true, true, "t166", "t102", false},
        {4, "t28", "", true, false, "t166", "t102", false},
        {5, "t139", nullptr, false, false, nullptr, nullptr, true},
        {0, nullptr, nullptr, false, false, nullptr, nullptr, false},
    };
    auto window = makeWindow();
    // The agent name is set before the first layout, so the expected texts of layouts 1 to 3
    // already carry "Ana".
    window->setAgentNameWithName(QStringLiteral("Ana"));
    show(*window, 1);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.layout);
        switchTo(*window, c.layout);
        EXPECT_EQ(shown(*window, "_titleLabel"), c.title != nullptr);
        if (c.title) {
            EXPECT_EQ(text(*window, "_titleLabel"), QString::fromUtf8(c.title));
        }
        EXPECT_EQ(shown(*window, "_agentNameLabel"), c.agentName != nullptr);
        if (c.agentName) {
            EXPECT_EQ(text(*window, "_agentNameLabel"), QString::fromUtf8(c.agentName));
        }
        EXPECT_EQ(shown(*window, "_customerImage"), c.customerImage);
        EXPECT_EQ(shown(*window, "_agentImage"), c.agentImage);
        EXPECT_EQ(shown(*window, "_firstButton"), c.firstCaption != nullptr);
        EXPECT_EQ(shown(*window, "_secondButton"), c.secondCaption != nullptr);
        if (c.firstCaption) {
            EXPECT_EQ(text(*window, "_firstButtonLabel"), QString::fromUtf8(c.firstCaption));
            // The first button must be enabled in every layout that shows it, not merely visible.
            EXPECT_TRUE(outlet<QPushButton>(*window, "_firstButton")->isEnabled());
        }
        if (c.secondCaption) {
            EXPECT_EQ(text(*window, "_secondButtonLabel"), QString::fromUtf8(c.secondCaption));
        }
        EXPECT_EQ(shown(*window, "_closeButton"), c.closeButton);
        if (c.closeButton) {
            EXPECT_EQ(outlet<QPushButton>(*window, "_closeButton")->text(), QStringLiteral("t58"));
        }
    }
    // The button colours of an incoming call.
    switchTo(*window, 1);
    // Checked after returning to layout 1 from layout 0, so the colours are set again on each
    // switch into that layout.
    EXPECT_EQ(outlet<RoundedColoredButton>(*window, "_firstButton")->bgColor(), acceptCallColor());
    EXPECT_EQ(outlet<RoundedColoredButton>(*window, "_firstButton")->highlightColor(), acceptCallColorHighLight());
    EXPECT_EQ(outlet<RoundedColoredButton>(*window, "_secondButton")->bgColor(), systemRedColor());
    EXPECT_EQ(outlet<RoundedColoredButton>(*window, "_secondButton")->highlightColor(), declineCallColorHighLight());
}

TEST_F(CallWindowTest, StatusesShowTheirTexts)
{
    auto window = makeWindow();
    show(*window, 3);
    auto* status = outlet<QLabel>(*window, "_statusLabel");
    struct Case {
        int status;
        const char* expected;
    };
    // The statuses are visited in this order, and each case expects the label to stay visible.
    // Status 0 gives an empty text. Status 3 shows "00:00" because the test clock has not moved
    // since the window showed layout 3.
    const Case cases[] = {{4, "t134"}, {1, "t134"}, {5, "t164"}, {2, "t164"}, {0, ""}, {3, "00:00"}};
    for (auto const& c : cases) {
        window->setCallStatusWithStatus(c.status);
        EXPECT_EQ(status->text(), QString::fromUtf8(c.expected)) << c.status;
        EXPECT_TRUE(status->isVisible());
    }
}

TEST_F(CallWindowTest, ButtonsGiveTheirEvents)
{
    struct Case {
        int layout;
        const char* button;
        std::optional<std::pair<int, bool>> event;
    };
    // Each case switches to its layout and clicks one button; nullopt means the click must give no
    // event at all. The last case returns to layout 1, where accepting with the default Authorized
    // microphone gives its event without asking.
    const Case cases[] = {
        {1, "_secondButton", std::pair{2, false}}, {3, "_secondButton", std::pair{4, false}},
        {2, "_secondButton", std::pair{4, false}}, {3, "_firstButton", std::pair{3, false}},
        {2, "_firstButton", std::nullopt},         {4, "_firstButton", std::nullopt},
        {5, "_closeButton", std::pair{0, false}},  {1, "_firstButton", std::pair{1, false}},
    };
    auto window = makeWindow();
    show(*window, 1);
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.layout) + " " + c.button);
        events.clear();
        switchTo(*window, c.layout);
        QTest::mouseClick(outlet<QPushButton>(*window, c.button), Qt::LeftButton);
        // Lets any event queued by the click arrive before the recorded events are compared.
        uitest::runFor(50ms);
        if (c.event)
            EXPECT_EQ(events, (std::vector{*c.event}));
        else
            EXPECT_TRUE(events.empty());
    }
}

TEST_F(CallWindowTest, AcceptingAsksForAnUndecidedMicrophone)
{
    struct Case {
        osapi::MicrophoneAuthorization authorization;
        bool grant;
        bool asks;
        const char* statusAfter;
        bool muteButtonEnabled;
    };
    // Only an Authorized microphone skips the question. Both NotDetermined and Denied ask once,
    // and only a granted answer keeps the mute button enabled in layout 2 afterwards.
    const Case cases[] = {
        {osapi::MicrophoneAuthorization::Authorized, true, false, "", true},
        {osapi::MicrophoneAuthorization::NotDetermined, true, true, "t164", true},
        {osapi::MicrophoneAuthorization::NotDetermined, false, true, "t134", false},
        {osapi::MicrophoneAuthorization::Denied, false, true, "t134", false},
    };
    for (auto const& c : cases) {
        // Folds the authorization and the grant into one number for the trace, so a failing case
        // can be told apart.
        SCOPED_TRACE(static_cast<int>(c.authorization) * 10 + c.grant);
        microphone->authorization = c.authorization;
        microphone->grant = c.grant;
        // The counter lives in the shared state, so it must be reset by hand. Otherwise requests
        // from earlier cases would add up.
        microphone->requests = 0;
        events.clear();
        // A new window for each case, so no request or status from a previous case is still
        // pending.
        auto window = makeWindow();
        show(*window, 1);
        window->setCallStatusWithStatus(0);
        auto* status = outlet<QLabel>(*window, "_statusLabel");
        auto* accept = outlet<QPushButton>(*window, "_firstButton");
        QTest::mouseClick(accept, Qt::LeftButton);
        // The fake answers only after 100 ms, so right after the click the question is still open:
        // the status shows t164 and no event has come yet.
        if (c.asks) {
            EXPECT_EQ(status->text(), QStringLiteral("t164")); // while the customer decides
            EXPECT_TRUE(events.empty());
            QTest::mouseClick(accept, Qt::LeftButton); // a second click asks nothing more
        }
        ASSERT_TRUE(runUntil([&] { return !events.empty(); }));
        // Waits past the first event so that a second, duplicate event from the double click would
        // also be recorded.
        uitest::runFor(200ms);
        EXPECT_EQ(events, (std::vector{std::pair{1, false}})); // a refused microphone still accepts
        // The second click during the question must not ask again: one request when asking, none
        // for Authorized.
        EXPECT_EQ(microphone->requests, c.asks ? 1 : 0);
        EXPECT_EQ(status->text(), QString::fromUtf8(c.statusAfter));

        // The application goes on with layout 2.
        switchTo(*window, 2);
        window->setCallStatusWithStatus(0);
        // The same button that accepted becomes the mute button in layout 2. It is enabled only
        // when the microphone was granted, and a refusal also shows t134 on the status line.
        EXPECT_EQ(accept->isEnabled(), c.muteButtonEnabled);
        EXPECT_EQ(status->text(), QString::fromUtf8(c.muteButtonEnabled ? "" : "t134"));
    }
}

// In real time: nobody answers.
TEST_F(CallWindowTest, AnUnansweredCallIsDeclinedAfter30Seconds)
{
    // Uses the full 30 s delay instead of makeWindow's shortened 400 ms.
    auto window = makeWindow(30s);
    show(*window, 1);
    const auto start = std::chrono::steady_clock::now();
    window->setAutoDecline();
    ASSERT_TRUE(runUntil([&] { return !events.empty(); }, 45s));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(events, (std::vector{std::pair{2, true}}));
    // The lower bound allows 100 ms of timer slack below 30 s; the upper bound only catches a
    // decline that never came on time.
    EXPECT_GE(elapsed, 29900ms);
    EXPECT_LT(elapsed, 40s);
}

TEST_F(CallWindowTest, OneAutoDeclineAtATimeAndAnswersStopIt)
{
    // Armed twice: one decline, counted from the second arming.
    {
        // Rearming at 250 ms: if the first timer still ran, it would fire at 400 ms, only 150 ms
        // after the rearm. Requiring at least 390 ms after the rearm shows the count restarted.
        // The further 600 ms with a single (2, true) event shows the first timer never fired as
        // well.
        auto window = makeWindow(400ms);
        show(*window, 1);
        window->setAutoDecline();
        uitest::runFor(250ms);
        const auto rearmed = std::chrono::steady_clock::now();
        window->setAutoDecline();
        ASSERT_TRUE(runUntil([&] { return !events.empty(); }));
        EXPECT_GE(std::chrono::steady_clock::now() - rearmed, 390ms);
        uitest::runFor(600ms);
        EXPECT_EQ(events, (std::vector{std::pair{2, true}}));
    }
    // Accepting, the layouts 2, 3 and 5, and closing stop it.
    for (int stop : {-1, 2, 3, 5, -2}) {
        SCOPED_TRACE(stop);
        events.clear();
        auto window = makeWindow(300ms);
        show(*window, 1);
        window->setAutoDecline();
        uitest::runFor(50ms);
        if (stop == -1)
            QTest::mouseClick(outlet<QPushButton>(*window, "_firstButton"), Qt::LeftButton);
        else if (stop == -2)
            window->closeWindow();
        else
            switchTo(*window, stop);
        // Waits 600 ms, twice the 300 ms delay. A decline left armed would surely have fired by
        // then.
        uitest::runFor(600ms);
        // Only the auto-decline's (2, true) is forbidden here; clicking the first button may still
        // give its own event.
        for (auto const& event : events)
            EXPECT_NE(event, std::make_pair(2, true));
    }
}

TEST_F(CallWindowTest, TheCallLengthFollowsTheClock)
{
    // A 50 ms tick lets the title follow clock changes within a few loop turns. The auto-decline
    // is never armed here.
    auto window = makeWindow(400ms, 50ms);
    show(*window, 3);
    auto* title = outlet<QLabel>(*window, "_titleLabel");
    EXPECT_EQ(title->text(), QStringLiteral("t5 - 00:00"));
    const auto start = clock.now;
    struct Case {
        std::chrono::seconds after;
        const char* shown;
    };
    // Below one hour the length shows minutes:seconds, from one hour on hours:minutes:seconds,
    // each part two digits. For example, 59 min 59 s shows 59:59, 1 h shows 01:00:00, and 10 h 2
    // min 3 s shows 10:02:03.
    const Case cases[] = {{1s, "t5 - 00:01"}, {59min + 59s, "t5 - 59:59"}, {1h, "t5 - 01:00:00"},
                          {10h + 2min + 3s, "t5 - 10:02:03"}};
    for (auto const& c : cases) {
        clock.now = start + c.after;
        // The display reads the clock only on its next tick, so the test waits for the expected
        // title instead of checking at once.
        EXPECT_TRUE(runUntil([&] { return title->text() == QString::fromUtf8(c.shown); })) << c.shown;
    }
    // The end of the call shows its length on the status line.
    clock.now = start + 1h;
    uitest::runFor(120ms);
    switchTo(*window, 5);
    window->setCallStatusWithStatus(3);
    EXPECT_EQ(text(*window, "_statusLabel"), QStringLiteral("01:00:00"));
    EXPECT_EQ(window->callLength(), QStringLiteral("01:00:00"));
    // After switching to layout 5, the title holds that layout's text, and the extra 120 ms below
    // shows no tick rewrites it.
    EXPECT_EQ(title->text(), QStringLiteral("t139")); // the display stopped with the call
    uitest::runFor(120ms);
    EXPECT_EQ(title->text(), QStringLiteral("t139"));

    // A new call starts from zero, with one display only.
    switchTo(*window, 3);
    // The second switch to layout 3 in a row must leave one running display. The five later
    // checks, 300 ms in all, require the title to stay exactly at 00:05.
    switchTo(*window, 3);
    // The new call counts from the clock at the switch. Five seconds later it shows 00:05, not the
    // 01:00:05 it would show if it kept the old start.
    const auto restart = clock.now;
    clock.now = restart + 5s;
    EXPECT_TRUE(runUntil([&] { return title->text() == QStringLiteral("t5 - 00:05"); }));
    for (int tick = 0; tick < 5; ++tick) {
        uitest::runFor(60ms);
        EXPECT_EQ(title->text(), QStringLiteral("t5 - 00:05"));
    }
}

// In real time: the running call's length on the system clock, once a second.
TEST_F(CallWindowTest, TheCallLengthCountsRealSeconds)
{
    // Built without a Timing, unlike makeWindow, so neither the fixture's clock nor the shortened
    // tick applies. Its events are not recorded.
    VoIPWindowController window("VoIPWindowController", std::make_unique<FakeMicrophone>(microphone));
    window.setLocalizationWithLoc(uitest::windowTexts(dir.path()));
    show(window, 3);
    auto* title = outlet<QLabel>(window, "_titleLabel");
    const auto start = std::chrono::steady_clock::now();
    std::vector<QString> shown;
    // Records each distinct title as it changes and stops once 00:02 shows, or after 10 s.
    runUntil(
        [&] {
            if (shown.empty() || shown.back() != title->text())
                shown.push_back(title->text());
            return title->text() == QStringLiteral("t5 - 00:02");
        },
        10s);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), QStringLiteral("t5 - 00:00"));
    EXPECT_EQ(shown.back(), QStringLiteral("t5 - 00:02"));
    // Two seconds must really pass between 00:00 and 00:02; 1900 ms allows for the first tick
    // falling slightly early.
    EXPECT_GE(elapsed, 1900ms);
    EXPECT_LT(elapsed, 6s);
}

TEST_F(CallWindowTest, LayoutAndStatusSetBeforeLoadingShowOnceLoaded)
{
    auto window = makeWindow();
    window->setAgentNameWithName(QStringLiteral("Bo"));
    // Both are set before showWindow, while the window is not yet loaded, so they must be kept and
    // applied at load.
    window->switchLayoutWithLayout(1);
    window->setCallStatusWithStatus(4);
    EXPECT_FALSE(window->isWindowLoaded());
    window->showWindow();
    // The status is checked at once after showWindow, while the title is waited for, because
    // layouts are drawn after the current work.
    EXPECT_EQ(text(*window, "_statusLabel"), QStringLiteral("t134"));
    EXPECT_TRUE(runUntil([&] { return text(*window, "_titleLabel") == QStringLiteral("t13 Bo/Bo"); }));
}

TEST_F(CallWindowTest, WithoutTextsNothingChangesOnScreen)
{
    auto window = std::make_unique<VoIPWindowController>("VoIPWindowController",
                                                         std::make_unique<FakeMicrophone>(microphone));
    window->showWindow();
    window->switchLayoutWithLayout(1);
    window->setCallStatusWithStatus(4);
    uitest::runFor(50ms);
    // With no texts set, the layout and status calls leave both labels empty.
    EXPECT_TRUE(text(*window, "_titleLabel").isEmpty());
    EXPECT_TRUE(text(*window, "_statusLabel").isEmpty());
    // The stored values show once texts come.
    window->setLocalizationWithLoc(uitest::windowTexts(dir.path()));
    // Layout and status are set again after the texts arrive. With no agent name ever given, the
    // expected title carries "Agent".
    window->switchLayoutWithLayout(1);
    window->setCallStatusWithStatus(4);
    EXPECT_TRUE(runUntil([&] { return text(*window, "_titleLabel") == QStringLiteral("t13 Agent/Agent"); }));
    EXPECT_EQ(text(*window, "_statusLabel"), QStringLiteral("t134"));
}

TEST_F(CallWindowTest, MuteStatesShowOnTheButtonAndTheIndicators)
{
    auto window = makeWindow();
    show(*window, 3);
    auto* first = outlet<RoundedColoredButton>(*window, "_firstButton");
    // Muting turns the first button white with a light grey highlight and shows the customer's
    // muted icon. Unmuting turns it black and hides the icon.
    window->setMicrophoneMutedWithMuted(true);
    EXPECT_EQ(first->bgColor(), QColor(Qt::white));
    EXPECT_EQ(first->highlightColor(), QColor(Qt::lightGray));
    EXPECT_TRUE(shown(*window, "_customerMutedIcon"));
    window->setMicrophoneMutedWithMuted(false);
    EXPECT_EQ(first->bgColor(), QColor(Qt::black));
    EXPECT_FALSE(shown(*window, "_customerMutedIcon"));
    window->setAgentMicrophoneMutedWithMuted(true);
    EXPECT_TRUE(shown(*window, "_agentMutedIcon"));
    window->setAgentMicrophoneMutedWithMuted(false);
    EXPECT_FALSE(shown(*window, "_agentMutedIcon"));

    // The round button is filled with its colour, and the highlight while pressed.
    first->setBgColor(QColor(10, 200, 30));
    first->setHighlightColor(QColor(200, 10, 30));
    // Samples the grabbed button at its horizontal middle, 4 pixels from the top, a point inside
    // the filled round shape.
    const auto centre = [&] { return first->grab().toImage().pixelColor(first->width() / 2, 4); };
    EXPECT_EQ(centre(), QColor(10, 200, 30));
    QTest::mousePress(first, Qt::LeftButton);
    EXPECT_EQ(first->currentFillColor(), QColor(200, 10, 30));
    EXPECT_EQ(centre(), QColor(200, 10, 30));
    // Releases the button, so it is not left pressed when the window is destroyed.
    QTest::mouseRelease(first, Qt::LeftButton);
}

TEST_F(CallWindowTest, TheAdapterDrivesTheWindow)
{
    // The adapter shares ownership of the window, so the unique_ptr from makeWindow is turned into
    // a shared_ptr.
    auto window = std::shared_ptr<VoIPWindowController>(makeWindow());
    VoIpDialogAdapter adapter(window);
    std::vector<std::pair<IVoIpCallDialog::Event, bool>> received;
    adapter.setEventHandler([&](IVoIpCallDialog::Event event, bool flag) { received.emplace_back(event, flag); });
    // The name is given as UTF-8 bytes, and the title check decodes the same bytes with fromUtf8,
    // so the adapter must hand the name through as UTF-8.
    adapter.setAgentName("Jos\xc3\xa9");
    adapter.switchLayout(IVoIpCallDialog::Layout::IncomingCall);
    adapter.setCallStatus(IVoIpCallDialog::CallStatus::Normal);
    adapter.showWindow();
    ASSERT_TRUE(runUntil([&] { return text(*window, "_titleLabel") == QString::fromUtf8("t13 Jos\xc3\xa9/Jos\xc3\xa9"); }));
    QTest::mouseClick(outlet<QPushButton>(*window, "_secondButton"), Qt::LeftButton);
    // Checked right after the click without running the loop, so the adapter's event comes
    // synchronously, with the flag false.
    EXPECT_EQ(received, (std::vector{std::pair{IVoIpCallDialog::Event::CallDeclined, false}}));
    adapter.close();
    EXPECT_FALSE(window->window()->isVisible());
}

TEST(CallWindowPictures, Layouts1_3And5)
{
    uitest::useOwnDisplay();
    uitest::application();
    // Uses the product's own texts and no fake microphone, and only saves screenshots.
    VoIPWindowController window("VoIPWindowController");
    window.setLocalizationWithLoc(uitest::productTexts());
    window.setAgentNameWithName(QStringLiteral("Jordan"));
    window.showWindow();
    window.window()->move(120, 120);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
    for (int layout : {1, 3, 5}) {
        window.switchLayoutWithLayout(layout);
        // Layout 5 gets status 3 and the others status 0. The agent's muted icon is turned on for
        // layout 3's picture.
        window.setCallStatusWithStatus(layout == 5 ? 3 : 0);
        if (layout == 3)
            window.setAgentMicrophoneMutedWithMuted(true);
        const auto path = uitest::saveScreenshot("call-window-layout-" + std::to_string(layout));
        // Only checks that each picture file was written, not what it shows.
        EXPECT_TRUE(std::filesystem::exists(path));
    }
}
