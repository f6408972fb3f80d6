// A hosted session end to end, in a temporary root: the session's
// parameters downloaded from the local backend over TLS (through the applet
// controller and cache, the real downloader trying again after errors), the
// real attended service built over them joining the session of the
// backend's session side, a remote-control process that speaks to the agent
// over the real interprocess transport, its texts relayed both ways, and the
// technician's end, after which the session's traces are gone and the
// network platform's proxy prompts are the agent's again.
#include <atomic>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "backend-session/session_backend.h"
#include "backend-session/technician_messages.h"
#include "backend/server.h"
#include "common/events/event_bus.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "downloader/downloader.h"
#include "fixtures/console_user.h"
#include "fixtures/records.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "hosted_fixtures.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "qtplatform/qt_core_platform.h"
#include "session_controller_fakes.h"
#include "shared_pki.h"
#include "unattended/applet/applet_cache.h"
#include "unattended/applet/applet_controller.h"
#include "unattended/hosted/hosted_session.h"

namespace corvale::unattended {
namespace {

namespace fs = std::filesystem;
namespace ipc = interprocess::ipcmessages;
using namespace std::chrono_literals;
using common::ApplicationType;

constexpr char kInstallation[] = "agent00001";

using testing::Endpoint;

class HostedSessionEndToEnd : public ::testing::Test {
protected:
    HostedSessionEndToEnd()
    {
        testing::prepareAgentRoot(root.path(), working);
        // The session's parameters fail twice before they come.
        server.route("GET", "/unattended/params", [this](backend::Request const&) {
            if (++paramsRequests <= 2)
                return backend::Reply::text(500, "busy");
            return backend::Reply::json(200, testing::sessionParamsJson(session));
        });
    }

    void SetUp() override
    {
        ASSERT_NE(::sharedPki(), nullptr);
        ASSERT_TRUE(server.start());
        installAgentsProxyHandler();
        host.onRestore = [this] { installAgentsProxyHandler(); };
        // The agent relays between the hosted service and the remote-control process.
        host.onForward = [this](ApplicationType to, std::string const& text) { agent.controller->send(to, text); };
        agent.onMessage = [this](ApplicationType from, std::string const& text) {
            if (from == ApplicationType::RemoteControl)
                hosted->processRemoteControlMessage(text);
        };
        agent.controller->startServer();
    }

    ~HostedSessionEndToEnd() override
    {
        hosted.reset();
        platform->setProxyCredentialsRequestedHandler(nullptr);
    }

    // The agent's own: proxy prompts go to its menu-bar process.
    void installAgentsProxyHandler()
    {
        platform->setProxyCredentialsRequestedHandler([this](std::string const& hostAndPort) {
            std::lock_guard lock(askedMutex);
            agentAsked.push_back(hostAndPort);
        });
    }
    std::vector<std::string> askedOfTheAgent()
    {
        std::lock_guard lock(askedMutex);
        return agentAsked;
    }

    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = 30s)
    {
        return fixtures::runTasksUntil(*scheduler, done, timeout);
    }
    bool backendGot(std::string const& name)
    {
        return runUntil([&] { return session.messages().waitFor(backend::named(name), 0ms).has_value(); });
    }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxy;
    fixtures::ScopedEnv extraCa{"HELMORA_EXTRA_CA_FILE",
                                ::sharedPki() ? ::sharedPki()->caFile.string() : ""};
    const fs::path record = root / "launchctl.record";
    fixtures::ScopedEnv launchctlEnv{"HELMORA_LAUNCHCTL", LAUNCHCTL_RECORDER_PATH};
    fixtures::ScopedEnv recordEnv{"HELMORA_LAUNCHCTL_RECORD", record.string()};
    const fs::path working = root / "Applications";
    fixtures::LogCapture log;

    backend::Server server{{.tls = ::sharedPki() ? std::optional(::sharedPki()->server) : std::nullopt}};
    backend::SessionBackend session{server};
    std::atomic<int> paramsRequests{0};

    common::events::EventBus bus;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        10ms, common::SessionId(), common::ILogger::create("TaskScheduler"),
        {.clock = nullptr, .desktopSession = std::make_shared<servicetest::FakeDesktopSession>(), .eventBus = &bus});
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), nullptr);
    MapLayer agentParams{common::IParams::AccessLevel::ReadWrite,
                         {{"InstallationId", kInstallation}, {"CompanyId", "acme"}, {"ApplicationType", "4"}}};
    testing::RecordingHost host;
    testing::RecordingUi ui;
    testing::RecordingLogManager logManager;
    std::mutex askedMutex;
    std::vector<std::string> agentAsked;
    Endpoint agent{*platform, *scheduler, "Unattended", kInstallation};
    std::unique_ptr<AppletController> applets = testing::makeAppletController(*scheduler, *platform, agentParams, working);
    std::unique_ptr<HostedSession> hosted = testing::makeHostedSession(kInstallation, *scheduler, *platform, agentParams,
                                                                       ui, logManager, working, bus, host);
};

