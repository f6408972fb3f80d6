#pragma once
// Reading what the backend sends on the session WebSocket: one
// KinloProtocol::Channels::BackendToApplet::Message per frame, verified as a
// whole before any field is read and then read in place with the generated
// accessors (include <protocol/schema/backend_channel_generated.h>). The
// functions below hold the reading rules beyond the declared defaults.

#include <cstdint>
#include <optional>
#include <span>

namespace KinloProtocol::Channels::BackendToApplet {
struct Message;
struct ConnectionEstablished;
struct RebootRequest;
} // namespace KinloProtocol::Channels::BackendToApplet
namespace KinloProtocol::Session::StreamSettings {
struct StreamQuality;
} // namespace KinloProtocol::Session::StreamSettings
namespace KinloProtocol::Session::RemoteAccessEvents {
struct Peer;
struct RemoteAccessEventPayload;
} // namespace KinloProtocol::Session::RemoteAccessEvents
namespace common::metrics {
class IMetricsCollector;
} // namespace common::metrics

namespace protocol {

// The message when the buffer verifies, else null. Logs nothing.
KinloProtocol::Channels::BackendToApplet::Message const* verifyBackendMessage(std::span<const unsigned char> bytes);

// The same; a message that does not verify is counted as the error record
// "health-invalid-message" with "origin" = "backend" and gives null.
KinloProtocol::Channels::BackendToApplet::Message const* readBackendMessage(std::span<const unsigned char> bytes,
                                                                            common::metrics::IMetricsCollector& metrics);

// ConnectionEstablished in milliseconds; an absent or negative value reads as 0.
struct ConnectionSettings {
    std::uint32_t heartbeatPeriodMs = 0;
    std::uint32_t heartbeatTimeoutMs = 0;
    std::uint32_t pingPeriodMs = 0;
    std::uint32_t pingTimeoutMs = 0;

    friend bool operator==(ConnectionSettings const&, ConnectionSettings const&) = default;
};
ConnectionSettings readConnectionSettings(KinloProtocol::Channels::BackendToApplet::ConnectionEstablished const& table);

// The reboot mode 0, 1 or 2 (0 when absent); nothing for any other value.
std::optional<std::int32_t> readRebootMode(KinloProtocol::Channels::BackendToApplet::RebootRequest const& table);

// The frame rate the quality asks for; nothing when it is absent or -1.
std::optional<std::int32_t> readFrameRate(KinloProtocol::Session::StreamSettings::StreamQuality const& table);

// Who a remote-access event is about: role 0 (or absent) the technician, 1
// the customer; nothing for other roles.
enum class PeerRole { Technician, Customer };
std::optional<PeerRole> readPeerRole(KinloProtocol::Session::RemoteAccessEvents::Peer const& peer);

// The peer of a Started, Ended, Paused or Resumed event; null for a payload
// without member (type 0).
KinloProtocol::Session::RemoteAccessEvents::Peer const* remoteAccessPeer(
    KinloProtocol::Session::RemoteAccessEvents::RemoteAccessEventPayload const& payload);

} // namespace protocol
