// A whole attended session on a still screen, every program real: the
// attended service joins the local backend's session by PIN in a temporary
// system root; the launchd stand-in's job runner starts the session window and
// the remote-control process as the console user on an X server of
// 1920x1080; the service starts its logger. The technician picks up and asks
// for remote control, the customer's prompt accepts by itself (which locks
// the screen, as it does), the technician's peer connects and sees the
// screen, and its console answers the keep-alive pings. Then nothing changes
// for HELMORA_BENCH_IDLE_SECONDS (default 10).
//
//   WholeSessionStill/project  for each process of the session (service,
//                              logger, window, remote_control, crash_handlers:
//                              the crash handlers the processes started, and
//                              xserver) <process>_cpu_pct, <process>_wakeups_per_s
//                              and <process>_rss_mib; total_cpu_pct and
//                              total_rss_mib over all of them
//
// scripts/bench runs it on two cores (HELMORA_BENCH_CPUS) with the others.
//
//   build/app/ui/ui_session_benchmark

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "backend-session/applet_messages.h"
#include "backend-session/session_backend.h"
#include "backend-session/technician_messages.h"
#include "backend/server.h"
#include "bench/measure.h"
#include "bench/process.h"
#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "launchd/runner_files.h"
#include "osapi/privacy_permissions.h"
#include "osapi/system_root.h"
#include "peer/console_keep_alive.h"
#include "peer/technician_peer.h"
#include "service-runtime/params/json_params.h"
#include "session_root.h"
#include "shared_pki.h"
#include "xvfb/x_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives `path` and everything under it to `user`, as if that user had made it.
void giveTo(fs::path const& path, osapi::ConsoleUser const& user)
{
    [[maybe_unused]] int const changed = ::lchown(path.c_str(), user.uid, user.gid);
    if (fs::is_directory(fs::symlink_status(path)))
        for (auto const& entry : fs::recursive_directory_iterator(path))
            [[maybe_unused]] int const inside = ::lchown(entry.path().c_str(), user.uid, user.gid);
}

