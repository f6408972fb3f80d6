// Joining the backend's session and keeping it alive: the start, the join
// request once the WebSocket is open, the technician's pick-up, the heartbeat
// and its watchdog, the detour through Halted while the customer types proxy
// credentials, and the console's logon state.

#include <unistd.h>

#include <protocol/schema/backend_channel_generated.h>
#include <protocol/schema/session_types_generated.h>

#include <QString>
#include <QUrl>

#include "common/events/events.h"
#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/tags.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "common/taskscheduler/task_clock.h"
#include "common/util/encoding.h"
#include "common/util/identifiers.h"
#include "common/util/strings.h"
#include "common/util/time.h"
#include "interprocess/messages/senders.h"
#include "protocol-composer/message_composer.h"
#include "qtplatform/host_validator.h"
#include "service-runtime/network/address_info.h"
#include "service-runtime/settings/build_settings.h"
#include "service/session/session_controller.h"
#include "service/session/session_params.h"

namespace corvale::service {

namespace mc = messagecomposer;
using common::AttendedStopReasonType;
using common::util::LogonState;
using LogonChange = common::events::LogonSessionChangeEvent::State;

namespace {

// The tag the session window's proxy prompt carries for this connection.
constexpr const char* kProxyPromptTag = "sessionConnect";

// Gives the text "true" or "false" for the debug logs of the join.
const char* trueOrFalse(bool value)
{
    return value ? "true" : "false";
}

// Why a connection to the session's WebSocket address could never be made:
// a scheme other than ws or wss (or https, which the platform opens as wss),
// or a host the allow-list refuses; null when it may work. Trying again
// would not change that. No address at all is not judged here: the
// connection's restart asks for one.
const char* whyAddressCannotWork(std::string const& address)
{
    if (address.empty())
        return nullptr;
    // StrictMode makes a malformed address invalid rather than repairing it. The scheme is
    // lowercased, so "WSS" passes the same as "wss".
    QUrl const url(QString::fromStdString(address), QUrl::StrictMode);
    QString const scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "ws" && scheme != "wss" && scheme != "https"))
        return "its scheme is not ws or wss";
    if (url.host().isEmpty() || !HostValidator::instance().isUrlAllowed(url))
        return "its host is not allowed";
    return nullptr;
}

} // namespace

// Each row binds one state and event to the handler that returns the next state. The join runs
// Init, then Connecting, Connected and PickedUp. The heartbeat rows exist in both Connected and
// PickedUp, and Halted is left only by ProxyAuthenticationFinished.
void SessionController::addJoiningTransitions()
{
    using C = SessionController;
    machine_.add(State::Init, Event::StartSession, &C::onInitStartSession);
    machine_.add(State::Connecting, Event::Connected, &C::onConnectingConnected);
    machine_.add(State::Connecting, Event::ProxyAuthenticationRequired, &C::onConnectingProxyAuthenticationRequired);
    machine_.add(State::Connected, Event::PickedUp, &C::onConnectedPickedUp);
    machine_.add(State::Connected, Event::SendHeartbeat, &C::onSendHeartbeat);
    machine_.add(State::Connected, Event::HeartbeatTimeout, &C::onHeartbeatTimeout);
    machine_.add(State::PickedUp, Event::SendHeartbeat, &C::onSendHeartbeat);
    machine_.add(State::PickedUp, Event::HeartbeatTimeout, &C::onHeartbeatTimeout);
    machine_.add(State::Halted, Event::ProxyAuthenticationFinished, &C::onHaltedProxyAuthenticationFinished);
}

// ---- start and join ----

