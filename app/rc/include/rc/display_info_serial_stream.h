#pragma once
// A display captured by a display stream on the capturer's one serial capture
// thread (osapi/display_stream.h), which all displays share: their frames
// never overlap. Pictures come at most once per 1 / frame rate seconds, and
// as soon as the screen changes when the frame rate is 0.
//
// Stopping a running stream waits until the capture thread has reported it
// stopped, so no frame of it is delivered after StopScreenCapture returns.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "osapi/display_stream.h"
#include "rc/display_info.h"

namespace rc {

class DisplayInfoSerialStream final : public DisplayInfo {
public:
    DisplayInfoSerialStream(SurfaceMixer& mixer, bool const& drawMouseCursor, std::uint32_t displayId,
                            std::uint32_t monitorId, std::string name, osapi::DisplayBounds const& bounds,
                            bool isPrimary, std::uint64_t frameRate, osapi::IDisplayStreamQueue& queue,
                            AtomicFlag const& allMonitorsSelected);
    // The capturer stops and releases the stream before.
    ~DisplayInfoSerialStream() override;

    bool InitThisMonitor() override;
    bool StartScreenCapture() override;
    void StopScreenCapture(bool releaseStream) override;
    bool IsStreaming() const override { return stream_ != nullptr; }

private:
    enum class StreamState { Stopped = 0, Stopping = 1, Running = 2 };

    void onFrame(osapi::DisplayStreamFrameStatus status, osapi::ScreenImage const* image);

    std::uint64_t const frameRate_;
    osapi::IDisplayStreamQueue& queue_;
    std::unique_ptr<osapi::IDisplayStream> stream_; // the main thread's
    std::mutex mutex_;
    std::condition_variable stopped_;
    StreamState state_ = StreamState::Stopped;
};

} // namespace rc
