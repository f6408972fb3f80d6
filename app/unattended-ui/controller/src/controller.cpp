/*
 * Turns each message from the parent into a call on the window provider, and each customer action
 * in the windows into a message sent through the application delegate. The constructor makes the
 * controller the provider's view delegate and hands it on to the status item. The destructor
 * clears that delegate again, so the provider must outlive the controller. Incoming messages are
 * tried against known types one after another; the first match wins and any other message does
 * nothing. The only state kept here is the link built from the last accepted touch-service
 * message, which the create-ticket action opens.
 */
#include "unattended-ui-controller/controller.h"

#include <variant>

#include "common/util/assertion.h"
#include "unattended-ui-controller/device_link.h"

namespace corvale::unattended {

namespace {

namespace ipc = interprocess::ipcmessages;
using interprocess::networkchecker::issueName;
using interprocess::networkchecker::severityName;

} // namespace

// The object returned is always a Controller, so a caller may cast to it to reach the
// IViewDelegate methods, as the tests do.
std::unique_ptr<IController> IController::create(IUnattendedUiProvider& provider)
{
    return std::make_unique<Controller>(provider);
}

// The order matters: setDelegateForSystray hands on whatever view delegate the provider holds, so
// it must come after setDelegate(this), or the status item would get the earlier delegate.
Controller::Controller(IUnattendedUiProvider& provider) : provider_(provider)
{
    provider_.setDelegate(this);
    provider_.setDelegateForSystray();
}

// Clearing the delegate keeps later window actions from reaching a destroyed controller; the
// provider must still be alive at this point.
Controller::~Controller()
{
    provider_.setDelegate(nullptr);
}

// Wraps any message type in an IpcMessage for the application delegate; with no delegate set the
// message is dropped without a trace, so actions before setDelegate send nothing.
template <class Message>
void Controller::send(Message const& message)
{
    if (auto* delegate = getDelegate())
        delegate->onControllerRequestIpcMessage(ipc::IpcMessage(message));
}

// get<T>() yields null for every type but the message's own, so at most one branch runs; a message
// of no listed type, including an unparsable envelope, has no effect. Returns true in every case,
// so a caller cannot tell handled from ignored.
bool Controller::dispatchIpcMessage(ipc::IpcMessage const& message)
{
    logger_.trace("DispatchIpcMessage()");
    if (auto const* changed = message.get<ipc::ConnectionStateChanged>()) {
        // States are mapped by name, not by value: the message numbers Disconnected and
        // Interrupted the other way round from the provider's enum, so a cast would show the wrong
        // status. A value outside the three cases makes no call.
        switch (changed->state) {
        case ipc::ConnectionStateChanged::State::Connected:
            provider_.connectionChanged(IUnattendedUiProvider::Connected, changed->deviceId);
            break;
        case ipc::ConnectionStateChanged::State::Disconnected:
            provider_.connectionChanged(IUnattendedUiProvider::Disconnected, changed->deviceId);
            break;
        case ipc::ConnectionStateChanged::State::Interrupted:
            provider_.connectionChanged(IUnattendedUiProvider::Interrupted, changed->deviceId);
            break;
        }
    } else if (auto const* result = message.get<ipc::NetworkDiagnosticTestResult>()) {
        // The issue and severity are logged by name; the provider gets the whole result unchanged.
        logger_.info("NetworkDiagnosticTestResult[{}, {}, {}] received", result->testName, issueName(result->issue),
                     severityName(result->severity));
        provider_.networkStateChanged(*result);
    } else if (auto const* version = message.get<ipc::NewVersionAvailable>()) {
        provider_.newVersionAvailable(version->newVersion);
    } else if (message.get<ipc::QuitRequest>()) {
        // Takes the same path as the menu's quit entry, whatever the request's members say.
        onQuitRequest();
    } else if (message.get<ipc::AutologonCredentialsStored>()) {
        provider_.logonCredentialsStored();
    } else if (message.get<ipc::AutologonCredentialsStoreFailed>()) {
        provider_.logonCredentialsStoreFailed();
    } else if (message.get<ipc::AutologonCredentialsRevoked>()) {
        provider_.logonCredentialsRevoked();
    } else if (message.get<ipc::AutologonCredentialsRevokeFailed>()) {
        provider_.logonCredentialsRevokeFailed();
    } else if (auto const* session = message.get<ipc::SessionStateChanged>()) {
        provider_.sessionStateChanged(session->sessionIsRunning);
    } else if (auto const* download = message.get<ipc::AppletDownloadStatus>()) {
        // Only statuses 0 to 2 reach the window; any other, such as 3, raises the assertion
        // instead and shows nothing.
        if (static_cast<std::int32_t>(download->status) >= 0 && static_cast<std::int32_t>(download->status) <= 2)
            provider_.showAppletDownloadMessage(download->status);
        else
            BOOST_ASSERT_MSG(false, "AppletDownloadStatus: not every case is handled.");
    } else if (auto const* proxy = message.get<ipc::ProxyPasswordRequest>()) {
        logger_.info("Proxy authentication dialog is necessary");
        // Without a delegate the answer could not be sent, so no dialog is opened at all.
        if (hasDelegate()) {
            // The callback captures this, so it must not run after the controller is gone.
            provider_.getProxyCredentialsDialog(
                proxy->description, [this](bool cancelled, std::wstring const& username, std::wstring const& password) {
                    ipc::ProxyPasswordResponse response;
                    response.cancelled = false; // the agent takes empty credentials as the cancel
                    // On a cancel both fields stay empty, even when text was typed; the agent
                    // recognises the cancel from that alone.
                    if (!cancelled) {
                        response.username.sensitive = username;
                        response.password.sensitive = password;
                    }
                    send(response);
                });
        }
    } else if (auto const* granted = message.get<ipc::PermissionsGranted>()) {
        provider_.permissionGranted(granted->permissionType);
    } else if (message.get<ipc::AllPermissionsGranted>()) {
        provider_.allPermissionGranted();
    } else if (message.get<ipc::PermissionsMissing>()) {
        provider_.getPermissionRequestDialog();
    } else if (message.get<ipc::PublicKeyAndCompanyIdMismatch>()) {
        provider_.publicKeyAndCompanyIdMismatch();
        // The reply goes out as soon as the window is asked for, without waiting for the customer.
        send(ipc::PublicKeyAndCompanyIdMismatchResponse{});
    } else if (message.get<ipc::DeviceManagementNotAvailable>()) {
        provider_.deviceManagementNotAvailable();
        send(ipc::DeviceManagementNotAvailableResponse{});
    } else if (auto const* sslError = message.get<ipc::ProvisioningSslError>()) {
        provider_.provisioningSslError(sslError->errorDetails);
    } else if (auto const* collected = message.get<ipc::SupportFilesCollected>()) {
        provider_.showInFileBrowser(collected->path);
    } else if (auto const* touch = message.get<ipc::DeviceTouchServiceAvailable>()) {
        deviceTouchServiceAvailable(*touch);
    }
    return true;
}

void Controller::deviceTouchServiceAvailable(ipc::DeviceTouchServiceAvailable const& message)
{
    // Either empty field stops here before any link is built, and a link stored earlier stays in
    // place.
    if (message.url.empty() || message.token.sensitive.empty()) {
        logger_.warning("Touch Service URL or token is empty");
        return;
    }
    // The link holds the token: it is never logged.
    const auto link = makeDeviceLink(message.url, message.token.sensitive);
    // A failed build keeps the previously stored link and leaves the create-ticket entry as it
    // was.
    if (auto const* error = std::get_if<DeviceLinkError>(&link)) {
        if (error->step == DeviceLinkError::Step::Parse)
            logger_.error("Failed to parse touch service URL: {}", error->message);
        else
            logger_.error("Failed to set touch service URL parameters: {}", error->message);
        return;
    }
    // Each accepted message replaces the stored link and enables the entry again, even if it
    // already was.
    deviceTouchUrl_ = std::get<std::string>(link);
    provider_.enableCreateTicket(true);
}

void Controller::onViewStoreAutologonCredentials(std::wstring const& username, std::wstring const& password)
{
    send(ipc::StoreAutologonCredentials(username, password));
}

void Controller::onViewRevokeAutologonCredentials()
{
    send(ipc::RevokeAutologonCredentials{});
}

void Controller::onViewJoinSession(std::string const& pinCode)
{
    ipc::CustomerJoinSessionRequest request;
    request.pinCode.sensitive = pinCode;
    send(request);
}

void Controller::onViewUninstall()
{
    // Without a delegate a confirmation would lead nowhere, so no dialog is shown.
    if (!hasDelegate())
        return;
    // Nothing is sent unless the customer confirms; like the proxy callback, this one captures
    // this.
    provider_.getUninstallConfirmDialog([this](bool confirmed) {
        if (!confirmed)
            return;
        logger_.info("Uninstall requested in Unattended UI");
        send(ipc::CustomerUninstallRequest{});
    });
}

void Controller::onViewAbout()
{
    // The About window is also tied to having a delegate, although showing it sends nothing.
    if (hasDelegate())
        provider_.showAbout();
}

void Controller::onViewCollectFiles(std::string const& targetDir)
{
    send(ipc::CollectSupportFiles{targetDir});
}

void Controller::onViewCreateTicket()
{
    // Without a delegate nothing opens, even if a link is stored.
    if (!hasDelegate())
        return;
    logger_.info("onViewCreateTicket");
    // Opens the stored link unchanged; before any accepted touch-service message there is none,
    // and only an error is logged.
    if (deviceTouchUrl_)
        provider_.openUrl(*deviceTouchUrl_);
    else
        logger_.error("Device touch URL is not available");
}

void Controller::onStartNetworkDiagnostic()
{
    send(ipc::NetworkDiagnosticStartCommand{});
}

void Controller::onQuitRequest()
{
    logger_.info("OnQuitRequest()");
    // Without a delegate the request is only logged.
    if (auto* delegate = getDelegate())
        delegate->onControllerRequestQuit();
}

} // namespace corvale::unattended
