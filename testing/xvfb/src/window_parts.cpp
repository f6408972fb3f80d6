/*
 * Finds clickable parts in a captured window picture from pixel colours alone. Picture::at turns
 * four BGRA bytes into 0xRRGGBB, and each finder first checks that the buffer holds width x height
 * pixels, returning empty otherwise. bottomButtons finds the lowest drawn row, groups the columns
 * drawn in the few rows above it into runs and measures each run up its left edge.
 * lowestWhiteField walks one column upward for a tall enough white run. menuEntries takes the
 * commonest colour inside a frame margin as background and collects the bands of rows that differ
 * from it.
 */
#include "xvfb/window_parts.h"

#include <algorithm>
#include <unordered_map>

namespace fixtures {

namespace {

constexpr std::uint32_t kWhite = 0xffffff;

// How many of the lowest rows a button row is looked for in: the default
// button's frame may reach a row or two lower than the others.
constexpr unsigned kBottomRows = 4;
// How many columns from a button's left end its edge is looked for in.
constexpr unsigned kEdgeColumns = 4;
// How far a menu's frame may reach in from its edges.
constexpr unsigned kMenuFrame = 3;

} // namespace

std::uint32_t Picture::at(unsigned x, unsigned y) const
{
    // In a 10-pixel-wide picture, pixel (2, 1) starts at byte (1 * 10 + 2) * 4 = 48; bytes 48 to
    // 50 are blue, green and red, and the alpha byte at 51 is ignored.
    const std::size_t offset = (std::size_t(y) * width + x) * 4;
    return (std::uint32_t(bgra[offset + 2]) << 16) | (std::uint32_t(bgra[offset + 1]) << 8) | bgra[offset];
}

std::vector<Area> bottomButtons(Picture const& dialog, unsigned minWidth)
{
    std::vector<Area> buttons;
    if (dialog.width == 0 || dialog.height == 0 || dialog.bgra.size() < std::size_t(dialog.width) * dialog.height * 4)
        return buttons;
    // Every pixel of a colour other than the bottom-right one counts as drawn.
    const std::uint32_t background = dialog.at(dialog.width - 1, dialog.height - 1);
    const auto drawn = [&](unsigned x, unsigned y) { return dialog.at(x, y) != background; };

    // The lowest row with anything on it.
    std::optional<unsigned> bottom;
    // `y-- > 0` counts down from height - 1 to 0 without the unsigned y wrapping.
    for (unsigned y = dialog.height; y-- > 0 && !bottom;)
        for (unsigned x = 0; x < dialog.width; ++x)
            if (drawn(x, y)) {
                bottom = y;
                break;
            }
    if (!bottom)
        return buttons;

    // The columns drawn in the rows just above it, in runs.
    const unsigned top = *bottom + 1 >= kBottomRows ? *bottom + 1 - kBottomRows : 0;
    std::vector<bool> columns(dialog.width, false);
    for (unsigned x = 0; x < dialog.width; ++x)
        for (unsigned y = top; y <= *bottom && !columns[x]; ++y)
            columns[x] = drawn(x, y);
    for (unsigned x = 0; x < dialog.width;) {
        if (!columns[x]) {
            ++x;
            continue;
        }
        const unsigned left = x;
        while (x < dialog.width && columns[x])
            ++x;
        const unsigned width = x - left;
        // A run narrower than minWidth is skipped; x already points past it, so the scan goes on
        // from there.
        if (width < minWidth)
            continue;
        // Its own lowest row (the rows looked at may reach below it) ...
        const auto drawnInRow = [&](unsigned y) {
            for (unsigned column = left; column < x; ++column)
                if (drawn(column, y))
                    return true;
            return false;
        };
        unsigned lowest = *bottom;
        // Stops at top at most, since the run has a drawn pixel in some row from top to bottom.
        while (lowest > top && !drawnInRow(lowest))
            --lowest;
        // ... and up its left edge, as far as anything is drawn there.
        const unsigned edgeEnd = std::min(left + kEdgeColumns, x);
        unsigned upper = lowest;
        // Climbs while any of the run's first kEdgeColumns columns (fewer for a narrower run) is
        // drawn in the row above: a left border spanning rows 80 to 100 gives upper 80.
        while (upper > 0) {
            bool edge = false;
            for (unsigned column = left; column < edgeEnd && !edge; ++column)
                edge = drawn(column, upper - 1);
            if (!edge)
                break;
            --upper;
        }
        // Rows 80 to 100 give height 100 - 80 + 1 = 21.
        buttons.push_back({static_cast<int>(left), static_cast<int>(upper), width, lowest - upper + 1});
    }
    return buttons;
}

std::optional<Area> lowestWhiteField(Picture const& window, unsigned column, unsigned minHeight)
{
    if (column >= window.width || window.bgra.size() < std::size_t(window.width) * window.height * 4)
        return std::nullopt;
    const auto white = [&](unsigned x, unsigned y) { return window.at(x, y) == kWhite; };
    for (unsigned y = window.height; y-- > 0;) {
        if (!white(column, y))
            continue;
        const unsigned lowest = y;
        // Extends the white run upward; y ends at its top row.
        while (y > 0 && white(column, y - 1))
            --y;
        const unsigned height = lowest - y + 1;
        // After a short run, the loop's next y-- continues from the row above its top.
        if (height < minHeight)
            continue;
        // A run from row 200 to row 229 has height 30 and middle 215; left and right then grow
        // along row 215 while it stays white.
        const unsigned middle = y + height / 2;
        unsigned left = column, right = column;
        while (left > 0 && white(left - 1, middle))
            --left;
        while (right + 1 < window.width && white(right + 1, middle))
            ++right;
        return Area{static_cast<int>(left), static_cast<int>(y), right - left + 1, height};
    }
    return std::nullopt;
}

std::vector<Area> menuEntries(Picture const& menu, unsigned minHeight)
{
    std::vector<Area> entries;
    if (menu.width <= 2 * kMenuFrame || menu.height <= 2 * kMenuFrame ||
        menu.bgra.size() < std::size_t(menu.width) * menu.height * 4)
        return entries;
    const unsigned left = kMenuFrame, right = menu.width - kMenuFrame;
    const unsigned top = kMenuFrame, bottom = menu.height - kMenuFrame;
    std::unordered_map<std::uint32_t, std::size_t> counts;
    for (unsigned y = top; y < bottom; ++y)
        for (unsigned x = left; x < right; ++x)
            ++counts[menu.at(x, y)];
    // Between equally common colours, max_element keeps the first it meets in the map's
    // unspecified order.
    const std::uint32_t background =
        std::max_element(counts.begin(), counts.end(), [](auto const& a, auto const& b) { return a.second < b.second; })
            ->first;
    const auto drawnInRow = [&](unsigned y) {
        for (unsigned x = left; x < right; ++x)
            if (menu.at(x, y) != background)
                return true;
        return false;
    };
    for (unsigned y = top; y < bottom;) {
        if (!drawnInRow(y)) {
            ++y;
            continue;
        }
        const unsigned first = y;
        while (y < bottom && drawnInRow(y))
            ++y;
        // Bands shorter than minHeight, such as a separator line, are dropped: with the default 6,
        // a 5-row band is no entry.
        if (y - first >= minHeight)
            entries.push_back({static_cast<int>(left), static_cast<int>(first), right - left, y - first});
    }
    return entries;
}

} // namespace fixtures
