#include "rc/display_info.h"

#include <chrono>
#include <cstring>

#include "common/metrics/tags.h"
#include "rc/surface_mixer.h"
#include "version_record.h"

namespace rc {

namespace {
constexpr std::chrono::milliseconds kDeliveryErrorCooldown{60000};
}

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

void DisplayInfo::copyIntoBuffer(osapi::ScreenImage const& image)
{
    std::size_t const row = std::size_t{image.width} * 4;
    if (buffer_.width != image.width || buffer_.height() != image.height) {
        buffer_.width = image.width;
        buffer_.data.assign(row * image.height, 0);
    }
    if (image.bytesPerRow == row) {
        std::memcpy(buffer_.data.data(), image.data, row * image.height);
        return;
    }
    for (std::uint32_t y = 0; y < image.height; ++y)
        std::memcpy(buffer_.data.data() + y * row, image.data + std::size_t{y} * image.bytesPerRow, row);
}

void DisplayInfo::deliverBuffer()
{
    if (isSelected) {
        withEffectiveSink([&](qvxmedialib::IVideoFrameSink* sink) {
            if (!sink) {
                displayLogger_.get()->errorWithCooldown(
                    kDeliveryErrorCooldown, "Frame could not be sent. Sink is not available. Display Id: %u",
                    displayId_);
                return;
            }
            auto* frame = qvxmedialib::IVideoFrame::CreateFromARGB(
                buffer_.data.data(), buffer_.data.size(), static_cast<int>(buffer_.width),
                static_cast<int>(buffer_.height()), true, 0, 0);
            if (!frame) {
                displayLogger_.get()->errorWithCooldown(
                    kDeliveryErrorCooldown, "Frame could not be sent. Frame is invalid. Display Id: %u", displayId_);
                return;
            }
            sink->OnFrame(frame);
            if (!firstFrameSent_) {
                firstFrameSent_ = true;
                metrics_.addRecord(versionRecord(common::metrics::Tag::Health::FirstFrameSentForMonitor));
            }
        });
    }
    if (allMonitorsSelected_)
        mixer_.mixIn(displayId_, rect, buffer_);
}

} // namespace rc
