#pragma once
// The all-monitors picture: the latest frame of every display painted into one
// picture covering the union of their rectangles.
//
// The displays mix their frames in from their capture threads while the
// all-monitors entry is selected; the mixing thread hands the merged picture
// to the all-monitors listener's sink when a display changed it (and once to
// a new sink), at most at its rate, and sleeps while the screens are still;
// the capturer clears it when the selection changes. Every operation holds
// the mixer's one mutex.
//
// The merged picture is allocated only when the union changes (what it showed
// moves into the new one); otherwise each frame that comes is copied into it,
// row by row, straight from the capture's picture.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "common/logging/ilogger.h"
#include "interprocess/types/rect.h"
#include "osapi/displays.h"
#include "rc/video_frame.h"

namespace qvxmedialib {
class IVideoFrame;
}

namespace rc {

class MultiplexedVideoCaptureListener;

class SurfaceMixer {
public:
    SurfaceMixer();
    ~SurfaceMixer();

    // Paints the display's picture at its place, `bounds` in global
    // coordinates (the display's rectangle).
    void mixIn(std::uint32_t displayId, common::shapes::Rect const& bounds, osapi::ScreenImage const& image);
    void mixIn(std::uint32_t displayId, common::shapes::Rect const& bounds, VideoFrame const& frame)
    {
        mixIn(displayId, bounds, osapi::ScreenImage{frame.data.data(), frame.width, frame.height(), frame.width * 4});
    }
    // A media-library frame of the merged picture when a display changed it
    // since the last one was taken, or `evenIfUnchanged`; null while there is
    // none, or when nothing changed.
    std::unique_ptr<qvxmedialib::IVideoFrame> extractMergedFrame(bool evenIfUnchanged = false);
    // Forgets every display and drops the merged picture.
    void clear();
    // Waits until a display changed the picture since the last one was
    // taken, wakeWaiters() is called, or `timeout` is over; whether it changed.
    bool waitForChange(std::chrono::milliseconds timeout);
    // The same without a timeout, counting a wakeWaiters() since wakes()
    // returned `wakesSeen` (none is lost between the two calls); with
    // `pictureCounts` false only a wakeWaiters() ends it (nobody would take
    // the changed picture).
    bool waitForChangeSince(std::uint64_t wakesSeen, bool pictureCounts = true);
    std::uint64_t wakes();
    void wakeWaiters();

private:
    // Copies `image`, whose place is `bounds`, into `target`, whose place is
    // `targetBounds`: what falls inside it.
    static void paint(osapi::ScreenImage const& image, common::shapes::Rect const& bounds, VideoFrame& target,
                      common::shapes::Rect const& targetBounds);

    std::mutex mutex_;
    std::condition_variable changedOrWoken_;
    std::map<std::uint32_t, common::shapes::Rect> entries_; // each display's place
    VideoFrame merged_;
    std::optional<common::shapes::Rect> mergedBounds_; // the place of merged_
    bool mergedChanged_ = false; // since the last picture was taken
    std::uint64_t wakeCount_ = 0;
    common::FmtLogger logger_{"SurfaceMixer"};
};

// The rate of the mixing thread when none is set.
inline constexpr std::uint64_t kDefaultMixingFps = 30;

// The mixing thread's body: until `stop` is set (then call the mixer's
// wakeWaiters()), hands the merged picture to the listener's effective sink
// when it changed or the sink is new (logging once a minute while there is
// none), at most `framesPerSecond` times a second (0: kDefaultMixingFps).
void runAllMonitorsMixing(SurfaceMixer& mixer, MultiplexedVideoCaptureListener const& listener,
                          std::atomic<bool> const& stop, common::FmtLogger const& logger,
                          std::uint64_t framesPerSecond);

} // namespace rc
