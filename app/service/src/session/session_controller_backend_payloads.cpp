// What the controller does with the backend's payloads beyond the heartbeat
// and the connection settings: the answer to the join (features, and the
// session events missed while away, replayed in a condensed form), a
// rejected join, media signalling, reboot and website requests, and the
// technician's file browser. Session events and customer commands are read
// in their own files.
//
// Everything runs inside the reader's task: pointers into the message are
// valid until it returns, so nothing read here outlives it.

#include <algorithm>
#include <set>

#include <protocol/schema/backend_channel_generated.h>

#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/tags.h"
#include "protocol-composer/message_composer.h"
#include "protocol/backend_messages.h"
#include "protocol_text.h"
#include "service-runtime/settings/build_settings.h"
#include "service/filemanager/ifile_manager.h"
#include "service/session/session_controller.h"
#include "service/session/session_params.h"

namespace corvale::service {

namespace mc = messagecomposer;
namespace btoa = KinloProtocol::Channels::BackendToApplet;
namespace SessionEvents = KinloProtocol::Session::SessionEvents;
namespace RemoteAccessEvents = KinloProtocol::Session::RemoteAccessEvents;
namespace FileBrowserCommands = KinloProtocol::FileTransfer::FileBrowserCommands;

namespace {

const char* sessionEventName(SessionEvents::SessionEvent type)
{
    const char* name = SessionEvents::EnumNameSessionEvent(type);
    return *name != '\0' ? name : "Unknown";
}

} // namespace

// Routes each payload kind to its handler while the message is still alive. Media, reboot and
// website bodies are checked for null here and skipped if absent. The other handlers receive the
// body pointer as it is.
void SessionController::onBackendPayload(btoa::Message const& message)
{
    switch (message.payload_type()) {
    case btoa::Payload_ConnectToSessionAccepted:
        // The acceptance is recorded with the program version before the features and missed
        // events are handled.
        metrics_->addRecord(std::move(common::metrics::Record(common::metrics::Tag::Health::SessionConnectAccepted)
                                          .add("version", std::string(common::util::programVersion()))));
        onConnectToSessionAccepted(message.payload_as_ConnectToSessionAccepted());
        break;
    case btoa::Payload_ConnectToSessionRejected:
        onConnectToSessionRejected();
        break;
    case btoa::Payload_KinloProtocol_Session_SessionEvents_SessionEventPayload:
        onSessionEventReceived(message.payload_as_KinloProtocol_Session_SessionEvents_SessionEventPayload(), false);
        break;
    case btoa::Payload_MediaMessage:
        if (auto const* media = message.payload_as_MediaMessage())
            queueEvent(Event::ReceiveMediaMessage, textOf(media->message()));
        break;
    case btoa::Payload_RebootRequest:
        if (auto const* reboot = message.payload_as_RebootRequest()) {
            // A reboot mode the protocol helper cannot read gives an empty optional, and the
            // request is dropped without a log. A readable mode is converted with static_cast, so
            // the protocol's numeric values must match common::reboot::RebootMode.
            if (const auto mode = protocol::readRebootMode(*reboot))
                onRebootRequestRecieved(static_cast<common::reboot::RebootMode>(*mode));
        }
        break;
    case btoa::Payload_KinloProtocol_Customer_CustomerCommands_CustomerCommandPayload:
        onCustomerCommandReceived(message.payload_as_KinloProtocol_Customer_CustomerCommands_CustomerCommandPayload());
        break;
    case btoa::Payload_OpenWebsite:
        if (auto const* website = message.payload_as_OpenWebsite())
            notifyObservers(&ISessionControllerClient::onSessionControllerOpenWebsite, textOf(website->browser()),
                            textOf(website->url()));
        break;
    case btoa::Payload_KinloProtocol_FileTransfer_FileBrowserCommands_FileBrowserCommandPayload:
        onFileBrowserCommandReceived(
            message.payload_as_KinloProtocol_FileTransfer_FileBrowserCommands_FileBrowserCommandPayload());
        break;
    default: // pending, or nothing the controller knows
        break;
    }
}

// ---- the join's answer ----

void SessionController::onConnectToSessionRejected()
{
    // A rejected join closes the session window for good, without an uninstall. The metric is
    // recorded and the Ended event queued only after that.
    interprocess::ipcmessages::QuitRequest quit;
    quit.finalQuit = true;
    quit.uninstallNecessary = false;
    sendToSessionWindow(quit);
    metrics_->addRecord(common::metrics::Record(common::metrics::Tag::Health::SessionConnectRejected));
    // As if the technician had ended the session.
    queueEvent(Event::Ended, SessionEvents::EndReason_TechnicianEndedTheSession);
}

// Observers first learn the offered features. Then the missed events are replayed to bring the
// state up to date. Last, the same list is walked again to produce the chat lines and system
// messages.
void SessionController::onConnectToSessionAccepted(ConnectToSessionAccepted const* accepted)
{
    logger_->trace("onConnectToSessionAccepted");
    if (accepted == nullptr)
        return;

    // A set drops duplicate feature values. Wire values are cast to Feature unchecked. When the
    // features vector is absent, observers get an empty set.
    std::set<ISessionControllerClient::Feature> features;
    if (auto const* offered = accepted->features())
        for (const auto feature : *offered)
            features.insert(static_cast<ISessionControllerClient::Feature>(feature));
    notifyObservers(&ISessionControllerClient::onSessionControllerSessionAccepted, features);

    auto const* missed = accepted->missedEvents();
    if (missed == nullptr)
        return;

    // What the session went through while the service was away, condensed:
    // every pick-up, transfer, recording change and customer event; only the
    // last hold, return and clipboard toggle; only the last start or end of
    // remote access per side, counted from the last event this service saw.
    const std::string lastId = sessionParams_.GetLastEventId();
    // found turns true at the event whose id matches the stored last id. Remote-access events
    // before it or at it are ignored. For example, with ids A, B, C, D and last id B: a start at A
    // is skipped, B is passed over, and a technician start at C is replaced by a technician end at
    // D, so only D is replayed. If no id matches, no remote-access event is replayed at all.
    bool found = false;
    // Ends as the id of the list's last event, replayed or not. That id is stored as the new last
    // event id.
    std::string currentId;
    std::vector<SessionEventPayload const*> replay;
    SessionEventPayload const* clipboardToggle = nullptr;
    SessionEventPayload const* hold = nullptr;
    SessionEventPayload const* returnFromHold = nullptr;
    SessionEventPayload const* customerAccess = nullptr;
    SessionEventPayload const* technicianAccess = nullptr;

    for (auto const* event : *missed) {
        const auto type = event->event_type();
        currentId = textOf(event->id());
        logger_->trace("missed session event: '%s', id: '%s'", sessionEventName(type), currentId.c_str());
        // Only a remote-access event is skipped at the matching id. Any other kind with that id
        // still goes through the switch and may be replayed again.
        if (currentId == lastId) {
            found = true;
            // Already seen: the access it reports is in force here.
            if (type == SessionEvents::SessionEvent_KinloProtocol_Session_RemoteAccessEvents_RemoteAccessEventPayload)
                continue;
        }
        switch (type) {
        case SessionEvents::SessionEvent_PickedUp:
        case SessionEvents::SessionEvent_Transferred:
        case SessionEvents::SessionEvent_RecordingStarted:
        case SessionEvents::SessionEvent_RecordingStopped:
        case SessionEvents::SessionEvent_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload:
            replay.push_back(event);
            break;
        // Returning here replays nothing collected so far. It also leaves the stored last event id
        // unchanged and skips the chat and system-message walk.
        case SessionEvents::SessionEvent_Ended:
            // The session is over: nothing else matters.
            onSessionEventReceived(event, true);
            return;
        case SessionEvents::SessionEvent_PutOnTechnicalHold:
            hold = event;
            break;
        case SessionEvents::SessionEvent_ReturnedFromTechnicalHold:
            returnFromHold = event;
            break;
        case SessionEvents::SessionEvent_ClipboardSyncToggled:
            clipboardToggle = event;
            break;
        case SessionEvents::SessionEvent_KinloProtocol_Session_RemoteAccessEvents_RemoteAccessEventPayload: {
            if (!found)
                break;
            auto const* access = event->event_as_KinloProtocol_Session_RemoteAccessEvents_RemoteAccessEventPayload();
            if (access == nullptr)
                break;
            const auto accessType = access->event_type();
            if (accessType != RemoteAccessEvents::RemoteAccessEvent_Started &&
                accessType != RemoteAccessEvents::RemoteAccessEvent_Ended)
                break;
            auto const* peer = protocol::remoteAccessPeer(*access);
            // An access event with no peer counts as the technician's. A role that is neither
            // technician nor customer is not kept.
            const auto role = peer != nullptr ? protocol::readPeerRole(*peer) : protocol::PeerRole::Technician;
            if (role == protocol::PeerRole::Technician)
                technicianAccess = event;
            else if (role == protocol::PeerRole::Customer)
                customerAccess = event;
            break;
        }
        default:
            break;
        }
    }

    // The kept single events go after the always-replayed ones. The stable sort therefore breaks
    // equal times by this order: list order first, then clipboard, hold, return, customer access
    // and technician access.
    for (auto const* remembered : {clipboardToggle, hold, returnFromHold, customerAccess, technicianAccess})
        if (remembered != nullptr)
            replay.push_back(remembered);
    // Replay follows event time, not list order. For example, a hold at time 5 listed before a
    // pick-up at time 3 is replayed after it.
    std::stable_sort(replay.begin(), replay.end(),
                     [](SessionEventPayload const* a, SessionEventPayload const* b) { return a->time() < b->time(); });
    // The replay brings the session's state up to date; the lines the window
    // shows for these events come from the walk below, in the order they
    // happened among the chat lines.
    for (auto const* event : replay)
        onSessionEventReceived(event, true);

    // The id is written only when it differs, so an unchanged last id causes no store.
    if (sessionParams_.GetLastEventId() != currentId)
        sessionParams_.SetLastEventId(currentId);
    // This walk covers the whole missed list, including events up to and at the stored last id.
    handleMissedSystemMessages(accepted);
}

// Walks every missed event in list order. It keeps the name of the technician in charge, taken
// from pick-ups and transfers, and tags each line with it. For example, a pick-up by T1, a chat, a
// transfer to T2 and another chat give the first chat T1, and the transfer message and second chat
// T2. A pick-up sets the name but produces no message of its own.
void SessionController::handleMissedSystemMessages(ConnectToSessionAccepted const* accepted)
{
    if (accepted == nullptr || accepted->missedEvents() == nullptr || accepted->missedEvents()->size() == 0)
        return;

    // The chat lines and system messages of the whole stretch, each with the
    // technician who was there at that moment.
    std::string technician;
    for (auto const* event : *accepted->missedEvents()) {
        switch (event->event_type()) {
        case SessionEvents::SessionEvent_PickedUp:
            if (auto const* pickedUp = event->event_as_PickedUp())
                technician = textOf(pickedUp->technicianName());
            break;
        case SessionEvents::SessionEvent_Transferred:
            if (auto const* transferred = event->event_as_Transferred()) {
                technician = textOf(transferred->technicianName());
                requestSystemMessageFor(*event, 1, common::SystemMessage::SessionTransferred, {technician});
            }
            break;
        case SessionEvents::SessionEvent_ChatMessageReceived:
            if (auto const* chat = event->event_as_ChatMessageReceived())
                requestSendChatMessageToUi(textOf(chat->message()), textOf(event->id()), event->time(),
                                           chat->source(), technician, true);
            break;
        case SessionEvents::SessionEvent_KinloProtocol_Session_RemoteAccessEvents_RemoteAccessEventPayload: {
            auto const* access = event->event_as_KinloProtocol_Session_RemoteAccessEvents_RemoteAccessEventPayload();
            if (access == nullptr)
                break;
            switch (access->event_type()) {
            case RemoteAccessEvents::RemoteAccessEvent_Started:
                // Each Started event overwrites the member remoteAccessType_, so after the walk it
                // holds the last start's access type. A non-zero type is announced as remote
                // control, zero as remote view.
                remoteAccessType_ = access->accessType();
                requestSystemMessageFor(*event, 1,
                                        remoteAccessType_ != 0 ? common::SystemMessage::RemoteControlConnected
                                                               : common::SystemMessage::RemoteViewConnected,
                                        {technician});
                break;
            case RemoteAccessEvents::RemoteAccessEvent_Paused:
                requestSystemMessageFor(*event, 0, common::SystemMessage::SessionScreenSharingPaused, {technician});
                break;
            case RemoteAccessEvents::RemoteAccessEvent_Resumed:
                requestSystemMessageFor(*event, 0, common::SystemMessage::SessionScreenSharingResumed, {technician});
                break;
            default:
                break;
            }
            break;
        }
        case SessionEvents::SessionEvent_RecordingStarted:
            requestSystemMessageFor(*event, 0, common::SystemMessage::SessionRecording, {});
            break;
        case SessionEvents::SessionEvent_RecordingStopped:
            requestSystemMessageFor(*event, 0, common::SystemMessage::SessionRecordingStopped, {});
            break;
        case SessionEvents::SessionEvent_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload:
            // Customer events are turned into their lines by the shared handler, in list position.
            handleSessionCustomerEvent(event);
            break;
        default:
            break;
        }
    }
}

// ---- the technician's file browser ----

void SessionController::onFileBrowserCommandReceived(FileBrowserCommands::FileBrowserCommandPayload const* command)
{
    // A serving command is refused when the customer has not granted the file browser. The
    // permission request itself always passes the check.
    if (command == nullptr)
        return;
    const auto type = command->command_type();

    // The customer's files are shown only to a technician the customer let in.
    const bool servesFiles =
        type == FileBrowserCommands::FileBrowserCommand_SendFolderContent || type == FileBrowserCommands::FileBrowserCommand_SendFile;
    // Permission is checked when the command arrives, not when the posted task runs.
    if (servesFiles && !sessionParams_.IsFileBrowsePermissionGranted()) {
        logger_->warning("file browser command '%s' refused: the customer has not granted the file browser",
                         FileBrowserCommands::EnumNameFileBrowserCommand(type));
        return;
    }

    switch (type) {
    case FileBrowserCommands::FileBrowserCommand_SendFolderContent: {
        auto const* folder = command->command_as_SendFolderContent();
        if (folder == nullptr)
            break;
        // The folder is listed in a posted task, not in the reader's task. The content is composed
        // and sent from the file manager's callback when the listing completes.
        postTask([this, path = textOf(folder->path())] {
            fileManager_.getFolderContentAsync(path, [this](common::FMFolderContent& content) {
                sendComposed(mc::ComposeFolderContentMessage(content));
            });
        });
        break;
    }
    case FileBrowserCommands::FileBrowserCommand_SendFile: {
        auto const* file = command->command_as_SendFile();
        if (file == nullptr)
            break;
        postTask([this, path = textOf(file->path())] {
            // The file is prepared as a browser transfer. The upload-started message, with the
            // current session id, is sent only once preparation reports its transfer info.
            fileManager_.prepareFileSending(path, common::TransferType::BrowserTransfer,
                                            [this](common::FileTransferInfo info) {
                                                sendComposed(
                                                    mc::ComposeUploadStartedMessage(sessionParams_.GetSessionId(), info));
                                            });
        });
        break;
    }
    case FileBrowserCommands::FileBrowserCommand_FileBrowserPermissionRequest:
        // The technician hears at once that the customer is being asked.
        sendComposed(mc::ComposeFileBrowserPermissionResponse(FileBrowserPermission::Pending));
        queueEvent(Event::FileBrowserPermissionRequest);
        break;
    default: // RequestFileManager and anything newer
        break;
    }
}

} // namespace corvale::service
