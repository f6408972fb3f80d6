#pragma once
// The attended session controller: one support session as a state machine
// over the backend connection.
//
// Every operation of ISessionController, every callback of the connection
// controller and every heartbeat tick becomes an event posted on the queue
// "SessionController"; the task hands it to the machine, which runs the
// handler registered for (current state, event) and takes its result as the
// new state. An event without a handler in the current state is dropped with
// the warning "drop event '<event>' in '<state>'". Backend messages are read
// by a task of the same queue in every state and raise events of their own.
//
// The work is split by subject, one source file each:
//   session_controller.cpp                 construction, posting, the machine's log, stop
//   session_controller_joining.cpp         start, join, pick-up, heartbeat, proxy
//                                          credentials, the console's logon state
//   session_controller_stopping.cpp        stop reasons and their messages, end, hold,
//                                          reconnect, loss of the connection
//   session_controller_rc_state.cpp        the remote-control state, desktop-session
//                                          reports, the refresh of the backend host
//   session_controller_reading.cpp         reading what the backend sends
//   session_controller_backend_payloads.cpp   the backend's payloads: the join's answer with
//                                          the missed events, media, reboot, website,
//                                          the technician's file browser
//   session_controller_session_events.cpp  session events: pick-up, hold, end, chat,
//                                          remote access, stream settings, features
//   session_controller_file_transfers.cpp  file-transfer events: the records, the
//                                          customer's uploads, the window's list
//   session_controller_customer_command_reading.cpp  the technician's customer commands
//   session_controller_customer_commands.cpp  answers to the technician's requests
//   session_controller_outbound.cpp        what the service reports to the backend
//   session_controller_outbound_events.cpp the handlers of the reports, chat and
//                                          system messages to the session window
// Each subject registers its own rows of the transition table
// (add...Transitions) when the controller is made.

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "common/fsm/finite_state_machine.h"
#include "common/taskscheduler/itask_queue.h"
#include "connection/iconnection_controller.h"
#include "interprocess/iipc_controller.h"
#include "service/session/isession_controller.h"

class IProxyAuthenticator;

namespace common {
class AddressInfo;
class ILogger;
class ITaskClock;
class ITaskScheduler;
namespace events {
class IEventBus;
class LogonSessionChangeEvent;
} // namespace events
namespace metrics {
class IMetricsCollector;
} // namespace metrics
} // namespace common

namespace osapi {
class IDesktopSession;
} // namespace osapi

namespace KinloProtocol::Session::SessionEvents {
enum EndReason : std::int16_t;
struct SessionEventPayload;
struct DisabledFeature;
} // namespace KinloProtocol::Session::SessionEvents
namespace KinloProtocol::Session::RemoteAccessEvents {
struct RemoteAccessEventPayload;
} // namespace KinloProtocol::Session::RemoteAccessEvents
namespace KinloProtocol::Session::StreamSettingsEvents {
struct StreamSettingsEventPayload;
} // namespace KinloProtocol::Session::StreamSettingsEvents
namespace KinloProtocol::Channels::BackendToApplet {
struct Message;
struct ConnectToSessionAccepted;
} // namespace KinloProtocol::Channels::BackendToApplet
namespace KinloProtocol::Customer::CustomerCommands {
struct CustomerCommandPayload;
} // namespace KinloProtocol::Customer::CustomerCommands
namespace KinloProtocol::FileTransfer::FileBrowserCommands {
struct FileBrowserCommandPayload;
} // namespace KinloProtocol::FileTransfer::FileBrowserCommands
namespace KinloProtocol::FileTransfer::FileTransferEvents {
struct FileTransferEventPayload;
} // namespace KinloProtocol::FileTransfer::FileTransferEvents
namespace KinloProtocol::Session::RemoteAccessTypes {
enum RemoteAccessType : std::int16_t;
} // namespace KinloProtocol::Session::RemoteAccessTypes

