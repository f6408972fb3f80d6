#pragma once
// One attended support session, as the service and its controllers see it.
//
// The service application owns the session controller and drives it through
// ISessionController: every request operation posts an event of the
// controller's state machine on its task queue ("SessionController") and
// returns at once, so an operation never runs in its caller's stack and may be
// called from inside a notification. The few operations that act at once say
// so. What the session does is reported to every registered observer
// (ISessionControllerClient) on the main thread, from the controller's tasks.
//
// States of a session:
//   Init --startSession--> Connecting --WebSocket open, join sent--> Connected
//   Connected --technician picks up--> PickedUp --hold--> Connected
//   Connecting --proxy wants credentials--> Halted --credentials--> Connecting
//   any but Done --stop handled--> Disconnecting --connection closed--> Done
//   Connecting/Connected/PickedUp --connection lost--> Connecting (reconnect) or Done
// Done is final: every later event is dropped.

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/application/session_id.h"
#include "common/delegate.h"
#include "common/observable.h"
#include "common/stoppable.h"
#include "interprocess/messages/ipcmessages.h"
#include "interprocess/types/file_transfer_info.h"
#include "interprocess/types/system_message.h"
#include "protocol-composer/session_values.h"
#include "service-runtime/params/reboot_params.h"
#include "service-runtime/roles/stop_reason.h"
#include "service-runtime/session/desktop_session_info.h"
#include "service-runtime/session/logon_state.h"

namespace boost::filesystem {
class path;
} // namespace boost::filesystem

namespace platform {
struct SystemParameters;
struct ProcessPerformanceInfo;
struct TrafficInfo;
} // namespace platform

// The protocol's enums the interfaces carry (declared in the generated code).
namespace KinloProtocol::Session::Features {
enum Feature : std::int16_t;
} // namespace KinloProtocol::Session::Features
namespace KinloProtocol::Session::SessionEvents {
enum MessageSource : std::int16_t;
} // namespace KinloProtocol::Session::SessionEvents

namespace corvale::service {

// What the observers hear. Every notification has an empty default, so an
// observer overrides only what it needs.
class ISessionControllerClient {
public:
    using Feature = KinloProtocol::Session::Features::Feature;

    virtual ~ISessionControllerClient() = default;

