// The menu-bar process's windows with the real controller, in the test
// process, on an X server of the test's own: the status item in a system
// tray and without one, the menu and its status line, the About window by
// connection and network state, the join-session and proxy dialogs, the
// uninstall question, collecting files, and the create-ticket link. The
// tests save pictures of what they show into <build>/screenshots.
#include <algorithm>
#include <set>

#include <QCursor>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include "common-ui/alert.h"
#include "logcapture/log_capture.h"
#include "osapi/key_poster.h"
#include "menu_bar_test_support.h"
#include "unattended-ui/about_dialog_controller.h"
#include "unattended-ui/dialogs.h"
#include "unattended-ui/status_item.h"

namespace {

using namespace menubartest;
using corvale::unattended::AppDelegate;
using interprocess::networkchecker::NetworkTestResultIssue;
using interprocess::networkchecker::NetworkTestResultSeverity;

// SetUp binds each test to the one display this process made. Tests that need the other kind of
// display, or a tray that never came up, are skipped rather than failed. make() builds a fresh set
// of windows with fixed parameters.
class MenuBarWindowsTest : public ::testing::Test {
protected:
    explicit MenuBarWindowsTest(bool tray = false) : tray_(tray) {}

    void SetUp() override
    {
        // The first test in the process decides whether the display has a tray. A test running
        // after it with the other need is skipped.
        auto& shown = display(tray_);
        if (shown.withTray != tray_)
            GTEST_SKIP() << "the display of this process was made " << (shown.withTray ? "with" : "without")
                         << " a tray; run this test on its own";
        // A tray display can exist with no tray on it, for example when the tray program is
        // missing or never took the tray selection.
        if (tray_ && !shown.trayUp)
            GTEST_SKIP() << "no system tray came up on the test display (is trayer installed?)";
    }

    // The parameters here are the ones the About window prints: company-1, Stage and device-1. The
    // test store is written into this test's temporary folder; the product store comes from the
    // build.
    std::unique_ptr<MenuBarWindows> make(bool offline = false, bool productTexts = false)
    {
        corvale::unattended::UnattendedUiParams params;
        params.companyId = "company-1";
        params.env = corvale::unattended::UnattendedUiParams::Stage;
        params.deviceId = "device-1";
        return std::make_unique<MenuBarWindows>(productTexts ? menubartest::productTexts() : testTexts(folder.path()),
                                                offline, params);
    }

    // The entry of the menu with that object name.
    static QAction* entry(AppDelegate& delegate, const char* name)
    {
        // Entries are found by object name. Qt's findChild returns nullptr for an unknown name,
        // and the callers trigger the result without checking it.
        return delegate.systemStatusBarMenu()->findChild<QAction*>(QString::fromLatin1(name));
    }

    // Without `deviceId` the message carries no device id. The About test relies on this to show
    // that such a message keeps the id already displayed.
    static ipc::ConnectionStateChanged connection(ipc::ConnectionStateChanged::State state,
                                                  std::optional<std::string> deviceId = {})
    {
        ipc::ConnectionStateChanged message;
        message.state = state;
        if (deviceId)
            message.deviceId = *deviceId;
        return message;
    }

    // Builds one diagnostic result. Results are told apart by test name, and a later result for
    // the same name is what the About steps change.
    static ipc::NetworkDiagnosticTestResult result(std::string name, NetworkTestResultIssue issue,
                                                   NetworkTestResultSeverity severity)
    {
        ipc::NetworkDiagnosticTestResult made;
        made.testName = std::move(name);
        made.issue = issue;
        made.severity = severity;
        return made;
    }

    // The About window's shown texts and icon state.
    struct AboutState {
        bool alertShown;
        QString alertTitle;
        QString alertText;
        QString versionText;
    };
    // isVisibleTo(window) tells whether the alert would show if the window were shown. That makes
    // the state readable whether or not the window is open.
    static AboutState aboutState(AppDelegate& delegate)
    {
        auto* window = delegate.aboutDialogController()->window();
        auto* alert = window->findChild<QWidget*>(QStringLiteral("alertStackView"));
        return {alert->isVisibleTo(window),
                window->findChild<QLabel*>(QStringLiteral("alertTitleLabel"))->text(),
                window->findChild<QLabel*>(QStringLiteral("alertDescLabel"))->text(),
                window->findChild<QLabel*>(QStringLiteral("versionDescLabel"))->text()};
    }

