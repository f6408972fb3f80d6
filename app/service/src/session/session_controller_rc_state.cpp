// The remote-control state the technician's console shows: several reasons
// can hold remote control back at once, so the controller keeps them on a
// stack and reports the most recent one still in force. Also the report of
// the machine's desktop sessions, and fetching a new backend host when the
// old one cannot be found.

#include <algorithm>

#include "common/logging/ilogger.h"
#include "common/util/assertion.h"
#include "protocol-composer/message_composer.h"
#include "service/session/isession_api_endpoint_calls.h"
#include "service/session/session_controller.h"
#include "service/session/session_params.h"
#include "service-runtime/session/desktop_session_info.h"

namespace corvale::service {

namespace mc = messagecomposer;

namespace {

// Removes the last `state` (every one with `all`) from the stack.
void removeFromStack(std::vector<RcState>& stack, RcState state, bool all)
{
    if (all) {
        std::erase(stack, state);
        return;
    }
    if (const auto last = std::find(stack.rbegin(), stack.rend(), state); last != stack.rend())
        stack.erase(std::next(last).base());
}

} // namespace

void SessionController::calculateAndSendCurrentRcState(RcStateChange change, bool removeAll)
{
    switch (change) {
    case RcStateChange::InputFailStarted:
        rcStateStack_.push_back(RcState::InputFail);
        break;
    case RcStateChange::InputFailEnded:
        removeFromStack(rcStateStack_, RcState::InputFail, false);
        break;
    case RcStateChange::PauseStarted:
        rcStateStack_.push_back(RcState::Paused);
        break;
    case RcStateChange::PauseEnded:
        removeFromStack(rcStateStack_, RcState::Paused, removeAll);
        break;
    case RcStateChange::CustomerControllingStarted:
        rcStateStack_.push_back(RcState::CustomerControlling);
        break;
    case RcStateChange::CustomerControllingEnded:
        removeFromStack(rcStateStack_, RcState::CustomerControlling, false);
        break;
    case RcStateChange::PausedOtherStarted:
        rcStateStack_.push_back(RcState::PausedOther);
        break;
    case RcStateChange::PausedOtherEnded:
        removeFromStack(rcStateStack_, RcState::PausedOther, removeAll);
        break;
    case RcStateChange::RdpWindowMinimized:
        // Reported once; the stack's top is shown again with the next report.
        sendToBackend(mc::ComposeRcStateChangeEvent(RcState::RdpWindowMinimized));
        return;
    default:
        BOOST_ASSERT_MSG(false, "Unhandled rcStateChange");
        break;
    }
    sendToBackend(mc::ComposeRcStateChangeEvent(rcStateStack_.empty() ? RcState::Active : rcStateStack_.back()));
}

void SessionController::notifyClientsPauseRc(RcStateChange change)
{
    calculateAndSendCurrentRcState(change, false);
    notifyObservers(&ISessionControllerClient::onSessionControllerPauseRcRequested);
}

void SessionController::sendDesktopSessionInfo(DesktopSessions const& sessions, common::SessionId const& active) const
{
    logger_->info("Sending desktop session info to backend.");
    for (auto const& [number, info] : sessions)
        logger_->debug("%s", common::toString(info).c_str());
    logger_->debug("Active desktop session id: %llu", static_cast<unsigned long long>(active.id()));
    sendToBackend(mc::ComposeDesktopSessionsChangedMessage(sessions, active));
}

void SessionController::refreshWebsocketAddress() const
{
    logger_->info("Refreshing websocket address because the previous one was not available.");
    const bool asked = sessionApi_->requestSessionBackendHostAddress(
        sessionParams_.GetBaseUrl(), sessionParams_.GetSessionId(),
        [this](bool success, common::quenlocommands::SessionBackendHostAddress address) {
            // A reply without a host names no address to use.
            if (!success || address.host.empty()) {
                logger_->error("Can not refresh websocket address.");
                return;
            }
            const std::string url = "wss://" + address.host + "/ClientApp.ashx";
            logger_->info("New websocket address is used: %s", url.c_str());
            sessionParams_.SetWebsocketUrl(url);
        });
    if (!asked)
        logger_->error("Can not refresh websocket address.");
}

} // namespace corvale::service
