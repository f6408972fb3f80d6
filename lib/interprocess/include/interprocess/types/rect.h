#pragma once
// A rectangle in screen coordinates: left and top inclusive, right and bottom
// exclusive.

#include <cstdint>
#include <string>

namespace common::shapes {

struct Rect {
    std::int32_t _left = 0;
    std::int32_t _top = 0;
    std::int32_t _right = 0;
    std::int32_t _bottom = 0;

    // "(left, top, right, bottom)", for example "(0, 0, 1920, 1080)".
    std::string toString() const;

    friend bool operator==(Rect const&, Rect const&) = default;
};

} // namespace common::shapes