    // Holds the test message store. The collect-files test also uses it as HOME.
    fixtures::TempDir folder;
    bool tray_;
};

class MenuBarInTrayTest : public MenuBarWindowsTest {
protected:
    // The same fixture, but it asks for a display with a tray.
    MenuBarInTrayTest() : MenuBarWindowsTest(true) {}
};

// The menu in either place: localised from the store, the status line by
// the agent's connection state.
void checkMenuAndStatusLine(MenuBarWindows& windows)
{
    auto& delegate = windows.delegate();
    auto* menu = delegate.systemStatusBarMenu();
    QStringList titles;
    // Only visible, non-separator entries count. The join entry is hidden online, so it is absent
    // from the list below.
    for (auto* item : menu->actions())
        if (!item->isSeparator() && item->isVisible())
            titles << item->text();
    // Not connected until the agent says otherwise; joining is offered only offline.
    EXPECT_EQ(titles.join(QLatin1Char(',')).toStdString(), "t149,t163,t129,t72,t94");
    // The ticket entry stays disabled until the agent names a device link, as the ticket test does
    // further down.
    EXPECT_FALSE(delegate.createTicketMenu()->isEnabled());

    struct Step {
        ipc::ConnectionStateChanged::State state;
        std::string line;
        int stored;
    };
    // Each step gives a state, the status-line text it should show, and the number the delegate
    // stores: 0 for Connected, 1 for Interrupted, 2 for Disconnected. The first menu title, t149,
    // is the Disconnected text, so the line starts as disconnected. The last step checks that
    // returning to Connected restores t77.
    const Step steps[] = {
        {ipc::ConnectionStateChanged::State::Connected, "t77", 0},
        {ipc::ConnectionStateChanged::State::Interrupted, "t120", 1},
        {ipc::ConnectionStateChanged::State::Disconnected, "t149", 2},
        {ipc::ConnectionStateChanged::State::Connected, "t77", 0},
    };
    for (auto const& step : steps) {
        ipc::ConnectionStateChanged message;
        message.state = step.state;
        windows.receive(message);
        EXPECT_EQ(delegate.statusIndicator()->text().toStdString(), step.line);
        EXPECT_EQ(delegate.connectionState(), step.stored);
    }
    // An unknown state from the provider keeps the line but is stored.
    delegate.updateStatusIndicator(5);
    // The line left by the last step, Connected's t77, stays in place for the unknown state 5.
    EXPECT_EQ(delegate.statusIndicator()->text().toStdString(), "t77");
    EXPECT_EQ(delegate.connectionState(), 5);
}

TEST_F(MenuBarInTrayTest, TheStatusItemSitsInTheTrayWithItsMenu)
{
    auto windows = make();
    auto& delegate = windows->delegate();
    // With a tray on the display, the status item is a tray icon and no fallback window is made.
    ASSERT_TRUE(delegate.statusBar()->trayIcon());
    EXPECT_FALSE(delegate.statusBar()->fallbackWindow());
    EXPECT_TRUE(delegate.statusBar()->trayIcon()->isVisible());
    checkMenuAndStatusLine(*windows);

    // Opens the menu as a click on the icon would. The wait is needed because showing the menu may
    // take more turns of the loop.
    delegate.statusBar()->popUpMenu();
    EXPECT_TRUE(waitFor([&] { return delegate.systemStatusBarMenu()->isVisible(); }));
    delegate.systemStatusBarMenu()->hide();
}

TEST_F(MenuBarWindowsTest, WithoutATrayAFramelessWindowOpensTheSameMenu)
{
    auto windows = make();
    auto& delegate = windows->delegate();
    EXPECT_FALSE(delegate.statusBar()->trayIcon());
    auto* window = delegate.statusBar()->fallbackWindow();
    ASSERT_TRUE(window);
    // The fallback window shows on a later turn, so the test waits for it before checking its
    // flags.
    ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    checkMenuAndStatusLine(*windows);

    auto* button = window->findChild<QToolButton*>(QStringLiteral("statusItemButton"));
    ASSERT_TRUE(button);
    // The window's single tool button opens the same menu the tray icon would.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return delegate.systemStatusBarMenu()->isVisible(); }));
    delegate.systemStatusBarMenu()->hide();
}

TEST_F(MenuBarWindowsTest, OfflineTheStatusLineGoesAndJoiningIsOffered)
{
    auto windows = make(true);
    auto& delegate = windows->delegate();
    // Offline there is no agent link to report, so the status line is hidden.
    EXPECT_FALSE(delegate.statusIndicator()->isVisible());
    EXPECT_TRUE(delegate.joinSessionMenu()->isVisible());
    windows->receive(connection(ipc::ConnectionStateChanged::State::Interrupted));
    // Offline, an Interrupted message does not change the stored state. It stays 0, the value
    // Connected stores online.
    EXPECT_EQ(delegate.connectionState(), 0);

    // Every network result reads as no issue.
    windows->receive(ipc::SessionStateChanged{false});
    // The About window is opened first because results that arrive before it opens are not kept.
    // The next result therefore does count, yet still raises no alert.
    delegate.onShowAbout();
    windows->receive(result("lodebin", NetworkTestResultIssue::ProxyIssue, NetworkTestResultSeverity::Error));
    EXPECT_FALSE(aboutState(delegate).alertShown);
    EXPECT_EQ(delegate.aboutDialogController()->networkState(), 0);

    // A running session makes joining wait.
    windows->receive(ipc::SessionStateChanged{true});
    // Joining is disabled only while the agent reports a running session, and enabled again when
    // it reports none.
    EXPECT_FALSE(delegate.joinSessionMenu()->isEnabled());
    windows->receive(ipc::SessionStateChanged{false});
    EXPECT_TRUE(delegate.joinSessionMenu()->isEnabled());
}

TEST_F(MenuBarWindowsTest, TheAboutWindowByLinkAndNetworkState)
{
    auto windows = make();
    auto& delegate = windows->delegate();
    using State = ipc::ConnectionStateChanged::State;
    using I = NetworkTestResultIssue;
    using S = NetworkTestResultSeverity;

    // This id arrives before the window exists. The window still opens showing device-1 from the
    // parameters, and thing-9 appears only when a message comes while it is open.
    windows->receive(connection(State::Connected, "thing-9"));
    // A result before the window ever opened is not kept.
    windows->receive(result("zscaler", I::ProxyIssue, S::Error));
    entry(delegate, "aboutMenu")->trigger();
    ASSERT_TRUE(delegate.aboutDialogController());
    auto* window = delegate.aboutDialogController()->window();
    ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
    // Opening the window starts exactly one network diagnostic.
    EXPECT_EQ(windows->application.all<ipc::NetworkDiagnosticStartCommand>().size(), 1u);
    // The title is a fixed string, not a text from the store.
    EXPECT_EQ(window->windowTitle().toStdString(), "Helmora Remote Support");
    // The device id of the process's parameters first, then the agent's.
    auto const* info = window->findChild<QLabel*>(QStringLiteral("additionalInfoLabel"));
    EXPECT_EQ(info->text().toStdString(), "t99\n    t31 company-1\n    t148 Stage\n    t168 device-1");
    windows->receive(connection(State::Connected, "thing-9"));
    EXPECT_EQ(info->text().toStdString(), "t99\n    t31 company-1\n    t148 Stage\n    t168 thing-9");

    struct Step {
        const char* name;
        std::function<void()> change;
        bool alertShown;
        std::string title;
        std::string text;
        std::string version;
    };
    // The steps build on each other, each starting from the state the previous one left. Once a
    // new version arrives, t42 becomes t22 and stays. A lost or interrupted link shows t144/t87.
    // When connected, a proxy error shows t117/t158. The same alert stays when a connection error
    // is added. Once the proxy passes while that connection error still stands, the alert becomes
    // t8/t29. A warning for that name replaces its error and clears the alert. An unclassified
    // error shows the same texts as a lost link.
    const Step steps[] = {
        {"connected, no result yet", [] {}, false, "", "", "t42"},
        {"a newer version", [&] { windows->receive(ipc::NewVersionAvailable{"6.0"}); }, false, "", "", "t22"},
        {"link interrupted", [&] { windows->receive(connection(State::Interrupted)); }, true, "t144", "t87", "t22"},
        {"link lost", [&] { windows->receive(connection(State::Disconnected)); }, true, "t144", "t87", "t22"},
        {"connected again, a proxy blocks",
         [&] {
             windows->receive(connection(State::Connected));
             windows->receive(result("zscaler", I::ProxyIssue, S::Error));
         },
         true, "t117", "t158", "t22"},
        {"no network besides", [&] { windows->receive(result("lodebin", I::ConnectionIssue, S::Error)); }, true,
         "t117", "t158", "t22"},
        {"the proxy passes", [&] { windows->receive(result("zscaler", I::NoIssue, S::Success)); }, true, "t8",
         "t29", "t22"},
        {"a warning does not count", [&] { windows->receive(result("lodebin", I::ConnectionIssue, S::Warning)); },
         false, "", "", "t22"},
        {"an unclassified problem", [&] { windows->receive(result("other", I::Unknown, S::Error)); }, true, "t144",
         "t87", "t22"},
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const auto state = aboutState(delegate);
        EXPECT_EQ(state.alertShown, step.alertShown);
        // Hidden labels may keep old text, so title and text are compared only while the alert
        // shows.
        if (step.alertShown) {
            EXPECT_EQ(state.alertTitle.toStdString(), step.title);
            EXPECT_EQ(state.alertText.toStdString(), step.text);
        }
        EXPECT_EQ(state.versionText.toStdString(), step.version);
    }
    // A change without a device id keeps the one shown.
    EXPECT_NE(info->text().toStdString().find("thing-9"), std::string::npos);

    // One window; every request starts a diagnostic, also while it is open.
    const auto* first = delegate.aboutDialogController().get();
    // Asking again while the window is open starts a second diagnostic but opens no new window.
    entry(delegate, "aboutMenu")->trigger();
    delegate.aboutDialogController()->closeDialog();
    EXPECT_FALSE(window->isVisible());
    entry(delegate, "aboutMenu")->trigger();
    // Reopening after a close reuses the same controller and window. Three requests started three
    // diagnostics.
    EXPECT_EQ(delegate.aboutDialogController().get(), first);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(windows->application.all<ipc::NetworkDiagnosticStartCommand>().size(), 3u);
}

// Whether the About window shows each text whole and as tall as it is, its
// texts in one column beside the icons, and no empty band between its parts.
::testing::AssertionResult fitsItsTexts(QWidget* window)
{
    constexpr int kBand = 24; // more than margins and spacings, less than a line and its spacing
    struct Part {
        QString name;
        QRect rect;
    };
    std::vector<Part> parts;
    std::set<int> textColumn;
    // Only labels and push buttons that would show and have a width are checked. Each must lie
    // entirely inside the window.
    for (auto* widget : window->findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(widget);
        const bool shown = widget->isVisibleTo(window) && widget->width() > 0;
        if (!shown || !(label || qobject_cast<QPushButton*>(widget)))
            continue;
        // mapTo turns the widget's origin into window coordinates, so parts nested in different
        // layouts can be compared.
        const QRect rect(widget->mapTo(window, QPoint(0, 0)), widget->size());
        parts.push_back({widget->objectName(), rect});
        if (!window->rect().contains(rect))
            return ::testing::AssertionFailure() << widget->objectName().toStdString() << " reaches out of the window";
        // Empty labels are neither given a column nor checked for height. A button is checked only
        // for lying inside the window.
        if (!label || label->text().isEmpty())
            continue;
        textColumn.insert(rect.left());
        // A wrapping label must be exactly as tall as its text needs at its current width. For
        // example, a label needing three lines at 300 px must be neither clipped nor padded.
        const int needed = label->hasHeightForWidth() ? label->heightForWidth(label->width())
                                                       : label->sizeHint().height();
        if (label->height() != needed)
            return ::testing::AssertionFailure() << widget->objectName().toStdString() << " is " << label->height()
                                                 << " px tall for a text of " << needed << " px";
    }
    // Every text's left edge goes into the set. More than one distinct edge means the texts are
    // not in one column.
    if (textColumn.size() != 1)
        return ::testing::AssertionFailure() << "the texts start at " << textColumn.size() << " places";
    // Sweeps the parts from top to bottom, with `covered` as the lowest bottom edge seen so far.
    // For a part at 10..40 followed by one starting at 80, the gap is 80 - 41 = 39, more than 24,
    // so the check fails; starting at 60, the gap of 19 passes. QRect::bottom() is top + height -
    // 1, hence the +1.
    std::sort(parts.begin(), parts.end(), [](Part const& a, Part const& b) { return a.rect.top() < b.rect.top(); });
    int covered = 0;
    for (auto const& part : parts) {
        if (part.rect.top() - covered > kBand)
            return ::testing::AssertionFailure()
                << "an empty band of " << part.rect.top() - covered << " px above " << part.name.toStdString();
        covered = std::max(covered, part.rect.bottom() + 1);
    }
    // The space below the last part is held to the same limit.
    if (window->height() - covered > kBand)
        return ::testing::AssertionFailure() << "an empty band of " << window->height() - covered
                                             << " px at the bottom";
    return ::testing::AssertionSuccess();
}

TEST_F(MenuBarWindowsTest, TheAboutWindowFitsItsTextsInEveryState)
{
    // The product's texts: descriptions of several lines.
    auto windows = make(false, true);
    auto& delegate = windows->delegate();
    using State = ipc::ConnectionStateChanged::State;
    // The product texts are used here so the descriptions run to several lines and the layout is
    // really tested.
    windows->receive(connection(State::Connected, "5f1c-device"));
    delegate.onShowAbout();
    auto* window = delegate.aboutDialogController()->window();

    struct Step {
        const char* name;
        std::function<void()> change;
        bool open;
        const char* picture; // saved when set
    };
    const Step steps[] = {
        {"opened, connected", [] {}, true, nullptr},
        {"the link lost while open", [&] { windows->receive(connection(State::Disconnected)); }, true,
         "menu_bar_about_link_lost_while_open"},
        {"a proxy blocks, a newer version",
         [&] {
             windows->receive(result("zscaler", NetworkTestResultIssue::ProxyIssue, NetworkTestResultSeverity::Error));
             windows->receive(ipc::NewVersionAvailable{"6.0.0.1"});
         },
         true, nullptr},
        {"the proxy passes, connected again",
         [&] {
             windows->receive(result("zscaler", NetworkTestResultIssue::NoIssue, NetworkTestResultSeverity::Success));
             windows->receive(connection(State::Connected));
         },
         true, nullptr},
        {"closed", [&] { delegate.aboutDialogController()->closeDialog(); }, false, nullptr},
        {"the link lost while closed, reopened",
         [&] {
             windows->receive(connection(State::Disconnected));
             delegate.onShowAbout();
         },
         true, nullptr},
        {"closed, connected again, reopened",
         [&] {
             delegate.aboutDialogController()->closeDialog();
             windows->receive(connection(State::Connected));
             delegate.onShowAbout();
         },
         true, "menu_bar_about_reopened_connected"},
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // Each step must first leave the window open or closed as expected. Closed steps skip the
        // layout check.
        ASSERT_TRUE(waitFor([&] { return window->isVisible() == step.open; }));
        if (!step.open)
            continue;
        // The layout settles over later turns of the loop. So the test first waits up to 20
        // seconds for a pass, then asserts once to report the failure text if there is none.
        waitFor([&] { return bool(fitsItsTexts(window)); }, 20s);
        EXPECT_TRUE(fitsItsTexts(window));
        if (step.picture)
            saveScreen(step.picture);
    }
}

TEST_F(MenuBarWindowsTest, AJoinSendsOnlyNineDigits)
{
    auto windows = make(true);
    auto& delegate = windows->delegate();
    struct Case {
        const char* typed;
        bool ok; // OK, else Cancel
        bool sent;
    };
    // Only exactly nine ASCII digits confirmed with OK send a request. Eight digits, ten digits, a
    // letter, an empty field, a Cancel, and a non-ASCII digit all send nothing.
    const Case cases[] = {
        {"123456789", true, true},  {"12345678", true, false}, {"1234567890", true, false},
        {"1234a6789", true, false}, {"", true, false},         {"123456789", false, false},
        {"12345678٩", true, false}, // an Arabic-Indic nine: a digit, but not 0 to 9
    };
    std::size_t sent = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case triggers the entry again and gets a dialog opened afresh.
        delegate.joinSessionMenu()->trigger();
        auto dialog = delegate.joinSessionWindowController();
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(waitFor([&] { return dialog->window()->isVisible(); }));
        // The message fills in on a later turn.
        auto* message = dialog->window()->findChild<QLabel*>(QStringLiteral("labelMessage"));
        // The test waits for the message text to appear before typing, so the dialog is known to
        // be set up.
        ASSERT_TRUE(waitFor([&] { return message->text() == QStringLiteral("t61"); }));
        auto* input = dialog->window()->findChild<QLineEdit*>(QStringLiteral("inputPinCode"));
        input->setText(QString::fromUtf8(c.typed));
        auto* button = dialog->window()->findChild<QPushButton*>(c.ok ? QStringLiteral("buttonOk")
                                                                       : QStringLiteral("buttonCancel"));
        QTest::mouseClick(button, Qt::LeftButton);
        // OK and Cancel both close the dialog, whether or not the code was accepted.
        EXPECT_FALSE(dialog->window()->isVisible());
        if (c.sent)
            ++sent;
        const auto requests = windows->application.all<ipc::CustomerJoinSessionRequest>();
        // `sent` counts the cases that should have sent a request. The recorded requests must
        // match that count after every case, not only at the end.
        ASSERT_EQ(requests.size(), sent);
        if (c.sent) {
            EXPECT_EQ(requests.back().pinCode.sensitive, c.typed);
        }
    }
}

