// From a change drawn on the screen to the technician's decoded picture: the
// real remote-control process ("HelmoraRemoteControl") on an X server of
// 1920x1080, started by a service of the benchmark's own and sending to the
// technician's peer on loopback (which decodes every frame, and whose console
// answers the keep-alive pings), at the default capture rate of 30 pictures a
// second.
//
//   RemoteControlFlow/project  latency_p50_ms, latency_p90_ms, latency_p99_ms:
//                              a full-screen change until the peer's newest
//                              picture shows it, each change drawn once the
//                              last one was shown (so, at 30 pictures a
//                              second, never less than a capture interval
//                              while the rest of the way is shorter: the
//                              next change comes before its due time and
//                              waits for it); fps: decoded frames a second
//                              while changing; allocs_per_frame: heap
//                              allocations of the remote-control process per
//                              frame the peer got (an allocation counter
//                              preloaded into it); hop_*_p50_ms: where the
//                              time went (see Hops)
//   RemoteControlFlow/raw      the same work in one process with nothing
//                              between the steps: the change, its XDamage
//                              event, one MIT-SHM grab, libyuv's conversion,
//                              libvpx's VP8 encoder (one thread, the library's
//                              settings) and decoder, the same figures; its
//                              allocs_per_frame are what those libraries
//                              allocate on the steps, the floor
//   RemoteControlFlow30fps/    the same figures while the whole screen
//     project, raw             changes 30 times a second, as a video playing
//                              would, for HELMORA_BENCH_SESSION_SECONDS
//                              (default 5), starting on a still screen: the
//                              latency of each change to the first picture
//                              that shows it or a later change
//   RemoteControlStill/project the screen still for
//                              HELMORA_BENCH_IDLE_SECONDS (default 5):
//                              cpu_pct and wakeups_per_s of the
//                              remote-control process, its rss_mib and where
//                              it lies (rss_*_mib: anonymous, shared memory,
//                              Qt, our library, the media library, libvpx, a
//                              GL renderer, other files), and the X server's
//                              rss_mib
//
// scripts/bench runs it on two cores (HELMORA_BENCH_CPUS); the peer decodes
// on the same cores.
//
//   build/app/rc/rc_flow_benchmark

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include "bench/measure.h"
#include "bench/process.h"
#include "bench/thread_allocations.h"
#include "common/application/session_id.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/child_process.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "fixtures/unix_socket.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "osapi/privacy_permissions.h"
#include "osapi/system_root.h"
#include "peer/console_keep_alive.h"
#include "peer/technician_peer.h"
#include "qtplatform/qt_core_platform.h"
#include "xvfb/x_client.h"
#include "xvfb/x_server.h"

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

// Last: Xlib's macros (Success, None) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

namespace {

namespace fs = std::filesystem;
namespace ipc = interprocess::ipcmessages;
using namespace std::chrono_literals;

constexpr unsigned kWidth = 1920;
constexpr unsigned kHeight = 1080;

// The service's side of the link: what the process sent.
class ServiceSide final : public interprocess::IIpcControllerClient {
public:
    void onIpcServerListening(std::string const&) override { listening = true; }
    void onIpcClientConnected(std::string const&) override {}
    void onIpcClientDisconnected(std::string const&) override {}
    void onIpcClientMessageReceived(common::ApplicationType const&, std::string const& json) override
    {
        messages.push_back(ipc::IpcMessage::FromString(json));
    }
    template <class T>
    bool got() const
    {
        for (auto const& message : messages)
            if (message.get<T>())
                return true;
        return false;
    }

