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

// The first back-end's work done by hand: a change on the screen, its damage
// event, one XShmGetImage and one copy of the picture.
void BM_RawChangeToCopy_1920x1080(benchmark::State& state)
{
    constexpr unsigned kWidth = 1920, kHeight = 1080;
    fixtures::XClient painter(xvfb().display());
    ::Display* connection = XOpenDisplay(xvfb().display().c_str());
    int const screen = DefaultScreen(connection);
    int damageEvent = 0, damageError = 0;
    XDamageQueryExtension(connection, &damageEvent, &damageError);
    Damage const damage = XDamageCreate(connection, DefaultRootWindow(connection), XDamageReportRawRectangles);
    XShmSegmentInfo segment{};
    XImage* image = XShmCreateImage(connection, DefaultVisual(connection, screen), DefaultDepth(connection, screen),
                                    ZPixmap, nullptr, &segment, kWidth, kHeight);
    segment.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    XShmAttach(connection, &segment);
    XSync(connection, False);
    shmctl(segment.shmid, IPC_RMID, nullptr);
    std::vector<std::uint8_t> copy(std::size_t(kWidth) * kHeight * 4);
    std::uint32_t colour = 0x200000;
    for (auto _ : state) {
        colour = (colour + 1) & 0xffffff;
        painter.fill(colour, 0, 0, 2, 1);
        for (std::uint32_t seen = 0; (seen & 0xffffff) != colour;) {
            XEvent event;
            do
                XNextEvent(connection, &event);
            while (event.type != damageEvent + XDamageNotify);
            XShmGetImage(connection, DefaultRootWindow(connection), image, 0, 0, AllPlanes);
            std::memcpy(copy.data(), image->data, copy.size());
            std::memcpy(&seen, copy.data(), 4);
        }
    }
    XDamageDestroy(connection, damage);
    XShmDetach(connection, &segment);
    image->data = nullptr;
    XDestroyImage(image);
    shmdt(segment.shmaddr);
    XCloseDisplay(connection);
}

// The all-monitors work done by hand on two monitors side by side: a change
// on each, their damage events, one XShmGetImage of each monitor and the copy
// of both into the merged 3840x1080 picture.
void BM_RawAllMonitors_3840x1080(benchmark::State& state)
{
    constexpr unsigned kWidth = 1920, kHeight = 1080;
    fixtures::XClient painter(dummy().display());
    ::Display* connection = XOpenDisplay(dummy().display().c_str());
    int const screen = DefaultScreen(connection);
    int damageEvent = 0, damageError = 0;
    XDamageQueryExtension(connection, &damageEvent, &damageError);
    Damage const damage = XDamageCreate(connection, DefaultRootWindow(connection), XDamageReportRawRectangles);
    XShmSegmentInfo segment{};
    XImage* image = XShmCreateImage(connection, DefaultVisual(connection, screen), DefaultDepth(connection, screen),
                                    ZPixmap, nullptr, &segment, kWidth, kHeight);
    segment.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    XShmAttach(connection, &segment);
    XSync(connection, False);
    shmctl(segment.shmid, IPC_RMID, nullptr);
    std::vector<std::uint8_t> merged(std::size_t(2 * kWidth) * kHeight * 4);
    auto const grabInto = [&](int left) {
        XShmGetImage(connection, DefaultRootWindow(connection), image, left, 0, AllPlanes);
        for (unsigned row = 0; row < kHeight; ++row)
            std::memcpy(merged.data() + (std::size_t(row) * 2 * kWidth + left) * 4,
                        image->data + std::size_t(row) * image->bytes_per_line, kWidth * 4);
    };
    std::uint32_t colour = 0x300000;
    for (auto _ : state) {
        colour = (colour + 1) & 0xffffff;
        painter.fill(colour, 0, 0, 2, 1);
        painter.fill(colour, kWidth, 0, 2, 1);
        for (std::uint32_t left = 0, right = 0; (left & 0xffffff) != colour || (right & 0xffffff) != colour;) {
            XEvent event;
            do
                XNextEvent(connection, &event);
            while (event.type != damageEvent + XDamageNotify);
            grabInto(0);
            grabInto(kWidth);
            std::memcpy(&left, merged.data(), 4);
            std::memcpy(&right, merged.data() + kWidth * 4, 4);
        }
    }
    XDamageDestroy(connection, damage);
    XShmDetach(connection, &segment);
    image->data = nullptr;
    XDestroyImage(image);
    shmdt(segment.shmaddr);
    XCloseDisplay(connection);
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
