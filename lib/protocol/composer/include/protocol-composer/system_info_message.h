#pragma once
// Machine figures for the technician: the customer event SystemInfo, whose
// one text field carries a JSON object
//   {"data": {<the payload's members>..., "$": "<payload type>"}}
// written by the persistence family, compact. The payload types are the full
// report (platform::SystemParameters, absent groups left out), the processor
// load, the per-process figures and the network throughput:
//   {"data":{"usage":12.5,"$":"ProcessorUsage"}}
//   {"data":{"bytesSentPerSecond":2048,"bytesReceivedPerSecond":512,"$":"TrafficInfo"}}

#include <string>
#include <variant>
#include <vector>

#include "persistence/persist.h"
#include "protocol/wire.h"
#include "systeminfo/system_parameters.h"

namespace corvale::service::messagecomposer {

// The whole machine's processor load in percent (0 to 100).
struct ProcessorUsage {
    double usage = 0;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("usage", usage);
    }
};

struct PerformanceInfos {
    std::vector<platform::ProcessPerformanceInfo> performanceInfo;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("performanceInfo", performanceInfo);
    }
};

// What a SystemInfo text carries, one payload of the four.
template <class T>
struct SystemInfo {
    using Data = std::variant<ProcessorUsage, PerformanceInfos, platform::SystemParameters, platform::TrafficInfo>;

    SystemInfo() : data(T{}) {}
    explicit SystemInfo(T value) : data(std::move(value)) {}

    Data data;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("data", data);
    }
};

// The customer event SystemInfo with `value` as its text. `name` only names
// the caller's figures; it does not enter the message. Empty (nothing to
// send) when the value cannot be written, such as a figure that is not a
// finite number. Instantiated for the four payload types.
template <class T>
protocol::ByteBuffer ComposeSystemInfoMessage(std::string const& name, T const& value);

extern template protocol::ByteBuffer ComposeSystemInfoMessage(std::string const&, platform::SystemParameters const&);
extern template protocol::ByteBuffer ComposeSystemInfoMessage(std::string const&, ProcessorUsage const&);
extern template protocol::ByteBuffer ComposeSystemInfoMessage(std::string const&, PerformanceInfos const&);
extern template protocol::ByteBuffer ComposeSystemInfoMessage(std::string const&, platform::TrafficInfo const&);

} // namespace corvale::service::messagecomposer