    bool listening = false;
    std::vector<ipc::IpcMessage> messages;
};

// The logger process's end of the log socket, which every process of a
// session has: takes each connection and drops what it sends, so that the
// process logs as in a session instead of trying to connect again and again.
class LogDrain {
public:
    explicit LogDrain(fs::path const& path) : listening_(fixtures::UnixSocket::listenAt(path))
    {
        thread_ = std::thread([this] {
            std::vector<fixtures::UnixSocket> connections;
            while (!stopping_) {
                if (auto connection = listening_.accept(100ms); connection.valid())
                    connections.push_back(std::move(connection));
                char buffer[65536];
                for (auto& connection : connections)
                    while (::recv(connection.descriptor(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                    }
            }
        });
    }
    ~LogDrain()
    {
        stopping_ = true;
        thread_.join();
    }

private:
    fixtures::UnixSocket listening_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// One remote-control session that the benchmark's iterations draw on.
class Session {
public:
    Session()
    {
        fs::create_directories(root / "var/tmp");
        const auto macos = root / "Applications/Helmora.app/Contents/MacOS";
        fs::create_directories(macos);
        fs::create_directories(macos.parent_path() / "Resources");
        fs::copy_file(REMOTE_CONTROL_PATH, macos / "HelmoraRemoteControl");
        fs::copy_file(PLAIN_PICTURE_PATH, macos.parent_path() / "Resources/transparent.png");
        const auto permissions = osapi::systemPath(osapi::kPrivacyPermissionOverrideFile);
        fs::create_directories(permissions.parent_path());
        fixtures::writeFile(permissions, R"({"screenRecording": true, "accessibility": true})");
        ::chmod(permissions.c_str(), 0600);

        fs::create_directories(osapi::systemPath("/private/var/tmp"));
        logDrain_ = std::make_unique<LogDrain>(osapi::systemPath("/private/var/tmp/bench"));
        service_->addObserver(&side_);
        service_->startServer();
        if (!runUntil([&] { return side_.listening; }))
            throw std::runtime_error("the service side does not listen");
        {
            // The remote-control process counts its allocations into a file.
            fixtures::ScopedEnv preload{"LD_PRELOAD", ALLOC_COUNTER_PATH};
            fixtures::ScopedEnv countFile{"HELMORA_ALLOC_COUNT_FILE", allocationFile_.string()};
            fixtures::ScopedEnv counted{"HELMORA_ALLOC_COUNT_PROGRAM", "HelmoraRemoteControl"};
            process_ = std::make_unique<fixtures::ChildProcess>(
                std::vector<std::string>{(macos / "HelmoraRemoteControl").string(), "-InstallationId", "bench",
                                         "-ApplicationType", "1"},
                root / "rc-output.txt", macos);
        }
        if (!runUntil([&] { return side_.got<ipc::AllPermissionsGranted>(); }))
            throw std::runtime_error("the process did not report its permissions");
        send(ipc::StartRemoteControlRequest{"bench", false});
        if (!runUntil([&] { return side_.got<ipc::StartRemoteControlResponse>(); }))
            throw std::runtime_error("remote control did not start");
        send(ipc::MediaOffer{peer.offer()});
        if (!runUntil([&] { return side_.got<ipc::MediaAnswer>(); }) || !peer.waitConnected(20s))
            throw std::runtime_error("the peer was not reached");
        if (!runUntil([&] { return peer.frameCount() > 0; }))
            throw std::runtime_error("no frame reached the peer");
    }

    ~Session()
    {
        send(ipc::QuitRequest{});
        runUntil([&] { return process_->wait(0ms).has_value(); });
        service_->removeObserver(&side_);
        service_->disconnectAndStop();
    }

    // The peer's newest frame and the middle pixel of its picture, once a
    // frame after the `seen` ones the observer has looked at came, or after
    // `timeout`; nullopt before there is a picture.
    std::optional<peer::TechnicianPeer::NewestPixel> peerNewest(std::size_t& seen,
                                                                std::chrono::milliseconds timeout)
    {
        peer.waitForFrames(seen + 1, timeout);
        seen = peer.frameCount();
        return peer.newestPixel(kWidth / 2, kHeight / 2);
    }

    // Waits until no frame reached the peer for `still` (at most 10 s): the
    // screen has been still that long.
    void awaitStill(std::chrono::milliseconds still)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        auto count = peer.frameCount();
        while (std::chrono::steady_clock::now() < deadline && peer.waitForFrames(count + 1, still))
            count = peer.frameCount();
    }

    pid_t remoteControl() const { return process_->pid(); }
    // The remote-control process's heap allocations so far.
    std::uint64_t allocations() const
    {
        std::uint64_t count = 0;
        std::ifstream file(allocationFile_, std::ios::binary);
        file.read(reinterpret_cast<char*>(&count), sizeof count);
        return count;
    }

    fixtures::PrivateXvfb xserver{kWidth, kHeight};
    fixtures::ScopedEnv display{"DISPLAY", xserver.display()};
    fixtures::XClient client{xserver.display()};
    peer::TechnicianPeer peer;
    peer::ConsoleKeepAlive console{peer};

private:
    template <class Message>
    void send(Message const& message)
    {
        service_->send(common::ApplicationType::RemoteControl, ipc::IpcMessage(message).ToString());
    }
    bool runUntil(std::function<bool()> const& done) { return fixtures::runTasksUntil(*scheduler_, done, 30s); }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fs::path allocationFile_ = root / "rc-allocations";
    std::shared_ptr<common::TaskScheduler> scheduler_ =
        common::TaskScheduler::create(10ms, common::SessionId(), common::ILogger::create("TaskScheduler"));
    std::unique_ptr<QtCorePlatform> platform_ = createQtCorePlatform(scheduler_.get(), nullptr);
    std::unique_ptr<interprocess::IIpcController> service_ =
        interprocess::createIpcController(*platform_, "Attended", "bench", scheduler_->getTaskQueue("IpcController"));
    ServiceSide side_;
    std::unique_ptr<LogDrain> logDrain_;
    std::unique_ptr<fixtures::ChildProcess> process_;
};

// Made by the first benchmark that needs it, gone before main returns (while
// the Qt application still exists).
std::unique_ptr<Session>& sessionHolder()
{
    static std::unique_ptr<Session> held;
    return held;
}

Session& session()
{
    auto& held = sessionHolder();
    if (!held)
        held = std::make_unique<Session>();
    return *held;
}

// Whether `rgb` and the colour `red`, `green`, `blue` are the same but for
// what the codec changes.
bool sameColour(std::uint32_t rgb, int red, int green, int blue)
{
    const auto near = [](int a, int b) { return std::abs(a - b) <= 24; };
    return near(red, (rgb >> 16) & 0xff) && near(green, (rgb >> 8) & 0xff) && near(blue, rgb & 0xff);
}

bool shows(peer::Picture::Pixel const& pixel, std::uint32_t rgb)
{
    return sameColour(rgb, pixel.red, pixel.green, pixel.blue);
}

// Where the time of one change went on its way to the technician, in ms: the
// change until the process stamped its picture (damage event, capture pace,
// grab and copy), until the frame had arrived at the peer (the encoder's
// mailbox and pace, conversion, encoding, the link), until it was decoded,
// and until the observer saw it.
struct Hops {
    std::vector<double> capture, encodeAndSend, decode, observe;

    void add(std::chrono::steady_clock::time_point drawn, peer::ReceivedFrame const& frame,
             std::chrono::steady_clock::time_point seen)
    {
        const std::chrono::steady_clock::time_point stamped{std::chrono::microseconds(frame.timestampUs)};
        capture.push_back(bench::toMilliseconds(stamped - drawn));
        encodeAndSend.push_back(bench::toMilliseconds(frame.arrival - stamped));
        decode.push_back(bench::toMilliseconds(frame.decodedAt - frame.arrival));
        observe.push_back(bench::toMilliseconds(seen - frame.decodedAt));
    }
    void report(benchmark::State& state) const
    {
        bench::report(state, "hop_capture_p50_ms", bench::percentile(capture, 0.5));
        bench::report(state, "hop_encode_send_p50_ms", bench::percentile(encodeAndSend, 0.5));
        bench::report(state, "hop_decode_p50_ms", bench::percentile(decode, 0.5));
        bench::report(state, "hop_observe_p50_ms", bench::percentile(observe, 0.5));
    }
};

std::uint32_t nextColour(std::uint32_t colour)
{
    return (colour * 1103515245u + 12345u) & 0xffffff;
}

void reportLatencies(benchmark::State& state, std::vector<double> const& latencies, double seconds,
                     std::size_t frames)
{
    bench::report(state, "latency_p50_ms", bench::percentile(latencies, 0.5));
    bench::report(state, "latency_p90_ms", bench::percentile(latencies, 0.9));
    bench::report(state, "latency_p99_ms", bench::percentile(latencies, 0.99));
    bench::report(state, "fps", static_cast<double>(frames) / seconds);
}

// A source that changes the whole screen 30 times a second on a thread of
// its own, as a video playing would, and the latency of each change the
// observer sees: from the change to the first picture that shows it, or a
// later change (a change never shown counts as dropped, not as late).
class ContinuousSource {
public:
    static constexpr auto kInterval = std::chrono::microseconds(1000000 / 30);

    ContinuousSource(std::string const& display, std::chrono::seconds duration, std::uint32_t colour)
        : client_(display), colour_(colour), thread_([this, duration] { run(duration); })
    {
    }
    ~ContinuousSource() { thread_.join(); }

    bool running() const { return !done_; }
    // `pixel` as the observer sees it now: the latency of the newest change
    // it shows, once, and of the older ones not seen yet. Returns when that
    // change was drawn, if it was one not seen before.
    std::optional<std::chrono::steady_clock::time_point> observe(int red, int green, int blue,
                                                                 std::vector<double>& latencies)
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = drawn_.size(); i-- > seen_;) {
            if (!sameColour(drawn_[i].colour, red, green, blue))
                continue;
            latencies.push_back(bench::toMilliseconds(std::chrono::steady_clock::now() - drawn_[i].at));
            seen_ = i + 1;
            return drawn_[i].at;
        }
        return std::nullopt;
    }
    std::size_t changes() const
    {
        std::lock_guard lock(mutex_);
        return drawn_.size();
    }

private:
    struct Change {
        std::uint32_t colour;
        std::chrono::steady_clock::time_point at;
    };

