// The MQTT client's connection rules against scripted brokers: how a
// CONNACK's verdict reaches the owner, a broker that never answers, one that
// does not verify, keep-alive, results of messages lost with their link,
// the connect decisions, proxies with their challenges, and the answers
// given while not connected.

#include <atomic>

#include <QObject>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include "backend/proxy.h"
#include "common/util/assertion.h"
#include "mqtt_fixture.h"
#include "osapi/proxy_settings.h"

using namespace std::chrono_literals;
using mqtt::Packet;
using mqtt::PacketType;

namespace {

// Answers CONNECT with `connack` and nothing else.
FakeBroker::Script answeringConnect(std::string connack)
{
    // The script answers only CONNECT. PINGREQ, PUBLISH and every other packet get no reply.
    return [connack](Packet const& packet) { return packet.type == PacketType::Connect ? connack : std::string(); };
}

// These tests run against FakeBroker scripts, so they need only the shared PKI and no real broker
// process.
class MqttClientTest : public MqttTest {
protected:
    void SetUp() override { ASSERT_NE(sharedPki(), nullptr); }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "client log:\n" << qtLog.all();
    }

    // A 500 ms connect timeout keeps the timeout tests short. A 200 ms keep-alive makes several
    // pings per second.
    static MqttClient::Timing quick()
    {
        return {.connectTimeout = 500ms, .disconnectTimeout = 2s, .socketDisconnectTimeout = 1s, .keepAlive = 200ms};
    }
};

} // namespace

