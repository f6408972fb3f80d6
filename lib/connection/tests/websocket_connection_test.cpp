// The connection controller over the WebSocket connection against the local
// backend: what goes out and comes in, a drop and the reconnect after the
// back-off, a stop, the header built for each opening, which refusals and
// closes are the backend's verdict on the device, and a proxy that wants
// credentials or refuses the tunnel.
// The scheduler's clock runs a hundred times faster than real time, so a
// back-off of seconds passes in tens of milliseconds.

#include "connection/websocket_connection.h"

#include <gtest/gtest.h>

#include "backend/proxy.h"
#include "backend/server.h"
#include "backend-agent/agent_backend.h"
#include "common/credentials/credential_storage.h"
#include "common/logging/ilog_manager.h"
#include "common/taskscheduler/taskscheduler.h"
#include "common/util/encoding.h"
#include "connection/connection_controller.h"
#include "fixtures/run_tasks.h"
#include "fixtures/temp_dir.h"
#include "logcapture/log_capture.h"
#include "osapi/proxy_settings.h"
#include "qtplatform/qt_core_platform.h"
#include "recording_delegate.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/params.h"
#include "shared_pki.h"

using namespace std::chrono_literals;
using State = common::IConnectionController::State;

namespace {

// Copies a text's characters into the byte vector the controller's send calls take; the tests
// build binary payloads with an explicit length, so embedded NUL bytes survive the copy.
std::vector<std::uint8_t> bytesOf(std::string const& text)
{
    return {text.begin(), text.end()};
}

class WebSocketConnectionTest : public ::testing::Test {
protected:
    WebSocketConnectionTest()
    {
        // Sets the custom JSON sink to trace, so the info and warning lines the tests later look
        // for through `log` are written at all.
        common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::CustomJson, common::LogLevel::trace);
        // Registers the WebSocket endpoint the plain tests connect to; connect() then waits for
        // the server to see an upgrade on this same path.
        server.webSocket("/agent", {});
        // The parameters the controller is given live in a read-write JSON file under the
        // temporary root, so nothing outside the test directory is read or written.
        params.addLayer(
            std::make_unique<common::JsonFileParams>(root / "unattended.json", common::IParams::AccessLevel::ReadWrite),
            2, false);
    }

    // This runs before any member is destroyed, so the scheduler, server and temporary directory
    // still exist while the controller and platform shut down.
    ~WebSocketConnectionTest() override
    {
        // The controller closes its WebSocket on the platform's thread, which goes last.
        controller.reset();
        platform.reset();
    }

    void SetUp() override
    {
        // Without the shared PKI there is no TLS server or trusted CA, so the test stops here
        // instead of failing later in less clear ways.
        ASSERT_NE(sharedPki(), nullptr);
        ASSERT_TRUE(server.start());
        makeController();
    }

    // A new controller over a new WebSocket connection, as the service start-up makes it.
    void makeController()
    {
        // The old controller, and the WebSocket connection it owns, is destroyed before the new
        // one exists, so two never run at once when a test remakes it for each case.
        controller.reset();
        controller = std::make_unique<common::ConnectionController>(
            scheduler->getTaskQueue("ConnectionController"),
            std::make_unique<common::WebSocketConnection>(*scheduler, *platform,
                                                          common::ILogger::create("WebSocketConnection")),
            params, common::ILogger::create("ConnectionController"));
        // Every controller made by this fixture reports to the same RecordingDelegate, which is
        // why the looping tests clear `heard` after each remake.
        controller->setDelegate(&delegate);
    }

    bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = 20s)
    {
        return fixtures::runTasksUntil(*scheduler, done, timeout);
    }

    bool hear(std::string const& line)
    {
        // `has` searches the whole history, so a line heard earlier satisfies this again at once;
        // a test that needs a second occurrence counts lines instead.
        return runUntil([&] { return delegate.has(line); });
    }

    // Starts the controller on `url` and waits for the backend's side of it.
    std::shared_ptr<backend::WebSocketPeer> connect(std::string const& url)
    {
        controller->requestStart(url);
        // An empty proxy host and port 0 in the connected line mean the controller reached the
        // server without a proxy.
        if (!hear("connected :0 127.0.0.1"))
            return nullptr;
        // Returns null when the server never sees an upgrade on the path.
        return server.waitForWebSocket("/agent");
    }

    // The agent backend's link of that number (0 the first), running the
    // controller's tasks until it has come.
    std::shared_ptr<backend::AgentLink> waitForLink(std::size_t index)
    {
        // Indexes are zero-based, so link `index` exists once more than `index` links are
        // recorded.
        if (!runUntil([&] { return agent.links().size() > index; }))
            return nullptr;
        return agent.links().all().at(index);
    }

    // Waits until the backend has seen a message of `kind` with `data`.
    static bool arrived(backend::WebSocketPeer const& peer, backend::WebSocketEvent::Kind kind, std::string const& data)
    {
        // True only if a matching event arrives before the wait gives up; events from any earlier
        // point of the connection also count.
        return peer.events()
            .waitFor([&](backend::WebSocketEvent const& event) { return event.kind == kind && event.data == data; })
            .has_value();
    }

    fixtures::TempDir root;
    // Members are built in declaration order, so `root` exists before its path is exported here
    // and before the parameter file is placed under it.
    fixtures::ScopedEnv rootEnv{"HELMORA_ROOT", root.path().string()};
    fixtures::NoProxyEnv noProxies;
    // Falls back to an empty value when there is no PKI; SetUp then fails on its PKI assertion
    // before anything connects.
    fixtures::ScopedEnv extraCa{"HELMORA_EXTRA_CA_FILE", sharedPki() ? sharedPki()->caFile.string() : ""};
    fixtures::LogCapture log;
    std::shared_ptr<common::TaskScheduler> scheduler =
        common::TaskScheduler::create(10ms, common::SessionId(), common::ILogger::create("TaskScheduler"),
                                      {.clock = std::make_shared<common::FastTaskClock>(100), .desktopSession = nullptr});
    std::unique_ptr<common::ITaskQueue> testQueue = scheduler->getTaskQueue("Test");
    CredentialStorage credentialStorage;
    std::unique_ptr<QtCorePlatform> platform = createQtCorePlatform(scheduler.get(), &credentialStorage);
    // TLS is offered only with a PKI, which the tlsPort() and verified-TLS cases rely on.
    backend::Server server{{.tls = sharedPki() ? std::optional(sharedPki()->server) : std::nullopt}};
    // The agent backend serves its links on the same server as the plain "/agent" endpoint.
    backend::AgentBackend agent{server};
    common::Params params;
    RecordingDelegate delegate;
    std::unique_ptr<common::ConnectionController> controller;
};

} // namespace