    void run(std::chrono::seconds duration)
    {
        const auto start = std::chrono::steady_clock::now();
        for (auto due = start; due < start + duration; due += kInterval) {
            std::this_thread::sleep_until(due);
            colour_ = nextColour(colour_);
            const auto at = std::chrono::steady_clock::now();
            client_.fill(colour_, 0, 0, kWidth, kHeight);
            std::lock_guard lock(mutex_);
            drawn_.push_back({colour_, at});
        }
        done_ = true;
    }

    fixtures::XClient client_;
    std::uint32_t colour_;
    mutable std::mutex mutex_;
    std::vector<Change> drawn_;
    std::size_t seen_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

std::chrono::seconds continuousSeconds()
{
    const char* configured = std::getenv("HELMORA_BENCH_SESSION_SECONDS");
    return std::chrono::seconds(configured ? std::max(1, std::atoi(configured)) : 5);
}

// The figures of a run through the process that began at `start`, when the
// peer had `framesBefore` frames and the process `allocationsBefore`
// allocations.
void reportProcessRun(benchmark::State& state, Session const& s, std::vector<double> const& latencies,
                      std::chrono::steady_clock::time_point start, std::size_t framesBefore,
                      std::uint64_t allocationsBefore)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto frames = s.peer.frameCount() - framesBefore;
    reportLatencies(state, latencies, seconds, frames);
    if (frames > 0)
        bench::report(state, "allocs_per_frame",
                      static_cast<double>(s.allocations() - allocationsBefore) / static_cast<double>(frames));
}

void RemoteControlFlow_project(benchmark::State& state)
{
    auto& s = session();
    std::vector<double> latencies;
    Hops hops;
    std::uint32_t colour = 0x102030;
    const auto framesBefore = s.peer.frameCount();
    const auto allocationsBefore = s.allocations();
    const auto start = std::chrono::steady_clock::now();
    std::size_t seen = framesBefore;
    for (auto _ : state) {
        colour = nextColour(colour);
        const auto drawn = std::chrono::steady_clock::now();
        s.client.fill(colour, 0, 0, kWidth, kHeight);
        for (;;) {
            const auto newest = s.peerNewest(seen, 100ms);
            const auto now = std::chrono::steady_clock::now();
            if (newest && shows(newest->pixel, colour)) {
                latencies.push_back(bench::toMilliseconds(now - drawn));
                hops.add(drawn, newest->frame, now);
                break;
            }
            if (now - drawn > 10s) {
                state.SkipWithError("the peer never showed the change");
                return;
            }
        }
    }
    reportProcessRun(state, s, latencies, start, framesBefore, allocationsBefore);
    hops.report(state);
}
BENCHMARK(RemoteControlFlow_project)->Name("RemoteControlFlow/project")->Iterations(60)->UseRealTime();

// The 30 fps source through the real process: what the peer decodes.
void RemoteControlFlow30fps_project(benchmark::State& state)
{
    auto& s = session();
    for (auto _ : state) {
        // A video starts playing on a still screen.
        s.awaitStill(300ms);
        std::vector<double> latencies;
        Hops hops;
        const auto framesBefore = s.peer.frameCount();
        const auto allocationsBefore = s.allocations();
        const auto start = std::chrono::steady_clock::now();
        std::size_t seen = framesBefore;
        {
            ContinuousSource source(s.xserver.display(), continuousSeconds(), 0x203040);
            while (source.running()) {
                const auto newest = s.peerNewest(seen, 100ms);
                if (!newest)
                    continue;
                const auto& pixel = newest->pixel;
                if (const auto drawn = source.observe(pixel.red, pixel.green, pixel.blue, latencies))
                    hops.add(*drawn, newest->frame, std::chrono::steady_clock::now());
            }
        }
        reportProcessRun(state, s, latencies, start, framesBefore, allocationsBefore);
        hops.report(state);
    }
}
BENCHMARK(RemoteControlFlow30fps_project)->Name("RemoteControlFlow30fps/project")->Iterations(1)->UseRealTime();

// The reference's VP8 encoder and decoder, with the library's settings
// (standins/wendrix/src/vp8_encoder.cpp) on one thread.
class Vp8RoundTrip {
public:
    Vp8RoundTrip()
    {
        vpx_codec_enc_cfg_t config{};
        vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0);
        config.g_w = kWidth;
        config.g_h = kHeight;
        config.g_timebase = {1, 1000};
        config.g_threads = 1;
        config.g_lag_in_frames = 0;
        config.g_pass = VPX_RC_ONE_PASS;
        config.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
        config.rc_end_usage = VPX_CBR;
        config.rc_target_bitrate = 8000;
        config.rc_min_quantizer = 2;
        config.rc_max_quantizer = 56;
        config.rc_dropframe_thresh = 0;
        config.rc_buf_initial_sz = 500;
        config.rc_buf_optimal_sz = 600;
        config.rc_buf_sz = 1000;
        config.kf_mode = VPX_KF_AUTO;
        config.kf_max_dist = 3000;
        ready_ = vpx_codec_enc_init(&encoder_, vpx_codec_vp8_cx(), &config, 0) == VPX_CODEC_OK &&
                 vpx_codec_dec_init(&decoder_, vpx_codec_vp8_dx(), nullptr, 0) == VPX_CODEC_OK;
        vpx_codec_control(&encoder_, VP8E_SET_CPUUSED, -12);
        vpx_codec_control(&encoder_, VP8E_SET_SCREEN_CONTENT_MODE, 1);
        vpx_codec_control(&encoder_, VP8E_SET_NOISE_SENSITIVITY, 0);
        vpx_codec_control(&encoder_, VP8E_SET_STATIC_THRESHOLD, 100u);
        vpx_img_alloc(&image_, VPX_IMG_FMT_I420, kWidth, kHeight, 1);
    }
    ~Vp8RoundTrip()
    {
        vpx_img_free(&image_);
        vpx_codec_destroy(&encoder_);
        vpx_codec_destroy(&decoder_);
    }

