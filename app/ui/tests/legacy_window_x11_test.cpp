// The legacy session window on a real display: its prompts with their
// countdowns and answers, the close paths, the proxy prompt and hiding.
#include "ui/zr_main_window_controller.h"

#include <filesystem>
#include <functional>
#include <optional>

#include <QLineEdit>

#include "fixtures/temp_dir.h"
#include "ui/message_ids.h"
#include "prompt_test_support.h"
#include "ui_test_support.h"
#include "window_texts.h"

using namespace corvale::ui;
using namespace std::chrono_literals;
using uitest::runUntil;
using uitest::sheetsOf;
using uitest::countdownTitles;
using uitest::titlesUntil;

namespace {

// Each test gets a fresh legacy window, shown and exposed, with the test's texts. closeRequests
// counts how often the close-request callback fires.
class LegacyWindowTest : public ::testing::Test {
protected:
    LegacyWindowTest()
    {
        uitest::application();
        controller.setLocalizationWithLoc(uitest::windowTexts(dir.path()));
        controller.setCloseRequestWithCallback([this] { ++closeRequests; });
        controller.showWindow();
        controller.window()->move(200, 150);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
    }

    QWidget* window() { return controller.window(); }

    // The one prompt on the window, once it shows.
    QMessageBox* sheet()
    {
        // Waits for exactly one prompt, then looks again. If the wait timed out, the expectation
        // records the wrong count and nullptr comes back, so callers stop at their ASSERT_TRUE
        // rather than dereference it.
        runUntil([&] { return sheetsOf(window()).size() == 1; });
        const auto sheets = sheetsOf(window());
        EXPECT_EQ(sheets.size(), 1);
        return sheets.isEmpty() ? nullptr : sheets.front();
    }

