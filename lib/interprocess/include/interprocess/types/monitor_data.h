#pragma once
// The monitors of a shared screen.

#include <cstdint>
#include <vector>

#include "interprocess/types/rect.h"

namespace common {

struct MonitorData {
    std::uint32_t monitorId = 0;
    shapes::Rect rect;

    friend bool operator==(MonitorData const&, MonitorData const&) = default;
};

using MonitorList = std::vector<MonitorData>;

} // namespace common
