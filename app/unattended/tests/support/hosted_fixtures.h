#pragma once
// What the hosted session's tests share: the agent around it as recorders
// (its application object, its menu-bar link, its log manager).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/proxy.h"
#include "backend-session/session_backend.h"
#include "backend/server.h"
#include "fixtures/console_user.h"
#include "common/application/application_type.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_scheduler.h"
#include "downloader/downloader.h"
#include "fixtures/run_tasks.h"
#include "common/logging/ilog_manager.h"
#include "fixtures/records.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/ipc_controller_factory.h"
#include "interprocess/messages/ipcmessages.h"
#include "interprocess/messages/senders.h"
#include "ipc_endpoint.h"
#include "qtplatform/iproxy_authenticator.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/roles/stop_reason.h"
#include "common/events/event_bus.h"
#include "unattended/applet/applet_cache.h"
#include "unattended/applet/applet_controller.h"
#include "unattended/hosted/hosted_session.h"
#include "unattended/ui/iuser_interface_controller.h"

namespace corvale::unattended::testing {

// The agent's application object as the hosted session sees it.
class RecordingHost : public IHostedSessionDelegate {
public:
    void rcSessionStarted() override { calls.push_back("rcSessionStarted"); }
    void rcSessionEnded() override { calls.push_back("rcSessionEnded"); }
    void forwardMessage(common::ApplicationType from, common::ApplicationType to, std::string const& text) override
    {
        forwarded.push_back(common::ToString(from) + ">" + common::ToString(to) + " " +
                            std::string(interprocess::ipcmessages::messageName(
                                interprocess::ipcmessages::IpcMessage::FromString(text))));
        if (onForward)
            onForward(to, text);
    }
    void unattendedStopRequested(common::AttendedStopReason const& reason) override
    {
        calls.push_back("unattendedStopRequested " + common::toString(reason.type()));
    }
    void restoreProxyCredentialHandlers() override
    {
        ++restored;
        if (onRestore)
            onRestore();
    }

    std::vector<std::string> calls;
    std::vector<std::string> forwarded;
    int restored = 0;
    std::function<void(common::ApplicationType, std::string const&)> onForward;
    std::function<void()> onRestore;
};

// The menu-bar link: the session states it was asked to send.
class RecordingUi final : public IUserInterfaceController {
public:
    void sendIpcMessageToUi(std::string const& text) override { record(text); }
    void sendSyncIpcMessageToUi(std::string const& text) override { record(text); }

