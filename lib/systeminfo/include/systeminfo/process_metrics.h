#pragma once

namespace platform {

// Samples per-process processor and memory figures; has polled the process
// list once when it is made. Its polling operation comes with its
// implementation.
class ProcessMetrics {
public:
    virtual ~ProcessMetrics() = default;
};

} // namespace platform
