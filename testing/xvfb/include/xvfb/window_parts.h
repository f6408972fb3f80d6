#pragma once
// Where a user would click in the picture of another program's window (as
// XClient::read gives it): the buttons along the bottom of a dialog and a
// white text field. They are found by their look alone, so that the demo and
// tests can drive a window the way a user does, knowing nothing of how the
// program drew it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace fixtures {

// Packed rows of blue, green, red and alpha bytes.
struct Picture {
    std::span<const std::uint8_t> bgra;
    unsigned width = 0;
    unsigned height = 0;

    // The pixel at (x, y) as 0xRRGGBB.
    std::uint32_t at(unsigned x, unsigned y) const;
};

struct Area {
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;

    int centreX() const { return x + static_cast<int>(width / 2); }
    int centreY() const { return y + static_cast<int>(height / 2); }
    bool operator==(Area const&) const = default;
};

// The buttons of a dialog, left to right: the lowest things drawn on its
// background (the colour of its bottom-right corner) that are at least
// `minWidth` wide, each from its own bottom edge up to where its left edge
// ends.
// Empty when nothing is drawn there.
std::vector<Area> bottomButtons(Picture const& dialog, unsigned minWidth = 16);

// The lowest white (0xffffff) field that the vertical line at `column`
// crosses for at least `minHeight` pixels: a text input below a white
// conversation is the input. The area is the part of that line inside it,
// widened to the white row through its middle.
std::optional<Area> lowestWhiteField(Picture const& window, unsigned column, unsigned minHeight = 16);

// The entries of a pop-up menu, top to bottom: the bands of rows that show
// anything but the menu's background (its most common colour) inside its
// frame, at least `minHeight` rows high; the thin lines between groups of
// entries are no entries. Each area spans the menu's width inside the frame.
std::vector<Area> menuEntries(Picture const& menu, unsigned minHeight = 6);

} // namespace fixtures
