/*
 * Every stream comes from the inner queue; this class only wraps each stream's handler and its
 * start(). The queue must outlive its streams, since their handlers use this.
 */
#pragma once
// A real display-stream queue that a test watches and bends: it counts the
// pictures its streams report, can hand them on with padded rows, and can
// make the streams of chosen displays fail to start. Its inner queue serves
// the test's own witness streams.

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "osapi/display_stream.h"

class ObservedQueue final : public osapi::IDisplayStreamQueue {
public:
    struct Options {
        std::uint32_t rowPadding = 0; // bytes added after every row
        std::function<bool(osapi::DisplayBounds const&)> failsToStart;
    };

    ObservedQueue(std::unique_ptr<osapi::IDisplayStreamQueue> inner, Options options)
        : inner_(std::move(inner)), options_(std::move(options))
    {
    }

    std::unique_ptr<osapi::IDisplayStream> createStream(osapi::DisplayStreamSettings const& settings,
                                                        osapi::DisplayStreamHandler handler) override
    {
        // One buffer per stream, held by the handler and refilled for each picture, so a padded
        // picture stays valid only until the next one.
        auto padded = std::make_shared<std::vector<std::uint8_t>>();
        auto stream = inner_->createStream(settings, [this, handler = std::move(handler), padded](
                                                         osapi::DisplayStreamFrameStatus status,
                                                         osapi::ScreenImage const* image) {
            // Reports other than Complete pass straight through and are not counted.
            if (status != osapi::DisplayStreamFrameStatus::Complete)
                return handler(status, image);
            ++pictures_;
            if (options_.rowPadding == 0)
                return handler(status, image);
            osapi::ScreenImage wider = *image;
            // With 400-byte rows, height 100 and 16 bytes of padding, rows become 416 bytes and
            // the buffer 41,600 bytes, with the last 16 bytes of each row set to 0xEE.
            wider.bytesPerRow = image->bytesPerRow + options_.rowPadding;
            padded->assign(std::size_t(wider.bytesPerRow) * image->height, 0xee);
            for (std::uint32_t y = 0; y < image->height; ++y)
                std::memcpy(padded->data() + std::size_t(y) * wider.bytesPerRow,
                            image->data + std::size_t(y) * image->bytesPerRow, image->bytesPerRow);
            wider.data = padded->data();
            handler(status, &wider);
        });
        if (!stream)
            return nullptr;
        // Whether start fails is decided once, from the bounds, when the stream is made.
        bool const fails = options_.failsToStart && options_.failsToStart(settings.bounds);
        return std::make_unique<Stream>(std::move(stream), fails);
    }

    std::size_t pictures() const { return pictures_.load(); }
    osapi::IDisplayStreamQueue& inner() { return *inner_; }

private:
    class Stream final : public osapi::IDisplayStream {
    public:
        Stream(std::unique_ptr<osapi::IDisplayStream> inner, bool fails) : inner_(std::move(inner)), fails_(fails) {}
        // A failing stream never starts the inner one, but stop() is still passed on.
        int start() override { return fails_ ? osapi::kDisplayStreamFailure : inner_->start(); }
        int stop() override { return inner_->stop(); }

    private:
        std::unique_ptr<osapi::IDisplayStream> inner_;
        bool fails_;
    };

    std::unique_ptr<osapi::IDisplayStreamQueue> inner_;
    Options options_;
    // Atomic because the handlers may run on threads other than the one reading pictures().
    std::atomic<std::size_t> pictures_{0};
};
