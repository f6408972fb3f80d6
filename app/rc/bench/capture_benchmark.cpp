// What one captured picture costs, on X servers of the benchmark's own:
//  - the first back-end's path: a change on the screen, its damage report, the
//    read and the media-library frame at the sink, one display of 1920x1080,
//    against the same done by hand (the change, its damage event, one
//    XShmGetImage, one copy of the picture);
//  - all monitors: a change on each of two 1920x1080 monitors side by side,
//    each monitor's stream reading its display and the mixer merging them
//    into the 3840x1080 picture at the sink, against the same done by hand
//    (the changes, their damage events, one XShmGetImage of each monitor, the
//    copy of both into the merged picture). (The mixing thread's own pace is
//    set high: it is a pause, not a cost.)
// Times are wall-clock milliseconds per picture.
//
//   build/app/rc/rc_capture_benchmark   (scripts/bench runs it with the others)

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/process.h"
#include "service-runtime/params/command_line_params.h"
#include "xvfb/x_client.h"
#include "xvfb/x_server.h"
#include "rc/multiplexed_video_capture_listener.h"
#include "rc/screen_capturer.h"
#include "video_frame.h" // the media library's frame, to look at the pixels that arrive

// Last: Xlib's macros (Success, None) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

fixtures::PrivateXvfb& xvfb()
{
    static fixtures::PrivateXvfb server(1920, 1080);
    return server;
}

fixtures::DummyXorg& dummy()
{
    static fixtures::DummyXorg server;
    static bool const laidOut = (server.twoMonitors(), true);
    (void)laidOut;
    return server;
}

// Counts the frames that reach it and keeps two of the newest frame's pixels.
class WatchingSink final : public qvxmedialib::IVideoFrameSink {
public:
    WatchingSink(int firstX, int secondX) : firstX_(firstX), secondX_(secondX) {}

    void OnFrame(qvxmedialib::IVideoFrame* frame) override
    {
        std::unique_ptr<qvxmedialib::IVideoFrame> const owned(frame);
        auto const* bgra = dynamic_cast<wendrix::BgraFrame const*>(frame);
        std::uint32_t first = 0, second = 0;
        if (bgra && bgra->width() > secondX_) {
            std::memcpy(&first, bgra->data() + firstX_ * 4, 4);
            std::memcpy(&second, bgra->data() + secondX_ * 4, 4);
        }
        std::lock_guard lock(mutex_);
        ++frames_;
        first_ = first;
        second_ = second;
        arrived_.notify_all();
    }

    // Waits for a frame whose two pixels (row 0) hold these values.
    void waitFor(std::uint32_t first, std::uint32_t second)
    {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return first_ == first && second_ == second; });
    }

private:
    int firstX_;
    int secondX_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::size_t frames_ = 0;
    std::uint32_t first_ = 0;
    std::uint32_t second_ = 0;
};

class AnnouncedListeners final : public rc::IScreenCapturerDelegate {
public:
    void screenCapturerDisplayChanged() override {}
    void screenCapturerFallback() override {}
    void captureListenerCreated(std::string const& label, qvxmedialib::IVideoCaptureListener* listener) override
    {
        listeners[label] = listener;
    }
    void captureListenerDestroyed(std::string const&) override {}
    std::map<std::string, qvxmedialib::IVideoCaptureListener*> listeners;
};

// The raw side's X work, with nothing of the project between: a connection
// that hears the root window's damage, and one shared-memory image of a
// 1920x1080 monitor to grab into.
class RawGrabber {
public:
    static constexpr unsigned kWidth = 1920, kHeight = 1080;