namespace corvale::service {

class ISessionApiEndpointCalls;
class ISessionParams;
class IUnattendedInstaller;
namespace filemanagerV1 {
class IFileManager;
} // namespace filemanagerV1

class SessionController final
    : public ISessionController,
      public common::FiniteStateMachineDelegate<SessionController, ISessionController::State,
                                                ISessionController::Event>,
      public common::IConnectionControllerDelegate,
      public interprocess::IIpcControllerClient {
public:
    using Machine = common::FiniteStateMachine<SessionController, State, Event>;
    using DisconnectReason = common::IConnectionControllerDelegate::DisconnectReason;
    using EndReason = KinloProtocol::Session::SessionEvents::EndReason;
    using RemoteAccessType = KinloProtocol::Session::RemoteAccessTypes::RemoteAccessType;

    // Heartbeat settings at construction, and their bounds.
    static constexpr unsigned kDefaultHeartbeatPeriodMs = 3000;
    static constexpr unsigned kDefaultHeartbeatTimeoutMs = 20000;
    static constexpr unsigned kMinHeartbeatPeriodMs = 500;
    static constexpr unsigned kMaxHeartbeatPeriodMs = 20000;
    static constexpr unsigned kMinHeartbeatTimeoutMs = 3000;
    static constexpr unsigned kMaxHeartbeatTimeoutMs = 120000;
    // How long the session may stay unconnected when the parameters do not say.
    static constexpr std::chrono::minutes kDefaultUnconnectedTimeout{240};

    // What tests replace; an empty member means the production part.
    struct Options {
        // The clock of the heartbeat watchdog and of the wait for the stop
        // message (the scheduler's clock in tests).
        std::shared_ptr<common::ITaskClock> clock;
        // The process's event bus (common::events::IEventBus::instance()).
        common::events::IEventBus* eventBus = nullptr;
        // The machine's desktop session, for the console's logon state.
        osapi::IDesktopSession const* desktopSession = nullptr;
        // After a sign-out or end of the console session, how long the
        // logon handler waits at most for the stop message to leave.
        std::chrono::milliseconds stopMessageWait{5000};
    };

    // Takes the owned parts and keeps the references (all must outlive the
    // controller); makes itself the connection controller's delegate and an
    // observer of the interprocess controller; follows the console's logon
    // changes on the event bus. Opens nothing: startSession() does.
    SessionController(common::ITaskScheduler& scheduler, std::unique_ptr<common::IConnectionController> connection,
                      std::unique_ptr<IUnattendedInstaller> installer, std::unique_ptr<common::AddressInfo> addressInfo,
                      std::unique_ptr<ISessionApiEndpointCalls> sessionApi, filemanagerV1::IFileManager& fileManager,
                      ISessionParams& sessionParams, interprocess::IIpcController& ipc,
                      IProxyAuthenticator& proxyAuthenticator);
    SessionController(common::ITaskScheduler& scheduler, std::unique_ptr<common::IConnectionController> connection,
                      std::unique_ptr<IUnattendedInstaller> installer, std::unique_ptr<common::AddressInfo> addressInfo,
                      std::unique_ptr<ISessionApiEndpointCalls> sessionApi, filemanagerV1::IFileManager& fileManager,
                      ISessionParams& sessionParams, interprocess::IIpcController& ipc,
                      IProxyAuthenticator& proxyAuthenticator, Options options);
    // Stops first unless stopped before.
    ~SessionController() override;

    SessionController(SessionController const&) = delete;
    SessionController& operator=(SessionController const&) = delete;

    // ---- ISessionController ----
    void startSession() override;
    void stopSession(common::AttendedStopReasonType const& reason) override;
    void requestSendMediaMessage(std::string const& message) override;
    void requestReconnect() override;
    void requestSendFileTransferGuid(common::FileTransferInfo const& info) override;
    void requestSendChatMessage(std::string const& text) override;
    void requestSendSystemMessageToUi(common::SystemMessageType const& type, common::SystemMessage const& message,
                                      std::string const& messageId, std::int64_t time,
                                      std::vector<std::string> args) override;
    void requestSendChatMessageToUi(std::string text, std::string messageId, std::int64_t time, MessageSource source,
                                    std::string sender, bool history) override;
    void requestSendChatHistoryToUi() override;
    void requestSendServiceStatus(ServiceStatus status) override;
    void requestSendSystemInfo(platform::SystemParameters const& report) override;
    void requestSendProcessorUsage(double const& load) override;
    void requestSendInputFail(bool failing) override;
    void requestSendProcessPerformanceInfos(std::vector<platform::ProcessPerformanceInfo> const& infos) override;
    void requestSendNetworkUsage(platform::TrafficInfo const& traffic) override;
    void requestInstallUnattended(bool decline) override;
    void requestStartRemotePrinting(boost::filesystem::path const& file) override;
    void sendRemoteControlPermissionResult(bool decline, bool timeout) override;
    void requestSendResetMediaConnection() override;
    void requestForcePasteEvent() override;
    void requestSendAutologonEvent(AutologonEvent const& event) override;
    void requestChangeDesktopSession(common::SessionId session) override;
    void screenBlankingRequestResult(bool blanked) override;
    void wallpaperToggleRequestResult(bool succeeded) override;
    void selectScreenCaptureResult(SelectScreenCapturerResultEvent const& result) override;
    void requestSendH7MV4AutoLoginAvailable(std::wstring const& first, std::wstring const& second) override;
    void requestSendH7MV4AutoLoginUnavailable() override;
    void onClipboardTextChanged(std::string const& text) override;
    void onFileBrowserPermissionRequest() override;
    void onFileBrowserPermissionResponse(bool declined) override;
    void onFatalErrorOccured(interprocess::ipcmessages::FatalError const& error) override;
    void onLoggerProcessErrorOccured(std::string const& text) override;
    void onFileSendRequested(std::string const& path) override;
    void onFileSendCancelled(std::string const& fileGuid) override;
    void onFileDownloadRequested(std::string const& fileGuid, std::string const& targetPath) override;
    void onCustomerControllingAction(bool inProgress) override;
    void onUACPresence(bool inProgress) override;
    void resetRcPause() override;
    void onCustomerScreenShareStateChanged(interprocess::ipcmessages::ScreenShare const& share) override;
    void onEndUserInputToggled(bool enabled) override;
    bool isMessageSentToBackend() override;
    void onRebootRequestRecieved(common::reboot::RebootMode mode) const override;
    void onSetAutoLoginReceived(bool enable, bool reserved) const override;
    void onDesktopSessionsChanged(DesktopSessions const& sessions) override;
    void onRdpMinimized() override;
    common::util::LogonState getLogonState() const override;
    void setHeartbeatSettings(unsigned periodMs, unsigned timeoutMs) override;
    void setDataChannelPingSettings(unsigned period, unsigned timeout) override;
    void simulateBackendHostShutdown() override;
    void simulateLoginRequest() override;
    void simulateSetCursor(float transparency) override;

    // Detaches from the interprocess controller, the machine's log and the
    // connection controller (stopped), ends the heartbeat, then runs the
    // tasks still queued and those they post; from the 102nd check of the
    // queue on, every further push is reported as unexpected. True when this
    // call stopped the controller, false when it had stopped before.
    bool stop() override;
    using Stoppable::isStopped;

    State currentState() const { return machine_.currentState(); }

    // ---- FiniteStateMachineDelegate ----
    void finiteStateMachineDidChangeState(Machine const& machine, State const& from, State const& to) const override;
    void finiteStateMachineWillDoEvent(Machine const& machine, State const& state, Event const& event) const override;
    void finiteStateMachineDroppedEvent(Machine const& machine, State const& state, Event const& event) const override;

    // ---- IConnectionControllerDelegate ----
    void onConnectionControllerConnected(std::string const& proxyHost, std::uint16_t proxyPort,
                                         std::wstring const& proxyUser, std::wstring const& proxyPassword,
                                         std::string const& localAddress) override;
    void onConnectionControllerDisconnected(bool reconnect, DisconnectReason reason,
                                            std::string const& details) override;
    void onConnectionControllerMessageReceived(std::vector<std::uint8_t> const& message) override;
    void onConnectionControllerRequestProxyCredentials(std::string const& proxy) override;

    // ---- IIpcControllerClient ----
    void onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& json) override;

private:
    // Tests raise the events that backend messages raise, and look at the
    // remote-control state directly.
    friend struct SessionControllerTestAccess;