TEST_F(MqttClientTest, TheConnackVerdictReachesTheRightCallback)
{
    struct Case {
        char const* name;
        std::string connack;
        std::vector<std::string> events;
    };
    // In MQTT 5, 0x87 is Not authorized and 0x86 is Bad user name or password. The session-present
    // flag on an accepted CONNACK is expected to produce two connect results.
    Case const cases[] = {
        {"accepted", FakeBroker::connack(0x00), {"connect NoError"}},
        // The broker no longer knows the device: the disconnect callback, not
        // the connect callback.
        {"not authorised", FakeBroker::connack(0x87), {"disconnect NotAuthorized"}},
        {"bad user name or password", FakeBroker::connack(0x86), {"connect ConnectionError"}},
        {"session restored", FakeBroker::connack(0x00, true), {"connect NoError", "connect NoError"}},
        {"malformed", std::string("\x20\x02\x02\x00", 4), {"connect ConnectionError"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // Each case gets its own broker and client, so no connection state carries over between
        // cases.
        FakeBroker broker(pki().server, answeringConnect(c.connack));
        auto client = newClient();
        client->setConnectionParameters(brokerAt(broker.port()));
        ASSERT_EQ(client->connectToServer("device-1"), IMqttClient::NoError);
        // The test waits for as many events as the case expects, then settles, so any extra event
        // breaks the full comparison below.
        ASSERT_TRUE(events.waitForCount(c.events.size()));
        settle();
        EXPECT_EQ(events.all(), c.events);
        // Only the cases whose first event is "connect NoError" (accepted and session restored)
        // may end Connected. Every other case ends Disconnected.
        EXPECT_EQ(client->getConnectionState(),
                  c.events.front() == "connect NoError" ? IMqttClient::Connected : IMqttClient::Disconnected);
    }
    // These two log checks come after the loop because qtLog is not cleared between cases. They
    // hold if any case logged the line.
    EXPECT_TRUE(qtLog.has("MqttClient", QtInfoMsg, "Not authorized to connect to the server"));
    EXPECT_TRUE(qtLog.has("MqttClient", QtDebugMsg, "brokerSessionRestored"));
}

TEST_F(MqttClientTest, ABrokerThatNeverAnswersTimesOut)
{
    FakeBroker broker(pki().server, [](Packet const&) { return std::string(); });
    auto client = newClient(quick());
    client->setConnectionParameters(brokerAt(broker.port()));
    ASSERT_EQ(client->connectToServer("device-1"), IMqttClient::NoError);
    // connectToServer returns before any handshake, so right after it the state is Connecting.
    EXPECT_EQ(client->getConnectionState(), IMqttClient::Connecting);
    ASSERT_TRUE(events.waitFor("connect ConnectTimeout"));
    EXPECT_EQ(client->getConnectionState(), IMqttClient::Disconnected);
    // Exactly one CONNECT is seen, so the client did not resend within the timed-out attempt.
    EXPECT_EQ(broker.count(PacketType::Connect), 1u);
    settle();
    EXPECT_EQ(events.all(), std::vector<std::string>{"connect ConnectTimeout"});

    // The next attempt starts afresh.
    events.clear();
    ASSERT_EQ(client->connectToServer("device-1"), IMqttClient::NoError);
    ASSERT_TRUE(events.waitFor("connect ConnectTimeout"));
    // The second attempt sent a CONNECT of its own, making two on the same broker.
    EXPECT_EQ(broker.count(PacketType::Connect), 2u);
}

TEST_F(MqttClientTest, ABrokerCertificateThatDoesNotVerifyFailsTheConnect)
{
    // The broker presents untrustedServer's certificate. The expected result is a failed connect,
    // and no handshake is counted.
    FakeBroker broker(pki().untrustedServer, answeringConnect(FakeBroker::connack(0)));
    auto client = newClient();
    client->setConnectionParameters(brokerAt(broker.port()));
    ASSERT_EQ(client->connectToServer("device-1"), IMqttClient::NoError);
    ASSERT_TRUE(events.waitFor("connect ConnectionError"));
    settle();
    EXPECT_EQ(events.all(), std::vector<std::string>{"connect ConnectionError"});
    EXPECT_EQ(client->getConnectionState(), IMqttClient::Disconnected);
    EXPECT_TRUE(qtLog.has("MqttClient", QtWarningMsg, "SSL socket errors:"));
    // One record per certificate error, and the failed handshake.
    EXPECT_EQ(log.count("MqttClient", "info", "tag=health-ssl-error,"), 2u);
    EXPECT_EQ(log.count("MqttClient", "info", "tag=health-ssl-transport-error,"), 1u);
    // connections() counts only finished TLS handshakes. A count of 0 shows the client rejected
    // the broker before any MQTT traffic.
    EXPECT_EQ(broker.connections(), 0u);
}

TEST_F(MqttClientTest, KeepAlivePingsHoldTheLinkAndAnUnansweredPingEndsIt)
{
    // The flag is atomic because the script reads it on the broker's thread while the test changes
    // it on this thread.
    std::atomic<bool> answerPings{true};
    FakeBroker broker(pki().server, [&](Packet const& packet) {
        if (packet.type == PacketType::Connect)
            return FakeBroker::connack(0);
        if (packet.type == PacketType::Pingreq && answerPings)
            return std::string("\xD0\x00", 2);
        return std::string();
    });
    auto client = newClient(quick());
    ASSERT_TRUE(connect(*client, broker.port()));
    // Three or more pings while still connected, with only the one connect event, show that
    // answered pings keep the link up.
    ASSERT_TRUE(fixtures::eventually([&] { return broker.count(PacketType::Pingreq) >= 3; }));
    EXPECT_EQ(client->getConnectionState(), IMqttClient::Connected);
    EXPECT_EQ(events.all(), std::vector<std::string>{"connect NoError"});

    answerPings = false;
    // Once pings go unanswered, the link is ended through the disconnect callback with
    // UnspecifiedError, and KeepAliveTimeout is logged.
    ASSERT_TRUE(events.waitFor("disconnect UnspecifiedError"));
    EXPECT_EQ(client->getConnectionState(), IMqttClient::Disconnected);
    EXPECT_TRUE(qtLog.has("MqttClient", QtInfoMsg, "KeepAliveTimeout"));
}

TEST_F(MqttClientTest, ResultsOfMessagesLostWithTheLinkAreReportedOnceAndNeverReachALaterCaller)
{
    // The first connection acknowledges nothing; later ones acknowledge
    // every message.
    std::atomic<bool> acknowledge{false};
    // The script reads acknowledge on the broker's thread. It decides per PUBLISH whether a PUBACK
    // for it is sent.
    FakeBroker broker(pki().server, [&](Packet const& packet) {
        if (packet.type == PacketType::Connect)
            return FakeBroker::connack(0);
        if (packet.type == PacketType::Publish && acknowledge)
            return FakeBroker::pubackFor(packet);
        return std::string();
    });
    auto client = newClient();
    ASSERT_TRUE(connect(*client, broker.port()));
    ASSERT_TRUE(client->publish("t", "first", result("first"), IMqttClient::AtLeastOnce, ""));
    // The test waits until the broker has the PUBLISH, so the message is in flight and
    // unacknowledged when the link drops.
    ASSERT_TRUE(fixtures::eventually([&] { return broker.count(PacketType::Publish) == 1; }));

    // The pending result must come out as NotConnected, and the loss of the link separately
    // through the error callback.
    broker.dropConnections();
    ASSERT_TRUE(events.waitFor("first false NotConnected"));
    ASSERT_TRUE(events.waitFor("error ConnectionError"));

    // The new link numbers its messages from 1 again.
    acknowledge = true;
    events.clear();
    ASSERT_TRUE(connect(*client, broker.port()));
    ASSERT_TRUE(client->publish("t", "second", result("second"), IMqttClient::AtLeastOnce, ""));
    ASSERT_TRUE(events.waitFor("second true Success"));
    settle();
    // No "first" line may appear again. If the old result were matched to the new link's
    // acknowledgement, "first true Success" would show up here.
    EXPECT_EQ(events.all(), (std::vector<std::string>{"connect NoError", "second true Success"}));
}

// Unlike a lost link, a disconnect the owner asked for drops the pending publish result without
// calling it. That is why no "publish" line appears below.
TEST_F(MqttClientTest, ADisconnectDropsPendingResultsWithoutCallingThem)
{
    FakeBroker broker(pki().server, answeringConnect(FakeBroker::connack(0)));
    auto client = newClient();
    ASSERT_TRUE(connect(*client, broker.port()));
    ASSERT_TRUE(client->publish("t", "unacknowledged", result("publish"), IMqttClient::AtLeastOnce, ""));
    ASSERT_TRUE(fixtures::eventually([&] { return broker.count(PacketType::Publish) == 1; }));
    client->disconnectFromServer(false);
    ASSERT_TRUE(events.waitFor("disconnect Success"));
    // The broker must receive a DISCONNECT packet, so the client ended the session in MQTT terms
    // and did not just close the socket.
    EXPECT_TRUE(fixtures::eventually([&] { return broker.count(PacketType::Disconnect) == 1; }));
    settle();
    EXPECT_EQ(events.all(), (std::vector<std::string>{"connect NoError", "disconnect Success"}));
}

TEST_F(MqttClientTest, TheConnectDecisionKeepsTheConnectionInForce)
{
    // One broker never answers and the other accepts. Their separate connect counts show where
    // each attempt went.
    FakeBroker silent(pki().server, [](Packet const&) { return std::string(); });
    FakeBroker accepting(pki().server, answeringConnect(FakeBroker::connack(0)));
    auto client = newClient(quick());

    // While connecting: the same parameters are that connect, others wait.
    client->setConnectionParameters(brokerAt(silent.port()));
    ASSERT_EQ(client->connectToServer("device-1"), IMqttClient::NoError);
    // Repeating the connect with the same parameters while connecting returns NoError and only
    // logs a warning.
    EXPECT_EQ(client->connectToServer("device-1"), IMqttClient::NoError);
    EXPECT_TRUE(qtLog.has("MqttClient", QtWarningMsg, "Already connecting to"));
    client->setConnectionParameters(brokerAt(accepting.port()));
    // New parameters are refused while an attempt is running, so the attempt keeps its broker.
    EXPECT_TRUE(qtLog.has("MqttClient", QtWarningMsg, "Cannot set connection parameters to"));
    // A connect call after the parameter change is answered ConnectPending while the first attempt
    // to the silent broker still runs.
    EXPECT_EQ(client->connectToServer("device-1"), IMqttClient::ConnectPending);
    ASSERT_TRUE(events.waitFor("connect ConnectTimeout"));
    EXPECT_EQ(silent.count(PacketType::Connect), 1u);

    // Given while connecting, the parameters were not taken: the next
    // connect goes to the silent broker again, until they are given anew.
    events.clear();
    ASSERT_EQ(client->connectToServer("device-1"), IMqttClient::NoError);
    ASSERT_TRUE(events.waitFor("connect ConnectTimeout"));
    EXPECT_EQ(silent.count(PacketType::Connect), 2u);
    // The accepting broker has not finished a single handshake, so the refused parameters were
    // never used.
    EXPECT_EQ(accepting.connections(), 0u);

    events.clear();
    ASSERT_TRUE(connect(*client, accepting.port()));
    // The parameter change is made while connected. The following connect returns
    // AlreadyConnected, and the link stays as it was.
    client->setConnectionParameters(brokerAt(silent.port()));
    EXPECT_EQ(client->connectToServer("device-1"), IMqttClient::AlreadyConnected);
    EXPECT_EQ(client->getConnectionState(), IMqttClient::Connected);
    EXPECT_EQ(events.all(), std::vector<std::string>{"connect NoError"});
}

TEST_F(MqttClientTest, ReleasingTheClientFromItsOwnCallbackDoesNotDeadlock)
{
    FakeBroker broker(pki().server, answeringConnect(FakeBroker::connack(0)));
    auto client = newClient();
    std::atomic<bool> destroyed{false};
    // The destroyed signal, reached through the QObject side of the client, shows when the client
    // object is actually deleted.
    QObject::connect(dynamic_cast<QObject*>(client.get()), &QObject::destroyed, [&] { destroyed = true; });
    std::atomic<bool> returned{false};
    // held is a second reference to the client. After client.reset() below it is the only one, so
    // resetting it in the callback destroys the client inside its own callback.
    std::shared_ptr<IMqttClient> held = client;
    // This callback takes the connect callback's place, so no "connect" line reaches events.
    client->setConnectCallback([&](IMqttClient::ErrorCode, std::string const&, std::string const&) {
        held.reset(); // the last reference, on the Qt thread, while connected
        returned = true;
    });
    client->setConnectionParameters(brokerAt(broker.port()));
    ASSERT_EQ(client->connectToServer("device-1"), IMqttClient::NoError);
    client.reset();
    // returned becoming true shows the callback came back from the reset instead of blocking on
    // the client's teardown.
    ASSERT_TRUE(fixtures::eventually([&] { return returned.load(); }));
    ASSERT_TRUE(fixtures::eventually([&] { return destroyed.load(); }));
    // It said goodbye to the broker, and told its owner nothing more.
    EXPECT_TRUE(fixtures::eventually([&] { return broker.count(PacketType::Disconnect) == 1; }));
    EXPECT_TRUE(events.all().empty());
}

TEST_F(MqttClientTest, WhileNotConnectedPublishAndSubscribeAnswerAtOnce)
{
    auto client = newClient();
    // The callback stores its thread, so the test can check the failure was answered on the
    // calling thread, synchronously.
    std::thread::id answeredOn;
    auto const here = std::this_thread::get_id();
    EXPECT_FALSE(client->publish("t", "m",
                                 [&](bool success, IMqttClient::ReasonCode reason) {
                                     answeredOn = std::this_thread::get_id();
                                     events.add(std::string("publish ") + (success ? "true " : "false ") +
                                                toString(reason));
                                 },
                                 IMqttClient::AtLeastOnce, ""));
    EXPECT_EQ(events.all(), std::vector<std::string>{"publish false NotConnected"});
    EXPECT_EQ(answeredOn, here);
    EXPECT_TRUE(qtLog.has("MqttClient", QtWarningMsg, "Cannot publish, MQTT client connection state: \"Disconnected\""));

    EXPECT_FALSE(client->subscribe("t", result("subscribe"), messages("message"), IMqttClient::AtMostOnce));
    EXPECT_EQ(events.count("subscribe false NotConnected"), 1u);

    // Without a callback the fault is asserted (not fatal).
    EXPECT_FALSE(client->publish("t", "m", nullptr, IMqttClient::AtMostOnce, ""));
    // A null callback has no result to deliver, so the fault shows up as an assert record in the
    // log instead.
    EXPECT_TRUE(log.has("assert", "error", "Cannot publish, MQTT client is not connected."));
    EXPECT_FALSE(client->subscribe("t", nullptr, nullptr, IMqttClient::AtMostOnce));
    EXPECT_TRUE(log.has("assert", "error", "Cannot subscribe, MQTT client is not connected."));

    // Disconnecting while not connected only logs a warning and calls no callback.
    client->disconnectFromServer(false);
    EXPECT_TRUE(qtLog.has("MqttClient", QtWarningMsg, "Cannot disconnect, not connected"));
    settle();
    // Exactly two events are expected: the publish and subscribe NotConnected results. The calls
    // with null callbacks and the disconnect add none.
    EXPECT_EQ(events.all().size(), 2u);
}

// The test inspects the configuration mqttSslConfiguration builds, with no connection made, for
// several ports and identities.
TEST_F(MqttClientTest, TheTlsConfigurationProvesTheDeviceAndOffersTheBrokersProtocolOnPort443Only)
{
    struct Case {
        char const* name;
        std::int32_t port;
        std::string certificate;
        std::string privateKey;
        bool identity;
        QList<QByteArray> protocols;
        std::vector<char const*> warnings;
    };
    auto const& device = pki().client;
    // ALPN offers "x-amzn-mqtt-ca" only on port 443. On port 8883 no protocol is offered. An
    // identity is present only when both certificate and key load.
    Case const cases[] = {
        {"port 443", 443, device.certificatePem, device.privateKeyPem, true, {"x-amzn-mqtt-ca"}, {}},
        {"another port", 8883, device.certificatePem, device.privateKeyPem, true, {}, {}},
        {"no identity", 8883, "", "", false, {}, {"Certificate is empty", "Private key is empty"}},
        // The key must be RSA.
        {"unreadable identity", 8883, "-----BEGIN CERTIFICATE-----\nno\n-----END CERTIFICATE-----\n",
         pki().server.privateKeyPem, false, {}, {"Failed to set certificate", "Failed to set private key"}},
    };
    // QStringList equality depends on order, so the client must offer exactly these ciphers in
    // exactly this order.
    QStringList const ciphers = {
        "TLS_AES_128_GCM_SHA256",        "TLS_AES_256_GCM_SHA384",        "TLS_CHACHA20_POLY1305_SHA256",
        "ECDHE-RSA-AES128-GCM-SHA256",   "ECDHE-RSA-AES128-SHA256",       "ECDHE-RSA-AES128-SHA",
        "ECDHE-RSA-AES256-GCM-SHA384",   "ECDHE-RSA-AES256-SHA384",       "ECDHE-RSA-AES256-SHA",
        "AES128-GCM-SHA256",             "AES128-SHA256",                 "AES128-SHA",
        "AES256-GCM-SHA384",             "AES256-SHA256",                 "AES256-SHA",
        "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES128-SHA256",     "ECDHE-ECDSA-AES128-SHA",
        "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-AES256-SHA384",     "ECDHE-ECDSA-AES256-SHA",
    };
    // The test CA comes from the PKI's CA file. value(0) gives an empty certificate if the file
    // holds none, and then the contains check fails.
    auto const testCa = QSslCertificate::fromPath(QString::fromStdString(pki().caFile.string())).value(0);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        qtLog.clear();
        auto const configuration = mqttSslConfiguration(
            {.host = "broker.test", .port = c.port, .certificate = c.certificate, .privateKey = c.privateKey});
        EXPECT_EQ(configuration.protocol(), QSsl::TlsV1_2OrLater);
        EXPECT_EQ(configuration.peerVerifyMode(), QSslSocket::VerifyPeer);
        EXPECT_TRUE(configuration.caCertificates().contains(testCa));
        QStringList offered;
        for (auto const& cipher : configuration.ciphers())
            offered.append(cipher.name());
        EXPECT_EQ(offered, ciphers);
        EXPECT_EQ(configuration.allowedNextProtocols(), c.protocols);
        EXPECT_EQ(!configuration.localCertificate().isNull(), c.identity);
        EXPECT_EQ(!configuration.privateKey().isNull(), c.identity);
        if (c.identity) {
            EXPECT_EQ(configuration.localCertificate().toPem().toStdString(), device.certificatePem);
        }
        for (char const* warning : c.warnings)
            EXPECT_TRUE(qtLog.has("MqttClient", QtWarningMsg, warning)) << warning;
        if (c.warnings.empty()) {
            // The empty text matches every warning, so a count of 0 means the client logged no
            // warning at all for a good identity.
            EXPECT_EQ(qtLog.count("MqttClient", QtWarningMsg, ""), 0u) << qtLog.all();
        }
    }
}

TEST_F(MqttClientTest, StatesAndReasonCodesHaveNames)
{
    EXPECT_EQ(toString(IMqttClient::Disconnecting), "Disconnecting");
    // A value outside the enum falls back to its number, as "Unknown(7)".
    EXPECT_EQ(toString(static_cast<IMqttClient::ConnectionState>(7)), "Unknown(7)");
    EXPECT_EQ(toString(IMqttClient::NotAuthorized), "NotAuthorized");
    EXPECT_EQ(toString(IMqttClient::WildCardSubscriptionsNotSupported), "WildCardSubscriptionsNotSupported");
    EXPECT_EQ(toString(IMqttClient::DisconnectTimeout), "DisconnectTimeout");
    // These numeric reason codes have no name in toString. Each must come out as
    // "UnknownReason(n)".
    for (int code : {4, 139, 141, 142, 147, 148, 150, 152, 160})
        EXPECT_EQ(toString(static_cast<IMqttClient::ReasonCode>(code)), "UnknownReason(" + std::to_string(code) + ")");
}

namespace {

// SetUp starts a local proxy and writes the system settings file naming it as the HTTPS proxy. It
// then has the platform's proxy authenticator reread that file, so every connect in these tests
// goes through the proxy.
class MqttProxyTest : public MqttClientTest {
protected:
    void SetUp() override
    {
        MqttClientTest::SetUp();
        ASSERT_TRUE(proxy.start());
        // The system's settings name the proxy for HTTPS.
        std::filesystem::create_directories(osapi::systemProxySettingsPath().parent_path());
        fixtures::writeFile(osapi::systemProxySettingsPath(), R"({"HTTPSEnable": 1, "HTTPSProxy": "127.0.0.1", "HTTPSPort": )" +
                                                                  std::to_string(proxy.port()) + "}");
        // This call comes after the settings file is written, so the authenticator picks up the
        // proxy's port.
        platform->getProxyAuthenticator()->updateHostInformation();
    }

    std::string proxyLine() const { return "proxy 127.0.0.1:" + std::to_string(proxy.port()); }

    // The tunnel requests the proxy saw for the broker, and the
    // credentials each carried.
    std::vector<std::string> tunnelRequests(std::uint16_t brokerPort)
    {
        // Only CONNECT requests aimed at the broker's port are kept. Each is formatted as
        // "Proxy-Authorization header -> status", so the tests can count attempts by credentials
        // and outcome.
        std::vector<std::string> found;
        for (auto const& exchange : proxy.exchanges().all())
            if (exchange.request.method == "CONNECT" &&
                exchange.request.target == "127.0.0.1:" + std::to_string(brokerPort))
                found.push_back(exchange.request.headers.value("Proxy-Authorization") + " -> " +
                                std::to_string(exchange.status));
        return found;
    }

    backend::Proxy proxy;
};

} // namespace

TEST_F(MqttProxyTest, AChallengeIsAnsweredOnceFromTheCacheThenHandedToTheOwner)
{
    FakeBroker broker(pki().server, answeringConnect(FakeBroker::connack(0)));
    proxy.requireBasic("agent", "s3cret");
    auto proxies = platform->getProxyAuthenticator();
    auto client = newClient();
    client->setConnectionParameters(brokerAt(broker.port()));

    // Nothing cached: the owner is asked, and no connect callback comes.
    ASSERT_EQ(client->connectToServer("device-1"), IMqttClient::NoError);
    // With no credentials cached, the proxy's challenge reaches the owner as the proxy line. No
    // connect result comes, and the client stays Disconnected.
    ASSERT_TRUE(events.waitFor(proxyLine()));
    settle();
    EXPECT_EQ(events.all(), std::vector<std::string>{proxyLine()});
    EXPECT_EQ(client->getConnectionState(), IMqttClient::Disconnected);
    EXPECT_TRUE(proxies->isRequestingCredentials());

    // Wrong credentials are offered once; the proxy's refusal goes to the
    // owner again.
    proxies->setCredentials(L"agent", L"wrong");
    events.clear();
    ASSERT_EQ(client->connectToServer("device-1"), IMqttClient::NoError);
    ASSERT_TRUE(events.waitFor(proxyLine()));
    settle();
    EXPECT_EQ(events.all(), std::vector<std::string>{proxyLine()});
    auto const wrong = backend::basicAuthorization("agent", "wrong");
    auto const requests = tunnelRequests(broker.port());
    // The wrong credentials were sent in exactly one tunnel request, answered 407, so a refused
    // cache is not retried.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), wrong + " -> 407"), 1) << ::testing::PrintToString(requests);

    // The right ones get through, and the broker is reached through the proxy.
    proxies->setCredentials(L"agent", L"s3cret");
    events.clear();
    ASSERT_EQ(client->connectToServer("device-1"), IMqttClient::NoError);
    ASSERT_TRUE(events.waitFor("connect NoError"));
    EXPECT_TRUE(qtLog.has("MqttClient", QtDebugMsg, "Using proxy"));
    // The last tunnel request to the broker carried the right credentials and was answered 200, so
    // the connection went through the proxy.
    EXPECT_EQ(tunnelRequests(broker.port()).back(), backend::basicAuthorization("agent", "s3cret") + " -> 200");
    EXPECT_TRUE(proxies->canUseCachedCredentials()); // accepted
    EXPECT_FALSE(proxies->isRequestingCredentials());
}

TEST_F(MqttProxyTest, AProxyThatFailsIsReportedAsSuch)
{
    FakeBroker broker(pki().server, answeringConnect(FakeBroker::connack(0)));
    // With the proxy stopped, the system settings still name its port, so the tunnel cannot be
    // opened.
    proxy.stop();
    auto client = newClient();
    client->setConnectionParameters(brokerAt(broker.port()));
    ASSERT_EQ(client->connectToServer("device-1"), IMqttClient::NoError);
    ASSERT_TRUE(events.waitFor("connect ProxyConnectionFailed"));
    // The lock is held to the end of the test because the socket and error texts are written on
    // the Qt thread.
    std::lock_guard lock(textsMutex);
    // The socket error text must mention the proxy, so the owner can tell a proxy failure from a
    // broker failure.
    EXPECT_NE(lastSocketError.find("Proxy"), std::string::npos) << lastSocketError;
    EXPECT_FALSE(lastErrorText.empty());
}
