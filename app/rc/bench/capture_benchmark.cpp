// What one captured picture costs, on X servers of the benchmark's own:
//  - the first back-end's path: a change on the screen, its damage report, the
//    read and the media-library frame at the sink, one display of 1920x1080,
//    against the same done by hand (the change, its damage event, one
//    XShmGetImage, one copy of the picture);
//  - the all-monitors mixer: two new 1920x1080 pictures mixed into 3840x1080
//    and handed over as one frame, against a raw read of two dummy monitors
//    side by side. (The mixing thread's own pace, the frame-rate setting in
//    milliseconds, is left out: it is a pause, not a cost.)
// Times are wall-clock milliseconds per picture.
//
//   build/app/rc/rc_capture_benchmark   (scripts/bench runs it with the others)

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/process.h"
#include "service-runtime/params/command_line_params.h"
#include "xvfb/x_client.h"
#include "xvfb/x_server.h"
#include "rc/multiplexed_video_capture_listener.h"
#include "rc/screen_capturer.h"
#include "rc/surface_mixer.h"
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

void rawShmGetImage(benchmark::State& state, std::string const& display, unsigned width, unsigned height)
{
    ::Display* connection = XOpenDisplay(display.c_str());
    int const screen = DefaultScreen(connection);
    XShmSegmentInfo segment{};
    XImage* image = XShmCreateImage(connection, DefaultVisual(connection, screen), DefaultDepth(connection, screen),
                                    ZPixmap, nullptr, &segment, width, height);
    segment.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * height, IPC_CREAT | 0600);
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    XShmAttach(connection, &segment);
    XSync(connection, False);
    shmctl(segment.shmid, IPC_RMID, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(XShmGetImage(connection, DefaultRootWindow(connection), image, 0, 0, AllPlanes));
    XShmDetach(connection, &segment);
    image->data = nullptr;
    XDestroyImage(image);
    shmdt(segment.shmaddr);
    XCloseDisplay(connection);
}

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

void BM_RawShmGetImage_3840x1080(benchmark::State& state)
{
    rawShmGetImage(state, dummy().display(), 3840, 1080);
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

void BM_SurfaceMixer_3840x1080(benchmark::State& state)
{
    rc::VideoFrame left, right;
    left.width = right.width = 1920;
    left.data.assign(std::size_t(1920) * 1080 * 4, 0x40);
    right.data.assign(std::size_t(1920) * 1080 * 4, 0x80);
    rc::SurfaceMixer mixer;
    WatchingSink sink(0, 1920);
    auto const mixOnce = [&] {
        mixer.mixIn(1, {0, 0, 1920, 1080}, left);
        mixer.mixIn(2, {1920, 0, 3840, 1080}, right);
        sink.OnFrame(mixer.extractMergedFrame().release());
    };
    // Steady state: the pictures and the library's frame pool have their memory.
    for (int i = 0; i < 5; ++i)
        mixOnce();
    for (auto _ : state)
        mixOnce();
}

} // namespace

// Named as scripts/bench pairs them: each path's own code and its raw read.
BENCHMARK(BM_RawChangeToCopy_1920x1080)->Name("Capture1920x1080/raw")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisplayStreamToSink_1920x1080)
    ->Name("Capture1920x1080/project")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RawShmGetImage_3840x1080)
    ->Name("MixAllMonitors3840x1080/raw")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SurfaceMixer_3840x1080)
    ->Name("MixAllMonitors3840x1080/project")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    bench::prepareProcess("rc_capture_benchmark");
    return bench::runBenchmarks(argc, argv);
}
