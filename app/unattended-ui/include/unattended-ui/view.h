#pragma once
// The tray view: makes the status menu (through the application delegate it
// owns) and hands that delegate the view delegate through which the menu's
// actions reach the controller.
//
// Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "common/delegate.h"
#include "interprocess/messages/ipcmessages.h"
#include "unattended-ui-controller/unattended_ui_provider.h"

class LocalizationWrapper;

namespace corvale::unattended {

class AppDelegate;

// How the menu is laid out.
struct PopupMenuItemStatus {
    // The parent is the customer's attended program: no status line, and
    // joining a session is offered.
    bool offline = false;
};

class ISystrayView : public common::Delegate<IViewDelegate> {
public:
    ~ISystrayView() override = default;

    virtual bool init() = 0;
    virtual void done() = 0;
    virtual void showAbout(std::string const& companyId, std::string const& env, std::string const& deviceId) = 0;
    virtual void hideSystrayIcon() = 0;
    virtual void updatePopupMenu(bool enable) = 0;
    virtual void sessionStateChanged(bool running) = 0;
    virtual void showDownloadingAppletMsg(interprocess::ipcmessages::AppletDownloadStatus::Status status) = 0;
};

class View final : public ISystrayView {
public:
    // `openUrl` opens the links in the windows' texts.
    View(std::shared_ptr<LocalizationWrapper> localization, PopupMenuItemStatus status,
         std::function<void(std::string const&)> openUrl);
    ~View() override;
    View(View const&) = delete;
    View& operator=(View const&) = delete;

    // Makes the menu and shows the status item: the status line reads
    // "disconnected" until the parent says otherwise (offline: no status
    // line, and joining a session is offered instead).
    bool init() override;
    void done() override {}
    void showAbout(std::string const& companyId, std::string const& env, std::string const& deviceId) override;
    void hideSystrayIcon() override {}
    void updatePopupMenu(bool) override {}
    void sessionStateChanged(bool running) override;
    void showDownloadingAppletMsg(interprocess::ipcmessages::AppletDownloadStatus::Status) override {}

    // Null before init().
    AppDelegate* appDelegate() const { return appDelegate_.get(); }

private:
    std::shared_ptr<LocalizationWrapper> localization_;
    PopupMenuItemStatus status_;
    std::function<void(std::string const&)> openUrl_;
    std::unique_ptr<AppDelegate> appDelegate_;
};

} // namespace corvale::unattended
