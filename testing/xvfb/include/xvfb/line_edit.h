#pragma once
// A line edit holding the keyboard focus on a test's own X server, for tests
// that type into an application as the customer's would receive it.
//
// Header only: the test program links Qt Widgets and has made its
// QApplication on that server (DISPLAY, platform "xcb").

#include <QCoreApplication>
#include <QLineEdit>

#include <chrono>
#include <string>
#include <thread>

#include "xvfb/x_client.h"

namespace fixtures {

class FocusedLineEdit {
public:
    // Shows the line edit at the top-left corner and gives it the focus:
    // without a window manager the focus follows the pointer, which `client`
    // moves there.
    explicit FocusedLineEdit(XClient& client)
    {
        edit_.setWindowFlags(Qt::FramelessWindowHint);
        edit_.setGeometry(0, 0, 400, 40);
        edit_.show();
        edit_.activateWindow();
        edit_.setFocus();
        client.movePointer(100, 20);
        focused_ = until([&] { return edit_.hasFocus() && edit_.isActiveWindow(); });
    }

    bool focused() const { return focused_; }

    // Runs Qt's events until the line edit shows `text` or 20 seconds pass;
    // returns what it shows then.
    std::string waitForText(QString const& text)
    {
        until([&] { return edit_.text() == text; });
        return edit_.text().toStdString();
    }

    // Runs Qt's events until `condition` holds (true) or 20 seconds pass.
    template <class Condition>
    static bool until(Condition condition)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    QLineEdit edit_;
    bool focused_ = false;
};

} // namespace fixtures
