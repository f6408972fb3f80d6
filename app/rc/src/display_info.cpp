/*
 * Sends one monitor's captured images on: to the media library's sink while this monitor is
 * selected, and to the SurfaceMixer while all monitors are selected. A sink change stops capture
 * before it happens and restarts capture after it only when a sink is then in effect. Delivery
 * errors are logged with a one-minute cooldown.
 */
#include "rc/display_info.h"

#include <chrono>

#include "common/metrics/tags.h"
#include "rc/surface_mixer.h"
#include "version_record.h"

namespace rc {

namespace {
constexpr std::chrono::milliseconds kDeliveryErrorCooldown{60000};
}

// A new display is neither selected nor the all-monitors entry; its rectangle comes from the
// bounds.
DisplayInfo::DisplayInfo(bool const& drawMouseCursor, std::uint32_t displayId, std::uint32_t monitorId,
                         std::string name, osapi::DisplayBounds const& bounds, bool isPrimary, SurfaceMixer& mixer,
                         AtomicFlag const& allMonitorsSelected)
    : drawMouseCursor_(drawMouseCursor)
    , displayId_(displayId)
    , mixer_(mixer)
    , allMonitorsSelected_(allMonitorsSelected)
{
    id = monitorId;
    this->name = std::move(name);
    rect = toRect(bounds);
    this->isPrimary = isPrimary;
    isAllMonitors = false;
    isSelected = false;
}

DisplayInfo::~DisplayInfo() = default;

void DisplayInfo::onBeforeSinkChange(qvxmedialib::IVideoFrameSink* sink)
{
    // A withdrawn sink also releases the stream.
    StopScreenCapture(sink == nullptr);
}

void DisplayInfo::onAfterSinkChange()
{
    if (effectiveSink())
        StartScreenCapture();
}

void DisplayInfo::deliver(osapi::ScreenImage const& image)
{
    if (isSelected) {
        withEffectiveSink([&](qvxmedialib::IVideoFrameSink* sink) {
            if (!sink) {
                displayLogger_.get()->errorWithCooldown(
                    kDeliveryErrorCooldown, "Frame could not be sent. Sink is not available. Display Id: %u",
                    displayId_);
                return;
            }
            // The last row needs only width × 4 bytes, not a full stride. For example, width 100,
            // height 3 and bytesPerRow 416 give 416 × 2 + 400 = 1232 bytes. A height of 0 gives 0,
            // which keeps the unsigned height - 1 from wrapping.
            std::size_t const bytes =
                image.height == 0 ? 0 : std::size_t{image.bytesPerRow} * (image.height - 1) + std::size_t{image.width} * 4;
            auto* frame = qvxmedialib::IVideoFrame::CreateFromARGB(image.data, bytes, static_cast<int>(image.width),
                                                                   static_cast<int>(image.height), true,
                                                                   static_cast<int>(image.bytesPerRow), 0);
            if (!frame) {
                displayLogger_.get()->errorWithCooldown(
                    kDeliveryErrorCooldown, "Frame could not be sent. Frame is invalid. Display Id: %u", displayId_);
                return;
            }
            sink->OnFrame(frame);
            // The health metric is recorded once for each DisplayInfo.
            if (!firstFrameSent_) {
                firstFrameSent_ = true;
                metrics_.addRecord(versionRecord(common::metrics::Tag::Health::FirstFrameSentForMonitor));
            }
        });
    }
    // Mixing runs even when this monitor is not selected, and even when the sink or the frame
    // failed above, because those returns only leave the lambda.
    if (allMonitorsSelected_)
        mixer_.mixIn(displayId_, rect, image);
}

} // namespace rc