SessionController::State SessionController::onInitStartSession()
{
    logger_->info("start session");
    std::string const address = sessionParams_.GetWebsocketUrl();
    // The address is judged before any connection is requested. An address that fails ends the
    // session at once in Done, and requestStart is never called.
    if (const char* const why = whyAddressCannotWork(address)) {
        // Reconnecting for hours would not help: the session ends now, and
        // the window shows why it is gone.
        logger_->error("The session's WebSocket address can never be reached, %s: '%s'", why,
                       common::util::escapedForLog(address).c_str());
        stopReason_ = AttendedStopReasonType::InitFailed;
        // A fresh guid and the current time make this a new entry, because onSendSystemMessageToUi
        // keeps only one history line per messageId.
        onSendSystemMessageToUi(common::SystemMessageType{0}, common::SystemMessage::Disconnected,
                                common::util::generateGuid(), common::util::getCurrentTimeInMSecs(), {});
        notifyObservers(&ISessionControllerClient::onSessionControllerDone,
                        common::AttendedStopReason(AttendedStopReasonType::InitFailed));
        return State::Done;
    }
    // Observers get false here, and true in onConnectingProxyAuthenticationRequired, so they can
    // tell a plain connect from a wait for proxy credentials.
    connection_->requestStart(address);
    notifyObservers(&ISessionControllerClient::onSessionControllerConnecting, false);
    return State::Connecting;
}

void SessionController::onConnectionControllerConnected(std::string const& proxyHost, std::uint16_t proxyPort,
                                                        std::wstring const& proxyUser,
                                                        std::wstring const& proxyPassword, std::string const&)
{
    // Only queues the event, so onConnectingConnected runs on the state machine's turn and only in
    // Connecting. The proxy user and password are narrowed from wide strings here, and the last
    // argument is ignored.
    queueEvent(Event::Connected, proxyHost, proxyPort, common::util::toString(proxyUser),
               common::util::toString(proxyPassword));
}

SessionController::State SessionController::onConnectingConnected(std::string proxyHost, std::uint16_t proxyPort,
                                                                  std::string proxyUser, std::string proxyPassword)
{
    metrics_->addRecord(std::move(common::metrics::Record(common::metrics::Tag::Health::SessionConnected)
                            .add("version", std::string(common::util::programVersion()))
                            .add("lastEventId", sessionParams_.GetLastEventId())));
    // The watchdog starts before the join message is sent, so Connected is covered too. Its task
    // id also tells onFatalErrorOccurence that the session has joined.
    startHeartbeatChecking();

    // This applet announces no feature.
    const std::vector<KinloProtocol::Session::Features::Feature> features;
    std::string featureNames;
    // With the list empty the loop never runs, and the log shows no feature names.
    for (const auto feature : features) {
        if (!featureNames.empty())
            featureNames += ", ";
        featureNames += KinloProtocol::Session::Features::EnumNameFeature(feature);
    }
    logger_->debug("Supported features: %s", featureNames.c_str());

    // The customer counts as present unless the console is locked or at the login window.
    // onConnectedRemoteControlPermissionRequest uses the same test to decide whether anyone can
    // answer.
    const bool activeUserSession = logonState_ != LogonState::Lock && logonState_ != LogonState::Logon;
    logger_->debug("Active user session: %s", trueOrFalse(activeUserSession));
    logger_->debug("Kiosk mode: %s", trueOrFalse(sessionParams_.IsKioskMode()));

    // The join carries the session id, the service and kiosk modes, the device name, the elevation
    // flow id and the premium setting, along with this machine's host name, IP addresses and MAC
    // addresses from addressInfo_.
    sendToBackend(mc::ComposeConnectToSession(
        sessionParams_.GetSessionId(), "", KinloProtocol::Channels::AppletToBackend::ClientType_Applet,
        sessionParams_.IsServiceMode(), addressInfo_->getHostName(), addressInfo_->getIpAddressesString(),
        addressInfo_->getAllMacAddresses(), features, sessionParams_.GetPremium(), activeUserSession,
        sessionParams_.GetDeviceName(), sessionParams_.IsKioskMode(), sessionParams_.GetElevationFlowId(), false));

    // The proxy settings the connection used are moved into the message for observers, so the
    // parameters are not used after this.
    notifyObservers(&ISessionControllerClient::onSessionControllerConnected,
                    interprocess::ipcmessages::ProxyInfo(std::move(proxyHost), proxyPort, std::move(proxyUser),
                                                         std::move(proxyPassword)));
    return State::Connected;
}

