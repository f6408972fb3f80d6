// The service application as the hub: the launchd agents of the session
// window and the remote-control process, their connections, the start of
// remote control with the media texts held until it runs, and what the
// service does with each message it receives.
#include <unistd.h>

#include <boost/assert.hpp>
#include <boost/filesystem/path.hpp>

#include "application/application_params.h"
#include "common/events/events.h"
#include "common/events/ievent_bus.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"
#include "common/util/application_paths.h"
#include "common/util/encoding.h"
#include "common/util/strings.h"
#include "interprocess/messages/senders.h"
#include "log-transport/direct_log_sender.h"
#include "osapi/console_user.h"
#include "service-runtime/params/iparams.h"
#include "service-runtime/registration/launchd_registration.h"
#include "service-runtime/registration/session_window_agent.h"
#include "service-runtime/safestore/safe_store.h"
#include "service/application/service_application.h"
#include "service/session/session_params.h"

namespace corvale::service {

using common::ApplicationType;
namespace ipc = interprocess::ipcmessages;
using namespace std::chrono_literals;

namespace {

// One refusal of the same kind from the same peer is logged at most this
// often: a peer that repeats what is refused does not fill the log.
constexpr auto kRefusalLogCooldown = 10s;

// The keys the remote-control process keeps in the service's parameters.
bool isRemoteControlParameter(std::string const& key)
{
    // Only these three keys may be set by a SetParameter message; onSetParameter refuses every
    // other key.
    return key == "VideoSettings" || key == "DesktopBackground" || key == "DesktopBackgroundDisabled";
}

// Agents go to the all-users folder when the service runs as root.
common::launchctl::AgentNamespace agentNamespace()
{
    // The same uid test serves both registering and unregistering, so both target the same
    // namespace as long as the process's uid does not change.
    return ::getuid() == 0 ? common::launchctl::AgentNamespace::AllUsers : common::launchctl::AgentNamespace::PerUser;
}

// The child's command line is the role's application parameters built from the service's
// parameters, each token converted to std::string.
std::vector<std::string> childArguments(ApplicationType role, common::IParams const& params)
{
    std::vector<std::string> arguments;
    for (auto const& token : common::application::getApplicationParams(role, {params}))
        arguments.push_back(common::util::toString(token));
    return arguments;
}

} // namespace

// Messages for remote control always pass through sendMessageToRc so that hosted mode is honoured;
// other peers go straight over ipc_.
void ServiceApplication::send(ApplicationType to, ipc::IpcMessage const& message)
{
    const auto text = message.ToString();
    if (to == ApplicationType::RemoteControl)
        sendMessageToRc(text);
    else
        ipc_->send(to, text);
}

void ServiceApplication::sendMessageToRemoteControl(std::string const& text)
{
    sendMessageToRc(text);
}

// When hosted, the text is forwarded by the delegate as coming from Attended to RemoteControl, and
// it is dropped when there is no delegate. Otherwise it goes over the IPC server.
void ServiceApplication::sendMessageToRc(std::string const& text)
{
    if (hosted_) {
        if (auto* delegate = getDelegate())
            delegate->forwardMessage(ApplicationType::Attended, ApplicationType::RemoteControl, text);
        return;
    }
    ipc_->send(ApplicationType::RemoteControl, text);
}

// ---- the children's launchd agents ----

void ServiceApplication::startUi()
{
    // Registers the session window agent for the active console user in an Aqua session, under the
    // name from agentName.
    const auto user = common::util::GetActiveUser();
    const auto folder = common::util::getExecutablePath();
    // Noted before the outcome is known: a half-made registration is removed too.
    agentDomains_[ApplicationType::AttendedUi].insert(user.uid);
    common::launchctl::registerAgent(user.name, user.uid, agentNamespace(), agentName(ApplicationType::AttendedUi),
                                     (folder / kSessionWindowProgram).string(), folder.string(),
                                     childArguments(ApplicationType::AttendedUi, parameters()),
                                     common::launchctl::SessionType::Aqua);
}

// AquaAndLoginWindow lets the remote-control agent run at the login window too. Its name is always
// the role string, never the hosted variant.
void ServiceApplication::registerRemoteControl(common::util::MacConsoleUser const& user)
{
    const auto folder = common::util::getExecutablePath();
    agentDomains_[ApplicationType::RemoteControl].insert(user.uid);
    common::launchctl::registerAgent(user.name, user.uid, agentNamespace(),
                                     common::ToString(ApplicationType::RemoteControl),
                                     (folder / kRemoteControlProgram).string(), folder.string(),
                                     childArguments(ApplicationType::RemoteControl, parameters()),
                                     common::launchctl::SessionType::AquaAndLoginWindow);
}

void ServiceApplication::unregisterRemoteControl()
{
    unregisterAgent(ApplicationType::RemoteControl);
}

std::string ServiceApplication::agentName(ApplicationType role) const
{
    // A hosted session's window has a name of its own beside an attended
    // service's window on the same machine.
    if (role == ApplicationType::AttendedUi)
        return common::launchctl::sessionWindowAgentName(parameters());
    return common::ToString(role);
}

// With no uid on record, the agent is unregistered by name in the current namespace only.
// Otherwise each recorded uid is unregistered and the record is forgotten, so a repeat call falls
// back to the name-only path.
void ServiceApplication::unregisterAgent(ApplicationType role)
{
    const auto name = agentName(role);
    const auto registered = agentDomains_.find(role);
    if (registered == agentDomains_.end()) {
        common::launchctl::unregisterAgent(agentNamespace(), name);
        return;
    }
    // Where they went, whoever is at the console now: the console may have
    // changed hands, or its session file no longer be believed.
    for (const auto uid : registered->second)
        common::launchctl::unregisterAgent(agentNamespace(), name, uid);
    agentDomains_.erase(registered);
}

// Events without a user are ignored. A hosted application never registers remote control here; any
// other console user gets a registration on each change.
void ServiceApplication::handleConsoleUserChanged(std::shared_ptr<common::events::MacConsoleUserChangedEvent> const& event)
{
    if (!event->consoleUser)
        return;
    logger_->debug("Console user changed to %s(%u)", event->consoleUser->name.c_str(), event->consoleUser->uid);
    // Root at the console is nobody's session: no launchd domain takes a user
    // agent for it.
    if (event->consoleUser->uid == 0)
        return;
    if (!hosted_)
        registerRemoteControl(*event->consoleUser);
}

// ---- the interprocess server ----

void ServiceApplication::onIpcServerListening(std::string const&)
{
    // The session window is started once the server listens, unless zeroTrustVault_ is set.
    if (!zeroTrustVault_)
        startUi();
}

void ServiceApplication::onIpcServerListenFailed(std::string const& name)
{
    logger_->error("Couldn't create IPC server on %s", name.c_str());
    // A server that cannot listen ends the service at once with InitFailed.
    quitWithReason(common::AttendedStopReason(common::AttendedStopReasonType::InitFailed));
}

void ServiceApplication::onIpcClientConnected(std::string const& name)
{
    // The peer is marked connected before anything else, so a pending relaunch task sees it.
    const auto peer = common::FromString(name);
    connectedPeers_[peer] = true;
    // Each time the window connects it is sent the current state: file transfer off and a paused
    // screen share, but only where those apply.
    if (peer == ApplicationType::AttendedUi) {
        if (!sessionParams_->GetFileSendingEnabled())
            send(peer, ipc::IpcMessage(ipc::FileTransferEnabled{false}));
        if (sessionParams_->GetCustomerScreenShareStatus())
            send(peer, ipc::IpcMessage(ipc::ScreenShare{ipc::ScreenShare::State::CustomerPaused}));
    } else if (peer == ApplicationType::RemoteControl) {
        onRemoteControlIpcConnected();
    }
}

void ServiceApplication::onIpcClientDisconnected(std::string const& name)
{
    const auto peer = common::FromString(name);
    connectedPeers_[peer] = false;
    if (peer == ApplicationType::RemoteControl) {
        onRemoteControlIpcDisconnected();
        return;
    }
    // The session window is relaunched only if it is still disconnected 5 seconds later and no
    // zero-trust vault is set. The check runs inside the task because the window may reconnect in
    // the meantime. Remote control's disconnect is handled by its start state instead.
    queue_->push(
        [this, peer](bool&, std::size_t) {
            if (!connectedPeers_[peer] && !zeroTrustVault_ && peer == ApplicationType::AttendedUi)
                startUi();
        },
        5000ms);
}

void ServiceApplication::onIpcClientMessageReceived(ApplicationType const& from, std::string const& text)
{
    logger_->trace("IPC message received: %s", text.c_str());
    // Messages that arrive after the application has stopped are dropped.
    if (!isStopped())
        handleIpcMessage(from, ipc::IpcMessage::FromString(text));
}

void ServiceApplication::processRemoteControlMessage(std::string const& text)
{
    // Messages handed in directly take the same path as those over IPC, attributed to remote
    // control.
    onIpcClientMessageReceived(ApplicationType::RemoteControl, text);
}

// ---- remote control ----

void ServiceApplication::onSessionControllerSessionAccepted(std::set<Feature>)
{
    startRc();
}

void ServiceApplication::startRc()
{
    // No start once quitting. The state becomes Starting even when there is no rcController_ to
    // ask.
    if (quitting_)
        return;
    logger_->info("Start remote control");
    rcState_ = RcStartState::Starting;
    if (rcController_)
        rcController_->startRemoteControl(sessionParams_->GetSessionId(), sessionParams_->GetCustomerScreenShareStatus());
}

void ServiceApplication::onStartRemoteControlResponse(ipc::StartRemoteControlResponse const& response)
{
    using Result = ipc::StartRemoteControlResponse::Result;
    const std::string name(ipc::toString(response.res));
    logger_->info("Start remote control response received. %s", name.c_str());
    // On success the held media texts are sent in arrival order. std::exchange empties
    // pendingMedia_ first, so the list starts empty again. PermissionMissing is remembered so that
    // AllPermissionsGranted can retry, and other results leave the state as it was.
    if (response.res == Result::Success) {
        rcState_ = RcStartState::Running;
        logger_->debug("Pending media messages %zu", pendingMedia_.size());
        auto pending = std::exchange(pendingMedia_, {});
        for (auto const& text : pending)
            sendMessageToRc(text);
    } else if (response.res == Result::PermissionMissing) {
        rcState_ = RcStartState::PermissionMissing;
    }
}

void ServiceApplication::onRemoteControlIpcConnected()
{
    // Ping settings are sent only when the period or the timeout is non-zero; both default to 0.
    const auto period = sessionParams_->GetDataChannelPingPeriod(0);
    const auto timeout = sessionParams_->GetDataChannelPingTimeout(0);
    if (period != 0 || timeout != 0)
        send(ApplicationType::RemoteControl, ipc::IpcMessage(ipc::DataChannelPingSettings{period, timeout}));
    // A process that reconnects after it was running is started again and the media connection is
    // reset. A start that was cut off is simply retried.
    if (rcState_ == RcStartState::Running) {
        startRc();
        logger_->warning("Reset media session");
        sessionController_->requestSendResetMediaConnection();
        discardPendingMedia();
    } else if (rcState_ == RcStartState::LostWhileStarting) {
        startRc();
    }
}

void ServiceApplication::onRemoteControlIpcDisconnected()
{
    // Only a start in progress turns into LostWhileStarting; Running stays, so a reconnect knows
    // to reset the media.
    if (rcState_ == RcStartState::Starting)
        rcState_ = RcStartState::LostWhileStarting;
}

void ServiceApplication::sendMediaMessage(std::string const& text)
{
    if (rcState_ == RcStartState::Running) {
        sendMessageToRc(text);
        return;
    }
    // Held until the remote-control process has started; a process that
    // never answers must not make the service grow without bound.
    if (pendingMedia_.size() >= kMaxPendingMediaMessages) {
        logger_->warningWithCooldown(10s, "Too many pending media messages, dropping the oldest");
        pendingMedia_.erase(pendingMedia_.begin());
    }
    pendingMedia_.push_back(text);
}

void ServiceApplication::discardPendingMedia()
{
    pendingMedia_.clear();
}

// ---- what the service does with each message ----

void ServiceApplication::handleIpcMessage(ApplicationType from, ipc::IpcMessage const& message)
{
    // Invalid messages are dropped silently. A sender not listed for the message type is refused
    // with a throttled log, and message types without a branch below are ignored.
    if (!message.isValid())
        return;
    if (!ipc::isListedSender(message, from)) {
        logger_->warningWithCooldown(kRefusalLogCooldown, "Refused %s from %s",
                                     std::string(ipc::messageName(message)).c_str(), common::ToString(from).c_str());
        return;
    }
    auto& controller = *sessionController_;
    std::visit(
        [&](auto const& record) {
            using T = std::decay_t<decltype(record)>;
            if constexpr (std::is_same_v<T, ipc::UnattendedPermissionResponse>) {
                controller.requestInstallUnattended(record.decline);
            } else if constexpr (std::is_same_v<T, ipc::RemoteControlPermissionResponse>) {
                onPermissionAnswer(record.decline, record.timeout);
            } else if constexpr (std::is_same_v<T, ipc::StartRemoteControlResponse>) {
                onStartRemoteControlResponse(record);
            } else if constexpr (std::is_same_v<T, ipc::InputFailStateResponse>) {
                controller.requestSendInputFail(record.fail);
            } else if constexpr (std::is_same_v<T, ipc::MediaAnswer>) {
                controller.requestSendMediaMessage(record.message);
            } else if constexpr (std::is_same_v<T, ipc::QuitRequest>) {
                // A quit request is not a direct quit: it queues a stop of the session with
                // ProcessCheckerInitiatedStop.
                queue_->push([this](bool&, std::size_t) {
                    if (sessionController_)
                        sessionController_->stopSession(common::AttendedStopReasonType::ProcessCheckerInitiatedStop);
                });
            } else if constexpr (std::is_same_v<T, ipc::FileBrowserPermissionResponse>) {
                controller.onFileBrowserPermissionResponse(record.decline);
            } else if constexpr (std::is_same_v<T, ipc::SetTextClipboardResponse>) {
                if (record.forcePaste)
                    controller.requestForcePasteEvent();
            } else if constexpr (std::is_same_v<T, ipc::ClipboardChanged>) {
                controller.onClipboardTextChanged(record.text.sensitive);
            } else if constexpr (std::is_same_v<T, ipc::DisplayChanged>) {
                onDisplayChangedMessage(record);
            } else if constexpr (std::is_same_v<T, ipc::ScreenLockEvent>) {
                onScreenLockEvent(record);
            } else if constexpr (std::is_same_v<T, ipc::FatalError>) {
                fatalErrorOccured(record);
            } else if constexpr (std::is_same_v<T, ipc::ScreenBlankingResult>) {
                controller.screenBlankingRequestResult(record.blanked);
            } else if constexpr (std::is_same_v<T, ipc::WallpaperToggleResult>) {
                controller.wallpaperToggleRequestResult(record.succeeded);
            } else if constexpr (std::is_same_v<T, ipc::UACPresence>) {
                controller.onUACPresence(record.inProgress);
            } else if constexpr (std::is_same_v<T, ipc::SetParameter>) {
                onSetParameter(record);
            } else if constexpr (std::is_same_v<T, ipc::PermissionsGranted> || std::is_same_v<T, ipc::PermissionsMissing>) {
                // Permission reports from remote control are relayed to the session window
                // unchanged.
                send(ApplicationType::AttendedUi, ipc::IpcMessage(record));
            } else if constexpr (std::is_same_v<T, ipc::AllPermissionsGranted>) {
                send(ApplicationType::AttendedUi, ipc::IpcMessage(record));
                // Starting is retried, as a queued task, only if the last attempt failed for
                // missing permissions.
                queue_->push([this](bool&, std::size_t) {
                    if (rcState_ == RcStartState::PermissionMissing)
                        startRc();
                });
            } else if constexpr (std::is_same_v<T, ipc::CustomerControllingAction>) {
                controller.onCustomerControllingAction(record.inProgress);
            } else if constexpr (std::is_same_v<T, ipc::LockWorkstationResponse>) {
                // This answers the request that onPermissionAnswer held back. A lock reports the
                // request accepted with the timeout flag set, and a failed lock reports it
                // declined.
                if (record.success) {
                    controller.sendRemoteControlPermissionResult(false, true);
                } else {
                    logger_->warning("Could not lock workstation. Denying remote control request!");
                    controller.sendRemoteControlPermissionResult(true, false);
                }
            } else if constexpr (std::is_same_v<T, ipc::RdpWindowMinimized>) {
                controller.onRdpMinimized();
            }
        },
        *message.message());
}

void ServiceApplication::onPermissionAnswer(bool decline, bool timeout)
{
    // An auto-accept (a timeout without a decline) with no stored credentials and nobody logged on
    // first asks the window to lock the workstation. The answer then waits for
    // LockWorkstationResponse; every other case answers at once.
    if (!decline && timeout) {
        const bool credentialsStored =
            safeStore_ != nullptr && safeStore_->valueAs<bool>(safeStore_->getValue("CredentialsStored", "0"));
        if (!credentialsStored && sessionController_->getLogonState() == common::util::LogonState::None) {
            logger_->debug("Lock workstation due to auto-accept");
            send(ApplicationType::AttendedUi, ipc::IpcMessage(ipc::LockWorkstationRequest{}));
            return;
        }
    }
    sessionController_->sendRemoteControlPermissionResult(decline, timeout);
}

void ServiceApplication::onSetParameter(ipc::SetParameter const& parameter)
{
    // The key is escaped before logging because the peer supplies it.
    if (!isRemoteControlParameter(parameter.key)) {
        logger_->warningWithCooldown(kRefusalLogCooldown, "Refused to set the parameter %s",
                                     common::util::escapedForLog(parameter.key).c_str());
        return;
    }
    parameters().setValue(parameter.key, parameter.value, parameter.persistToRegistry);
}

void ServiceApplication::onDisplayChangedMessage(ipc::DisplayChanged const& display)
{
    const auto monitors = display.GetMonitorList();
    const std::string stateName(ipc::toString(display.state));
    for (auto const& monitor : monitors)
        logger_->debug("DisplayChanged, monitor id: %u size: %d %d %d %d %s", monitor.monitorId, monitor.rect._left,
                       monitor.rect._top, monitor.rect._right, monitor.rect._bottom, stateName.c_str());
    // The latest display state is kept so that onDisplayChanged can send it to the window.
    displayState_ = display;
    // A started share selects the single monitor's id, or allMonitorId when there are zero or
    // several monitors.
    if (display.state == ipc::ScreenShare::State::CustomerStarted)
        parameters().setValueAs<unsigned>("SelectedMonitorId",
                                          monitors.size() == 1 ? monitors.front().monitorId : display.allMonitorId);
    // Pause and resume are stored but not forwarded to the session window.
    if (display.state != ipc::ScreenShare::State::CustomerPaused &&
        display.state != ipc::ScreenShare::State::CustomerResumed)
        onDisplayChanged();
}

void ServiceApplication::onDisplayChanged()
{
    send(ApplicationType::AttendedUi, ipc::IpcMessage(displayState_));
}

void ServiceApplication::onScreenLockEvent(ipc::ScreenLockEvent const& event)
{
    using Change = common::events::LogonSessionChangeEvent::State;
    Change state;
    // Each lock event becomes a logon session change posted on the event bus. Any other value
    // asserts, and posts nothing when assertions are off.
    switch (event.lockEvent) {
    case common::SessionChangeEvent::ScreenLock:
        state = Change::Locked;
        break;
    case common::SessionChangeEvent::ScreenUnlock:
        state = Change::Unlocked;
        break;
    case common::SessionChangeEvent::SignOut:
        state = Change::SignedOut;
        break;
    case common::SessionChangeEvent::SignIn:
        state = Change::SignedIn;
        break;
    default:
        BOOST_ASSERT_MSG(false, "unhandled lockEvent");
        return;
    }
    options_.eventBus->post(std::make_shared<common::events::LogonSessionChangeEvent>(state, 0xFFFFFFFF));
}

void ServiceApplication::onLocalSocketMessage(std::string const& text)
{
    // The logger process's error text reaches the session controller together with the session id,
    // and it also goes through the direct log sender when one exists.
    if (sessionController_)
        sessionController_->onLoggerProcessErrorOccured("Error occured with logger process. Error: " + text +
                                                        " SessionId: " + parameters().getValue("SessionId", {}));
    if (directLogSender_)
        directLogSender_->sendLog(text);
}

} // namespace corvale::service
