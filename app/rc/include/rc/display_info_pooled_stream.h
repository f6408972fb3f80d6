#pragma once
// A display captured by a capture stream of the capture service
// (osapi/capture_stream.h): the display is looked up on a worker, whose answer
// this waits for; pictures come at most every 1/30 s whatever the frame-rate
// setting, on the service's pool. Two streams of the display (an old one
// still ending and its replacement) may deliver at the same time, so frames
// are handled under the display's own lock.

#include <memory>
#include <mutex>

#include "osapi/capture_stream.h"
#include "rc/display_info.h"

namespace rc {

class DisplayInfoPooledStream final : public DisplayInfo {
public:
    DisplayInfoPooledStream(SurfaceMixer& mixer, bool const& drawMouseCursor, std::uint32_t displayId,
                            std::uint32_t monitorId, std::string name, osapi::DisplayBounds const& bounds,
                            bool isPrimary, osapi::ICaptureStreams& service, AtomicFlag const& allMonitorsSelected);
    ~DisplayInfoPooledStream() override;

    // Stops and releases an earlier stream before it makes the new one.
    bool InitThisMonitor() override;
    // True once the start was asked for; its outcome is only logged.
    bool StartScreenCapture() override;
    void StopScreenCapture(bool releaseStream) override;
    bool IsStreaming() const override { return stream_ != nullptr; }

private:
    void onOutput(osapi::ScreenImage const& image);

    osapi::ICaptureStreams& service_;
    std::unique_ptr<osapi::ICaptureStream> stream_; // the main thread's
    std::mutex frameMutex_;
};

} // namespace rc