// The processes whose program lies in `folder`, by the program's file name.
std::multimap<std::string, pid_t> programsIn(fs::path const& folder)
{
    std::multimap<std::string, pid_t> found;
    std::error_code error;
    for (auto const& entry : fs::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The program's file; a process started by a relative path (the
        // service starts its logger from the bundle's folder) is found by
        // that path from its working folder when its file cannot be read.
        fs::path program = fs::read_symlink(entry.path() / "exe", error);
        if (error) {
            std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
            std::string first;
            std::getline(cmdline, first, '\0');
            program = first;
            if (program.is_relative())
                program = (fs::read_symlink(entry.path() / "cwd", error) / program).lexically_normal();
        }
        if (program.parent_path() == folder)
            found.emplace(program.filename().string(), static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

class WholeSession {
public:
    WholeSession()
    {
        // The bundle, where the console user can reach every program it runs.
        const auto prepared = uitest::prepareSessionRoot(
            root.path(), LOGIN_LIBRARY_PATH,
            {{SERVICE_PATH, macos / "HelmoraRemoteSupport"},
             {SESSION_WINDOW_PATH, macos / "HelmoraRemoteSupportUi"},
             {REMOTE_CONTROL_PATH, macos / "HelmoraRemoteControl"},
             {LOGGER_PROCESS_PATH, macos / "HelmoraRemoteSupportLoggerProcess"},
             {CRASHPAD_HANDLER_PATH, macos / "crashpad_handler"},
             {LIBHELMORA_PATH, macos / fs::path(LIBHELMORA_PATH).filename()},
             {MEDIA_LIBRARY_PATH, macos / fs::path(MEDIA_LIBRARY_PATH).filename()},
             {fs::path(SESSION_WINDOW_PATH).parent_path() / "messages.bin", bundle / "Contents/Resources/messages.bin"}});
        const auto& user = prepared.user;
        const auto& home = prepared.home;
        fs::copy_file(PLAIN_PICTURE_PATH, bundle / "Contents/Resources/transparent.png");
        // What the desktop answers: both permissions granted.
        const auto permissions = osapi::systemPath(osapi::kPrivacyPermissionOverrideFile);
        fs::create_directories(permissions.parent_path());
        fixtures::writeFile(permissions, R"({"screenRecording": true, "accessibility": true})");
        fs::permissions(permissions, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::others_read);
        // The console user's own: its home, and the working folder an
        // agent-started program of that user would own.
        giveTo(home, user.account);
        giveTo(work, user.account);

        if (!sharedPki() || !server.start())
            throw std::runtime_error("the local backend does not run");
        start();
    }

    ~WholeSession()
    {
        if (service_) {
            session.sendEvent(backend::technician::ended(backend::technician::EndReason::TechnicianEnded));
            service_->wait(60s);
        }
        // A job runner left behind is told to stop its jobs.
        const auto files = launchd::runnerFiles();
        if (const pid_t pid = launchd::runningRunnerPid(files); pid > 0)
            ::kill(pid, SIGTERM);
        fixtures::eventually([&] { return launchd::runningRunnerPid(files) == 0; }, 30s);
    }

    // The processes of the session by role, the X server's included.
    std::multimap<std::string, pid_t> processes() const
    {
        static const std::map<std::string, std::string> roles = {
            {"HelmoraRemoteSupport", "service"},
            {"HelmoraRemoteSupportLoggerProcess", "logger"},
            {"HelmoraRemoteSupportUi", "window"},
            {"HelmoraRemoteControl", "remote_control"},
            {"crashpad_handler", "crash_handlers"},
        };
        std::multimap<std::string, pid_t> byRole;
        for (auto const& [program, pid] : programsIn(macos))
            if (const auto role = roles.find(program); role != roles.end())
                byRole.emplace(role->second, pid);
        byRole.emplace("xserver", xserver.pid());
        return byRole;
    }

private:
    bool backendGot(std::string const& name, std::chrono::milliseconds timeout = 60s)
    {
        return session.messages().waitFor(backend::named(name), timeout).has_value();
    }

    void start()
    {
        // launchd's first start registers the program and ends (launchctl only records there).
        std::string installationId;
        {
            fixtures::ScopedEnv launchctl{"HELMORA_LAUNCHCTL", LAUNCHCTL_RECORDER_PATH};
            fixtures::ScopedEnv record{"HELMORA_LAUNCHCTL_RECORD", (root / "launchctl.record").string()};
            if (launch({"-CompanyId", "acme"}, "registration")->wait(30s).value_or(-1) != 0)
                throw std::runtime_error("the program did not register");
            installationId = common::JsonFileParams(work / "mandatory.json", common::IParams::AccessLevel::ReadOnly)
                                 .getValue("InstallationId", {});
        }
        // The second joins the session; its agents are run by the launchd stand-in.
        service_ = launch({"-RegisteredProcess", "-InstallationId", installationId, "-PinCode", session.pinCode(),
                           "-WebsiteUrl", session.websiteUrl()},
                          "service");
        if (!backendGot("ConnectToSession"))
            throw std::runtime_error("the service did not join the session");
        if (!fixtures::eventually([&] { return processes().count("window") && processes().count("remote_control"); },
                                  60s))
            throw std::runtime_error("the session window and remote control were not started");

        // The technician picks up and asks for remote control; the prompt
        // accepts by itself.
        session.sendEvent(backend::technician::pickedUp("Ann"));
        session.send(backend::technician::remoteControlPermissionRequest(std::string("Ann")));
        if (!backendGot("RemoteControlPermission", 90s))
            throw std::runtime_error("remote control was not allowed");
        session.send(backend::technician::mediaMessage(peer.offer()));
        if (!backendGot("MediaAnswer") || !peer.waitConnected(30s) || !peer.waitForFrames(1, 30s))
            throw std::runtime_error("the technician does not see the screen");
    }

    std::unique_ptr<fixtures::ChildProcess> launch(std::vector<std::string> tokens, std::string const& output)
    {
        tokens.insert(tokens.begin(), (macos / "HelmoraRemoteSupport").string());
        return std::make_unique<fixtures::ChildProcess>(tokens, root / output);
    }

    fixtures::PrivateXvfb xserver{1920, 1080};
    fixtures::ScopedEnv display{"DISPLAY", xserver.display()};
    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxy;
    fixtures::ScopedEnv extraCa{"HELMORA_EXTRA_CA_FILE", sharedPki() ? sharedPki()->caFile.string() : ""};
    fixtures::ScopedEnv launchctl{"HELMORA_LAUNCHCTL", LAUNCHCTL_PATH};
    fixtures::ScopedEnv exitTimeout{"HELMORA_LAUNCHD_EXIT_TIMEOUT_MS", "10000"};
    const fs::path work = root / "Applications";
    const fs::path bundle = work / "Helmora.app";
    const fs::path macos = bundle / "Contents/MacOS";

    backend::Server server{{.tls = sharedPki() ? std::optional(sharedPki()->server) : std::nullopt}};
    backend::SessionBackend session{server, {.pinCode = "PIN-5T8R2V"}};
    peer::TechnicianPeer peer;
    peer::ConsoleKeepAlive console{peer};
    std::unique_ptr<fixtures::ChildProcess> service_;
};

void WholeSessionStill_project(benchmark::State& state)
{
    std::unique_ptr<WholeSession> session;
    try {
        session = std::make_unique<WholeSession>();
    } catch (std::exception const& error) {
        state.SkipWithError(error.what());
        return;
    }
    const char* configured = std::getenv("HELMORA_BENCH_IDLE_SECONDS");
    const auto still = std::chrono::duration<double>(configured ? std::atof(configured) : 10.0);
    // What the start and the first pictures left on their way settles first.
    std::this_thread::sleep_for(2s);
    const auto processes = session->processes();
    struct Use {
        std::chrono::nanoseconds cpu{};
        long wakeups = 0;
        double rssMiB = 0;
    };
    const auto measure = [&] {
        std::map<std::string, Use> uses;
        for (auto const& [role, pid] : processes) {
            auto& use = uses[role];
            use.cpu += bench::processCpu(pid);
            use.wakeups += bench::processWakeups(pid);
            use.rssMiB += bench::residentMiB(pid);
        }
        return uses;
    };
    for (auto _ : state) {
        const auto before = measure();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(still);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto after = measure();
        double totalCpu = 0, totalRss = 0;
        for (auto const& [role, use] : after) {
            const auto& was = before.at(role);
            const double cpuPct = 100.0 * std::chrono::duration<double>(use.cpu - was.cpu).count() / seconds;
            bench::report(state, role + "_cpu_pct", cpuPct);
            bench::report(state, role + "_wakeups_per_s", static_cast<double>(use.wakeups - was.wakeups) / seconds);
            bench::report(state, role + "_rss_mib", use.rssMiB);
            totalCpu += cpuPct;
            totalRss += use.rssMiB;
        }
        bench::report(state, "total_cpu_pct", totalCpu);
        bench::report(state, "total_rss_mib", totalRss);
    }
}
BENCHMARK(WholeSessionStill_project)->Name("WholeSessionStill/project")->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    bench::prepareProcess("ui_session_benchmark");
    return bench::runBenchmarks(argc, argv);
}
