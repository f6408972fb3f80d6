/*
 * Turns the service's events and answers into finished AppletToBackend messages, using a fresh
 * builder for each call. Each public function first writes its strings and inner tables. It then
 * hands the union offset to one of four private wrappers, sessionCommand, fileTransferEvent,
 * customerEvent or fileBrowserResponse, which add the payload table for their branch and call
 * ComposeMessage to write the root and copy out the bytes. File-transfer events go one level
 * deeper, through fileTransferEvent into sessionCommand, so they also carry the session id. A
 * value with no protocol mapping is handled per function: asserted with an empty buffer returned,
 * asserted and written with the union value left out, or folded into a fallback number.
 */
#include "protocol-composer/message_composer.h"

#include <optional>

#include "common/util/assertion.h"
#include "compose_message.h"
#include "service-runtime/settings/build_settings.h"

namespace corvale::service::messagecomposer {
namespace {

namespace AppletToBackend = KinloProtocol::Channels::AppletToBackend;
namespace CustomerEvents = KinloProtocol::Customer::CustomerEvents;
namespace FileBrowserResponses = KinloProtocol::FileTransfer::FileBrowserResponses;
namespace FileTransferEvents = KinloProtocol::FileTransfer::FileTransferEvents;
namespace RemoteAccessCommands = KinloProtocol::Session::RemoteAccessCommands;
namespace SessionCommands = KinloProtocol::Session::SessionCommands;

using Builder = flatbuffers::FlatBufferBuilder;

// Session command `type` with its member table, for the session `sessionId`.
ByteBuffer sessionCommand(Builder& builder, std::string const& sessionId, SessionCommands::SessionCommand type,
                          flatbuffers::Offset<void> command)
{
    // The id string is written before CreateSessionCommandPayload starts its table, because
    // FlatBuffers cannot create a string while a table is being built. The command table passed in
    // was finished earlier by the caller, so children always precede their parent.
    auto const id = builder.CreateString(sessionId);
    // `payload` is not const because ComposeMessage takes the offset by non-const reference. A
    // `command` offset of 0 leaves the union value out while its type is still written, which the
    // fallback branches below rely on.
    auto payload = SessionCommands::CreateSessionCommandPayload(builder, id, type, command);
    return ComposeMessage(builder, AppletToBackend::Payload_KinloProtocol_Session_SessionCommands_SessionCommandPayload,
                          payload);
}

ByteBuffer fileTransferEvent(Builder& builder, std::string const& sessionId, FileTransferEvents::FileTransferEvent type,
                             flatbuffers::Offset<void> event)
{
    // The event payload table is finished here, before sessionCommand writes the session id and
    // its outer table, so the build order stays children first: event, FileTransferEventPayload,
    // SessionCommandPayload, Message.
    auto const payload = FileTransferEvents::CreateFileTransferEventPayload(builder, type, event);
    auto const commandType =
        SessionCommands::SessionCommand_KinloProtocol_FileTransfer_FileTransferEvents_FileTransferEventPayload;
    return sessionCommand(builder, sessionId, commandType, payload.Union());
}

// Customer events carry no session id: the event table is wrapped in CustomerEventPayload and
// becomes the root's union value directly.
ByteBuffer customerEvent(Builder& builder, CustomerEvents::CustomerEvent type, flatbuffers::Offset<void> event)
{
    auto payload = CustomerEvents::CreateCustomerEventPayload(builder, type, event);
    return ComposeMessage(builder, AppletToBackend::Payload_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload,
                          payload);
}

// Same shape as customerEvent, for the file-browser branch: no session id, and one payload table
// between the response and the root.
ByteBuffer fileBrowserResponse(Builder& builder, FileBrowserResponses::FileBrowserResponse type,
                               flatbuffers::Offset<void> response)
{
    auto payload = FileBrowserResponses::CreateFileBrowserResponsePayload(builder, type, response);
    return ComposeMessage(
        builder, AppletToBackend::Payload_KinloProtocol_FileTransfer_FileBrowserResponses_FileBrowserResponsePayload,
        payload);
}

// The KiB the backend shows: the size as an unsigned 64-bit value shifted,
// then cut to the field's 32 bits (an unknown size, -1, stays -1).
std::int32_t sizeInKiB(std::int64_t sizeInBytes)
{
    // Only bits 10 to 41 of the size survive. For example, 5000 bytes become 5000 >> 10 = 4. The
    // value -1 becomes 0xFFFFFFFF and reads back as -1. A size of 2^42 bytes or more keeps only
    // the low 32 bits of its KiB count, so exactly 2^42 gives 0.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(sizeInBytes) >> 10));
}

// ZeroTrustVaultValidationFailed, and any value outside the listed cases, falls out of the switch
// as nullopt. The caller turns that into an assertion and an empty buffer.
std::optional<CustomerEvents::FailureType> failureTypeOf(interprocess::ipcmessages::FatalError::Type type)
{
    using Type = interprocess::ipcmessages::FatalError::Type;
    switch (type) {
    case Type::MediaSessionFailure: return CustomerEvents::FailureType_MediaSessionFailure;
    case Type::InitFailed: return CustomerEvents::FailureType_InitFailed;
    case Type::EventBlockSenderFailure: return CustomerEvents::FailureType_EventBlockSenderFailure;
    case Type::DataChannelInitFailed: return CustomerEvents::FailureType_DataChannelInitFailed;
    case Type::DataChannelConnectionLost: return CustomerEvents::FailureType_DataChannelConnectionLost;
    case Type::ZeroTrustVaultValidationFailed: break;
    }
    return std::nullopt;
}

std::optional<std::int8_t> loginScreenEventOf(common::SessionChangeEvent event)
{
    // The default case returns nullopt so that the caller, not this helper, decides what to write
    // for an unmapped event.
    switch (event) {
    case common::SessionChangeEvent::ScreenLock: return 0;
    case common::SessionChangeEvent::ScreenUnlock: return 1;
    case common::SessionChangeEvent::SignOut: return 2;
    case common::SessionChangeEvent::SignIn: return 3;
    default: return std::nullopt;
    }
}

// The ServiceElevationEvents member of each ServiceStatus alternative; a
// reason without a mapping is reported as 0.
struct ElevationEventWriter {
    // A reference to the caller's builder, so the writer must only be used while that builder
    // lives; ComposeServiceStatus creates and uses it within a single std::visit call.
    Builder& builder;

