/*
 * Serializes a system-information value to JSON by wrapping it in SystemInfo<T>, then places that
 * text in a SystemInfo customer event inside an applet-to-backend message. The explicit
 * instantiations at the end fix the four value types that callers can link against.
 */
#include "protocol-composer/system_info_message.h"

#include "compose_message.h"
#include "persistence/json_persistence.h"

namespace corvale::service::messagecomposer {

template <class T>
protocol::ByteBuffer ComposeSystemInfoMessage(std::string const& /*name*/, T const& value)
{
    namespace CustomerEvents = KinloProtocol::Customer::CustomerEvents;

    auto builder = protocol::makeBuilder();
    std::string json;
    // When JSON serialization fails, the result is an empty buffer, so callers get nothing to send
    // rather than a message with partial text.
    if (!persistence::json_serialize(SystemInfo<T>(value), json)) {
        return {};
    }
    // The string is created in the builder before the tables that refer to it, because a
    // FlatBuffers table can only point at objects that were built earlier.
    auto const text = builder.CreateString(json);
    auto const systemInfo = CustomerEvents::CreateSystemInfo(builder, text);
    auto payload = CustomerEvents::CreateCustomerEventPayload(builder, CustomerEvents::CustomerEvent_SystemInfo,
                                                              systemInfo.Union());
    return ComposeMessage(
        builder,
        KinloProtocol::Channels::AppletToBackend::Payload_KinloProtocol_Customer_CustomerEvents_CustomerEventPayload,
        payload);
}

// The template body lives only in this source file, so each value type that callers use needs an
// explicit instantiation here to link.
template protocol::ByteBuffer ComposeSystemInfoMessage(std::string const&, platform::SystemParameters const&);
template protocol::ByteBuffer ComposeSystemInfoMessage(std::string const&, ProcessorUsage const&);
template protocol::ByteBuffer ComposeSystemInfoMessage(std::string const&, PerformanceInfos const&);
template protocol::ByteBuffer ComposeSystemInfoMessage(std::string const&, platform::TrafficInfo const&);

} // namespace corvale::service::messagecomposer