SessionController::State SessionController::onConnectedPickedUp()
{
    // The connection is told first that the session is established, before the backend hears
    // anything from this handler.
    connection_->sessionEstablished();
    logger_->info("Picked up. Actual logon state: %s", common::util::toString(logonState_));
    // The technician who picks up learns whether the console is signed out or locked. For
    // LogonState::None nothing is sent.
    if (logonState_ == LogonState::Logon)
        sendToBackend(mc::ComposeLoginScreenEvent(common::SessionChangeEvent::SignOut));
    else if (logonState_ == LogonState::Lock)
        sendToBackend(mc::ComposeLoginScreenEvent(common::SessionChangeEvent::ScreenLock));
    // The customer paused sharing while nobody was there to hear it.
    if (sessionParams_.GetCustomerScreenShareStatus())
        sendToBackend(mc::ComposeSendCustomerScreenShareCommand(
            sessionParams_.GetSessionId(), CustomerScreenSharingCommand::Pause, remoteAccessType_));
    notifyObservers(&ISessionControllerClient::onSessionControllerPickedUp);
    return State::PickedUp;
}

// ---- heartbeat ----

void SessionController::setHeartbeatSettings(unsigned periodMs, unsigned timeoutMs)
{
    // Settings given here are also stored in the session params; the persist flag false applies
    // them without storing.
    applyHeartbeatSettings(periodMs, timeoutMs, true);
}

void SessionController::applyHeartbeatSettings(unsigned period, unsigned timeout, bool persist)
{
    // Compared with the values in force, before clamping. An equal request does nothing at all,
    // not even storing. An out-of-range request is clamped and logged again each time it comes,
    // since it never equals values that were clamped.
    if (period == heartbeatPeriodMs_ && timeout == heartbeatTimeoutMs_)
        return;
    const unsigned previousPeriod = heartbeatPeriodMs_;
    const unsigned requestedPeriod = period;

    // Each value is pulled into its own range on its own. For example, a period below
    // kMinHeartbeatPeriodMs becomes kMinHeartbeatPeriodMs and is logged as a warning.
    if (period < kMinHeartbeatPeriodMs) {
        logger_->warning("Minimum heartbeat period is %u ms", kMinHeartbeatPeriodMs);
        period = kMinHeartbeatPeriodMs;
    } else if (period > kMaxHeartbeatPeriodMs) {
        logger_->warning("Maximum heartbeat period is %u ms", kMaxHeartbeatPeriodMs);
        period = kMaxHeartbeatPeriodMs;
    }
    heartbeatPeriodMs_ = period;
    if (timeout < kMinHeartbeatTimeoutMs) {
        logger_->warning("Minimum heartbeat timeout is %u ms", kMinHeartbeatTimeoutMs);
        timeout = kMinHeartbeatTimeoutMs;
    } else if (timeout > kMaxHeartbeatTimeoutMs) {
        logger_->warning("Maximum heartbeat timeout is %u ms", kMaxHeartbeatTimeoutMs);
        timeout = kMaxHeartbeatTimeoutMs;
    }
    heartbeatTimeoutMs_ = timeout;
    // A timeout shorter than the period is only warned about and kept. The watchdog checks only
    // once per period, so such a timeout is seen at the next run.
    if (timeout < period)
        logger_->warning("Websocket timeout %u ms is less than the heartbeat period %u ms", timeout, period);
    logger_->debug("Set heartbeat period to %u ms, timeout to %u ms", period, timeout);

    // The running task reads the timeout on every run; a new period needs a new task.
    if (requestedPeriod != previousPeriod && heartbeatTaskId_ != common::kNoTaskId) {
        stopHeartbeatChecking();
        startHeartbeatChecking();
    }
    if (persist) {
        // The clamped values are stored, not the requested ones.
        sessionParams_.setValue("HeartbeatPeriodInMs", std::to_string(period));
        sessionParams_.setValue("HeartbeatTimeoutInMs", std::to_string(timeout));
    }
}