    flatbuffers::Offset<void> operator()(CredentialsNeeded const& status) const
    {
        // Only the two named reasons pass through unchanged; any other number, such as 7, is
        // written as Needed (0).
        bool const known = status.reason == CredentialsNeeded::WrongCredentials ||
                           status.reason == CredentialsNeeded::NotAnAdministrator;
        return CustomerEvents::CreateCredentialsNeeded(builder, known ? status.reason : CredentialsNeeded::Needed)
            .Union();
    }
    flatbuffers::Offset<void> operator()(WaitingForCustomerToAcceptUAC const&) const
    {
        return CustomerEvents::CreateWaitingForCustomerToAcceptUAC(builder).Union();
    }
    flatbuffers::Offset<void> operator()(ElevationStarted const&) const
    {
        return CustomerEvents::CreateElevationStarted(builder).Union();
    }
    flatbuffers::Offset<void> operator()(ElevationFailed const& status) const
    {
        // Only CustomerDeclined (1) passes through; UnknownError and any unlisted number, such as
        // 5, are written as UnknownError (0).
        bool const declined = status.reason == ElevationFailed::CustomerDeclined;
        return CustomerEvents::CreateElevationFailed(builder, declined ? status.reason : ElevationFailed::UnknownError)
            .Union();
    }
    flatbuffers::Offset<void> operator()(AlreadyElevated const&) const
    {
        return CustomerEvents::CreateAlreadyElevated(builder).Union();
    }
};

} // namespace

ByteBuffer ComposeConnectToSession(std::string const& sessionId, std::string const& reservedText1,
                                   AppletToBackend::ClientType clientType, bool isServiceMode,
                                   std::string const& hostName, std::string const& ipAddresses,
                                   std::string const& macAddresses,
                                   std::vector<KinloProtocol::Session::Features::Feature> const& features,
                                   bool isPremium, bool hasActiveUserSession, std::string const& deviceName,
                                   bool isKioskMode, std::string const& elevationFlowId, bool reservedFlag)
{
    // Every string is created before any table starts, as FlatBuffers requires; the reader reaches
    // each one through its offset, so their order among themselves does not matter.
    auto builder = protocol::makeBuilder();
    auto const id = builder.CreateString(sessionId);
    auto const text1 = builder.CreateString(reservedText1);
    auto const host = builder.CreateString(hostName);
    auto const ips = builder.CreateString(ipAddresses);
    auto const macs = builder.CreateString(macAddresses);
    // The Feature values are copied into plain int16 numbers, the vector's element type, before
    // CreateVector. An empty feature list still writes an empty vector.
    std::vector<std::int16_t> const featureNumbers(features.begin(), features.end());
    auto const featureVector = builder.CreateVector(featureNumbers);
    auto const device = builder.CreateString(deviceName);
    auto const flowId = builder.CreateString(elevationFlowId);
    // The version table is built from the program's own version numbers and, like the strings, is
    // finished before CreateConnectToSession begins its table.
    auto const numbers = common::util::programVersionNumbers();
    auto const version = AppletToBackend::CreateSemanticVersion(builder, numbers.majorNumber, numbers.minorNumber,
                                                                numbers.patchNumber, 0, numbers.buildNumber);
    // The arguments follow the table's field order, with the version after isServiceMode; the
    // positions given literal zeros are written as 0.
    auto join = AppletToBackend::CreateConnectToSession(builder, id, text1, clientType, isServiceMode, version, 0, host,
                                                        ips, macs, featureVector, isPremium, hasActiveUserSession,
                                                        device, isKioskMode, flowId, reservedFlag, 0);
    return ComposeMessage(builder, AppletToBackend::Payload_ConnectToSession, join);
}

ByteBuffer ComposeHeartbeat()
{
    auto builder = protocol::makeBuilder();
    // The heartbeat table has no fields, so the message carries only the payload type and an empty
    // table.
    auto heartbeat = AppletToBackend::CreateHeartbeat(builder);
    return ComposeMessage(builder, AppletToBackend::Payload_Heartbeat, heartbeat);
}

ByteBuffer ComposeCustomerSessionEnd(std::string const& sessionId)
{
    auto builder = protocol::makeBuilder();
    auto const end = SessionCommands::CreateCustomerSessionEnd(builder, true);
    return sessionCommand(builder, sessionId, SessionCommands::SessionCommand_CustomerSessionEnd, end.Union());
}

ByteBuffer ComposeReportCustomerRebooting(std::string const& sessionId)
{
    auto builder = protocol::makeBuilder();
    auto const rebooting = SessionCommands::CreateReportCustomerRebooting(builder);
    return sessionCommand(builder, sessionId, SessionCommands::SessionCommand_ReportCustomerRebooting,
                          rebooting.Union());
}

ByteBuffer ComposeMediaMessage(std::string const& sessionId, std::string const& message)
{
    auto builder = protocol::makeBuilder();
    auto const text = builder.CreateString(message);
    auto const answer = SessionCommands::CreateMediaAnswer(builder, text);
    // The answer text is nested two levels down: MediaAnswer inside a MediaSessionCommandPayload,
    // which in turn becomes the session command's union value.
    auto const media = SessionCommands::CreateMediaSessionCommandPayload(
        builder, SessionCommands::MediaSessionCommand_MediaAnswer, answer.Union());
    return sessionCommand(builder, sessionId, SessionCommands::SessionCommand_MediaSessionCommandPayload,
                          media.Union());
}

ByteBuffer ComposeSendChatMessage(std::string const& sessionId, std::string const& message)
{
    auto builder = protocol::makeBuilder();
    auto const text = builder.CreateString(message);
    auto const chat = SessionCommands::CreateSendChatMessage(builder, text);
    return sessionCommand(builder, sessionId, SessionCommands::SessionCommand_SendChatMessage, chat.Union());
}

ByteBuffer ComposeStartRemotePrinting(std::string const& sessionId, std::string const& filePath)
{
    auto builder = protocol::makeBuilder();
    auto const path = builder.CreateString(filePath);
    auto const printing = SessionCommands::CreateStartRemotePrinting(builder, path);
    return sessionCommand(builder, sessionId, SessionCommands::SessionCommand_StartRemotePrinting, printing.Union());
}

ByteBuffer ComposeUploadStartedMessage(std::string const& sessionId, common::FileTransferInfo const& info)
{
    auto builder = protocol::makeBuilder();
    auto const guid = builder.CreateString(info.guid);
    auto const name = builder.CreateString(info.name);
    // The size passes through sizeInKiB, so 1048576 bytes are reported as 1024. Uploads composed
    // here are always marked with the Applet source.
    auto const started = FileTransferEvents::CreateUploadStarted(
        builder, guid, name, sizeInKiB(info.size), info.isAutoDownload, FileTransferEvents::Source_Applet);
    return fileTransferEvent(builder, sessionId, FileTransferEvents::FileTransferEvent_UploadStarted, started.Union());
}

ByteBuffer ComposeUploadFinishedMessage(std::string const& sessionId, common::FileTransferInfo const& info)
{
    auto builder = protocol::makeBuilder();
    auto const guid = builder.CreateString(info.guid);
    auto const finished = FileTransferEvents::CreateUploadFinished(builder, guid);
    return fileTransferEvent(builder, sessionId, FileTransferEvents::FileTransferEvent_UploadFinished,
                             finished.Union());
}

ByteBuffer ComposeDownloadStartedMessage(std::string const& sessionId, std::string const& fileGuid)
{
    auto builder = protocol::makeBuilder();
    auto const guid = builder.CreateString(fileGuid);
    auto const started = FileTransferEvents::CreateDownloadStarted(builder, guid);
    return fileTransferEvent(builder, sessionId, FileTransferEvents::FileTransferEvent_DownloadStarted,
                             started.Union());
}

ByteBuffer ComposeCancelledMessage(std::string const& sessionId, std::string const& fileGuid)
{
    auto builder = protocol::makeBuilder();
    auto const guid = builder.CreateString(fileGuid);
    // Cancellations are also marked as coming from the Applet; the guid is the only other field
    // written.
    auto const cancelled = FileTransferEvents::CreateCancelled(builder, guid, FileTransferEvents::Source_Applet);
    return fileTransferEvent(builder, sessionId, FileTransferEvents::FileTransferEvent_Cancelled, cancelled.Union());
}

ByteBuffer ComposeSendCustomerScreenShareCommand(std::string const& sessionId, CustomerScreenSharingCommand command,
                                                 RemoteAccessType accessType)
{
    auto builder = protocol::makeBuilder();
    // The same session-command type is used by both handled branches and by the fallback; only the
    // inner RemoteAccessCommand differs.
    auto const commandType =
        SessionCommands::SessionCommand_KinloProtocol_Session_RemoteAccessCommands_RemoteAccessCommandPayload;
    // requestType starts at NONE and `request` at a null offset; each handled branch sets both
    // together, so the union's type and value always match.
    auto requestType = RemoteAccessCommands::RemoteAccessCommand_NONE;
    flatbuffers::Offset<void> request;
    if (command == CustomerScreenSharingCommand::Pause) {
        requestType = RemoteAccessCommands::RemoteAccessCommand_Pause;
        request = RemoteAccessCommands::CreatePause(builder).Union();
    } else if (command == CustomerScreenSharingCommand::Resume) {
        requestType = RemoteAccessCommands::RemoteAccessCommand_Resume;
        request = RemoteAccessCommands::CreateResume(builder).Union();
    } else {
        BOOST_ASSERT_MSG(false, "Not handled type in ComposeSendCustomerPausedScreenShare!");
        // An unhandled command, such as a value cast from 2, still produces a message: the session
        // command type with a null value, rather than an empty buffer. With Boost assertions
        // disabled, this is the only effect.
        return sessionCommand(builder, sessionId, commandType, 0);
    }
    // The access type is written next to the command, for Pause and Resume alike.
    auto const access =
        RemoteAccessCommands::CreateRemoteAccessCommandPayload(builder, requestType, request, accessType);
    return sessionCommand(builder, sessionId, commandType, access.Union());
}

ByteBuffer ComposeResetMediaConnection()
{
    auto builder = protocol::makeBuilder();
    auto const reset = CustomerEvents::CreateResetMediaConnection(builder);
    return customerEvent(builder, CustomerEvents::CustomerEvent_ResetMediaConnection, reset.Union());
}

ByteBuffer ComposeClipboardChanged(std::string const& text)
{
    auto builder = protocol::makeBuilder();
    // The string is created as an argument, so it is finished before CreateClipboardTextChanged
    // starts its table; an empty text is still written.
    auto const clipboard = CustomerEvents::CreateClipboardTextChanged(builder, builder.CreateString(text));
    return customerEvent(builder, CustomerEvents::CustomerEvent_ClipboardTextChanged, clipboard.Union());
}

ByteBuffer ComposeServiceStatus(ServiceStatus const& status, std::string const& elevationFlowId)
{
    auto builder = protocol::makeBuilder();
    auto const flowId = builder.CreateString(elevationFlowId);
    // The union type is the variant index plus one, because FlatBuffers reserves type 0 for NONE:
    // CredentialsNeeded (index 0) becomes 1 and AlreadyElevated (index 4) becomes 5. This holds
    // only while ServiceElevationEvents lists its members in the variant's order.
    auto const type = static_cast<CustomerEvents::ServiceElevationEvents>(status.index() + 1);
    // The visitor builds the member table for the active alternative, so its offset and the type
    // computed above always describe the same alternative of `status`.
    auto const value = std::visit(ElevationEventWriter{builder}, status);
    auto const elevation = CustomerEvents::CreateServiceElevationEvent(builder, type, value, flowId);
    return customerEvent(builder, CustomerEvents::CustomerEvent_ServiceElevationEvent, elevation.Union());
}

ByteBuffer ComposeUnattendedDeployMessage(UnattendedDeployEvents const& event)
{
    auto builder = protocol::makeBuilder();
    // Started and Succeeded pass through as 0 and 1; Failed and any other number, such as 9,
    // become InstallationFailed (2).
    auto const number = event.event == UnattendedDeployEvents::InstallationStarted ||
                                event.event == UnattendedDeployEvents::InstallationSucceeded
                            ? event.event
                            : UnattendedDeployEvents::InstallationFailed;
    auto const deploy = CustomerEvents::CreateUnattendedDeployEvent(builder, number);
    return customerEvent(builder, CustomerEvents::CustomerEvent_UnattendedDeployEvent, deploy.Union());
}

ByteBuffer ComposeRemoteControlPermissionMessage(bool accepted, bool noUser)
{
    auto builder = protocol::makeBuilder();
    // noUser is checked first, so noUser true with accepted true still gives 2.
    std::int8_t const result = noUser ? 2 : accepted ? 1 : 0;
    auto const permission = CustomerEvents::CreateRemoteControlPermission(builder, result);
    return customerEvent(builder, CustomerEvents::CustomerEvent_RemoteControlPermission, permission.Union());
}

ByteBuffer ComposeAutologonEventMessage(AutologonEvent const& event)
{
    std::int32_t reported = 0;
    switch (event.event) {
    case 0: reported = 0; break;
    case 1: reported = 2; break;
    case 2: reported = 1; break;
    // The check runs before a builder is made. With Boost assertions disabled (NDEBUG), the
    // assertion does nothing and the function still returns the empty buffer, which tells the
    // caller there is nothing to send.
    default: BOOST_ASSERT_MSG(false, "Unhandled autologon event"); return {};
    }
    auto builder = protocol::makeBuilder();
    auto const autologon = CustomerEvents::CreateAutologonEvent(builder, reported);
    return customerEvent(builder, CustomerEvents::CustomerEvent_AutologonEvent, autologon.Union());
}

ByteBuffer ComposeRcStateChangeEvent(RcState state)
{
    auto builder = protocol::makeBuilder();
    // `change` starts as a null offset, and each branch fills it, so every path writes exactly one
    // RcStateChange table.
    flatbuffers::Offset<CustomerEvents::RcStateChange> change;
    if (state == RcState::Active) {
        auto const active = CustomerEvents::CreateActive(builder);
        change =
            CustomerEvents::CreateRcStateChange(builder, CustomerEvents::RemoteControlState_Active, active.Union());
    } else {
        // InputFail (1) gives reason 0, Paused (2) gives 1 and RdpWindowMinimized (5) gives 4. Any
        // state number other than Active also lands here and is reduced by one the same way.
        auto const reason = static_cast<std::int8_t>(static_cast<std::int32_t>(state) - 1);
        auto const paused = CustomerEvents::CreatePaused(builder, reason);
        change =
            CustomerEvents::CreateRcStateChange(builder, CustomerEvents::RemoteControlState_Paused, paused.Union());
    }
    return customerEvent(builder, CustomerEvents::CustomerEvent_RcStateChange, change.Union());
}

ByteBuffer ComposeLoginScreenEvent(common::SessionChangeEvent event)
{
    auto builder = protocol::makeBuilder();
    auto const reported = loginScreenEventOf(event);
    if (!reported) {
        BOOST_ASSERT_MSG(false, "Not handled type in ComposeLoginScreenEvent!");
        // An unmapped event still produces a message: the LoginScreenEvent type with no value
        // table, unlike the empty buffer that ComposeComponentFailureMessage returns.
        return customerEvent(builder, CustomerEvents::CustomerEvent_LoginScreenEvent, 0);
    }
    auto const login = CustomerEvents::CreateLoginScreenEvent(builder, *reported);
    return customerEvent(builder, CustomerEvents::CustomerEvent_LoginScreenEvent, login.Union());
}

ByteBuffer ComposeComponentFailureMessage(interprocess::ipcmessages::FatalError::Type type, std::string const& message)
{
    // The mapping is checked before the builder is made, so an unmapped type such as
    // ZeroTrustVaultValidationFailed returns an empty buffer without building anything.
    auto const failureType = failureTypeOf(type);
    if (!failureType) {
        BOOST_ASSERT_MSG(false, "Not handled type in ComposeComponentFailureMessage!");
        return {};
    }
    auto builder = protocol::makeBuilder();
    auto const text = builder.CreateString(message);
    auto const failure = CustomerEvents::CreateNativeComponentFailure(builder, *failureType, text);
    return customerEvent(builder, CustomerEvents::CustomerEvent_NativeComponentFailure, failure.Union());
}

ByteBuffer ComposeH7MV4AutoLoginAvailableMessage(std::string const& firstText, std::string const& secondText)
{
    auto builder = protocol::makeBuilder();
    // Both texts are written even when empty, in argument order, before the table starts.
    auto const first = builder.CreateString(firstText);
    auto const second = builder.CreateString(secondText);
    auto const available = CustomerEvents::CreateH7MV4AutoLoginAvailable(builder, first, second);
    return customerEvent(builder, CustomerEvents::CustomerEvent_H7MV4AutoLoginAvailable, available.Union());
}

ByteBuffer ComposeH7MV4AutoLoginUnavailableMessage()
{
    auto builder = protocol::makeBuilder();
    auto const unavailable = CustomerEvents::CreateH7MV4AutoLoginUnavailable(builder);
    return customerEvent(builder, CustomerEvents::CustomerEvent_H7MV4AutoLoginUnavailable, unavailable.Union());
}

ByteBuffer ComposeForcedSessionTakeoverMessage()
{
    auto builder = protocol::makeBuilder();
    // The takeover flag is always written as true; the function takes no argument to vary it.
    auto const takeover = CustomerEvents::CreateForcedSessionTakeover(builder, true);
    return customerEvent(builder, CustomerEvents::CustomerEvent_ForcedSessionTakeover, takeover.Union());
}

ByteBuffer ComposeBlankScreenResultMessage(bool success)
{
    auto builder = protocol::makeBuilder();
    auto const result = CustomerEvents::CreateBlankScreenResult(builder, success);
    return customerEvent(builder, CustomerEvents::CustomerEvent_BlankScreenResult, result.Union());
}

ByteBuffer ComposeWallpaperResultMessage(bool success)
{
    auto builder = protocol::makeBuilder();
    auto const result = CustomerEvents::CreateToggleWallpaperResult(builder, success);
    return customerEvent(builder, CustomerEvents::CustomerEvent_ToggleWallpaperResult, result.Union());
}

ByteBuffer ComposeUACPresence(bool inProgress)
{
    auto builder = protocol::makeBuilder();
    auto const uac = CustomerEvents::CreateUacEvent(builder, inProgress ? 0 : 1);
    return customerEvent(builder, CustomerEvents::CustomerEvent_UacEvent, uac.Union());
}

ByteBuffer ComposeSelectScreenCapturerResultMessage(SelectScreenCapturerResultEvent const& event)
{
    auto builder = protocol::makeBuilder();
    // Only ScreenServer is compared, so DesktopDuplication and any unlisted number, such as 4,
    // both give 0.
    std::int8_t const result = event.screenCapturer == SelectScreenCapturerResultEvent::ScreenServer ? 1 : 0;
    auto const selected = CustomerEvents::CreateSelectScreenCapturerResult(builder, result);
    return customerEvent(builder, CustomerEvents::CustomerEvent_SelectScreenCapturerResult, selected.Union());
}

ByteBuffer ComposeEndUserInputToggleMessage(bool enabled)
{
    auto builder = protocol::makeBuilder();
    auto const toggled = CustomerEvents::CreateEndUserInputToggled(builder, enabled);
    return customerEvent(builder, CustomerEvents::CustomerEvent_EndUserInputToggled, toggled.Union());
}

ByteBuffer ComposeDesktopSessionsChangedMessage(std::map<std::uint64_t, common::DesktopSessionInfo> const& sessions,
                                                common::SessionId active)
{
    auto builder = protocol::makeBuilder();
    std::vector<flatbuffers::Offset<CustomerEvents::DesktopSessionInfo>> infos;
    infos.reserve(sessions.size());
    // The map is iterated in ascending key order, but the key itself is not written; each entry
    // carries the session's own sessionId().id(). An empty map writes an empty vector.
    for (auto const& [number, session] : sessions) {
        auto const userName = builder.CreateString(session.userName());
        // Anything other than RDP collapses to Other, including unknown types; states other than
        // Connected collapse to Other in the same way below.
        auto const protocolType = session.type() == common::DesktopSessionInfo::RDP
                                      ? CustomerEvents::DesktopProtocolType_Rdp
                                      : CustomerEvents::DesktopProtocolType_Other;
        auto const state = session.state() == common::DesktopSessionInfo::Connected
                               ? CustomerEvents::DesktopSessionState_Connected
                               : CustomerEvents::DesktopSessionState_Other;
        // Each info table is finished within its own iteration, after its userName string, so no
        // two tables are built at once. Their offsets are collected and written as one vector
        // after the loop.
        infos.push_back(
            CustomerEvents::CreateDesktopSessionInfo(builder, session.sessionId().id(), protocolType, state, userName));
    }
    auto const list = builder.CreateVector(infos);
    // The active session's id is written as a separate field, whether or not that session appears
    // in the list.
    auto const changed = CustomerEvents::CreateDesktopSessionsChanged(builder, list, active.id());
    return customerEvent(builder, CustomerEvents::CustomerEvent_DesktopSessionsChanged, changed.Union());
}

ByteBuffer ComposeFolderContentMessage(common::FMFolderContent const& content)
{
    auto builder = protocol::makeBuilder();
    std::vector<flatbuffers::Offset<FileBrowserResponses::Entry>> entries;
    entries.reserve(content.entries.size());
    // Entries keep the order of content.entries. A directory becomes a Folder with only its name;
    // size and lastModified are written only for files.
    for (auto const& entry : content.entries) {
        auto const name = builder.CreateString(entry.name);
        if (entry.isDirectory) {
            auto const folder = FileBrowserResponses::CreateFolder(builder, name);
            entries.push_back(
                FileBrowserResponses::CreateEntry(builder, FileBrowserResponses::FolderEntry_Folder, folder.Union()));
        } else {
            auto const file = FileBrowserResponses::CreateFile(builder, name, entry.size, entry.lastModified);
            entries.push_back(
                FileBrowserResponses::CreateEntry(builder, FileBrowserResponses::FolderEntry_File, file.Union()));
        }
    }
    // The path string and the entries vector are created after all entry tables and before
    // FolderContent starts, which keeps the children-first order.
    auto const path = builder.CreateString(content.path);
    auto const list = builder.CreateVector(entries);
    // content.error is cast straight to FolderContentError, so its numbering must match the
    // protocol enum's numbering.
    auto const folderContent =
        FileBrowserResponses::CreateFolderContent(builder, path, content.reservedNumber1, content.reservedNumber2, list,
                                                  static_cast<FileBrowserResponses::FolderContentError>(content.error));
    return fileBrowserResponse(builder, FileBrowserResponses::FileBrowserResponse_FolderContent, folderContent.Union());
}

ByteBuffer ComposeFileBrowserPermissionResponse(FileBrowserPermission permission)
{
    // Each allowed value is listed, so negative numbers are refused as well as values above
    // Declined: a value cast from 3 or -1 returns an empty buffer, while a valid one is written as
    // its number 0, 1 or 2.
    if (permission != FileBrowserPermission::Pending && permission != FileBrowserPermission::Granted &&
        permission != FileBrowserPermission::Declined) {
        BOOST_ASSERT_MSG(false, "Unhandled file browser permission");
        return {};
    }
    auto builder = protocol::makeBuilder();
    auto const response =
        FileBrowserResponses::CreateFileBrowserPermissionResponse(builder, static_cast<std::int8_t>(permission));
    return fileBrowserResponse(builder, FileBrowserResponses::FileBrowserResponse_FileBrowserPermissionResponse,
                               response.Union());
}

} // namespace corvale::service::messagecomposer
