/*
 * Combines pictures from several displays into one frame of 4 bytes per pixel that covers the
 * union of their bounds, and lets a consumer thread wait for that frame. Capture code calls mixIn
 * with each display's image, while runAllMonitorsMixing waits in waitForChangeSince and takes
 * frames with extractMergedFrame. All state sits under one mutex and one condition variable.
 * wakeWaiters bumps a counter, so stop requests and sink changes can end a wait that has no
 * timeout. clear resets everything when the monitor selection changes.
 */
#include "rc/surface_mixer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "qvxmedialib/wendrix.h"
#include "rc/multiplexed_video_capture_listener.h"

namespace rc {

namespace {

using common::shapes::Rect;

// Computed in 64 bits before subtracting; for example left -1280 and right 1920 give 3200.
std::int64_t width(Rect const& rect)
{
    return std::int64_t{rect._right} - rect._left;
}

std::int64_t height(Rect const& rect)
{
    return std::int64_t{rect._bottom} - rect._top;
}

} // namespace

SurfaceMixer::SurfaceMixer() = default;
SurfaceMixer::~SurfaceMixer() = default;

void SurfaceMixer::mixIn(std::uint32_t displayId, Rect const& bounds, osapi::ScreenImage const& image)
{
    std::lock_guard lock(mutex_);
    // A display that sends again replaces its earlier bounds. Entries stay until clear, so the
    // union only grows between clears.
    entries_[displayId] = bounds;

    std::optional<Rect> merged;
    // merged always holds a value after the loop because entries_ has just received an entry.
    for (auto const& [id, each] : entries_)
        merged = !merged ? each
                         : Rect{std::min(merged->_left, each._left), std::min(merged->_top, each._top),
                                std::max(merged->_right, each._right), std::max(merged->_bottom, each._bottom)};
    if (width(*merged) <= 0 || height(*merged) <= 0) {
        logger_.error("Dimension is invalid w: {} h: {}", width(*merged), height(*merged));
        return;
    }
    auto const mergedWidth = static_cast<std::uint32_t>(width(*merged));
    auto const mergedHeight = static_cast<std::uint32_t>(height(*merged));
    // The buffer is rebuilt when the union's size or top-left corner changes. For example, adding
    // a display at {1920,0,3840,1080} to one at {0,0,1920,1080} widens the frame from 1920 to
    // 3840, and the old picture is copied back at x 0.
    if (merged_.width != mergedWidth || merged_.height() != mergedHeight || !mergedBounds_
        || mergedBounds_->_left != merged->_left || mergedBounds_->_top != merged->_top) {
        // A new union: what the old picture showed stays where it was.
        VideoFrame grown;
        grown.width = mergedWidth;
        // Zero-filled, so areas that no display has painted stay zero.
        grown.data.assign(std::size_t{mergedWidth} * mergedHeight * 4, 0);
        if (mergedBounds_ && merged_.width > 0)
            paint(osapi::ScreenImage{merged_.data.data(), merged_.width, merged_.height(), merged_.width * 4},
                  *mergedBounds_, grown, *merged);
        merged_ = std::move(grown);
        mergedBounds_ = merged;
    }
    // Painted after any rebuild so the new image lands on the current buffer.
    paint(image, bounds, merged_, *merged);
    mergedChanged_ = true;
    changedOrWoken_.notify_all();
}

void SurfaceMixer::paint(osapi::ScreenImage const& image, Rect const& bounds, VideoFrame& target,
                         Rect const& targetBounds)
{
    // Nothing is copied from an image without rows or pixel data.
    if (image.height == 0 || !image.data)
        return;
    std::int64_t const targetWidth = width(targetBounds);
    std::int64_t const targetHeight = height(targetBounds);
    // Offsets of the image inside the target; they are negative when the image starts left of or
    // above it.
    std::int64_t const left = std::int64_t{bounds._left} - targetBounds._left;
    std::int64_t const top = std::int64_t{bounds._top} - targetBounds._top;
    // Only the part of each row that falls inside the target picture.
    std::int64_t const fromColumn = std::max<std::int64_t>(0, -left);
    std::int64_t const toColumn = std::min<std::int64_t>(image.width, targetWidth - left);
    if (toColumn <= fromColumn)
        return;
    // For example, a target of {0,0,3840,1080} and a 1920-wide image at {1920,0,3840,1080} give
    // left 1920 and columns 0 to 1920. Each row copies 7680 bytes to (row*3840+1920)*4. The source
    // steps by bytesPerRow, which may exceed width*4.
    for (std::int64_t row = std::max<std::int64_t>(0, -top); row < image.height && top + row < targetHeight; ++row) {
        std::uint8_t const* source = image.data + row * image.bytesPerRow + fromColumn * 4;
        std::uint8_t* into = target.data.data() + ((top + row) * targetWidth + left + fromColumn) * 4;
        std::memcpy(into, source, static_cast<std::size_t>(toColumn - fromColumn) * 4);
    }
}

std::unique_ptr<qvxmedialib::IVideoFrame> SurfaceMixer::extractMergedFrame(bool evenIfUnchanged)
{
    std::lock_guard lock(mutex_);
    // There is no frame before the first mixIn, nor when nothing changed unless the caller forces
    // one, as the mixing loop does for a new sink.
    if (merged_.data.empty() || (!mergedChanged_ && !evenIfUnchanged))
        return nullptr;
    mergedChanged_ = false;
    // Built while the lock is held, so a concurrent mixIn cannot write the buffer during the call.
    return std::unique_ptr<qvxmedialib::IVideoFrame>(qvxmedialib::IVideoFrame::CreateFromARGB(
        merged_.data.data(), merged_.data.size(), static_cast<int>(merged_.width),
        static_cast<int>(merged_.height()), true, 0, 0));
}

void SurfaceMixer::clear()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
    merged_ = VideoFrame();
    mergedBounds_.reset();
    mergedChanged_ = false;
}

