#pragma once
// The encoder's input picture: a BGRA frame converted to I420 and, when the
// stream has a smaller size limit, scaled down. Memory is kept between frames
// and only grows when pictures do.

#include <cstdint>
#include <vector>

#include <vpx/vpx_image.h>

namespace wendrix {

class BgraFrame;

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(Size const&) const = default;
};

// `source` scaled down, keeping its aspect ratio, to fit into `limit`; a
// limit with a side of 0 or less leaves it as it is. Never below 2 x 2.
Size fitInside(Size source, Size limit);

class I420Picture {
public:
    I420Picture() = default;
    I420Picture(I420Picture const&) = delete;
    I420Picture& operator=(I420Picture const&) = delete;

    // Converts `frame` at the size `target` (no larger than the frame).
    void fill(BgraFrame const& frame, Size target);

    bool empty() const { return size_.width == 0; }
    Size size() const { return size_; }
    vpx_image_t* image() { return &image_; }

private:
    struct Planes {
        std::vector<std::uint8_t> bytes;
        int strideY = 0;
        int strideUV = 0;
        std::uint8_t* y = nullptr;
        std::uint8_t* u = nullptr;
        std::uint8_t* v = nullptr;
        void layout(Size size);
    };

    Planes full_;   // at the frame's size, when it must be scaled
    Planes out_;    // what the encoder reads
    Size size_;
    vpx_image_t image_{};
};

} // namespace wendrix
