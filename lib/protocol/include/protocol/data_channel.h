#pragma once
// The data channel between the technician's console and the remote-control
// process. Each text message holds the base64 of one finished buffer: the
// console sends KinloProtocol::Channels::ConsoleToApplet::Message (read in
// place with <protocol/schema/data_channel_generated.h>), the process answers
// with AppletToConsole messages: its monitor layout, pings and the call
// quality.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/wire.h"

namespace KinloProtocol::Channels::ConsoleToApplet {
struct Message;
} // namespace KinloProtocol::Channels::ConsoleToApplet
namespace common::metrics {
class IMetricsCollector;
} // namespace common::metrics

namespace protocol {

// The message when the buffer verifies, else null. Logs nothing.
KinloProtocol::Channels::ConsoleToApplet::Message const* verifyConsoleMessage(std::span<const unsigned char> bytes);

// One verified console message with the bytes it is read from.
class ConsoleMessage {
public:
    KinloProtocol::Channels::ConsoleToApplet::Message const& message() const;
    std::span<const unsigned char> bytes() const { return bytes_; }

private:
    friend std::optional<ConsoleMessage> readConsoleMessage(std::string_view, common::metrics::IMetricsCollector&);
    explicit ConsoleMessage(ByteBuffer verifiedBytes) : bytes_(std::move(verifiedBytes)) {}

    ByteBuffer bytes_;
};

// Decodes and verifies one data-channel text. Text that is not base64, too
// short, or does not verify gives nothing and is counted as the error record
// "health-invalid-message" with "origin" = "console".
std::optional<ConsoleMessage> readConsoleMessage(std::string_view text, common::metrics::IMetricsCollector& metrics);

// The monitors a selection asks for: SelectMonitor its one id (0 when
// absent), SetActiveMonitors its list in order (empty when absent). Empty
// for every other content.
std::vector<std::uint32_t> requestedMonitorIds(KinloProtocol::Channels::ConsoleToApplet::Message const& message);

// One shared display of the monitor layout, or the all-monitors view (whose
// rectangle covers every display).
struct MonitorLayoutEntry {
    std::uint32_t id = 0;
    std::string name;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool isPrimary = false;
    bool isAllMonitors = false;
    bool isActive = false;
};

// The layout in list order as the console expects it: every display a
// Monitor; the all-monitors entry the AllMonitors table, and also a Monitor
// named "All monitors" when the list holds three entries or more. The primary
// id is the last primary entry's, the active id the first active entry's, -1
// when there is none.
std::string monitorLayoutText(std::span<const MonitorLayoutEntry> entries);

// The keep-alive the console answers with Pong.
std::string pingText();

// The call quality as the console reads it (the field is left out when 0).
std::string callQualityText(std::uint8_t quality);

} // namespace protocol