    // Encodes the BGRA picture, decodes it and returns the decoded middle
    // pixel as 0xRRGGBB; nullopt on a failure.
    std::optional<std::uint32_t> roundTrip(std::uint8_t const* bgra, int stride)
    {
        if (!ready_)
            return std::nullopt;
        libyuv::ARGBToI420(bgra, stride, image_.planes[VPX_PLANE_Y], image_.stride[VPX_PLANE_Y],
                           image_.planes[VPX_PLANE_U], image_.stride[VPX_PLANE_U], image_.planes[VPX_PLANE_V],
                           image_.stride[VPX_PLANE_V], kWidth, kHeight);
        if (vpx_codec_encode(&encoder_, &image_, pts_ += 33, 1, 0, VPX_DL_REALTIME) != VPX_CODEC_OK)
            return std::nullopt;
        vpx_codec_iter_t iterator = nullptr;
        while (vpx_codec_cx_pkt_t const* packet = vpx_codec_get_cx_data(&encoder_, &iterator))
            if (packet->kind == VPX_CODEC_CX_FRAME_PKT &&
                vpx_codec_decode(&decoder_, static_cast<std::uint8_t const*>(packet->data.frame.buf),
                                 static_cast<unsigned>(packet->data.frame.sz), nullptr, 0) != VPX_CODEC_OK)
                return std::nullopt;
        vpx_codec_iter_t frames = nullptr;
        vpx_image_t* decoded = nullptr;
        while (vpx_image_t* next = vpx_codec_get_frame(&decoder_, &frames))
            decoded = next;
        if (!decoded)
            return std::nullopt;
        std::uint8_t pixel[4];
        const unsigned x = kWidth / 2, y = kHeight / 2;
        libyuv::I420ToARGB(decoded->planes[VPX_PLANE_Y] + y * decoded->stride[VPX_PLANE_Y] + x, 0,
                           decoded->planes[VPX_PLANE_U] + y / 2 * decoded->stride[VPX_PLANE_U] + x / 2, 0,
                           decoded->planes[VPX_PLANE_V] + y / 2 * decoded->stride[VPX_PLANE_V] + x / 2, 0, pixel, 4,
                           1, 1);
        return std::uint32_t{pixel[2]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[0];
    }

private:
    vpx_codec_ctx_t encoder_{};
    vpx_codec_ctx_t decoder_{};
    vpx_image_t image_{};
    std::int64_t pts_ = 0;
    bool ready_ = false;
};

// The raw pipeline of one process with nothing between the steps: the
// damage events of the root window, one XShmGetImage, then libyuv, libvpx's
// encoder and decoder.
class RawPipeline {
public:
    explicit RawPipeline(std::string const& display) : connection_(XOpenDisplay(display.c_str()))
    {
        const int screen = DefaultScreen(connection_);
        int damageError = 0;
        XDamageQueryExtension(connection_, &damageEvent_, &damageError);
        damage_ = XDamageCreate(connection_, DefaultRootWindow(connection_), XDamageReportRawRectangles);
        image_ = XShmCreateImage(connection_, DefaultVisual(connection_, screen), DefaultDepth(connection_, screen),
                                 ZPixmap, nullptr, &segment_, kWidth, kHeight);
        segment_.shmid = shmget(IPC_PRIVATE, image_->bytes_per_line * image_->height, IPC_CREAT | 0600);
        segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
        segment_.readOnly = False;
        XShmAttach(connection_, &segment_);
        XSync(connection_, False);
    }
    ~RawPipeline()
    {
        XDamageDestroy(connection_, damage_);
        XShmDetach(connection_, &segment_);
        XDestroyImage(image_);
        shmdt(segment_.shmaddr);
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        XCloseDisplay(connection_);
    }

