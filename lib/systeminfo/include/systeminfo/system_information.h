#pragma once

namespace platform {

// The machine's full system report and its current memory figures. The
// report's operations come with its implementation; the system-information
// base (systeminfo/system_info_base.h) only makes, holds and releases
// one.
class SystemInformation {
public:
    virtual ~SystemInformation() = default;
};

} // namespace platform
