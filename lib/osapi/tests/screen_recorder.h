#pragma once
// Records what screen streams report, for the tests of the display and
// capture streams: statuses, and a packed, opaque copy of every picture.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "osapi/display_stream.h"

struct RecordedReport {
    osapi::DisplayStreamFrameStatus status;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // packed BGRA rows
    std::chrono::steady_clock::time_point at;

    std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const
    {
        std::uint32_t value = 0;
        std::memcpy(&value, &pixels[(static_cast<std::size_t>(y) * width + x) * 4], 4);
        return value;
    }
};

class ScreenRecorder {
public:
    using Status = osapi::DisplayStreamFrameStatus;

    void record(Status status, osapi::ScreenImage const* image)
    {
        RecordedReport report{status, 0, 0, {}, std::chrono::steady_clock::now()};
        if (image) {
            report.width = image->width;
            report.height = image->height;
            report.pixels.resize(static_cast<std::size_t>(image->width) * image->height * 4);
            for (std::uint32_t row = 0; row < image->height; ++row)
                std::memcpy(&report.pixels[static_cast<std::size_t>(row) * image->width * 4],
                            image->data + static_cast<std::size_t>(row) * image->bytesPerRow, image->width * 4);
            // The fourth byte is undefined: pictures compare by colour, opaque.
            for (std::size_t alpha = 3; alpha < report.pixels.size(); alpha += 4)
                report.pixels[alpha] = 0xff;
        }
        std::lock_guard lock(mutex_);
        reports_.push_back(std::move(report));
        changed_.notify_all();
    }

    osapi::DisplayStreamHandler handler()
    {
        return [this](Status status, osapi::ScreenImage const* image) { record(status, image); };
    }

    // Waits until `done` holds for the reports so far (true), or 20 s pass.
    bool waitUntil(std::function<bool(std::vector<RecordedReport> const&)> const& done)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return done(reports_); });
    }

    // Waits for a picture after the first `skip` pictures for which `wanted` holds.
    std::optional<RecordedReport> waitForPicture(std::function<bool(RecordedReport const&)> const& wanted,
                                                 std::size_t skip = 0)
    {
        std::optional<RecordedReport> found;
        waitUntil([&](auto const& reports) {
            std::size_t seen = 0;
            for (auto const& report : reports)
                if (report.status == Status::Complete && seen++ >= skip && wanted(report)) {
                    found = report;
                    return true;
                }
            return false;
        });
        return found;
    }

    std::size_t count(Status status) const
    {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (auto const& report : reports_)
            n += report.status == status ? 1 : 0;
        return n;
    }

    std::vector<RecordedReport> reports() const
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedReport> reports_;
};