void SessionController::startHeartbeatChecking()
{
    logger_->info("start heartbeat checking");
    // Resetting the time means the timeout is measured from this start, not from an earlier
    // connection.
    lastHeartbeatTime_ = options_.clock->now();
    // Runs every period and queues a heartbeat on each run. For example, with a period of 5000 ms,
    // a timeout of 15000 ms and lastHeartbeatTime_ never updated, it reschedules at 5 s and 10 s.
    // At 15 s the elapsed 15000 is not below 15000, so HeartbeatTimeout is queued and the task is
    // not rescheduled.
    heartbeatTaskId_ = queue_->push(
        [this](bool& reschedule, std::size_t) {
            queueEvent(Event::SendHeartbeat);
            if (options_.clock->now() - lastHeartbeatTime_ < std::chrono::milliseconds(heartbeatTimeoutMs_)) {
                reschedule = true;
                return;
            }
            queueEvent(Event::HeartbeatTimeout);
            // Cleared so that stopHeartbeatChecking does not cancel a finished task, and so
            // onFatalErrorOccurence reads the session as not joined.
            heartbeatTaskId_ = common::kNoTaskId;
        },
        std::chrono::milliseconds(heartbeatPeriodMs_));
}

void SessionController::stopHeartbeatChecking()
{
    logger_->info("stop heartbeat checking");
    // Only a live task is cancelled, and the id is cleared either way, so stop may be called again
    // or before any start.
    if (heartbeatTaskId_ != common::kNoTaskId)
        queue_->cancel(heartbeatTaskId_);
    heartbeatTaskId_ = common::kNoTaskId;
}

SessionController::State SessionController::onSendHeartbeat()
{
    const auto heartbeat = mc::ComposeHeartbeat();
    logger_->trace("Send heartbeat");
    sendToBackend(heartbeat);
    // Returning the current state keeps Connected or PickedUp as it was.
    return machine_.currentState();
}

SessionController::State SessionController::onHeartbeatTimeout()
{
    logger_->warning("heartbeat timeout");
    // The restart is asked of the connection only. This handler keeps the state, and the watchdog
    // task has already ended itself.
    connection_->requestRestart();
    return machine_.currentState();
}

// ---- proxy credentials ----

void SessionController::onConnectionControllerRequestProxyCredentials(std::string const& proxy)
{
    interprocess::ipcmessages::ProxyPasswordRequest request;
    request.description = proxy;
    // The tag lets onIpcClientMessageReceived take only the answer to this prompt.
    request.from = kProxyPromptTag;
    sendToSessionWindow(request);
    // Only Connecting has a row for this event, so the move to Halted happens from that state
    // alone.
    queueEvent(Event::ProxyAuthenticationRequired);
}

SessionController::State SessionController::onConnectingProxyAuthenticationRequired()
{
    logger_->info("Proxy information is necessary session controller goes to halted state.");
    notifyObservers(&ISessionControllerClient::onSessionControllerConnecting, true);
    return State::Halted;
}

SessionController::State SessionController::onHaltedProxyAuthenticationFinished(std::wstring user,
                                                                                std::wstring password)
{
    // The credentials reach the connection before it starts again. With no saved WebSocket URL the
    // connection is asked to restart instead. The state becomes Connecting in both cases.
    connection_->setProxyUserPass(user, password);
    if (const auto url = sessionParams_.GetWebsocketUrl(); !url.empty()) {
        connection_->requestStart(url);
    } else {
        logger_->info("Can not reconnect, website URL was not found, restarting.");
        connection_->requestRestart();
    }
    return State::Connecting;
}

void SessionController::onIpcClientMessageReceived(common::ApplicationType const& from, std::string const& json)
{
    using namespace interprocess::ipcmessages;
    // Messages from senders not on the list are dropped before their content is looked at.
    const auto envelope = IpcMessage::FromString(json);
    // Only the session window sends credentials and chat lines.
    if (!isListedSender(envelope, from))
        return;
    if (auto const* answer = envelope.get<ProxyPasswordResponse>()) {
        // An answer to a proxy prompt with any other tag is ignored here.
        if (answer->from != kProxyPromptTag)
            return;
        // Asking again would only bring the same prompt back: the session
        // stays halted until the customer or the service stops it.
        if (answer->cancelled) {
            logger_->info("Proxy credentials were not given, the session stays halted.");
            return;
        }
        // The handler for this event exists only in Halted, where it passes the credentials on and
        // starts the connection again.
        queueEvent(Event::ProxyAuthenticationFinished, answer->username.sensitive, answer->password.sensitive);
    } else if (auto const* chat = envelope.get<ChatMessage>()) {
        // Chat lines from the window go straight to the backend here, without the SendChatMessage
        // event that has a row only in PickedUp.
        sendToBackend(mc::ComposeSendChatMessage(sessionParams_.GetSessionId(), chat->message.sensitive));
    }
}