    explicit RawGrabber(std::string const& display) : connection_(XOpenDisplay(display.c_str()))
    {
        int const screen = DefaultScreen(connection_);
        int damageError = 0;
        XDamageQueryExtension(connection_, &damageEvent_, &damageError);
        damage_ = XDamageCreate(connection_, DefaultRootWindow(connection_), XDamageReportRawRectangles);
        image_ = XShmCreateImage(connection_, DefaultVisual(connection_, screen), DefaultDepth(connection_, screen),
                                 ZPixmap, nullptr, &segment_, kWidth, kHeight);
        segment_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * kHeight, IPC_CREAT | 0600);
        segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
        XShmAttach(connection_, &segment_);
        XSync(connection_, False);
        shmctl(segment_.shmid, IPC_RMID, nullptr);
    }
    ~RawGrabber()
    {
        XDamageDestroy(connection_, damage_);
        XShmDetach(connection_, &segment_);
        image_->data = nullptr;
        XDestroyImage(image_);
        shmdt(segment_.shmaddr);
        XCloseDisplay(connection_);
    }
    RawGrabber(RawGrabber const&) = delete;
    RawGrabber& operator=(RawGrabber const&) = delete;

    void waitForDamage()
    {
        XEvent event;
        do
            XNextEvent(connection_, &event);
        while (event.type != damageEvent_ + XDamageNotify);
    }
    // Grabs the monitor whose left edge is at `left`.
    XImage const& grab(int left = 0)
    {
        XShmGetImage(connection_, DefaultRootWindow(connection_), image_, left, 0, AllPlanes);
        return *image_;
    }

private:
    ::Display* connection_;
    int damageEvent_ = 0;
    Damage damage_ = 0;
    XShmSegmentInfo segment_{};
    XImage* image_ = nullptr;
};

// The first back-end's work done by hand: a change on the screen, its damage
// event, one XShmGetImage and one copy of the picture.
void BM_RawChangeToCopy_1920x1080(benchmark::State& state)
{
    constexpr unsigned kWidth = RawGrabber::kWidth, kHeight = RawGrabber::kHeight;
    fixtures::XClient painter(xvfb().display());
    RawGrabber grabber(xvfb().display());
    std::vector<std::uint8_t> copy(std::size_t(kWidth) * kHeight * 4);
    std::uint32_t colour = 0x200000;
    for (auto _ : state) {
        colour = (colour + 1) & 0xffffff;
        painter.fill(colour, 0, 0, 2, 1);
        for (std::uint32_t seen = 0; (seen & 0xffffff) != colour;) {
            grabber.waitForDamage();
            std::memcpy(copy.data(), grabber.grab().data, copy.size());
            std::memcpy(&seen, copy.data(), 4);
        }
    }
}

// The all-monitors work done by hand on two monitors side by side: a change
// on each, their damage events, one XShmGetImage of each monitor and the copy
// of both into the merged 3840x1080 picture.
void BM_RawAllMonitors_3840x1080(benchmark::State& state)
{
    constexpr unsigned kWidth = RawGrabber::kWidth, kHeight = RawGrabber::kHeight;
    fixtures::XClient painter(dummy().display());
    RawGrabber grabber(dummy().display());
    std::vector<std::uint8_t> merged(std::size_t(2 * kWidth) * kHeight * 4);
    auto const grabInto = [&](int left) {
        XImage const& image = grabber.grab(left);
        for (unsigned row = 0; row < kHeight; ++row)
            std::memcpy(merged.data() + (std::size_t(row) * 2 * kWidth + left) * 4,
                        image.data + std::size_t(row) * image.bytes_per_line, kWidth * 4);
    };
    std::uint32_t colour = 0x300000;
    for (auto _ : state) {
        colour = (colour + 1) & 0xffffff;
        painter.fill(colour, 0, 0, 2, 1);
        painter.fill(colour, kWidth, 0, 2, 1);
        for (std::uint32_t left = 0, right = 0; (left & 0xffffff) != colour || (right & 0xffffff) != colour;) {
            grabber.waitForDamage();
            grabInto(0);
            grabInto(kWidth);
            std::memcpy(&left, merged.data(), 4);
            std::memcpy(&right, merged.data() + kWidth * 4, 4);
        }
    }
}