TEST_F(WebSocketConnectionTest, BinaryGoesOutTextAndBinaryComeInAsBytesAndAStopCloses)
{
    controller->addToConnectionHeader("Authorization", "first");
    controller->addToConnectionHeader("Authorization", "Basic YWdlbnQ=");
    controller->addToConnectionHeader("X-Device", "device-1");
    // The server is then expected to get only the last Authorization value, so adding a name that
    // is already present replaces its earlier value.
    controller->clearConnectionHeader(); // headers stay
    // An https address is opened as wss, with the test CA trusted.
    auto const peer = connect("https://127.0.0.1:" + std::to_string(server.tlsPort()) + "/agent");
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->request().headers.values("Authorization"), std::vector<std::string>{"Basic YWdlbnQ="});
    EXPECT_EQ(peer->request().headers.value("X-Device"), "device-1");
    EXPECT_EQ(controller->currentState(), State::Connected);

    std::vector<bool> sent;
    // The three bytes include a NUL and 0xFF and are built with an explicit length, which checks
    // that nothing is cut at the NUL or changed on the way out.
    controller->requestSendMessage(bytesOf(std::string("\0\x01\xFF", 3)), [&](bool ok) { sent.push_back(ok); });
    controller->requestSendDeviceUpdate(R"({"os":"linux"})", [&](bool ok) { sent.push_back(ok); });
    // Both completion callbacks must run, each with true, before the frames are checked on the
    // backend's side.
    ASSERT_TRUE(runUntil([&] { return sent.size() == 2; }));
    EXPECT_EQ(sent, (std::vector<bool>{true, true}));
    EXPECT_TRUE(arrived(*peer, backend::WebSocketEvent::Kind::Binary, std::string("\0\x01\xFF", 3)));
    EXPECT_TRUE(arrived(*peer, backend::WebSocketEvent::Kind::Binary, R"({"os":"linux"})"))
        << "a device update leaves as a binary frame";
    for (auto const& event : peer->events().all())
        EXPECT_NE(event.kind, backend::WebSocketEvent::Kind::Text) << "nothing goes out as text";

    peer->sendText("abc");
    // A binary frame that starts with a NUL must reach the owner with its two bytes intact.
    peer->sendBinary(std::string("\x00\x7F", 2));
    EXPECT_TRUE(hear("message abc")) << "a text frame arrives as its bytes";
    EXPECT_TRUE(hear("message " + std::string("\x00\x7F", 2)));

    controller->requestStop("agent quits");
    // The owner hears NoReason on a stop even though the transport logs QuitRequested as its
    // stored reason.
    EXPECT_TRUE(hear("disconnected final NoReason"));
    EXPECT_EQ(controller->currentState(), State::Stopped);
    auto const close = peer->waitForClose();
    ASSERT_TRUE(close.has_value());
    // 1000 is the WebSocket code for a normal closure, and the close carries the stop's details as
    // its reason text.
    EXPECT_EQ(close->closeCode, 1000);
    EXPECT_EQ(close->data, "agent quits");
    EXPECT_TRUE(log.has("WebSocketConnection", "info", "Set disconnect reason to: QuitRequested"));
    // A stop is reported exactly once, with no second notice from the socket's own close.
    EXPECT_EQ(delegate.count("disconnected final NoReason"), 1u);
}

TEST_F(WebSocketConnectionTest, AServerSideDropReconnectsAfterTheBackoffWithTheSameHeaders)
{
    controller->addToConnectionHeader("Authorization", "Basic YWdlbnQ=");
    auto const first = connect(server.wsUrl("/agent"));
    ASSERT_NE(first, nullptr);

    // The server side cuts the link without a close handshake; the owner must hear a reconnect
    // notice, not a final one.
    first->drop();
    ASSERT_TRUE(hear("disconnected reconnect ReconnectNeeded"));
    // No new requestStart is made: the second WebSocket comes from the controller's own retry.
    ASSERT_TRUE(runUntil([&] { return server.webSockets().size() == 2; })) << "connects again by itself";
    ASSERT_TRUE(runUntil([&] { return delegate.count("connected :0 127.0.0.1") == 2; }));
    bool backoffLogged = false;
    // The back-off is logged as a whole number of seconds that is not fixed, so any value from 5
    // to 10 is accepted.
    for (int seconds = 5; seconds <= 10; ++seconds)
        backoffLogged |=
            log.has("ConnectionController", "info", "requestStart after " + std::to_string(seconds) + " seconds");
    EXPECT_TRUE(backoffLogged);
    EXPECT_FALSE(log.has("WebSocketConnection", "error", "Fatal connection error occured"))
        << "a closed connection is no fatal error";
    auto const second = server.webSockets().all().at(1);
    // The retry reuses the header kept from before the drop without the owner adding it again.
    EXPECT_EQ(second->request().headers.value("Authorization"), "Basic YWdlbnQ=");

    // A simulated shutdown of the backend's host is a loss like any other.
    controller->simulateBackendHostShutdown();
    EXPECT_TRUE(second->waitForClose().has_value());
    EXPECT_TRUE(runUntil([&] { return delegate.count("disconnected reconnect ReconnectNeeded") == 2; }));
}

