// The chat window on a real display: the chat input, lines and notices, the
// window's state switches, closing, the prompts with their countdowns, and
// file transfer with scripted panels.
#include "ui/main_window_controller.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>

#include "fixtures/temp_dir.h"
#include "ui/message_ids.h"
#include "prompt_test_support.h"
#include "ui_test_support.h"
#include "whole_texts.h"
#include "window_texts.h"

using namespace corvale::ui;
using namespace std::chrono_literals;
using uitest::runUntil;
using uitest::sheetsOf;
using uitest::countdownTitles;
using uitest::titlesUntil;

namespace {

// Open and save panels that answer what the test scripted, at once.
struct ScriptedFileDialogs final : IFileDialogProvider {
    // One script is shared through a shared_ptr between the fixture and every panel provider it
    // builds. Answers are used front first, and every question is recorded in asked, even when it
    // ends cancelled.
    struct Script {
        std::deque<std::optional<QString>> answers; // none left: cancelled
        struct Asked {
            const char* panel;
            QString title;
            QString proposedName;
        };
        std::vector<Asked> asked;

        // Records the question before answering, so tests can count panels that were cancelled as
        // well.
        std::optional<QString> answer(Asked asked)
        {
            this->asked.push_back(std::move(asked));
            if (answers.empty())
                return std::nullopt;
            auto next = answers.front();
            answers.pop_front();
            return next;
        }
    };
    explicit ScriptedFileDialogs(std::shared_ptr<Script> script) : script(std::move(script)) {}

    // An open panel has no proposed name, so that field stays empty in the record.
    std::optional<QString> openFile(QWidget*, QString const& title) override { return script->answer({"open", title, {}}); }
    std::optional<QString> saveFile(QWidget*, QString const& title, QString const& proposedName) override
    {
        return script->answer({"save", title, proposedName});
    }

    std::shared_ptr<Script> script;
};

// A moment of a day, in local time.
std::int64_t at(int hour, int minute)
{
    // Uses a fixed date and local time, so a row's shown time depends only on the hour and minute.
    // For example, at(9, 1) shows "9:01 AM" under the US English locale the fixture sets.
    return QDateTime(QDate(2024, 3, 1), QTime(hour, minute)).toMSecsSinceEpoch();
}

class ChatWindowTest : public ::testing::Test {
protected:
    ChatWindowTest()
    {
        uitest::application();
        // Fixes the default locale, so the expected short times such as "9:01 AM" hold on any
        // machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Each test starts with one shown, exposed window that has the test texts; other windows
        // come from makeWindow.
        controller = makeWindow(uitest::windowTexts(dir.path()));
        controller->window()->move(160, 60);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    }

    std::unique_ptr<MainWindowController> makeWindow(std::shared_ptr<LocalizationWrapper> texts)
    {
        auto window = std::make_unique<MainWindowController>(
            "MainWindowController", std::make_unique<ScriptedFileDialogs>(panels), [this](QWidget* asking) {
                EXPECT_TRUE(asking);
                ++attentionRequests;
            });
        window->setLocalizationWithLoc(std::move(texts));
        // A 30 ms tick makes the counting prompts end within about two seconds. The real-time
        // tests set a 1 s tick again.
        window->setCountdownTick(30ms);
        window->showWindow();
        return window;
    }

    QWidget* window() { return controller->window(); }

    template <class Widget = QWidget>
    Widget* outlet(const char* name)
    {
        auto* widget = window()->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_TRUE(widget) << name;
        return widget;
    }

    QTableWidget* table() { return outlet<QTableWidget>("_messageTableView"); }
    // Returns null when the cell is missing or is not a ChatMessageCellView.
    ChatMessageCellView* row(int index) { return dynamic_cast<ChatMessageCellView*>(table()->cellWidget(index, 0)); }
    // The text of a row's part.
    QString part(int index, const char* name)
    {
        auto* cell = row(index);
        auto* label = cell ? cell->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
        // Returns a visible placeholder instead of null, so a missing part fails the comparison
        // with a readable value.
        return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
    }
    QPushButton* rowButton(int index, const char* name)
    {
        auto* cell = row(index);
        return cell ? cell->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
    }

    // The one prompt on the window, once it shows.
    QMessageBox* sheet()
    {
        // Waits for exactly one prompt. If there is none or more than one, the EXPECT records it
        // and the first prompt, or null, is returned.
        runUntil([&] { return sheetsOf(window()).size() == 1; });
        const auto sheets = sheetsOf(window());
        EXPECT_EQ(sheets.size(), 1);
        return sheets.isEmpty() ? nullptr : sheets.front();
    }