TEST_F(MenuBarWindowsTest, OneProxyDialogAtATimeAndClosingItAnswersCancel)
{
    fixtures::LogCapture log;
    auto windows = make();
    auto& delegate = windows->delegate();
    windows->receive(ipc::ProxyPasswordRequest{"proxy.example:3128", "Unattended"});
    windows->receive(ipc::ProxyPasswordRequest{"other.example:8080", "Unattended"});
    auto dialog = delegate.credentialsWindowController();
    ASSERT_TRUE(dialog);
    auto* window = dialog->window();
    auto* message = window->findChild<QLabel*>(QStringLiteral("labelMessage"));
    // Two requests arrived, but the dialog names the first host. One dialog is shown at a time.
    ASSERT_TRUE(waitFor([&] { return window->isVisible() && !message->text().isEmpty(); }));
    EXPECT_EQ(message->text().toStdString(), "t84 proxy.example:3128");

    // Closed from its title bar: answered as cancelled (no credentials, and
    // never marked cancelled), and the next request shows.
    uitest::closeFromTitleBar(window);
    // Closing from the title bar produces a response with empty credentials. cancelled stays
    // false, and the delegate drops its dialog.
    ASSERT_TRUE(waitFor([&] { return !windows->application.all<ipc::ProxyPasswordResponse>().empty(); }));
    auto response = windows->application.all<ipc::ProxyPasswordResponse>().front();
    EXPECT_EQ(response.username.sensitive, L"");
    EXPECT_EQ(response.password.sensitive, L"");
    EXPECT_FALSE(response.cancelled);
    EXPECT_FALSE(delegate.credentialsWindowController());

    // The agent's description shows as it is, markup included.
    windows->receive(ipc::ProxyPasswordRequest{"<b>third</b>.example:3128", "Unattended"});
    dialog = delegate.credentialsWindowController();
    ASSERT_TRUE(dialog);
    window = dialog->window();
    message = window->findChild<QLabel*>(QStringLiteral("labelMessage"));
    ASSERT_TRUE(waitFor([&] { return message->text() == QStringLiteral("t84 <b>third</b>.example:3128"); }));
    // The host text is shown as plain text, so markup from the agent appears literally rather than
    // being rendered.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    window->findChild<QLineEdit*>(QStringLiteral("inputUsername"))->setText(QStringLiteral("ann"));
    window->findChild<QLineEdit*>(QStringLiteral("inputPassword"))->setText(QStringLiteral("pr0xy-pa55"));
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("buttonOk")), Qt::LeftButton);
    const auto responses = windows->application.all<ipc::ProxyPasswordResponse>();
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses.back().username.sensitive, L"ann");
    EXPECT_EQ(responses.back().password.sensitive, L"pr0xy-pa55");
    // The password must reach the response but never the log.
    EXPECT_EQ(fixtures::loggedText(log).find("pr0xy-pa55"), std::string::npos);
}

