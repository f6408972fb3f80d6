#pragma once
// A picture size in pixels.

#include <cstdint>

namespace common::shapes {

struct Resolution {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(Resolution const&, Resolution const&) = default;
};

} // namespace common::shapes
