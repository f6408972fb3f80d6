// Reading what the backend sends: each message is verified before any field
// is read, logged by its payload's name and handed to what acts on it. The
// reader is no handler of the machine: it runs in every state, as a task of
// the controller's queue, and raises events where the session's state is to
// change.

#include <protocol/schema/backend_channel_generated.h>

#include "common/logging/ilogger.h"
#include "common/taskscheduler/task_clock.h"
#include "protocol/backend_messages.h"
#include "service/session/session_controller.h"

namespace corvale::service {

namespace btoa = KinloProtocol::Channels::BackendToApplet;

void SessionController::onConnectionControllerMessageReceived(std::vector<std::uint8_t> const& message)
{
    postTask([this, message] { onMessageReceived(message); });
}

void SessionController::onMessageReceived(Bytes const& bytes)
{
    auto const* message = protocol::readBackendMessage(bytes, *metrics_);
    if (message == nullptr)
        return;

    const auto type = message->payload_type();
    if (type != btoa::Payload_Heartbeat) {
        const char* name = btoa::EnumNamePayload(type);
        logger_->debug("message received: '%s'", *name != '\0' ? name : "Unknown");
    }

    switch (type) {
    case btoa::Payload_Heartbeat:
        logger_->trace("Heartbeat received");
        lastHeartbeatTime_ = options_.clock->now();
        break;
    case btoa::Payload_ConnectionEstablished: {
        // The verifier lets a union's table be absent.
        auto const* established = message->payload_as_ConnectionEstablished();
        if (established == nullptr)
            break;
        const auto settings = protocol::readConnectionSettings(*established);
        applyHeartbeatSettings(settings.heartbeatPeriodMs, settings.heartbeatTimeoutMs, true);
        setDataChannelPingSettings(settings.pingPeriodMs, settings.pingTimeoutMs);
        notifyObservers(&ISessionControllerClient::onSessionControllerApplyPingSettings, settings.pingPeriodMs,
                        settings.pingTimeoutMs);
        break;
    }
    default:
        onBackendPayload(*message);
        break;
    }
}

} // namespace corvale::service
