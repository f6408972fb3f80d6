#pragma once
// Posting pointer events to the X server as if made with its mouse (XTest),
// and reading where the pointer is.
//
// Positions are the X screen's (displays.h): pixels, origin at the top-left
// corner of the screen; the server keeps the pointer on the screen, so a
// point beyond an edge ends up on it. Buttons are X's: 1 left, 2 middle, 3
// right, 8 and 9 the side buttons. The wheel is clicks of buttons 4 and 5
// (up, down) and 6 and 7 (left, right), one click per line.
//
// Every event posted is recorded in the process's own-event ring
// (own_input_events.h) with the caller's marks, which X has no field for.
//
// Each poster has an X connection of its own; any thread may use it, one
// call at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace osapi {

// What the caller knows of an event; it goes to the own-event ring only.
struct PointerMarks {
    std::uint32_t flags = 0;
    std::uint32_t clickState = 0;
    std::uint32_t eventNumber = 0;
};

struct PointerPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;

    friend bool operator==(PointerPosition const&, PointerPosition const&) = default;
};

class IPointerPoster {
public:
    virtual ~IPointerPoster() = default;

    // Moves the pointer to (x, y); false when it could not be posted.
    virtual bool moveTo(std::int32_t x, std::int32_t y, PointerMarks const& marks) = 0;
    // Presses or releases `button` where the pointer is.
    virtual bool button(std::uint32_t button, bool down, PointerMarks const& marks) = 0;
    // Scrolls `vertical` lines up (down when negative) and `horizontal` lines
    // left (right when negative).
    virtual bool scroll(std::int32_t vertical, std::int32_t horizontal) = 0;
    // Where the pointer is; empty when the server cannot be asked.
    virtual std::optional<PointerPosition> position() = 0;
};

// A poster on the X server named `displayName` (":1"), or DISPLAY when
// empty; null when the server cannot be reached or lacks XTest.
std::unique_ptr<IPointerPoster> createPointerPoster(std::optional<std::string> const& displayName = std::nullopt);

} // namespace osapi