TEST_F(MenuBarWindowsTest, EnterAndEscapeAnswerTheDialogs)
{
    auto windows = make(true);
    auto& delegate = windows->delegate();
    // The keys come through the X server, as from the user's keyboard, to
    // the field that has the focus when the dialog opens.
    auto keyboard = osapi::createKeyPoster();
    ASSERT_TRUE(keyboard);
    struct Case {
        const char* name;
        bool join; // else the proxy's credentials
        const char* key; // XKB's name of the key
        bool ok; // answered as OK, else as Cancel
    };
    const Case cases[] = {
        {"PIN, Enter", true, "RTRN", true},        {"PIN, the keypad's Enter", true, "KPEN", true},
        {"PIN, Escape", true, "ESC", false},       {"proxy, Enter", false, "RTRN", true},
        {"proxy, Escape", false, "ESC", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        const auto joinsBefore = windows->application.all<ipc::CustomerJoinSessionRequest>().size();
        const auto answersBefore = windows->application.all<ipc::ProxyPasswordResponse>().size();
        std::shared_ptr<corvale::unattended::Dialog> dialog;
        if (c.join) {
            delegate.onJoinSession();
            dialog = delegate.joinSessionWindowController();
        } else {
            windows->receive(ipc::ProxyPasswordRequest{"proxy.example:3128", "Unattended"});
            dialog = delegate.credentialsWindowController();
        }
        ASSERT_TRUE(dialog);
        auto* window = dialog->window();
        auto* message = window->findChild<QLabel*>(QStringLiteral("labelMessage"));
        auto* first = window->findChild<QLineEdit*>(c.join ? QStringLiteral("inputPinCode")
                                                            : QStringLiteral("inputUsername"));
        // The key goes to whatever has the focus. Sending it before this window is active with its
        // first field focused could answer nothing, or answer something else.
        ASSERT_TRUE(waitFor([&] {
            return window->isVisible() && !message->text().isEmpty() && QApplication::activeWindow() == window
                && QApplication::focusWidget() == first;
        }));
        if (c.join) {
            first->setText(QStringLiteral("123456789"));
        } else {
            first->setText(QStringLiteral("ann"));
            window->findChild<QLineEdit*>(QStringLiteral("inputPassword"))->setText(QStringLiteral("pr0xy"));
        }
        // XKB key names are turned into keycodes of the test server. A result of 0 means the name
        // is unknown there.
        const auto key = keyboard->keycode(c.key);
        ASSERT_NE(key, 0u);
        // A press followed by a release, as a real keystroke would be.
        ASSERT_TRUE(keyboard->postKey(key, true, 0));
        ASSERT_TRUE(keyboard->postKey(key, false, 0));
        ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }));

        const auto joins = windows->application.all<ipc::CustomerJoinSessionRequest>();
        const auto answers = windows->application.all<ipc::ProxyPasswordResponse>();
        if (c.join) {
            EXPECT_EQ(answers.size(), answersBefore);
            // For joining, Enter sends the typed code and Escape sends nothing. For the proxy
            // dialog both keys send a response; Escape sends it with empty credentials.
            ASSERT_EQ(joins.size(), joinsBefore + (c.ok ? 1 : 0));
            if (c.ok) {
                EXPECT_EQ(joins.back().pinCode.sensitive, "123456789");
            }
        } else {
            EXPECT_EQ(joins.size(), joinsBefore);
            ASSERT_EQ(answers.size(), answersBefore + 1);
            EXPECT_EQ(answers.back().username.sensitive, c.ok ? L"ann" : L"");
            EXPECT_EQ(answers.back().password.sensitive, c.ok ? L"pr0xy" : L"");
            // Answered: the next request may show a dialog.
            EXPECT_FALSE(delegate.credentialsWindowController());
        }
    }
}