    std::vector<bool> states;

private:
    void record(std::string const& text)
    {
        const auto message = interprocess::ipcmessages::IpcMessage::FromString(text);
        if (auto const* state = message.get<interprocess::ipcmessages::SessionStateChanged>())
            states.push_back(state->sessionIsRunning);
    }
};

// Keeps the session id the log is given.
class RecordingLogManager final : public common::ILogManager {
public:
    void setCustomJsonLogSinkHandler(common::CustomLogSinkHandler*) override {}
    void setCustomStandardLogSinkHandler(common::CustomLogSinkHandler*) override {}
    void setErrorHandlerForLocalSocketEngine(common::ILocalSocketMessageHandler*) override {}
    void setLevel(common::SinkType, common::LogLevel) override {}
    void setSessionId(std::string sessionId) override { sessionId_ = std::move(sessionId); }
    std::string getSessionId() const override { return sessionId_; }
    std::string getApplicationName() const override { return "Unattended"; }
    std::string getGlobalLoggerName() const override { return "Unattended"; }

private:
    std::string sessionId_;
};

// A temporary system root where a hosted service can run: the test's user
// at the console, the folders its launchd agents and sockets go to, and the
// agent's working folder.
inline void prepareAgentRoot(std::filesystem::path const& root, std::filesystem::path const& working)
{
    fixtures::seatAtConsole(root, fixtures::runningUser());
    for (const char* folder : {"Library/LaunchAgents", "var/run", "var/tmp"})
        std::filesystem::create_directories(root / folder);
    std::filesystem::create_directories(working);
}

// The parameters the backend gives a session of `session`, with `extra`
// members ("\"Name\": value, ..."), and an "InstallationId" of another device.
inline std::string sessionParamsJson(backend::SessionBackend const& session, std::string const& extra = {})
{
    return "{\"SessionId\": \"" + session.sessionId() + "\", \"WebsocketUrl\": \"" + session.webSocketUrl() +
           "\", \"WebsiteUrl\": \"" + session.websiteUrl() + "\", \"FileTransferUrl\": \"" +
           session.fileTransferUrl() + "\", " + extra + (extra.empty() ? "" : ", ") + "\"InstallationId\": \"other\"}";
}

// The agent's applet controller over the real cache and downloader, writing
// a session's "params.json" into `working`.
inline std::unique_ptr<AppletController> makeAppletController(common::ITaskScheduler& scheduler,
                                                               QtCorePlatform& platform, common::IParams& agentParams,
                                                               std::filesystem::path const& working)
{
    return std::make_unique<AppletController>(
        scheduler.getTaskQueue("AppletController"),
        IAppletCache::create(common::IDownloader::create(platform, scheduler.getTaskQueue("AppletDownloader"),
                                                         common::ILogger::create("Downloader"))),
        agentParams, common::ILogger::create("AppletController"), AppletController::Options{.workingFolder = working});
}

// The hosted session of the agent of `installation`, its service on the
// test's event bus, its state and session id told to the recorders given.
inline std::unique_ptr<HostedSession> makeHostedSession(std::string const& installation,
                                                        common::ITaskScheduler& scheduler, QtCorePlatform& platform,
                                                        common::IParams& agentParams, RecordingUi& ui,
                                                        RecordingLogManager& logManager,
                                                        std::filesystem::path const& working,
                                                        common::events::EventBus& bus, IHostedSessionDelegate& host)
{
    return std::make_unique<HostedSession>(
        HostedSession::Environment{.arguments = {"BrivantRemoteSupportUnattended", "-InstallationId", installation},
                                   .scheduler = scheduler,
                                   .agentParams = agentParams,
                                   .platform = platform,
                                   .ui = &ui,
                                   .logManager = &logManager,
                                   .workingFolder = working,
                                   .serviceOptions =
                                       [&bus] {
                                           service::ServiceApplication::Options options;
                                           options.eventBus = &bus;
                                           return options;
                                       }},
        host, scheduler.getTaskQueue("UnattendedApplication"));
}

// A proxy that wants credentials between the platform and a server only it
// reaches; challenge() fetches through it until the platform asks its
// owner (the first challenge is answered with the stored credentials, none).
class ProxyChallenge {
public:
    ProxyChallenge(QtCorePlatform& platform, common::ITaskScheduler& scheduler)
        : platform_(platform),
          scheduler_(scheduler),
          downloader_(common::IDownloader::create(platform, scheduler.getTaskQueue("ProxyProbe"),
                                                  common::ILogger::create("Downloader")))
    {
        server_.route("GET", "/", backend::Reply::text(200, "through the proxy"));
        EXPECT_TRUE(server_.start());
        EXPECT_TRUE(proxy_.start());
        proxy_.requireBasic("alice", "s3cret");
        platform_.getProxyAuthenticator()->setProxyOverride({L"127.0.0.1", proxy_.port(), ProxyType::Http});
    }
    ~ProxyChallenge() { platform_.getProxyAuthenticator()->setProxyOverride({}); }

    // Fetches twice, or until `asked` holds.
    void challenge(std::function<bool()> const& asked)
    {
        for (int attempt = 0; attempt < 2 && !asked(); ++attempt) {
            std::optional<bool> fetched;
            downloader_->get("http://backend.test:" + std::to_string(server_.port()) + "/",
                             [&](bool ok, std::string const&) { fetched = ok; }, 1);
            ASSERT_TRUE(fixtures::runTasksUntil(scheduler_, [&] { return fetched.has_value(); }));
            EXPECT_FALSE(*fetched);
        }
    }
    // What the platform tells the owner it asks.
    std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(proxy_.port()); }

private:
    QtCorePlatform& platform_;
    common::ITaskScheduler& scheduler_;
    backend::Server server_;
    backend::Proxy proxy_{{.loopbackAliases = {"backend.test"}}};
    std::unique_ptr<common::IDownloader> downloader_;
};

} // namespace corvale::unattended::testing
