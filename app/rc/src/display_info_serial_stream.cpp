/*
 * Captures one monitor through a display stream that the shared queue creates, and passes each
 * complete frame to deliver. InitThisMonitor builds the stream, stopping and releasing any earlier
 * one first, so it must run before StartScreenCapture. StartScreenCapture starts the stream.
 * StopScreenCapture asks the stream to stop and then blocks until the stream's frame callback
 * reports Stopped. state_ is shared between the calling thread and the stream's callback thread
 * and is guarded by mutex_; the stopped_ condition wakes the blocked stopper.
 */
#include "rc/display_info_serial_stream.h"

namespace rc {

DisplayInfoSerialStream::DisplayInfoSerialStream(SurfaceMixer& mixer, bool const& drawMouseCursor,
                                                 std::uint32_t displayId, std::uint32_t monitorId, std::string name,
                                                 osapi::DisplayBounds const& bounds, bool isPrimary,
                                                 std::uint64_t frameRate, osapi::IDisplayStreamQueue& queue,
                                                 AtomicFlag const& allMonitorsSelected)
    : DisplayInfo(drawMouseCursor, displayId, monitorId, std::move(name), bounds, isPrimary, mixer,
                  allMonitorsSelected)
    , frameRate_(frameRate)
    , queue_(queue)
{
    displayLogger_.debug("Using DisplayInfoCG. DisplayId: {}, MonitorId: {}, Monitor name: {}, Rect: {}, Primary: {}",
                         displayId_, id, this->name, rect.toString(), isPrimary);
}

DisplayInfoSerialStream::~DisplayInfoSerialStream() = default;

bool DisplayInfoSerialStream::InitThisMonitor()
{
    if (stream_) {
        displayLogger_.info("There is a valid stream, stop it before.");
        // Waits for a running stream to stop and releases it, so the stream built below replaces
        // it rather than running beside it.
        StopScreenCapture(true);
    }
    displayLogger_.info("start screen capture, show cursor: {}, min frame rate: {}.", drawMouseCursor_, frameRate_);
    osapi::DisplayStreamSettings settings;
    // Width and height are absolute differences of the edges, e.g. left 100 and right 1380 give
    // width 1280 whatever the edge order.
    settings.bounds = {rect._left, rect._top, static_cast<std::uint32_t>(std::abs(rect._right - rect._left)),
                       static_cast<std::uint32_t>(std::abs(rect._bottom - rect._top))};
    settings.showCursor = drawMouseCursor_;
    // The minimum frame time is 1/frameRate seconds, e.g. 30 gives about 0.0333 s; a rate of 0
    // gives 0.0, meaning no minimum and avoiding a division by zero.
    settings.minimumFrameTime =
        std::chrono::duration<double>(frameRate_ == 0 ? 0.0 : static_cast<float>(1.0 / static_cast<double>(frameRate_)));
    // The callback captures this and runs onFrame on the stream's own thread, which is why onFrame
    // takes mutex_ before touching state_.
    stream_ = queue_.createStream(settings, [this](osapi::DisplayStreamFrameStatus status,
                                                   osapi::ScreenImage const* image) { onFrame(status, image); });
    if (!stream_) {
        displayLogger_.error("Could not create stream. Display Id: {}", displayId_);
        return false;
    }
    return true;
}

bool DisplayInfoSerialStream::StartScreenCapture()
{
    if (!stream_) {
        displayLogger_.error("Screen capture could not start, stream is not available");
        return false;
    }
    // Held so a start cannot interleave with a stop's state change or with onFrame setting
    // Stopped.
    std::lock_guard lock(mutex_);
    // Already running is what the caller asks for.
    if (state_ == StreamState::Running) {
        displayLogger_.debug("Screen capture is already running.");
        return true;
    }
    // On a nonzero error state_ stays as it was, so a later call can try again.
    if (int const error = stream_->start(); error != 0) {
        displayLogger_.error("Display stream start failed. Error: {}", error);
        return false;
    }
    state_ = StreamState::Running;
    return true;
}

void DisplayInfoSerialStream::StopScreenCapture(bool releaseStream)
{
    if (!stream_)
        return;
    {
        std::unique_lock lock(mutex_);
        // Only a running stream is stopped; Stopping marks the stop in progress so a second
        // stopper skips the stop and the wait.
        if (state_ == StreamState::Running) {
            state_ = StreamState::Stopping;
            displayLogger_.info("Stop screen capture. Display Id: {}, Release stream: {}", displayId_, releaseStream);
            stream_->stop();
            // The wait releases mutex_ so onFrame can take it to set Stopped, and the predicate
            // makes it return only once that state is actually seen.
            stopped_.wait(lock, [&] { return state_ == StreamState::Stopped; });
            displayLogger_.info("Capture thread stopped. Display Id: {}", displayId_);
        }
    }
    // Outside the lock: releasing waits for a handler that may be about to take it.
    if (releaseStream)
        stream_.reset();
}

void DisplayInfoSerialStream::onFrame(osapi::DisplayStreamFrameStatus status, osapi::ScreenImage const* image)
{
    switch (status) {
    case osapi::DisplayStreamFrameStatus::Complete:
        // A Complete status is the only case that dereferences image.
        deliver(*image);
        break;
    case osapi::DisplayStreamFrameStatus::Idle:
        displayLogger_.debug("Frame idle. DisplayId: {}", displayId_);
        break;
    case osapi::DisplayStreamFrameStatus::Blank:
        displayLogger_.debug("Frame blank. DisplayId: {}", displayId_);
        break;
    case osapi::DisplayStreamFrameStatus::Stopped: {
        displayLogger_.debug("Shutting down capture thread... DisplayId: {}", displayId_);
        {
            std::lock_guard lock(mutex_);
            displayLogger_.debug("Frame stopped. DisplayId: {}", displayId_);
            // Stopped is written under the lock so the stopper's wait predicate sees it, and the
            // notify follows once the lock is released.
            state_ = StreamState::Stopped;
        }
        stopped_.notify_all();
        break;
    }
    }
}

} // namespace rc