TEST_F(WebSocketConnectionTest, EachOpeningCarriesTheHeaderTheOwnerBuiltForIt)
{
    // The owner builds its header anew at each notice, numbered by the opening.
    delegate.onOpening = [this] {
        controller->clearConnectionHeader();
        controller->addToConnectionHeader(
            "Authorization",
            common::util::toBase64(R"({"TokenValue":"token-)" + std::to_string(delegate.openings) + R"("})"));
    };
    agent.scriptLink({.acceptToken = false});

    controller->requestStart(agent.connectionUrl());
    auto const first = waitForLink(0);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(hear("connected :0 127.0.0.1"));
    // After this drop the controller opens again by itself; the hook rebuilds the header for that
    // opening too.
    first->drop(); // the controller's own retry, after the back-off
    auto const second = waitForLink(1);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(runUntil([&] { return delegate.count("connected :0 127.0.0.1") == 2; }));
    // A restart is a new opening, so it gets a new token like the others.
    controller->requestRestart(); // as the owner restarts a link gone silent
    auto const third = waitForLink(2);
    ASSERT_NE(third, nullptr);
    ASSERT_TRUE(runUntil([&] { return delegate.count("connected :0 127.0.0.1") == 3; }));
    // Only the next link is refused with 503; the opening after it is accepted again.
    agent.scriptNextLink({.refuseStatus = 503});
    third->drop(); // then a refused opening, and the retry after it
    ASSERT_NE(waitForLink(3), nullptr);

    std::vector<std::string> tokens;
    std::vector<int> statuses;
    for (auto const& opening : agent.openings().all()) {
        tokens.push_back(opening.tokenValue);
        statuses.push_back(opening.status);
        EXPECT_EQ(opening.request.headers.values("Authorization").size(), 1u) << "a rebuilt header replaces the last";
    }
    // Five openings: the first start, the retry after the drop, the restart, the refused opening
    // and the retry after the refusal, each with its own token.
    EXPECT_EQ(tokens, (std::vector<std::string>{"token-1", "token-2", "token-3", "token-4", "token-5"}));
    // 101 is the status of an accepted WebSocket upgrade, and only the fourth opening was refused.
    EXPECT_EQ(statuses, (std::vector<int>{101, 101, 101, 503, 101}));
    // The delegate heard one opening notice for each opening the backend recorded, refused ones
    // included.
    EXPECT_EQ(delegate.openings, 5);
}

TEST_F(WebSocketConnectionTest, TheAgentBackendAcknowledgesTokensBeatsAndRecordsWhatComesIn)
{
    agent.addCompanyToken("company-1", "device-from-backend");
    agent.scriptLink({.heartbeatPeriod = 20ms});
    // The backend reads the Authorization header as base64-encoded JSON and takes its TokenValue
    // as the token.
    auto const authorization = [](std::string const& token) {
        return common::util::toBase64(R"({"TokenValue":")" + token + R"(","InstallationId":"i-1"})");
    };

    // A company token known to the backend: a device token comes back, then heartbeats.
    controller->addToConnectionHeader("Authorization", authorization("company-1"));
    controller->requestStart(agent.connectionUrl());
    auto const link = waitForLink(0);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->opening().authorizationJson, R"({"TokenValue":"company-1","InstallationId":"i-1"})");
    EXPECT_TRUE(hear(R"(message {"Type":"CompanyTokenAccepted","DeviceToken":"device-from-backend"})"));
    // With a 20 ms heartbeat period, three heartbeats show that they keep coming, not just one.
    EXPECT_TRUE(runUntil([&] { return delegate.count(R"(message {"Type":"Heartbeat"})") >= 3; }));

    // What the agent sends is recorded, typed when it is JSON.
    controller->requestSendMessage(bytesOf(R"({"type":"TokenRequest","Locked":true,"A":1})"), {});
    controller->requestSendMessage(bytesOf("not json"), {});
    ASSERT_TRUE(runUntil([&] { return link->frames().size() == 2; }));
    auto const frames = link->frames().all();
    EXPECT_TRUE(frames[0].binary);
    EXPECT_TRUE(frames[0].json);
    EXPECT_EQ(frames[0].type, "TokenRequest");
    // The member names are recorded in the order they appear in the frame.
    EXPECT_EQ(frames[0].members, (std::vector<std::string>{"type", "Locked", "A"}));
    EXPECT_FALSE(frames[1].json);
    EXPECT_EQ(frames[1].data, "not json");

    // Any other token is a device token; a command may come as a binary frame.
    controller->addToConnectionHeader("Authorization", authorization("device-7"));
    // The true argument sends the command as a binary frame, which still reaches the owner as its
    // bytes.
    link->sendCommand(R"({"Type":"SetDeviceName","DeviceName":"desk"})", true);
    EXPECT_TRUE(hear(R"(message {"Type":"SetDeviceName","DeviceName":"desk"})"));
    // Closing with 1001 is no verdict; the controller reconnects on its own and waitForLink(1)
    // sees that.
    link->close(1001);
    auto const next = waitForLink(1);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->opening().tokenValue, "device-7");
    EXPECT_TRUE(hear(R"(message {"Type":"DeviceTokenAccepted"})"));
    // The backend's record of the first link keeps the close code it sent.
    EXPECT_EQ(link->waitForClose(), 1001);
}