    using Bytes = std::vector<std::uint8_t>;

    // ---- posting (session_controller.cpp) ----

    // Posts `event` with copies of `args` on the queue; the task hands them
    // to the machine. Returns the task id (kNoTaskId when the queue refused).
    template <class... Args>
    std::size_t queueEvent(Event const& event, Args... args) const
    {
        return postTask([this, event, arguments = std::make_tuple(std::move(args)...)]() mutable {
            std::apply([&](auto&... values) { machine_.Do(event, std::move(values)...); }, arguments);
        });
    }
    std::size_t postTask(std::function<void()> work) const;
    // Hands `message` to the connection without a completion.
    void sendToBackend(Bytes const& message) const;
    // Serialises `message` (any record of the catalogue) and sends it to the
    // session window.
    void sendToSessionWindow(interprocess::ipcmessages::IpcMessage const& message) const;
    // Sends `message` to the session window in its turn among the chat lines
    // and notices read before and after it: those take two steps on the queue
    // (the machine's event, then the send its handler pushes), and so does this.
    void sendToSessionWindowInTurn(interprocess::ipcmessages::IpcMessage message) const;

    // ---- joining, heartbeat and proxy credentials (session_controller_joining.cpp) ----
    void addJoiningTransitions();
    State onInitStartSession();
    State onConnectingConnected(std::string proxyHost, std::uint16_t proxyPort, std::string proxyUser,
                                std::string proxyPassword);
    State onConnectedPickedUp();
    State onSendHeartbeat();
    State onHeartbeatTimeout();
    State onConnectingProxyAuthenticationRequired();
    State onHaltedProxyAuthenticationFinished(std::wstring user, std::wstring password);
    void applyHeartbeatSettings(unsigned period, unsigned timeout, bool persist);
    void startHeartbeatChecking();
    void stopHeartbeatChecking();
    common::util::LogonState getCurrentLogonState() const;
    void handleSessionChangeEvent(std::shared_ptr<common::events::LogonSessionChangeEvent> const& event);
    // Stops for a sign-out or the end of the console session and waits,
    // running the scheduler's tasks, until the stop message has left.
    void stopForLogonChange(common::AttendedStopReasonType reason);

