/*
 * Builds the messages the remote-control process sends to the console, each as base64 text of one
 * finished AppletToConsole buffer. Every function starts a fresh builder and first builds its
 * payload table. finishAsText then wraps the payload in a Message under the matching union tag and
 * encodes it.
 */
#include "protocol/data_channel.h"

#include <optional>

#include "protocol/flatbuffers_io.h"
#include "protocol/schema/data_channel_generated.h"

namespace protocol {
namespace {

namespace AppletToConsole = KinloProtocol::Channels::AppletToConsole;
namespace RemoteEvents = KinloProtocol::RemoteControl::RemoteEvents;

// The type tag must match the table behind `payload`, or the console reads the payload as the
// wrong table.
std::string finishAsText(flatbuffers::FlatBufferBuilder& builder, AppletToConsole::Payload type,
                         flatbuffers::Offset<void> payload)
{
    return toDataChannelText(finish(builder, AppletToConsole::CreateMessage(builder, type, payload)));
}

// The conversion wraps ids above 2147483647 to negative values, so 4294967295 is sent as -1.
std::int32_t idOf(MonitorLayoutEntry const& entry)
{
    // The console reads monitor ids as signed 32-bit values.
    return static_cast<std::int32_t>(entry.id);
}

} // namespace

std::string monitorLayoutText(std::span<const MonitorLayoutEntry> entries)
{
    auto builder = makeBuilder();
    std::vector<flatbuffers::Offset<RemoteEvents::Monitor>> monitors;
    // A default offset of 0 leaves AllMonitors absent when no entry is the all-monitors view; with
    // several such entries only the last one is referenced.
    flatbuffers::Offset<RemoteEvents::AllMonitors> allMonitors;
    // Each primary entry overwrites this, so the last primary wins. The optional below keeps the
    // first active entry, because it is only set while still empty.
    std::int32_t primaryId = -1;
    std::optional<std::int32_t> activeId;
    for (auto const& entry : entries) {
        // Built before the tables that reference it, as FlatBuffers requires. The all-monitors
        // entry's AllMonitors table and its Monitor copy share this one rect.
        auto const rect = RemoteEvents::CreateRect(builder, entry.left, entry.top, entry.right, entry.bottom);
        if (entry.isAllMonitors) {
            allMonitors = RemoteEvents::CreateAllMonitors(builder, idOf(entry), rect, entry.isActive);
            // The count includes the all-monitors entry itself. Two displays plus the view make 3,
            // so the view is listed as a Monitor too; one display plus the view makes 2, so it
            // appears only as AllMonitors.
            if (entries.size() >= 3) {
                auto const name = builder.CreateString("All monitors");
                monitors.push_back(RemoteEvents::CreateMonitor(builder, idOf(entry), name, rect, entry.isActive));
            }
        } else {
            auto const name = builder.CreateString(entry.name);
            monitors.push_back(RemoteEvents::CreateMonitor(builder, idOf(entry), name, rect, entry.isActive));
        }
        if (entry.isPrimary) {
            primaryId = idOf(entry);
        }
        if (entry.isActive && !activeId) {
            activeId = idOf(entry);
        }
    }
    // The vector is created only after the loop, since every Monitor must be finished before the
    // vector that lists them.
    auto const list = builder.CreateVector(monitors);
    auto const info = RemoteEvents::CreateMonitorInfo(builder, list, allMonitors, primaryId, activeId.value_or(-1));
    return finishAsText(builder, AppletToConsole::Payload_KinloProtocol_RemoteControl_RemoteEvents_MonitorInfo,
                        info.Union());
}

std::string pingText()
{
    auto builder = makeBuilder();
    // Ping has no fields; its union tag alone tells the console to answer with Pong.
    auto const ping = AppletToConsole::CreatePing(builder);
    return finishAsText(builder, AppletToConsole::Payload_Ping, ping.Union());
}

std::string callQualityText(std::uint8_t quality)
{
    auto builder = makeBuilder();
    // Because makeBuilder does not force defaults, a quality of 0 leaves the field out of the
    // table.
    auto const table = AppletToConsole::CreateCallQuality(builder, quality);
    return finishAsText(builder, AppletToConsole::Payload_CallQuality, table.Union());
}

} // namespace protocol
