// The session controller over the real connection controller and WebSocket
// against the local backend: the join and the heartbeat on the wire, a silent
// backend, every stop reason's message before the close, a dropped socket,
// the backend host asked for again, stopping the controller, and a sign-out
// of the console during a stop. The scheduler's clock runs ten times faster
// than real time, so the backend's seconds pass in tenths.

#include <mutex>

#include <gtest/gtest.h>
#include <protocol/schema/backend_channel_generated.h>

#include "backend-session/session_backend.h"
#include "backend/server.h"
#include "common/credentials/credential_storage.h"
#include "common/events/event_bus.h"
#include "common/events/events.h"
#include "common/logging/ilog_manager.h"
#include "common/taskscheduler/taskscheduler.h"
#include "connection/connection_controller.h"
#include "connection/websocket_connection.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "persistence/json_persistence.h"
#include "qtplatform/qt_core_platform.h"
#include "service-runtime/network/address_info.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/params.h"
#include "service/session/session_controller.h"
#include "service/session/session_params.h"
#include "session_controller_fakes.h"
#include "shared_pki.h"

namespace corvale::service {
namespace {

using namespace std::chrono_literals;
using State = ISessionController::State;
using common::AttendedStopReasonType;

// The session REST call for the backend host, over the platform's HTTP.
class BackendHostCalls final : public servicetest::FakeSessionApi {
public:
    explicit BackendHostCalls(QtCorePlatform const& platform) : platform_(platform) {}

    bool requestSessionBackendHostAddress(std::string const& baseUrl, std::string const& sessionId,
                                          HostAddressCallback callback) override
    {
        auto query = platform_.createQuery();
        auto* raw = query.get();
        raw->setUrl(baseUrl + "/api/v1/sessions/" + sessionId + "/host");
        raw->setFinishedHandler([this, raw, callback = std::move(callback)](bool success) {
            common::quenlocommands::SessionBackendHostAddress address;
            const bool read = success && persistence::json_deserialize(raw->getStringResponse(), address);
            callback(read, address);
        });
        queries_.push_back(std::move(query));
        raw->execute();
        return true;
    }

private:
    QtCorePlatform const& platform_;
    std::vector<IHttpQuery::Ptr> queries_;
};

class SessionControllerAgainstTheBackend : public ::testing::Test {
protected:
    SessionControllerAgainstTheBackend()
    {
        common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
        params.addLayer(
            std::make_unique<common::JsonFileParams>(root / "params.json", common::IParams::AccessLevel::ReadWrite),
            2, false);
    }

    ~SessionControllerAgainstTheBackend() override
    {
        // The connection closes its WebSocket on the platform's thread, which goes last.
        controller.reset();
        platform.reset();
    }

    void SetUp() override
    {
        ASSERT_NE(sharedPki(), nullptr);
        ASSERT_TRUE(server.start());
    }

    // The backend for one session, the service's parameters for it, and the controller.
    void make(backend::SessionBackend::Options options, std::map<std::string, std::string> values = {})
    {
        options.onMessage = [this](backend::AppletMessage const& message) {
            std::lock_guard lock(arrivalsMutex);
            arrivals.push_back({clock->now(), message.connection, message.name});
        };
        {
            std::lock_guard lock(arrivalsMutex);
            arrivals.clear();
        }
        session = std::make_unique<backend::SessionBackend>(server, std::move(options));
        values.merge(std::map<std::string, std::string>{{"SessionId", session->sessionId()},
                                                        {"WebsocketUrl", session->webSocketUrl()},
                                                        {"BaseUrl", session->websiteUrl()},
                                                        {"LastEventId", "event-3"},
                                                        {"DeviceName", "Ann's laptop"},
                                                        {"elevationFlowId", "flow-9"}});
        for (auto const& [key, value] : values)
            params.setValue(key, value, false);

        auto connection = std::make_unique<common::ConnectionController>(
            scheduler->getTaskQueue("ConnectionController"),
            std::make_unique<common::WebSocketConnection>(*scheduler, *platform,
                                                          common::ILogger::create("WebSocketConnection")),
            params, common::ILogger::create("ConnectionController"));
        controller = std::make_unique<SessionController>(
            *scheduler, std::move(connection), std::make_unique<servicetest::FakeInstaller>(),
            std::make_unique<common::AddressInfo>(network, machine), std::make_unique<BackendHostCalls>(*platform),
            files, sessionParams, ipc, proxy,
            SessionController::Options{.clock = clock, .eventBus = bus.get(), .desktopSession = &desktop});
        controller->addObserver(&client);
    }

    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = 30s)
    {
        return fixtures::runTasksUntil(*scheduler, done, timeout);
    }