    // Connecting started: false for the first attempt, true for a reconnect
    // or a wait for proxy credentials.
    virtual void onSessionControllerConnecting(bool /*reconnecting*/) {}
    // Joined; the proxy the connection went through (empty without one).
    virtual void onSessionControllerConnected(interprocess::ipcmessages::ProxyInfo /*proxy*/) {}
    virtual void onSessionControllerRemoteControlPermissionRequest(std::string const& /*agentName*/) {}
    virtual void onSessionControllerRemoteControlHidePermissionRequest() const {}
    virtual void onSessionControllerPickedUp() {}
    virtual void onSessionControllerHold() {}
    virtual void onSessionControllerSessionAccepted(std::set<Feature> /*features*/) {}
    // A stop has been handled; the connection is being closed.
    virtual void onSessionControllerDisconnecting(common::AttendedStopReason const& /*reason*/) {}
    // The session is over (the reason is None when it ended without a stop).
    virtual void onSessionControllerDone(common::AttendedStopReason const& /*reason*/) {}
    virtual void onSessionControllerMediaMessageReceived(std::string const& /*message*/) {}
    virtual void onSessionControllerRebootRequestReceived(common::reboot::RebootMode /*mode*/) {}
    virtual void onSessionControllerLoginRequestReceived() {}
    virtual void onSessionControllerServiceModeRequestReceived(std::string /*userName*/, std::string /*password*/) {}
    virtual void onSessionControllerUserCredentialRequest() {}
    virtual void onSessionControllerSystemInfoStartPollRequestReceived() {}
    virtual void onSessionControllerSystemInfoStopPollRequestReceived() {}
    virtual void onSessionControllerOpenWebsite(std::string /*browser*/, std::string /*url*/) {}
    virtual void onSessionControllerChatMessageReceived(std::string /*text*/, bool /*history*/) {}
    virtual void onSessionControllerFileBrowserPermissionRequested() {}
    virtual void onSessionControllerPauseRcRequested() {}
    virtual void onSessionControllerResumeRcRequested() {}
    virtual void onSessionControllerResetRcPauseRequested() {}
    virtual void onSessionControllerScreenShare(interprocess::ipcmessages::ScreenShare::State /*state*/) {}
    virtual void onSessionControllerApplyPingSettings(unsigned /*period*/, unsigned /*timeout*/) {}
    virtual void onSessionControllerSetCursor(float /*transparency*/) {}
    virtual void onSessionControllerEnableEndUserInput(bool /*enable*/) {}
    virtual void onSessionControllerInjectH7MV4Credentials() {}
    virtual void onSessionControllerForcePasteRequest() {}
    virtual void onSessionControllerInputFailChecking() {}
    virtual void onSessionControllerStartScreenBlanking() {}
    virtual void onSessionControllerStopScreenBlanking() {}
    virtual void onSessionControllerDisableWallpaper() {}
    virtual void onSessionControllerRestoreWallpaper() {}
    virtual void onSessionControllerSetVideoSettings(interprocess::ipcmessages::SetVideoSettings const& /*settings*/) {}
    virtual void onSessionControllerDisableDesktopDuplication() {}
    virtual void onSessionControllerEnableDekstopDuplication() {}
    virtual void onSessionControllerEnableClipboardSyncReceived(bool /*enable*/) {}
    virtual void onSessionControllerSetTextClipboardReceived(std::string const& /*text*/, bool /*forcePaste*/) {}
    virtual void onSessionControllerSetSafeModeTimeout(std::chrono::minutes /*timeout*/) {}
    virtual void onSessionControllerChangeActiveDesktopSessionReceived(common::SessionId const& /*session*/) {}
    virtual void onSessionControllerDesktopSessionChangeRequest() {}
};

// The controller's one delegate; the service application sets itself.
class ISessionControllerDelegate {
public:
    virtual ~ISessionControllerDelegate() = default;
};

class ISessionController : public common::Observable<ISessionControllerClient>,
                           public common::Stoppable,
                           public common::Delegate<ISessionControllerDelegate> {
public:
    enum class State : std::int32_t {
        Init = 0,
        Connecting = 1,    // the WebSocket is being opened (first attempt or reconnect)
        Connected = 2,     // open and joined; no technician yet
        PickedUp = 3,      // a technician works on the session
        Disconnecting = 4, // a stop was handled; the connection is closing
        Done = 5,          // final
        Halted = 6,        // connecting waits for proxy credentials from the session window
    };

    enum class Event : std::int32_t {
        StartSession = 0,
        StopSession = 1,
        Connected = 2,
        Disconnected = 3,
        HeartbeatTimeout = 4,
        RemoteControlPermissionRequest = 5,
        PickedUp = 6,
        Ended = 7,
        Hold = 8,
        ReceiveMediaMessage = 9,
        SendMediaMessage = 10,
        ReconnectSession = 11,
        SendTransferGuid = 12,
        SendChatHistory = 13,
        SendChatMessage = 14,
        SendSystemMessageToUi = 15,
        SendChatMessageToUi = 16,
        ReceiveChatMessage = 17, // handled in no state
        SendHeartbeat = 18,
        SendInputFailTrue = 19,
        SendInputFailFalse = 20,
        SendServiceStatus = 21,
        SendSystemInfo = 22,
        SendProcessorUsage = 23,
        SendProcessPerformanceInfos = 24,
        SendNetworkUsage = 25,
        SendH7MV4AutoLoginAvailable = 26,
        SendH7MV4AutoLoginUnavailable = 27,
        StartRemotePrinting = 28,
        ReceiveStartSystemInfoPolling = 29,
        ReceiveStopSystemInfoPolling = 30,
        ResetMediaConnection = 31,
        ClipboardChanged = 32,
        ForcePaste = 33,
        Autologon = 34,
        FileBrowserPermissionRequest = 35,
        FileBrowserPermissionResponse = 36,
        ResetRcPause = 37,
        FatalErrorOccurence = 38,
        EventBlockSendingFailed = 39,
        ProxyAuthenticationRequired = 40,
        ProxyAuthenticationFinished = 41,
        CustomerControllingAction = 42,
        UACPresence = 43,
        FileSendRequest = 44,
        FileSendCancelled = 45,
        FileDownloadRequested = 46,
        CustomerScreenShareStateChanged = 47,
        ScreenBlankingResult = 48,
        WallpaperToggleResult = 49,
        SelectScreenCapturerResult = 50,
        EndUserInputToggled = 51,
        DesktopSessionsChanged = 52,
        RequestChangeDesktopSession = 53,
        RdpWindowMinimized = 54, // its name prints as "Unknown"
    };

    // The remote-control state reported to the backend (the last pause
    // reason in force, Active when there is none).
    using RcState = corvale::service::RcState;

    // A change of the pause reasons behind the remote-control state.
    enum class RcStateChange : std::int32_t {
        InputFailStarted = 0,           // push InputFail
        InputFailEnded = 1,             // remove the last InputFail
        PauseStarted = 2,               // push Paused
        PauseEnded = 3,                 // remove the last Paused (or every one)
        CustomerControllingStarted = 4, // push CustomerControlling
        CustomerControllingEnded = 5,   // remove the last CustomerControlling
        PausedOtherStarted = 6,         // push PausedOther
        PausedOtherEnded = 7,           // remove the last PausedOther (or every one)
        RdpWindowMinimized = 8,         // report RdpWindowMinimized once, stack untouched
    };

    using AutologonEvent = corvale::service::AutologonEvent;
    using SelectScreenCapturerResultEvent = corvale::service::SelectScreenCapturerResultEvent;
    using UnattendedDeployEvents = corvale::service::UnattendedDeployEvents;
    using FileBrowserPermission = corvale::service::FileBrowserPermission;
    using CustomerScreenSharingCommand = corvale::service::CustomerScreenSharingCommand;
    using ServiceStatus = corvale::service::ServiceStatus;
    using MessageSource = KinloProtocol::Session::SessionEvents::MessageSource;
    using DesktopSessions = std::map<std::uint64_t, common::DesktopSessionInfo>;

    ~ISessionController() override = default;

    // Unless its comment says it acts at once, an operation queues its event
    // (named after it) with copies of its arguments and returns.
    virtual void startSession() = 0;
    virtual void stopSession(common::AttendedStopReasonType const& reason) = 0;
    virtual void requestSendMediaMessage(std::string const& message) = 0;
    virtual void requestReconnect() = 0;
    virtual void requestSendFileTransferGuid(common::FileTransferInfo const& info) = 0;
    virtual void requestSendChatMessage(std::string const& text) = 0;
    virtual void requestSendSystemMessageToUi(common::SystemMessageType const& type,
                                              common::SystemMessage const& message, std::string const& messageId,
                                              std::int64_t time, std::vector<std::string> args) = 0;
    virtual void requestSendChatMessageToUi(std::string text, std::string messageId, std::int64_t time,
                                            MessageSource source, std::string sender, bool history) = 0;
    virtual void requestSendChatHistoryToUi() = 0;
    virtual void requestSendServiceStatus(ServiceStatus status) = 0;
    virtual void requestSendSystemInfo(platform::SystemParameters const& report) = 0;
    virtual void requestSendProcessorUsage(double const& load) = 0;
    // SendInputFailTrue or SendInputFailFalse.
    virtual void requestSendInputFail(bool failing) = 0;
    virtual void requestSendProcessPerformanceInfos(std::vector<platform::ProcessPerformanceInfo> const& infos) = 0;
    virtual void requestSendNetworkUsage(platform::TrafficInfo const& traffic) = 0;
    // The customer's answer to the unattended installation; acts at once.
    virtual void requestInstallUnattended(bool decline) = 0;
    virtual void requestStartRemotePrinting(boost::filesystem::path const& file) = 0;
    // The customer's answer to the remote-control permission request; acts at once.
    virtual void sendRemoteControlPermissionResult(bool decline, bool timeout) = 0;
    virtual void requestSendResetMediaConnection() = 0;
    virtual void requestForcePasteEvent() = 0;
    virtual void requestSendAutologonEvent(AutologonEvent const& event) = 0;
    virtual void requestChangeDesktopSession(common::SessionId session) = 0;
    virtual void screenBlankingRequestResult(bool blanked) = 0;
    virtual void wallpaperToggleRequestResult(bool succeeded) = 0;
    virtual void selectScreenCaptureResult(SelectScreenCapturerResultEvent const& result) = 0;
    virtual void requestSendH7MV4AutoLoginAvailable(std::wstring const& first, std::wstring const& second) = 0;
    virtual void requestSendH7MV4AutoLoginUnavailable() = 0;
    virtual void onClipboardTextChanged(std::string const& text) = 0;
    virtual void onFileBrowserPermissionRequest() = 0;
    virtual void onFileBrowserPermissionResponse(bool declined) = 0;
    virtual void onFatalErrorOccured(interprocess::ipcmessages::FatalError const& error) = 0;
    virtual void onLoggerProcessErrorOccured(std::string const& text) = 0;
    virtual void onFileSendRequested(std::string const& path) = 0;
    virtual void onFileSendCancelled(std::string const& fileGuid) = 0;
    virtual void onFileDownloadRequested(std::string const& fileGuid, std::string const& targetPath) = 0;
    virtual void onCustomerControllingAction(bool inProgress) = 0;
    virtual void onUACPresence(bool inProgress) = 0;
    virtual void resetRcPause() = 0;
    virtual void onCustomerScreenShareStateChanged(interprocess::ipcmessages::ScreenShare const& share) = 0;
    virtual void onEndUserInputToggled(bool enabled) = 0;
    // Acts at once: whether the stop message has been handed to the connection.
    virtual bool isMessageSentToBackend() = 0;
    // Acts at once: the technician asks for a reboot.
    virtual void onRebootRequestRecieved(common::reboot::RebootMode mode) const = 0;
    // Does nothing on this platform.
    virtual void onSetAutoLoginReceived(bool enable, bool reserved) const = 0;
    virtual void onDesktopSessionsChanged(DesktopSessions const& sessions) = 0;
    virtual void onRdpMinimized() = 0;
    // The rest act at once.
    virtual common::util::LogonState getLogonState() const = 0;
    // Applies (clamped) and persists the heartbeat settings.
    virtual void setHeartbeatSettings(unsigned periodMs, unsigned timeoutMs) = 0;
    // Keeps the data channel's ping settings in the session's parameters.
    virtual void setDataChannelPingSettings(unsigned period, unsigned timeout) = 0;
    // A diagnostics aid: the connection behaves as if the backend's host shut down.
    virtual void simulateBackendHostShutdown() = 0;
    // Notifies onSessionControllerLoginRequestReceived after 10 s.
    virtual void simulateLoginRequest() = 0;
    virtual void simulateSetCursor(float transparency) = 0;
};

// "Init" ... "Halted"; "Unknown" for any other value.
std::string_view toString(ISessionController::State state);
// "StartSession" ... "RequestChangeDesktopSession"; "Unknown" from 54 on.
std::string_view toString(ISessionController::Event event);
// The alternative's name ("CredentialsNeeded" ... "AlreadyElevated").
std::string_view toString(ISessionController::ServiceStatus const& status);

} // namespace corvale::service