    // Clicks the button titled `title`, counting or not.
    void click(QMessageBox* box, const char* title)
    {
        // ASSERT in a void helper returns only from click itself. The calling test carries on, and
        // a null box shows as a failure here instead of a crash.
        ASSERT_TRUE(box);
        const QString plain = QString::fromLatin1(title);
        for (auto* button : box->buttons()) {
            // A counting button shows its title followed by " (n)", as countdownTitles builds it.
            // So the exact title matches, and so does the title followed by " (". Another button
            // whose title merely starts with the same text does not match.
            if (button->text() == plain || button->text().startsWith(plain + QStringLiteral(" ("))) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        // No button matched. The failure is recorded and nothing is clicked, so the caller's wait
        // for an answer then fails too.
        ADD_FAILURE() << "no button " << title;
    }

    fixtures::TempDir dir;
    ZRMainWindowController controller{"ZRMainWindowController"};
    int closeRequests = 0;
};

} // namespace

TEST_F(LegacyWindowTest, ShowingSetsTheButtonsAndTheStatusFollowsTheMode)
{
    EXPECT_EQ(window()->findChild<QPushButton*>("stopSharing")->text(), QStringLiteral("t60"));
    EXPECT_EQ(window()->findChild<QPushButton*>("hide")->text(), QStringLiteral("t53"));
    // The session window is kept above other windows; the stacking test at the end checks the
    // proxy prompt against exactly this.
    EXPECT_TRUE(window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    controller.setTitleWithTitle(QStringLiteral("Support session"));
    EXPECT_EQ(window()->windowTitle(), QStringLiteral("Support session"));
    auto* status = window()->findChild<QLabel*>("statusText");
    // The same label shows a different text in each mode, and switching back replaces it.
    controller.setStatusWithPermissionRequesterMode(true);
    EXPECT_EQ(status->text(), QStringLiteral("t51"));
    controller.setStatusWithPermissionRequesterMode(false);
    EXPECT_EQ(status->text(), QStringLiteral("t74"));
}

// In real time: the remote-control prompt left alone.
TEST_F(LegacyWindowTest, RemoteControlPromptLeftAloneCountsFrom19AndGrantsAfter20Seconds)
{
    // Both flags are recorded and every call is counted, so a second answer after the countdown
    // would show up at the end.
    std::optional<std::pair<bool, bool>> answer;
    int answers = 0;
    // Timed from before the prompt is asked for, so elapsed also covers the wait for the sheet.
    const auto start = std::chrono::steady_clock::now();
    controller.showRemoteControlPermissionWithAgentName(QStringLiteral("Ana"), [&](bool granted, bool timedOut) {
        answer.emplace(granted, timedOut);
        ++answers;
    });
    auto* box = sheet();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("t3 Ana/Ana"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("t75 Ana/Ana"));
    EXPECT_EQ(box->iconPixmap().isNull(), false);
    ASSERT_EQ(box->buttons().size(), 2);
    EXPECT_TRUE(uitest::buttonTitled(box, QStringLiteral("t12")));

    // titlesUntil samples the counting button's title on each loop pass until the answer arrives.
    // The 40 s limit leaves ample room over a countdown of about 20 s.
    const auto titles = titlesUntil(uitest::buttonTitled(box, QStringLiteral("t70")), [&] { return answer.has_value(); }, 40s);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // countdownTitles("t70", 19, 0) gives the plain title, then "t70 (19)" down to "t70 (0)", 21
    // titles in all. A skipped second makes the lists differ.
    EXPECT_EQ(titles, countdownTitles(QStringLiteral("t70"), 19, 0));
    ASSERT_TRUE(answer);
    // Left alone, this prompt grants and reports that it timed out: (true, true).
    EXPECT_EQ(*answer, std::make_pair(true, true));
    // 19900 ms leaves 100 ms of slack for timer jitter below 20 s. The 30 s cap catches a
    // countdown running far too slowly.
    EXPECT_GE(elapsed, 19900ms);
    EXPECT_LT(elapsed, 30s);
    EXPECT_TRUE(runUntil([&] { return sheetsOf(window()).isEmpty(); }));
    // Another 1.5 s of loop after the sheet has gone would reveal a stray tick answering a second
    // time.
    uitest::runFor(1500ms);
    EXPECT_EQ(answers, 1);
}

// In real time: the unattended-access prompt left alone.
TEST_F(LegacyWindowTest, UnattendedPromptLeftAloneRefusesAfter10Seconds)
{
    std::optional<bool> answer;
    const auto start = std::chrono::steady_clock::now();
    controller.showUnattendedPermissionWithCallback([&](bool granted) { answer = granted; });
    auto* box = sheet();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("t103"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("t73"));
    EXPECT_TRUE(uitest::buttonTitled(box, QStringLiteral("t109")));
    const auto titles = titlesUntil(uitest::buttonTitled(box, QStringLiteral("t14")), [&] { return answer.has_value(); }, 25s);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Counts from 9 down to 0, so it answers after about 10 s. Left alone, it refuses.
    EXPECT_EQ(titles, countdownTitles(QStringLiteral("t14"), 9, 0));
    EXPECT_EQ(answer, false);
    EXPECT_GE(elapsed, 9900ms);
    EXPECT_LT(elapsed, 20s);
}

TEST_F(LegacyWindowTest, PermissionPromptsAnswerOnceByButtonOrCountdown)
{
    // A 40 ms tick lets every case count down quickly: 20 steps from 19 take well under a second,
    // within runUntil's waits.
    controller.setCountdownTick(40ms);
    enum class Prompt { Unattended, RemoteControl, FileBrowsing };
    struct Case {
        Prompt prompt;
        const char* press; // null: left alone
        std::pair<bool, bool> expected; // (granted, timedOut); timedOut only for remote control
        // The button whose title counts down. For the two single-flag prompts it is the refusing
        // button; for remote control it is the granting one. Either way, this button decides what
        // happens when time runs out.
        const char* countingTitle;
        // The first number the countdown shows: 9 for the two single-flag prompts, 19 for remote
        // control.
        int from;
    };
    // Each prompt is answered once by each of its buttons and once left alone. Pressing the
    // counting button gives the same answer as leaving the prompt alone, but never with timedOut
    // set.
    const Case cases[] = {
        {Prompt::Unattended, "t109", {true, false}, "t14", 9},
        {Prompt::Unattended, "t14", {false, false}, "t14", 9},
        {Prompt::Unattended, nullptr, {false, false}, "t14", 9},
        {Prompt::FileBrowsing, "t121", {true, false}, "t14", 9},
        {Prompt::FileBrowsing, "t14", {false, false}, "t14", 9},
        {Prompt::FileBrowsing, nullptr, {false, false}, "t14", 9},
        {Prompt::RemoteControl, "t70", {true, false}, "t70", 19},
        {Prompt::RemoteControl, "t12", {false, false}, "t70", 19},
        {Prompt::RemoteControl, nullptr, {true, true}, "t70", 19},
    };
    for (auto const& c : cases) {
        // The trace names the case by the prompt's enum value and the pressed title, or "alone".
        SCOPED_TRACE(std::to_string(static_cast<int>(c.prompt)) + " " + (c.press ? c.press : "alone"));
        std::vector<std::pair<bool, bool>> answers;
        switch (c.prompt) {
        case Prompt::Unattended:
            // The single-flag prompts record false as timedOut, so all three kinds fill the same
            // pair and compare against one table.
            controller.showUnattendedPermissionWithCallback([&](bool granted) { answers.emplace_back(granted, false); });
            break;
        case Prompt::FileBrowsing:
            controller.showFileBrowserPermissionWithCallback([&](bool granted) { answers.emplace_back(granted, false); });
            break;
        case Prompt::RemoteControl:
            controller.showRemoteControlPermissionWithAgentName(
                QStringLiteral("Ana"), [&](bool granted, bool timedOut) { answers.emplace_back(granted, timedOut); });
            break;
        }
        auto* box = sheet();
        ASSERT_TRUE(box);
        if (c.press) {
            // After a few counts the customer answers.
            QPointer<QAbstractButton> counting = uitest::buttonTitled(box, QString::fromLatin1(c.countingTitle));
            // Waits until the count reaches from - 2, for example "(7)" for a count from 9, so the
            // click lands while the countdown is running. QPointer turns null if the prompt goes,
            // so the condition is false instead of reading a deleted button.
            ASSERT_TRUE(runUntil([&] { return counting && counting->text().endsWith(QStringLiteral("(%1)").arg(c.from - 2)); }));
            click(box, c.press);
        } else {
            // At most 20 ticks of 40 ms are expected here, well inside the 10 s limit.
            const auto titles = titlesUntil(uitest::buttonTitled(box, QString::fromLatin1(c.countingTitle)),
                                            [&] { return !answers.empty(); }, 10s);
            EXPECT_EQ(titles, countdownTitles(QString::fromLatin1(c.countingTitle), c.from, 0));
        }
        ASSERT_TRUE(runUntil([&] { return !answers.empty(); }));
        // Only the first answer is compared here; the check below proves there is no second one.
        EXPECT_EQ(answers.front(), c.expected);
        // Long enough for the countdown to have run out: still one answer.
        uitest::runFor(40ms * (c.from + 4));
        // Both the pressed and the timed-out paths must leave exactly one answer and no prompt on
        // the window.
        EXPECT_EQ(answers.size(), 1u);
        EXPECT_TRUE(sheetsOf(window()).isEmpty());
    }
}

TEST_F(LegacyWindowTest, ClosePathsFollowTheSuppressAndPermissionRequesterRules)
{
    // The same close rules hold for both session windows. Each case gets a new legacy window with
    // the test's texts, and "stopSharing" is the object name of its end-session button.
    uitest::expectClosePathsToFollowTheRules<ZRMainWindowController>(
        [&] {
            auto legacy = std::make_unique<ZRMainWindowController>("ZRMainWindowController");
            legacy->setLocalizationWithLoc(uitest::windowTexts(dir.path()));
            return legacy;
        },
        "stopSharing");
}

TEST_F(LegacyWindowTest, ProxyPromptMasksThePasswordAndReturnsTheFieldsAlsoWhenCancelled)
{
    // "t4" must report cancelled and "t175" must not. Both must hand back the fields as typed.
    for (const char* button : {"t4", "t175"}) {
        SCOPED_TRACE(button);
        std::optional<std::tuple<bool, QString, QString>> answer;
        controller.showProxyCredentialsDialogWithProxyUrl(
            QStringLiteral("http://proxy:3128"), QStringLiteral("bob"), QString(),
            [&](bool cancelled, QString user, QString password) { answer.emplace(cancelled, user, password); });
        auto* box = sheet();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QStringLiteral("t84 http://proxy:3128/${0}")); // the first placeholder only
        auto* user = box->findChild<QLineEdit*>("inputUsername");
        auto* password = box->findChild<QLineEdit*>("inputPassword");
        ASSERT_TRUE(user && password);
        // The field may not hold the given user name the moment the prompt is found, so the test
        // waits for it.
        ASSERT_TRUE(runUntil([&] { return user->text() == QStringLiteral("bob"); }));
        EXPECT_EQ(box->findChild<QLabel*>("labelUsername")->text(), QStringLiteral("t128"));
        EXPECT_EQ(box->findChild<QLabel*>("labelPassword")->text(), QStringLiteral("t57"));
        EXPECT_TRUE(password->text().isEmpty());

        // keyClicks types at the cursor after the given name, so the field ends up as the name
        // followed by "2".
        QTest::keyClicks(user, QStringLiteral("2"));
        QTest::keyClicks(password, QStringLiteral("s3cret"));
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        // displayText is what is drawn. In Password mode it shows mask characters, never the typed
        // text, while text() keeps the real value.
        EXPECT_FALSE(password->displayText().contains(QStringLiteral("s3cret")));
        click(box, button);
        ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
        // Only the first flag depends on the button pressed. The fields come back as typed either
        // way.
        EXPECT_EQ(std::get<0>(*answer), std::string(button) == "t4");
        EXPECT_EQ(std::get<1>(*answer), QStringLiteral("bob2"));
        EXPECT_EQ(std::get<2>(*answer), QStringLiteral("s3cret"));
    }
}

// Every prompt lies in the window: a band across its top, as wide as the
// window, which grows to hold it above its own status and buttons and gets
// its size back afterwards.
TEST_F(LegacyWindowTest, APromptIsABandAcrossTheWindowsTopAndTheWindowHoldsIt)
{
    // The size before any prompt, which the window must return to after each one.
    const QSize before = window()->size();
    const std::pair<const char*, std::function<void()>> prompts[] = {
        {"remote control", [&] { controller.showRemoteControlPermissionWithAgentName(QStringLiteral("Ana"), {}); }},
        {"unattended access", [&] { controller.showUnattendedPermissionWithCallback({}); }},
        {"end session", [&] { controller.showEndSessionConfirmationWithCallback({}); }},
        {"file browsing", [&] { controller.showFileBrowserPermissionWithCallback({}); }},
        {"proxy", [&] {
             controller.showProxyCredentialsDialogWithProxyUrl(QStringLiteral("http://proxy:3128"), {}, {}, {});
         }},
    };
    for (auto const& [name, begin] : prompts) {
        SCOPED_TRACE(name);
        begin();
        QPointer<QMessageBox> box = sheet();
        ASSERT_TRUE(box);
        // Polled for up to 3 s, so the window may grow and the band be placed before it is judged.
        // The message lists what misplacedSheet found, or that the prompt has gone, which QPointer
        // detects.
        ASSERT_TRUE(runUntil([&] { return box && uitest::misplacedSheet(window(), box).empty(); }, 3s))
            << (box ? ::testing::PrintToString(uitest::misplacedSheet(window(), box)) : "the prompt has gone");
        // reject closes every kind of prompt alike, without going through one of its titled
        // buttons.
        box->reject();
        ASSERT_TRUE(runUntil([&] { return sheetsOf(window()).isEmpty(); }));
        // Once the prompt has gone, the window must shrink back to its size from before the
        // prompt.
        EXPECT_TRUE(runUntil([&] { return window()->size() == before; }, 3s));
    }
}

TEST_F(LegacyWindowTest, HidingLeavesAPromptRunning)
{
    // The 40 ms tick lets the file-browsing countdown run out within runUntil's wait.
    controller.setCountdownTick(40ms);
    std::optional<bool> answer;
    controller.showFileBrowserPermissionWithCallback([&](bool granted) { answer = granted; });
    ASSERT_TRUE(sheet());
    // Hiding the remote-control prompt while a different prompt is up must leave the file-browsing
    // prompt running.
    controller.hideRemoteControlPermission(); // not this window's business
    // The hide button minimises the window rather than closing it, and the prompt keeps counting
    // inside it.
    QTest::mouseClick(window()->findChild<QPushButton*>("hide"), Qt::LeftButton);
    EXPECT_TRUE(window()->windowState().testFlag(Qt::WindowMinimized));
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    // Left alone in the minimised window, the file-browsing prompt still answers, and it refuses.
    EXPECT_EQ(answer, false);
}

TEST_F(LegacyWindowTest, HideRemoteControlPermissionLeavesThePromptOpen)
{
    controller.setCountdownTick(40ms);
    std::optional<std::pair<bool, bool>> answer;
    controller.showRemoteControlPermissionWithAgentName(QStringLiteral("Ana"),
                                                        [&](bool g, bool t) { answer.emplace(g, t); });
    ASSERT_TRUE(sheet());
    // In this window the call does not take the prompt down. 200 ms later there is still no answer
    // and the sheet is still there.
    controller.hideRemoteControlPermission();
    uitest::runFor(200ms);
    EXPECT_FALSE(answer);
    EXPECT_EQ(sheetsOf(window()).size(), 1);
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    // The countdown then runs out as if the prompt were left alone: granted and timed out.
    EXPECT_EQ(*answer, std::make_pair(true, true));
}

TEST_F(LegacyWindowTest, APromptWaitsForTheSheetBeforeItButCountsAtOnce)
{
    controller.setCountdownTick(40ms);
    std::optional<bool> cancelled;
    std::optional<bool> browsing;
    // The end-session confirmation takes the window's one sheet place first, so the file-browsing
    // prompt asked for next has to wait behind it.
    controller.showEndSessionConfirmationWithCallback([&](bool c) { cancelled = c; });
    controller.showFileBrowserPermissionWithCallback([&](bool granted) { browsing = granted; });
    // The waiting prompt counts even though it is not shown. With 40 ms ticks it runs out and
    // refuses before it ever appears.
    ASSERT_TRUE(runUntil([&] { return browsing.has_value(); })); // ran out while it waited
    EXPECT_EQ(browsing, false);
    auto* box = sheet();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("t126")); // never closes by itself
    EXPECT_FALSE(cancelled);

