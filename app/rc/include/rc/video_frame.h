#pragma once
// One captured picture: packed 32-bit pixels, bytes blue, green, red, alpha.

#include <cstdint>
#include <vector>

namespace rc {

struct VideoFrame {
    std::vector<std::uint8_t> data; // rows of width x 4 bytes, no padding
    std::uint32_t width = 0;

    std::uint32_t height() const
    {
        return width == 0 ? 0 : static_cast<std::uint32_t>(data.size() / (std::size_t{width} * 4));
    }
};

} // namespace rc