    // ---- stopping (session_controller_stopping.cpp) ----
    void addStoppingTransitions();
    State onStopSession(common::AttendedStopReasonType reason);
    State onConnectingStopSession(common::AttendedStopReasonType reason);
    State onDisconnected(bool reconnecting, DisconnectReason reason);
    State onDisconnectingDisconnected(bool reconnecting, DisconnectReason reason);
    State onEnded(EndReason reason);
    State onPickedUpHold();
    State onPickedUpReconnectSession();

    // ---- remote-control state and reports (session_controller_rc_state.cpp) ----
    void calculateAndSendCurrentRcState(RcStateChange change, bool removeAll);
    void notifyClientsPauseRc(RcStateChange change);
    void sendDesktopSessionInfo(DesktopSessions const& sessions, common::SessionId const& active) const;
    void refreshWebsocketAddress() const;

    // ---- reading (session_controller_reading.cpp) ----
    void onMessageReceived(Bytes const& bytes);

    // ---- the backend's payloads (session_controller_backend_payloads.cpp) ----
    using SessionEventPayload = KinloProtocol::Session::SessionEvents::SessionEventPayload;
    using ConnectToSessionAccepted = KinloProtocol::Channels::BackendToApplet::ConnectToSessionAccepted;
    // Acts on every payload the reader does not handle itself.
    void onBackendPayload(KinloProtocol::Channels::BackendToApplet::Message const& message);
    void onConnectToSessionAccepted(ConnectToSessionAccepted const* accepted);
    void handleMissedSystemMessages(ConnectToSessionAccepted const* accepted);
    void onConnectToSessionRejected();
    void onFileBrowserCommandReceived(
        KinloProtocol::FileTransfer::FileBrowserCommands::FileBrowserCommandPayload const* command);

