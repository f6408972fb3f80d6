/*
 * Declares the platform capturer, which owns the injected services, the surface mixer, one stream
 * backend, the per-display capture objects and the all-monitors entry with its listener and mixing
 * thread. Members are initialised in declaration order, which the constructor relies on.
 */
#pragma once
// The capturer of this platform (see rc/screen_capturer.h).

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/logging/ilogger.h"
#include "common/metrics/metrics_collector.h"
#include "rc/display_info.h"
#include "rc/multiplexed_video_capture_listener.h"
#include "rc/screen_capturer.h"
#include "rc/surface_mixer.h"

namespace rc {

class ScreenCapturer final : public IScreenCapturer {
public:
    ScreenCapturer(IScreenCapturerDelegate* delegate, bool drawMouseCursor, std::uint64_t frameRate,
                   ScreenServices services);
    ~ScreenCapturer() override;

    ResultCode init() override;
    std::vector<common::MonitorData> getCurrentMonitorRects() const override;
    MonitorInfo getMonitorInfo() const override;
    bool selectMonitors(std::span<const std::uint32_t> ids) override;
    void startCapturing() override;
    void stopCapturing() override;
    void pauseCapturing() override;
    void simulateScreenCaptureError() override {}
    void setCursor(float) override {}

private:
    ResultCode enumerateDisplays();
    Monitor* findSuitableMonitorForId(std::uint32_t id);
    void stopMixingThread();

    // Declared before useCaptureStreams_, so the constructor can read services_.useCaptureStreams
    // after moving the services in.
    ScreenServices services_;
    common::FmtLogger logger_{"ScreenCapturer"};
    // logger_ is declared first because metrics_ is built with a reference to it.
    common::metrics::LocalSocketMetricsCollector metrics_{logger_};
    bool const drawMouseCursor_;
    std::uint64_t const frameRate_;
    bool const useCaptureStreams_;
    std::unique_ptr<SurfaceMixer> mixer_;
    // The capture thread of the display streams, or the capture service: one of them.
    std::unique_ptr<osapi::IDisplayStreamQueue> streamQueue_;
    std::unique_ptr<osapi::ICaptureStreams> captureStreams_;

    // Its id and rect are meaningful only once enumerateDisplays has set allMonitorsMade_.
    Monitor allMonitors_;
    bool allMonitorsMade_ = false;
    std::unique_ptr<MultiplexedVideoCaptureListener> allMonitorsListener_;
    std::vector<std::unique_ptr<DisplayInfo>> displays_; // the main display first
    // Runs only while all monitors are selected and some display started; stopMixing_ is its stop
    // flag.
    std::thread mixingThread_;
    std::atomic<bool> stopMixing_{false};
};

} // namespace rc
