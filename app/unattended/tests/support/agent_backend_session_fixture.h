/*
 * Builds a real backend server and an agent session controller connected through the real
 * connection controller and WebSocket, all driven by one scheduler on a clock ten times faster
 * than real time. AgentBackendWorld starts the backend with a company token, then waits on the
 * scheduler for accepted links. The test class stores the agent's parameters, partly in a JSON
 * file in the temporary root, before make() builds the controller and starts the session. Tests
 * then watch the backend's openings, links and frames and read back what was written to the file.
 * Teardown ends the controller before the platform.
 */
#pragma once
// The agent's session controller over the real connection controller and
// WebSocket against the agent backend, over TLS verified for its host (or a
// plain link). The scheduler's clock runs ten times faster than real time,
// so the agent's seconds pass in tenths.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_session_fakes.h"
#include "backend-agent/agent_backend.h"
#include "backend/server.h"
#include "common/credentials/credential_storage.h"
#include "common/events/event_bus.h"
#include "common/logging/ilog_manager.h"
#include "common/taskscheduler/taskscheduler.h"
#include "connection/connection_controller.h"
#include "connection/websocket_connection.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/params.h"
#include "service-runtime/safestore/safe_store.h"
#include "session_controller_test_support.h"
#include "shared_pki.h"

namespace agenttest {

using namespace std::chrono_literals;

// The company token the backend accepts, and the id it issues for it.
inline constexpr const char* kCompany = "company-e2e-1";
inline constexpr const char* kIssued = "device-e2e-1";

// The agent backend over TLS, the scheduler on a clock ten times faster than
// real time and the network platform on it, in a system root of the test's
// own: what every test of the agent against the backend stands on.
struct AgentBackendWorld {
    // Starts the backend with `companyToken` registered, issuing `issued`.
    void startBackend(std::string const& companyToken, std::string const& issued)
    {
        // ASSERT in a void function only returns from it; without a shared PKI, the server is
        // neither started nor given a backend.
        ASSERT_NE(sharedPki(), nullptr);
        ASSERT_TRUE(server.start());
        agent = std::make_unique<backend::AgentBackend>(server);
        agent->addCompanyToken(companyToken, issued);
    }

    // The real link: connection controller over the WebSocket connection.
    std::unique_ptr<common::ConnectionController> makeConnectionController(common::IParams& params)
    {
        // The connection controller takes ownership of the WebSocket connection; both run on this
        // scheduler and the network platform.
        return std::make_unique<common::ConnectionController>(
            scheduler->getTaskQueue("ConnectionController"),
            std::make_unique<common::WebSocketConnection>(*scheduler, *platform,
                                                          common::ILogger::create("WebSocketConnection")),
            params, common::ILogger::create("ConnectionController"));
    }

    // Runs scheduler tasks until `done` holds, giving up after `timeout`; the result says which
    // happened.
    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = 30s)
    {
        return fixtures::runTasksUntil(*scheduler, done, timeout);
    }
    // The accepted connection of that number, running the agent meanwhile.
    std::shared_ptr<backend::AgentLink> link(std::size_t index)
    {
        // Waits until index+1 connections have been accepted; with index 0, the first. Returns
        // null when none arrives in time.
        if (!runUntil([&] { return agent->links().size() > index; }))
            return nullptr;
        return agent->links().all()[index];
    }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxies;
    // Points the agent at the shared PKI's CA file, so the server's certificate can be verified;
    // it is empty when there is no PKI.
    fixtures::ScopedEnv extraCa{"HELMORA_EXTRA_CA_FILE", sharedPki() ? sharedPki()->caFile.string() : ""};
    fixtures::LogCapture log;
    // A factor of 10, so each second of the agent's timings takes a tenth of a second of real
    // time.
    std::shared_ptr<common::FastTaskClock> clock = std::make_shared<common::FastTaskClock>(10);
    common::events::EventBus bus;
    common::events::EventBus schedulerBus;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        10ms, common::SessionId(), common::ILogger::create("TaskScheduler"),
        {.clock = clock, .desktopSession = std::make_shared<FakeDesktopSession>(), .eventBus = &schedulerBus});
    CredentialStorage credentialStorage;
    // Declared after the scheduler and credentialStorage, which it is given, so both exist when it
    // is built.
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), &credentialStorage);
    // The server uses TLS only when the shared PKI exists; otherwise it has no TLS configuration.
    backend::Server server{{.tls = sharedPki() ? std::optional(sharedPki()->server) : std::nullopt}};
    std::unique_ptr<backend::AgentBackend> agent;
};