TEST_F(MenuBarWindowsTest, UninstallOnlyOnYes)
{
    auto windows = make();
    auto& delegate = windows->delegate();
    for (bool yes : {false, true}) {
        // The first pass answers no, the second yes. Each opens its own question.
        entry(delegate, "uninstallMenu")->trigger();
        auto question = delegate.confirmDialog();
        ASSERT_TRUE(question);
        ASSERT_TRUE(waitFor([&] { return question->box() && question->box()->isVisible(); }));
        auto* box = question->box();
        // Both texts take an argument (" ${0}"), filled with the product name.
        EXPECT_EQ(box->text().toStdString(), "t30 Helmora Remote Support Unattended");
        EXPECT_EQ(box->informativeText().toStdString(), "t151 Helmora Remote Support Unattended");
        auto* button = uitest::buttonTitled(box, yes ? QStringLiteral("t62") : QStringLiteral("t176"));
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !question->isOpen(); }));
        // The test's own reference is dropped, so an empty confirmDialog() shows the delegate
        // released the question too.
        question.reset();
        EXPECT_FALSE(delegate.confirmDialog());
        // The request count is checked after each answer. After no it must be 0; after yes it must
        // be 1.
        EXPECT_EQ(windows->application.all<ipc::CustomerUninstallRequest>().size(), yes ? 1u : 0u);
    }
}

