#pragma once
// Capture streams: the pictures of displays, delivered on a small pool.
//
// The capture service has a few worker threads, each with an X connection of
// its own. The shareable displays are looked up on a worker, which then calls
// the caller's completion. A capture stream is bound to one worker at its
// creation (streams are spread over the workers in turn), captures its
// display with MIT-SHM at most once per minimum frame interval while XDamage
// (or the mouse pointer, for a stream that shows it) tells of a change there,
// and hands each picture to its output handler on that worker. Handlers of
// different streams, also of two streams of one display, may run at the same
// time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "osapi/displays.h"

namespace osapi {

struct ShareableDisplay {
    std::uint32_t displayId = 0;
    DisplayBounds bounds;
};

struct CaptureStreamConfiguration {
    std::uint32_t width = 0;  // the picture's size: the display's
    std::uint32_t height = 0;
    std::chrono::duration<double> minimumFrameInterval{1.0 / 30};
    bool showsCursor = false;
};

// Empty `displays` when the lookup failed; `error` then tells why.
using ShareableContentHandler =
    std::function<void(std::optional<std::vector<ShareableDisplay>> displays, std::string const& error)>;

// The picture of one frame; valid only during the call.
using CaptureOutputHandler = std::function<void(ScreenImage const& image)>;

// Empty on success, else what went wrong.
using CaptureStartHandler = std::function<void(std::optional<std::string> error)>;

class ICaptureStream {
public:
    // Stops the stream; once this returns neither its output handler nor a
    // start's completion is running or called again (unless this runs inside
    // one of them).
    virtual ~ICaptureStream() = default;

    // Starts capturing; `completion` runs on the stream's worker before the
    // first picture, or at once when the stream cannot start.
    virtual void startCapture(CaptureStartHandler completion) = 0;
    // Stops capturing without waiting: a frame being delivered may still end.
    virtual void stopCapture() = 0;
};

class ICaptureStreams {
public:
    // Stops the workers; every stream must be released first.
    virtual ~ICaptureStreams() = default;

    // Looks the displays up on a worker and calls `completion` there.
    virtual void getShareableContent(ShareableContentHandler completion) = 0;

    // A new stream of `display`, not started; null when its output cannot be
    // added (the worker cannot capture, or the size is empty).
    virtual std::unique_ptr<ICaptureStream> createStream(ShareableDisplay const& display,
                                                        CaptureStreamConfiguration const& configuration,
                                                        CaptureOutputHandler output) = 0;
};

// A service with `workers` threads on the X server `displayName` (":1"), or
// DISPLAY when empty.
std::unique_ptr<ICaptureStreams> createCaptureStreams(std::size_t workers = 2,
                                                      std::optional<std::string> displayName = std::nullopt);

} // namespace osapi
