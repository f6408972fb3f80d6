/*
 * Reads messages the console sends over the data channel as base64 text. readConsoleMessage
 * decodes and verifies the bytes, then keeps them in a ConsoleMessage; a decode or verify failure
 * adds one "console" error record. message() later reads that kept root, and requestedMonitorIds
 * pulls monitor ids out of it.
 */
#include "protocol/data_channel.h"

#include "invalid_message.h"
#include "protocol/flatbuffers_io.h"
#include "protocol/schema/data_channel_generated.h"

namespace protocol {

using KinloProtocol::Channels::ConsoleToApplet::Message;

Message const* verifyConsoleMessage(std::span<const unsigned char> bytes)
{
    return verifiedRoot<Message>(bytes);
}

Message const& ConsoleMessage::message() const
{
    // readConsoleMessage builds a ConsoleMessage only from bytes that already passed
    // verifyConsoleMessage, so the root is read here without a second check.
    return *flatbuffers::GetRoot<Message>(bytes_.data());
}

std::optional<ConsoleMessage> readConsoleMessage(std::string_view text, common::metrics::IMetricsCollector& metrics)
{
    auto bytes = fromDataChannelText(text);
    // The decode result is checked before it is dereferenced, so bad base64 and a failed verify
    // both fall through to the single count below.
    if (bytes && verifyConsoleMessage(*bytes) != nullptr) {
        return ConsoleMessage(std::move(*bytes));
    }
    countInvalidMessage(metrics, "console");
    return std::nullopt;
}

std::vector<std::uint32_t> requestedMonitorIds(Message const& message)
{
    if (auto const* select = message.content_as_KinloProtocol_RemoteControl_RemoteCommands_SelectMonitor()) {
        return {select->id()};
    }
    if (auto const* active = message.content_as_KinloProtocol_RemoteControl_RemoteCommands_SetActiveMonitors()) {
        if (auto const* ids = active->monitorIds()) {
            return {ids->begin(), ids->end()};
        }
    }
    // Any other content, or SetActiveMonitors without a list, gives an empty list.
    return {};
}

} // namespace protocol
