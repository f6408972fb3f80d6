#pragma once
// What the session windows' tests share: following a countdown on a
// prompt's button, where a prompt lies on its window and what the screen
// shows on top, and the close paths both windows follow.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QString>

#include <gtest/gtest.h>

#include "ui_test_support.h"
#include "xvfb/x_client.h"

namespace uitest {

// Every title `button` shows, in order, until `done`.
inline std::vector<QString> titlesUntil(QAbstractButton* button, std::function<bool()> const& done,
                                        std::chrono::milliseconds timeout)
{
    std::vector<QString> titles;
    QPointer<QAbstractButton> watched(button);
    runUntil(
        [&] {
            if (watched && (titles.empty() || titles.back() != watched->text()))
                titles.push_back(watched->text());
            return done();
        },
        timeout);
    return titles;
}

// The titles of a button titled `title` that counts down from `from` to `last`.
inline std::vector<QString> countdownTitles(QString const& title, int from, int last)
{
    std::vector<QString> titles{title};
    for (int n = from; n >= last; --n)
        titles.push_back(QStringLiteral("%1 (%2)").arg(title).arg(n));
    return titles;
}

// Where `widget` lies on the screen.
inline QRect onScreen(QWidget const* widget)
{
    return {widget->mapToGlobal(QPoint(0, 0)), widget->size()};
}

// The part of `widget` its holders, up to its window, leave in sight.
inline QRect shownPart(QWidget const* widget)
{
    QRect shown = onScreen(widget);
    for (QWidget const* holder = widget->parentWidget(); holder; holder = holder->parentWidget()) {
        shown &= onScreen(holder);
        if (holder->isWindow())
            break;
    }
    return shown;
}

inline std::string describe(QRect const& area)
{
    return QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y()).toStdString();
}

// What is wrong with where `sheet`, a prompt on `window`, lies: the band that
// holds it must lie across the window's top, as wide as the window and inside
// it, and cover none of the window's texts, buttons and fields in sight.
// Empty when all is well.
inline std::vector<std::string> misplacedSheet(QWidget* window, QMessageBox* sheet)
{
    std::vector<std::string> wrong;
    const QRect band = onScreen(sheet->window());
    const QRect area = onScreen(window);
    if (band.topLeft() != area.topLeft() || band.width() != area.width())
        wrong.push_back("the band " + describe(band) + " is not across the top of its window " + describe(area));
    if (!area.contains(band) || !area.contains(onScreen(sheet)))
        wrong.push_back("the prompt " + describe(onScreen(sheet)) + " in " + describe(band) + " leaves its window " +
                        describe(area));
    for (auto* widget : window->findChildren<QWidget*>()) {
        const bool content = qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
                             qobject_cast<QLineEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget);
        if (!content || widget->window() != window || !widget->isVisible())
            continue;
        const QRect shown = shownPart(widget);
        if (shown.intersects(band))
            wrong.push_back("the band " + describe(band) + " covers " + widget->objectName().toStdString() + " " +
                            describe(shown));
    }
    return wrong;
}

// The program window the X server shows on top at `point` (screen
// coordinates); 0 when there is none.
inline unsigned long topmostWindowAt(QPoint point)
{
    fixtures::XClient display(qEnvironmentVariable("DISPLAY").toStdString());
    unsigned long found = 0;
    for (auto const& shown : display.topLevels()) // bottom-most first: the last one wins
        if (QRect(shown.x, shown.y, static_cast<int>(shown.width), static_cast<int>(shown.height)).contains(point))
            found = shown.id;
    return found;
}

// The close paths of a session window (`make` gives a new one with the
// test's texts): its title bar's close, its end-session button `endButton`
// and the platform's quit ask the customer to confirm, except the quit in
// permission-requester mode and everything once confirmations are suppressed.
// Each path is answered once "no", once "yes"; only "yes" requests the
// close, and the window never closes itself. A forced close requests it
// without asking.
template <class Window>
void expectClosePathsToFollowTheRules(std::function<std::unique_ptr<Window>()> const& make, const char* endButton)
{
    enum class Mode { Normal, PermissionRequester, Suppressed };
    enum class Path { TitleBar, EndSession, PlatformQuit };
    struct Case {
        Mode mode;
        Path path;
        bool asks;
    };
    const Case cases[] = {
        {Mode::Normal, Path::TitleBar, true},
        {Mode::Normal, Path::EndSession, true},
        {Mode::Normal, Path::PlatformQuit, true},
        {Mode::PermissionRequester, Path::TitleBar, true},
        {Mode::PermissionRequester, Path::EndSession, true},
        {Mode::PermissionRequester, Path::PlatformQuit, false},
        {Mode::Suppressed, Path::TitleBar, false},
        {Mode::Suppressed, Path::EndSession, false},
        {Mode::Suppressed, Path::PlatformQuit, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + "/" + std::to_string(static_cast<int>(c.path)));
        const auto window = make();
        int requests = 0;
        window->setCloseRequestWithCallback([&] { ++requests; });
        window->showWindow();
        window->window()->move(700, 150);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
        window->setStatusWithPermissionRequesterMode(c.mode == Mode::PermissionRequester);
        if (c.mode == Mode::Suppressed)
            window->suppressConfirmationDialog();

        for (const char* answer : {"t176", "t62"}) {
            switch (c.path) {
            case Path::TitleBar:
                closeFromTitleBar(window->window());
                break;
            case Path::EndSession:
                QTest::mouseClick(window->window()->template findChild<QPushButton*>(QString::fromLatin1(endButton)),
                                  Qt::LeftButton);
                break;
            case Path::PlatformQuit:
                window->closeWindow();
                break;
            }
            const bool asked = runUntil([&] { return !sheetsOf(window->window()).isEmpty(); }, c.asks ? 10s : 500ms);
            EXPECT_EQ(asked, c.asks);
            if (asked) {
                auto* box = sheetsOf(window->window()).front();
                EXPECT_EQ(box->text(), QStringLiteral("t126"));
                EXPECT_EQ(box->informativeText(), QStringLiteral("t136"));
                auto* button = buttonTitled(box, QString::fromLatin1(answer));
                ASSERT_TRUE(button);
                QTest::mouseClick(button, Qt::LeftButton);
                ASSERT_TRUE(runUntil([&] { return sheetsOf(window->window()).isEmpty(); }));
            }
            EXPECT_TRUE(window->window()->isVisible());
        }
        EXPECT_EQ(requests, c.asks ? 1 : 0);
        window->forceCloseWindow();
        EXPECT_EQ(requests, c.asks ? 2 : 1);
    }
}

} // namespace uitest
