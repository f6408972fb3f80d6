// The agent's session controller over the real connection controller and
// WebSocket against the agent backend, over TLS verified for its host (and
// once over a plain link). The scheduler's clock runs ten times faster than
// real time, so the agent's seconds pass in tenths.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "agent_session_fakes.h"
#include "backend-agent/agent_backend.h"
#include "backend/proxy.h"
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
#include "osapi/proxy_settings.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/params.h"
#include "service-runtime/safestore/safe_store.h"
#include "session_controller_test_support.h"
#include "shared_pki.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCompany = "company-e2e-1";
constexpr const char* kIssued = "device-e2e-1";

std::vector<std::string> memberNames(std::string const& json)
{
    rapidjson::Document document;
    document.Parse(json.c_str());
    std::vector<std::string> names;
    if (document.IsObject())
        for (auto const& member : document.GetObject())
            names.emplace_back(member.name.GetString());
    return names;
}

class SessionControllerAgainstTheAgentBackend : public ::testing::Test {
protected:
    SessionControllerAgainstTheAgentBackend()
    {
        common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
        params.addLayer(std::make_unique<common::JsonFileParams>(paramFile, common::IParams::AccessLevel::ReadWrite), 2,
                        false);
    }
    ~SessionControllerAgainstTheAgentBackend() override
    {
        controller.reset();
        platform.reset();
    }

    void SetUp() override
    {
        ASSERT_NE(sharedPki(), nullptr);
        ASSERT_TRUE(server.start());
        agent = std::make_unique<backend::AgentBackend>(server);
        agent->addCompanyToken(kCompany, kIssued);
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

    void make(bool tls = true) { make(agent->connectionUrl(tls)); }
    void make(std::string const& url)
    {
        params.setValue("WebsiteUrl", url, false);
        auto connection = std::make_unique<common::ConnectionController>(
            scheduler->getTaskQueue("ConnectionController"),
            std::make_unique<common::WebSocketConnection>(*scheduler, *platform,
                                                          common::ILogger::create("WebSocketConnection")),
            params, common::ILogger::create("ConnectionController"));
        controller = parts.make(scheduler->getTaskQueue("SessionControllerUnattended"), std::move(connection), ui,
                                *safeStore, ipc, params,
                                {.clock = clock,
                                 .eventBus = &bus,
                                 .desktopSession = nullptr,
                                 .timings = {.authenticationWatchdog = 6s, .uiAnswerWait = 12s}});
        controller->setDelegate(&delegate);
        controller->startSession(params.getValue("WebsiteUrl", ""));
    }

    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = 30s)
    {
        return fixtures::runTasksUntil(*scheduler, done, timeout);
    }
    std::shared_ptr<backend::AgentLink> link(std::size_t index)
    {
        if (!runUntil([&] { return agent->links().size() > index; }))
            return nullptr;
        return agent->links().all()[index];
    }
    bool openings(std::size_t count)
    {
        return runUntil([&] { return agent->openings().size() >= count; });
    }
    std::size_t framesOfType(backend::AgentLink& on, std::string const& type)
    {
        std::size_t n = 0;
        for (auto const& frame : on.frames().all())
            n += frame.type == type ? 1 : 0;
        return n;
    }
    std::string storedParam(std::string const& key)
    {
        common::JsonFileParams file(paramFile, common::IParams::AccessLevel::ReadOnly);
        return file.getValue(key, "");
    }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxies;
    fixtures::ScopedEnv extraCa{"HELMORA_EXTRA_CA_FILE", sharedPki() ? sharedPki()->caFile.string() : ""};
    fixtures::LogCapture log;
    std::filesystem::path paramFile = root / "params.json";
    std::shared_ptr<common::FastTaskClock> clock = std::make_shared<common::FastTaskClock>(10);
    common::events::EventBus bus;
    common::events::EventBus schedulerBus;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        10ms, common::SessionId(), common::ILogger::create("TaskScheduler"),
        {.clock = clock, .desktopSession = std::make_shared<FakeDesktopSession>(), .eventBus = &schedulerBus});
    CredentialStorage credentialStorage;
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), &credentialStorage);
    backend::Server server{{.tls = sharedPki() ? std::optional(sharedPki()->server) : std::nullopt}};
    std::unique_ptr<backend::AgentBackend> agent;
    common::Params params;
    MapLayer safeLayer{common::IParams::AccessLevel::ReadWrite};
    std::unique_ptr<common::ISafeStore> safeStore = common::ISafeStore::create(safeLayer, {'h'}, {'s'});
    AgentSessionParts parts;
    FakeIpcController ipc;
    RecordingDelegate delegate;
    std::shared_ptr<FakeUserInterfaceController> ui = std::make_shared<FakeUserInterfaceController>();
    std::unique_ptr<corvale::unattended::SessionController> controller;
};

