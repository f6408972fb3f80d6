/*
 * Implements capture on a fixed pool of CaptureLoop workers, with at least one worker.
 * getShareableContent and createStream pick workers round-robin through an atomic counter. Each
 * stream is a worker stream whose handler forwards only Complete frames to the caller's output.
 * CaptureStream maps start, stop and destruction onto the worker's start, stop and remove, so
 * after destruction its output is not called again.
 */
#include "osapi/capture_stream.h"

#include <atomic>

#include "x11/capture_loop.h"
#include "x11/randr_displays.h"

namespace osapi {

namespace {

using x11::CaptureLoop;

class CaptureStream final : public ICaptureStream {
public:
    CaptureStream(CaptureLoop& loop, CaptureLoop::StreamId id) : loop_(loop), id_(id) {}
    ~CaptureStream() override { loop_.remove(id_); }

    void startCapture(CaptureStartHandler completion) override
    {
        // On success the completion runs later on the worker thread with nullopt; if start
        // refuses, it runs here with a message.
        if (!loop_.start(id_, [completion] {
                if (completion)
                    completion(std::nullopt);
            })
            && completion)
            completion("the X server went away");
    }

    void stopCapture() override { loop_.stop(id_); }

private:
    CaptureLoop& loop_;
    CaptureLoop::StreamId id_;
};

class CaptureStreams final : public ICaptureStreams {
public:
    CaptureStreams(std::size_t workers, std::optional<std::string> const& displayName)
    {
        // Zero workers is raised to one, so nextWorker never takes a modulo by zero.
        for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i)
            workers_.push_back(std::make_unique<CaptureLoop>("CaptureWorker" + std::to_string(i), displayName));
    }

    void getShareableContent(ShareableContentHandler completion) override
    {
        nextWorker().post([completion = std::move(completion)](x11::Connection* connection) {
            // The worker's connection is used, so listing monitors happens on that worker's
            // thread.
            auto const displays = connection ? x11::listDisplays(*connection) : std::nullopt;
            if (!displays)
                return completion(std::nullopt, connection ? "the X server has no RandR 1.5 monitors"
                                                           : "no connection to the X server");
            std::vector<ShareableDisplay> shareable;
            for (auto const& display : *displays)
                shareable.push_back({display.displayId, display.bounds});
            completion(std::move(shareable), {});
        });
    }

    std::unique_ptr<ICaptureStream> createStream(ShareableDisplay const& display,
                                                CaptureStreamConfiguration const& configuration,
                                                CaptureOutputHandler output) override
    {
        CaptureLoop& worker = nextWorker();
        // The origin comes from the display and the size from the configuration. reportIdle is
        // off, so only change-driven reports arrive.
        CaptureLoop::StreamSettings const settings{
            {display.bounds.x, display.bounds.y, configuration.width, configuration.height},
            configuration.showsCursor,
            std::chrono::duration_cast<std::chrono::nanoseconds>(configuration.minimumFrameInterval),
            false};
        auto const id = worker.add(settings, [output = std::move(output)](CaptureLoop::Report report,
                                                                           ScreenImage const* image) {
            // Idle, Blank and Stopped are dropped. The image points into the worker's buffer,
            // which the next grab overwrites.
            if (report == CaptureLoop::Report::Complete)
                output(*image);
        });
        // The worker returns 0 when it has no X connection or the configured width or height is
        // zero.
        if (id == 0)
            return nullptr;
        return std::make_unique<CaptureStream>(worker, id);
    }

private:
    // Round-robin: with two workers, the third call (counter value 2) goes to worker 2 % 2 = 0.
    CaptureLoop& nextWorker() { return *workers_[next_.fetch_add(1) % workers_.size()]; }

    std::vector<std::unique_ptr<CaptureLoop>> workers_;
    std::atomic<std::size_t> next_{0};
};

} // namespace

std::unique_ptr<ICaptureStreams> createCaptureStreams(std::size_t workers, std::optional<std::string> displayName)
{
    return std::make_unique<CaptureStreams>(workers, displayName);
}

} // namespace osapi
