#pragma once
// The session-window process's application delegate: the one object the
// platform's application talks to.
//
//  - It keeps the display awake for the life of the process (a user
//    activity, osapi/user_activity.h), from launch to termination.
//  - Nothing the platform starts ends the process: closing the last window
//    does not quit, and a quit (the menu's Quit item, the platform's
//    termination request, a session manager's log-out) is refused and turned
//    into the main window's own close path (closeWindow: the customer
//    confirms, the service ends the session).
//  - It makes the main window (the legacy status window or the chat window)
//    with the localisation wrapper every window uses, the call window with
//    its adapter (which it owns), and, once per process, the permission
//    window when permissions are missing.
//  - It holds the application's main menu, built in code with the menu keys
//    ("QMSG_EDIT_COPY", ...) as titles, and localises it through the key
//    table; a title that is no key stays as it is.
//
// One delegate per process (shared()), a child of the Qt application object.
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>

#include "ui/main_window_controller_protocol.h"
#include "ui/voip_window_controller_protocol.h"

class LocalizationWrapper;
class QMenu;
class QMenuBar;
class QSessionManager;
class ZRPermissionWindowController;

namespace osapi {
class IUserActivity;
}

namespace corvale::ui {

class VoIpDialogAdapter;

class ZRAppDelegate final : public QObject {
public:
    // How the windows are made; tests replace them. An empty member makes
    // the product's window from its nib.
    struct WindowFactories {
        std::function<std::shared_ptr<MainWindowControllerProtocol>(std::string const& nib)> legacyWindow;
        std::function<std::shared_ptr<MainWindowControllerProtocol>(std::string const& nib)> chatWindow;
        std::function<std::shared_ptr<VoIPWindowControllerProtocol>(std::string const& nib)> callWindow;
        // Where the localisation store is; empty: the bundle's.
        std::function<std::shared_ptr<LocalizationWrapper>(QString const& language)> localization;
    };

    // The menu keys and their message ids (26 entries).
    static std::map<QString, std::uint32_t> const& menuKeys();

    // The process's delegate, made (as a child of the application object,
    // with the main menu) on first use; launching finishes at the next turn
    // of the main loop.
    static ZRAppDelegate& shared();

    explicit ZRAppDelegate(WindowFactories factories = {}, QObject* parent = nullptr);
    ~ZRAppDelegate() override;

    // The platform's application events.
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    // Always false ("cancel"): runs the main window's closeWindow instead.
    bool applicationShouldTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }

    // For the View.
    std::shared_ptr<MainWindowControllerProtocol> createMainWindowController(QString const& language, bool legacyUI);
    // The adapter stays the delegate's; valid until the next call, setTotal
    // or the delegate's end.
    VoIpDialogAdapter* createVoIpWindowController();
    // Opens the permission window once per delegate.
    void createPermissionRequesterController();
    void allPermissionGranted();
    void permissionGranted(std::int32_t type);
    void destroyMainWindowController();
    // Makes the delegate the owner of `adapter`, destroying the one held before.
    void setTotal(std::unique_ptr<VoIpDialogAdapter> adapter);

    // The menu localisation: each title that is a menu key becomes its text.
    static void localizeMenu(QMenu* menu, LocalizationWrapper const& localization);
    static void localizeMenu(QMenuBar* menu, LocalizationWrapper const& localization);
    static QString localize(QString const& title, LocalizationWrapper const& localization);

    std::shared_ptr<MainWindowControllerProtocol> mainWindowController() const { return mainWindowController_; }
    std::shared_ptr<VoIPWindowControllerProtocol> voIPWindowController() const { return voIPWindowController_; }
    std::shared_ptr<ZRPermissionWindowController> permissionWindowController() const
    {
        return permissionWindowController_;
    }
    std::shared_ptr<LocalizationWrapper> localization() const { return localization_; }
    QMenuBar* mainMenu() const { return mainMenu_.get(); }
    bool activityHeld() const { return activity_ != nullptr; }

protected:
    // The platform's termination request (QEvent::Quit) is refused here.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onCommitDataRequest(QSessionManager& manager);

    const WindowFactories factories_;
    std::shared_ptr<MainWindowControllerProtocol> mainWindowController_;
    std::unique_ptr<osapi::IUserActivity> activity_;
    std::unique_ptr<VoIpDialogAdapter> voIpDialogAdapter_;
    std::shared_ptr<VoIPWindowControllerProtocol> voIPWindowController_;
    std::unique_ptr<QMenuBar> mainMenu_;
    std::shared_ptr<ZRPermissionWindowController> permissionWindowController_;
    std::shared_ptr<LocalizationWrapper> localization_;
};

// The main menu with the menu keys as titles: the application menu (About,
// Hide, Hide Others, Show All, Quit), File, Edit, View, Window and Help. Its
// Quit item asks `delegate` to terminate.
std::unique_ptr<QMenuBar> buildMainMenu(ZRAppDelegate& delegate);

} // namespace corvale::ui
