#pragma once
// The displays of the X screen, as the program's screen capture sees them.
//
// A display is one RandR 1.5 monitor of the screen (XRRGetMonitors, active
// monitors only), in the order the server lists them. Its id is the atom of
// the monitor's name ("DUMMY1", "HDMI-1", or a name given with
// `xrandr --setmonitor`): it stays the same while the server runs, also when
// the layout changes. The main display is the primary monitor, else the first
// one listed. Its product name comes from the EDID of its first output.
//
// Coordinates are the X screen's: pixels, origin at the top-left corner of the
// screen, y growing downwards. Every call uses a connection of its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace osapi {

struct DisplayBounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(DisplayBounds const&, DisplayBounds const&) = default;
};

struct DisplayDescription {
    std::uint32_t displayId = 0;
    DisplayBounds bounds;
    bool isMain = false;
    std::string productName; // empty when the display does not tell
};

// One picture of a display: 32-bit pixels with the bytes blue, green, red and
// a fourth that is undefined (a depth-24 screen has no alpha; the picture is
// opaque), rows `bytesPerRow` apart. Valid only during the call that hands it
// over.
struct ScreenImage {
    const std::uint8_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bytesPerRow = 0;
};

class IDisplays {
public:
    virtual ~IDisplays() = default;

    // The active displays, at least one; empty when the X server cannot be
    // reached or lacks RandR 1.5.
    virtual std::optional<std::vector<DisplayDescription>> activeDisplays() const = 0;
};

// The displays of the X server named `displayName` (":1"), or of DISPLAY when empty.
std::unique_ptr<IDisplays> createDisplays(std::optional<std::string> displayName = std::nullopt);

// The display product name of an EDID block (its "FC" descriptor, blanks and
// the line end removed); empty when it holds none or is not an EDID.
std::string edidProductName(std::span<const std::uint8_t> edid);

} // namespace osapi
