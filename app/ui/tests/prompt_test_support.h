#pragma once
// What the session windows' tests share: following a countdown on a
// prompt's button, and the close paths both windows follow.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <gtest/gtest.h>

#include "ui_test_support.h"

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
