#pragma once
// The agent as its installer leaves it and launchd runs it: the signed bundle
// in a temporary system root (agent_bundle.h) with the agent's program
// "BrivantRemoteSupportUnattendedDaemon", the installer's start with
// "-regsvc" and the backend's settings, which registers the daemon with the
// launchd stand-in and ends, and the stand-in's job runner, which starts the
// daemon as root and its companions' launch agents as the console user on
// an X server of the test's own. The agent backend serves the agent's link
// over TLS verified with the test CA.
//
// The agent is a root daemon: without root the tests are skipped.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_bundle.h"
#include "archive_fixtures.h"
#include "backend-agent/agent_backend.h"
#include "backend-agent/agent_link.h"
#include "backend/server.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "fixtures/child_process.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "launchd/job.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "launchd/runner_files.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/params/computer_params.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/params.h"
#include "service-runtime/safestore/safe_store.h"
#include "shared_pki.h"
#include "xvfb/x_server.h"

namespace agenttest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr const char* kDaemonCompany = "123456";
inline constexpr const char* kDaemonCompanyToken = "company-daemon-1";
inline constexpr const char* kDaemonDeviceToken = "device-daemon-1";
inline const std::string kDaemonLabel = "com.brivant.remotesupport.daemon.123456";
inline const std::string kMenuBarLabel = "com.brivant.remotesupport.agent.UnattendedUi.123456";
inline const std::string kRemoteControlLabel = "com.brivant.remotesupport.agent.RemoteControl.123456";

inline bool holds(std::string const& text, std::string const& part)
{
    return text.find(part) != std::string::npos;
}

// One loaded job as the job runner lists it.
struct RunnerJob {
    std::string target; // "<domain>/<label>"
    pid_t pid = 0;      // 0 when not running
    std::string state;
    int starts = 0;
};

// A process of the agent's machine under a role of its own, on the real
// interprocess transport, connected to the agent's server.
class AgentPeer final : public interprocess::IIpcControllerClient {
public:
    AgentPeer(QtCorePlatform const& platform, common::ITaskScheduler& scheduler, std::string const& role,
              std::string const& installationId)
        : controller_(interprocess::createIpcController(platform, role, installationId,
                                                        scheduler.getTaskQueue("Peer" + role)))
    {
        controller_->addObserver(this);
        controller_->connectToService("Unattended");
    }
    ~AgentPeer() override
    {
        controller_->removeObserver(this);
        controller_->disconnectAndStop();
    }
    void onIpcClientConnected(std::string const&) override { connected = true; }
    void onIpcClientDisconnected(std::string const&) override
    {
        connected = false;
        ++disconnections;
    }
    void onIpcClientMessageReceived(common::ApplicationType const&, std::string const& json) override
    {
        received.push_back(json);
    }
    void send(interprocess::ipcmessages::IpcMessage const& message)
    {
        controller_->send(common::ApplicationType::Unattended, message.ToString());
    }

    bool connected = false;
    int disconnections = 0;
    std::vector<std::string> received;

private:
    std::unique_ptr<interprocess::IIpcController> controller_;
};

class AgentDaemonTest : public ::testing::Test {
protected:
    AgentDaemonTest()
    {
        fixtures::copyProgram(AGENT_DAEMON_PATH, bundle.daemon);
        // What the job runner starts and what the console user's processes
        // call (the menu-bar process removes its own job) must be reachable
        // by every user, outside the build folder.
        fixtures::copyProgram(LAUNCHCTL_PATH, launchctl);
        fixtures::copyProgram(fs::path(LAUNCHCTL_PATH).parent_path() / "launchd-runner",
                              launchctl.parent_path() / "launchd-runner");
    }

