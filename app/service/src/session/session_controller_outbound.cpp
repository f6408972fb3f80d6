// What the service reports about the customer's side, to the backend and to
// the session window, and the diagnostics aids that act without an event.

#include "common/taskscheduler/itask_queue.h"
#include "service/session/session_controller.h"

namespace corvale::service {

namespace {

constexpr std::chrono::milliseconds kSimulatedLoginRequestDelay{10000};

} // namespace

void SessionController::simulateLoginRequest()
{
    queue_->push(
        [this](bool&, std::size_t) {
            notifyObservers(&ISessionControllerClient::onSessionControllerLoginRequestReceived);
        },
        kSimulatedLoginRequestDelay);
}

void SessionController::simulateSetCursor(float transparency)
{
    notifyObservers(&ISessionControllerClient::onSessionControllerSetCursor, transparency);
}

} // namespace corvale::service
