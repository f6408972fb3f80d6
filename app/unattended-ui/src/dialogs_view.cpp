/*
 * Implements the provider interface for the menu-bar process by turning each call into a call on
 * the app delegate, the tray View or the permission window. On the way it converts std and wide
 * strings to QString and back. Answers to dialogs are wrapped so that an empty callback is
 * skipped. The two services, a URL opener and a file revealer, come from the system settings and
 * may be absent; a call that needs a missing one does nothing. Links from the View also pass
 * through openUrl, which lets only web addresses through.
 */
#include "unattended-ui/dialogs_view.h"

#include <QString>

#include "common-ui/localization_wrapper.h"
#include "common-ui/permission_window_controller.h"
#include "common/logging/ilogger.h"
#include "common/util/assertion.h"
#include "osapi/file_revealer.h"
#include "osapi/url_opener.h"
#include "unattended-ui/app_delegate.h"
#include "unattended-ui/message_ids.h"

namespace corvale::unattended {

namespace {

namespace ipc = interprocess::ipcmessages;

constexpr const char* kProductName = "Helmora Remote Support Unattended";

// Created on first use, then shared by every DialogsView.
common::FmtLogger& logger()
{
    static common::FmtLogger instance("DialogsView");
    return instance;
}

} // namespace

DialogsView::Services::Services() = default;
DialogsView::Services::~Services() = default;
DialogsView::Services::Services(Services&&) noexcept = default;
DialogsView::Services& DialogsView::Services::operator=(Services&&) noexcept = default;

// Builds both services from the system settings; create accepts any Services, including empty
// ones.
DialogsView::Services DialogsView::systemServices()
{
    Services services;
    services.urlOpener = osapi::createUrlOpener(osapi::UrlOpenerSettings::fromSystem());
    services.fileRevealer = osapi::createFileRevealer(osapi::FileRevealerSettings::fromSystem());
    return services;
}

std::unique_ptr<DialogsView> DialogsView::create(std::shared_ptr<LocalizationWrapper> localization,
                                                 PopupMenuItemStatus status, UnattendedUiParams params,
                                                 Services services)
{
    return std::make_unique<DialogsView>(std::move(localization), status, std::move(params), std::move(services));
}

DialogsView::DialogsView(std::shared_ptr<LocalizationWrapper> localization, PopupMenuItemStatus status,
                         UnattendedUiParams params, Services services)
    : localization_(std::move(localization)),
      view_(localization_, status, [this](std::string const& url) { openUrl(url); }),
      params_(std::move(params)),
      services_(std::move(services)),
      networkState_(params_.offline)
{
    // The View creates its app delegate here, so that delegate exists once the constructor
    // returns.
    view_.init();
}

DialogsView::~DialogsView()
{
    // Clears the delegate the View got through setDelegateForSystray.
    view_.setDelegate(nullptr);
}

void DialogsView::setDelegate(IViewDelegate* delegate)
{
    IUnattendedUiProvider::setDelegate(delegate);
    // A non-null delegate reaches the View only through setDelegateForSystray; a null one is
    // passed on at once, so the View does not keep the old one.
    if (!delegate)
        view_.setDelegate(nullptr);
}

void DialogsView::connectionChanged(ConnectionState state, boost::optional<std::string> deviceId)
{
    // The state enum is passed as its int value, and a missing device id becomes std::nullopt.
    appDelegate().updateStatusIndicator(static_cast<int>(state),
                                        deviceId ? std::optional<std::string>(*deviceId) : std::nullopt);
}

void DialogsView::networkStateChanged(ipc::NetworkDiagnosticTestResult result)
{
    // Each result is added to networkState_, and what add returns is passed on as an int.
    appDelegate().networkStateChanged(static_cast<int>(networkState_.add(result)));
}

void DialogsView::newVersionAvailable(std::string version)
{
    appDelegate().newVersionAvailable(QString::fromStdString(version));
}

void DialogsView::sessionStateChanged(bool running)
{
    view_.sessionStateChanged(running);
}

void DialogsView::getProxyCredentialsDialog(std::string const& description, ProxyAnswer&& answer)
{
    // The dialog opens with empty username and password fields. The answer gets them as wide
    // strings, together with the cancelled flag the dialog reports.
    appDelegate().showProxyCredentialsDialog(
        QString::fromStdString(description), QString(), QString(),
        [answer = std::move(answer)](bool cancelled, QString const& username, QString const& password) {
            if (answer)
                answer(cancelled, username.toStdWString(), password.toStdWString());
        });
}

void DialogsView::publicKeyAndCompanyIdMismatch()
{
    appDelegate().requestShowPublicKeyAndCompanyIdMismatch();
}

void DialogsView::deviceManagementNotAvailable()
{
    appDelegate().requestShowDeviceManagementNotAvailable();
}

void DialogsView::provisioningSslError(std::string const& details)
{
    appDelegate().requestShowProvisioningSslError(details);
}

void DialogsView::showInFileBrowser(std::string const& path)
{
    if (!services_.fileRevealer)
        return;
    // revealFile reports failure through the error it returns, and only the error's message is
    // logged.
    if (const auto error = services_.fileRevealer->revealFile(path))
        logger().error("Cannot show the collected files in the file browser: {}", error.message());
}

void DialogsView::enableCreateTicket(bool enable)
{
    appDelegate().enableCreateTicketMenu(enable);
}

void DialogsView::openUrl(std::string const& url)
{
    // The address may hold a token: it is not logged.
    if (!osapi::isWebUrl(url)) {
        logger().error("Refused to open an address that is not an http or https address");
        return;
    }
    // The web-address check comes before the opener check, so a refused address is logged even
    // when there is no opener.
    if (!services_.urlOpener)
        return;
    if (const auto error = services_.urlOpener->openUrl(url))
        logger().error("Cannot open the address: {}", error.message());
}

void DialogsView::setDelegateForSystray()
{
    // Replacing the tray view's delegate fails the assertion; it is set all the same.
    if (view_.hasDelegate()) {
        BOOST_ASSERT_MSG(false, "Don't replace delegate");
        view_.setDelegate(nullptr);
    }
    view_.setDelegate(getDelegate());
}

void DialogsView::getUninstallConfirmDialog(Confirmation&& answer)
{
    // The product name fills in both the title and the text.
    const auto product = QString::fromLatin1(kProductName);
    getConfirmDialog(localization_->getLocMessage(msg::kUninstallTitle, product).toStdWString(),
                     localization_->getLocMessage(msg::kUninstallText, product).toStdWString(), std::move(answer));
}

void DialogsView::getConfirmDialog(std::wstring const& title, std::wstring const& text, Confirmation&& answer)
{
    appDelegate().showConfirmDialog(QString::fromStdWString(title), QString::fromStdWString(text),
                                    [answer = std::move(answer)](bool confirmed) {
                                        if (answer)
                                            answer(confirmed);
                                    });
}

void DialogsView::getPermissionRequestDialog()
{
    // Each request creates a new permission window and destroys any earlier one.
    permissionWindow_ = std::make_unique<ZRPermissionWindowController>(
        "ZRPermissionWindowController", ZRPermissionWindowController::Texts::fromLocalization(*localization_));
    permissionWindow_->showWindow();
}

void DialogsView::allPermissionGranted()
{
    // Before the first permission request there is no window, and these updates are dropped.
    if (permissionWindow_)
        permissionWindow_->allPermissionGranted();
}

void DialogsView::permissionGranted(ipc::PermissionsGranted::PermissionType type)
{
    // The permission type is passed as its int value and marked as granted.
    if (permissionWindow_)
        permissionWindow_->updatePermissionView(static_cast<int>(type), true);
}

void DialogsView::showAbout()
{
    // A network diagnostic is started, when a delegate is set, before the About window is shown.
    if (auto* delegate = getDelegate())
        delegate->onStartNetworkDiagnostic();
    view_.showAbout(params_.companyId, UnattendedUiParams::environmentName(params_.env), params_.deviceId);
}

} // namespace corvale::unattended
