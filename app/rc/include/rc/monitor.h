#pragma once
// The displays as the remote-control process numbers them, and the ordered
// list of them the console is shown.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "interprocess/types/rect.h"

namespace osapi {
struct DisplayBounds;
}

namespace rc {

// A flag the main thread sets while capture threads read it. A copy takes the
// value it has at that moment.
class AtomicFlag {
public:
    AtomicFlag(bool value = false) : value_(value) {}
    AtomicFlag(AtomicFlag const& other) : value_(other.value_.load()) {}
    AtomicFlag& operator=(AtomicFlag const& other)
    {
        value_.store(other.value_.load());
        return *this;
    }
    AtomicFlag& operator=(bool value)
    {
        value_.store(value);
        return *this;
    }
    operator bool() const { return value_.load(); }

private:
    std::atomic<bool> value_;
};

// One display, or the all-monitors entry that stands for all of them.
struct Monitor {
    // A display's index in the system's display list; for the all-monitors
    // entry, the number of displays.
    std::uint32_t id = 0;
    std::string name;           // the product name, "Unknown", or "AllMonitor"
    common::shapes::Rect rect;  // global coordinates: origin top-left, y downwards
    bool isPrimary = false;     // the system's main display
    bool isAllMonitors = false;
    AtomicFlag isSelected;      // chosen by the last successful selection
};

// left = x, top = y, right = x + width, bottom = y + height.
common::shapes::Rect toRect(osapi::DisplayBounds const& bounds);

// The ordered list given to the console.
class MonitorInfo {
public:
    // Replaces the entry with the same id in place (name, rect and the three
    // flags); otherwise a primary monitor goes to the front, any other to the back.
    void addMonitorInfo(Monitor const& monitor);

    std::vector<Monitor> const& monitors() const { return monitors_; }

    // The list as the console reads it on the data channel: the base64 text
    // of the monitor-layout message, in this order.
    std::string getAsFlatBufferBase64String() const;

private:
    std::vector<Monitor> monitors_;
};

} // namespace rc
