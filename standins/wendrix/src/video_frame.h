#pragma once
// The library's video frame: a packed copy of the caller's BGRA pixels in a
// buffer that goes back to a small process-wide pool when the frame is
// deleted, so steady capture does not allocate picture memory per frame.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "qvxmedialib/wendrix.h"

namespace wendrix {

struct PixelBuffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t capacity = 0;
};

class PixelPool {
public:
    static PixelPool& instance();

    // A buffer of at least `bytes` bytes, from the pool when one fits.
    PixelBuffer take(std::size_t bytes);
    void give(PixelBuffer buffer);

private:
    static constexpr std::size_t kKept = 6;
    std::mutex mutex_;
    std::vector<PixelBuffer> free_;
};

class BgraFrame final : public qvxmedialib::IVideoFrame {
public:
    BgraFrame(PixelBuffer buffer, int width, int height, std::int64_t timestampUs);
    ~BgraFrame() override;

    // The frames' own memory is kept for reuse too (a few at a time): steady
    // capture makes and deletes one frame per picture.
    static void* operator new(std::size_t size, std::nothrow_t const&) noexcept;
    static void operator delete(void* memory) noexcept;

    const std::uint8_t* data() const { return buffer_.data.get(); }
    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return width_ * 4; }
    std::int64_t timestampUs() const { return timestampUs_; }

private:
    PixelBuffer buffer_;
    int width_;
    int height_;
    std::int64_t timestampUs_;
};

inline constexpr int kMaxPictureSide = 16383;

} // namespace wendrix