    // A third prompt is queued behind the confirmation. It must appear once the confirmation is
    // answered.
    controller.showUnattendedPermissionWithCallback([&](bool) {});
    // The same title that requests the close in the close-path rules. Here it must report that the
    // end of the session was not cancelled.
    click(box, "t62");
    ASSERT_TRUE(runUntil([&] { return cancelled.has_value(); }));
    EXPECT_EQ(cancelled, false);
    // The waiting prompt follows.
    ASSERT_TRUE(runUntil([&] {
        const auto sheets = sheetsOf(window());
        return sheets.size() == 1 && sheets.front()->text() == QStringLiteral("t103");
    }));
}

TEST(LegacyWindowPictures, ProxyPrompt)
{
    // Its own X server, so no other test's windows appear in the pictures.
    uitest::useOwnDisplay();
    uitest::application();
    ZRMainWindowController controller("ZRMainWindowController");
    controller.setLocalizationWithLoc(uitest::productTexts());
    controller.setTitleWithTitle(QStringLiteral("Remote support"));
    controller.setStatusWithPermissionRequesterMode(false);
    controller.showWindow();
    controller.window()->move(120, 120);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
    // A first picture of the window alone, with the product's texts; the second shows it with the
    // filled-in proxy prompt.
    EXPECT_TRUE(std::filesystem::exists(uitest::saveScreenshot("legacy-window")));
    controller.showProxyCredentialsDialogWithProxyUrl(QStringLiteral("http://proxy.example.org:3128"),
                                                      QStringLiteral("jdoe"), QStringLiteral("hunter2"),
                                                      [](bool, QString, QString) {});
    ASSERT_TRUE(runUntil([&] { return sheetsOf(controller.window()).size() == 1; }));
    // Taken only once the prompt is the one sheet on the window.
    const auto path = uitest::saveScreenshot("legacy-window-proxy-prompt");
    EXPECT_TRUE(std::filesystem::exists(path));
}