TEST_F(MenuBarWindowsTest, CollectedFilesGoToDownloadsAndShowInTheFileBrowser)
{
    // HOME and the XDG config folder are pointed at the temporary folder. This fixes where the
    // download folder resolves, folder/Downloads, as the request shows.
    fixtures::ScopedEnv home("HOME", folder.path().string());
    fixtures::ScopedEnv config("XDG_CONFIG_HOME", (folder / "config").string());
    auto windows = make();
    entry(windows->delegate(), "collectFilesMenu")->trigger();
    const auto requests = windows->application.all<ipc::CollectSupportFiles>();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().targetDir, (folder / "Downloads").string());

    // The collected file's path comes back from the agent and is revealed exactly as given.
    windows->receive(ipc::SupportFilesCollected{(folder / "Downloads/support.zip").string()});
    EXPECT_EQ(windows->revealed, std::vector<std::string>{(folder / "Downloads/support.zip").string()});
}

TEST_F(MenuBarWindowsTest, TheTicketEntryOpensOnlyAWebDeviceLink)
{
    fixtures::LogCapture log;
    auto windows = make();
    auto& delegate = windows->delegate();
    // Before the agent named a link: only the error.
    delegate.onCreateTicket();
    EXPECT_TRUE(log.has("UnattendedUiController", "error", "Device touch URL is not available"));
    EXPECT_TRUE(windows->opened.empty());

    // The opened link is the base URL, then "/api/v1/deviceLink?deviceTouchToken=", then the
    // token.
    windows->receive(ipc::DeviceTouchServiceAvailable{"https://touch.example/x", {"t0ken-s3cret"}});
    ASSERT_TRUE(delegate.createTicketMenu()->isEnabled());
    entry(delegate, "createTicketMenu")->trigger();
    EXPECT_EQ(windows->opened,
              std::vector<std::string>{"https://touch.example/api/v1/deviceLink?deviceTouchToken=t0ken-s3cret"});

    // A link on another scheme is refused.
    windows->receive(ipc::DeviceTouchServiceAvailable{"file:///etc", {"t0ken-s3cret"}});
    // A file: link is refused. The opened count stays at 1, from the https link above.
    entry(delegate, "createTicketMenu")->trigger();
    EXPECT_EQ(windows->opened.size(), 1u);
    // The token must never appear in the log, not even when a link is refused.
    EXPECT_EQ(fixtures::loggedText(log).find("t0ken-s3cret"), std::string::npos);
}

