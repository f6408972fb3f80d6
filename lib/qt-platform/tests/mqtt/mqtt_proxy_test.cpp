// The MQTT client to the real broker through tinyproxy: the system's proxy
// settings read afresh for every connection, and the entries of a proxy
// auto-configuration script's answer (served by nginx) tried in order.

#include "mqtt_fixture.h"
#include "servers/proxy_network.h"

using namespace std::chrono_literals;

namespace {

// Each test starts its own broker. A test is skipped rather than failed when the proxy network or
// the second tinyproxy cannot be started.
class MqttProxySettingsTest : public MqttTest {
protected:
    void SetUp() override
    {
        ASSERT_NE(sharedPki(), nullptr);
        if (auto const why = network.failure(); !why.empty())
            GTEST_SKIP() << why;
        if (!second.started())
            GTEST_SKIP() << second.failure();
        broker = std::make_unique<MosquittoBroker>(pki());
        ASSERT_TRUE(broker->started()) << broker->log();
    }

    void TearDown() override
    {
        // The client's log is printed only when the test has failed, to help read the recorded
        // events.
        if (HasFailure())
            std::cerr << "client log:\n" << qtLog.all();
    }

    // How often `proxy` tunnelled to the broker.
    std::size_t tunnels(servers::Tinyproxy const& proxy) const
    {
        // Counts the CONNECT request lines that name this broker's port. Tests compare counts from
        // before and after a connection, so earlier tunnels through the same proxy are left out.
        auto const requests = proxy.requests();
        return static_cast<std::size_t>(std::count(requests.begin(), requests.end(),
                                                   "CONNECT 127.0.0.1:" + std::to_string(broker->port()) +
                                                       " HTTP/1.1"));
    }

    // Connects, and disconnects again once connected.
    bool connectOnce(IMqttClient& client)
    {
        // Clearing first keeps an earlier "disconnect Success" from satisfying the wait below. It
        // also lets connect() see only this attempt's outcome.
        events.clear();
        bool const connected = connect(client, broker->port());
        if (connected) {
            client.disconnectFromServer(false);
            EXPECT_TRUE(events.waitFor("disconnect Success"));
        }
        return connected;
    }

    servers::ProxyNetwork network;
    servers::Tinyproxy second;
    std::unique_ptr<MosquittoBroker> broker;
};

} // namespace

TEST_F(MqttProxySettingsTest, EveryConnectionFollowsTheProxySettingsAsTheyAreThen)
{
    auto client = newClient();
    struct Step {
        const char* name;
        std::uint16_t proxyPort; // 0: no proxy
        std::size_t throughFirst, throughSecond;
    };
    Step const steps[] = {
        {"the first proxy", network.proxy.port(), 1, 0},
        {"changed to the second", second.port(), 0, 1},
        {"no proxy any more", 0, 0, 0},
        {"the first again", network.proxy.port(), 1, 0},
    };
    // The same client is reused at every step, so a proxy choice carried over from the previous
    // connection would show up as a tunnel through the wrong proxy. Port 0 turns the manual proxy
    // off.
    for (auto const& step : steps) {
        SCOPED_TRACE(step.name);
        servers::ProxyNetwork::useManualProxy(step.proxyPort);
        auto const first = tunnels(network.proxy);
        auto const other = tunnels(second);
        ASSERT_TRUE(connectOnce(*client)) << ::testing::PrintToString(events.all());
        EXPECT_EQ(tunnels(network.proxy) - first, step.throughFirst);
        EXPECT_EQ(tunnels(second) - other, step.throughSecond);
    }
}

TEST_F(MqttProxySettingsTest, AnUnreachableEntryOfTheScriptsAnswerGivesWayToTheNext)
{
    auto client = newClient();
    struct Case {
        const char* answer;
        std::size_t tunnels;
    };
    // Each answer lists entries tried in order. `down` is unreachable, so the next entry is used,
    // and DIRECT connects without any tunnel. With DIRECT first, the proxy after it is never
    // tried.
    Case const cases[] = {
        {"down + '; DIRECT'", 0},
        {"down + '; ' + proxy", 1},
        {"'DIRECT; ' + proxy", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.answer);
        network.answer(c.answer);
        auto const before = tunnels(network.proxy);
        ASSERT_TRUE(connectOnce(*client)) << ::testing::PrintToString(events.all());
        EXPECT_EQ(tunnels(network.proxy) - before, c.tunnels);
    }

    // With no entry left the attempt fails as before.
    network.answer("down");
    events.clear();
    client->setConnectionParameters(brokerAt(broker->port()));
    // NoError here only means the attempt has started; its failure arrives later through the
    // connect callback.
    ASSERT_EQ(client->connectToServer("helmora-test"), IMqttClient::NoError);
    EXPECT_TRUE(events.waitFor("connect ProxyConnectionFailed"));
}