TEST_F(HostedSessionEndToEnd, FromTheDownloadedParametersToTheTechniciansEnd)
{
    // The parameters arrive on the third try and announce the session.
    bool downloaded = false;
    applets->downloadParams(server.tlsUrl("/unattended/params"), [&] { downloaded = true; });
    ASSERT_TRUE(runUntil([&] { return downloaded; }));
    EXPECT_EQ(paramsRequests, 3);
    ASSERT_TRUE(fs::exists(working / "params.json"));
    EXPECT_EQ(fixtures::fileMode(working / "params.json") & 0777, 0600u);

    // The hosted service joins the technician's session under the agent's installation.
    ASSERT_TRUE(hosted->startRemoteSession());
    ASSERT_TRUE(backendGot("ConnectToSession")) << fixtures::loggedText(log);
    ASSERT_TRUE(runUntil([&] { return ui.states == std::vector<bool>{true}; }));
    EXPECT_EQ(agentParams.getValue("SessionId", {}), session.sessionId());
    EXPECT_EQ(hosted->sessionParams()->getValue("InstallationId", {}), kInstallation);

    // The remote-control process connects to the agent; what the service
    // sends it goes through the agent, and its answers come back the same way.
    Endpoint remoteControl{*platform, *scheduler, "RemoteControl", kInstallation};
    remoteControl.onMessage = [&](ApplicationType, std::string const& text) {
        const auto message = ipc::IpcMessage::FromString(text);
        if (message.get<ipc::StartRemoteControlRequest>()) {
            ipc::StartRemoteControlResponse response;
            response.res = ipc::StartRemoteControlResponse::Result::Success;
            remoteControl.controller->send(ApplicationType::Unattended, ipc::IpcMessage(response).ToString());
        } else if (message.get<ipc::WallpaperToggleCommand>()) {
            remoteControl.controller->send(ApplicationType::Unattended,
                                           ipc::IpcMessage(ipc::WallpaperToggleResult{true}).ToString());
        }
    };
    remoteControl.controller->connectToService("Unattended");
    ASSERT_TRUE(runUntil([&] { return !remoteControl.all<ipc::StartRemoteControlRequest>().empty(); }))
        << ::testing::PrintToString(host.forwarded);
    ASSERT_TRUE(runUntil([&] {
        return hosted->service()->rcStartState() == service::ServiceApplication::RcStartState::Running;
    }));

    session.sendEvent(backend::technician::pickedUp("Ann"));
    session.send(backend::technician::toggleWallpaper(false));
    ASSERT_TRUE(runUntil([&] { return !remoteControl.all<ipc::WallpaperToggleCommand>().empty(); }));
    ASSERT_TRUE(backendGot("ToggleWallpaperResult"));
    const auto result = session.messages().waitFor(backend::named("ToggleWallpaperResult"), 0ms);
    EXPECT_NE(result->summary.find("success=true"), std::string::npos) << result->summary;

    // The technician ends: the session's traces go, the menu-bar process hears it.
    session.sendEvent(backend::technician::ended(backend::technician::EndReason::TechnicianEnded));
    ASSERT_TRUE(runUntil([&] { return !hosted->isActive(); }, 60s)) << fixtures::loggedText(log);
    EXPECT_FALSE(fs::exists(working / "params.json"));
    EXPECT_FALSE(agentParams.hasValue("SessionId"));
    EXPECT_EQ(logManager.getSessionId(), "");
    EXPECT_EQ(ui.states, (std::vector<bool>{true, false}));
    EXPECT_TRUE(hosted->runPendingRemoteControlAction());
    EXPECT_EQ(host.calls, (std::vector<std::string>{"rcSessionStarted", "rcSessionEnded"}));

    // A proxy that asks for credentials now asks the agent.
    testing::ProxyChallenge proxy(*platform, *scheduler);
    proxy.challenge([&] { return !askedOfTheAgent().empty(); });
    EXPECT_EQ(askedOfTheAgent(), std::vector<std::string>{proxy.hostAndPort()});
}

} // namespace
} // namespace corvale::unattended
