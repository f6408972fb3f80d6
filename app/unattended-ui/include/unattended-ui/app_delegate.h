#pragma once
// The menu-bar process's application delegate: owns the status item and its
// menu, translates the menu into the user's language by its keys, shows the
// connection status line, owns the About window and the two dialogs, asks
// yes/no questions, and hands every menu action to the controller through
// the tray view's view delegate.
//
// Texts come from the localisation store by message id (message_ids.h); the
// menu's entries carry their keys as titles until localize() (menuKeys()).
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QPointer>
#include <QString>

class LocalizationWrapper;
class QMenu;

namespace corvale::ui {
class Alert;
}

namespace corvale::unattended {

class AboutDialogController;
class IViewDelegate;
class CredentialsWindowController;
class JoinSessionWindowController;
class StatusItem;
class View;

class AppDelegate final {
public:
    using ProxyCallback = std::function<void(bool cancelled, QString const& username, QString const& password)>;

    // `openUrl` opens the links of the About window's texts.
    AppDelegate(std::shared_ptr<LocalizationWrapper> localization, std::function<void(std::string const&)> openUrl);
    ~AppDelegate();
    AppDelegate(AppDelegate const&) = delete;
    AppDelegate& operator=(AppDelegate const&) = delete;

    // The menu's localisation keys and their message ids.
    static std::vector<std::pair<QString, std::uint32_t>> const& menuKeys();
    // A title that is a key becomes its text; any other stays.
    static QString localize(QString const& title, LocalizationWrapper const& localization);
    // The menu's title and every entry's, into the submenus.
    static void localizeMenu(QMenu* menu, LocalizationWrapper const& localization);

    // From the tray view and the window provider.
    void setView(View* view) { view_ = view; }
    void localize();
    void hideStatusIndicator();
    void hideJoinSessionMenu();
    // 0 connected, 1 interrupted, 2 disconnected; other values keep the line.
    void updateStatusIndicator(int state, std::optional<std::string> const& deviceId = std::nullopt);
    void newVersionAvailable(QString const& version);
    void networkStateChanged(int state);
    void enableCreateTicketMenu(bool enable);
    void changeJoinSessionAvailability(bool running);
    void requestShowAbout(QString const& companyId, QString const& env, QString const& deviceId);
    // A request while a dialog is open is dropped (its callback never runs).
    void showProxyCredentialsDialog(QString const& description, QString const& username, QString const& password,
                                    ProxyCallback callback);
    // Asks the question; the callback hears true for the second button (yes).
    void showConfirmDialog(QString const& title, QString const& text, std::function<void(bool confirmed)> callback);
    void requestShowPublicKeyAndCompanyIdMismatch() {}
    void requestShowDeviceManagementNotAvailable() {}
    void requestShowProvisioningSslError(std::string const&) {}

    // The menu's actions; each does nothing without a view delegate.
    void onShowAbout();
    void onJoinSession();
    void onUninstall();
    void onCollectFiles();
    void onCreateTicket();
    // The user or the system quits the application: the controller is told;
    // the application may end at once.
    bool applicationShouldTerminate();

    // For the windows: a message's text, placeholders left as they are, and
    // the store itself.
    QString localizationForKey(std::uint32_t id) const;
    std::shared_ptr<LocalizationWrapper> getLocalization() const { return localization_; }

    // What the process shows (for tests and pictures).
    QMenu* systemStatusBarMenu() const { return menu_.get(); }
    StatusItem* statusBar() const { return statusBar_.get(); }
    QAction* statusIndicator() const { return statusIndicator_; }
    QAction* joinSessionMenu() const { return joinSessionMenu_; }
    QAction* createTicketMenu() const { return createTicketMenu_; }
    int connectionState() const { return connectionState_; }
    std::shared_ptr<AboutDialogController> const& aboutDialogController() const { return aboutDialogController_; }
    std::shared_ptr<CredentialsWindowController> const& credentialsWindowController() const
    {
        return credentialsWindowController_;
    }
    std::shared_ptr<JoinSessionWindowController> const& joinSessionWindowController() const
    {
        return joinSessionWindowController_;
    }
    // The question being asked, if any.
    std::shared_ptr<ui::Alert> confirmDialog() const { return confirmDialog_.lock(); }

private:
    void onJoinSessionAnswer(bool ok, QString const& pinCode);
    IViewDelegate* viewDelegate() const;

    std::shared_ptr<LocalizationWrapper> localization_;
    std::function<void(std::string const&)> openUrl_;
    View* view_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<StatusItem> statusBar_;
    QPointer<QAction> statusIndicator_, joinSessionMenu_, createTicketMenu_;
    int connectionState_ = 0;
    QString latestVersion_;
    bool isCaa_ = false;
    std::shared_ptr<CredentialsWindowController> credentialsWindowController_;
    std::shared_ptr<JoinSessionWindowController> joinSessionWindowController_;
    std::shared_ptr<AboutDialogController> aboutDialogController_;
    std::weak_ptr<ui::Alert> confirmDialog_;
};

} // namespace corvale::unattended