    void click(QMessageBox* box, QString const& title)
    {
        ASSERT_TRUE(box);
        for (auto* button : box->buttons()) {
            // Matches a button by its exact title or by that title followed by " (", so a counting
            // button such as "t12 (57)" is found by "t12".
            if (button->text() == title || button->text().startsWith(title + QStringLiteral(" ("))) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        // Reached only when no button matched; records a failure naming the wanted title.
        ADD_FAILURE() << "no button " << title.toStdString();
    }

    fixtures::TempDir dir;
    std::shared_ptr<ScriptedFileDialogs::Script> panels = std::make_shared<ScriptedFileDialogs::Script>();
    int attentionRequests = 0;
    std::unique_ptr<MainWindowController> controller;
};

} // namespace

TEST_F(ChatWindowTest, SetUpGivesTheTextsAndTheInputsPlaceholder)
{
    EXPECT_EQ(outlet<QPlainTextEdit>("_messageInputView")->placeholderText(), QStringLiteral("t108"));
    EXPECT_EQ(outlet<QPushButton>("_sendMessage")->toolTip(), QStringLiteral("t18"));
    // The send button starts disabled while the input is empty.
    EXPECT_FALSE(outlet<QPushButton>("_sendMessage")->isEnabled());
    EXPECT_EQ(outlet<QPushButton>("_sendFile")->toolTip(), QStringLiteral("t115"));
    EXPECT_EQ(outlet<QLabel>("_pauseLabel")->text(), QStringLiteral("t50"));
    EXPECT_EQ(outlet<QLabel>("_endSessionLabel")->text(), QStringLiteral("t60"));
    // The secondary logo is hidden until it is asked for.
    EXPECT_FALSE(outlet("_secondaryLogo")->isVisible());
    controller->showSecondaryLogoWithShow(true);
    EXPECT_TRUE(outlet("_secondaryLogo")->isVisible());
    controller->setTitleWithTitle(QStringLiteral("Support session"));
    EXPECT_EQ(window()->windowTitle(), QStringLiteral("Support session"));

    // Shown from the start when asked before the window was loaded.
    MainWindowController early("MainWindowController", std::make_unique<ScriptedFileDialogs>(panels));
    early.showSecondaryLogoWithShow(true);
    early.showWindow();
    EXPECT_TRUE(early.window()->findChild<QLabel*>(QStringLiteral("_secondaryLogo"))->isVisible());
}

TEST_F(ChatWindowTest, TheInputSendsTrimmedLinesOnReturn)
{
    struct Case {
        const char* typed;
        Qt::Key key; // Qt::Key_unknown: the send button
        bool handler;
        std::optional<QString> sent;
        const char* left; // the input afterwards
    };
    // Trailing blanks are trimmed, while a line break inside the text is kept. Blank-only input
    // sends nothing yet still clears. Without a handler, the typed text is kept.
    const Case cases[] = {
        {"  hello there \t", Qt::Key_Return, true, QStringLiteral("hello there"), ""},
        {"two\nlines", Qt::Key_Enter, true, QStringLiteral("two\nlines"), ""},
        {"by button ", Qt::Key_unknown, true, QStringLiteral("by button"), ""},
        {"   ", Qt::Key_Return, true, std::nullopt, ""},
        {"kept", Qt::Key_Return, false, std::nullopt, "kept"},
    };
    auto* input = outlet<QPlainTextEdit>("_messageInputView");
    auto* send = outlet<QPushButton>("_sendMessage");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.typed);
        std::vector<QString> sent;
        // The last case passes a null callback, so Return cannot send.
        controller->setSendMessageHandlerWithCallback(c.handler ? MainWindowControllerProtocol::TextCallback(
                                                                      [&](QString line) { sent.push_back(line); })
                                                                : nullptr);
        input->clear();
        EXPECT_FALSE(send->isEnabled());
        input->insertPlainText(QString::fromUtf8(c.typed));
        // Any typed text enables the button, blanks included; trimming happens only when the line
        // is sent.
        EXPECT_TRUE(send->isEnabled()); // blanks count
        if (c.key == Qt::Key_unknown)
            QTest::mouseClick(send, Qt::LeftButton);
        else
            QTest::keyClick(input, c.key);
        EXPECT_EQ(sent, c.sent ? std::vector{*c.sent} : std::vector<QString>{});
        EXPECT_EQ(input->toPlainText(), QString::fromUtf8(c.left)); // no line break either way
        // With a handler, the input is cleared, so the button disables again. Without one, the
        // text stays, so the button stays enabled.
        EXPECT_EQ(send->isEnabled(), !c.handler);
        if (c.handler) {
            // A send also clears the undo history, so the sent line cannot be brought back with
            // undo.
            EXPECT_FALSE(input->document()->isUndoAvailable());
        }
    }
    EXPECT_TRUE(controller->conversation().empty()); // lines come back through addMessage
}

TEST_F(ChatWindowTest, LinesAndNoticesShowTheirTexts)
{
    struct Case {
        std::function<void(MainWindowController&)> add;
        std::optional<Message::Type> type; // none: nothing added
        const char* sender;
        const char* text;
        bool attention;
    };
    // The customer's own line is shown with sender t19 whatever name is passed, and an agent line
    // with an empty name gets t171. Markup is kept as typed. For notices, a missing second
    // argument leaves "${1}" in the text, and codes 0, 10 and 11 add no row. Only chat lines
    // request attention.
    const Case cases[] = {
        {[](auto& w) { w.addMessageWithMessage("mine", "Customer", true, at(9, 0)); }, Message::Type::chatOwn,
         "t19", "mine", true},
        {[](auto& w) { w.addMessageWithMessage("hello", "", false, at(9, 1)); }, Message::Type::chatAgent, "t171",
         "hello", true},
        {[](auto& w) { w.addMessageWithMessage("<b>as typed</b>", "Ana", false, at(9, 2)); },
         Message::Type::chatAgent, "Ana", "<b>as typed</b>", true},
        {[](auto& w) { w.addSystemMessageWithType(0, 1, at(9, 3), {}); }, Message::Type::system, "system", "t96",
         false},
        {[](auto& w) { w.addSystemMessageWithType(0, 7, at(9, 3), {}); }, Message::Type::system, "system", "t45",
         false},
        {[](auto& w) { w.addSystemMessageWithType(3, 9, at(9, 4), {"A", "B"}); }, Message::Type::system, "system",
         "t71 A/B/A", false},
        {[](auto& w) { w.addSystemMessageWithType(0, 9, at(9, 4), {"A"}); }, Message::Type::system, "system",
         "t71 A/${1}/A", false},
        {[](auto& w) { w.addSystemMessageWithType(0, 0, at(9, 5), {}); }, std::nullopt, nullptr, nullptr, false},
        {[](auto& w) { w.addSystemMessageWithType(0, 10, at(9, 5), {}); }, std::nullopt, nullptr, nullptr, false},
        {[](auto& w) { w.addSystemMessageWithType(0, 11, at(9, 5), {}); }, std::nullopt, nullptr, nullptr, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "nothing");
        // The row count and attention count are taken before each case, so every case is checked
        // by the change it makes.
        const auto rows = controller->conversation().size();
        const int attention = attentionRequests;
        c.add(*controller);
        EXPECT_EQ(attentionRequests - attention, c.attention ? 1 : 0);
        if (!c.type) {
            EXPECT_EQ(controller->conversation().size(), rows);
            continue;
        }
        ASSERT_EQ(controller->conversation().size(), rows + 1);
        ASSERT_EQ(table()->rowCount(), static_cast<int>(rows + 1));
        auto const& message = controller->conversation().back();
        EXPECT_EQ(message.type, *c.type);
        EXPECT_EQ(message.sender, QString::fromUtf8(c.sender));
        const int last = static_cast<int>(rows);
        ASSERT_TRUE(row(last));
        // The cell's identifier must match the one ChatMessageCellView gives for the message's
        // type.
        EXPECT_EQ(row(last)->identifier(), QString::fromLatin1(ChatMessageCellView::identifier(*c.type)));
        // A notice shows its text in systemMessageView with no name field, while a chat row uses
        // messageView and nameField.
        if (*c.type == Message::Type::system) {
            EXPECT_EQ(part(last, "systemMessageView"), QString::fromUtf8(c.text));
        } else {
            EXPECT_EQ(part(last, "messageView"), QString::fromUtf8(c.text));
            EXPECT_EQ(part(last, "nameField"), QString::fromUtf8(c.sender));
        }
    }
    // The time, in the locale's short form.
    EXPECT_EQ(part(1, "timestamp"), QStringLiteral("9:01 AM"));

    // Without texts, senders stay as given and notices are not shown.
    auto bare = makeWindow(nullptr);
    bare->addMessageWithMessage("mine", "Customer", true, 0);
    bare->addSystemMessageWithType(0, 1, 0, {});
    ASSERT_EQ(bare->conversation().size(), 1u);
    EXPECT_EQ(bare->conversation().front().sender, QStringLiteral("Customer"));
}

