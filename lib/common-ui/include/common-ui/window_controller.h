#pragma once
// The base of the windows' controllers: owns the window made from its nib,
// loads it on first use and then lets the controller set it up
// (windowDidLoad), finds the outlets by name, and asks the controller before
// the user's close from the title bar closes the window.
//
// Main thread only.

#include <memory>
#include <string>

#include <QPointer>
#include <QWidget>

class WindowController {
public:
    explicit WindowController(std::string windowNibName);
    virtual ~WindowController();
    WindowController(WindowController const&) = delete;
    WindowController& operator=(WindowController const&) = delete;

    std::string const& windowNibName() const { return windowNibName_; }

    // The window, loaded from the nib on first use (then windowDidLoad runs);
    // null when the nib is unknown.
    QWidget* window();
    bool isWindowLoaded() const { return window_ != nullptr; }

    // Loads the window when needed, shows it in front and makes it active.
    void showWindow();

protected:
    // After the window was made, before anything else uses it.
    virtual void windowDidLoad() {}
    // The user closes the window from its title bar; false keeps it open.
    virtual bool windowShouldClose() { return true; }

    // The widget of the outlet `name`, as a guarded pointer: it reads null
    // once the widget is gone. A missing outlet is logged and reads null.
    template <class Widget>
    QPointer<Widget> outlet(const char* name)
    {
        return window_ ? requireOutlet(window_->findChild<Widget*>(QString::fromLatin1(name)), name) : nullptr;
    }

private:
    template <class Widget>
    Widget* requireOutlet(Widget* widget, const char* name)
    {
        if (!widget)
            reportMissingOutlet(name);
        return widget;
    }
    void reportMissingOutlet(const char* name) const;

    class CloseFilter;

    const std::string windowNibName_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<CloseFilter> closeFilter_;
};
