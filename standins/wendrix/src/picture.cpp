/*
 * Turns a BGRA frame into the I420 planes that a vpx encoder reads, at a size fitInside can
 * compute. fill converts with libyuv straight into out_ when no scaling is needed. Otherwise it
 * converts into full_ at the frame's size and box-scales into out_. It then points image_ at
 * out_'s planes. The buffers only grow, so image_ stays valid until the next fill.
 */
#include "picture.h"

#include <algorithm>
#include <cmath>

#include <libyuv/convert.h>
#include <libyuv/scale.h>

#include "video_frame.h"

namespace wendrix {

// Example: 1920x1080 into a 1280x1280 limit gives a scale of min(0.667, 1.185) = 0.667 and a size
// of 1280x720. The clamp keeps each side between 2 and the limit.
Size fitInside(Size source, Size limit)
{
    if (limit.width <= 0 || limit.height <= 0)
        return source;
    if (source.width <= limit.width && source.height <= limit.height)
        return source;
    double const scale = std::min(static_cast<double>(limit.width) / source.width,
                                  static_cast<double>(limit.height) / source.height);
    Size fitted{static_cast<int>(std::lround(source.width * scale)),
                static_cast<int>(std::lround(source.height * scale))};
    fitted.width = std::clamp(fitted.width, 2, std::max(2, limit.width));
    fitted.height = std::clamp(fitted.height, 2, std::max(2, limit.height));
    return fitted;
}

// Chroma planes are half the size, rounded up. Example: a 5x3 picture has strideUV 3, 15 luma
// bytes and 3 x 2 = 6 bytes per chroma plane, 27 bytes in all.
void I420Picture::Planes::layout(Size size)
{
    strideY = size.width;
    strideUV = (size.width + 1) / 2;
    std::size_t const lumaBytes = static_cast<std::size_t>(strideY) * size.height;
    std::size_t const chromaBytes = static_cast<std::size_t>(strideUV) * ((size.height + 1) / 2);
    // resize() only allocates when the picture grows beyond what was seen before.
    if (bytes.size() < lumaBytes + 2 * chromaBytes)
        bytes.resize(lumaBytes + 2 * chromaBytes);
    y = bytes.data();
    u = y + lumaBytes;
    v = u + chromaBytes;
}

void I420Picture::fill(BgraFrame const& frame, Size target)
{
    Size const source{frame.width(), frame.height()};
    // The target is capped at the frame's size, so fill never scales up.
    target.width = std::min(target.width, source.width);
    target.height = std::min(target.height, source.height);
    out_.layout(target);
    if (target == source) {
        libyuv::ARGBToI420(frame.data(), frame.stride(), out_.y, out_.strideY, out_.u, out_.strideUV, out_.v,
                           out_.strideUV, source.width, source.height);
    } else {
        full_.layout(source);
        libyuv::ARGBToI420(frame.data(), frame.stride(), full_.y, full_.strideY, full_.u, full_.strideUV, full_.v,
                           full_.strideUV, source.width, source.height);
        libyuv::I420Scale(full_.y, full_.strideY, full_.u, full_.strideUV, full_.v, full_.strideUV, source.width,
                          source.height, out_.y, out_.strideY, out_.u, out_.strideUV, out_.v, out_.strideUV,
                          target.width, target.height, libyuv::kFilterBox);
    }
    size_ = target;
    // vpx_img_wrap sets the format and the sizes. The plane pointers and strides are then set from
    // out_, so image_ matches the layout computed above exactly.
    vpx_img_wrap(&image_, VPX_IMG_FMT_I420, static_cast<unsigned>(target.width),
                 static_cast<unsigned>(target.height), 1, out_.y);
    image_.planes[VPX_PLANE_Y] = out_.y;
    image_.planes[VPX_PLANE_U] = out_.u;
    image_.planes[VPX_PLANE_V] = out_.v;
    image_.stride[VPX_PLANE_Y] = out_.strideY;
    image_.stride[VPX_PLANE_U] = out_.strideUV;
    image_.stride[VPX_PLANE_V] = out_.strideUV;
}

} // namespace wendrix
