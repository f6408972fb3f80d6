/*
 * Implements the applet UI over Qt by forwarding each call to a main window controller made by the
 * app delegate. Strings are converted to QString, and callbacks are wrapped to convert their
 * arguments back to std strings. The constructor only queues setUpWindows on context_. Until that
 * runs, window_ is null: dialogs, updates and handler setters are dropped, and dialog callbacks
 * are never invoked. The constructed handler is the hook that fires once the window exists. URLs
 * pass through a web-only check before the URL opener sees them.
 */
#include "ui/view.h"

#include <QMetaObject>
#include <QStringList>
#include <QWidget>

#include "common-ui/window_controller.h"
#include "common/logging/ilogger.h"
#include "osapi/url_opener.h"
#include "ui/app_delegate.h"
#include "ui/voip_dialog_adapter.h"

namespace corvale::ui {

namespace {

namespace ipc = interprocess::ipcmessages;

// QString::fromStdString reads the bytes as UTF-8.
QString fromUtf8(std::string const& text)
{
    return QString::fromStdString(text);
}

} // namespace

// The scheduler is unused, and no URL opener is passed, so the constructor builds one from system
// settings.
std::unique_ptr<IAppletUiProvider> CocoaAppletUiProvider::create(std::wstring const& locale,
                                                                 common::ITaskScheduler& /*scheduler*/,
                                                                 UiParams params)
{
    return std::make_unique<View>(locale, params, ZRAppDelegate::shared());
}

// A null urlOpener is replaced with one created from the system's URL opener settings.
View::View(std::wstring locale, UiParams params, ZRAppDelegate& delegate, std::unique_ptr<osapi::IUrlOpener> urlOpener)
    : delegate_(delegate),
      locale_(std::move(locale)),
      params_(params),
      urlOpener_(urlOpener ? std::move(urlOpener) : osapi::createUrlOpener(osapi::UrlOpenerSettings::fromSystem())),
      logger_(std::make_unique<common::FmtLogger>("View"))
{
    // The queued connection defers window creation to the event loop of context_'s thread, so
    // nothing is created before that loop runs.
    QMetaObject::invokeMethod(&context_, [this] { setUpWindows(); }, Qt::QueuedConnection);
}

// The delegate's main window controller is destroyed first, then this View's reference is released
// and the handler cleared.
View::~View()
{
    delegate_.destroyMainWindowController();
    window_.reset();
    constructedHandler_ = nullptr;
}

void View::setUpWindows()
{
    // The second argument is the inverse of chatEnabled, so disabling chat passes true.
    window_ = delegate_.createMainWindowController(QString::fromStdWString(locale_), !params_.chatEnabled);
    if (window_) {
        window_->showSecondaryLogoWithShow(params_.showSecondaryLogo);
        window_->setCloseRequestWithCallback([this] { onCloseRequest(UiCloseType::CustomerClose); });
        if (params_.chatMessageSendingDisabled)
            window_->disableChatMessageSending();
    }
    // The handler runs after the main window is configured but before callDialog_ is created, so
    // it cannot rely on the VoIP window.
    if (constructedHandler_)
        constructedHandler_();
    callDialog_ = delegate_.createVoIpWindowController();
}

// Only setUpWindows invokes the handler, so setting it after windows are set up means it never
// runs.
void View::setConstructedHandler(std::function<void()> handler)
{
    constructedHandler_ = std::move(handler);
}

void View::setApplicationCloser(Closeable* closer)
{
    // If closer does not implement IUiApplication, application_ becomes null and close requests
    // are ignored.
    application_ = dynamic_cast<IUiApplication*>(closer);
}

void View::setTitle(std::string const& title)
{
    // The title is converted now and captured by value; the window is touched on the queue, so
    // this may be called before setUpWindows.
    QMetaObject::invokeMethod(
        &context_,
        [this, title = fromUtf8(title)] {
            if (window_)
                window_->setTitleWithTitle(title);
        },
        Qt::QueuedConnection);
}

void View::showProxyCredentialsDialog(std::wstring const& username, std::wstring const& password,
                                      std::string const& proxyUrl, ProxyCredentialsHandler handler)
{
    // With no window the handler is never called, so the requester gets no response.
    if (!window_)
        return;
    window_->showProxyCredentialsDialogWithProxyUrl(
        fromUtf8(proxyUrl), QString::fromStdWString(username), QString::fromStdWString(password),
        [handler = std::move(handler)](bool flag, QString user, QString secret) {
            handler(flag, user.toStdWString(), secret.toStdWString());
        });
}

void View::showUnattendedPermissionDialog(BoolHandler handler)
{
    if (window_)
        window_->showUnattendedPermissionWithCallback(std::move(handler));
}

void View::showRemoteControlPermissionDialog(std::string const& agentName, RemoteControlHandler handler)
{
    if (window_)
        window_->showRemoteControlPermissionWithAgentName(fromUtf8(agentName), std::move(handler));
}

void View::hideRemoteControlPermissionDialog()
{
    if (window_)
        window_->hideRemoteControlPermission();
}

void View::showFileBrowserPermissionDialog(BoolHandler handler)
{
    if (window_)
        window_->showFileBrowserPermissionWithCallback(std::move(handler));
}

// The end-session and join-session handlers are never invoked.
void View::showEndSessionConfirmationDialog(BoolHandler) {}

void View::showJoinSessionDialog(JoinSessionHandler) {}

void View::openUrl(std::string const& url)
{
    // Addresses come from the technician: local files, network shares and
    // other programs' schemes are not opened.
    if (!osapi::isWebUrl(url)) {
        logger_->warning("Refused to open an address that is not http or https.");
        return;
    }
    // A true error result means the open failed; it is only logged.
    if (const auto error = urlOpener_->openUrl(url))
        logger_->warning("The web address could not be opened: {}", error.message());
}

void View::sharedScreenChanged(ipc::DisplayChanged const& display)
{
    if (!window_)
        return;
    // Technician started or customer ended marks sharing paused, technician ended or customer
    // started marks it running, and other states change nothing.
    switch (display.state) {
    case ipc::ScreenShare::State::TechnicianStarted:
    case ipc::ScreenShare::State::CustomerEnded:
        window_->setScreenSharingStatusWithIsPaused(true);
        break;
    case ipc::ScreenShare::State::TechnicianEnded:
    case ipc::ScreenShare::State::CustomerStarted:
        window_->setScreenSharingStatusWithIsPaused(false);
        break;
    default:
        break;
    }
}

void View::forcePauseCustomerScreenSharing()
{
    if (window_)
        window_->forcePauseCustomerScreenSharing();
}

void View::setPauseButtonStatus(bool enabled)
{
    if (window_)
        window_->setPauseButtonStatusWithEnabled(enabled);
}

void View::setFileSendingEnabled(bool enabled)
{
    if (window_)
        window_->setFileSendingEnabledWithEnabled(enabled);
}

void View::AllPermissionsGranted()
{
    // Permission-requester mode is off when all are granted and on when some are missing; the
    // delegate is notified even with no window.
    if (window_)
        window_->setStatusWithPermissionRequesterMode(false);
    delegate_.allPermissionGranted();
}

void View::PermissionsMissing()
{
    if (window_)
        window_->setStatusWithPermissionRequesterMode(true);
    delegate_.createPermissionRequesterController();
}

void View::PermissionGranted(ipc::PermissionsGranted::PermissionType type)
{
    // The delegate receives the permission type's integer value.
    delegate_.permissionGranted(static_cast<std::int32_t>(type));
}

void View::onRebooting()
{
    // During a reboot the window's confirmation dialog is suppressed.
    if (window_)
        window_->suppressConfirmationDialog();
}

void View::onCloseRequest(UiCloseType type)
{
    if (application_)
        application_->closeRequest(type);
}

void View::setWindowStatus(bool visible)
{
    if (!window_)
        return;
    // Showing uses the window contract; hiding works only when window_ is a WindowController with
    // a live window, otherwise false does nothing.
    if (visible) {
        window_->showWindow();
        return;
    }
    // The contract can only show the window; hiding takes it off the screen.
    if (auto* controller = dynamic_cast<WindowController*>(window_.get()); controller && controller->window())
        controller->window()->hide();
}

void View::reconnecting()
{
    if (window_)
        window_->reconnecting();
}

void View::connected()
{
    if (window_)
        window_->connected();
}

void View::setSendMessageHandler(std::function<void(std::string const&)> handler)
{
    // The QString arrives as UTF-8 text through toStdString.
    if (window_)
        window_->setSendMessageHandlerWithCallback(
            [handler = std::move(handler)](QString text) { handler(text.toStdString()); });
}

void View::setFileSendRequestHandler(std::function<void(std::string const&)> handler)
{
    if (window_)
        window_->setFileSendRequestHandlerWithCallback(
            [handler = std::move(handler)](QString path) { handler(path.toStdString()); });
}

void View::setPauseSessionHandler(std::function<void(bool)> handler)
{
    if (window_)
        window_->setPauseSessionHandlerWithCallback(std::move(handler));
}

// The history flag does not change how a message is shown.
void View::addMessage(std::string const& sender, std::string const& message, bool own, std::int64_t timestamp,
                      bool /*history*/)
{
    if (window_)
        window_->addMessageWithMessage(fromUtf8(message), fromUtf8(sender), own, timestamp);
}

void View::addSystemMessage(common::SystemMessageType type, common::SystemMessage message, std::int64_t timestamp,
                            std::vector<std::string> const& args)
{
    if (!window_)
        return;
    QStringList texts;
    for (auto const& arg : args)
        texts.append(fromUtf8(arg));
    // Both enums reach the window as their integer values, and each argument as a QString in the
    // same order.
    window_->addSystemMessageWithType(static_cast<int>(type), static_cast<int>(message), timestamp, texts);
}

void View::addFile(common::FileTransferInfo const& info, bool /*history*/)
{
    if (window_)
        window_->addFileWithSender(fromUtf8(info.sender), fromUtf8(info.guid), fromUtf8(info.path), info.time,
                                   info.size);
}

// UiController passes the transfer's progress field here as bytesSent.
void View::updateFileProgress(std::string const& guid, std::int64_t bytesSent)
{
    if (window_)
        window_->updateFileProgressWithFileGuid(fromUtf8(guid), bytesSent);
}

void View::fileTransferFinished(std::string const& guid)
{
    if (window_)
        window_->fileTransferFinishedWithFileGuid(fromUtf8(guid));
}

void View::fileTransferFailed(std::string const& guid)
{
    if (window_)
        window_->fileTransferFailedWithFileGuid(fromUtf8(guid));
}

void View::fileTransferCancelled(std::string const& guid, std::string const& cancelledBy)
{
    if (window_)
        window_->fileTransferCancelledWithFileGuid(fromUtf8(guid), fromUtf8(cancelledBy));
}

void View::setCancelFileSendHandler(std::function<void(std::string const&)> handler)
{
    if (window_)
        window_->setCancelFileTransferHandlerWithCallback(
            [handler = std::move(handler)](QString guid) { handler(guid.toStdString()); });
}

void View::setDownloadFileHandler(std::function<void(std::string const&, std::string const&)> handler)
{
    if (window_)
        window_->setDownloadFileHandlerWithCallback(
            [handler = std::move(handler)](QString guid, QString path) { handler(guid.toStdString(), path.toStdString()); });
}

} // namespace corvale::ui
