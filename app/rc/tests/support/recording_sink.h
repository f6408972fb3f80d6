#pragma once
// A media-library frame sink that keeps what reaches it: how many frames,
// when each came, and the newest picture.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "qvxmedialib/wendrix.h"
#include "video_frame.h" // the library's own frame type, to read the pixels back

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // packed BGRA rows

    std::uint32_t pixel(int x, int y) const
    {
        std::uint32_t value = 0;
        std::memcpy(&value, &pixels[(static_cast<std::size_t>(y) * width + x) * 4], 4);
        return value;
    }
};

class RecordingSink final : public qvxmedialib::IVideoFrameSink {
public:
    void OnFrame(qvxmedialib::IVideoFrame* frame) override
    {
        std::unique_ptr<qvxmedialib::IVideoFrame> const owned(frame);
        auto const* bgra = dynamic_cast<wendrix::BgraFrame const*>(frame);
        Picture picture;
        if (bgra) {
            picture.width = bgra->width();
            picture.height = bgra->height();
            picture.pixels.assign(bgra->data(), bgra->data() + std::size_t(bgra->stride()) * bgra->height());
        }
        std::lock_guard lock(mutex_);
        times_.push_back(std::chrono::steady_clock::now());
        latest_ = std::move(picture);
        arrived_.notify_all();
    }

    std::size_t count() const
    {
        std::lock_guard lock(mutex_);
        return times_.size();
    }
    std::vector<std::chrono::steady_clock::time_point> times() const
    {
        std::lock_guard lock(mutex_);
        return times_;
    }

    // Waits until the newest picture satisfies `wanted` and returns it; empty
    // after 20 s. `pump`, when given, runs between looks (a test's event loop).
    std::optional<Picture> waitFor(std::function<bool(Picture const&)> const& wanted,
                                   std::function<void()> const& pump = {})
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::unique_lock lock(mutex_);
        while (!(latest_ && wanted(*latest_))) {
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            if (pump) {
                lock.unlock();
                pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                lock.lock();
            } else {
                arrived_.wait_for(lock, std::chrono::milliseconds(100));
            }
        }
        return latest_;
    }

    // Waits until `frames` frames in all have come.
    bool waitForCount(std::size_t frames)
    {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return times_.size() >= frames; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::chrono::steady_clock::time_point> times_;
    std::optional<Picture> latest_;
};
