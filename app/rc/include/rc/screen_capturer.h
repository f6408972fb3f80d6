#pragma once
// The remote-control process's one owner of screen capture.
//
// ScreenCapturerFactory::create reads the capture settings, builds a capturer
// and initialises it: the displays are enumerated once, one display object
// (the media library's capture listener for that display) is made per
// display, plus an all-monitors listener when there are two or more, all are
// announced to the delegate, and the main display is selected and started.
// The application then selects monitors by id, pauses, resumes and stops
// capture, and asks for the monitor list and the rectangles being captured.
// A capturer never enumerates again: when the display configuration changes,
// the application makes a new one.
//
// Monitor ids: a display's index in the system's display list (the main
// display keeps its index but stands first in every list here); the
// all-monitors entry's id is the number of displays.
//
// Every operation runs on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/delegate.h"
#include "interprocess/types/monitor_data.h"
#include "rc/monitor.h"

namespace common {
class IParams;
}

namespace osapi {
class IDisplays;
class IDisplayStreamQueue;
class ICaptureStreams;
} // namespace osapi

namespace qvxmedialib {
class IVideoCaptureListener;
}

namespace rc {

enum class ScreenCapturerType : std::int32_t {
    DesktopDuplication = 1,
    ScreenServer = 2,
    ScreenCapturerMac = 3, // the only one made here
};

// The type's name; "Unknown" (and a failed assertion) for other values.
const char* ToString(ScreenCapturerType type);

class IScreenCapturerDelegate {
public:
    virtual ~IScreenCapturerDelegate() = default;
    virtual void screenCapturerDisplayChanged() = 0;
    virtual void screenCapturerFallback() = 0;
    // `label` is the monitor id in decimal.
    virtual void captureListenerCreated(std::string const& label, qvxmedialib::IVideoCaptureListener* listener) = 0;
    virtual void captureListenerDestroyed(std::string const& label) = 0;
};

class IScreenCapturer : public common::Delegate<IScreenCapturerDelegate> {
public:
    // The codes shared by every platform's capturers; this one gives 0, 1, 4 and 6.
    enum class ResultCode : std::int32_t {
        Success = 0,
        ScreenServerStartFailed = 1,
        ScreenServerCreateFailed = 2,
        ScreenCaptureStartFailed = 3,
        MonitorEnumerationFailed = 4,
        CaptureScopeFailed = 5,
        PrimaryMonitorNotFound = 6,
        UnsupportedColorDepth = 7,
        D3dDeviceCreateFailed = 8,
        DesktopDuplicationCreateFailed = 9,
        DesktopDuplicationAccessDenied = 10,
        DesktopDuplicationAccessDeniedRdpMinimized = 11,
        UnknownError = 12,
    };
    // "Success", "couldn't enumerate monitors", ...; empty (and a failed
    // assertion) for values outside the list.
    static std::string resultCodeToString(ResultCode code);

    ~IScreenCapturer() override = default;

    virtual ResultCode init() = 0;
    // The rectangles of the displays that have a stream, main display first.
    virtual std::vector<common::MonitorData> getCurrentMonitorRects() const = 0;
    // Every display, main display first, then the all-monitors entry when there
    // are two or more displays.
    virtual MonitorInfo getMonitorInfo() const = 0;
    // Selects the monitors with these ids (the all-monitors id: all of them
    // mixed into one picture) and starts capturing them; false, with nothing
    // changed, when an id is unknown while a display has a stream.
    virtual bool selectMonitors(std::span<const std::uint32_t> ids) = 0;
    virtual void startCapturing() = 0;
    // Stops and releases every stream.
    virtual void stopCapturing() = 0;
    // Stops every stream but keeps it for startCapturing().
    virtual void pauseCapturing() = 0;
    virtual void simulateScreenCaptureError() = 0; // nothing here
    virtual void setCursor(float transparency) = 0; // nothing here
};

// What the capturer asks of the system; tests replace parts of it.
struct ScreenServices {
    std::shared_ptr<osapi::IDisplays> displays;
    // The serial capture thread of the first back-end.
    std::function<std::unique_ptr<osapi::IDisplayStreamQueue>(std::string const& name)> createDisplayStreamQueue;
    // The capture service of the second back-end.
    std::function<std::unique_ptr<osapi::ICaptureStreams>()> createCaptureStreams;
    // The second back-end: from platform version 15.0 on.
    bool useCaptureStreams = false;

    // The X server `displayName` (":1"), or DISPLAY.
    static ScreenServices forDisplay(std::optional<std::string> displayName = std::nullopt);
};

struct CreateResult {
    IScreenCapturer::ResultCode code = IScreenCapturer::ResultCode::UnknownError;
    ScreenCapturerType type = ScreenCapturerType::ScreenCapturerMac;
    std::unique_ptr<IScreenCapturer> capturer; // only on success
};

class ScreenCapturerFactory {
public:
    // Reads "DrawMouseCursor" (off when absent) and "ScreenCaptureFPS" (30
    // when absent), makes and initialises a capturer and records a metric.
    static CreateResult create(IScreenCapturerDelegate* delegate, common::IParams const& params,
                               ScreenServices services = ScreenServices::forDisplay());
};

} // namespace rc
