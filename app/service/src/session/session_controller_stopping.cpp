// How a session ends and how the controller follows its connection: a stop
// with the message its reason sends before the connection closes, the end
// the backend announces, technical hold and the technician's reconnect, a
// lost connection (reconnect or give up), and the final Done.

#include <protocol/schema/session_generated.h>

#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "common/metrics/tags.h"
#include "protocol-composer/message_composer.h"
#include "service-runtime/settings/build_settings.h"
#include "service/session/session_controller.h"
#include "service/session/session_params.h"

namespace corvale::service {

namespace mc = messagecomposer;
using common::AttendedStopReason;
using common::AttendedStopReasonType;

namespace {

// The message a stop sends to the backend before the connection closes.
enum class StopMessage { SessionEnd, Rebooting, ForcedTakeover, SignOut, None };

// Maps each stop reason to the message sent before closing. Remote-control failure, restart as a
// service and the session-change reasons send none. For example, RDPSignedOut sends the same
// sign-out event as SignOut.
StopMessage stopMessageFor(AttendedStopReasonType reason)
{
    switch (reason) {
    case AttendedStopReasonType::CustomerReboot:
    case AttendedStopReasonType::AgentRebootRequest:
        return StopMessage::Rebooting;
    case AttendedStopReasonType::ForcedSessionTakeover:
        return StopMessage::ForcedTakeover;
    case AttendedStopReasonType::SignOut:
    case AttendedStopReasonType::RDPSignedOut:
        return StopMessage::SignOut;
    case AttendedStopReasonType::RcFailed:
    case AttendedStopReasonType::RestartAsService:
    case AttendedStopReasonType::SessionChange:
    case AttendedStopReasonType::RDPSignedIn:
    case AttendedStopReasonType::DesktopSessionChangeRequest:
        return StopMessage::None;
    default: // None, Normal, the closes and time-outs, and values beyond the enumeration
        return StopMessage::SessionEnd;
    }
}

// Stops after which the customer's screen must not stay blanked.
bool endsScreenBlanking(AttendedStopReasonType reason)
{
    // Any other reason leaves blanking as it is. For example, a Normal stop does not end it.
    switch (reason) {
    case AttendedStopReasonType::CustomerClose:
    case AttendedStopReasonType::TechnicianClose:
    case AttendedStopReasonType::SessionTimedOut:
    case AttendedStopReasonType::RcFailed:
        return true;
    default:
        return false;
    }
}

} // namespace

// Registers which handler runs for each state and stopping event; any pair not added here is not
// handled by these methods. Connecting has a stop of its own that sends nothing to the backend.
// Ended is taken only in Connected and PickedUp, and hold and reconnect only in PickedUp.
void SessionController::addStoppingTransitions()
{
    using C = SessionController;
    for (const auto state : {State::Init, State::Connected, State::PickedUp, State::Halted})
        machine_.add(state, Event::StopSession, &C::onStopSession);
    machine_.add(State::Connecting, Event::StopSession, &C::onConnectingStopSession);
    for (const auto state : {State::Connecting, State::Connected, State::PickedUp})
        machine_.add(state, Event::Disconnected, &C::onDisconnected);
    machine_.add(State::Disconnecting, Event::Disconnected, &C::onDisconnectingDisconnected);
    machine_.add(State::Connected, Event::Ended, &C::onEnded);
    machine_.add(State::PickedUp, Event::Ended, &C::onEnded);
    machine_.add(State::PickedUp, Event::Hold, &C::onPickedUpHold);
    machine_.add(State::PickedUp, Event::ReconnectSession, &C::onPickedUpReconnectSession);
}

// ---- a stop ----

SessionController::State SessionController::onStopSession(AttendedStopReasonType reason)
{
    // A stop already under way keeps its reason. A later StopSession returns the current state,
    // sends nothing and records no metric.
    if (stopReason_ != AttendedStopReasonType::None)
        return machine_.currentState();

    const std::string name = common::toString(reason);
    metrics_->addRecord(std::move(common::metrics::Record(common::metrics::Tag::RemoteControlSession::QuitReason)
                            .add("version", std::string(common::util::programVersion()))
                            .add("reason", name)));
    logger_->info("stop session: '%s'", name.c_str());
    stopHeartbeatChecking();

    if (endsScreenBlanking(reason))
        notifyObservers(&ISessionControllerClient::onSessionControllerStopScreenBlanking);

    const auto sessionId = sessionParams_.GetSessionId();
    const auto kind = stopMessageFor(reason);
    mc::ByteBuffer message;
    switch (kind) {
    case StopMessage::SessionEnd:
        message = mc::ComposeCustomerSessionEnd(sessionId);
        break;
    case StopMessage::Rebooting:
        message = mc::ComposeReportCustomerRebooting(sessionId);
        break;
    case StopMessage::ForcedTakeover:
        message = mc::ComposeForcedSessionTakeoverMessage();
        break;
    case StopMessage::SignOut:
        message = mc::ComposeLoginScreenEvent(common::SessionChangeEvent::SignOut);
        break;
    case StopMessage::None:
        break;
    }

    // With no message to send, the connection is stopped at once and messageSentToBackend_ is set
    // just as it would be after a send.
    if (kind == StopMessage::None) {
        messageSentToBackend_ = true;
        connection_->requestStop(name);
    } else {
        // The connection closes once the message is with the WebSocket, or
        // was refused by a connection that is not open.
        stopMessagePending_ = true;
        // The callback ignores whether the send succeeded, so a refused send still closes the
        // connection. stopMessagePending_ is true only until this callback runs.
        connection_->requestSendMessage(message, [this, name](bool) {
            connection_->requestStop(name);
            messageSentToBackend_ = true;
            stopMessagePending_ = false;
        });
    }

    // Set after the send is requested. It blocks further stops and is later reported with Done.
    stopReason_ = reason;
    notifyObservers(&ISessionControllerClient::onSessionControllerDisconnecting, AttendedStopReason(reason));
    return State::Disconnecting;
}

// While connecting, no message is composed and no metric is recorded. The connection is simply
// asked to stop.
SessionController::State SessionController::onConnectingStopSession(AttendedStopReasonType reason)
{
    const std::string name = common::toString(reason);
    logger_->info("stop session: '%s'", name.c_str());
    stopHeartbeatChecking();
    connection_->requestStop(name);
    stopReason_ = reason;
    notifyObservers(&ISessionControllerClient::onSessionControllerDisconnecting, AttendedStopReason(reason));
    return State::Disconnecting;
}

// ---- the end as the backend announces it, hold and reconnect ----

SessionController::State SessionController::onEnded(EndReason reason)
{
    const char* name = KinloProtocol::Session::SessionEvents::EnumNameEndReason(reason);
    logger_->info("session ended (reason: '%s')", *name != '\0' ? name : "Unknown");
    // Only three end reasons lead to a stop, each with its own stop reason. Any other reason is
    // logged, and the state is left unchanged.
    switch (reason) {
    case KinloProtocol::Session::SessionEvents::EndReason_CustomerEndedTheSession:
        // Queued rather than called, so the stop runs as its own transition once this one has
        // returned.
        queueEvent(Event::StopSession, AttendedStopReasonType::CustomerClose);
        break;
    case KinloProtocol::Session::SessionEvents::EndReason_TechnicianEndedTheSession:
        queueEvent(Event::StopSession, AttendedStopReasonType::TechnicianClose);
        break;
    case KinloProtocol::Session::SessionEvents::EndReason_TechnicalHoldTimedOut:
        queueEvent(Event::StopSession, AttendedStopReasonType::SessionTimedOut);
        break;
    default:
        break;
    }
    return machine_.currentState();
}

SessionController::State SessionController::onPickedUpHold()
{
    logger_->info("hold");
    notifyObservers(&ISessionControllerClient::onSessionControllerHold);
    // Hold takes the machine from PickedUp back to Connected.
    return State::Connected;
}

SessionController::State SessionController::onPickedUpReconnectSession()
{
    logger_->info("request reconnect session");
    // The state stays PickedUp while the connection restarts.
    connection_->requestRestart();
    return machine_.currentState();
}

// ---- the connection ----

void SessionController::onConnectionControllerDisconnected(bool reconnect, DisconnectReason reason,
                                                           std::string const&)
{
    // A connection timeout becomes a timed-out stop. That stop sends the session-end message and
    // ends screen blanking. Any other drop reaches the machine as Disconnected, with its reconnect
    // flag.
    if (reason == DisconnectReason::ConnectionControllerTimeout)
        queueEvent(Event::StopSession, AttendedStopReasonType::SessionTimedOut);
    else
        queueEvent(Event::Disconnected, reconnect, reason);
}

SessionController::State SessionController::onDisconnected(bool reconnecting, DisconnectReason reason)
{
    logger_->info("session disconnected (reconnecting: %d) with reason: %s", reconnecting ? 1 : 0,
                  common::IConnectionDelegate::ToString(reason).c_str());
    stopHeartbeatChecking();
    // Only HostNotFound refreshes the websocket address.
    if (reason == DisconnectReason::HostNotFound)
        refreshWebsocketAddress();
    // When reconnecting, the controller goes back to Connecting and tells observers so. Otherwise
    // the session is done, and the Done notification carries whatever stopReason_ holds.
    if (reconnecting) {
        notifyObservers(&ISessionControllerClient::onSessionControllerConnecting, true);
        return State::Connecting;
    }
    logger_->error("unable to connect to websocket");
    notifyObservers(&ISessionControllerClient::onSessionControllerDone, AttendedStopReason(stopReason_));
    return State::Done;
}

SessionController::State SessionController::onDisconnectingDisconnected(bool, DisconnectReason)
{
    // In Disconnecting, any drop ends the session, and the reconnect flag is ignored.
    logger_->info("disconnected, session done");
    notifyObservers(&ISessionControllerClient::onSessionControllerDone, AttendedStopReason(stopReason_));
    return State::Done;
}

} // namespace corvale::service
