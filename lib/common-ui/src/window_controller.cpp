/*
 * Loads a window from a named interface file the first time window() is called. After a load
 * succeeds, it installs a filter that asks windowShouldClose() about user closes and then calls
 * windowDidLoad(). showWindow() loads on demand and brings the window forward, and a failed load
 * logs an error and gives null.
 */
#include "common-ui/window_controller.h"

#include <QApplication>
#include <QCloseEvent>

#include "common-ui/nib.h"
#include "common/logging/ilogger.h"

// Turns the window's close events into windowShouldClose().
class WindowController::CloseFilter final : public QObject {
public:
    explicit CloseFilter(WindowController& controller) : controller_(controller) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Spontaneous closes come from the user; the program's own close()
        // and hide() are not asked about.
        if (event->type() == QEvent::Close && event->spontaneous() && !controller_.windowShouldClose()) {
            // Ignoring the event and returning true keeps the window open and stops the event from
            // reaching the widget.
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    WindowController& controller_;
};

WindowController::WindowController(std::string windowNibName) : windowNibName_(std::move(windowNibName)) {}

WindowController::~WindowController()
{
    // Detaches the filter so that the window does not call into a controller that is being
    // destroyed.
    if (window_)
        window_->removeEventFilter(closeFilter_.get());
}

QWidget* WindowController::window()
{
    if (window_)
        return window_.get();
    // A failed load leaves window_ null, so each later call tries the load again and logs again.
    window_ = loadNib(windowNibName_);
    if (!window_) {
        common::ILogger::create("WindowController")->error("No interface file named %s", windowNibName_.c_str());
        return nullptr;
    }
    // The filter is made only for a loaded window, and it holds a reference to this controller.
    closeFilter_ = std::make_unique<CloseFilter>(*this);
    window_->installEventFilter(closeFilter_.get());
    // Runs once per successful load, after the filter is already in place.
    windowDidLoad();
    return window_.get();
}

void WindowController::showWindow()
{
    auto* shown = window();
    if (!shown)
        return;
    // show() alone leaves a minimized window minimized, so such a window is restored with
    // showNormal().
    if (shown->isMinimized())
        shown->showNormal();
    else
        shown->show();
    shown->raise();
    shown->activateWindow();
}

void WindowController::reportMissingOutlet(const char* name) const
{
    common::ILogger::create("WindowController")
        ->error("Interface file %s has no outlet %s", windowNibName_.c_str(), name);
}
