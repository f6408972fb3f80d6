// The MQTT client against the limits the real broker announces: its receive
// maximum (messages in flight) and its maximum packet size.

#include "mqtt_fixture.h"

using namespace std::chrono_literals;

namespace {

// Every test gets a fresh broker with two limits set in its configuration: at most 20 messages in
// flight and packets of at most 4096 bytes. The assertions below are built on these two numbers.
class MqttBrokerLimitsTest : public MqttTest {
protected:
    void SetUp() override
    {
        ASSERT_NE(sharedPki(), nullptr);
        broker = std::make_unique<MosquittoBroker>(pki(), "max_inflight_messages 20\nmax_packet_size 4096\n");
        // If the broker fails to start, its log goes with the failure, because a configuration it
        // refuses is reported only there.
        ASSERT_TRUE(broker->started()) << broker->log();
    }

    void TearDown() override
    {
        // The broker and client logs are printed only when the test has failed, so passing runs
        // stay quiet.
        if (HasFailure())
            std::cerr << "broker log:\n" << broker->log() << "\nclient log:\n" << qtLog.all();
    }

    std::unique_ptr<MosquittoBroker> broker;
};

} // namespace

TEST_F(MqttBrokerLimitsTest, ABurstBeyondTheReceiveMaximumWaitsForRoomAndEveryMessageArrives)
{
    auto client = newClient();
    ASSERT_TRUE(connect(*client, broker->port()));
    ASSERT_TRUE(client->subscribe("burst/#", result("subscribe"), messages("message"), IMqttClient::AtLeastOnce));
    ASSERT_TRUE(events.waitFor("subscribe true SubscriptionQoSLevel1"));
    events.clear();

    // 200 messages against a limit of 20 in flight means the client must hold back about 180 of
    // them until earlier acknowledgements free room.
    constexpr int kBurst = 200; // ten times the broker's receive maximum
    for (int i = 0; i < kBurst; ++i)
        ASSERT_TRUE(client->publish("burst/" + std::to_string(i), "m", result("publish"), IMqttClient::AtLeastOnce, ""));
    // The wait is long, 60 seconds, because only 20 messages can be unacknowledged at once. The
    // count must reach exactly 200, one acknowledgement per publish.
    ASSERT_TRUE(fixtures::eventually([&] { return events.count("publish true Success") == kBurst; }, 60s))
        << events.count("publish true Success") << " acknowledged";
    EXPECT_TRUE(fixtures::eventually(
        [&] {
            auto const lines = events.all();
            return std::count_if(lines.begin(), lines.end(), [](auto const& l) { return l.starts_with("message "); }) ==
                   kBurst;
        },
        30s));
    // If no "Failed to publish" critical was logged, then no message of the burst was given up
    // while it waited for room.
    EXPECT_FALSE(qtLog.has("MqttClient", QtCriticalMsg, "Failed to publish"));
    EXPECT_EQ(client->getConnectionState(), IMqttClient::Connected) << "the broker saw no more than it allows";
}

TEST_F(MqttBrokerLimitsTest, AMessageAboveTheMaximumPacketSizeIsRefusedNamingTheLimit)
{
    auto client = newClient();
    ASSERT_TRUE(connect(*client, broker->port()));
    struct Case {
        IMqttClient::QoS qos;
        const char* smallResult; // no one subscribes: the broker's acknowledgement says so
    };
    Case const cases[] = {{IMqttClient::AtMostOnce, "small true Success"},
                          {IMqttClient::AtLeastOnce, "small true NoMatchingSubscriber"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.qos));
        events.clear();
        // A 5000-byte payload alone is above the 4096-byte limit, so it is refused whatever the
        // QoS. Each QoS case is run on the same connection.
        ASSERT_TRUE(client->publish("big", std::string(5000, 'x'), result("big"), c.qos, ""));
        ASSERT_TRUE(events.waitFor("big false PacketTooLarge"));
        EXPECT_TRUE(qtLog.has("MqttClient", QtCriticalMsg, "above the broker's maximum packet size of 4096 bytes"))
            << qtLog.all();
        // The link stays, and a message within the limit goes.
        ASSERT_TRUE(client->publish("small", std::string(100, 'x'), result("small"), c.qos, ""));
        // The small message's expected result differs by QoS, as the Case comment explains. Either
        // way it shows the refusal of the big one did not end the link.
        EXPECT_TRUE(events.waitFor(c.smallResult)) << ::testing::PrintToString(events.all());
    }
}