    struct Arrival {
        std::chrono::steady_clock::time_point at;
        int connection;
        std::string name;
    };
    std::vector<Arrival> arrived(std::string const& name)
    {
        std::lock_guard lock(arrivalsMutex);
        std::vector<Arrival> matching;
        for (auto const& arrival : arrivals)
            if (arrival.name == name)
                matching.push_back(arrival);
        return matching;
    }
    bool joinedOn(int connection)
    {
        for (auto const& join : arrived("ConnectToSession"))
            if (join.connection == connection)
                return true;
        return false;
    }
    // Starts and waits for the backend's side of the join.
    bool joinSession()
    {
        controller->startSession();
        return runUntil([&] { return joinedOn(1) && controller->currentState() == State::Connected; });
    }
    // The kinds and messages the backend's side of a connection saw, in order.
    std::vector<std::string> trafficOf(backend::WebSocketPeer const& peer)
    {
        std::vector<std::string> traffic;
        for (auto const& event : peer.events().all()) {
            if (event.kind == backend::WebSocketEvent::Kind::Binary) {
                const auto name = backend::readAppletMessage(event.data).name;
                if (name != "Heartbeat")
                    traffic.push_back(name);
            } else if (event.kind == backend::WebSocketEvent::Kind::Close) {
                traffic.push_back("close " + event.data);
            }
        }
        return traffic;
    }

    fixtures::TempDir root;
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxies;
    fixtures::ScopedEnv extraCa{"HELMORA_EXTRA_CA_FILE", sharedPki() ? sharedPki()->caFile.string() : ""};
    fixtures::LogCapture log;
    std::shared_ptr<common::FastTaskClock> clock = std::make_shared<common::FastTaskClock>(10);
    std::unique_ptr<common::events::EventBus> bus = std::make_unique<common::events::EventBus>();
    common::events::EventBus schedulerBus;
    servicetest::FakeDesktopSession desktop;
    std::shared_ptr<common::TaskScheduler> scheduler = common::TaskScheduler::create(
        10ms, common::SessionId(), common::ILogger::create("TaskScheduler"),
        {.clock = clock, .desktopSession = std::make_shared<servicetest::FakeDesktopSession>(),
         .eventBus = &schedulerBus});
    CredentialStorage credentialStorage;
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), &credentialStorage);
    backend::Server server{{.tls = sharedPki() ? std::optional(sharedPki()->server) : std::nullopt}};
    std::unique_ptr<backend::SessionBackend> session;
    common::Params params;
    SessionParams sessionParams{params};
    servicetest::FakeIpcController ipc;
    servicetest::FakeFileManager files;
    servicetest::UnusedProxyAuthenticator proxy;
    servicetest::FakeNetworkIdentity network;
    servicetest::FakeMachineIdentity machine;
    servicetest::RecordingClient client;
    std::mutex arrivalsMutex;
    std::vector<Arrival> arrivals;
    std::unique_ptr<SessionController> controller;
};

