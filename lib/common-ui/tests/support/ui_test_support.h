#pragma once
// What the windows' tests share: the process's application object, running
// the main loop until something happened, pictures of the screen for the
// build folder, and the window manager's close from a title bar.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <QApplication>
#include <QAbstractButton>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "xvfb/x_server.h"

namespace uitest {

using namespace std::chrono_literals;

// The process's QApplication, made on first use on the test display.
inline QApplication& application()
{
    static int argc = 1;
    static char name[] = "ui-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* made = new QApplication(argc, argv);
        // The same look on every machine.
        QApplication::setStyle(QStringLiteral("Fusion"));
        return made;
    }();
    return *app;
}

// For tests that take pictures of the screen: an X server of the test's own,
// so that no other test's windows show in them. Call before application(),
// which then runs on it.
inline void useOwnDisplay()
{
    static fixtures::PrivateXvfb server(1280, 800);
    ::setenv("DISPLAY", server.display().c_str(), 1);
}

// Runs the main loop until `done` or the time-out; returns what `done`
// answered last (it is not asked again: an answer may not last, as a process
// seen gone whose number is taken again).
// `done` is asked after every batch of events, and at least every 10 ms.
inline bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QTimer wake;
    wake.start(10);
    bool met = done();
    while (!met && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        met = done();
    }
    return met;
}

// runUntil() that also runs one due task of `scheduler` before each look at
// `done`, for tests that drive a task scheduler on the main thread.
template <typename Scheduler>
bool runUntil(Scheduler& scheduler, std::function<bool()> const& done, std::chrono::milliseconds timeout = 10s)
{
    return runUntil(
        [&] {
            scheduler.runNextTask("", false);
            return done();
        },
        timeout);
}

// Runs the main loop for `span`.
inline void runFor(std::chrono::milliseconds span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    runUntil([&] { return std::chrono::steady_clock::now() >= end; }, span + 1s);
}

// The visible sheets (prompts) on `window`, oldest first.
inline QList<QMessageBox*> sheetsOf(QWidget* window)
{
    QList<QMessageBox*> visible;
    for (auto* box : window->findChildren<QMessageBox*>())
        if (box->isVisible())
            visible.append(box);
    return visible;
}

// The button of `sheet` titled `text` exactly, or null.
inline QAbstractButton* buttonTitled(QMessageBox* sheet, QString const& text)
{
    for (auto* button : sheet->buttons())
        if (button->text() == text)
            return button;
    return nullptr;
}

// The user closes `window` from its title bar: the window manager's
// WM_DELETE_WINDOW message, sent through the X server.
inline void closeFromTitleBar(QWidget* window)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    const auto atom = [&](const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window->winId());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // A round trip: the server has sent the message on before we go.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
}

// Saves what the screen shows around the visible windows (prompts included:
// the picture is taken from the root window; see useOwnDisplay()) as
// <build folder>/screenshots/<name>.png, and returns its path.
inline std::filesystem::path saveScreenshot(std::string const& name)
{
    runFor(300ms); // let the windows paint
    QRect area;
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            area = area.united(widget->frameGeometry());
    area = area.adjusted(-16, -16, 16, 16).intersected(QGuiApplication::primaryScreen()->geometry());
    const QPixmap picture =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const std::filesystem::path folder = std::filesystem::path(HELMORA_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    const auto path = folder / (name + ".png");
    EXPECT_TRUE(picture.save(QString::fromStdString(path.string()), "PNG")) << path;
    return path;
}

} // namespace uitest