TEST_F(WebSocketConnectionTest, OnlyTheBackendInsideVerifiedTlsEndsTheInstallation)
{
    struct Case {
        std::string name;
        bool tls;
        int refusal;   // the upgrade is refused with this status, or accepted
        int closeCode; // the backend then closes the link with this code, or 0
        std::string heard;
    };
    std::string const reconnect = "disconnected reconnect ReconnectNeeded";
    Case const cases[] = {
        {"401 over verified TLS", true, 401, 0, "disconnected final NotAuthorized"},
        {"403 over verified TLS", true, 403, 0, "disconnected final DeviceManagementNotAvailable"},
        {"close 4005 over verified TLS", true, 0, 4005, "disconnected final PublicKeyAndCompanyIdMismatch"},
        {"close 4006 over verified TLS", true, 0, 4006, "disconnected final DeviceManagementNotAvailable"},
        {"close 4011 over verified TLS", true, 0, 4011, "disconnected final NotAuthorized"},
        {"another refusal over verified TLS", true, 500, 0, reconnect},
        {"another close over verified TLS", true, 0, 4007, reconnect},
        {"401 over a plain link", false, 401, 0, reconnect},
        {"403 over a plain link", false, 403, 0, reconnect},
        {"close 4011 over a plain link", false, 0, 4011, reconnect},
    };
    // Each case gets a fresh controller and cleared records, so no notice, opening or link from an
    // earlier case can satisfy its checks.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        makeController();
        delegate.heard.clear();
        agent.openings().clear();
        agent.links().clear();
        // The script covers only the next link: a refusal of 0 accepts the upgrade, and the case's
        // close code, if any, is sent after it.
        agent.scriptNextLink({.refuseStatus = c.refusal, .acceptToken = false});
        // The URL is chosen per case as TLS with the test CA trusted, or plain.
        controller->requestStart(agent.connectionUrl(c.tls));
        if (c.closeCode != 0) {
            auto const link = waitForLink(0);
            ASSERT_NE(link, nullptr);
            ASSERT_TRUE(hear("connected :0 127.0.0.1"));
            link->close(c.closeCode, "verdict");
        }
        ASSERT_TRUE(hear(c.heard)) << testing::PrintToString(delegate.heard);
        // A reconnect verdict must be followed by a second opening; a final one leaves the
        // controller Disconnected and logs the refusal.
        if (c.heard == reconnect) {
            EXPECT_TRUE(runUntil([&] { return agent.openings().size() >= 2; })) << "and it tries again";
        } else {
            EXPECT_EQ(controller->currentState(), State::Disconnected);
            EXPECT_TRUE(log.has("WebSocketConnection", "warning", "The backend refused the device"));
        }
        // Each case ends with a stop, and its final notice is awaited so no late report of this
        // controller leaks into the next case.
        controller->requestStop("");
        ASSERT_TRUE(hear("disconnected final NoReason"));
    }
}