TEST_F(ChatWindowTest, RowsAreNotSelectedAndLongLinesWrapInsideTheRow)
{
    controller->addMessageWithMessage("short", "Ana", false, 0);
    // The same word repeated 60 times makes a line far wider than the window, so it must wrap.
    controller->addMessageWithMessage(QStringLiteral("word ").repeated(60), "Ana", false, 0);
    controller->addSystemMessageWithType(0, 2, 0, {});
    uitest::runFor(100ms);
    auto* cell = row(1);
    ASSERT_TRUE(cell);
    auto* line = cell->findChild<QLabel*>(QStringLiteral("messageView"));
    // The text is kept within the cell's width minus ChatMessageCellView::kTextInset, so it wraps
    // instead of overflowing.
    EXPECT_LE(line->width(), cell->width() - ChatMessageCellView::kTextInset);
    // The long row must be taller than the short one by more than a full line height, so it wraps
    // onto more than two lines.
    EXPECT_GT(table()->rowHeight(1), table()->rowHeight(0) + line->fontMetrics().height());
    // Every row's height must equal what its cell asks for at the column's width, the notice row
    // included.
    for (int index = 0; index < 3; ++index)
        EXPECT_EQ(table()->rowHeight(index), row(index)->heightForWidth(table()->columnWidth(0))) << index;

    // Clicks the centre of the first row; the table must keep no selection afterwards.
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, table()->visualRect(table()->model()->index(0, 0)).center());
    EXPECT_FALSE(table()->selectionModel()->hasSelection());
    EXPECT_TRUE(table()->selectedItems().isEmpty());
}

