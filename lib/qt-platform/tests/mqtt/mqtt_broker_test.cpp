// The MQTT client against the real broker: TLS with the client certificate
// the broker requires, publishing and subscribing, the broker's access list,
// a clean disconnect, and a broker that goes away.

#include <QObject>

#include "mqtt_fixture.h"

using namespace std::chrono_literals;

namespace {

// This fixture is the same as the limits fixture, but its broker uses the default generated
// configuration: the access list and the client-certificate listener with no extra settings.
class MqttBrokerTest : public MqttTest {
protected:
    void SetUp() override
    {
        ASSERT_NE(sharedPki(), nullptr);
        broker = std::make_unique<MosquittoBroker>(pki());
        ASSERT_TRUE(broker->started()) << broker->log();
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "broker log:\n" << broker->log() << "\nclient log:\n" << qtLog.all();
    }

    std::unique_ptr<MosquittoBroker> broker;
};

} // namespace

TEST_F(MqttBrokerTest, ConnectsPublishesReceivesAndDisconnectsCleanly)
{
    auto client = newClient();
    // The client's QObject must belong to the fixture's Qt thread, not to the test's own thread.
    EXPECT_EQ(dynamic_cast<QObject*>(client.get())->thread(), qtThread());
    ASSERT_TRUE(connect(*client, broker->port()));
    EXPECT_EQ(client->getConnectionState(), IMqttClient::Connected);
    EXPECT_TRUE(qtLog.has("MqttClient", QtDebugMsg, "SSL handshake finished"));

    // Connecting again with the same parameters answers at once, on this thread.
    EXPECT_EQ(client->connectToServer("helmora-test"), IMqttClient::NoError);
    // Two lines are expected: one from connect() above and one from the repeated call.
    EXPECT_EQ(events.count("connect NoError"), 2u);
    {
        std::lock_guard lock(textsMutex);
        // The connect callback records its thread in lastConnectThread under textsMutex. Equality
        // with this thread shows the repeated connect was answered synchronously.
        EXPECT_EQ(lastConnectThread, std::this_thread::get_id());
    }
    events.clear();

    // Subscribed with QoS 1, then messages of both QoS come back, the
    // binary payload unchanged.
    ASSERT_TRUE(client->subscribe("devices/+/state", result("subscribe"), messages("message"), IMqttClient::AtLeastOnce));
    ASSERT_TRUE(events.waitFor("subscribe true SubscriptionQoSLevel1"));
    // The length 10 is given explicitly because the literal starts with a NUL byte. Built from the
    // bare literal, the string would stop at that byte.
    std::string const binary("\x00\xff\x80 bytes\n", 10);
    ASSERT_TRUE(client->publish("devices/1/state", "text", result("qos0"), IMqttClient::AtMostOnce, ""));
    ASSERT_TRUE(client->publish("devices/2/state", binary, result("qos1"), IMqttClient::AtLeastOnce, "request-7"));
    ASSERT_TRUE(events.waitFor("qos0 true Success"));
    ASSERT_TRUE(events.waitFor("qos1 true Success"));
    ASSERT_TRUE(events.waitFor("message devices/2/state " + binary));
    EXPECT_TRUE(events.waitFor("message devices/1/state text"));
    {
        std::lock_guard lock(textsMutex);
        // payloads keeps each received payload as raw bytes. This checks the binary message byte
        // for byte, apart from the text of the event line.
        EXPECT_NE(std::find(payloads.begin(), payloads.end(), binary), payloads.end());
    }

    // Refused by the broker's access list: its acknowledgement says so.
    ASSERT_TRUE(client->publish(std::string(MosquittoBroker::kRefusedPrefix) + "x", "m", result("refused"),
                                IMqttClient::AtLeastOnce, ""));
    // The publish itself succeeds (true), since the broker acknowledged it. Only the reason code
    // carries the access list's refusal.
    EXPECT_TRUE(events.waitFor("refused true NotAuthorized"));

    client->disconnectFromServer(false);
    // Disconnecting at once (and quite possibly done already).
    EXPECT_NE(client->getConnectionState(), IMqttClient::Connected);
    ASSERT_TRUE(events.waitFor("disconnect Success"));
    EXPECT_EQ(client->getConnectionState(), IMqttClient::Disconnected);
    // settle() gives late or duplicate callbacks time to arrive before the exact counts below are
    // taken.
    settle();
    // Each result came once; nothing failed.
    EXPECT_EQ(events.count("qos0 true Success"), 1u);
    EXPECT_EQ(events.count("qos1 true Success"), 1u);
    EXPECT_EQ(events.count("subscribe true SubscriptionQoSLevel1"), 1u);
    // After the clear above, no error callback and no further connect result may have been
    // reported.
    for (auto const& line : events.all())
        EXPECT_FALSE(line.starts_with("error") || line.starts_with("connect ")) << line;
}

