/*
 * A DisplayInfo fed by a stream from osapi::ICaptureStreams. InitThisMonitor looks up the display
 * among the shareable content and creates a stream of its full size with a minimum frame interval
 * of 1/30 s. StartScreenCapture and StopScreenCapture start and stop that stream, so
 * InitThisMonitor must come first; without a stream, start returns false. Each image from the
 * stream goes through onOutput to deliver under frameMutex_.
 */
#include "rc/display_info_pooled_stream.h"

#include <future>

namespace rc {

DisplayInfoPooledStream::DisplayInfoPooledStream(SurfaceMixer& mixer, bool const& drawMouseCursor,
                                                 std::uint32_t displayId, std::uint32_t monitorId, std::string name,
                                                 osapi::DisplayBounds const& bounds, bool isPrimary,
                                                 osapi::ICaptureStreams& service,
                                                 AtomicFlag const& allMonitorsSelected)
    : DisplayInfo(drawMouseCursor, displayId, monitorId, std::move(name), bounds, isPrimary, mixer,
                  allMonitorsSelected)
    , service_(service)
{
    displayLogger_.debug(
        "Using DisplayInfoSCKit. DisplayId: {}, MonitorId: {}, Monitor name: {}, Rect: {}, Primary: {}", displayId_,
        id, this->name, rect.toString(), isPrimary);
}

// The stream's output handler captures this, so the stream is stopped before it is released.
DisplayInfoPooledStream::~DisplayInfoPooledStream()
{
    if (stream_)
        stream_->stopCapture();
    stream_.reset();
}

bool DisplayInfoPooledStream::InitThisMonitor()
{
    // The old stream goes first, so two streams of one display never run side by side.
    StopScreenCapture(true);

    // Blocks the calling thread until the service invokes the callback and fills the promise.
    std::promise<std::optional<std::vector<osapi::ShareableDisplay>>> answer;
    service_.getShareableContent([&](std::optional<std::vector<osapi::ShareableDisplay>> displays, std::string const&) {
        answer.set_value(std::move(displays));
    });
    auto const content = answer.get_future().get();
    if (!content) {
        displayLogger_.error("Failed to get shareable content");
        displayLogger_.error("No shareable content found.");
        return false;
    }
    std::optional<osapi::ShareableDisplay> found;
    // If several displays share the id, the last one found is used.
    for (auto const& display : *content)
        if (display.displayId == displayId_)
            found = display;
    if (!found) {
        displayLogger_.error("Couldn't find display with Id: {}", displayId_);
        return false;
    }
    displayLogger_.info("Monitor ID: {} W: {} H: {}, DisplayId: {}", found->displayId, found->bounds.width,
                        found->bounds.height, displayId_);

    osapi::CaptureStreamConfiguration configuration;
    configuration.width = found->bounds.width;
    configuration.height = found->bounds.height;
    configuration.minimumFrameInterval = std::chrono::duration<double>(1.0 / 30);
    configuration.showsCursor = drawMouseCursor_;
    // The handler runs on the stream's delivery and calls back into this object.
    stream_ = service_.createStream(*found, configuration, [this](osapi::ScreenImage const& image) { onOutput(image); });
    if (!stream_) {
        displayLogger_.error("Couldn't add output handler");
        return false;
    }
    return true;
}

bool DisplayInfoPooledStream::StartScreenCapture()
{
    if (!stream_)
        return false;
    // The outcome arrives later through the callback and is only logged; true means the start was
    // requested.
    stream_->startCapture([this](std::optional<std::string> error) {
        if (error)
            displayLogger_.error("Failed to start capture. DisplayId: {} Error: {}", displayId_, *error);
        else
            displayLogger_.info("Screen capture started successfully.");
    });
    return true;
}

// With releaseStream false the stream is kept, so StartScreenCapture can resume it without another
// InitThisMonitor.
void DisplayInfoPooledStream::StopScreenCapture(bool releaseStream)
{
    if (!stream_)
        return;
    stream_->stopCapture();
    if (releaseStream)
        stream_.reset();
}

void DisplayInfoPooledStream::onOutput(osapi::ScreenImage const& image)
{
    // Serialises deliver, so images from the stream never enter it concurrently.
    std::lock_guard lock(frameMutex_);
    deliver(image);
}

} // namespace rc