// The proxy prompt is never under its always-on-top window: neither when the
// window shows after the prompt was begun nor when it comes up again while
// the prompt is up.
TEST(LegacyWindowStacking, TheProxyPromptIsAboveItsWindow)
{
    uitest::useOwnDisplay();
    uitest::application();
    fixtures::TempDir dir;
    // Both orders are tried: the prompt begun while the window is still hidden, and the window
    // already up when the prompt begins.
    for (const bool shownFirst : {false, true}) {
        SCOPED_TRACE(shownFirst ? "the window up before the prompt" : "the prompt begun before the window shows");
        ZRMainWindowController controller("ZRMainWindowController");
        controller.setLocalizationWithLoc(uitest::windowTexts(dir.path()));
        // Moved before it is first shown, so in the first pass the window appears at this place.
        controller.window()->move(200, 150);
        if (shownFirst) {
            controller.showWindow();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
        }
        controller.showProxyCredentialsDialogWithProxyUrl(QStringLiteral("http://proxy:3128"), {}, {}, {});
        // The session goes on: the window is shown and brought to the front.
        controller.showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
        ASSERT_TRUE(runUntil([&] { return sheetsOf(controller.window()).size() == 1; }));
        auto* user = sheetsOf(controller.window()).front()->findChild<QLineEdit*>(QStringLiteral("inputUsername"));
        ASSERT_TRUE(user);
        // The middle of the user-name field, in screen coordinates: a point that lies inside the
        // prompt.
        const QPoint middle = user->mapToGlobal(user->rect().center());
        // topmostWindowAt takes the last matching top-level window in bottom-to-top order, that
        // is, the one in front at the point. It must be the prompt's own window, not the session
        // window; the check is polled for up to 5 s for the stacking to settle.
        EXPECT_TRUE(runUntil([&] { return uitest::topmostWindowAt(middle) == user->window()->winId(); }, 5s))
            << "on top at the user name: " << uitest::topmostWindowAt(middle) << ", the prompt "
            << user->window()->winId() << ", its window " << controller.window()->winId();
    }
}
