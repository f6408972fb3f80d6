#pragma once
// What the menu-bar process's windows offer its controller, and what the
// customer does in them.
//
// IUnattendedUiProvider is the windows as the controller sees them: the
// status item and its menu, the About window, the proxy-credentials and
// join-session dialogs, the yes/no question, the permission window, and
// opening addresses and files. IViewDelegate is the controller as the
// windows see it: every menu entry and dialog answer arrives there.
//
// Main thread only.

#include <functional>
#include <string>

#include <boost/optional/optional.hpp>

#include "common/delegate.h"
#include "interprocess/messages/ipcmessages.h"

namespace corvale::unattended {

// What the customer asks for in the windows.
class IViewDelegate {
public:
    virtual ~IViewDelegate() = default;

    virtual void onViewStoreAutologonCredentials(std::wstring const& username, std::wstring const& password) = 0;
    virtual void onViewRevokeAutologonCredentials() = 0;
    // A PIN already checked by the windows: nine decimal digits.
    virtual void onViewJoinSession(std::string const& pinCode) = 0;
    virtual void onViewUninstall() = 0;
    virtual void onViewAbout() = 0;
    // The folder the collected support files go to.
    virtual void onViewCollectFiles(std::string const& targetDir) = 0;
    virtual void onViewCreateTicket() = 0;
    virtual void onStartNetworkDiagnostic() = 0;
    virtual void onQuitRequest() = 0;
};

class IUnattendedUiProvider : public common::Delegate<IViewDelegate> {
public:
    // The agent's backend link, as the status line shows it.
    enum ConnectionState : int {
        Connected = 0,
        Interrupted = 1,
        Disconnected = 2,
    };

    // (cancelled, user name, password)
    using ProxyAnswer = std::function<void(bool cancelled, std::wstring const& username, std::wstring const& password)>;
    using Confirmation = std::function<void(bool confirmed)>;

    ~IUnattendedUiProvider() override = default;

    virtual void connectionChanged(ConnectionState state, boost::optional<std::string> deviceId) = 0;
    virtual void networkStateChanged(interprocess::ipcmessages::NetworkDiagnosticTestResult result) = 0;
    virtual void newVersionAvailable(std::string version) = 0;
    virtual void logonCredentialsStored() const = 0;
    virtual void logonCredentialsStoreFailed() const = 0;
    virtual void logonCredentialsRevoked() const = 0;
    virtual void logonCredentialsRevokeFailed() const = 0;
    virtual void sessionStateChanged(bool running) = 0;
    // Asks for the proxy's credentials; `answer` runs once, when the dialog
    // is answered or closed. A request while a dialog is open is dropped.
    virtual void getProxyCredentialsDialog(std::string const& description, ProxyAnswer&& answer) = 0;
    virtual void showAppletDownloadMessage(interprocess::ipcmessages::AppletDownloadStatus::Status status) const = 0;
    virtual void hideTrayIcon() = 0;
    virtual void publicKeyAndCompanyIdMismatch() = 0;
    virtual void deviceManagementNotAvailable() = 0;
    virtual void provisioningSslError(std::string const& details) = 0;
    // Shows the file `path` in the file browser.
    virtual void showInFileBrowser(std::string const& path) = 0;
    virtual void enableCreateTicket(bool enable) = 0;
    // Opens a web address (http and https only) in the browser.
    virtual void openUrl(std::string const& url) = 0;
    // Hands this provider's view delegate to the status item's menu.
    virtual void setDelegateForSystray() = 0;
    virtual void getUninstallConfirmDialog(Confirmation&& answer) = 0;
    virtual void getConfirmDialog(std::wstring const& title, std::wstring const& text, Confirmation&& answer) = 0;
    virtual void getPermissionRequestDialog() = 0;
    virtual void allPermissionGranted() = 0;
    virtual void permissionGranted(interprocess::ipcmessages::PermissionsGranted::PermissionType type) = 0;
    virtual void showAbout() = 0;
    virtual void updatePopupMenu(bool enable) = 0;
};

} // namespace corvale::unattended