    // Waits up to `timeout` for a damage event, then takes those already
    // there; whether one came.
    bool awaitDamage(std::chrono::milliseconds timeout)
    {
        const Counted counted(allocations_);
        bool damaged = false;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!damaged) {
            while (!damaged && XPending(connection_) > 0) {
                XEvent event;
                XNextEvent(connection_, &event);
                damaged = event.type == damageEvent_ + XDamageNotify;
            }
            if (damaged)
                break;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd readable{ConnectionNumber(connection_), POLLIN, 0};
            ::poll(&readable, 1, static_cast<int>(left.count()));
        }
        while (XPending(connection_) > 0) {
            XEvent event;
            XNextEvent(connection_, &event);
        }
        return true;
    }
    // Grabs the screen and returns the decoded middle pixel as 0xRRGGBB;
    // nullopt on a failure. The grab goes through XCB, as the capturer's
    // does: the least a library allocates for it.
    std::optional<std::uint32_t> frame()
    {
        const Counted counted(allocations_);
        xcb_connection_t* xcb = XGetXCBConnection(connection_);
        const auto cookie = xcb_shm_get_image_unchecked(xcb, DefaultRootWindow(connection_), 0, 0, kWidth, kHeight,
                                                        ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_.shmseg, 0);
        std::free(xcb_shm_get_image_reply(xcb, cookie, nullptr));
        return codec_.roundTrip(reinterpret_cast<std::uint8_t const*>(image_->data), image_->bytes_per_line);
    }
    // What the libraries allocated on the pipeline's steps so far (damage
    // events, grabs, the codec); nullopt where that is not counted.
    std::optional<std::uint64_t> allocations() const { return allocations_; }

private:
    // Adds the calling thread's allocations during its life to a count.
    class Counted {
    public:
        explicit Counted(std::optional<std::uint64_t>& total) : total_(total), before_(bench::threadAllocations()) {}
        ~Counted()
        {
            const auto after = bench::threadAllocations();
            if (total_ && before_ && after)
                *total_ += *after - *before_;
        }