TEST_F(WebSocketConnectionTest, AProxyRefusingTheTunnelIsNoVerdictOfTheBackend)
{
    backend::Proxy proxy{{.loopbackAliases = {"backend.test"}}};
    ASSERT_TRUE(proxy.start());
    // The system proxy settings point HTTP and HTTPS traffic at the test proxy, which alone
    // resolves the backend's name.
    std::filesystem::create_directories(osapi::systemProxySettingsPath().parent_path());
    fixtures::writeFile(osapi::systemProxySettingsPath(),
                        R"({"HTTPEnable": 1, "HTTPProxy": "127.0.0.1", "HTTPPort": )" + std::to_string(proxy.port()) +
                            R"(, "HTTPSEnable": 1, "HTTPSProxy": "127.0.0.1", "HTTPSPort": )" +
                            std::to_string(proxy.port()) + "}");
    // A TLS address: the proxy answers before any TLS could begin.
    std::string const url = "wss://backend.test:" + std::to_string(server.tlsPort()) + "/UnattendedConnection.ashx";
    // 401 and 403 are the statuses that end the installation when the backend sends them over
    // verified TLS; from a proxy they must only cause a reconnect.
    for (int status : {401, 403}) {
        SCOPED_TRACE(status);
        makeController();
        delegate.heard.clear();
        proxy.exchanges().clear();
        proxy.refuseTunnels(status);
        controller->requestStart(url);
        ASSERT_TRUE(hear("disconnected reconnect ReconnectNeeded")) << testing::PrintToString(delegate.heard);
        EXPECT_TRUE(proxy.exchanges()
                        .waitFor([&](backend::ProxyExchange const& exchange) {
                            return exchange.request.method == "CONNECT" && exchange.status == status;
                        })
                        .has_value());
        EXPECT_FALSE(log.has("WebSocketConnection", "warning", "The backend refused the device"));
        // The proxy answered the CONNECT itself, so the agent backend recorded no opening.
        EXPECT_EQ(agent.openings().size(), 0u) << "nothing reached the backend";
        controller->requestStop("");
        ASSERT_TRUE(hear("disconnected final NoReason"));
    }
}

TEST_F(WebSocketConnectionTest, AProxyWantingCredentialsIsAnsweredByTheOwner)
{
    // The backend under a name only the proxy knows, behind a proxy that
    // wants Basic credentials.
    backend::Proxy proxy{{.loopbackAliases = {"backend.test"}}};
    ASSERT_TRUE(proxy.start());
    // The proxy asks for Basic credentials and accepts only this user and password.
    proxy.requireBasic("agent", "s3cret");
    std::filesystem::create_directories(osapi::systemProxySettingsPath().parent_path());
    fixtures::writeFile(osapi::systemProxySettingsPath(),
                        R"({"HTTPEnable": 1, "HTTPProxy": "127.0.0.1", "HTTPPort": )" + std::to_string(proxy.port()) +
                            R"(, "HTTPSEnable": 1, "HTTPSProxy": "127.0.0.1", "HTTPSPort": )" +
                            std::to_string(proxy.port()) + "}");
    const std::string url = "ws://backend.test:" + std::to_string(server.port()) + "/agent";
    // The proxy is named as host and port, which is how the credential request and the connected
    // line report it.
    const std::string proxyName = "127.0.0.1:" + std::to_string(proxy.port());

    controller->requestStart(url);
    ASSERT_TRUE(hear("proxy " + proxyName));
    // The attempt ends in Disconnected without the owner being told, and the controller waits for
    // a new start.
    ASSERT_TRUE(runUntil([&] { return controller->currentState() == State::Disconnected; }));
    // The socket's own report of the failed attempt comes and goes.
    EXPECT_TRUE(runUntil(
        [&] { return log.has("ConnectionController", "warning", "drop event 'Disconnected' in 'Disconnected'"); }));
    // The owner heard only the credential request, with no disconnect notice and no retry.
    EXPECT_EQ(delegate.heard, std::vector<std::string>{"proxy " + proxyName}) << "no disconnect, no retry";

    controller->setProxyUserPass(L"agent", L"s3cret");
    // Credentials alone do not reconnect; the owner must start again.
    controller->requestStart(url);
    // The connected line now carries the proxy's name in place of the empty host.
    ASSERT_TRUE(hear("connected " + proxyName + " 127.0.0.1"));
    EXPECT_NE(server.waitForWebSocket("/agent"), nullptr);
}

