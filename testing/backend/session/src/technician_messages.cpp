/*
 * Builds the binary FlatBuffers messages the technician side sends to the applet. Each public
 * function returns either a Frame, the finished bytes of one BackendToApplet message, or a
 * SessionEvent, which holds a type byte and a deferred writer for its member table. Deferring the
 * member lets the backend number an event later and write it into any builder, whether as a
 * standalone event frame or as one of the missed events in a join acceptance. Customer and file
 * browser commands first wrap their member in a command payload union, then in the message union.
 * Strings and nested tables must be built before the table that refers to them, which sets the
 * order of calls inside each lambda.
 */
#include "backend-session/technician_messages.h"

#include "protocol/flatbuffers_io.h"
#include "protocol/schema/backend_channel_generated.h"

namespace backend::technician {

namespace {

namespace BackendToApplet = KinloProtocol::Channels::BackendToApplet;
namespace CustomerCommands = KinloProtocol::Customer::CustomerCommands;
namespace CustomerEvents = KinloProtocol::Customer::CustomerEvents;
namespace FileBrowserCommands = KinloProtocol::FileTransfer::FileBrowserCommands;
namespace FileTransferEvents = KinloProtocol::FileTransfer::FileTransferEvents;
namespace RemoteAccessEvents = KinloProtocol::Session::RemoteAccessEvents;
namespace SessionEvents = KinloProtocol::Session::SessionEvents;
namespace StreamSettings = KinloProtocol::Session::StreamSettings;
namespace StreamSettingsEvents = KinloProtocol::Session::StreamSettingsEvents;

using Builder = flatbuffers::FlatBufferBuilder;
using Value = flatbuffers::Offset<void>;

// A table with no fields, used as the member of union variants that carry nothing.
Value emptyTable(Builder& builder)
{
    return Value(builder.EndTable(builder.StartTable()));
}

// Offset 0 leaves a FlatBuffers field absent, so nullopt omits the field while an empty string is
// written as an empty string.
flatbuffers::Offset<flatbuffers::String> optionalString(Builder& builder, std::optional<std::string> const& text)
{
    return text ? builder.CreateString(*text) : 0;
}

Frame message(Builder& builder, BackendToApplet::Payload type, Value value)
{
    // Finishes the message as the root and copies its bytes into an owned Frame, so the result
    // does not depend on the builder's lifetime.
    auto const bytes = protocol::finish(builder, BackendToApplet::CreateMessage(builder, type, value));
    return Frame(bytes.begin(), bytes.end());
}

template <class MakeValue>
Frame message(BackendToApplet::Payload type, MakeValue makeValue)
{
    // Each frame gets a fresh builder; makeValue must return the union offset of the payload that
    // type names.
    auto builder = protocol::makeBuilder();
    Value const value = makeValue(builder);
    return message(builder, type, value);
}

template <class MakeMember>
SessionEvent event(SessionEvents::SessionEvent type, MakeMember makeMember)
{
    // makeMember is captured by value, so a stored SessionEvent can be written many times into
    // different builders, as missed join events are; .o turns the typed offset into the raw union
    // offset.
    return SessionEvent{
        .type = static_cast<std::uint8_t>(type),
        .member = [makeMember](Builder& builder) { return makeMember(builder).o; },
    };
}

SessionEvent fieldlessEvent(SessionEvents::SessionEvent type)
{
    return event(type, [](Builder& builder) { return emptyTable(builder); });
}

template <class MakeMember>
Frame customerCommand(CustomerCommands::CustomerCommand type, MakeMember makeMember)
{
    // Capturing by reference works because the lambda runs inside message() before this function
    // returns.
    return message(BackendToApplet::Payload_KinloProtocol_Customer_CustomerCommands_CustomerCommandPayload,
                   [&](Builder& builder) {
                       Value const member(makeMember(builder).o);
                       return CustomerCommands::CreateCustomerCommandPayload(builder, type, member).Union();
                   });
}

Frame fieldlessCommand(CustomerCommands::CustomerCommand type)
{
    return customerCommand(type, [](Builder& builder) { return emptyTable(builder); });
}

template <class MakeMember>
Frame fileBrowserCommand(FileBrowserCommands::FileBrowserCommand type, MakeMember makeMember)
{
    return message(
        BackendToApplet::Payload_KinloProtocol_FileTransfer_FileBrowserCommands_FileBrowserCommandPayload,
        [&](Builder& builder) {
            // The member is built first, then the payload that refers to it.
            Value const member(makeMember(builder).o);
            return FileBrowserCommands::CreateFileBrowserCommandPayload(builder, type, member).Union();
        });
}

template <class MakeMember>
SessionEvent fileTransferEvent(FileTransferEvents::FileTransferEvent type, MakeMember makeMember)
{
    // File transfer events sit one level down, as a payload inside a SessionEvent of the file
    // transfer kind.
    return event(SessionEvents::SessionEvent_KinloProtocol_FileTransfer_FileTransferEvents_FileTransferEventPayload,
                 [type, makeMember](Builder& builder) {
                     Value const member(makeMember(builder).o);
                     return FileTransferEvents::CreateFileTransferEventPayload(builder, type, member);
                 });
}

flatbuffers::Offset<SessionEvents::SessionEventPayload> writeEvent(Builder& builder, SessionEvent const& sessionEvent)
{
    // The id and text strings are created before the payload table that refers to them.
    auto const id = builder.CreateString(sessionEvent.id);
    auto const text = builder.CreateString(sessionEvent.text);
    // An event without a writer leaves its member absent.
    Value const member(sessionEvent.member ? sessionEvent.member(builder) : 0);
    return SessionEvents::CreateSessionEventPayload(builder, id, sessionEvent.time, text,
                                                    static_cast<SessionEvents::SessionEvent>(sessionEvent.type), member);
}

} // namespace

SessionEvent pickedUp(std::optional<std::string> technicianName)
{
    // A nullopt name leaves the technician name field absent.
    return event(SessionEvents::SessionEvent_PickedUp, [technicianName](Builder& builder) {
        return SessionEvents::CreatePickedUp(builder, optionalString(builder, technicianName));
    });
}

SessionEvent ended(EndReason reason)
{
    return event(SessionEvents::SessionEvent_Ended, [reason](Builder& builder) {
        return SessionEvents::CreateEnded(builder, static_cast<SessionEvents::EndReason>(reason));
    });
}

SessionEvent putOnTechnicalHold()
{
    return event(SessionEvents::SessionEvent_PutOnTechnicalHold,
                 [](Builder& builder) { return SessionEvents::CreatePutOnTechnicalHold(builder); });
}

SessionEvent returnedFromTechnicalHold()
{
    return fieldlessEvent(SessionEvents::SessionEvent_ReturnedFromTechnicalHold);
}

// The source is passed through as a number; the backend's chat echo uses 0, and a nullopt sender
// leaves that field absent.
SessionEvent chatMessage(std::string message, std::optional<std::string> sender, std::int16_t source)
{
    return event(SessionEvents::SessionEvent_ChatMessageReceived, [message, sender, source](Builder& builder) {
        auto const text = builder.CreateString(message);
        auto const from = optionalString(builder, sender);
        return SessionEvents::CreateChatMessageReceived(builder, static_cast<SessionEvents::MessageSource>(source),
                                                        text, from);
    });
}

SessionEvent clipboardSyncToggled(bool enabled)
{
    return event(SessionEvents::SessionEvent_ClipboardSyncToggled, [enabled](Builder& builder) {
        return SessionEvents::CreateClipboardSyncToggled(builder, enabled);
    });
}

SessionEvent transferred(std::string technicianName)
{
    return event(SessionEvents::SessionEvent_Transferred, [technicianName](Builder& builder) {
        return SessionEvents::CreateTransferred(builder, builder.CreateString(technicianName));
    });
}

SessionEvent recordingStarted()
{
    return fieldlessEvent(SessionEvents::SessionEvent_RecordingStarted);
}

SessionEvent recordingStopped()
{
    return fieldlessEvent(SessionEvents::SessionEvent_RecordingStopped);
}

SessionEvent remoteAccess(RemoteAccess kind, Role role, AccessType accessType)
{
    return event(SessionEvents::SessionEvent_KinloProtocol_Session_RemoteAccessEvents_RemoteAccessEventPayload,
                 [kind, role, accessType](Builder& builder) {
                     // The peer's first field is passed as 0 and only the role is set.
                     auto const peer = RemoteAccessEvents::CreatePeer(builder, 0, static_cast<std::int16_t>(role));
                     // Started, Ended, Paused and Resumed all hold the peer alone, in the same slot.
                     auto const member = RemoteAccessEvents::CreateStarted(builder, peer);
                     // The kind chooses the union variant while the member is always the same
                     // Started table, as the comment above explains.
                     return RemoteAccessEvents::CreateRemoteAccessEventPayload(
                         builder, static_cast<RemoteAccessEvents::RemoteAccessEvent>(kind), member.Union(),
                         static_cast<KinloProtocol::Session::RemoteAccessTypes::RemoteAccessType>(accessType));
                 });
}

SessionEvent streamSettingsChanged(bool keepWallpaper, StreamQuality const& quality)
{
    return event(
        SessionEvents::SessionEvent_KinloProtocol_Session_StreamSettingsEvents_StreamSettingsEventPayload,
        [keepWallpaper, quality](Builder& builder) {
            // Offset 0 leaves the resolution absent when the quality carries none; otherwise its
            // pair supplies the two dimensions in order.
            flatbuffers::Offset<StreamSettings::StreamResolution> resolution = 0;
            if (quality.resolution) {
                resolution = StreamSettings::CreateStreamResolution(builder, quality.resolution->first,
                                                                    quality.resolution->second);
            }
            // The nested tables are built from the inside out: resolution, quality, settings, the
            // change, then the payload.
            auto const streamQuality = StreamSettings::CreateStreamQuality(builder, quality.level, resolution,
                                                                           quality.minKbps, quality.maxKbps, quality.fps);
            auto const settings = StreamSettings::CreateStreamSettings(builder, keepWallpaper, streamQuality);
            auto const changed = StreamSettingsEvents::CreateStreamSettingsChanged(builder, settings);
            return StreamSettingsEvents::CreateStreamSettingsEventPayload(
                builder, StreamSettingsEvents::StreamSettingsEvent_StreamSettingsChanged, changed.Union());
        });
}

SessionEvent featuresDisabled(std::vector<DisabledFeature> const& features)
{
    return event(SessionEvents::SessionEvent_FeaturesDisabled, [features](Builder& builder) {
        std::vector<flatbuffers::Offset<SessionEvents::DisabledFeature>> tables;
        // Every feature table is built before the vector that lists them; an empty list still
        // writes an empty vector.
        for (auto const& feature : features) {
            tables.push_back(SessionEvents::CreateDisabledFeature(
                builder, static_cast<KinloProtocol::Session::Features::Feature>(feature.feature),
                static_cast<SessionEvents::FeatureDisabledReason>(feature.reason)));
        }
        return SessionEvents::CreateFeaturesDisabled(builder, builder.CreateVector(tables));
    });
}

SessionEvent endUserInputToggled(bool enabled)
{
    // A customer event nested in a session event, with the toggled table as its only member.
    return event(SessionEvents::SessionEvent_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload,
                 [enabled](Builder& builder) {
                     auto const toggled = CustomerEvents::CreateEndUserInputToggled(builder, enabled);
                     return CustomerEvents::CreateCustomerEventPayload(
                         builder, CustomerEvents::CustomerEvent_EndUserInputToggled, toggled.Union());
                 });
}

SessionEvent uploadStarted(UploadStarted const& upload)
{
    return fileTransferEvent(FileTransferEvents::FileTransferEvent_UploadStarted, [upload](Builder& builder) {
        // Both strings come before the table that refers to them; source is cast through to the
        // protocol's Source type.
        auto const guid = builder.CreateString(upload.fileGuid);
        auto const name = builder.CreateString(upload.fileName);
        return FileTransferEvents::CreateUploadStarted(builder, guid, name, upload.fileSizeKb, upload.isAutoDownload,
                                                       static_cast<FileTransferEvents::Source>(upload.source));
    });
}

SessionEvent uploadFinished(std::string fileGuid)
{
    return fileTransferEvent(FileTransferEvents::FileTransferEvent_UploadFinished, [fileGuid](Builder& builder) {
        return FileTransferEvents::CreateUploadFinished(builder, builder.CreateString(fileGuid));
    });
}

SessionEvent downloadStarted(std::string fileGuid)
{
    // The guid is the only field of this member.
    return fileTransferEvent(FileTransferEvents::FileTransferEvent_DownloadStarted, [fileGuid](Builder& builder) {
        return FileTransferEvents::CreateDownloadStarted(builder, builder.CreateString(fileGuid));
    });
}

SessionEvent transferCancelled(std::string fileGuid, std::int16_t source)
{
    // The source number is cast through as for uploads.
    return fileTransferEvent(FileTransferEvents::FileTransferEvent_Cancelled, [fileGuid, source](Builder& builder) {
        return FileTransferEvents::CreateCancelled(builder, builder.CreateString(fileGuid),
                                                   static_cast<FileTransferEvents::Source>(source));
    });
}

SessionEvent transferFailed(std::string fileGuid)
{
    return fileTransferEvent(FileTransferEvents::FileTransferEvent_Failed, [fileGuid](Builder& builder) {
        return FileTransferEvents::CreateFailed(builder, builder.CreateString(fileGuid));
    });
}

SessionEvent otherEvent(std::uint8_t type)
{
    // Any type byte is accepted and given an empty member, for event types with no dedicated
    // builder here.
    return fieldlessEvent(static_cast<SessionEvents::SessionEvent>(type));
}

Frame heartbeat()
{
    // The heartbeat member is an empty table, as in every other fieldless payload.
    return message(BackendToApplet::Payload_Heartbeat, [](Builder& builder) { return emptyTable(builder); });
}

Frame sessionEvent(SessionEvent const& event)
{
    // Numbering is left to the caller; the event is written as it stands.
    return message(BackendToApplet::Payload_KinloProtocol_Session_SessionEvents_SessionEventPayload,
                   [&](Builder& builder) { return writeEvent(builder, event).Union(); });
}

Frame connectToSessionAccepted(std::string const& description, std::vector<SessionEvent> const& missedEvents,
                               std::vector<std::int16_t> const& features)
{
    return message(BackendToApplet::Payload_ConnectToSessionAccepted, [&](Builder& builder) {
        auto const text = builder.CreateString(description);
        std::vector<flatbuffers::Offset<SessionEvents::SessionEventPayload>> events;
        for (auto const& missed : missedEvents)
            events.push_back(writeEvent(builder, missed));
        // Missed events are written into the same builder before the vector; an empty list still
        // sends an empty vector.
        auto const missed = builder.CreateVector(events);
        // An empty feature list omits the field entirely instead of sending an empty vector.
        auto const featureList = features.empty() ? 0 : builder.CreateVector(features);
        return BackendToApplet::CreateConnectToSessionAccepted(builder, text, missed, featureList).Union();
    });
}

Frame connectToSessionRejected(std::string const& text)
{
    return message(BackendToApplet::Payload_ConnectToSessionRejected, [&](Builder& builder) {
        return BackendToApplet::CreateConnectToSessionRejected(builder, builder.CreateString(text)).Union();
    });
}

Frame connectToSessionPending(std::string const& text)
{
    return message(BackendToApplet::Payload_ConnectToSessionPending, [&](Builder& builder) {
        return BackendToApplet::CreateConnectToSessionPending(builder, builder.CreateString(text)).Union();
    });
}

Frame connectionEstablished(ConnectionSettings const& settings)
{
    return message(BackendToApplet::Payload_ConnectionEstablished, [&](Builder& builder) {
        // The four timing values are written in the order given and passed through unchanged.
        return BackendToApplet::CreateConnectionEstablished(builder, settings.heartbeatPeriodMs,
                                                             settings.heartbeatTimeoutMs, settings.pingPeriodMs,
                                                             settings.pingTimeoutMs)
            .Union();
    });
}

Frame mediaMessage(std::string const& text, std::string const& firstText, std::string const& secondText)
{
    return message(BackendToApplet::Payload_MediaMessage, [&](Builder& builder) {
        auto const first = builder.CreateString(firstText);
        auto const second = builder.CreateString(secondText);
        auto const body = builder.CreateString(text);
        // The body text is created last but passed as the table's third field.
        return BackendToApplet::CreateMediaMessage(builder, first, second, body).Union();
    });
}

Frame rebootRequest(std::int32_t rebootMode)
{
    return message(BackendToApplet::Payload_RebootRequest, [&](Builder& builder) {
        return BackendToApplet::CreateRebootRequest(builder, rebootMode).Union();
    });
}

Frame openWebsite(std::string const& url, std::optional<std::string> const& browser)
{
    return message(BackendToApplet::Payload_OpenWebsite, [&](Builder& builder) {
        // A nullopt browser omits that field, so only the address is sent.
        auto const name = optionalString(builder, browser);
        auto const address = builder.CreateString(url);
        return BackendToApplet::CreateOpenWebsite(builder, name, address).Union();
    });
}

Frame sendFolderContent(std::string const& path)
{
    return fileBrowserCommand(FileBrowserCommands::FileBrowserCommand_SendFolderContent, [&](Builder& builder) {
        // Each file browser command carries its path as the only field of its member.
        return FileBrowserCommands::CreateSendFolderContent(builder, builder.CreateString(path));
    });
}

Frame sendFile(std::string const& path)
{
    return fileBrowserCommand(FileBrowserCommands::FileBrowserCommand_SendFile, [&](Builder& builder) {
        return FileBrowserCommands::CreateSendFile(builder, builder.CreateString(path));
    });
}

Frame fileBrowserPermissionRequest()
{
    // The permission request carries no fields, so its member is an empty table.
    return fileBrowserCommand(FileBrowserCommands::FileBrowserCommand_FileBrowserPermissionRequest,
                              [](Builder& builder) { return emptyTable(builder); });
}

Frame requestFileManager(std::string const& path)
{
    return fileBrowserCommand(FileBrowserCommands::FileBrowserCommand_RequestFileManager, [&](Builder& builder) {
        // Built like the other path-only file browser commands.
        return FileBrowserCommands::CreateRequestFileManager(builder, builder.CreateString(path));
    });
}

Frame startSystemInfoPolling()
{
    // System info polling start and stop carry no fields, so their members are empty tables.
    return fieldlessCommand(CustomerCommands::CustomerCommand_StartSystemInfoPolling);
}

Frame stopSystemInfoPolling()
{
    return fieldlessCommand(CustomerCommands::CustomerCommand_StopSystemInfoPolling);
}

Frame serviceModeRequest(std::string const& userName, std::string const& password,
                         std::optional<std::string> const& elevationFlowId)
{
    return customerCommand(CustomerCommands::CustomerCommand_ServiceModeRequest, [&](Builder& builder) {
        auto const user = builder.CreateString(userName);
        auto const secret = builder.CreateString(password);
        auto const flow = optionalString(builder, elevationFlowId);
        // The user name and password are always written; a nullopt elevation flow id is left
        // absent.
        return CustomerCommands::CreateServiceModeRequest(builder, user, secret, flow);
    });
}

Frame userCredentialRequest()
{
    return fieldlessCommand(CustomerCommands::CustomerCommand_UserCredentialRequest);
}

Frame unattendedInstallRequest(std::string const& downloadUrl, std::optional<std::string> const& additionalCmdArgs)
{
    return customerCommand(CustomerCommands::CustomerCommand_UnattendedInstallRequest, [&](Builder& builder) {
        auto const url = builder.CreateString(downloadUrl);
        auto const arguments = optionalString(builder, additionalCmdArgs);
        // A nullopt argument string omits that field; the URL is always written.
        return CustomerCommands::CreateUnattendedInstallRequest(builder, url, arguments);
    });
}

Frame startRemoteView()
{
    // These remote view and control commands carry no fields.
    return fieldlessCommand(CustomerCommands::CustomerCommand_StartRemoteView);
}

Frame endRemoteView()
{
    return fieldlessCommand(CustomerCommands::CustomerCommand_EndRemoteView);
}

Frame startRemoteControl()
{
    return fieldlessCommand(CustomerCommands::CustomerCommand_StartRemoteControl);
}

Frame endRemoteControl()
{
    return fieldlessCommand(CustomerCommands::CustomerCommand_EndRemoteControl);
}

Frame setClipboardText(std::string const& text, bool forcePaste)
{
    return customerCommand(CustomerCommands::CustomerCommand_SetClipboardText, [&](Builder& builder) {
        // The text string is created inside the call before the table that holds it.
        return CustomerCommands::CreateSetClipboardText(builder, builder.CreateString(text), forcePaste);
    });
}

Frame checkH7MV4StoredCredentials(std::string const& text)
{
    return customerCommand(CustomerCommands::CustomerCommand_CheckH7MV4StoredCredentials, [&](Builder& builder) {
        // Carries the given text as its only string field.
        return CustomerCommands::CreateCheckH7MV4StoredCredentials(builder, builder.CreateString(text));
    });
}

Frame injectH7MV4Credentials()
{
    // A fieldless command with an empty member table.
    return fieldlessCommand(CustomerCommands::CustomerCommand_InjectH7MV4Credentials);
}

Frame setBlankScreen(bool enable)
{
    return customerCommand(CustomerCommands::CustomerCommand_SetBlankScreen,
                           [&](Builder& builder) { return CustomerCommands::CreateSetBlankScreen(builder, enable); });
}

Frame remoteControlPermissionRequest(std::optional<std::string> const& agentName)
{
    return customerCommand(CustomerCommands::CustomerCommand_RemoteControlPermissionRequest, [&](Builder& builder) {
        // A nullopt agent name leaves the member with no fields set.
        return CustomerCommands::CreateRemoteControlPermissionRequest(builder, optionalString(builder, agentName));
    });
}

Frame toggleWallpaper(bool enable)
{
    return customerCommand(CustomerCommands::CustomerCommand_ToggleWallpaper,
                           [&](Builder& builder) { return CustomerCommands::CreateToggleWallpaper(builder, enable); });
}

Frame selectScreenCapturer(bool value)
{
    return customerCommand(CustomerCommands::CustomerCommand_SelectScreenCapturer, [&](Builder& builder) {
        // The flag is written as the command's only field.
        return CustomerCommands::CreateSelectScreenCapturer(builder, value);
    });
}

Frame requestVoip(std::string const& callId, std::optional<std::string> const& agentName)
{
    return customerCommand(CustomerCommands::CustomerCommand_RequestVoip, [&](Builder& builder) {
        auto const call = builder.CreateString(callId);
        auto const agent = optionalString(builder, agentName);
        // The call id is always written; a nullopt agent name is left absent.
        return CustomerCommands::CreateRequestVoip(builder, call, agent);
    });
}

Frame cancelVoip(std::string const& callId)
{
    return customerCommand(CustomerCommands::CustomerCommand_CancelVoip, [&](Builder& builder) {
        // Only the call id is carried.
        return CustomerCommands::CreateCancelVoip(builder, builder.CreateString(callId));
    });
}

Frame loginRequest()
{
    return fieldlessCommand(CustomerCommands::CustomerCommand_LoginRequest);
}

Frame setCursor(float transparency)
{
    // The transparency is passed through without range checks.
    return customerCommand(CustomerCommands::CustomerCommand_SetCursor,
                           [&](Builder& builder) { return CustomerCommands::CreateSetCursor(builder, transparency); });
}

Frame enableEndUserInput(bool enable)
{
    return customerCommand(CustomerCommands::CustomerCommand_EnableEndUserInput, [&](Builder& builder) {
        return CustomerCommands::CreateEnableEndUserInput(builder, enable);
    });
}

Frame changeActiveDesktopSession(std::uint64_t sessionId)
{
    return customerCommand(CustomerCommands::CustomerCommand_ChangeActiveDesktopSession, [&](Builder& builder) {
        // The desktop session id is written as the full 64-bit value.
        return CustomerCommands::CreateChangeActiveDesktopSession(builder, sessionId);
    });
}

Frame setAutoLogin(bool enable)
{
    // The flag is written as the command's only field, like the other single-flag commands.
    return customerCommand(CustomerCommands::CustomerCommand_SetAutoLogin,
                           [&](Builder& builder) { return CustomerCommands::CreateSetAutoLogin(builder, enable); });
}

} // namespace backend::technician