// A capturer of `display` at "ScreenCaptureFPS" 0 (pictures as changes come).
std::unique_ptr<rc::IScreenCapturer> capturer(std::string const& display, AnnouncedListeners& listeners)
{
    common::CommandLineParams const params({"rc", "-ScreenCaptureFPS", "0"}, common::IParams::AccessLevel::ReadOnly);
    auto services = rc::ScreenServices::forDisplay(display);
    services.useCaptureStreams = false;
    return rc::ScreenCapturerFactory::create(&listeners, params, services).capturer;
}

void BM_DisplayStreamToSink_1920x1080(benchmark::State& state)
{
    fixtures::XClient painter(xvfb().display());
    AnnouncedListeners listeners;
    auto const capture = capturer(xvfb().display(), listeners);
    WatchingSink sink(0, 1);
    listeners.listeners.at("0")->OnVideoFrameSinkChange(&sink);
    std::uint32_t colour = 0;
    auto const changeAndWait = [&] {
        colour = (colour + 1) & 0xffffff;
        painter.fill(colour, 0, 0, 2, 1);
        sink.waitFor(0xff000000 | colour, 0xff000000 | colour);
    };
    // Steady state: the buffers and the library's frame pool have their memory.
    for (int i = 0; i < 5; ++i)
        changeAndWait();
    for (auto _ : state)
        changeAndWait();
    listeners.listeners.at("0")->OnVideoFrameSinkChange(nullptr);
}

// The same through the capturer with the all-monitors entry selected: each
// monitor's stream reads its display, the mixer merges them and hands the
// picture to the sink. Its pace is set high (1000 pictures a second), so that
// the figure is the work, not the pause between pictures.
void BM_AllMonitorsToSink_3840x1080(benchmark::State& state)
{
    fixtures::XClient painter(dummy().display());
    AnnouncedListeners listeners;
    common::CommandLineParams const params({"rc", "-ScreenCaptureFPS", "1000"}, common::IParams::AccessLevel::ReadOnly);
    auto services = rc::ScreenServices::forDisplay(dummy().display());
    services.useCaptureStreams = false;
    auto const capture = rc::ScreenCapturerFactory::create(&listeners, params, services).capturer;
    std::optional<std::uint32_t> allId;
    auto const info = capture->getMonitorInfo();
    for (auto const& monitor : info.monitors())
        if (monitor.isAllMonitors)
            allId = monitor.id;
    auto const all = allId ? std::to_string(*allId) : std::string();
    WatchingSink sink(0, 1920);
    if (!allId || !capture->selectMonitors(std::span(&*allId, 1)) || !listeners.listeners.count(all)) {
        state.SkipWithError("the all-monitors entry could not be selected");
        return;
    }
    listeners.listeners.at(all)->OnVideoFrameSinkChange(&sink);
    std::uint32_t colour = 0x400000;
    auto const changeAndWait = [&] {
        colour = (colour + 1) & 0xffffff;
        painter.fill(colour, 0, 0, 2, 1);
        painter.fill(colour, 1920, 0, 2, 1);
        sink.waitFor(0xff000000 | colour, 0xff000000 | colour);
    };
    // Steady state: the buffers and the library's frame pool have their memory.
    for (int i = 0; i < 5; ++i)
        changeAndWait();
    for (auto _ : state)
        changeAndWait();
    listeners.listeners.at(all)->OnVideoFrameSinkChange(nullptr);
    capture->stopCapturing();
}

} // namespace

// Named as scripts/bench pairs them: each path's own code and its raw read.
BENCHMARK(BM_RawChangeToCopy_1920x1080)->Name("Capture1920x1080/raw")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisplayStreamToSink_1920x1080)
    ->Name("Capture1920x1080/project")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RawAllMonitors_3840x1080)
    ->Name("AllMonitors3840x1080/raw")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AllMonitorsToSink_3840x1080)
    ->Name("AllMonitors3840x1080/project")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    bench::prepareProcess("rc_capture_benchmark");
    return bench::runBenchmarks(argc, argv);
}