class SessionControllerAgainstTheAgentBackend : public ::testing::Test, protected AgentBackendWorld {
protected:
    SessionControllerAgainstTheAgentBackend()
    {
        common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
        // Parameters written through this layer land in params.json, which storedParam reads back.
        params.addLayer(std::make_unique<common::JsonFileParams>(paramFile, common::IParams::AccessLevel::ReadWrite), 2,
                        false);
    }
    ~SessionControllerAgainstTheAgentBackend() override
    {
        // This ends the controller, then the platform, before any other member is destroyed. By
        // default the platform, a member of the base, would outlive every member of this class.
        controller.reset();
        platform.reset();
    }

    void SetUp() override
    {
        // The backend must exist before SetUp stores CompanyToken, because make() later asks it
        // for the URL.
        startBackend(kCompany, kIssued);
        for (auto const& [key, value] : std::map<std::string, std::string>{{"CompanyToken", kCompany},
                                                                           {"InstallationId", "inst-e2e"},
                                                                           {"GroupId", "group-e2e"},
                                                                           {"HostName", "ann-desk"},
                                                                           {"Uuid", "uuid-e2e"},
                                                                           {"ThingName", "thing-e2e"},
                                                                           {"HeartbeatPeriodInMs", "2000"},
                                                                           {"HeartbeatTimeoutInMs", "8000"},
                                                                           {"Service", "1"}})
            params.setValue(key, value, false);
    }

    // The backend's URL for a TLS or a plain link, depending on `tls`.
    void make(bool tls = true) { make(agent->connectionUrl(tls)); }
    void make(std::string const& url)
    {
        // The URL is stored as WebsiteUrl and then read back as the address startSession is given.
        params.setValue("WebsiteUrl", url, false);
        auto connection = makeConnectionController(params);
        // The watchdog and UI-answer timings are in agent time, so 6 s and 12 s pass in 0.6 s and
        // 1.2 s of real time.
        controller = parts.make(scheduler->getTaskQueue("SessionControllerUnattended"), std::move(connection), ui,
                                *safeStore, ipc, params,
                                {.clock = clock,
                                 .eventBus = &bus,
                                 .desktopSession = nullptr,
                                 .timings = {.authenticationWatchdog = 6s, .uiAnswerWait = 12s}});
        controller->setDelegate(&delegate);
        controller->startSession(params.getValue("WebsiteUrl", ""));
    }

    bool openings(std::size_t count)
    {
        // Waits until at least `count` openings were seen by the backend, or the default timeout
        // passes.
        return runUntil([&] { return agent->openings().size() >= count; });
    }
    std::size_t framesOfType(backend::AgentLink& on, std::string const& type)
    {
        std::size_t n = 0;
        // Counts the frames recorded on the link whose type equals `type` exactly.
        for (auto const& frame : on.frames().all())
            n += frame.type == type ? 1 : 0;
        return n;
    }
    std::string storedParam(std::string const& key)
    {
        // A fresh read-only reader sees what is on disk now. A key missing from the file gives "".
        common::JsonFileParams file(paramFile, common::IParams::AccessLevel::ReadOnly);
        return file.getValue(key, "");
    }

    std::filesystem::path paramFile = root / "params.json";
    common::Params params;
    MapLayer safeLayer{common::IParams::AccessLevel::ReadWrite};
    std::unique_ptr<common::ISafeStore> safeStore = common::ISafeStore::create(safeLayer, {'h'}, {'s'});
    AgentSessionParts parts;
    FakeIpcController ipc;
    RecordingDelegate delegate;
    std::shared_ptr<FakeUserInterfaceController> ui = std::make_shared<FakeUserInterfaceController>();
    std::unique_ptr<corvale::unattended::SessionController> controller;
};

} // namespace agenttest
