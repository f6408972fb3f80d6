#pragma once
// A rectangle in screen coordinates: left and top inclusive, right and bottom
// exclusive.

#include <cstdint>

namespace common::shapes {

struct Rect {
    std::int32_t _left = 0;
    std::int32_t _top = 0;
    std::int32_t _right = 0;
    std::int32_t _bottom = 0;

    friend bool operator==(Rect const&, Rect const&) = default;
};

} // namespace common::shapes
