/*
 * Converts display bounds into rectangles and keeps the ordered monitor list that is sent as
 * layout text. addMonitorInfo updates an entry with the same id in place, otherwise puts a new
 * primary monitor at the front and any other at the back. getAsFlatBufferBase64String copies each
 * entry, in that order, into a protocol layout entry.
 */
#include "rc/monitor.h"

#include <algorithm>

#include "osapi/displays.h"
#include "protocol/data_channel.h"

namespace rc {

common::shapes::Rect toRect(osapi::DisplayBounds const& bounds)
{
    // Right and bottom are summed in 64 bits before narrowing, e.g. x -1920 with width 1920 gives
    // right 0.
    return {bounds.x, bounds.y, static_cast<std::int32_t>(bounds.x + static_cast<std::int64_t>(bounds.width)),
            static_cast<std::int32_t>(bounds.y + static_cast<std::int64_t>(bounds.height))};
}

void MonitorInfo::addMonitorInfo(Monitor const& monitor)
{
    auto const same = std::find_if(monitors_.begin(), monitors_.end(),
                                   [&](Monitor const& entry) { return entry.id == monitor.id; });
    // An updated entry keeps its place even if it becomes primary.
    if (same != monitors_.end()) {
        same->name = monitor.name;
        same->rect = monitor.rect;
        same->isPrimary = monitor.isPrimary;
        same->isAllMonitors = monitor.isAllMonitors;
        same->isSelected = monitor.isSelected;
    } else if (monitor.isPrimary) {
        monitors_.insert(monitors_.begin(), monitor);
    } else {
        monitors_.push_back(monitor);
    }
}

std::string MonitorInfo::getAsFlatBufferBase64String() const
{
    std::vector<protocol::MonitorLayoutEntry> entries;
    entries.reserve(monitors_.size());
    for (auto const& monitor : monitors_)
        entries.push_back({monitor.id, monitor.name, monitor.rect._left, monitor.rect._top, monitor.rect._right,
                           monitor.rect._bottom, monitor.isPrimary, monitor.isAllMonitors, monitor.isSelected});
    return protocol::monitorLayoutText(entries);
}

} // namespace rc
