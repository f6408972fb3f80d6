#pragma once
// Everything the attended service tells the backend: one function per kind of
// message, each building a KinloProtocol::Channels::AppletToBackend::Message
// with a builder of its own and returning the finished buffer, ready to be
// sent as one binary frame. An empty buffer means there is nothing to send
// (the function met a value it has no mapping for and said so through the
// assertion log).
//
// Scalars equal to their declared default are left out of the buffer (a
// reader sees the default); every string taken from an argument is written,
// also when it is empty.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "interprocess/messages/ipcmessages.h"
#include "interprocess/types/file_transfer_info.h"
#include "interprocess/types/session_change_event.h"
#include "protocol-composer/session_values.h"
#include "protocol/wire.h"
#include "service-runtime/files/folder_content.h"
#include "service-runtime/session/desktop_session_info.h"

// The protocol's enums the arguments use (declared in the generated code).
namespace KinloProtocol::Channels::AppletToBackend {
enum ClientType : std::int32_t;
} // namespace KinloProtocol::Channels::AppletToBackend
namespace KinloProtocol::Session::Features {
enum Feature : std::int16_t;
} // namespace KinloProtocol::Session::Features
namespace KinloProtocol::Session::RemoteAccessTypes {
enum RemoteAccessType : std::int16_t;
} // namespace KinloProtocol::Session::RemoteAccessTypes

namespace corvale::service::messagecomposer {

using ByteBuffer = protocol::ByteBuffer;

// ---- the join request and the heartbeat (root payloads 2 and 1) ----

// ConnectToSession with the arguments in field order and the program's version
// (major, minor, patch and build of common::util::programVersion()).
ByteBuffer ComposeConnectToSession(std::string const& sessionId, std::string const& reservedText1,
                                   KinloProtocol::Channels::AppletToBackend::ClientType clientType, bool isServiceMode,
                                   std::string const& hostName, std::string const& ipAddresses,
                                   std::string const& macAddresses,
                                   std::vector<KinloProtocol::Session::Features::Feature> const& features,
                                   bool isPremium, bool hasActiveUserSession, std::string const& deviceName,
                                   bool isKioskMode, std::string const& elevationFlowId, bool reservedFlag);

ByteBuffer ComposeHeartbeat();

// ---- session commands (root payload 3), each carrying the session id ----

// CustomerSessionEnd with flag true.
ByteBuffer ComposeCustomerSessionEnd(std::string const& sessionId);
ByteBuffer ComposeReportCustomerRebooting(std::string const& sessionId);
// The media library's answer, as MediaAnswer.
ByteBuffer ComposeMediaMessage(std::string const& sessionId, std::string const& message);
ByteBuffer ComposeSendChatMessage(std::string const& sessionId, std::string const& message);
ByteBuffer ComposeStartRemotePrinting(std::string const& sessionId, std::string const& filePath);

// File-transfer events. UploadStarted reports the size in KiB, rounded down
// (the 64-bit size shifted as an unsigned value and cut to the field's 32
// bits).
ByteBuffer ComposeUploadStartedMessage(std::string const& sessionId, common::FileTransferInfo const& info);
ByteBuffer ComposeUploadFinishedMessage(std::string const& sessionId, common::FileTransferInfo const& info);
ByteBuffer ComposeDownloadStartedMessage(std::string const& sessionId, std::string const& fileGuid);
ByteBuffer ComposeCancelledMessage(std::string const& sessionId, std::string const& fileGuid);

// Pause or Resume of the customer's screen sharing; any other command is
// asserted and the command is written without its value.
using RemoteAccessType = KinloProtocol::Session::RemoteAccessTypes::RemoteAccessType;
ByteBuffer ComposeSendCustomerScreenShareCommand(std::string const& sessionId, CustomerScreenSharingCommand command,
                                                 RemoteAccessType accessType);

// ---- customer events (root payload 4) ----

ByteBuffer ComposeResetMediaConnection();
ByteBuffer ComposeClipboardChanged(std::string const& text);
// ServiceElevationEvent: the status's alternative and the elevation flow id.
ByteBuffer ComposeServiceStatus(ServiceStatus const& status, std::string const& elevationFlowId);
// 0 started, 1 succeeded, 2 for every other value.
ByteBuffer ComposeUnattendedDeployMessage(UnattendedDeployEvents const& event);
// The answer to the technician's request for remote control: 2 when there is
// no user at the console, else 1 when the customer accepted, else 0.
ByteBuffer ComposeRemoteControlPermissionMessage(bool accepted, bool noUser);
// Events 0, 1, 2 are reported as 0, 2, 1; any other is asserted and gives an
// empty buffer.
ByteBuffer ComposeAutologonEventMessage(AutologonEvent const& event);
// Active, or Paused with the state's reason (the state minus one).
ByteBuffer ComposeRcStateChangeEvent(RcState state);
// ScreenLock, ScreenUnlock, SignOut and SignIn as 0 to 3; any other event is
// asserted and the customer event is written without its value.
ByteBuffer ComposeLoginScreenEvent(common::SessionChangeEvent event);
// NativeComponentFailure for the types up to DataChannelConnectionLost; any
// other is asserted and gives an empty buffer.
ByteBuffer ComposeComponentFailureMessage(interprocess::ipcmessages::FatalError::Type type, std::string const& message);
ByteBuffer ComposeH7MV4AutoLoginAvailableMessage(std::string const& firstText, std::string const& secondText);
ByteBuffer ComposeH7MV4AutoLoginUnavailableMessage();
ByteBuffer ComposeForcedSessionTakeoverMessage();
ByteBuffer ComposeBlankScreenResultMessage(bool success);
ByteBuffer ComposeWallpaperResultMessage(bool success);
// UacEvent state 0 while the prompt is up, 1 otherwise.
ByteBuffer ComposeUACPresence(bool inProgress);
// 1 for ScreenServer, 0 for anything else.
ByteBuffer ComposeSelectScreenCapturerResultMessage(SelectScreenCapturerResultEvent const& event);
ByteBuffer ComposeEndUserInputToggleMessage(bool enabled);
// The sessions in key order, and the active session's number.
ByteBuffer ComposeDesktopSessionsChangedMessage(std::map<std::uint64_t, common::DesktopSessionInfo> const& sessions,
                                                common::SessionId active);

// ---- file-browser responses (root payload 5) ----

ByteBuffer ComposeFolderContentMessage(common::FMFolderContent const& content);
// The permission's number; a value above Declined is asserted and gives an
// empty buffer.
ByteBuffer ComposeFileBrowserPermissionResponse(FileBrowserPermission permission);

} // namespace corvale::service::messagecomposer