TEST_F(SessionControllerAgainstTheBackend, TheJoinCarriesTheSessionsFieldsAndHeartbeatsKeepThePeriod)
{
    // The backend confirms the period the service starts with.
    backend::SessionBackend::Options options;
    options.join.connectionSettings = backend::ConnectionSettings{.heartbeatPeriodMs = 1000};
    make(options, {{"HeartbeatPeriodInMs", "1000"}, {"Premium", "1"}});
    ASSERT_TRUE(joinSession());
    std::erase(client.heard, "accepted with features []"); // the backend's answer may come before this line
    EXPECT_EQ(client.heard,
              (std::vector<std::string>{"connecting", "connected via ':0' user ''"}));

    auto const join = session->messages().waitFor(backend::named("ConnectToSession"));
    ASSERT_TRUE(join.has_value());
    EXPECT_FALSE(join->textFrame);
    auto const* request = join->message()->payload_as_ConnectToSession();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->sessionId()->str(), session->sessionId());
    EXPECT_EQ(request->reservedText1()->str(), "");
    EXPECT_EQ(request->clientType(), KinloProtocol::Channels::AppletToBackend::ClientType_Applet);
    EXPECT_FALSE(request->isServiceMode());
    EXPECT_EQ(request->version()->major(), 5);
    EXPECT_EQ(request->version()->minor(), 14);
    EXPECT_EQ(request->version()->patch(), 0);
    EXPECT_EQ(request->version()->build(), 1361);
    EXPECT_EQ(request->reservedText2(), nullptr);
    EXPECT_EQ(request->hostName()->str(), "customer-mac");
    EXPECT_EQ(request->ipAddresses()->str(), "");
    EXPECT_EQ(request->macAddresses()->str(), "");
    EXPECT_EQ(request->features()->size(), 0u);
    EXPECT_TRUE(request->isPremium());
    EXPECT_TRUE(request->hasActiveUserSession());
    EXPECT_EQ(request->deviceName()->str(), "Ann's laptop");
    EXPECT_FALSE(request->isKioskMode());
    EXPECT_EQ(request->elevationFlowId()->str(), "flow-9");
    EXPECT_FALSE(request->reservedFlag());
    EXPECT_EQ(request->reservedText3(), nullptr);

    ASSERT_TRUE(runUntil([&] { return arrived("Heartbeat").size() >= 6; }));
    auto const joinedAt = arrived("ConnectToSession").front().at;
    auto const heartbeats = arrived("Heartbeat");
    EXPECT_GE(heartbeats.front().at - joinedAt, 800ms) << "the first heartbeat leaves a period after the join";
    auto const average = (heartbeats[5].at - heartbeats[0].at) / 5;
    EXPECT_GE(average, 800ms);
    EXPECT_LE(average, 1600ms);
    EXPECT_EQ(controller->currentState(), State::Connected) << "the backend's answers keep the session";
    EXPECT_FALSE(log.has("SessionController", "warning", "heartbeat timeout"));

    // What a state does not handle is dropped with its warning.
    controller->requestSendChatMessage("before the technician");
    ASSERT_TRUE(runUntil([&] {
        return log.has("SessionController", "warning", "drop event 'SendChatMessage' in 'Connected'");
    }));
}

TEST_F(SessionControllerAgainstTheBackend, ASilentBackendGetsANewSocketAndANewJoin)
{
    backend::SessionBackend::Options options;
    options.heartbeats.mode = backend::HeartbeatPolicy::Mode::Silent;
    options.join.connectionSettings.reset();
    make(options, {{"HeartbeatPeriodInMs", "500"}, {"HeartbeatTimeoutInMs", "3000"}});
    ASSERT_TRUE(joinSession());
    ASSERT_TRUE(runUntil([&] { return joinedOn(2); }, 60s));

    EXPECT_TRUE(log.has("SessionController", "warning", "heartbeat timeout"));
    EXPECT_EQ(session->connections(), 2);
    auto const firstSocket = server.webSockets().all().at(0);
    EXPECT_FALSE(firstSocket->isOpen()) << "the silent socket was closed";
    std::chrono::steady_clock::time_point lastHeartbeatOnFirst{};
    for (auto const& heartbeat : arrived("Heartbeat"))
        if (heartbeat.connection == 1)
            lastHeartbeatOnFirst = heartbeat.at;
    EXPECT_GE(lastHeartbeatOnFirst - arrived("ConnectToSession").front().at, 2500ms)
        << "the socket lived until the timeout";
    EXPECT_TRUE(client.has("connecting again"));
    EXPECT_EQ(client.count("connected via ':0' user ''"), 2u);
}

