/*
 * Decides which process roles may send each IPC message kind, and names messages and some enum
 * values for logs. Each role maps to one bit of Sender; kSenders holds, by the message variant's
 * alternative index, the bits of the roles allowed to send that message, and isListedSender tests
 * whether the sender's bit is among them. Roles that map to no bit, and entries of None, match
 * nothing, so such messages are listed for no sender. messageName and the toString overloads
 * return fixed text, with Unknown for invalid messages or values out of range.
 */
#include "interprocess/messages/senders.h"

#include <array>
#include <iterator>
#include <cstdint>
#include <variant>

#include "persistence/type_name.h"

namespace interprocess::ipcmessages {
namespace {

using common::ApplicationType;

// One bit per role, so an entry lists several roles by OR; uint8_t has room for eight bits, five
// are used.
enum Sender : std::uint8_t {
    // Zero: ANDed with any mask it gives 0, so it lists no role.
    None = 0,
    Service = 1 << 0,
    Window = 1 << 1,
    Rc = 1 << 2,
    Agent = 1 << 3,
    MenuBar = 1 << 4,
};

// By alternative index, in catalogue order.
constexpr std::array<std::uint8_t, 110> kSenders = {
    Service | Agent,         // 0 ProxyPasswordRequest
    Window | MenuBar,        // 1 ProxyPasswordResponse
    Service,                 // 2 UnattendedPermissionRequest
    Window,                  // 3 UnattendedPermissionResponse
    Service,                 // 4 RemoteControlPermissionRequest
    Window,                  // 5 RemoteControlPermissionResponse
    Service,                 // 6 RemoteControlHidePermissionRequest
    Service,                 // 7 StartRemoteControlRequest
    Rc,                      // 8 StartRemoteControlResponse
    Service | Agent,         // 9 StopRemoteControl
    Service,                 // 10 InputFailStateRequest
    Rc,                      // 11 InputFailStateResponse
    Service,                 // 12 OpenUrlRequest
    Service,                 // 13 MediaOffer
    Rc,                      // 14 MediaAnswer
    Service,                 // 15 ProxyInfo
    Window | MenuBar,        // 16 RebootByUser
    Window,                  // 17 CustomerCloseRequest
    Service | Agent,         // 18 QuitRequest
    Rc,                      // 19 CtrlAltDelRequest
    Service,                 // 20 FileBrowserPermissionRequest
    Window,                  // 21 FileBrowserPermissionResponse
    Window,                  // 22 FileSendRequest
    None,                    // 23 FileTransferFinished
    Service,                 // 24 ConsoleStateChangedRequest
    Service,                 // 25 EnableClipboardSyncRequest
    Service,                 // 26 SetTextClipboardRequest
    Window,                  // 27 SetTextClipboardResponse
    Service,                 // 28 ForcePasteRequest
    Window,                  // 29 ClipboardChanged
    Service,                 // 30 PauseRcRequest
    Service,                 // 31 ResumeRcRequest
    Service,                 // 32 ResetRcPauseRequest
    None,                    // 33 VideoBandwidthEstimateRequest
    None,                    // 34 VideoMaxQuantizationRequest
    Service | Rc,            // 35 DisplayChanged
    Service,                 // 36 DiagCommand
    Window | MenuBar,        // 37 ScreenLockEvent
    Rc,                      // 38 FatalError
    Service,                 // 39 ScreenBlankingCommand
    Rc,                      // 40 ScreenBlankingResult
    Service,                 // 41 WallpaperToggleCommand
    Rc,                      // 42 WallpaperToggleResult
    Rc,                      // 43 UACPresence (no sender listed: the remote-control process)
    Service,                 // 44 SetVideoSettings
    Rc,                      // 45 SetParameter
    Service | Window,        // 46 ChatMessage
    Service,                 // 47 SystemMessage
    Service | Rc | Agent,    // 48 PermissionsGranted
    Service | Rc | Agent,    // 49 AllPermissionsGranted
    Service | Rc | Agent,    // 50 PermissionsMissing
    Rc,                      // 51 CustomerControllingAction
    Service | Window,        // 52 ScreenShare
    Window | MenuBar,        // 53 CustomerJoinSessionRequest
    MenuBar,                 // 54 CustomerUninstallRequest
    Agent,                   // 55 SessionStateChanged
    None,                    // 56 AppletDownloadStatus
    MenuBar,                 // 57 StoreAutologonCredentials
    MenuBar,                 // 58 RevokeAutologonCredentials
    Agent,                   // 59 AutologonCredentialsStored
    Agent,                   // 60 AutologonCredentialsStoreFailed
    Agent,                   // 61 AutologonCredentialsRevoked
    Agent,                   // 62 AutologonCredentialsRevokeFailed
    Rc,                      // 63 MediaSessionCreating
    Rc,                      // 64 MediaSessionCreated
    Service,                 // 65 AttendedConnectionState
    None,                    // 66 UpdateStatusChanged
    Service,                 // 67 FileTransferItem
    Window,                  // 68 FileTransferCancelled
    Window,                  // 69 FileTransferDownload
    Service,                 // 70 FileTransferEnabled
    Agent,                   // 71 NewVersionAvailable
    MenuBar,                 // 72 NetworkDiagnosticStartCommand
    None,                    // 73 NetworkDiagnosticTestResult
    Agent,                   // 74 ConnectionStateChanged
    Service,                 // 75 LockWorkstationRequest
    Window,                  // 76 LockWorkstationResponse
    None,                    // 77 ElevationRequested
    None,                    // 78 ElevationFailed
    None,                    // 79 VoIpCallRequested
    None,                    // 80 VoIpCallCanceled
    Window,                  // 81 VoIpCallAccepted
    Window,                  // 82 VoIpCallDeclined
    Window,                  // 83 VoIpCallMissed
    None,                    // 84 VoIpCallConnected
    None,                    // 85 VoIpCallDisconnected
    None,                    // 86 VoIpCallEnded
    Window,                  // 87 VoIpCallHungUp
    Window,                  // 88 VoIpDialogClosed
    Window,                  // 89 VoIpToggleMicrophoneMute
    None,                    // 90 VoIpMicrophoneMuteStateChanged
    None,                    // 91 RequestPinCodeRequest
    Service,                 // 92 UseScreenServer
    Service,                 // 93 UseDesktopDuplicaton
    None,                    // 94 SelectScreenCapturerResult
    None,                    // 95 PublicKeyAndCompanyIdMismatch
    MenuBar,                 // 96 PublicKeyAndCompanyIdMismatchResponse
    None,                    // 97 DeviceManagementNotAvailable
    MenuBar,                 // 98 DeviceManagementNotAvailableResponse
    Service,                 // 99 SetCursor
    Service,                 // 100 ToggleUiVisibility
    Agent,                   // 101 ProvisioningSslError
    Service,                 // 102 EnableEndUserInput
    MenuBar,                 // 103 CollectSupportFiles
    Agent,                   // 104 SupportFilesCollected
    None,                    // 105 AgentInputLogging
    None,                    // 106 RequestChangeDesktopSession
    None,                    // 107 DeviceTouchServiceAvailable
    Rc,                      // 108 RdpWindowMinimized
    Service,                 // 109 DataChannelPingSettings
};
// Only the count is checked: a new alternative needs a row, and rows must still follow the
// variant's order by hand.
static_assert(kSenders.size() == std::variant_size_v<IpcMessageVariant>);

// Maps a role to its one bit; Service, Agent and MenuBar each stand for two roles.
std::uint8_t senderKind(ApplicationType role)
{
    switch (role) {
    case ApplicationType::Attended:
    case ApplicationType::LeaveBehindAttended:
        return Service;
    case ApplicationType::AttendedUi:
        return Window;
    case ApplicationType::RemoteControl:
        return Rc;
    case ApplicationType::Unattended:
    case ApplicationType::CustomerAttendedApp:
        return Agent;
    case ApplicationType::UnattendedUi:
    case ApplicationType::CustomerAttendedAppUi:
        return MenuBar;
    // Any other role gets None and so is a listed sender of no message.
    default:
        return None;
    }
}

} // namespace

bool isListedSender(std::size_t index, common::ApplicationType from)
{
    // Indexes at or past the table's size are refused before it is read. Example: index 35,
    // DisplayChanged, holds Service | Rc; RemoteControl's Rc bit gives a nonzero AND and true,
    // AttendedUi's Window bit gives 0 and false.
    return index < kSenders.size() && (kSenders[index] & senderKind(from)) != 0;
}

bool isListedSender(IpcMessage const& message, common::ApplicationType from)
{
    // An invalid message is never listed, whatever the role.
    return message.isValid() && isListedSender(message.message()->index(), from);
}

std::string_view messageName(IpcMessage const& message)
{
    if (!message.isValid())
        return "Unknown";
    // The name comes from the held alternative's type, so it needs no table kept in step with the
    // variant.
    return std::visit([](auto const& record) { return persistence::raw_type_name<std::decay_t<decltype(record)>>(); },
                      *message.message());
}

std::string_view toString(ScreenShare::State state)
{
    // Positional: the name at index n belongs to the enumerator of value n, so names must follow
    // the enum's values in order.
    static constexpr std::string_view kNames[] = {"None",          "TechnicianStarted", "TechnicianEnded", "CustomerStarted",
                                                  "CustomerEnded", "CustomerPaused",    "CustomerResumed"};
    const auto index = static_cast<std::uint32_t>(state);
    // A value of 7 or more gives Unknown instead of reading past the array.
    return index < std::size(kNames) ? kNames[index] : "Unknown";
}

std::string_view toString(StartRemoteControlResponse::Result result)
{
    switch (result) {
    case StartRemoteControlResponse::Result::Success:
        return "Success";
    case StartRemoteControlResponse::Result::PermissionMissing:
        return "PermissionMissing";
    }
    // A value matching neither enumerator falls out of the switch to here.
    return "Unknown";
}

} // namespace interprocess::ipcmessages