TEST_F(WebSocketConnectionTest, TheStoredReasonIsTheControllersAndAQuitStays)
{
    // The transport alone, as the controller sees it.
    struct Reasons final : common::IConnectionDelegate {
        void onConnectionConnected(std::string const&, std::uint16_t, std::wstring const&, std::wstring const&,
                                   std::string const&) override
        {
        }
        void onConnectionDisconnected(DisconnectReason reason) override { heard.push_back(reason); }
        void onConnectionInterrupted() override {}
        void onConnectionResumed() override {}
        void onConnectionMessageReceived(std::vector<std::uint8_t> const&) override {}
        void onConnectionRequestProxyCredentials(std::string const&) override {}
        std::vector<DisconnectReason> heard;
    } reasons;
    using Reason = common::IConnectionDelegate::DisconnectReason;
    // The transport is driven without a controller, so its own stored reason and defaults are seen
    // directly.
    common::WebSocketConnection connection(*scheduler, *platform, common::ILogger::create("WebSocketConnection"));
    connection.setDelegate(&reasons);
    // ReconnectNeeded is the stored reason before anything sets one.
    EXPECT_EQ(connection.getDisconnectReason(), Reason::ReconnectNeeded);
    EXPECT_FALSE(connection.reportsAuthenticatedBackendVerdicts());
    EXPECT_FALSE(connection.supportsSimpleConnectionController());

    connection.setDisconnectReason(Reason::QuitRequested);
    EXPECT_TRUE(log.has("WebSocketConnection", "info", "Set disconnect reason to: QuitRequested"));
    log.clear();
    // Once QuitRequested is stored, a later ReconnectNeeded is ignored, and no log line is written
    // for it.
    connection.setDisconnectReason(Reason::ReconnectNeeded);
    EXPECT_EQ(connection.getDisconnectReason(), Reason::QuitRequested);
    EXPECT_FALSE(log.has("WebSocketConnection", "info", "Set disconnect reason"));
    // Closing what is not open still reports the end, with the stored reason.
    connection.disconnect("");
    // The end is reported through the scheduler, so its tasks must run before the report arrives.
    ASSERT_TRUE(runUntil([&] { return !reasons.heard.empty(); }));
    EXPECT_EQ(reasons.heard, std::vector<Reason>{Reason::QuitRequested});

    // What this transport does not offer is an assertion, and a quick-view
    // update is sent all the same (here, without a connection, it fails).
    connection.setDisconnectDetails("details");
    // The details given just above are not kept; the getter returns an empty text.
    EXPECT_EQ(connection.getDisconnectDetails(), "");
    connection.startReprovisioning();
    EXPECT_EQ(connection.getStoredShadow(), "");
    std::optional<bool> sent;
    // The update goes out even though nothing is connected, and its completion is expected to
    // report false.
    connection.sendZaravEvazUpdate(bytesOf("frame"), "request-1", [&](bool ok) { sent = ok; });
    ASSERT_TRUE(runUntil([&] { return sent.has_value(); }));
    EXPECT_FALSE(*sent);
    for (const char* message :
         {"Called setDisconnectDetails with websocket connection",
          "Called getDisconnectDetails with websocket connection", "Called reprovisioning with websocket connection",
          "getStoredShadow is not overridden in current connection"})
        EXPECT_TRUE(log.has("assert", "error", message)) << message;
    // The reprovisioning assertion must appear exactly twice, not merely at least once.
    EXPECT_EQ(log.count("assert", "error", "Called reprovisioning with websocket connection"), 2u);
    // Detaches `reasons` so that no later report from the connection goes to the local recorder.
    connection.setDelegate(nullptr);
}
