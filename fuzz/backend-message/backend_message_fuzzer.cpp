// One backend WebSocket frame: verified, then read in full. Whatever the
// verifier lets through must be readable without a fault.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/metrics/metrics_collector.h"
#include "protocol/backend_messages.h"
#include "protocol/schema/backend_channel_generated.h"

namespace {

namespace BackendToApplet = KinloProtocol::Channels::BackendToApplet;
namespace SessionEvents = KinloProtocol::Session::SessionEvents;

// Accepts and drops every record and does nothing on flush, so readBackendMessage can report
// whatever it reports with no sink behind it.
class NullMetrics final : public common::metrics::IMetricsCollector {
public:
    void addRecord(common::metrics::Record&&) override {}
    void addErrorRecord(common::metrics::Record&&) override {}
    void flush() override {}
};

// Each step goes on only when the union holds that table type, since the generated event_as_
// accessors return null for any other type. A peer role is read only when the remote-access event
// carries a peer, and a frame rate only when a settings change carries settings.
void readSessionEvent(SessionEvents::SessionEventPayload const& event)
{
    if (auto const* access = event.event_as_KinloProtocol_Session_RemoteAccessEvents_RemoteAccessEventPayload()) {
        if (auto const* peer = protocol::remoteAccessPeer(*access)) {
            (void)protocol::readPeerRole(*peer);
        }
    }
    if (auto const* stream = event.event_as_KinloProtocol_Session_StreamSettingsEvents_StreamSettingsEventPayload()) {
        if (auto const* changed = stream->event_as_StreamSettingsChanged(); changed && changed->settings()) {
            (void)protocol::readFrameRate(*changed->settings()->quality());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    NullMetrics metrics;
    // Null means the verifier rejected the bytes, and only verified messages are read any further.
    auto const* message = protocol::readBackendMessage({data, size}, metrics);
    if (message == nullptr) {
        return 0;
    }
    // Every field of every table, through the object API.
    std::unique_ptr<BackendToApplet::MessageT> const unpacked(message->UnPack());

    (void)BackendToApplet::EnumNamePayload(message->payload_type());
    // The payload_as_ accessors return null unless payload_type matches, so at most one of the
    // branches below runs for a message.
    if (auto const* established = message->payload_as_ConnectionEstablished()) {
        (void)protocol::readConnectionSettings(*established);
    }
    if (auto const* reboot = message->payload_as_RebootRequest()) {
        (void)protocol::readRebootMode(*reboot);
    }
    if (auto const* event = message->payload_as_KinloProtocol_Session_SessionEvents_SessionEventPayload()) {
        readSessionEvent(*event);
    }
    if (auto const* accepted = message->payload_as_ConnectToSessionAccepted()) {
        // Each missed event goes through the same reading as a session event that arrives as the
        // payload itself.
        for (auto const* missed : *accepted->missedEvents()) {
            readSessionEvent(*missed);
        }
    }
    return 0;
}
