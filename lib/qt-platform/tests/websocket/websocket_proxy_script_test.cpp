// The WebSocket client through the proxies a proxy auto-configuration script
// names, served by nginx, with tinyproxy as the proxy: a candidate that
// cannot be reached gives way to the next, DIRECT among them.

#include "servers/proxy_network.h"
#include "websocket_fixture.h"

using namespace std::chrono_literals;

namespace {

class WebSocketProxyScriptTest : public WebSocketTest {
protected:
    void SetUp() override
    {
        if (auto const why = network.failure(); !why.empty())
            GTEST_SKIP() << why;
        server.webSocket("/ws", {});
        ASSERT_TRUE(server.start());
        WebSocketTest::SetUp();
    }

    // The backend under a name the network library sends through proxies.
    std::string url() const { return "ws://0.0.0.0:" + std::to_string(server.port()) + "/ws"; }

    std::size_t tunnels() const
    {
        auto const requests = network.proxy.requests();
        return static_cast<std::size_t>(std::count(requests.begin(), requests.end(),
                                                   "CONNECT 0.0.0.0:" + std::to_string(server.port()) + " HTTP/1.1"));
    }

    servers::ProxyNetwork network;
    backend::Server server;
};

} // namespace

TEST_F(WebSocketProxyScriptTest, ARefusingProxyGivesWayToTheNextEntryOfTheAnswer)
{
    struct Case {
        const char* answer;
        std::size_t tunnels; // through tinyproxy, once connected
    };
    Case const cases[] = {
        {"down + '; DIRECT'", 0},
        {"down + '; ' + proxy", 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.answer);
        network.answer(c.answer);
        auto const tunnelsBefore = tunnels();
        // A socket of its own: a socket keeps passing over the candidates
        // that failed it.
        webSocket = platform->createWebSocket();
        watch(*webSocket);
        events.clear();

        // The refused proxy ends this opening; the owner opens again and
        // goes through the next entry.
        EXPECT_FALSE(openAndWait(url()));
        EXPECT_EQ(eventsStartingWith("disconnected"),
                  std::vector<std::string>{"disconnected ProxyConnectionRefusedError"});
        events.clear();
        ASSERT_TRUE(openAndWait(url())) << ::testing::PrintToString(events);
        EXPECT_EQ(tunnels() - tunnelsBefore, c.tunnels) << network.proxy.log();
        webSocket->close("done");
        ASSERT_TRUE(runUntil([&] { return !eventsStartingWith("disconnected").empty(); }));
    }
}
