// The interprocess transport against a raw AF_UNIX echo
// (unix_echo_reference.cpp): a JSON text goes to an echo endpoint in another
// process and comes back.
//
//   build/lib/interprocess/transport_benchmark   (scripts/bench runs it with the others)
//
// Transport/<size>/project: both ends are endpoints as a role makes them
// (interprocess::createIpcController on the network platform), the echo in a
// child process (this program, started with --echo-endpoint). Their
// notifications run where the transport hands them over, on a queue that runs
// each task at once: what the owner's main loop adds is the main-loop
// benchmark's figure. The text travels as UTF-16, twice the bytes of the
// reference's.
//
// Counters: round_trip_us, the wall time of one round trip; cpu_us, the CPU
// both processes spent on it.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "bench/measure.h"
#include "bench/process.h"
#include "common/application/session_id.h"
#include "common/taskscheduler/taskscheduler.h"
#include "echo_payload.h"
#include "inline_task_queue.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "qtplatform/qt_core_platform.h"

extern char** environ;

namespace transportbench {

std::string jsonOfSize(std::size_t bytes)
{
    std::string json = R"({"type":"Benchmark","items":[)";
    for (int id = 0; json.size() + 64 < bytes; ++id)
        json += (id ? "," : "") + std::string(R"({"id":)") + std::to_string(id) + R"(,"name":"item )" +
                std::to_string(id) + R"(","visible":true})";
    json += R"(],"pad":")";
    json += std::string(bytes - json.size() - 2, 'x');
    json += "\"}";
    return json;
}

} // namespace transportbench

namespace {

using namespace std::chrono_literals;
using common::ApplicationType;

// An endpoint with its scheduler and platform, as a role holds them.
struct Endpoint {
    explicit Endpoint(std::string const& name)
        : scheduler(common::TaskScheduler::create(10ms, common::SessionId(), common::ILogger::create("TaskScheduler"))),
          platform(createQtCorePlatform(scheduler.get(), nullptr)),
          controller(interprocess::createIpcController(*platform, name, transportbench::kInstallation,
                                                       std::make_unique<InlineTaskQueue>()))
    {
    }
    ~Endpoint()
    {
        controller.reset();
        platform.reset();
    }

    std::shared_ptr<common::TaskScheduler> scheduler;
    std::unique_ptr<QtCorePlatform> platform;
    std::unique_ptr<interprocess::IIpcController> controller;
};

// The child: sends back every message it gets, until its standard input closes.
int runEchoEndpoint()
{
    bench::prepareProcess("transport_echo");
    Endpoint endpoint("Attended");
    struct Echo : interprocess::IIpcControllerClient {
        interprocess::IIpcController* controller = nullptr;
        void onIpcClientMessageReceived(ApplicationType const& from, std::string const& json) override
        {
            controller->send(from, json);
        }
    } echo;
    echo.controller = endpoint.controller.get();
    endpoint.controller->addObserver(&echo);
    endpoint.controller->startServer();
    std::thread watcher([&] {
        char ignored;
        while (::read(STDIN_FILENO, &ignored, 1) > 0) {
        }
        endpoint.scheduler->quit(0);
    });
    endpoint.scheduler->run({});
    watcher.join();
    endpoint.controller->removeObserver(&echo);
    return 0;
}

// The benchmark's side: the window endpoint "AttendedUi" and the echo process.
class Client : public interprocess::IIpcControllerClient {
public:
    Client()
    {
        int input[2];
        if (::pipe(input) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        std::string const self = std::filesystem::read_symlink("/proc/self/exe").string();
        char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--echo-endpoint"), nullptr};
        if (::posix_spawn(&echo_, self.c_str(), &actions, nullptr, argv, environ) != 0)
            echo_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        echoInput_ = input[1];

        endpoint_.controller->addObserver(this);
        // The echo listens once it is up.
        for (auto until = std::chrono::steady_clock::now() + 20s; !connected() && std::chrono::steady_clock::now() < until;) {
            endpoint_.controller->connectToService("Attended");
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, 100ms, [this] { return connected_ || attemptFailed_; });
            attemptFailed_ = false;
        }
    }
    ~Client()
    {
        endpoint_.controller->removeObserver(this);
        ::close(echoInput_);
        if (echo_ <= 0)
            return;
        // The echo ends when its input closes; one that does not within the
        // bound is ended, so that the run always finishes.
        for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
            if (::waitpid(echo_, nullptr, WNOHANG) == echo_)
                return;
            std::this_thread::sleep_for(10ms);
        }
        std::fprintf(stderr, "transport_benchmark: the echo endpoint did not end; killing it\n");
        ::kill(echo_, SIGKILL);
        ::waitpid(echo_, nullptr, 0);
    }

