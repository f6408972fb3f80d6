// The agent's session controller probing the region health of the agent
// backend over TLS with its real REST client and link: an unhealthy region
// reopens the link, an unknown one changes nothing, and a healthy region
// while the link stays down reports the device offline and starts the
// backup update offered for this agent's version. The scheduler's clock
// runs ten times faster than real time; the exact offline limit is shown on
// the manual clock by the controller's own tests.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_backend_session_fixture.h"
#include "unattended/rest/api_endpoint_calls.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHealthCompany = "company-health-1";

class OfflineCountingDelegate final : public corvale::unattended::ISessionControllerDelegate {
public:
    std::atomic<int> offline{0};

    void onSessionControllerDone(common::UnattendedStopReason const&) override {}
    void startRemoteSession() override {}
    void stopRemoteSession(common::UnattendedStopReason const&) override {}
    bool isRemoteSessionActive() const override { return false; }
    void onDeviceOffline() override { ++offline; }
    void sendWakeOnLan(std::vector<std::string>) override {}
};

class RegionHealthAgainstTheAgentBackend : public ::testing::Test, protected AgentBackendWorld {
protected:
    RegionHealthAgainstTheAgentBackend()
    {
        common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
        auto layer = MapLayer::make(common::IParams::AccessLevel::ReadWrite);
        store = layer.get();
        params.addLayer(std::move(layer), 2, false);
    }
    ~RegionHealthAgainstTheAgentBackend() override
    {
        controller.reset();
        platform.reset();
    }

    void SetUp() override
    {
        startBackend(kHealthCompany, "device-health-1");
        for (auto const& [key, value] : std::map<std::string, std::string>{
                 {"CompanyToken", kHealthCompany},
                 {"InstallationId", "inst-h"},
                 {"GroupId", "group-h"},
                 {"HostName", "ann-desk"},
                 {"Uuid", "uuid-h"},
                 {"ThingName", "thing-h"},
                 {"HeartbeatPeriodInMs", "2000"},
                 {"HeartbeatTimeoutInMs", "60000"},
                 {"Service", "1"},
                 {"CurrentAwsRegion", "eu-central-1"},
                 {"HealthCheckPeriodSec", "1"},
                 {"ConsiderAsOfflineSec", "3"},
                 {"WebsiteUrl", agent->connectionUrl()},
                 // The link's address is no health address: the probe goes to the backend's own.
                 {"OverrideHealthCheckUrl", agent->healthUrl()}})
            store->setValue(key, value, false);
    }

    // The controller with the real link and REST client, its link opened
    // and its health check started.
    void make()
    {
        auto connection = makeConnectionController(params);
        auto fakeUpdate = std::make_unique<FakeUpdateController>();
        update = fakeUpdate.get();
        corvale::unattended::SessionControllerOptions options{
            .clock = clock, .eventBus = &bus, .desktopSession = &parts.desktop, .timings = {}};
        controller = std::make_unique<corvale::unattended::SessionController>(
            parts.systemInfo, parts.fileManager, parts.terminal, parts.registryEditor, parts.serviceManager,
            parts.checker, parts.modules, scheduler->getTaskQueue("SessionControllerUnattended"),
            std::move(connection), std::make_unique<FakeAppletController>(), std::move(fakeUpdate),
            std::make_unique<corvale::unattended::ApiEndpointCalls>(
                *platform, scheduler->getTaskQueue("ApiEndpointCalls"), common::ILogger::create("ApiEndpointCalls")),
            std::make_unique<platform::SystemInformation>(),
            std::make_unique<common::AddressInfo>(parts.network, parts.machine),
            std::make_unique<FakeDeviceTokenHandler>(), std::make_unique<FakeMigrationController>(), ui, *safeStore,
            ipc, params, parts.proxy, std::move(options));
        controller->setDelegate(&delegate);
        controller->startSession(params.getValue("WebsiteUrl", ""));
        controller->startAwsHealthChecking();
    }

    std::size_t probes() { return agent->requests(backend::AgentEndpoint::Health).size(); }

