#pragma once
// The window provider of the menu-bar process: turns each of the
// controller's requests into a call on the application delegate, the
// permission window, or the system (opening a web address, showing a file in
// the file browser). It owns the tray view, and it keeps the latest result
// of every network test, reduced to the one state the About window shows
// (unattended-ui-controller/network_state.h).
//
// Made by the main function before the application object, which it
// outlives. Main thread only.
//
//   auto provider = DialogsView::create(localization, {.offline = false}, params, DialogsView::systemServices());

#include <memory>
#include <string>

#include "unattended-ui-controller/network_state.h"
#include "unattended-ui-controller/unattended_ui_params.h"
#include "unattended-ui-controller/unattended_ui_provider.h"
#include "unattended-ui/view.h"

class LocalizationWrapper;
class ZRPermissionWindowController;

namespace osapi {
class IFileRevealer;
class IUrlOpener;
} // namespace osapi

namespace corvale::unattended {

class DialogsView final : public IUnattendedUiProvider {
public:
    // What reaches outside the process.
    struct Services {
        Services();
        ~Services();
        Services(Services&&) noexcept;
        Services& operator=(Services&&) noexcept;

        std::unique_ptr<osapi::IUrlOpener> urlOpener;
        std::unique_ptr<osapi::IFileRevealer> fileRevealer;
    };
    // The console user's browser and file browser.
    static Services systemServices();

    // The provider with its menu made and its status item shown.
    static std::unique_ptr<DialogsView> create(std::shared_ptr<LocalizationWrapper> localization,
                                               PopupMenuItemStatus status, UnattendedUiParams params,
                                               Services services);

    DialogsView(std::shared_ptr<LocalizationWrapper> localization, PopupMenuItemStatus status,
                UnattendedUiParams params, Services services);
    ~DialogsView() override;
    DialogsView(DialogsView const&) = delete;
    DialogsView& operator=(DialogsView const&) = delete;

    // Clearing the view delegate clears the tray view's too: its menu must
    // not reach a controller that has gone.
    void setDelegate(IViewDelegate* delegate) override;

    void connectionChanged(ConnectionState state, boost::optional<std::string> deviceId) override;
    void networkStateChanged(interprocess::ipcmessages::NetworkDiagnosticTestResult result) override;
    void newVersionAvailable(std::string version) override;
    void logonCredentialsStored() const override {}
    void logonCredentialsStoreFailed() const override {}
    void logonCredentialsRevoked() const override {}
    void logonCredentialsRevokeFailed() const override {}
    void sessionStateChanged(bool running) override;
    void getProxyCredentialsDialog(std::string const& description, ProxyAnswer&& answer) override;
    void showAppletDownloadMessage(interprocess::ipcmessages::AppletDownloadStatus::Status) const override {}
    void hideTrayIcon() override {}
    void publicKeyAndCompanyIdMismatch() override;
    void deviceManagementNotAvailable() override;
    void provisioningSslError(std::string const& details) override;
    void showInFileBrowser(std::string const& path) override;
    void enableCreateTicket(bool enable) override;
    // Only http and https addresses are opened.
    void openUrl(std::string const& url) override;
    void setDelegateForSystray() override;
    void getUninstallConfirmDialog(Confirmation&& answer) override;
    void getConfirmDialog(std::wstring const& title, std::wstring const& text, Confirmation&& answer) override;
    void getPermissionRequestDialog() override;
    void allPermissionGranted() override;
    void permissionGranted(interprocess::ipcmessages::PermissionsGranted::PermissionType type) override;
    // Starts a network diagnostic each time, then shows the About window.
    void showAbout() override;
    void updatePopupMenu(bool) override {}

    View& view() { return view_; }
    AppDelegate& appDelegate() const { return *view_.appDelegate(); }
    // The permission window, once asked for.
    ZRPermissionWindowController* permissionWindow() const { return permissionWindow_.get(); }

private:
    std::shared_ptr<LocalizationWrapper> localization_;
    View view_;
    UnattendedUiParams params_;
    Services services_;
    NetworkStateReduction networkState_;
    std::unique_ptr<ZRPermissionWindowController> permissionWindow_;
};

} // namespace corvale::unattended
