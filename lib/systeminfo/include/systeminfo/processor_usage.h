#pragma once

namespace platform {

// Samples the whole machine's processor load; takes its baseline reading
// when it is made. Its polling operations come with its implementation.
class ProcessorUsage {
public:
    virtual ~ProcessorUsage() = default;
};

} // namespace platform