TEST_F(ChatWindowTest, EachRowShowsWholeWhenItArrives)
{
    // Each case adds the newest row, several lines high at the window's width.
    const QString longLine = QStringLiteral(
        "The printer driver is on its way: accept the file when it arrives, save it on the desktop and tell me "
        "once it is there, then we restart the print queue together.");
    struct Case {
        const char* name;
        std::function<void(MainWindowController&)> add;
    };
    // Each case adds a row several lines high at the window's width, then a short line last. The
    // newest row must show whole without a later row having to arrive.
    const Case cases[] = {
        {"the technician's line", [&](auto& w) { w.addMessageWithMessage(longLine, "Jordan", false, at(9, 0)); }},
        {"the customer's line", [&](auto& w) { w.addMessageWithMessage(longLine, "", true, at(9, 1)); }},
        {"a notice", [&](auto& w) { w.addSystemMessageWithType(1, 9, at(9, 2), {longLine, longLine}); }},
        {"a file", [&](auto& w) { w.addFileWithSender("Jordan", "g1", "/tmp/" + longLine, at(9, 3), 48'300); }},
        {"a short line after them", [&](auto& w) { w.addMessageWithMessage("ok", "Jordan", false, at(9, 4)); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.add(*controller);
        const int newest = table()->rowCount() - 1;
        ASSERT_TRUE(row(newest));
        // The table lays its rows out in a later turn of the loop; from then
        // on the row shows whole, without another row arriving.
        EXPECT_TRUE(runUntil([&] { return uitest::clippedTexts(row(newest)).empty(); }, 3s))
            << ::testing::PrintToString(uitest::clippedTexts(row(newest)));
        // The row must be at least as tall as its cell asks for at the column's width, not merely
        // unclipped.
        EXPECT_GE(table()->rowHeight(newest), row(newest)->heightForWidth(table()->columnWidth(0)));
        // Checks the whole window too, so rows added earlier are not clipped by the new one.
        EXPECT_TRUE(uitest::clippedTexts(window()).empty()) << ::testing::PrintToString(uitest::clippedTexts(window()));
    }
}

TEST_F(ChatWindowTest, StateSwitchesTheInputStatusAndPause)
{
    auto* input = outlet("_messageInputView");
    auto* status = outlet<QLabel>("_statusLabel");
    auto* send = outlet<QPushButton>("_sendMessage");
    auto* sendFile = outlet<QPushButton>("_sendFile");

    // While reconnecting, the input is hidden and the status line shows t23 in its place. Both
    // send buttons are disabled.
    controller->reconnecting();
    EXPECT_FALSE(input->isVisible());
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), QStringLiteral("t23"));
    EXPECT_FALSE(send->isEnabled());
    EXPECT_FALSE(sendFile->isEnabled());

    controller->connected();
    EXPECT_TRUE(input->isVisible());
    EXPECT_FALSE(status->isVisible());
    // connected() enables sending even with an empty input, unlike typing.
    EXPECT_TRUE(send->isEnabled()); // even with nothing typed
    EXPECT_TRUE(sendFile->isEnabled());

    controller->setFileSendingEnabledWithEnabled(false);
    EXPECT_FALSE(sendFile->isEnabled());
    EXPECT_EQ(sendFile->toolTip(), QStringLiteral("t132"));
    // A later connected() does not re-enable file sending that was turned off; only
    // setFileSendingEnabledWithEnabled(true) does, and it also restores the t115 tooltip.
    controller->connected();
    EXPECT_FALSE(sendFile->isEnabled());
    controller->setFileSendingEnabledWithEnabled(true);
    EXPECT_TRUE(sendFile->isEnabled());
    EXPECT_EQ(sendFile->toolTip(), QStringLiteral("t115"));

    controller->disableChatMessageSending();
    // Once chat sending is disabled, connected() no longer brings the input back; the status line
    // shows empty instead.
    controller->connected();
    EXPECT_FALSE(input->isVisible());
    EXPECT_TRUE(status->isVisible());
    EXPECT_TRUE(status->text().isEmpty());
    EXPECT_FALSE(send->isEnabled());
}

TEST_F(ChatWindowTest, ThePauseButtonTogglesAndFollowsTheService)
{
    std::vector<bool> paused;
    controller->setPauseSessionHandlerWithCallback([&](bool p) { paused.push_back(p); });
    auto* pause = outlet<QPushButton>("_pause");
    auto* caption = outlet<QLabel>("_pauseLabel");
    using Status = MainWindowController::ScreenSharingStatus;

    // A service state of not paused sets Started and enables the button.
    controller->setScreenSharingStatusWithIsPaused(false);
    EXPECT_EQ(controller->screenSharingStatus(), Status::Started);
    EXPECT_TRUE(pause->isEnabled());
    struct Step {
        std::function<void()> act;
        Status status;
        const char* caption;
        std::vector<bool> handler;
    };
    // Each click flips the state and reports the new paused value. forcePauseCustomerScreenSharing
    // sets Stopped and the t88 caption without calling the handler, so the next click goes back to
    // Started and reports false.
    const Step steps[] = {
        {[&] { QTest::mouseClick(pause, Qt::LeftButton); }, Status::Stopped, "t88", {true}},
        {[&] { QTest::mouseClick(pause, Qt::LeftButton); }, Status::Started, "t50", {true, false}},
        {[&] { controller->forcePauseCustomerScreenSharing(); }, Status::Stopped, "t88", {true, false}},
        {[&] { QTest::mouseClick(pause, Qt::LeftButton); }, Status::Started, "t50", {true, false, false}},
    };
    for (auto const& step : steps) {
        step.act();
        EXPECT_EQ(controller->screenSharingStatus(), step.status);
        EXPECT_EQ(caption->text(), QString::fromLatin1(step.caption));
        EXPECT_EQ(paused, step.handler);
    }

    // The service's state: the button follows only a change.
    controller->setScreenSharingStatusWithIsPaused(true);
    EXPECT_EQ(controller->screenSharingStatus(), Status::Stopped);
    EXPECT_FALSE(pause->isEnabled());
    EXPECT_EQ(caption->text(), QStringLiteral("t50")); // caption and image stay
    controller->setPauseButtonStatusWithEnabled(true);
    // After the button is enabled by hand, the same paused state a second time is no change, so
    // the button stays enabled.
    controller->setScreenSharingStatusWithIsPaused(true);
    EXPECT_TRUE(pause->isEnabled());
    controller->setPauseButtonStatusWithEnabled(false);
    EXPECT_FALSE(pause->isEnabled());
    // Only the three clicks reached the handler; the service's updates never did.
    EXPECT_EQ(paused.size(), 3u);
}

TEST_F(ChatWindowTest, ClosingAsksButNeverClosesTheWindow)
{
    // The shared helper checks the window's close paths on fresh windows from makeWindow, with
    // "_endSession" as the button's name.
    uitest::expectClosePathsToFollowTheRules<MainWindowController>(
        [&] { return makeWindow(uitest::windowTexts(dir.path())); }, "_endSession");
}

// In real time: the remote-control prompt left alone.
TEST_F(ChatWindowTest, RemoteControlPromptLeftAloneRefusesAfter59Seconds)
{
    // Back to 1 s ticks, so the 59 steps take real time.
    controller->setCountdownTick(1s);
    std::vector<std::pair<bool, bool>> answers;
    const auto start = std::chrono::steady_clock::now();
    controller->showRemoteControlPermissionWithAgentName(
        QStringLiteral("Ana"), [&](bool granted, bool timedOut) { answers.emplace_back(granted, timedOut); });
    auto* box = sheet();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("t3 Ana/Ana"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("t75 Ana/Ana"));
    EXPECT_TRUE(uitest::buttonTitled(box, QStringLiteral("t70")));
    // Collects the counting button's titles until the answer comes, with 90 s as the limit.
    const auto titles =
        titlesUntil(uitest::buttonTitled(box, QStringLiteral("t12")), [&] { return !answers.empty(); }, 90s);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(titles, countdownTitles(QStringLiteral("t12"), 59, 1));
    // Left alone, the prompt refuses and reports that it timed out.
    EXPECT_EQ(answers, (std::vector{std::pair{false, true}}));
    // The lower bound allows 100 ms of slack under 59 s; the upper bound only catches a countdown
    // that ran far too long.
    EXPECT_GE(elapsed, 58900ms);
    EXPECT_LT(elapsed, 75s);
    EXPECT_TRUE(runUntil([&] { return sheetsOf(window()).isEmpty(); }));
}

// In real time: the unattended-access prompt left alone.
TEST_F(ChatWindowTest, UnattendedPromptLeftAloneRefusesAfter9Seconds)
{
    controller->setCountdownTick(1s);
    std::vector<bool> answers;
    const auto start = std::chrono::steady_clock::now();
    controller->showUnattendedPermissionWithCallback([&](bool accepted) { answers.push_back(accepted); });
    auto* box = sheet();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("t103"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("t73"));
    const auto titles =
        titlesUntil(uitest::buttonTitled(box, QStringLiteral("t14")), [&] { return !answers.empty(); }, 25s);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Counts down from 9, and its callback has no timed-out flag.
    EXPECT_EQ(titles, countdownTitles(QStringLiteral("t14"), 9, 1));
    EXPECT_EQ(answers, std::vector{false});
    EXPECT_GE(elapsed, 8900ms);
    EXPECT_LT(elapsed, 20s);
}

TEST_F(ChatWindowTest, PermissionPromptsAnswerOnceByButtonOrCountdown)
{
    enum class Prompt { Unattended, RemoteControl, FileBrowsing };
    struct Case {
        Prompt prompt;
        const char* press; // null: left alone
        std::pair<bool, bool> expected; // (granted, timedOut); timedOut only for remote control
        const char* message;
        const char* counting; // the second button's own title
        int from;
    };
    // Each prompt is tried three ways: first button, second button, and left alone. Only the
    // remote-control prompt reports timedOut, and only when left alone.
    const Case cases[] = {
        {Prompt::Unattended, "t109", {true, false}, "t103", "t14", 9},
        {Prompt::Unattended, "t14", {false, false}, "t103", "t14", 9},
        {Prompt::Unattended, nullptr, {false, false}, "t103", "t14", 9},
        {Prompt::FileBrowsing, "t121", {true, false}, "t100", "t14", 9},
        {Prompt::FileBrowsing, "t14", {false, false}, "t100", "t14", 9},
        {Prompt::FileBrowsing, nullptr, {false, false}, "t100", "t14", 9},
        {Prompt::RemoteControl, "t70", {true, false}, "t3 Ana/Ana", "t12", 59},
        {Prompt::RemoteControl, "t12", {false, false}, "t3 Ana/Ana", "t12", 59},
        {Prompt::RemoteControl, nullptr, {false, true}, "t3 Ana/Ana", "t12", 59},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.message) + " " + (c.press ? c.press : "alone"));
        std::vector<std::pair<bool, bool>> answers;
        switch (c.prompt) {
        case Prompt::Unattended:
            controller->showUnattendedPermissionWithCallback([&](bool a) { answers.emplace_back(a, false); });
            break;
        case Prompt::FileBrowsing:
            controller->showFileBrowserPermissionWithCallback([&](bool a) { answers.emplace_back(a, false); });
            break;
        case Prompt::RemoteControl:
            controller->showRemoteControlPermissionWithAgentName(
                QStringLiteral("Ana"), [&](bool granted, bool timedOut) { answers.emplace_back(granted, timedOut); });
            break;
        }
        auto* box = sheet();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QString::fromLatin1(c.message));
        ASSERT_EQ(box->buttons().size(), 2);
        // Held by QPointer, because the button is deleted when the prompt closes and the waits
        // below must not touch it then.
        QPointer<QAbstractButton> counting = box->buttons().at(1);
        if (c.press) {
            // Waits until the count shows two ticks gone, for example "(57)" for remote control,
            // so the press lands while the countdown runs.
            ASSERT_TRUE(runUntil([&] { return counting && counting->text().endsWith(QStringLiteral("(%1)").arg(c.from - 2)); }));
            click(box, QString::fromLatin1(c.press));
        } else {
            // Quick ticks: what shows is the countdown in order, to its end.
            const auto titles = titlesUntil(counting, [&] { return !answers.empty(); }, 10s);
            const auto expected = countdownTitles(QString::fromLatin1(c.counting), c.from, 1);
            auto next = expected.begin();
            for (auto const& title : titles)
                next = std::find(next, expected.end(), title);
            EXPECT_NE(next, expected.end()) << titles.back().toStdString();
            ASSERT_FALSE(titles.empty());
            EXPECT_EQ(titles.back(), expected.back());
        }
        ASSERT_TRUE(runUntil([&] { return !answers.empty(); }));
        EXPECT_EQ(answers.front(), c.expected);
        // Waits (from + 4) ticks, for example 63 × 30 ms for remote control, past where the
        // countdown ends. There must still be one answer and no prompt.
        uitest::runFor(30ms * (c.from + 4)); // past the countdown's end: still one answer
        EXPECT_EQ(answers.size(), 1u);
        EXPECT_TRUE(sheetsOf(window()).isEmpty());
    }
}