    // ---- session events (session_controller_session_events.cpp) ----
    void onSessionEventReceived(SessionEventPayload const* event, bool const& isMissed);
    void onRemoteAccessEventReceived(SessionEventPayload const& event,
                                     KinloProtocol::Session::RemoteAccessEvents::RemoteAccessEventPayload const& access,
                                     bool isMissed);
    void onStreamSettingsEventReceived(
        KinloProtocol::Session::StreamSettingsEvents::StreamSettingsEventPayload const& payload);
    void handleDisabledFeature(KinloProtocol::Session::SessionEvents::DisabledFeature const* disabled);
    void handleSessionCustomerEvent(SessionEventPayload const* event);
    // A system message of `type` for the session event `event`.
    void requestSystemMessageFor(SessionEventPayload const& event, std::int32_t type, common::SystemMessage message,
                                 std::vector<std::string> args);

    // ---- file-transfer events (session_controller_file_transfers.cpp) ----
    void onFileTransferEventReceived(
        KinloProtocol::FileTransfer::FileTransferEvents::FileTransferEventPayload const* event, bool isMissed);
    // Uploads the file the customer offered under `guid`.
    void startUpload(std::string const& guid);
    // Shows the window the download's progress every second while it lasts.
    void followDownload(std::string const& guid, bool isMissed);

    // ---- customer commands (session_controller_customer_command_reading.cpp) ----
    void onCustomerCommandReceived(KinloProtocol::Customer::CustomerCommands::CustomerCommandPayload const* payload);

    // ---- outbound session events (session_controller_outbound_events.cpp) ----
    void addOutboundTransitions();
    // Hands a composed message to the connection; an empty one (nothing to
    // send) is not. False for an empty one.
    bool sendComposed(Bytes const& message, common::IConnectionController::OnSent onSent = {}) const;
    // Records `tag` with the session's elevation flow id.
    void collectElevationMetric(std::string const& tag) const;
    State onSendSystemMessageToUi(common::SystemMessageType type, common::SystemMessage message, std::string messageId,
                                  std::int64_t time, std::vector<std::string> args);
    State onSendChatMessageToUi(std::string text, std::string messageId, std::int64_t time, MessageSource source,
                                std::string sender, bool history);
    State onSendChatHistoryToUi();
    State onPickedUpSendChatMessage(std::string text);
    State onReceiveMediaMessage(std::string message);
    State onSendMediaMessage(std::string message);
    State onSendResetMediaConnection();
    State onEventBlockSendingFailed(std::string text);
    State onFatalErrorOccurence(interprocess::ipcmessages::FatalError error);
    State onConnectedRemoteControlPermissionRequest(std::string agentName);
    State onSendInputFailTrue();
    State onSendInputFailFalse();
    State onPickedUpCustomerControllingAction(bool inProgress);
    State onResetRcPause();
    State onRdpWindowMinimizedEvent();
    State onPickedUpFileBrowserPermissionRequest();
    State onPickedUpFileBrowserPermissionResponse(bool declined);
    State onPickedUpSendTransferGuid(common::FileTransferInfo info);
    State onFileSendRequestedEvent(std::string path);
    State onFileSendCancelledEvent(std::string fileGuid);
    State onFileDownloadRequestedEvent(std::string fileGuid, std::string targetPath);
    State onPickedUpSendSystemInfo(platform::SystemParameters report);
    State onPickedUpSendProcessorUsage(double load);
    State onPickedUpSendProcessPerformanceInfos(std::vector<platform::ProcessPerformanceInfo> infos);
    State onPickedUpSendNetworkUsage(platform::TrafficInfo traffic);
    State onPickedUpReceiveStartSystemInfoPolling();
    State onPickedUpReceiveStopSystemInfoPolling();
    State onPickedUpSendClipboardChanged(std::string text);
    State onPickedUpForcePasteEvent();
    State onPickedUpAutologonEvent(AutologonEvent event);
    State onPickedUpSendH7MV4AutoLoginAvailable(std::wstring first, std::wstring second);
    State onPickedUpSendH7MV4AutoLoginUnavailable();
    State onPickedUpSendServiceStatus(ServiceStatus status);
    State onPickedUpUACPresence(bool inProgress);
    State onPickedUpStartRemotePrinting(boost::filesystem::path file);
    State onCustomerScreenShareStateChangedEvent(interprocess::ipcmessages::ScreenShare share);
    State onScreenBlankingResult(bool blanked);
    State onWallpaperToggleResult(bool succeeded);
    State onSelectScreenCaptureResult(SelectScreenCapturerResultEvent result);
    State onEndUserInputToggledEvent(bool enabled);
    State onDesktopSessionsChangedEvent(DesktopSessions sessions);
    State onRequestChangeDesktopSession(common::SessionId session);