    common::Params params;
    MapLayer* store = nullptr;
    std::unique_ptr<MapLayer> safeLayer = MapLayer::make(common::IParams::AccessLevel::ReadWrite);
    std::unique_ptr<common::ISafeStore> safeStore = common::ISafeStore::create(*safeLayer, {'h'}, {'s'});
    AgentSessionParts parts;
    FakeIpcController ipc;
    OfflineCountingDelegate delegate;
    std::shared_ptr<FakeUserInterfaceController> ui = std::make_shared<FakeUserInterfaceController>();
    FakeUpdateController* update = nullptr;
    std::unique_ptr<corvale::unattended::SessionController> controller;
};

TEST_F(RegionHealthAgainstTheAgentBackend, AnUnhealthyRegionReopensTheLinkAndAnUnknownOneChangesNothing)
{
    agent->script(backend::AgentEndpoint::Health,
                  backend::Reply::json(200, R"({"us-east-1":false,"eu-central-1":true})"));
    make();
    ASSERT_NE(link(0), nullptr);
    // The agent's region is healthy and the link is up; then its region is
    // missing from the answers: nothing but probes.
    ASSERT_TRUE(runUntil([&] { return probes() >= 2; }));
    agent->script(backend::AgentEndpoint::Health, backend::Reply::json(200, R"({"us-east-1":false})"));
    const auto before = probes();
    ASSERT_TRUE(runUntil([&] { return probes() >= before + 3; }));
    EXPECT_EQ(agent->openings().size(), 1u);
    EXPECT_TRUE(log.has("SessionControllerUnattended", "trace", "The status of current aws region is unknown"));
    EXPECT_TRUE(log.has("SessionControllerUnattended", "trace", "Current aws region is healthy"));
    // Each probe names the device.
    for (auto const& request : agent->requests(backend::AgentEndpoint::Health).all()) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.headers.value("User-Agent").rfind("thing-h / ", 0), 0u);
    }

    agent->script(backend::AgentEndpoint::Health, backend::Reply::json(200, R"({"eu-central-1":false})"));
    EXPECT_NE(link(1), nullptr);
    EXPECT_TRUE(log.has("SessionControllerUnattended", "info", "Current aws region is not healthy, reconnect needed"));
    EXPECT_EQ(delegate.offline, 0);
}

TEST_F(RegionHealthAgainstTheAgentBackend, AHealthyRegionWhileTheLinkStaysDownStartsTheBackupForThisVersion)
{
    const std::string archive = agent->archiveUrl("agent-6.0.zip");
    agent->script(backend::AgentEndpoint::Health,
                  backend::Reply::json(200, R"({"eu-central-1":true,"clientVersionOverrides":{)"
                                            R"("5.14.0.1360":{"newVersion":"5.99","downloadUrl":"https://x/y.zip"},)"
                                            R"("5.14.0.1361":{"newVersion":"6.0","downloadUrl":")" +
                                                archive + R"("}}})"));
    make();
    auto first = link(0);
    ASSERT_NE(first, nullptr);
    // Every later opening is refused: the link stays down.
    agent->scriptLink({.refuseStatus = 503});
    first->drop();
    ASSERT_TRUE(runUntil([&] { return delegate.offline > 0 && !update->calls.empty(); }));
    EXPECT_TRUE(controller->offlineSince().has_value());
    EXPECT_EQ(update->calls, std::vector<std::string>{"download " + archive + " 6.0"});
    EXPECT_TRUE(log.has("SessionControllerUnattended", "info", "tag=unattended-mqtt-offline-health-online"));
    EXPECT_TRUE(log.has("SessionControllerUnattended", "info", "tag=unattended-update-backup-started"));

    // While that update runs, the device is still reported offline but no
    // other download starts.
    const int offlineBefore = delegate.offline;
    ASSERT_TRUE(runUntil([&] { return delegate.offline >= offlineBefore + 2; }));
    EXPECT_EQ(update->calls.size(), 1u);
}

} // namespace
} // namespace agenttest