TEST_F(SessionControllerAgainstTheBackend, EveryStopReasonSendsItsMessageBeforeTheClose)
{
    struct Case {
        AttendedStopReasonType reason;
        const char* message; // nullptr: none
    };
    const std::vector<Case> cases = {
        {AttendedStopReasonType::Normal, "CustomerSessionEnd"},
        {AttendedStopReasonType::InitFailed, "CustomerSessionEnd"},
        {AttendedStopReasonType::RcFailed, nullptr},
        {AttendedStopReasonType::CustomerReboot, "ReportCustomerRebooting"},
        {AttendedStopReasonType::AgentRebootRequest, "ReportCustomerRebooting"},
        {AttendedStopReasonType::CustomerClose, "CustomerSessionEnd"},
        {AttendedStopReasonType::TechnicianClose, "CustomerSessionEnd"},
        {AttendedStopReasonType::RestartAsService, nullptr},
        {AttendedStopReasonType::TestSessionRestart, "CustomerSessionEnd"},
        {AttendedStopReasonType::ForcedSessionTakeover, "ForcedSessionTakeover"},
        {AttendedStopReasonType::SessionChange, nullptr},
        {AttendedStopReasonType::SignOut, "LoginScreenEvent"},
        {AttendedStopReasonType::ProcessCheckerInitiatedStop, "CustomerSessionEnd"},
        {AttendedStopReasonType::SessionTimedOut, "CustomerSessionEnd"},
        {AttendedStopReasonType::CriticalErrorSessionCanNotBeRestored, "CustomerSessionEnd"},
        {AttendedStopReasonType::StartedOnlyForCheckUpdates, "CustomerSessionEnd"},
        {AttendedStopReasonType::RDPSignedIn, nullptr},
        {AttendedStopReasonType::RDPSignedOut, "LoginScreenEvent"},
        {AttendedStopReasonType::DesktopSessionChangeRequest, nullptr},
    };
    for (auto const& c : cases) {
        const std::string name = common::toString(c.reason);
        SCOPED_TRACE(name);
        controller.reset();
        client.heard.clear();
        make({});
        ASSERT_TRUE(joinSession());
        auto const peer = session->peer();
        ASSERT_NE(peer, nullptr);

        controller->stopSession(c.reason);
        ASSERT_TRUE(runUntil([&] { return controller->currentState() == State::Done; }));
        EXPECT_EQ(client.heard.back(), "done " + name);
        ASSERT_TRUE(peer->waitForClose().has_value());
        std::vector<std::string> expected{"ConnectToSession"};
        if (c.message != nullptr)
            expected.push_back(c.message);
        expected.push_back("close " + name);
        EXPECT_EQ(trafficOf(*peer), expected);
    }
}

TEST_F(SessionControllerAgainstTheBackend, ADroppedSocketIsReconnectedAndTheObserversHearIt)
{
    make({});
    ASSERT_TRUE(joinSession());
    client.heard.clear();
    ASSERT_TRUE(session->drop());
    ASSERT_TRUE(runUntil([&] { return client.has("connecting again"); }));
    EXPECT_EQ(controller->currentState(), State::Connecting);
    EXPECT_TRUE(log.has("SessionController", "info",
                        "session disconnected (reconnecting: 1) with reason: ReconnectNeeded"));
    ASSERT_TRUE(runUntil([&] { return joinedOn(2) && controller->currentState() == State::Connected; }, 60s));
    std::erase(client.heard, "ping settings 5000 15000"); // the backend's settings come after each join
    std::erase(client.heard, "accepted with features []");
    EXPECT_EQ(client.heard, (std::vector<std::string>{"connecting again", "connected via ':0' user ''"}));
}

