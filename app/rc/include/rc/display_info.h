#pragma once
// One display being captured: its monitor record, the media library's capture
// listener for it, and its frames on their way to the sink and the mixer.
//
// Each captured picture goes from the stream's image straight into its
// destinations, one copy each: a media-library frame for the effective sink
// while the display is selected, and the all-monitors picture while the
// all-monitors entry is selected, whether or not the display itself is.
//
// A sink change stops the display's stream first (releasing it when the sink
// is withdrawn) and starts it again when there is a sink to feed.
//
// The stream comes from a back-end: DisplayInfoSerialStream (display streams
// on one serial capture thread) or DisplayInfoPooledStream (capture streams on
// a pool).

#include <cstdint>
#include <string>

#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "osapi/displays.h"
#include "rc/monitor.h"
#include "rc/multiplexed_video_capture_listener.h"

namespace rc {

class SurfaceMixer;

class DisplayInfo : public Monitor, public MultiplexedVideoCaptureListener {
public:
    // `allMonitorsSelected` is the capturer's all-monitors entry's flag.
    DisplayInfo(bool const& drawMouseCursor, std::uint32_t displayId, std::uint32_t monitorId, std::string name,
                osapi::DisplayBounds const& bounds, bool isPrimary, SurfaceMixer& mixer,
                AtomicFlag const& allMonitorsSelected);
    ~DisplayInfo() override;

    // Creates the display's stream (stopping one that exists); false when it cannot.
    virtual bool InitThisMonitor() = 0;
    // False when there is no stream or it cannot start.
    virtual bool StartScreenCapture() = 0;
    // Stops the stream, keeping it for a later start unless `releaseStream`.
    virtual void StopScreenCapture(bool releaseStream) = 0;
    // Whether a stream exists (made, running or stopped).
    virtual bool IsStreaming() const = 0;

    void onBeforeSinkChange(qvxmedialib::IVideoFrameSink* sink) override;
    void onAfterSinkChange() override;

    std::uint32_t displayId() const { return displayId_; }

protected:
    // Hands the picture to the sink and the mixer as the selection says.
    void deliver(osapi::ScreenImage const& image);

    bool const drawMouseCursor_;
    std::uint32_t const displayId_;
    common::FmtLogger displayLogger_{"DisplayInfo"};
    common::metrics::LocalSocketMetricsCollector metrics_{displayLogger_};

private:
    SurfaceMixer& mixer_;
    AtomicFlag const& allMonitorsSelected_;
    bool firstFrameSent_ = false;
};

} // namespace rc