    ~AgentDaemonTest() override
    {
        platform.reset();
        // The daemon shrugs off the runner's SIGTERM (the runner would kill it
        // only after its time-out): it goes first, then the runner with the
        // companions.
        if (const pid_t daemon = daemonPid(); daemon > 0)
            ::kill(daemon, SIGKILL);
        const auto files = launchd::runnerFiles();
        if (const pid_t pid = launchd::runningRunnerPid(files); pid > 0)
            ::kill(pid, SIGTERM);
        fixtures::eventually([&] { return launchd::runningRunnerPid(files) == 0; }, 60s);
    }

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the agent is a root daemon: the job runner must run as root to start it";
        ASSERT_NE(sharedPki(), nullptr);
        ASSERT_TRUE(server.start());
        agent = std::make_unique<backend::AgentBackend>(server);
        agent->addCompanyToken(kDaemonCompanyToken, kDaemonDeviceToken);
        agent->scriptLink({.heartbeatPeriod = 1s});
        // The network checker's probes stay on this machine.
        checkerProbes.emplace_back("HELMORA_NETWORK_CHECK_ZSCALER_URL", agent->baseUrl() + "/zscaler-check");
        checkerProbes.emplace_back("HELMORA_NETWORK_CHECK_MONITORING_URL_PRODUCTION", agent->baseUrl() + "/monitoring");
        checkerProbes.emplace_back("HELMORA_NETWORK_CHECK_MONITORING_URL_DEVELOPMENT", agent->baseUrl() + "/monitoring");
    }

    // The installer's start: "-regsvc" with the backend's settings and
    // `extra`; the daemon registers itself and this start ends. Its exit code.
    int install(std::vector<std::string> const& extra = {}) { return install(bundle.daemon, extra); }
    int install(fs::path const& daemon, std::vector<std::string> const& extra)
    {
        std::vector<std::string> tokens = {daemon.string(),
                                           "-regsvc",
                                           "-CompanyToken",
                                           kDaemonCompanyToken,
                                           "-WebsiteUrl",
                                           agent->connectionUrl(true),
                                           "-HeartbeatPeriodInMs",
                                           "2000",
                                           "-HeartbeatTimeoutInMs",
                                           "30000"};
        if (noUpdate)
            tokens.insert(tokens.end(), {"-NoUpdate", "1"});
        tokens.insert(tokens.end(), extra.begin(), extra.end());
        fixtures::ChildProcess installer(tokens, root / "installer.out");
        const auto status = installer.wait(180s);
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

    // The jobs the runner holds loaded, by target.
    std::map<std::string, RunnerJob> jobs() const
    {
        std::map<std::string, RunnerJob> loaded;
        const auto files = launchd::runnerFiles();
        if (launchd::runningRunnerPid(files) == 0 || !fs::exists(files.jobs))
            return loaded;
        std::istringstream lines(fixtures::readFile(files.jobs));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            RunnerJob job;
            std::string pid;
            std::getline(fields, job.target, '\t');
            std::getline(fields, pid, '\t');
            std::getline(fields, job.state, '\t');
            fields >> job.starts;
            job.pid = pid == "-" ? 0 : std::atoi(pid.c_str());
            loaded[job.target] = job;
        }
        return loaded;
    }
    std::optional<RunnerJob> job(std::string const& target) const
    {
        const auto loaded = jobs();
        const auto found = loaded.find(target);
        return found == loaded.end() ? std::nullopt : std::optional(found->second);
    }
    // The running process of a job; 0 when none.
    pid_t runningPid(std::string const& target) const
    {
        const auto found = job(target);
        return found && found->state == "running" ? found->pid : 0;
    }
    pid_t daemonPid() const { return runningPid("system/" + kDaemonLabel); }
    std::string consoleDomain() const { return "gui/" + std::to_string(bundle.prepared.console.account.uid); }

    // The job file the agent wrote for a launch agent.
    launchd::JobSpec agentJobFile(std::string const& label) const
    {
        const auto read = launchd::readJobFile(root / "Library/LaunchAgents" / (label + ".plist"));
        EXPECT_EQ(read.code, 0) << read.message;
        return read.job;
    }

    // The owner of a running process.
    static uid_t ownerOf(pid_t pid)
    {
        struct stat status {};
        return ::stat(("/proc/" + std::to_string(pid)).c_str(), &status) == 0 ? status.st_uid : uid_t(-1);
    }

    // A log file of the agent's folder, empty while there is none.
    std::string logOf(std::string const& program) const
    {
        const auto file = bundle.installRoot / "appdata" / (program + ".log");
        return fs::exists(file) ? fixtures::readFile(file) : std::string();
    }
    std::string daemonLog() const { return logOf("BrivantRemoteSupportUnattendedDaemon"); }
    std::string menuBarLog() const { return logOf("BrivantRemoteSupportUnattended"); }
    // Whether the menu-bar process connects to the agent within a minute.
    bool menuBarConnected() const
    {
        return fixtures::eventually([&] { return holds(menuBarLog(), "IPC Connected: 'Unattended'"); }, 60s);
    }

    // The link's `index`th connection once it is there.
    // Whether `link` carries two more heartbeats than it has now within a
    // minute: the agent runs on and keeps its link alive.
    static bool twoMoreHeartbeats(backend::AgentLink& link)
    {
        const auto heartbeats = [&] {
            std::size_t n = 0;
            for (auto const& frame : link.frames().all())
                n += frame.type == "Heartbeat" ? 1 : 0;
            return n;
        };
        const auto seen = heartbeats();
        return fixtures::eventually([&] { return heartbeats() >= seen + 2; }, 60s);
    }

    std::shared_ptr<backend::AgentLink> link(std::size_t index, std::chrono::milliseconds timeout = 60s)
    {
        return agent->waitForLink(index, timeout);
    }

    // The installer's start and the daemon's link: the daemon running as
    // root under the job runner, its first connection accepted.
    std::shared_ptr<backend::AgentLink> installAndConnect(std::vector<std::string> const& extra = {})
    {
        EXPECT_EQ(install(extra), 0) << fixtures::readFile(root / "installer.out") << daemonLog();
        EXPECT_TRUE(fixtures::eventually([&] { return daemonPid() > 0; }, 60s)) << daemonLog();
        return link(0);
    }

    // The agent's installation id, once its first start has made one.
    std::string installationId() const
    {
        return common::JsonFileParams(bundle.installRoot / "mandatory.json", common::IParams::AccessLevel::ReadOnly)
            .getValue("InstallationId", {});
    }

    // The agent's safe store as the agent reads it: "Encrypted" of its
    // parameter files, keyed by this machine's "HostId" and the "Salt" the
    // installer gave.
    std::unique_ptr<common::Params> agentParameters() const
    {
        auto params = std::make_unique<common::Params>();
        params->addLayer(std::make_unique<common::JsonFileParams>(bundle.installRoot / "mandatory.json",
                                                                  common::IParams::AccessLevel::ReadOnly),
                         0, false);
        params->addLayer(std::make_unique<common::ComputerParams>(), 1, false);
        params->addLayer(std::make_unique<common::JsonFileParams>(bundle.installRoot / "unattended.json",
                                                                  common::IParams::AccessLevel::ReadOnly),
                         2, false);
        return params;
    }
    static std::unique_ptr<common::ISafeStore> safeStoreOver(common::IParams& params)
    {
        return common::ISafeStore::create(params, bytes(common::ComputerParams().getValue("HostId", {})),
                                          bytes(kDaemonSalt));
    }
    // The "-Encrypted" value of a safe store that holds `values`.
    static std::string encryptedStore(std::map<std::string, std::string> const& values)
    {
        common::Params layer;
        layer.addLayer(std::make_unique<common::WritableInMemoryParams>(), 0, false);
        auto store = safeStoreOver(layer);
        for (auto const& [key, value] : values)
            store->setValue(key, value, false);
        return layer.getValue("Encrypted", {});
    }
    static std::vector<unsigned char> bytes(std::string const& text) { return {text.begin(), text.end()}; }
    static constexpr const char* kDaemonSalt = "salt-of-the-daemon";

    // The daemon installed with its updates on and, once it has linked,
    // ordered over its link to update to `version` (offerUpdate). The pid of
    // the daemon that got the order; 0, with a failure, when none did.
    pid_t orderUpdateOverTheLink(std::string const& version)
    {
        const auto order = offerUpdate(version);
        if (order.empty())
            return 0;
        noUpdate = false;
        const auto first = installAndConnect();
        if (!first || !first->frames().waitFor(backend::frameTypeIs("Heartbeat"), 60s)) {
            ADD_FAILURE() << "no link to order the update over\n" << daemonLog();
            return 0;
        }
        const pid_t daemon = daemonPid();
        first->sendCommand(order);
        return daemon;
    }

    // A new version the agent backend serves: this bundle with the file
    // "Contents/version" saying `version`, signed as the build signs its
    // programs. The backend's command that orders it, or empty (with a
    // failure) when it could not be signed.
    std::string offerUpdate(std::string const& version)
    {
        const auto tree = root / ("new-version-" + version);
        const auto newBundle = tree / "BrivantRemoteSupportUnattended.app";
        fs::create_directories(tree);
        fs::copy(bundle.bundle, newBundle, fs::copy_options::recursive);
        fixtures::copyProgram(AGENT_DAEMON_PATH, newBundle / "Contents/MacOS/BrivantRemoteSupportUnattendedDaemon");
        fixtures::writeFile(newBundle / "Contents/version", version + "\n");
        fixtures::ChildProcess signing({CODESIGN_TOOL_PATH, "sign", BUILD_SIGNING_CERTIFICATE, BUILD_SIGNING_KEY,
                                        newBundle.string()},
                                       root / "codesign.out");
        const auto signedStatus = signing.wait(60s);
        if (!signedStatus || !WIFEXITED(*signedStatus) || WEXITSTATUS(*signedStatus) != 0) {
            ADD_FAILURE() << fixtures::readFile(root / "codesign.out");
            return {};
        }
        const auto archiveFile = tree / "update.zip";
        archive::fixtures::writeZip(archiveFile,
                                    archive::fixtures::entriesOf(tree, "BrivantRemoteSupportUnattended.app"));
        const auto name = "BrivantRemoteSupportUnattended-" + version + ".zip";
        agent->addArchive(name, fixtures::readFile(archiveFile));
        return R"({"Type":"UpdateYourself","DownloadUrl":")" + agent->archiveUrl(name) + R"(","NewVersion":")" +
               version + R"(","forced":true})";
    }

    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = 60s)
    {
        return fixtures::runTasksUntil(*scheduler, done, timeout);
    }

    // The installer's start turns the agent's updates off ("NoUpdate").
    bool noUpdate = true;
    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    AgentBundle bundle{root.path(), kDaemonCompany};
    const fs::path launchctl = root / "usr/bin/launchctl";
    // Every process the job runner starts inherits what the runner was
    // started with: the first launchctl call, from the installer's start.
    fixtures::ScopedEnv launchctlEnv{"HELMORA_LAUNCHCTL", launchctl.string()};
    fixtures::NoProxyEnv noProxies;
    fixtures::ScopedEnv extraCa{"HELMORA_EXTRA_CA_FILE", sharedPki() ? sharedPki()->caFile.string() : ""};
    fixtures::ScopedEnv loggerTimings{"HELMORA_LOGGER_TIMINGS", "batch=500,flushDeadline=3000,updaterWaitAtFlush=100"};
    fixtures::PrivateXvfb xserver{800, 600};
    fixtures::ScopedEnv displayEnv{"DISPLAY", xserver.display()};
    backend::Server server{{.tls = sharedPki() ? std::optional(sharedPki()->server) : std::nullopt}};
    std::unique_ptr<backend::AgentBackend> agent;
    std::list<fixtures::ScopedEnv> checkerProbes;
    // The test's own side of the interprocess transport.
    std::shared_ptr<common::TaskScheduler> scheduler =
        common::TaskScheduler::create(10ms, common::SessionId(), common::ILogger::create("TaskScheduler"), {});
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
};

} // namespace agenttest