    bool connected()
    {
        std::lock_guard lock(mutex_);
        return connected_;
    }
    pid_t echoProcess() const { return echo_; }

    // Sends `json` and waits for it to come back; false after 10 s.
    bool roundTrip(std::string const& json)
    {
        {
            std::lock_guard lock(mutex_);
            reply_.reset();
        }
        endpoint_.controller->send(ApplicationType::Attended, json);
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return reply_.has_value(); });
    }
    std::string reply()
    {
        std::lock_guard lock(mutex_);
        return reply_.value_or("");
    }

    void onIpcClientConnected(std::string const&) override { change([this] { connected_ = true; }); }
    void onIpcClientDisconnected(std::string const&) override
    {
        change([this] { connected_ = false, attemptFailed_ = true; });
    }
    void onIpcClientMessageReceived(ApplicationType const&, std::string const& json) override
    {
        change([&] { reply_ = json; });
    }

private:
    template <class Change>
    void change(Change&& apply)
    {
        {
            std::lock_guard lock(mutex_);
            apply();
        }
        changed_.notify_all();
    }

    pid_t echo_ = -1;
    int echoInput_ = -1;
    Endpoint endpoint_{"AttendedUi"};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_ = false;
    bool attemptFailed_ = false;
    std::optional<std::string> reply_;
};

std::unique_ptr<Client> client;

void TransportProject(benchmark::State& state, std::size_t bytes)
{
    if (!client)
        client = std::make_unique<Client>();
    if (!client->connected()) {
        state.SkipWithError("the echo endpoint did not answer");
        return;
    }
    std::string const json = transportbench::jsonOfSize(bytes);
    if (!client->roundTrip(json) || client->reply() != json) {
        state.SkipWithError("the echo differs");
        return;
    }
    auto const cpuBefore = bench::processCpu() + bench::processCpu(client->echoProcess());
    auto const start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!client->roundTrip(json)) {
            state.SkipWithError("no echo within 10 s");
            break;
        }
    }
    auto const wall = std::chrono::steady_clock::now() - start;
    auto const cpu = bench::processCpu() + bench::processCpu(client->echoProcess()) - cpuBefore;
    auto const rounds = static_cast<double>(state.iterations());
    bench::report(state, "round_trip_us", bench::toMicroseconds(wall) / rounds);
    bench::report(state, "cpu_us", bench::toMicroseconds(cpu) / rounds);
}

} // namespace

BENCHMARK_CAPTURE(TransportProject, 100B, 100)->Name("Transport/100B/project")->UseRealTime();
BENCHMARK_CAPTURE(TransportProject, 1MB, 1 << 20)->Name("Transport/1MB/project")->UseRealTime();

int main(int argc, char** argv)
{
    // Both processes place their sockets under one private root.
    std::filesystem::path ownRoot;
    if (!std::getenv("HELMORA_ROOT")) {
        ownRoot = std::filesystem::temp_directory_path() / ("helmora-transport-" + std::to_string(::getpid()));
        std::filesystem::create_directories(ownRoot / "var/tmp");
        ::setenv("HELMORA_ROOT", ownRoot.c_str(), 1);
    }
    if (argc > 1 && std::string(argv[1]) == "--echo-endpoint")
        return runEchoEndpoint();

    bench::prepareProcess("transport_benchmark");
    int const code = bench::runBenchmarks(argc, argv);
    client.reset();
    std::error_code ignored;
    if (!ownRoot.empty())
        std::filesystem::remove_all(ownRoot, ignored);
    return code;
}