TEST_F(ChatWindowTest, HidingTheRemoteControlPromptClosesItWithoutAnAnswer)
{
    // Hiding with no prompt shown does nothing.
    controller->hideRemoteControlPermission(); // none yet: nothing
    std::vector<std::pair<bool, bool>> answers;
    const auto record = [&](bool granted, bool timedOut) { answers.emplace_back(granted, timedOut); };

    controller->showRemoteControlPermissionWithAgentName(QStringLiteral("Ana"), record);
    ASSERT_TRUE(sheet());
    controller->hideRemoteControlPermission();
    EXPECT_TRUE(runUntil([&] { return sheetsOf(window()).isEmpty(); }));
    // 64 ticks is five past the 59-tick countdown. A hidden prompt must never answer, not even by
    // timing out.
    uitest::runFor(30ms * 64); // past where its countdown would have ended
    EXPECT_TRUE(answers.empty());

    // An answered prompt stays answered.
    controller->showRemoteControlPermissionWithAgentName(QStringLiteral("Ana"), record);
    click(sheet(), QStringLiteral("t12"));
    ASSERT_TRUE(runUntil([&] { return answers.size() == 1; }));
    controller->hideRemoteControlPermission();
    uitest::runFor(100ms);
    EXPECT_EQ(answers, (std::vector{std::pair{false, false}}));

    // A prompt waiting behind another goes without showing.
    std::optional<bool> cancelled;
    // The end-session confirmation shows first, so the remote-control prompt waits behind it.
    // Hiding it removes the waiting one before it ever shows.
    controller->showEndSessionConfirmationWithCallback([&](bool c) { cancelled = c; });
    controller->showRemoteControlPermissionWithAgentName(QStringLiteral("Bo"), record);
    controller->hideRemoteControlPermission();
    auto* box = sheet();
    ASSERT_TRUE(box);
    click(box, QStringLiteral("t176"));
    ASSERT_TRUE(runUntil([&] { return cancelled.has_value(); }));
    uitest::runFor(200ms);
    // After the confirmation is answered, no prompt follows, and answers still holds only the one
    // from before.
    EXPECT_TRUE(sheetsOf(window()).isEmpty());
    EXPECT_EQ(answers.size(), 1u);
}

// Every prompt lies across the window's top, covers none of the window, and
// leaves the newest row (the technician's request it answers) whole in sight
// below it; a window too low for that grows while the prompt is up.
TEST_F(ChatWindowTest, APromptLiesAcrossTheWindowsTopAndLeavesTheRequestInSight)
{
    // The counting prompts stay up while they are looked at.
    controller->setCountdownTick(1s);
    // Eight earlier lines, alternating between the customer and the agent, then the request as the
    // newest row for the prompts to leave in sight.
    for (int line = 0; line < 8; ++line)
        controller->addMessageWithMessage(QStringLiteral("Line %1 of what was said before.").arg(line), "Ana",
                                          line % 2 == 0, at(14, line));
    controller->addMessageWithMessage("May I take control of your screen to fix the printer settings for you?", "Ana",
                                      false, at(14, 9));
    // The prompts are opened with empty callbacks, because each one is only looked at and then
    // rejected.
    const std::pair<const char*, std::function<void()>> prompts[] = {
        {"remote control", [&] { controller->showRemoteControlPermissionWithAgentName(QStringLiteral("Ana"), {}); }},
        {"unattended access", [&] { controller->showUnattendedPermissionWithCallback({}); }},
        {"end session", [&] { controller->showEndSessionConfirmationWithCallback({}); }},
        {"file browsing", [&] { controller->showFileBrowserPermissionWithCallback({}); }},
        {"file transfer", [&] { controller->showFileTransferCancelDialog({}); }},
        {"proxy", [&] {
             controller->showProxyCredentialsDialogWithProxyUrl(QStringLiteral("http://proxy:3128"), {}, {}, {});
         }},
    };
    for (const int height : {620, 300}) {
        window()->resize(440, height); // no lower than its content allows
        // Measured after the resize, because the window may refuse to go as low as asked; the 300
        // high case then grows while a prompt is up.
        const QSize before = window()->size();
        for (auto const& [name, begin] : prompts) {
            SCOPED_TRACE(std::string(name) + " on a window " + std::to_string(height) + " high");
            begin();
            QPointer<QMessageBox> box = sheet();
            ASSERT_TRUE(box);
            auto* request = row(table()->rowCount() - 1);
            ASSERT_TRUE(request);
            // In sight means three things: the helper finds nothing misplaced about the prompt,
            // the request's visible part equals its whole area on screen, and it does not overlap
            // the prompt's window.
            const auto inSight = [&] {
                return box && uitest::misplacedSheet(window(), box).empty() &&
                       uitest::shownPart(request) == uitest::onScreen(request) &&
                       !uitest::onScreen(request).intersects(uitest::onScreen(box->window()));
            };
            ASSERT_TRUE(runUntil(inSight, 3s))
                << (box ? ::testing::PrintToString(uitest::misplacedSheet(window(), box)) : "the prompt has gone")
                << " the request "
                << uitest::describe(uitest::onScreen(request)) << ", in sight "
                << uitest::describe(uitest::shownPart(request)) << ", the prompt's band "
                << (box ? uitest::describe(uitest::onScreen(box->window())) : "");
            box->reject();
            ASSERT_TRUE(runUntil([&] { return sheetsOf(window()).isEmpty(); }));
            // Once the prompt is gone, the window must return to the size it had before the
            // prompt.
            EXPECT_TRUE(runUntil([&] { return window()->size() == before; }, 3s));
        }
    }
}