    // Collaborators.
    common::ITaskScheduler& scheduler_;
    filemanagerV1::IFileManager& fileManager_;
    ISessionParams& sessionParams_;
    interprocess::IIpcController& ipc_;
    IProxyAuthenticator& proxyAuthenticator_; // kept for the owner; not used here
    Options options_;

    // Owned parts.
    std::unique_ptr<common::IConnectionController> connection_;
    std::unique_ptr<IUnattendedInstaller> installer_;
    std::unique_ptr<common::AddressInfo> addressInfo_;
    std::unique_ptr<ISessionApiEndpointCalls> sessionApi_;
    std::unique_ptr<common::ILogger> logger_;
    std::unique_ptr<common::metrics::IMetricsCollector> metrics_;
    mutable Machine machine_;
    std::unique_ptr<common::ITaskQueue> queue_;

    // The session.
    common::AttendedStopReasonType stopReason_ = common::AttendedStopReasonType::None;
    bool messageSentToBackend_ = false;
    // stop() has stopped the connection controller.
    bool connectionStopped_ = false;
    // A stop message is with the connection and its completion has not run.
    bool stopMessagePending_ = false;
    unsigned heartbeatPeriodMs_ = kDefaultHeartbeatPeriodMs;
    unsigned heartbeatTimeoutMs_ = kDefaultHeartbeatTimeoutMs;
    std::size_t heartbeatTaskId_ = common::kNoTaskId;
    std::chrono::steady_clock::time_point lastHeartbeatTime_;
    common::util::LogonState logonState_ = common::util::LogonState::Unknown;
    std::vector<interprocess::ipcmessages::ChatMessage> chatHistory_;
    std::vector<interprocess::ipcmessages::SystemMessage> systemMessageHistory_;
    std::vector<RcState> rcStateStack_;
    bool remoteControlPermissionPending_ = false;
    common::SessionId currentDesktopSessionId_;
    std::string technicianName_;
    RemoteAccessType remoteAccessType_{};
    bool unattendedInstallRequested_ = false;
    std::string unattendedDownloadUrl_;
    std::string unattendedInstallArgs_;

    // Last, so that the logon handler is gone before anything it uses.
    std::list<boost::signals2::scoped_connection> logonSessionSubscriptions_;
};

} // namespace corvale::service