TEST_F(SessionControllerAgainstTheAgentBackend, TheDeviceTokenReplacesTheCompanyTokenAndHeartbeatsFlow)
{
    agent->scriptLink({.heartbeatPeriod = 200ms});
    make();
    auto first = link(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->opening().tokenValue, kCompany);
    // The issued token is kept in the parameter file.
    ASSERT_TRUE(runUntil([&] { return storedParam("DeviceToken") == kIssued; }));

    // A device update describing the device goes out on connecting; heartbeats at the period.
    ASSERT_TRUE(runUntil([&] { return framesOfType(*first, "Heartbeat") >= 3; }));
    auto update = first->frames().waitFor(backend::frameTypeIs("DeviceUpdate"), 0ms);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(memberNames(update->data).size(), 24u);
    EXPECT_EQ(memberNames(update->data).front(), "Type");
    EXPECT_EQ(memberNames(update->data).back(), "LastLoggedInUser");
    first->sendCommand(R"({"Type":"SetDeviceName","DeviceName":"renamed desk"})");
    ASSERT_TRUE(runUntil([&] { return framesOfType(*first, "DeviceUpdate") == 2; }));
    EXPECT_EQ(delegate.done.size(), 0u);
    EXPECT_TRUE(first->isOpen());

    // A lost link opens again with the issued token; a renewed token, also
    // the same one sent anew, opens it again at once.
    first->drop();
    auto again = link(1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->opening().tokenValue, kIssued);
    for (std::size_t i = 2; i <= 3; ++i) {
        agent->links().all()[i - 1]->sendCommand(R"({"Type":"UpdateDeviceToken","Token":"device-e2e-2"})", i == 3);
        auto next = link(i);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->opening().tokenValue, "device-e2e-2");
    }
    EXPECT_EQ(storedParam("DeviceToken"), "device-e2e-2");

    // No token in any line or metric.
    const auto text = fixtures::loggedText(log);
    for (const char* secret : {kCompany, kIssued, "device-e2e-2"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(SessionControllerAgainstTheAgentBackend, ASilentOrUnacceptingBackendIsLeft)
{
    struct Case {
        const char* name;
        backend::AgentLinkScript script;
        const char* warning;
    };
    const Case cases[] = {
        {"no heartbeats", {.acceptToken = true, .heartbeatPeriod = 0ms}, "heartbeat timeout"},
        {"no acceptance", {.acceptToken = false, .heartbeatPeriod = 0ms}, "Backend authentication timed out"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        agent->links().clear();
        agent->openings().clear();
        agent->scriptNextLink(c.script);
        agent->scriptLink({.heartbeatPeriod = 200ms});
        make();
        auto first = link(0);
        ASSERT_NE(first, nullptr);
        // The link is opened again, after the time-out or the watchdog.
        auto second = link(1);
        ASSERT_NE(second, nullptr);
        EXPECT_TRUE(log.has("SessionControllerUnattended", "warning", c.warning));
    }
}

TEST_F(SessionControllerAgainstTheAgentBackend, ReconnectMovesToTheSecondaryAddressAndBadTextsAreDropped)
{
    agent->scriptLink({.heartbeatPeriod = 200ms});
    make();
    auto first = link(0);
    ASSERT_NE(first, nullptr);
    first->sendCommand("not json at all");
    first->sendCommand(R"({"Type":"Reconnect","Url":")" + agent->baseUrl() + R"("})", true);
    auto second = link(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(params.getValue("WebsiteUrlSecondary", ""), agent->baseUrl() + "/UnattendedConnection.ashx");
    EXPECT_TRUE(log.has("SessionControllerUnattended", "error", "unable to parse message: 'not json at all'"));
}

TEST_F(SessionControllerAgainstTheAgentBackend, UninstallYourselfEndsTheLink)
{
    agent->scriptLink({.heartbeatPeriod = 200ms});
    make();
    auto first = link(0);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(runUntil([&] { return framesOfType(*first, "Heartbeat") >= 1; }));
    first->sendCommand(R"({"Type":"UninstallYourself"})");
    ASSERT_TRUE(runUntil([&] { return !delegate.done.empty(); }));
    EXPECT_EQ(delegate.done, std::vector<StopType>{StopType::UninstallRequest});
    EXPECT_TRUE(runUntil([&] { return !first->isOpen(); }));
}

TEST_F(SessionControllerAgainstTheAgentBackend, ARefusalUninstallsOnlyWhenTheBackendSaidItOverVerifiedTls)
{
    // Over verified TLS: 401 uninstalls at once, 403 asks the menu bar first.
    agent->scriptNextLink({.refuseStatus = 401});
    make();
    ASSERT_TRUE(runUntil([&] { return !delegate.done.empty(); }));
    EXPECT_EQ(delegate.done, std::vector<StopType>{StopType::UninstallRequest});
    EXPECT_EQ(agent->openings().size(), 1u);

    controller.reset();
    delegate.done.clear();
    ui->sent.clear();
    agent->openings().clear();
    agent->scriptNextLink({.refuseStatus = 403});
    make();
    ASSERT_TRUE(runUntil([&] {
        const auto names = ui->names();
        return std::find(names.begin(), names.end(), "DeviceManagementNotAvailable") != names.end();
    }));
    ASSERT_TRUE(runUntil([&] { return !delegate.done.empty(); }));
    EXPECT_EQ(delegate.done, std::vector<StopType>{StopType::UninstallRequest});

    // Over a plain link the same refusal is no verdict: the link is opened again.
    controller.reset();
    delegate.done.clear();
    agent->openings().clear();
    agent->links().clear();
    agent->scriptNextLink({.refuseStatus = 401});
    agent->scriptLink({.heartbeatPeriod = 200ms});
    make(false);
    ASSERT_NE(link(0), nullptr);
    EXPECT_EQ(agent->openings().size(), 2u);
    EXPECT_TRUE(delegate.done.empty());

    // Nor is a proxy's refusal of its tunnel: the agent tries again after the back-off.
    controller.reset();
    backend::Proxy proxy{{.loopbackAliases = {"backend.test"}}};
    ASSERT_TRUE(proxy.start());
    std::filesystem::create_directories(osapi::systemProxySettingsPath().parent_path());
    fixtures::writeFile(osapi::systemProxySettingsPath(),
                        R"({"HTTPEnable": 1, "HTTPProxy": "127.0.0.1", "HTTPPort": )" + std::to_string(proxy.port()) +
                            R"(, "HTTPSEnable": 1, "HTTPSProxy": "127.0.0.1", "HTTPSPort": )" +
                            std::to_string(proxy.port()) + "}");
    proxy.refuseTunnels(401);
    agent->openings().clear();
    make("wss://backend.test:" + std::to_string(server.tlsPort()) + "/UnattendedConnection.ashx");
    ASSERT_TRUE(runUntil([&] {
        std::size_t refused = 0;
        for (auto const& exchange : proxy.exchanges().all())
            refused += exchange.request.method == "CONNECT" && exchange.status == 401 ? 1 : 0;
        return refused >= 2;
    }));
    EXPECT_TRUE(delegate.done.empty());
    EXPECT_EQ(agent->openings().size(), 0u);
    controller.reset();
}

} // namespace
} // namespace agenttest