TEST_F(ChatWindowTest, TheProxyPromptReturnsTheFieldsAlsoWhenDeclined)
{
    // Both buttons return the edited fields; the cancelled flag is true only for t4.
    for (const char* button : {"t4", "t175"}) {
        SCOPED_TRACE(button);
        std::optional<std::tuple<bool, QString, QString>> answer;
        controller->showProxyCredentialsDialogWithProxyUrl(
            QStringLiteral("http://proxy:3128"), QStringLiteral("bob"), QStringLiteral("old"),
            [&](bool cancelled, QString user, QString password) { answer.emplace(cancelled, user, password); });
        auto* box = sheet();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QStringLiteral("t84 http://proxy:3128/${0}"));
        auto* user = box->findChild<QLineEdit*>("inputUsername");
        auto* password = box->findChild<QLineEdit*>("inputPassword");
        ASSERT_TRUE(user && password);
        // The password field starts filled with "old", and the test waits for that before editing.
        ASSERT_TRUE(runUntil([&] { return password->text() == QStringLiteral("old"); }));
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        // Typing into the user field appends to the prefilled "bob", giving "bobby". The password
        // is cleared first, so it becomes "new".
        QTest::keyClicks(user, QStringLiteral("by"));
        password->clear();
        QTest::keyClicks(password, QStringLiteral("new"));
        click(box, QString::fromLatin1(button));
        ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, std::make_tuple(std::string(button) == "t4", QStringLiteral("bobby"), QStringLiteral("new")));
    }
}

TEST_F(ChatWindowTest, WithoutTextsNoPromptShowsAndNoAnswerComes)
{
    auto bare = makeWindow(nullptr);
    int answers = 0;
    bare->showUnattendedPermissionWithCallback([&](bool) { ++answers; });
    bare->showRemoteControlPermissionWithAgentName(QStringLiteral("Ana"), [&](bool, bool) { ++answers; });
    bare->showFileBrowserPermissionWithCallback([&](bool) { ++answers; });
    bare->showEndSessionConfirmationWithCallback([&](bool) { ++answers; });
    bare->showProxyCredentialsDialogWithProxyUrl("u", "n", "p", [&](bool, QString, QString) { ++answers; });
    // Waits 14 ticks, longer than the 9-tick countdowns. Still no prompt shows and no answer comes
    // without texts.
    uitest::runFor(30ms * 14);
    EXPECT_TRUE(sheetsOf(bare->window()).isEmpty());
    EXPECT_EQ(answers, 0);
}

