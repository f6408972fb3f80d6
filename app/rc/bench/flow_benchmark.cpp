// From a change drawn on the screen to the technician's decoded picture: the
// real remote-control process ("HelmoraRemoteControl") on an X server of
// 1920x1080, started by a service of the benchmark's own and sending to the
// technician's peer on loopback (which decodes every frame), at the default
// capture rate of 30 pictures a second.
//
//   RemoteControlFlow/project  latency_p50_ms, latency_p95_ms: a full-screen
//                              change until the peer's newest picture shows it;
//                              fps: decoded frames a second while changing
//   RemoteControlFlow/raw      grab_p50_ms: one XShmGetImage of the same
//                              1920x1080 screen, the capture's floor, measured
//                              in the same run
//
// scripts/bench runs it on two cores (HELMORA_BENCH_CPUS); the peer decodes
// on the same cores.
//
//   build/app/rc/rc_flow_benchmark

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include "bench/measure.h"
#include "bench/process.h"
#include "common/application/session_id.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/child_process.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "osapi/privacy_permissions.h"
#include "osapi/system_root.h"
#include "peer/technician_peer.h"
#include "qtplatform/qt_core_platform.h"
#include "xvfb/x_client.h"
#include "xvfb/x_server.h"

// Last: Xlib's macros (Success, None) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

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

        service_->addObserver(&side_);
        service_->startServer();
        if (!runUntil([&] { return side_.listening; }))
            throw std::runtime_error("the service side does not listen");
        process_ = std::make_unique<fixtures::ChildProcess>(
            std::vector<std::string>{(macos / "HelmoraRemoteControl").string(), "-InstallationId", "bench",
                                     "-ApplicationType", "1"},
            root / "rc-output.txt", macos);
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

    // Whether the peer's newest picture shows `rgb` in the middle.
    bool peerShows(std::uint32_t rgb) const
    {
        const auto frames = peer.frames();
        if (frames.empty())
            return false;
        const auto picture = peer.lastPicture(frames.back().track);
        if (!picture || picture->width == 0)
            return false;
        const auto pixel = picture->at(picture->width / 2, picture->height / 2);
        const auto near = [](int a, int b) { return std::abs(a - b) <= 24; };
        return near(pixel.red, (rgb >> 16) & 0xff) && near(pixel.green, (rgb >> 8) & 0xff) &&
               near(pixel.blue, rgb & 0xff);
    }

    fixtures::PrivateXvfb xserver{kWidth, kHeight};
    fixtures::ScopedEnv display{"DISPLAY", xserver.display()};
    fixtures::XClient client{xserver.display()};
    peer::TechnicianPeer peer;

private:
    template <class Message>
    void send(Message const& message)
    {
        service_->send(common::ApplicationType::RemoteControl, ipc::IpcMessage(message).ToString());
    }
    bool runUntil(std::function<bool()> const& done) { return fixtures::runTasksUntil(*scheduler_, done, 30s); }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    std::shared_ptr<common::TaskScheduler> scheduler_ =
        common::TaskScheduler::create(10ms, common::SessionId(), common::ILogger::create("TaskScheduler"));
    std::unique_ptr<QtCorePlatform> platform_ = createQtCorePlatform(scheduler_.get(), nullptr);
    std::unique_ptr<interprocess::IIpcController> service_ =
        interprocess::createIpcController(*platform_, "Attended", "bench", scheduler_->getTaskQueue("IpcController"));
    ServiceSide side_;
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

void RemoteControlFlow_project(benchmark::State& state)
{
    auto& s = session();
    std::vector<double> latencies;
    std::uint32_t colour = 0x102030;
    const auto framesBefore = s.peer.frameCount();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        colour = (colour * 1103515245u + 12345u) & 0xffffff;
        const auto drawn = std::chrono::steady_clock::now();
        s.client.fill(colour, 0, 0, kWidth, kHeight);
        while (!s.peerShows(colour)) {
            if (std::chrono::steady_clock::now() - drawn > 10s) {
                state.SkipWithError("the peer never showed the change");
                return;
            }
            std::this_thread::sleep_for(500us);
        }
        latencies.push_back(bench::toMilliseconds(std::chrono::steady_clock::now() - drawn));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bench::report(state, "latency_p50_ms", bench::percentile(latencies, 0.5));
    bench::report(state, "latency_p95_ms", bench::percentile(latencies, 0.95));
    bench::report(state, "fps", static_cast<double>(s.peer.frameCount() - framesBefore) / seconds);
}
BENCHMARK(RemoteControlFlow_project)->Name("RemoteControlFlow/project")->Iterations(60)->UseRealTime();

void RemoteControlFlow_raw(benchmark::State& state)
{
    auto& s = session();
    ::Display* connection = XOpenDisplay(s.xserver.display().c_str());
    const int screen = DefaultScreen(connection);
    XShmSegmentInfo segment{};
    XImage* image = XShmCreateImage(connection, DefaultVisual(connection, screen), DefaultDepth(connection, screen),
                                    ZPixmap, nullptr, &segment, kWidth, kHeight);
    segment.shmid = shmget(IPC_PRIVATE, image->bytes_per_line * image->height, IPC_CREAT | 0600);
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    XShmAttach(connection, &segment);
    std::vector<double> grabs;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(XShmGetImage(connection, DefaultRootWindow(connection), image, 0, 0, AllPlanes));
        grabs.push_back(bench::toMilliseconds(std::chrono::steady_clock::now() - begin));
    }
    XShmDetach(connection, &segment);
    XDestroyImage(image);
    shmdt(segment.shmaddr);
    shmctl(segment.shmid, IPC_RMID, nullptr);
    XCloseDisplay(connection);
    bench::report(state, "grab_p50_ms", bench::percentile(grabs, 0.5));
}
BENCHMARK(RemoteControlFlow_raw)->Name("RemoteControlFlow/raw")->Iterations(200)->UseRealTime();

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