bool SurfaceMixer::waitForChange(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    auto const woken = wakeCount_;
    // Returns false on timeout, or after a wakeWaiters call that brought no new picture.
    changedOrWoken_.wait_for(lock, timeout, [&] { return mergedChanged_ || wakeCount_ != woken; });
    return mergedChanged_;
}

bool SurfaceMixer::waitForChangeSince(std::uint64_t wakesSeen, bool pictureCounts)
{
    std::unique_lock lock(mutex_);
    // There is no timeout: only a new picture, when pictureCounts is set, or a wake count
    // different from wakesSeen ends the wait. Because the count was read before the caller's work,
    // a wake that happened in the meantime returns at once instead of being lost.
    changedOrWoken_.wait(lock, [&] { return (pictureCounts && mergedChanged_) || wakeCount_ != wakesSeen; });
    return mergedChanged_;
}

std::uint64_t SurfaceMixer::wakes()
{
    std::lock_guard lock(mutex_);
    return wakeCount_;
}

void SurfaceMixer::wakeWaiters()
{
    {
        std::lock_guard lock(mutex_);
        // Incremented under the mutex so a waiter cannot test its predicate between the change and
        // the notify and then sleep through the notify.
        ++wakeCount_;
    }
    changedOrWoken_.notify_all();
}

void runAllMonitorsMixing(SurfaceMixer& mixer, MultiplexedVideoCaptureListener const& listener,
                          std::atomic<bool> const& stop, common::FmtLogger const& logger,
                          std::uint64_t framesPerSecond)
{
    // At most this many pictures a second; no rate at all counts as the default.
    const auto interval = std::chrono::microseconds(1000000 / (framesPerSecond > 0 ? framesPerSecond : kDefaultMixingFps));
    // A still screen keeps the thread asleep until a display changes or a
    // sink does (a new sink gets the picture at once, even if still).
    auto const sinkChanges = MultiplexedVideoCaptureListener::observeSinkChanges([&mixer] { mixer.wakeWaiters(); });
    logger.debug("All monitor capture thread started.");
    // Remembers which sink last got a frame; a different sink forces a frame even when the picture
    // is unchanged.
    qvxmedialib::IVideoFrameSink const* servedSink = nullptr;
    while (!stop.load()) {
        // Read before serving, so wakes during this iteration end the next wait immediately.
        auto const wakesSeen = mixer.wakes();
        auto const began = std::chrono::steady_clock::now();
        bool sent = false;
        bool sinkThere = true;
        listener.withEffectiveSink([&](qvxmedialib::IVideoFrameSink* sink) {
            if (!sink) {
                sinkThere = false;
                logger.get()->errorWithCooldown(std::chrono::minutes(1),
                                                "Frame could not be sent for 'All' monitor. Sink is not available.");
                // Forgotten so that the next sink to appear is treated as new.
                servedSink = nullptr;
                return;
            }
            if (auto frame = mixer.extractMergedFrame(sink != servedSink)) {
                sink->OnFrame(frame.release());
                servedSink = sink;
                sent = true;
            }
        });
        // After a send, the iteration is padded to the interval, which caps the frame rate.
        if (sent)
            std::this_thread::sleep_until(began + interval);
        // Without a sink, only a sink change (or the stop) is worth waking for.
        if (!stop.load())
            mixer.waitForChangeSince(wakesSeen, sinkThere);
    }
}

} // namespace rc