TEST_F(ChatWindowTest, FileTransferRowsActOnTheirOwnTransfer)
{
    std::vector<QString> uploads;
    std::vector<std::pair<QString, QString>> downloads;
    std::vector<QString> cancels;
    controller->setFileSendRequestHandlerWithCallback([&](QString path) { uploads.push_back(path); });
    controller->setDownloadFileHandlerWithCallback([&](QString guid, QString path) { downloads.emplace_back(guid, path); });
    controller->setCancelFileTransferHandlerWithCallback([&](QString guid) { cancels.push_back(guid); });

    // The customer sends a file.
    panels->answers = {std::nullopt, QStringLiteral("/home/me/report.pdf")};
    QTest::mouseClick(outlet<QPushButton>("_sendFile"), Qt::LeftButton); // cancelled
    QTest::mouseClick(outlet<QPushButton>("_sendFile"), Qt::LeftButton);
    EXPECT_EQ(uploads, std::vector{QStringLiteral("/home/me/report.pdf")});
    ASSERT_EQ(panels->asked.size(), 2u);
    EXPECT_STREQ(panels->asked[1].panel, "open");
    EXPECT_EQ(panels->asked[1].title, QStringLiteral("t142"));

    // An empty sender marks the customer's own upload, which requests no attention; the two
    // incoming files request one each.
    controller->addFileWithSender("", "up", "/home/me/report.pdf", at(10, 0), 2'500'000);
    EXPECT_EQ(attentionRequests, 0); // the customer's own upload
    controller->addFileWithSender("Ana", "in1", "/remote/a.txt", at(10, 1), 512);
    controller->addFileWithSender("Ana", "in2", "C:/remote/b.zip/", at(10, 2), 1'234'567);
    EXPECT_EQ(attentionRequests, 2);
    ASSERT_EQ(table()->rowCount(), 3);
    struct Row {
        const char* name;
        const char* text;
        bool downloadShown;
    };
    // Checks each row's base name and status text. The download button and the message view are
    // never shown together.
    const auto expectRows = [&](std::vector<Row> const& rows) {
        for (int index = 0; index < static_cast<int>(rows.size()); ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(part(index, "nameField"), QString::fromLatin1(rows[index].name));
            EXPECT_EQ(part(index, "messageView"), QString::fromUtf8(rows[index].text));
            EXPECT_EQ(rowButton(index, "downloadButton")->isVisible(), rows[index].downloadShown);
            EXPECT_EQ(row(index)->findChild<QLabel*>("messageView")->isVisible(), !rows[index].downloadShown);
        }
    };
    // Sizes are shown in units of 1000. For example, 2,500,000 bytes shows 2.5 MB and 1,234,567
    // shows 1.2 MB, while 512 stays in bytes. The trailing slash in "C:/remote/b.zip/" still gives
    // the name b.zip.
    expectRows({{"report.pdf", "t133 2.5 MB", false}, {"a.txt", "t124 512 bytes", true}, {"b.zip", "t124 1.2 MB", true}});

    // A second send while an item exists: the notice, no panel.
    QTest::mouseClick(outlet<QPushButton>("_sendFile"), Qt::LeftButton);
    auto* notice = window()->findChild<QMessageBox*>(QStringLiteral("oneTransferNotice"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(notice->text(), QStringLiteral("t142"));
    EXPECT_EQ(notice->informativeText(), QStringLiteral("t81"));
    ASSERT_EQ(notice->buttons().size(), 1);
    EXPECT_EQ(notice->buttons().front()->text(), QStringLiteral("t175"));
    EXPECT_EQ(panels->asked.size(), 2u);
    QPointer<QMessageBox> shown(notice);
    QTest::mouseClick(notice->buttons().front(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !shown || !shown->isVisible(); }));

    // The second incoming file's row: its own transfer, saved where chosen.
    panels->answers = {QStringLiteral("/home/me/Downloads/b.zip")};
    // The save panel proposes the file's base name, and the handler receives this row's own guid
    // with the chosen path.
    QTest::mouseClick(rowButton(2, "downloadButton"), Qt::LeftButton);
    ASSERT_EQ(panels->asked.size(), 3u);
    EXPECT_STREQ(panels->asked[2].panel, "save");
    EXPECT_EQ(panels->asked[2].proposedName, QStringLiteral("b.zip"));
    EXPECT_EQ(downloads, (std::vector{std::pair{QStringLiteral("in2"), QStringLiteral("/home/me/Downloads/b.zip")}}));
    expectRows({{"report.pdf", "t133 2.5 MB", false}, {"a.txt", "t124 512 bytes", true}, {"b.zip", "t124 1.2 MB", false}});

    // Progress moves only the row of its transfer; an unknown one moves nothing.
    controller->updateFileProgressWithFileGuid("in2", 600'000);
    controller->updateFileProgressWithFileGuid("nobody", 7);
    // 600,000 of 1,234,567 bytes shows "600.0 kB / 1.2 MB" on b.zip's row only; the unknown guid
    // changes nothing.
    expectRows({{"report.pdf", "t133 2.5 MB", false}, {"a.txt", "t124 512 bytes", true}, {"b.zip", "600.0 kB / 1.2 MB", false}});
    auto* bar = row(2)->findChild<QProgressBar*>("fileTransferProgress");
    EXPECT_EQ(bar->minimum(), 0);
    // The bar's range is the file's size in bytes, and its value is the bytes done so far.
    EXPECT_EQ(bar->maximum(), 1'234'567);
    EXPECT_EQ(bar->value(), 600'000);
    EXPECT_EQ(row(1)->findChild<QProgressBar*>("fileTransferProgress")->value(), 0);
    auto const& items = controller->conversation();
    // The upload waits until its first progress report. a.txt still waits for a path, and b.zip
    // has been downloading since its path was chosen.
    EXPECT_EQ(items[0].fileSendProgressInfo->state, FileTransferState::waitingForUpload);
    EXPECT_EQ(items[1].fileSendProgressInfo->state, FileTransferState::waitingForPathSelection);
    EXPECT_EQ(items[2].fileSendProgressInfo->state, FileTransferState::downloadInProgress);
    controller->updateFileProgressWithFileGuid("up", 1'000'000);
    EXPECT_EQ(items[0].fileSendProgressInfo->state, FileTransferState::uploadInProgress);

    // The first incoming file's cancel button: asked, then its own transfer.
    QTest::mouseClick(rowButton(1, "cancelButton"), Qt::LeftButton);
    auto* box = sheet();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("t142"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("t160"));
    // t176 dismisses the question without cancelling; only t62 calls the cancel handler, with this
    // row's guid.
    click(box, QStringLiteral("t176"));
    ASSERT_TRUE(runUntil([&] { return sheetsOf(window()).isEmpty(); }));
    EXPECT_TRUE(cancels.empty());
    QTest::mouseClick(rowButton(1, "cancelButton"), Qt::LeftButton);
    click(sheet(), QStringLiteral("t62"));
    ASSERT_TRUE(runUntil([&] { return !cancels.empty(); }));
    EXPECT_EQ(cancels, std::vector{QStringLiteral("in1")});
    // The row stays after the cancel request; it is removed only when the service reports the end.
    EXPECT_EQ(table()->rowCount(), 3); // until the service says it ended

    // The ends: each item becomes its notice, at the item's time.
    controller->fileTransferFinishedWithFileGuid("in2");
    controller->fileTransferCancelledWithFileGuid("in1", "");
    controller->fileTransferFinishedWithFileGuid("up");
    controller->fileTransferFinishedWithFileGuid("nobody");
    // The ends remove their items and append notices in the order the ends arrive: b.zip, a.txt,
    // report.pdf, not in row order. Each notice keeps its item's time, so items[0] carries at(10,
    // 2). The end for the unknown guid adds nothing.
    ASSERT_EQ(items.size(), 3u);
    for (auto const& item : items)
        EXPECT_EQ(item.type, Message::Type::system);
    EXPECT_EQ(items[0].text, QStringLiteral("t145 b.zip (1.2 MB)"));
    EXPECT_EQ(items[0].timestamp, at(10, 2));
    EXPECT_EQ(items[1].text, QStringLiteral("t111 t19|a.txt"));
    EXPECT_EQ(items[2].text, QStringLiteral("t1 report.pdf (2.5 MB)"));
    EXPECT_EQ(part(2, "systemMessageView"), QStringLiteral("t1 report.pdf (2.5 MB)"));
}

TEST_F(ChatWindowTest, TransferEndsNameWhatHappened)
{
    struct Case {
        const char* sender; // empty: the customer's upload
        std::optional<std::int64_t> progress;
        bool pathChosen;
        std::function<void(MainWindowController&)> end;
        const char* notice;
    };
    // A finished download gives t145 only when a path was chosen and progress came; otherwise, and
    // for the customer's upload, it gives t1. A failure gives t0 either way, and a cancel names
    // the canceller, or t19 when the name is empty.
    const Case cases[] = {
        {"Ana", 10, true, [](auto& w) { w.fileTransferFinishedWithFileGuid("g"); }, "t145 f.bin (1.0 kB)"},
        {"Ana", std::nullopt, true, [](auto& w) { w.fileTransferFinishedWithFileGuid("g"); }, "t1 f.bin (1.0 kB)"},
        {"", 10, false, [](auto& w) { w.fileTransferFinishedWithFileGuid("g"); }, "t1 f.bin (1.0 kB)"},
        {"", 10, false, [](auto& w) { w.fileTransferFailedWithFileGuid("g"); }, "t0 f.bin (1.0 kB)"},
        {"Ana", 10, true, [](auto& w) { w.fileTransferFailedWithFileGuid("g"); }, "t0 f.bin (1.0 kB)"},
        {"Ana", std::nullopt, false, [](auto& w) { w.fileTransferCancelledWithFileGuid("g", "Ana"); },
         "t111 Ana|f.bin"},
        {"", std::nullopt, false, [](auto& w) { w.fileTransferCancelledWithFileGuid("g", ""); }, "t111 t19|f.bin"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.notice);
        // A fresh window for each case, so the one item and its notice are alone in the
        // conversation.
        auto chat = makeWindow(uitest::windowTexts(dir.path()));
        // A no-op download handler is set, because without one choosing a path leaves the item
        // waiting for a path.
        chat->setDownloadFileHandlerWithCallback([](QString, QString) {});
        chat->addFileWithSender(c.sender, "g", "/x/f.bin", at(11, 0), 1000);
        if (c.pathChosen) {
            panels->answers = {QStringLiteral("/saved/f.bin")};
            // Uses the scripted save answer to put the item past path selection before the
            // progress and the end.
            chat->downloadFile("g");
        }
        if (c.progress)
            chat->updateFileProgressWithFileGuid("g", *c.progress);
        c.end(*chat);
        ASSERT_EQ(chat->conversation().size(), 1u);
        EXPECT_EQ(chat->conversation().front().type, Message::Type::system);
        EXPECT_EQ(chat->conversation().front().sender, QStringLiteral("system"));
        EXPECT_EQ(chat->conversation().front().text, QString::fromLatin1(c.notice));
    }
}

TEST_F(ChatWindowTest, FileTransferWithoutHandlersOrTextsChangesNothingElse)
{
    // No download handler: the item keeps waiting for a path.
    controller->addFileWithSender("Ana", "g", "/x/f.bin", 0, 10);
    panels->answers = {QStringLiteral("/saved/f.bin")};
    QTest::mouseClick(rowButton(0, "downloadButton"), Qt::LeftButton);
    // Without a download handler, the panel was still asked and answered, yet the item keeps
    // waiting for a path.
    EXPECT_EQ(controller->conversation().front().fileSendProgressInfo->state,
              FileTransferState::waitingForPathSelection);
    // A download for an unknown transfer asks nothing.
    controller->setDownloadFileHandlerWithCallback([](QString, QString) {});
    controller->downloadFile("nobody");
    // An unknown guid opens no panel; the one recorded question is the earlier click's.
    EXPECT_EQ(panels->asked.size(), 1u);

    // Without texts: no items, no panels; an end removes the item without a notice.
    auto bare = makeWindow(nullptr);
    bare->addFileWithSender("Ana", "g", "/x/f.bin", 0, 10);
    bare->selectFile();
    // The window without texts adds no item, and selectFile opens no panel.
    EXPECT_TRUE(bare->conversation().empty());
    EXPECT_EQ(panels->asked.size(), 1u);
}

// Pictures for the build folder: rows of each kind, then an open
// remote-control prompt.
TEST(ChatWindowPictures, RowsOfEachKindAndTheRemoteControlPrompt)
{
    uitest::useOwnDisplay();
    uitest::application();
    MainWindowController chat("MainWindowController", std::make_unique<ScriptedFileDialogs>(
                                                          std::make_shared<ScriptedFileDialogs::Script>()));
    chat.setLocalizationWithLoc(uitest::productTexts());
    chat.setTitleWithTitle(QStringLiteral("Remote support"));
    chat.showWindow();
    chat.window()->move(120, 60);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chat.window()));
    chat.connected();
    chat.setScreenSharingStatusWithIsPaused(false);
    chat.addSystemMessageWithType(0, 4, at(14, 2), {});
    chat.addMessageWithMessage("Hello, I am Jordan from support. I can see your screen now; let me know what "
                               "the problem is.",
                               "Jordan", false, at(14, 3));
    chat.addMessageWithMessage("The printer does not show up anymore.", "", true, at(14, 4));
    chat.addFileWithSender("Jordan", "in", "/tmp/printer-driver.pkg", at(14, 5), 48'300'000);
    chat.addFileWithSender("", "up", "/home/me/error-log.txt", at(14, 6), 23'400);
    // 11,000 of 23,400 bytes, so the picture shows the upload partly done.
    chat.updateFileProgressWithFileGuid("up", 11'000);
    EXPECT_TRUE(std::filesystem::exists(uitest::saveScreenshot("chat-window")));

    // The newest line, several lines long, shows whole as soon as it arrives.
    chat.addMessageWithMessage("Thanks. I am sending you the new driver now; once it is saved, open it and follow the "
                               "steps, then restart the printer and try to print a test page.",
                               "Jordan", false, at(14, 7));
    // Waits until nothing in the window is clipped before saving the picture of the newest, longer
    // line.
    EXPECT_TRUE(runUntil([&] { return uitest::clippedTexts(chat.window()).empty(); }));
    EXPECT_TRUE(std::filesystem::exists(uitest::saveScreenshot("chat-window-newest-line-whole")));

    chat.showRemoteControlPermissionWithAgentName(QStringLiteral("Jordan"), [](bool, bool) {});
    // The prompt shows as a sheet in a later loop turn, so the screenshot waits for it.
    ASSERT_TRUE(runUntil([&] { return sheetsOf(chat.window()).size() == 1; }));
    EXPECT_TRUE(std::filesystem::exists(uitest::saveScreenshot("chat-window-remote-control-prompt")));
}

// On a display of its own: the pointer over a row shows its time.
TEST(ChatWindowHover, TheTimeShowsWhileThePointerIsOverTheRow)
{
    uitest::useOwnDisplay();
    uitest::application();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    fixtures::TempDir dir;
    MainWindowController chat("MainWindowController", std::make_unique<ScriptedFileDialogs>(
                                                          std::make_shared<ScriptedFileDialogs::Script>()));
    chat.setLocalizationWithLoc(uitest::windowTexts(dir.path()));
    chat.showWindow();
    chat.window()->move(100, 100);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chat.window()));
    chat.addMessageWithMessage("one", "Ana", false, at(14, 5));
    chat.addMessageWithMessage("two", "Ana", false, at(14, 6));
    auto* table = chat.window()->findChild<QTableWidget*>(QStringLiteral("_messageTableView"));
    auto* first = table->cellWidget(0, 0);
    auto* time = first->findChild<QLabel*>(QStringLiteral("timestamp"));
    // 14:05 shows as "2:05 PM" under the US English default locale, but stays hidden until the
    // pointer is over the row.
    EXPECT_EQ(time->text(), QStringLiteral("2:05 PM"));
    EXPECT_FALSE(time->isVisible());
    QTest::mouseMove(first, first->rect().center());
    EXPECT_TRUE(runUntil([&] { return time->isVisible(); }));
    // Moving the pointer to the second row hides the first row's time and shows the second row's.
    QTest::mouseMove(table->cellWidget(1, 0), table->cellWidget(1, 0)->rect().center());
    EXPECT_TRUE(runUntil([&] { return !time->isVisible(); }));
    EXPECT_TRUE(table->cellWidget(1, 0)->findChild<QLabel*>(QStringLiteral("timestamp"))->isVisible());
}
