#pragma once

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
};

} // namespace common::shapes