// All cases run in order on one client and one connection, so each later case sees the
// subscriptions the earlier ones made.
TEST_F(MqttBrokerTest, TheBrokersAccessListGrantsAndRefusesSubscriptions)
{
    auto client = newClient();
    ASSERT_TRUE(connect(*client, broker->port()));

    struct Case {
        std::string filter;
        IMqttClient::QoS qos;
        std::string outcome;
    };
    Case const cases[] = {
        {"open/#", IMqttClient::AtMostOnce, "true Success"},
        {"open/+/x", IMqttClient::ExactlyOnce, "true SubscriptionQoSLevel2"},
        {std::string(MosquittoBroker::kRefusedPrefix) + "secret", IMqttClient::AtLeastOnce, "false NotAuthorized"},
        // Asked again, a refused filter is refused again, not "already subscribed".
        {std::string(MosquittoBroker::kRefusedPrefix) + "secret", IMqttClient::AtLeastOnce, "false NotAuthorized"},
        {"open/#", IMqttClient::AtLeastOnce, "true AlreadySubscribed"},
    };
    int index = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.filter);
        // Each subscription gets its own label, so its result and its messages are reported under
        // it. Here subscribe0 is "open/#", subscribe1 is "open/+/x" and subscribe4 is "open/#"
        // again.
        std::string const label = "subscribe" + std::to_string(index++);
        ASSERT_TRUE(client->subscribe(c.filter, result(label), messages(label), c.qos));
        EXPECT_TRUE(events.waitFor(label + " " + c.outcome)) << ::testing::PrintToString(events.all());
    }

    // A message on "open/a/x" reaches the two subscriptions that match it,
    // each through the message callback it was made with.
    events.clear();
    ASSERT_TRUE(client->publish("open/a/x", "hello", result("publish"), IMqttClient::ExactlyOnce, ""));
    ASSERT_TRUE(events.waitFor("subscribe0 open/a/x hello"));
    ASSERT_TRUE(events.waitFor("subscribe1 open/a/x hello"));
    EXPECT_TRUE(events.waitFor("publish true Success"));
    settle();
    EXPECT_EQ(events.count("subscribe0 open/a/x hello"), 1u);
    EXPECT_EQ(events.count("subscribe1 open/a/x hello"), 1u);
    // subscribe4 was answered AlreadySubscribed, so its message callback never receives anything.
    // The message is delivered once, through subscribe0.
    EXPECT_EQ(events.count("subscribe4 open/a/x hello"), 0u);
}

TEST_F(MqttBrokerTest, TheBrokerRefusesAClientWithoutItsCertificate)
{
    struct Case {
        char const* name;
        std::string certificate;
        std::string privateKey;
        std::vector<char const*> warnings;
    };
    // The two cases are no identity at all, and PEM text that does not parse. Both must produce
    // the client's own warnings before the broker turns the connection down.
    Case const cases[] = {
        {"none", "", "", {"Certificate is empty", "Private key is empty"}},
        {"unreadable", "-----BEGIN CERTIFICATE-----\nnot one\n-----END CERTIFICATE-----\n", "garbage",
         {"Failed to set certificate", "Failed to set private key"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        qtLog.clear();
        auto client = newClient();
        auto parameters = brokerAt(broker->port());
        parameters.certificate = c.certificate;
        parameters.privateKey = c.privateKey;
        client->setConnectionParameters(parameters);
        // The attempt is made all the same; the broker decides.
        ASSERT_EQ(client->connectToServer("helmora-test"), IMqttClient::NoError);
        // The test waits for the first event, then settles, so a second report would also show up
        // in the count below.
        ASSERT_TRUE(fixtures::eventually([&] { return !events.all().empty(); }));
        settle();
        auto const lines = events.all();
        // Only the connect callback may report the refusal. No error or disconnect callback may
        // come with it.
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_TRUE(lines[0].starts_with("connect ")) << lines[0];
        EXPECT_NE(lines[0], "connect NoError");
        EXPECT_EQ(client->getConnectionState(), IMqttClient::Disconnected);
        for (char const* warning : c.warnings)
            EXPECT_TRUE(qtLog.has("MqttClient", QtWarningMsg, warning)) << warning;
    }
}

TEST_F(MqttBrokerTest, ABrokerThatGoesAwayIsReportedThroughTheErrorCallbackOnly)
{
    auto client = newClient();
    ASSERT_TRUE(connect(*client, broker->port()));
    ASSERT_TRUE(client->subscribe("open/x", result("subscribe"), messages("message"), IMqttClient::AtLeastOnce));
    ASSERT_TRUE(events.waitFor("subscribe true SubscriptionQoSLevel1"));
    events.clear();

    // SIGKILL closes the broker's end without any MQTT goodbye, so the client sees only a socket
    // error.
    broker->kill();
    ASSERT_TRUE(events.waitFor("error ConnectionError"));
    settle();
    // The loss is reported only through the error callback. No disconnect result, connect result
    // or subscription callback is added.
    EXPECT_EQ(events.all(), std::vector<std::string>{"error ConnectionError"});
    EXPECT_EQ(client->getConnectionState(), IMqttClient::Disconnected);
    EXPECT_TRUE(qtLog.has("MqttClient", QtWarningMsg, "socket error occurred:"));

    // Not connected any more: answered at once, on this thread.
    EXPECT_FALSE(client->publish("open/x", "late", result("publish"), IMqttClient::AtLeastOnce, ""));
    // With the link gone, publish returns false and reports NotConnected synchronously, before it
    // returns.
    EXPECT_EQ(events.count("publish false NotConnected"), 1u);
}