TEST_F(SessionControllerAgainstTheBackend, AHostNotFoundAsksTheBackendForItsHostAndStoresTheNewAddress)
{
    backend::SessionBackend::Options options;
    options.backendHost = "backend-7.example";
    make(options);
    ASSERT_TRUE(joinSession());

    // The connection reports the host as not found.
    controller->onConnectionControllerDisconnected(true, common::IConnectionDelegate::DisconnectReason::HostNotFound,
                                                   "");
    ASSERT_TRUE(runUntil([&] { return sessionParams.GetWebsocketUrl() == "wss://backend-7.example/ClientApp.ashx"; }));
    EXPECT_TRUE(server.requests()
                    .waitFor(backend::pathIs("/api/v1/sessions/" + session->sessionId() + "/host"), 0ms)
                    .has_value());
    EXPECT_TRUE(log.has("SessionController", "info",
                        "New websocket address is used: wss://backend-7.example/ClientApp.ashx"));
}

TEST_F(SessionControllerAgainstTheBackend, StopDrainsTheQueueAndASecondStopDoesNothing)
{
    make({});
    ASSERT_TRUE(joinSession());
    auto const peer = session->peer();
    controller->stopSession(AttendedStopReasonType::CustomerClose);
    EXPECT_TRUE(controller->stop());
    EXPECT_TRUE(log.has("SessionController", "info", "stop session: 'CustomerClose'")) << "the queued stop ran";
    EXPECT_TRUE(client.has("disconnecting CustomerClose"));
    EXPECT_FALSE(controller->stop());
    ASSERT_TRUE(runUntil([&] { return !peer->isOpen(); }));
}

TEST_F(SessionControllerAgainstTheBackend, ASignOutWaitsForItsStopMessageAndDuringAStopDoesNotHang)
{
    using LogonChange = common::events::LogonSessionChangeEvent::State;
    make({});
    ASSERT_TRUE(joinSession());
    auto peer = session->peer();

    // Signed out while joined: the sign-out has reached the socket when the handler returns.
    bus->post(std::make_shared<common::events::LogonSessionChangeEvent>(LogonChange::SignedOut));
    EXPECT_TRUE(controller->isMessageSentToBackend());
    EXPECT_EQ(controller->getLogonState(), common::util::LogonState::Logon);
    ASSERT_TRUE(runUntil([&] { return controller->currentState() == State::Done; }));
    ASSERT_TRUE(peer->waitForClose().has_value());
    EXPECT_EQ(trafficOf(*peer), (std::vector<std::string>{"ConnectToSession", "LoginScreenEvent", "close SignOut"}));

    // Signed out while another stop is under way: the handler returns at once.
    controller.reset();
    bus = std::make_unique<common::events::EventBus>(); // the last sign-out is not replayed
    client.heard.clear();
    make({});
    ASSERT_TRUE(joinSession());
    peer = session->peer();
    controller->stopSession(AttendedStopReasonType::CustomerClose);
    ASSERT_TRUE(runUntil([&] { return controller->currentState() == State::Disconnecting; }));
    const auto before = clock->now();
    bus->post(std::make_shared<common::events::LogonSessionChangeEvent>(LogonChange::SignedOut));
    EXPECT_LT(clock->now() - before, 6s) << "at most the wait's bound";
    ASSERT_TRUE(runUntil([&] { return controller->currentState() == State::Done; }));
    EXPECT_EQ(client.heard.back(), "done CustomerClose") << "the first stop's reason stays";
    ASSERT_TRUE(peer->waitForClose().has_value());
    EXPECT_EQ(trafficOf(*peer),
              (std::vector<std::string>{"ConnectToSession", "CustomerSessionEnd", "close CustomerClose"}));
}

} // namespace
} // namespace corvale::service
