#pragma once
// Samples the machine's network throughput from the interfaces' byte
// counters (osapi/network_traffic.h), loopback included: bytes per second
// since the previous poll, summed over the interfaces.
//  - An interface that is new since the previous poll, or whose counters
//    went down (it was made anew), counts from zero; one that went away
//    counts no more.
//  - When no time has passed since the previous poll, the previous rates
//    come again and the baseline stays.
//  - When the counters cannot be read, the rates are 0 and the baseline
//    stays.

#include <memory>

#include "systeminfo/sample_clock.h"
#include "systeminfo/system_parameters.h"

namespace osapi {
class INetworkTraffic;
} // namespace osapi

namespace platform {

class NetworkUsage {
public:
    virtual ~NetworkUsage() = default;

    // The machine's sampler, after a first poll whose result is dropped.
    static std::unique_ptr<NetworkUsage> Create();
    // One over `traffic` (which must outlive it) and `clock`, after a first poll.
    static std::unique_ptr<NetworkUsage> Create(osapi::INetworkTraffic const& traffic, SampleClock clock);

    virtual TrafficInfo Poll() = 0;
};

} // namespace platform
