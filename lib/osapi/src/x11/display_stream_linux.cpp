#include "osapi/display_stream.h"

#include "x11/capture_loop.h"

namespace osapi {

namespace {

using x11::CaptureLoop;

class DisplayStream final : public IDisplayStream {
public:
    DisplayStream(CaptureLoop& loop, CaptureLoop::StreamId id) : loop_(loop), id_(id) {}
    ~DisplayStream() override { loop_.remove(id_); }

    int start() override { return loop_.start(id_) ? 0 : kDisplayStreamFailure; }
    int stop() override
    {
        loop_.stop(id_);
        return 0;
    }

private:
    CaptureLoop& loop_;
    CaptureLoop::StreamId id_;
};

class DisplayStreamQueue final : public IDisplayStreamQueue {
public:
    DisplayStreamQueue(std::string const& name, std::optional<std::string> const& displayName)
        : loop_(name, displayName)
    {
    }

    std::unique_ptr<IDisplayStream> createStream(DisplayStreamSettings const& settings,
                                                DisplayStreamHandler handler) override
    {
        CaptureLoop::StreamSettings const loopSettings{
            settings.bounds, settings.showCursor,
            std::chrono::duration_cast<std::chrono::nanoseconds>(settings.minimumFrameTime), true};
        auto const id = loop_.add(loopSettings, [handler = std::move(handler)](CaptureLoop::Report report,
                                                                                ScreenImage const* image) {
            switch (report) {
            case CaptureLoop::Report::Complete:
                return handler(DisplayStreamFrameStatus::Complete, image);
            case CaptureLoop::Report::Idle:
                return handler(DisplayStreamFrameStatus::Idle, nullptr);
            case CaptureLoop::Report::Blank:
                return handler(DisplayStreamFrameStatus::Blank, nullptr);
            case CaptureLoop::Report::Stopped:
                return handler(DisplayStreamFrameStatus::Stopped, nullptr);
            }
        });
        if (id == 0)
            return nullptr;
        return std::make_unique<DisplayStream>(loop_, id);
    }

private:
    CaptureLoop loop_;
};

} // namespace

std::unique_ptr<IDisplayStreamQueue> createDisplayStreamQueue(std::string const& name,
                                                              std::optional<std::string> displayName)
{
    return std::make_unique<DisplayStreamQueue>(name, displayName);
}

} // namespace osapi
