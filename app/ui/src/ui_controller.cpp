/*
 * Turns IPC messages from other applications into calls on the applet view, and sends the user's
 * answers back. It registers as an observer of the IPC controller and decodes each JSON string
 * into an envelope. It then takes the single branch that matches the message type. Permission and
 * credential requests open dialogs whose callbacks send a response to the sending application.
 * Chat, system, file-transfer and connection-state messages update the chat window's message
 * container. The seen message lists, the last shown system message and the last connection state
 * are kept across calls and drive duplicate and no-change filtering.
 */
#include "ui/ui_controller.h"

#include <algorithm>

#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"
#include "privileges/lock_workstation.h"
#include "ui/applet_ui_provider.h"

namespace corvale::ui {

namespace {

namespace ipc = interprocess::ipcmessages;
using common::ApplicationType;

// The name a notice's kind is compared by.
std::string kindName(common::SystemMessage kind)
{
    // Entry i is the name for the kind whose integer value is i, so this array must stay in the
    // same order as the kind values.
    static const char* const names[] = {"None",
                                        "Disconnected",
                                        "Reconnecting",
                                        "RemoteControlConnected",
                                        "RemoteViewConnected",
                                        "SessionRecording",
                                        "SessionRecordingStopped",
                                        "SessionScreenSharingPaused",
                                        "SessionScreenSharingResumed",
                                        "SessionTransferred",
                                        "EndUserInputEnabled",
                                        "EndUserInputDisabled"};
    const auto index = static_cast<std::int32_t>(kind);
    // Values below 0 or from 12 up share the fallback name, so any two such kinds give equal
    // comparison keys.
    return index >= 0 && index < static_cast<std::int32_t>(std::size(names)) ? names[index]
                                                                             : "Unknown System Message";
}

// A repeated notice is one with the same comparison key.
std::string comparisonKey(ipc::SystemMessage const& message)
{
    // Arguments are appended with no separator; for example, Disconnected with args {"x","5"}
    // gives "Disconnectedx5".
    std::string key = kindName(message.message);
    for (auto const& arg : message.args)
        key += arg;
    return key;
}

// Chat text starting with this prefix, trailing space included, is recorded but not shown.
constexpr char kDiagPrefix[] = "/diag ";

} // namespace

// Observing starts at once, so messages can arrive as soon as construction finishes; the
// destructor's removeObserver ends it.
UiController::UiController(IAppletUiProvider& view, interprocess::IIpcController& ipcController,
                           std::unique_ptr<common::ITaskQueue> queue, std::unique_ptr<common::ILogger> logger)
    : view_(view),
      ipcController_(ipcController),
      logger_(std::move(logger)),
      queue_(std::move(queue))
{
    ipcController_.addObserver(this);
}

UiController::~UiController()
{
    ipcController_.removeObserver(this);
}

// Every outgoing message is wrapped in an IpcMessage envelope and serialised before being
// addressed to the target application.
template <class Message>
void UiController::send(ApplicationType to, Message message)
{
    ipcController_.send(to, ipc::IpcMessage(message).ToString());
}

void UiController::onIpcClientConnected(std::string const&) {}

// The envelope is decoded once and each get<T>() is tested in turn, so the first matching type
// wins; envelopes matching no branch are dropped silently.
void UiController::onIpcClientMessageReceived(ApplicationType const& from, std::string const& json)
{
    const auto envelope = ipc::IpcMessage::FromString(json);
    if (auto const* request = envelope.get<ipc::ProxyPasswordRequest>()) {
        // The two empty values leave the username and password unfilled, and the request's
        // description goes in the proxy-URL slot; the callback returns the answer to `from` and
        // echoes the request's own from field.
        view_.showProxyCredentialsDialog(
            {}, {}, request->description,
            [this, from, origin = request->from](bool cancelled, std::wstring const& user, std::wstring const& password) {
                ipc::ProxyPasswordResponse response;
                response.from = origin;
                response.cancelled = cancelled;
                // A cancelled response carries empty username and password fields.
                if (!cancelled) {
                    response.username.sensitive = user;
                    response.password.sensitive = password;
                }
                send(from, response);
            });
    } else if (envelope.get<ipc::UnattendedPermissionRequest>()) {
        // The response field is the negation of the user's choice: granting gives
        // UnattendedPermissionResponse{false}. The remote-control and file-browser responses below
        // do the same.
        view_.showUnattendedPermissionDialog(
            [this, from](bool granted) { send(from, ipc::UnattendedPermissionResponse{!granted}); });
    } else if (auto const* request = envelope.get<ipc::RemoteControlPermissionRequest>()) {
        view_.showRemoteControlPermissionDialog(request->agentName, [this, from](bool granted, bool timedOut) {
            send(from, ipc::RemoteControlPermissionResponse{!granted, timedOut});
        });
    } else if (envelope.get<ipc::RemoteControlHidePermissionRequest>()) {
        // Closes a pending remote-control dialog; its callback is not invoked here, so no response
        // is sent.
        view_.hideRemoteControlPermissionDialog();
    } else if (auto const* request = envelope.get<ipc::OpenUrlRequest>()) {
        view_.openUrl(request->url);
    } else if (envelope.get<ipc::FileBrowserPermissionRequest>()) {
        view_.showFileBrowserPermissionDialog(
            [this, from](bool granted) { send(from, ipc::FileBrowserPermissionResponse{!granted}); });
    } else if (auto const* message = envelope.get<ipc::ChatMessage>()) {
        onChatMessage(*message);
    } else if (auto const* message = envelope.get<ipc::SystemMessage>()) {
        onSystemMessage(*message);
    } else if (auto const* item = envelope.get<ipc::FileTransferItem>()) {
        onFileTransferItem(*item);
    } else if (auto const* state = envelope.get<ipc::AttendedConnectionState>()) {
        onConnectionState(*state);
    } else if (envelope.get<ipc::LockWorkstationRequest>()) {
        logger_->info("Locking workstation");
        // The lock result is reported back to the requesting application.
        send(from, ipc::LockWorkstationResponse{common::util::lockWorkstation()});
    } else if (auto const* visibility = envelope.get<ipc::ToggleUiVisibility>()) {
        logger_->info("Toggle UI visibility to state: %s", visibility->UiVisibility ? "Show" : "Hide");
        // true shows the chat window and false hides it.
        view_.getChatWindow()->setWindowStatus(visibility->UiVisibility);
    } else if (auto const* granted = envelope.get<ipc::PermissionsGranted>()) {
        view_.PermissionGranted(granted->permissionType);
    } else if (envelope.get<ipc::AllPermissionsGranted>()) {
        view_.AllPermissionsGranted();
    } else if (envelope.get<ipc::PermissionsMissing>()) {
        view_.PermissionsMissing();
    }
}

void UiController::onChatMessage(ipc::ChatMessage const& message)
{
    // Matching is by messageId against every message accepted so far, so a resent id is ignored
    // even long after.
    if (std::any_of(chatMessages_.begin(), chatMessages_.end(),
                    [&](auto const& seen) { return seen.messageId == message.messageId; }))
        return;
    // The message is recorded before the prefix test, so a repeated diagnostic id is also dropped.
    chatMessages_.push_back(message);
    if (message.message.sensitive.rfind(kDiagPrefix, 0) == 0)
        return;
    view_.getChatWindow()->getMessageContainer()->addMessage(message.sender, message.message.sensitive,
                                                             message.ownMessage, message.time, message.history);
}

void UiController::onSystemMessage(ipc::SystemMessage const& message)
{
    // Two filters apply: an id seen before is dropped, and a new id whose key equals the last
    // shown notice is recorded but not shown.
    if (std::any_of(systemMessages_.begin(), systemMessages_.end(),
                    [&](auto const& seen) { return seen.messageId == message.messageId; }))
        return;
    systemMessages_.push_back(message);
    // Example: Reconnecting, Reconnecting with a new id, Disconnected, Reconnecting shows the
    // first, third and fourth; lastSystemMessage_ changes only when a notice is shown.
    if (lastSystemMessage_ && comparisonKey(*lastSystemMessage_) == comparisonKey(message))
        return;
    lastSystemMessage_ = message;
    view_.getChatWindow()->getMessageContainer()->addSystemMessage(message.type, message.message, message.time,
                                                                   message.args);
}

void UiController::onFileTransferItem(ipc::FileTransferItem const& item)
{
    auto* container = view_.getChatWindow()->getMessageContainer();
    auto const& info = item.info;
    // Only New uses item.history; statuses not listed here are ignored.
    switch (info.status) {
    case common::FileTransferStatus::New:
        container->addFile(info, item.history);
        break;
    case common::FileTransferStatus::InProgress:
        container->updateFileProgress(info.guid, info.progress);
        break;
    case common::FileTransferStatus::Cancelled:
        container->fileTransferCancelled(info.guid, info.cancelledBy);
        break;
    case common::FileTransferStatus::Failed:
        container->fileTransferFailed(info.guid);
        break;
    case common::FileTransferStatus::Finished:
        container->fileTransferFinished(info.guid);
        break;
    default:
        break;
    }
}

void UiController::onConnectionState(ipc::AttendedConnectionState const& state)
{
    // Repeats of the current state do nothing. Any other state is stored, but only Reconnecting
    // and Connected change the window.
    if (state.connectionState == connectionState_)
        return;
    logger_->debug("Attended connection state changed...");
    connectionState_ = state.connectionState;
    if (state.connectionState == ipc::AttendedConnectionState::ConnectionState::Reconnecting)
        view_.getChatWindow()->reconnecting();
    else if (state.connectionState == ipc::AttendedConnectionState::ConnectionState::Connected)
        view_.getChatWindow()->connected();
}

} // namespace corvale::ui