// ---- the console's logon state ----

LogonState SessionController::getCurrentLogonState() const
{
    // The last change stored by handleSessionChangeEvent is read back from its unsigned form.
    const auto lastChange = static_cast<LogonChange>(sessionParams_.getLogonSessionChangeEvent());
    // With a desktop session, the state is judged from it and this process's user id; without one,
    // only from the service mode and the last change.
    if (options_.desktopSession != nullptr)
        return common::util::getLogonState(*options_.desktopSession, ::getuid(), sessionParams_.IsServiceMode(),
                                           lastChange);
    return common::util::getLogonState(sessionParams_.IsServiceMode(), lastChange);
}

void SessionController::handleSessionChangeEvent(std::shared_ptr<common::events::LogonSessionChangeEvent> const& event)
{
    logger_->info("handleSessionChangeEvent: %s, source session id: %u",
                  std::string(common::events::toString(event->state)).c_str(), event->sessionId);
    // Stored before the switch, so getCurrentLogonState sees this change even when the session
    // stops below.
    sessionParams_.SetLogonSessionChangeEvent(static_cast<unsigned>(event->state));

    // Lock, unlock and sign-in update logonState_ and tell the backend. Sign-out and end of
    // session stop the session instead. EndSession leaves logonState_ as it was.
    switch (event->state) {
    case LogonChange::Locked:
        logonState_ = LogonState::Lock;
        sendToBackend(mc::ComposeLoginScreenEvent(common::SessionChangeEvent::ScreenLock));
        break;
    case LogonChange::Unlocked:
        logonState_ = LogonState::None;
        sendToBackend(mc::ComposeLoginScreenEvent(common::SessionChangeEvent::ScreenUnlock));
        break;
    case LogonChange::SignedIn:
        logonState_ = LogonState::None;
        sendToBackend(mc::ComposeLoginScreenEvent(common::SessionChangeEvent::SignIn));
        break;
    case LogonChange::SignedOut:
        logonState_ = LogonState::Logon;
        stopForLogonChange(AttendedStopReasonType::SignOut);
        break;
    case LogonChange::EndSession:
        stopForLogonChange(AttendedStopReasonType::CustomerReboot);
        break;
    default:
        break;
    }
}

void SessionController::stopForLogonChange(AttendedStopReasonType reason)
{
    // A session for which IsSessionFromUA returns true is not stopped by a logon change here.
    if (sessionParams_.IsSessionFromUA())
        return;
    // The stop's own task says when the machine has handled or dropped it.
    auto settled = std::make_shared<bool>(false);
    const auto id = postTask([this, reason, settled] {
        machine_.Do(Event::StopSession, reason);
        *settled = true;
    });
    // If the stop could not be posted, there is nothing to wait for.
    if (id == common::kNoTaskId)
        return;

    // The process is going away with the console session: let the stop
    // message leave first. A stop that sends nothing (while connecting, or
    // after another stop) ends the wait at once; a connection that never
    // reports the message handed over ends it after the bound.
    const auto deadline = options_.clock->now() + options_.stopMessageWait;
    // Runs scheduled tasks, including the posted stop, for as long as the predicate returns true.
    // The wait ends when a message has reached the connection, when the stop has settled with no
    // stop message pending, or at the deadline. For example, with a wait of 500 ms and a
    // connection that never reports, it ends after 500 ms.
    scheduler_.runTasksUntil([this, settled, deadline] {
        if (messageSentToBackend_)
            return false;
        if (*settled && !stopMessagePending_)
            return false;
        return options_.clock->now() < deadline;
    });
    // The same test as the predicate, so the warning appears only when the deadline ended the
    // wait.
    if (!messageSentToBackend_ && !(*settled && !stopMessagePending_))
        logger_->warning("the stop message did not reach the connection within %lld ms",
                         static_cast<long long>(options_.stopMessageWait.count()));
}

} // namespace corvale::service
