#pragma once

namespace platform {

// Samples the machine's network throughput; has polled the traffic counters
// once when it is made. Its polling operation comes with its implementation.
class NetworkUsage {
public:
    virtual ~NetworkUsage() = default;
};

} // namespace platform
