#include "video_frame.h"

#include <chrono>
#include <cstring>
#include <new>

namespace wendrix {

namespace {

// Copies `pixels` BGRA pixels and sets each one's alpha byte on the way, in
// the one pass the copy makes anyway (a depth-24 screen leaves that byte
// undefined). Eight at a time, so that the compiler makes vector code of it.
void copyOpaque(std::uint8_t const* from, std::uint8_t* to, std::size_t pixels)
{
    std::size_t i = 0;
    for (; i + 8 <= pixels; i += 8) {
        std::uint32_t words[8];
        std::memcpy(words, from + i * 4, sizeof words);
        for (auto& word : words)
            word |= 0xff000000u;
        std::memcpy(to + i * 4, words, sizeof words);
    }
    for (; i < pixels; ++i) {
        std::uint32_t word;
        std::memcpy(&word, from + i * 4, 4);
        word |= 0xff000000u;
        std::memcpy(to + i * 4, &word, 4);
    }
}

} // namespace

PixelPool& PixelPool::instance()
{
    // Never destroyed: frames may still be deleted while the process exits.
    static auto* pool = new PixelPool();
    return *pool;
}

PixelBuffer PixelPool::take(std::size_t bytes)
{
    {
        std::lock_guard lock(mutex_);
        // The smallest free buffer that fits, so small frames do not hold on to large buffers.
        auto best = free_.end();
        for (auto it = free_.begin(); it != free_.end(); ++it)
            if (it->capacity >= bytes && (best == free_.end() || it->capacity < best->capacity))
                best = it;
        if (best != free_.end() && best->capacity <= 2 * bytes) {
            PixelBuffer buffer = std::move(*best);
            free_.erase(best);
            return buffer;
        }
    }
    PixelBuffer buffer;
    buffer.data.reset(new (std::nothrow) std::uint8_t[bytes]);
    buffer.capacity = buffer.data ? bytes : 0;
    return buffer;
}

void PixelPool::give(PixelBuffer buffer)
{
    if (!buffer.data)
        return;
    std::lock_guard lock(mutex_);
    if (free_.size() < kKept) {
        free_.push_back(std::move(buffer));
        return;
    }
    // Replace the smallest kept buffer when this one is larger: pictures tend to grow, not shrink.
    auto smallest = free_.begin();
    for (auto it = free_.begin(); it != free_.end(); ++it)
        if (it->capacity < smallest->capacity)
            smallest = it;
    if (smallest->capacity < buffer.capacity)
        *smallest = std::move(buffer);
}

namespace {

// The memory of deleted frames, kept for the next ones.
class FrameMemory {
public:
    static FrameMemory& instance()
    {
        // Never destroyed: frames may still be deleted while the process exits.
        static auto* memory = new FrameMemory();
        return *memory;
    }

    void* take(std::size_t size)
    {
        if (size == sizeof(BgraFrame)) {
            std::lock_guard lock(mutex_);
            if (kept_ > 0)
                return free_[--kept_];
        }
        return ::operator new(size, std::nothrow);
    }

    void give(void* memory)
    {
        {
            std::lock_guard lock(mutex_);
            if (kept_ < kKept) {
                free_[kept_++] = memory;
                return;
            }
        }
        ::operator delete(memory);
    }

private:
    static constexpr std::size_t kKept = 8;
    std::mutex mutex_;
    void* free_[kKept] = {};
    std::size_t kept_ = 0;
};

} // namespace

void* BgraFrame::operator new(std::size_t size, std::nothrow_t const&) noexcept
{
    return FrameMemory::instance().take(size);
}

void BgraFrame::operator delete(void* memory) noexcept
{
    if (memory)
        FrameMemory::instance().give(memory);
}

BgraFrame::BgraFrame(PixelBuffer buffer, int width, int height, std::int64_t timestampUs)
    : buffer_(std::move(buffer)), width_(width), height_(height), timestampUs_(timestampUs)
{
}

BgraFrame::~BgraFrame()
{
    PixelPool::instance().give(std::move(buffer_));
}

} // namespace wendrix

qvxmedialib::IVideoFrame* qvxmedialib::IVideoFrame::CreateFromARGB(const std::uint8_t* data, std::size_t size,
                                                                   int width, int height, bool copy, int stride,
                                                                   std::int64_t timestampUs)
{
    using namespace wendrix;
    if (!data || !copy || width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide)
        return nullptr;
    std::size_t const row = static_cast<std::size_t>(width) * 4;
    std::size_t const sourceStride = stride == 0 ? row : static_cast<std::size_t>(stride);
    if (stride < 0 || sourceStride < row)
        return nullptr;
    // The last row needs only its pixels, not the padding after them.
    if (size < sourceStride * static_cast<std::size_t>(height - 1) + row)
        return nullptr;

    std::size_t const bytes = row * static_cast<std::size_t>(height);
    PixelBuffer buffer = PixelPool::instance().take(bytes);
    if (!buffer.data)
        return nullptr;
    if (sourceStride == row)
        copyOpaque(data, buffer.data.get(), bytes / 4);
    else
        for (int y = 0; y < height; ++y)
            copyOpaque(data + sourceStride * static_cast<std::size_t>(y),
                       buffer.data.get() + row * static_cast<std::size_t>(y), static_cast<std::size_t>(width));
    if (timestampUs == 0)
        timestampUs = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    return new (std::nothrow) BgraFrame(std::move(buffer), width, height, timestampUs);
}