TEST_F(MenuBarWindowsTest, ThePermissionWindowFollowsTheAgent)
{
    auto windows = make();
    windows->receive(ipc::PermissionsMissing{});
    // The window is created when a missing-permissions report arrives.
    auto* first = windows->provider->permissionWindow();
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitFor([&] { return first->window()->isVisible(); }));
    // A second report replaces it.
    windows->receive(ipc::PermissionsMissing{});
    auto* second = windows->provider->permissionWindow();
    ASSERT_TRUE(second);
    ASSERT_TRUE(waitFor([&] { return second->window()->isVisible(); }));
    windows->receive(ipc::AllPermissionsGranted{});
    EXPECT_TRUE(waitFor([&] { return !second->window()->isVisible(); }));
}

} // namespace

// ---- pictures, with the product's texts ----

namespace {

using menubartest::saveScreen;

TEST_F(MenuBarInTrayTest, PictureOfTheTrayWithItsMenuOpen)
{
    auto windows = make(false, true);
    auto& delegate = windows->delegate();
    windows->receive(connection(ipc::ConnectionStateChanged::State::Connected));
    windows->receive(ipc::DeviceTouchServiceAvailable{"https://touch.example", {"token"}});
    // Where a click on the icon leaves the pointer: the tray sits at the top right.
    const auto screen = QGuiApplication::primaryScreen()->geometry();
    // The tray sits at the top right with a height of 32 px. A pointer 12 px in from the right
    // edge and 16 px down lands on the icon, where a real click would leave it.
    QCursor::setPos(screen.right() - 12, screen.top() + 16);
    delegate.statusBar()->popUpMenu();
    ASSERT_TRUE(waitFor([&] { return delegate.systemStatusBarMenu()->isVisible(); }));
    saveScreen("menu_bar_tray_menu_open");
    delegate.systemStatusBarMenu()->hide();
}

TEST_F(MenuBarWindowsTest, PicturesOfTheWindows)
{
    auto windows = make(false, true);
    auto& delegate = windows->delegate();
    using State = ipc::ConnectionStateChanged::State;

    // The status item without a tray, its menu open.
    windows->receive(connection(State::Interrupted));
    delegate.statusBar()->popUpMenu();
    ASSERT_TRUE(waitFor([&] { return delegate.systemStatusBarMenu()->isVisible(); }));
    saveScreen("menu_bar_fallback_window_menu_open");
    delegate.systemStatusBarMenu()->hide();

    // The About window, connected, disconnected and blocked by a proxy.
    windows->receive(connection(State::Connected, "5f1c-device"));
    delegate.onShowAbout();
    auto* about = delegate.aboutDialogController()->window();
    ASSERT_TRUE(waitFor([&] { return about->isVisible(); }));
    saveScreen("menu_bar_about_connected");
    windows->receive(connection(State::Disconnected));
    saveScreen("menu_bar_about_disconnected");
    windows->receive(connection(State::Connected));
    windows->receive(result("zscaler", NetworkTestResultIssue::ProxyIssue, NetworkTestResultSeverity::Error));
    windows->receive(ipc::NewVersionAvailable{"6.0.0.1"});
    saveScreen("menu_bar_about_proxy_issue");
    // The About window is closed before the dialogs, so it does not appear in their pictures.
    delegate.aboutDialogController()->closeDialog();

    // The two dialogs and the uninstall question.
    windows->receive(ipc::ProxyPasswordRequest{"proxy.example.com:3128", "Unattended"});
    auto proxy = delegate.credentialsWindowController();
    ASSERT_TRUE(proxy);
    ASSERT_TRUE(waitFor([&] {
        return proxy->window()->isVisible()
            && !proxy->window()->findChild<QLabel*>(QStringLiteral("labelMessage"))->text().isEmpty();
    }));
    saveScreen("menu_bar_proxy_dialog");
    // Cancelling answers the proxy request, so the join dialog opens next with nothing else on
    // screen.
    QTest::mouseClick(proxy->window()->findChild<QPushButton*>(QStringLiteral("buttonCancel")), Qt::LeftButton);

    delegate.onJoinSession();
    auto join = delegate.joinSessionWindowController();
    ASSERT_TRUE(join);
    ASSERT_TRUE(waitFor([&] {
        return join->window()->isVisible()
            && !join->window()->findChild<QLabel*>(QStringLiteral("labelMessage"))->text().isEmpty();
    }));
    join->window()->findChild<QLineEdit*>(QStringLiteral("inputPinCode"))->setText(QStringLiteral("123456789"));
    saveScreen("menu_bar_join_session_dialog");
    QTest::mouseClick(join->window()->findChild<QPushButton*>(QStringLiteral("buttonCancel")), Qt::LeftButton);

    delegate.onUninstall();
    auto question = delegate.confirmDialog();
    ASSERT_TRUE(question);
    ASSERT_TRUE(waitFor([&] { return question->box() && question->box()->isVisible(); }));
    saveScreen("menu_bar_uninstall_question");
    // The question is answered through endSheet, so no dialog is left open when the windows are
    // destroyed.
    question->endSheet(corvale::ui::Alert::kFirstButtonReturn);
}

} // namespace
