/*
 * Reads messages the backend sends to the applet and turns a few raw schema fields into checked
 * values. verifyBackendMessage checks raw bytes, and readBackendMessage does the same but also
 * counts a failed check under origin "backend". The remaining helpers take tables from a message
 * that has already passed that check, then clamp, range-check or map single fields.
 * remoteAccessPeer finds the peer inside whichever remote access event the union holds.
 */
#include "protocol/backend_messages.h"

#include <algorithm>

#include "invalid_message.h"
#include "protocol/flatbuffers_io.h"
#include "protocol/schema/backend_channel_generated.h"

namespace protocol {

using KinloProtocol::Channels::BackendToApplet::Message;
namespace RemoteAccessEvents = KinloProtocol::Session::RemoteAccessEvents;

Message const* verifyBackendMessage(std::span<const unsigned char> bytes)
{
    return verifiedRoot<Message>(bytes);
}

Message const* readBackendMessage(std::span<const unsigned char> bytes, common::metrics::IMetricsCollector& metrics)
{
    auto const* message = verifyBackendMessage(bytes);
    // A null result is the only failure signal. It is passed back unchanged after one
    // invalid-message record is added.
    if (message == nullptr) {
        countInvalidMessage(metrics, "backend");
    }
    return message;
}

ConnectionSettings readConnectionSettings(KinloProtocol::Channels::BackendToApplet::ConnectionEstablished const& table)
{
    // Negative durations clamp to zero before the unsigned cast, so -5 becomes 0 instead of
    // wrapping to 4294967291. Non-negative values such as 1000 pass through unchanged.
    auto milliseconds = [](std::int32_t value) { return static_cast<std::uint32_t>(std::max(value, 0)); };
    return {milliseconds(table.heartbeatPeriodMs()), milliseconds(table.heartbeatTimeoutMs()),
            milliseconds(table.pingPeriodMs()), milliseconds(table.pingTimeoutMs())};
}

std::optional<std::int32_t> readRebootMode(KinloProtocol::Channels::BackendToApplet::RebootRequest const& table)
{
    auto const mode = table.rebootMode();
    // Only modes 0, 1 and 2 are kept. An absent field reads as its default, which the tests show
    // is 0 and therefore accepted.
    if (mode < 0 || mode > 2) {
        return std::nullopt;
    }
    return mode;
}

std::optional<std::int32_t> readFrameRate(KinloProtocol::Session::StreamSettings::StreamQuality const& table)
{
    // Only -1 maps to no frame rate, and it is also what an absent field reads as. 0 and other
    // negatives such as -2 are returned as they are.
    if (table.fps() == -1) {
        return std::nullopt;
    }
    return table.fps();
}

std::optional<PeerRole> readPeerRole(RemoteAccessEvents::Peer const& peer)
{
    // Role 0 maps to Technician and 1 to Customer. Any other number gives an empty result rather
    // than a guess.
    switch (peer.role()) {
    case 0:
        return PeerRole::Technician;
    case 1:
        return PeerRole::Customer;
    default:
        return std::nullopt;
    }
}

RemoteAccessEvents::Peer const* remoteAccessPeer(RemoteAccessEvents::RemoteAccessEventPayload const& payload)
{
    // Each of the four event tables has its own peer field, so the union tag picks the accessor.
    // NONE or an unknown tag yields null.
    switch (payload.event_type()) {
    case RemoteAccessEvents::RemoteAccessEvent_Started:
        return payload.event_as_Started()->peer();
    case RemoteAccessEvents::RemoteAccessEvent_Ended:
        return payload.event_as_Ended()->peer();
    case RemoteAccessEvents::RemoteAccessEvent_Paused:
        return payload.event_as_Paused()->peer();
    case RemoteAccessEvents::RemoteAccessEvent_Resumed:
        return payload.event_as_Resumed()->peer();
    default:
        return nullptr;
    }
}

} // namespace protocol