    private:
        std::optional<std::uint64_t>& total_;
        std::optional<std::uint64_t> before_;
    };

    std::optional<std::uint64_t> allocations_ = bench::threadAllocations() ? std::optional<std::uint64_t>(0) : std::nullopt;
    ::Display* connection_;
    int damageEvent_ = 0;
    Damage damage_ = 0;
    XShmSegmentInfo segment_{};
    XImage* image_ = nullptr;
    Vp8RoundTrip codec_;
};

// The floor: what the libraries the pipeline calls allocate per frame.
void reportAllocations(benchmark::State& state, RawPipeline const& pipeline, std::size_t frames)
{
    if (const auto allocations = pipeline.allocations(); allocations && frames > 0)
        bench::report(state, "allocs_per_frame", static_cast<double>(*allocations) / static_cast<double>(frames));
}

void RemoteControlFlow_raw(benchmark::State& state)
{
    auto& s = session();
    RawPipeline pipeline(s.xserver.display());
    std::vector<double> latencies;
    std::uint32_t colour = 0x405060;
    std::size_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        colour = nextColour(colour);
        const auto drawn = std::chrono::steady_clock::now();
        s.client.fill(colour, 0, 0, kWidth, kHeight);
        for (;;) {
            if (!pipeline.awaitDamage(10s)) {
                state.SkipWithError("the change was never reported");
                return;
            }
            const auto shown = pipeline.frame();
            if (!shown) {
                state.SkipWithError("the VP8 round trip failed");
                return;
            }
            ++frames;
            if (sameColour(*shown, (colour >> 16) & 0xff, (colour >> 8) & 0xff, colour & 0xff))
                break;
        }
        latencies.push_back(bench::toMilliseconds(std::chrono::steady_clock::now() - drawn));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reportLatencies(state, latencies, seconds, frames);
    reportAllocations(state, pipeline, frames);
}
BENCHMARK(RemoteControlFlow_raw)->Name("RemoteControlFlow/raw")->Iterations(60)->UseRealTime();

