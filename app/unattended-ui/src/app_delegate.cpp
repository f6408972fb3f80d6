/*
 * Owns the status menu and the status item, and turns the menu's clicks into calls on the view
 * delegate reached through `view_`. Entries are created titled with their keys, and `localize`
 * later swaps each key for its text using `menuKeys`. The updates from the parent (connection
 * state, latest version, network state, ticket and session availability) change the menu and are
 * passed on to the About window's controller once that exists. The About, proxy-credentials,
 * join-session and confirmation windows are created here, and their answers go back through
 * callbacks or the view delegate.
 */
#include "unattended-ui/app_delegate.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>

#include "common-ui/alert.h"
#include "common-ui/bundle_images.h"
#include "common-ui/localization_wrapper.h"
#include "common/logging/ilogger.h"
#include "common/util/encoding.h"
#include "unattended-ui-controller/unattended_ui_provider.h"
#include "unattended-ui/about_dialog_controller.h"
#include "unattended-ui/dialogs.h"
#include "unattended-ui/message_ids.h"
#include "unattended-ui/status_item.h"
#include "unattended-ui/view.h"
#include "unattended_ui_images.h"

namespace corvale::unattended {

namespace {

// The number of digits a session PIN must have.
constexpr int kPinLength = 9;

// The status line's connection states.
constexpr int kConnected = 0;

// The image store is loaded before the lookup; called again on every status update.
QIcon menuBarImage()
{
    ensureUnattendedUiImages();
    return QIcon(bundleImage(QStringLiteral("MenuBar"), QSize(64, 64)));
}

// Nine digits 0 to 9, nothing else.
bool isPinCode(QString const& pinCode)
{
    // Counts UTF-8 bytes, so a non-ASCII character adds bytes outside '0' to '9' and fails. For
    // example, "123456789" passes, while "12345678" (8 bytes) and "1234a6789" fail.
    const auto bytes = pinCode.toUtf8();
    return bytes.size() == kPinLength
        && std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

AppDelegate::AppDelegate(std::shared_ptr<LocalizationWrapper> localization,
                         std::function<void(std::string const&)> openUrl)
    : localization_(std::move(localization)), openUrl_(std::move(openUrl))
{
    // The status menu, its entries titled with their keys.
    menu_ = std::make_unique<QMenu>();
    menu_->setObjectName(QStringLiteral("systemStatusBarMenu"));
    // Entries start with their key as text, for `localize` to replace. A null action gives a line
    // with no click handler. The menu is the connection's context, so the handlers die with the
    // menu.
    const auto entry = [&](const char* name, const char* key, void (AppDelegate::*action)()) {
        auto* item = menu_->addAction(QString::fromLatin1(key));
        item->setObjectName(QString::fromLatin1(name));
        if (action)
            QObject::connect(item, &QAction::triggered, menu_.get(), [this, action] { (this->*action)(); });
        return item;
    };
    statusIndicator_ = entry("statusIndicator", "QMSG_UNATTENDED_CONNECTION_STATUS", nullptr);
    // Disabled so the status line shows as text that cannot be clicked.
    statusIndicator_->setEnabled(false);
    menu_->addSeparator();
    joinSessionMenu_ = entry("joinSessionMenu", "QMSG_UNATTENDED_POPUP_JOIN_A_SESSION", &AppDelegate::onJoinSession);
    createTicketMenu_ = entry("createTicketMenu", "QMSG_UNATTENDED_POPUP_CREATE_TICKET", &AppDelegate::onCreateTicket);
    createTicketMenu_->setEnabled(false); // until the agent names the device link
    entry("collectFilesMenu", "QMSG_UNATTENDED_POPUP_COLLECT_FILES", &AppDelegate::onCollectFiles);
    menu_->addSeparator();
    entry("aboutMenu", "QMSG_UNATTENDED_POPUP_ABOUT", &AppDelegate::onShowAbout);
    entry("uninstallMenu", "QMSG_UNATTENDED_POPUP_UNINSTALL", &AppDelegate::onUninstall);

    // Made after every entry exists; per `StatusItem`, it is shown at once and the menu must
    // outlive it.
    statusBar_ = std::make_unique<StatusItem>(menu_.get(), menuBarImage());
    isCaa_ = false;
}

AppDelegate::~AppDelegate()
{
    // Only a confirmation dialog that is still alive is dismissed; the weak pointer is empty once
    // it is gone.
    if (auto dialog = confirmDialog_.lock())
        dialog->dismiss();
}

std::vector<std::pair<QString, std::uint32_t>> const& AppDelegate::menuKeys()
{
    // Maps each title key to its message id. A key missing here leaves that entry showing the raw
    // key.
    static const std::vector<std::pair<QString, std::uint32_t>> keys = {
        {QStringLiteral("QMSG_UNATTENDED_CONNECTION_STATUS"), 155},
        {QStringLiteral("QMSG_UNATTENDED_POPUP_DEVICE_GROUP_INFO"), 41},
        {QStringLiteral("QMSG_UNATTENDED_POPUP_BLOCK_UNBLOCK"), 16},
        {QStringLiteral("QMSG_UNATTENDED_POPUP_JOIN_A_SESSION"), 157},
        {QStringLiteral("QMSG_UNATTENDED_POPUP_HELP"), 46},
        {QStringLiteral("QMSG_UNATTENDED_POPUP_ABOUT"), 72},
        {QStringLiteral("QMSG_UNATTENDED_POPUP_UNINSTALL"), 94},
        {QStringLiteral("QMSG_UNATTENDED_POPUP_TROUBLESHOOTING"), 11},
        {QStringLiteral("QMSG_UNATTENDED_POPUP_COLLECT_FILES"), 129},
        {QStringLiteral("QMSG_UNATTENDED_POPUP_CREATE_TICKET"), 163},
    };
    return keys;
}

QString AppDelegate::localize(QString const& title, LocalizationWrapper const& localization)
{
    // Linear search with an exact match. A title that matches no key, such as one already
    // localized, is returned unchanged.
    for (auto const& [key, id] : menuKeys())
        if (key == title)
            return localization.getLocMessage(id);
    return title;
}

void AppDelegate::localizeMenu(QMenu* menu, LocalizationWrapper const& localization)
{
    if (!menu)
        return;
    menu->setTitle(localize(menu->title(), localization));
    for (auto* item : menu->actions()) {
        item->setText(localize(item->text(), localization));
        // Submenus are localized in turn, to any depth.
        if (item->menu())
            localizeMenu(item->menu(), localization);
    }
}

void AppDelegate::localize()
{
    if (localization_)
        localizeMenu(menu_.get(), *localization_);
}

QString AppDelegate::localizationForKey(std::uint32_t id) const
{
    return localization_ ? localization_->getLocMessage(id) : QString();
}

IViewDelegate* AppDelegate::viewDelegate() const
{
    return view_ ? view_->getDelegate() : nullptr;
}

void AppDelegate::hideStatusIndicator()
{
    if (statusIndicator_)
        statusIndicator_->setVisible(false);
    isCaa_ = true;
}

void AppDelegate::hideJoinSessionMenu()
{
    if (joinSessionMenu_)
        joinSessionMenu_->setVisible(false);
}

void AppDelegate::updateStatusIndicator(int state, std::optional<std::string> const& deviceId)
{
    // Once the status line is hidden, the state is forced to `kConnected`, so the About window
    // gets no "not connected" alert from its state-0 rule; the status line's text is left alone.
    if (isCaa_) {
        connectionState_ = kConnected;
    } else {
        connectionState_ = state;
        // An out-of-range state is still stored, but it leaves the status text as it was; for
        // example, state 1 shows `kConnectionStatus[1]`.
        if (state >= 0 && state < static_cast<int>(msg::kConnectionStatus.size()) && statusIndicator_)
            statusIndicator_->setText(localizationForKey(msg::kConnectionStatus[static_cast<std::size_t>(state)]));
    }
    statusBar_->setImage(menuBarImage());
    if (aboutDialogController_) {
        std::optional<QString> id;
        if (deviceId)
            id = QString::fromStdString(*deviceId);
        aboutDialogController_->setConnectionState(connectionState_, id);
    }
}

void AppDelegate::newVersionAvailable(QString const& version)
{
    // Kept so that an About window opened later starts with it.
    latestVersion_ = version;
    if (aboutDialogController_)
        aboutDialogController_->setLatestVersion(latestVersion_);
}

void AppDelegate::networkStateChanged(int state)
{
    // Before the About window exists the state is not kept: opening it
    // starts a new diagnostic.
    if (aboutDialogController_)
        aboutDialogController_->setNetworkState(state);
}

void AppDelegate::enableCreateTicketMenu(bool enable)
{
    if (createTicketMenu_)
        createTicketMenu_->setEnabled(enable);
}

void AppDelegate::changeJoinSessionAvailability(bool running)
{
    // Joining is offered only while no session is running.
    if (joinSessionMenu_)
        joinSessionMenu_->setEnabled(!running);
}

void AppDelegate::requestShowAbout(QString const& companyId, QString const& env, QString const& deviceId)
{
    // The controller is made once. Later calls only show it again, so their `companyId`, `env` and
    // `deviceId` are used only the first time.
    if (!aboutDialogController_) {
        aboutDialogController_ = std::make_shared<AboutDialogController>(
            companyId, env, localization_, [this](QString const& url) {
                if (openUrl_)
                    openUrl_(url.toStdString());
            });
        aboutDialogController_->setConnectionState(connectionState_, deviceId);
        aboutDialogController_->setLatestVersion(latestVersion_);
    }
    aboutDialogController_->showWindow();
}

void AppDelegate::showProxyCredentialsDialog(QString const& description, QString const& username,
                                             QString const& password, ProxyCallback callback)
{
    // Only one credentials window at a time: a request while one is open is dropped, and its
    // callback is never called.
    if (credentialsWindowController_)
        return;
    const auto message = localization_ ? localization_->getLocMessage(msg::kProxyCredentialsMessage, description)
                                       : description;
    credentialsWindowController_ = std::make_shared<CredentialsWindowController>(
        message, username, password, localization_,
        [this, callback = std::move(callback)](bool cancelled, QString const& user, QString const& pass) {
            // Cleared before the callback, so a new request made from inside the callback is not
            // dropped by the check above.
            credentialsWindowController_.reset();
            if (callback)
                callback(cancelled, user, pass);
        });
    credentialsWindowController_->showWindow();
}

void AppDelegate::showConfirmDialog(QString const& title, QString const& text, std::function<void(bool)> callback)
{
    auto alert = ui::Alert::create();
    alert->setMessageText(title);
    alert->setInformativeText(text);
    // "No" is added first and "Yes" second, so only the second button's return means yes.
    alert->addButtonWithTitle(localizationForKey(msg::kNo));
    alert->addButtonWithTitle(localizationForKey(msg::kYes));
    // Kept weakly so the destructor can dismiss a dialog that is still open.
    confirmDialog_ = alert;
    alert->beginModal([callback = std::move(callback)](int response) {
        if (callback)
            callback(response == ui::Alert::kSecondButtonReturn);
    });
    if (auto* box = alert->box()) {
        box->setWindowTitle(QString::fromLatin1(kWindowTitle));
        box->raise();
        box->activateWindow();
    }
}

// ---- the menu's actions ----

void AppDelegate::onShowAbout()
{
    if (auto* delegate = viewDelegate())
        delegate->onViewAbout();
}

void AppDelegate::onUninstall()
{
    if (auto* delegate = viewDelegate())
        delegate->onViewUninstall();
}

void AppDelegate::onCreateTicket()
{
    if (auto* delegate = viewDelegate())
        delegate->onViewCreateTicket();
}

void AppDelegate::onCollectFiles()
{
    auto* delegate = viewDelegate();
    if (!delegate)
        return;
    // Files are collected into the user's Downloads folder; when that is unknown, the error is
    // logged and the delegate is not called.
    const auto downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty()) {
        common::FmtLogger("AppDelegate").error("The user's Downloads folder is not known: no files collected");
        return;
    }
    delegate->onViewCollectFiles(downloads.toStdString());
}

void AppDelegate::onJoinSession()
{
    if (!viewDelegate())
        return;
    // Each click makes a new window controller, which replaces the one kept from before.
    joinSessionWindowController_ = std::make_shared<JoinSessionWindowController>(
        localizationForKey(msg::kJoinSessionMessage), QString(), localization_,
        [this](bool ok, QString const& pinCode) { onJoinSessionAnswer(ok, pinCode); });
    joinSessionWindowController_->showWindow();
}

void AppDelegate::onJoinSessionAnswer(bool ok, QString const& pinCode)
{
    // Anything else is dropped without a word.
    if (!ok || !isPinCode(pinCode))
        return;
    if (auto* delegate = viewDelegate())
        delegate->onViewJoinSession(pinCode.toStdString());
}

bool AppDelegate::applicationShouldTerminate()
{
    if (auto* delegate = viewDelegate())
        delegate->onQuitRequest();
    // Quitting is never refused; the delegate is only told first.
    return true;
}

} // namespace corvale::unattended