// The 30 fps source through the raw pipeline of one process: every damage
// event is grabbed, converted, encoded and decoded as it comes.
void RemoteControlFlow30fps_raw(benchmark::State& state)
{
    auto& s = session();
    RawPipeline pipeline(s.xserver.display());
    for (auto _ : state) {
        std::vector<double> latencies;
        std::size_t frames = 0;
        const auto start = std::chrono::steady_clock::now();
        {
            ContinuousSource source(s.xserver.display(), continuousSeconds(), 0x506070);
            while (source.running()) {
                if (!pipeline.awaitDamage(50ms))
                    continue;
                const auto shown = pipeline.frame();
                if (!shown) {
                    state.SkipWithError("the VP8 round trip failed");
                    return;
                }
                ++frames;
                source.observe((*shown >> 16) & 0xff, (*shown >> 8) & 0xff, *shown & 0xff, latencies);
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        reportLatencies(state, latencies, seconds, frames);
        reportAllocations(state, pipeline, frames);
    }
}
BENCHMARK(RemoteControlFlow30fps_raw)->Name("RemoteControlFlow30fps/raw")->Iterations(1)->UseRealTime();

// A session on a still screen: what the remote-control process costs while
// nothing changes.
void RemoteControlStill_project(benchmark::State& state)
{
    auto& s = session();
    const char* configured = std::getenv("HELMORA_BENCH_IDLE_SECONDS");
    const auto still = std::chrono::duration<double>(configured ? std::atof(configured) : 5.0);
    // What the last change left on its way settles first.
    std::this_thread::sleep_for(1s);
    for (auto _ : state) {
        const auto cpuBefore = bench::processCpu(s.remoteControl());
        const auto wakeupsBefore = bench::processWakeups(s.remoteControl());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(still);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto cpu = bench::processCpu(s.remoteControl()) - cpuBefore;
        bench::report(state, "cpu_pct", 100.0 * std::chrono::duration<double>(cpu).count() / seconds);
        bench::report(state, "wakeups_per_s",
                      static_cast<double>(bench::processWakeups(s.remoteControl()) - wakeupsBefore) / seconds);
    }
    bench::report(state, "rss_mib", bench::residentMiB(s.remoteControl()));
    // Where it lies: the anonymous part is mostly the VP8 encoder's state at
    // this size (its reference frames and token buffer) and the pictures on
    // their way (capture, mailbox, the encoder's input); the shared part the
    // X server's picture segment and the windows' backing store.
    const std::vector<std::pair<std::string, std::string>> libraries = {
        {"libQt5", "rss_qt_mib"},       {"libLibHelmora", "rss_own_library_mib"}, {"libWendrix", "rss_media_library_mib"},
        {"libvpx", "rss_vpx_mib"},      {"libLLVM", "rss_gl_renderer_mib"},
    };
    std::vector<std::string> groups;
    for (auto const& [path, name] : libraries)
        groups.push_back(path);
    const auto parts = bench::residentParts(s.remoteControl(), groups);
    bench::report(state, "rss_anonymous_mib", parts.anonymous);
    bench::report(state, "rss_shared_mib", parts.shared);
    for (std::size_t i = 0; i < libraries.size(); ++i)
        bench::report(state, libraries[i].second, parts.files[i].second);
    bench::report(state, "rss_other_files_mib", parts.files.back().second);
    bench::report(state, "xserver_rss_mib", bench::residentMiB(s.xserver.pid()));
}
BENCHMARK(RemoteControlStill_project)->Name("RemoteControlStill/project")->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    bench::prepareProcess("rc_flow_benchmark");
    // The service side's network platform runs on this thread's Qt loop.
    QCoreApplication application(argc, argv);
    const int code = bench::runBenchmarks(argc, argv);
    sessionHolder().reset();
    return code;
}
