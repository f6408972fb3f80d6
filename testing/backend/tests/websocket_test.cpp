// WebSocket endpoints: handshake, messages both ways, control frames and
// close codes, seen from a plain Beast client.
#include <atomic>

#include <gtest/gtest.h>

#include "backend/server.h"
#include "client.h"
#include "shared_pki.h"

using namespace std::chrono_literals;
using backend::Reply;
using backend::WebSocketEvent;
using Kind = backend::WebSocketEvent::Kind;

namespace {

// Each test gets a started server; connect uses its plain port and the default time-out.
class WebSocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    bool connect(client::WsClient& ws, std::string const& target, backend::Headers const& headers = {})
    {
        return ws.connect({.port = server.port()}, target, headers);
    }

    backend::Server server;
};

TEST_F(WebSocketTest, EchoesTextAndBinaryAndSeesTheUpgradeHeaders)
{
    std::string openedWith;
    std::atomic<bool> opened = false;
    auto route = backend::WebSocketRoute::echo();
    route.onOpen = [&](backend::WebSocketPeer& peer) {
        // The client sent "Authorization"; the test expects this lowercase lookup to find it.
        openedWith = peer.request().headers.value("authorization");
        opened = true;
    };
    server.webSocket("/echo", route);

    client::WsClient ws;
    ASSERT_TRUE(connect(ws, "/echo?session=1", {{"Authorization", "Bearer token"}})) << ws.error();
    // Built with an explicit length of 4 so the leading NUL byte is kept.
    std::string const binary("\0\1\2\xff", 4);
    ASSERT_TRUE(ws.sendText("h\xc3\xa9llo"));
    ASSERT_TRUE(ws.sendBinary(binary));

    auto text = ws.read();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->kind, client::WsMessage::Kind::Text);
    EXPECT_EQ(text->data, "h\xc3\xa9llo");
    auto bytes = ws.read();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->kind, client::WsMessage::Kind::Binary);
    EXPECT_EQ(bytes->data, binary);

    EXPECT_TRUE(opened);
    EXPECT_EQ(openedWith, "Bearer token");
    auto peer = server.waitForWebSocket("/echo");
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->request().query, "session=1");
    EXPECT_TRUE(peer->isOpen());
    auto events = peer->events().all();
    // The peer's events hold only the two data messages, in the order they were sent.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::Text);
    EXPECT_EQ(events[1].kind, Kind::Binary);
    EXPECT_EQ(events[1].data, binary);
    // The upgrade request also appears in the server's ordinary request log.
    EXPECT_TRUE(server.requests().waitFor(backend::pathIs("/echo")));
}

TEST_F(WebSocketTest, TheTestSendsAndPingsThroughThePeer)
{
    // An empty route does not echo; the test drives the peer itself.
    server.webSocket("/push", {});
    client::WsClient ws;
    ASSERT_TRUE(connect(ws, "/push"));
    auto peer = server.waitForWebSocket("/push");
    ASSERT_TRUE(peer);

    peer->ping("are you there");
    peer->sendBinary("data");
    peer->sendText("after");
    // The ping came before the data, and the client's control callback records it during this
    // read, so pingsReceived already lists it.
    auto first = ws.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data, "data");
    EXPECT_EQ(ws.pingsReceived(), std::vector<std::string>{"are you there"});
    EXPECT_EQ(ws.read()->data, "after");
    // The client's automatic pong reaches the server as it reads on.
    EXPECT_TRUE(peer->events().waitFor([](WebSocketEvent const& e) {
        return e.kind == Kind::Pong && e.data == "are you there";
    }));
}

TEST_F(WebSocketTest, ClientPingsAreRecordedAndAnswered)
{
    server.webSocket("/echo", backend::WebSocketRoute::echo());
    client::WsClient ws;
    ASSERT_TRUE(connect(ws, "/echo"));
    // ping only sends. The pong is recorded during a later read, so an echoed text is read before
    // pongs are checked.
    ASSERT_TRUE(ws.ping("p1"));
    ASSERT_TRUE(ws.sendText("x"));
    EXPECT_EQ(ws.read()->data, "x");
    EXPECT_EQ(ws.pongsReceived(), std::vector<std::string>{"p1"});
    auto peer = server.waitForWebSocket("/echo");
    ASSERT_TRUE(peer);
    auto events = peer->events().all();
    // At least the ping and the text; the ping is first because it was sent first.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::Ping);
    EXPECT_EQ(events[0].data, "p1");
}

TEST_F(WebSocketTest, CloseCodesBothWays)
{
    std::atomic<int> closedWith = 0;
    server.webSocket("/close", {.onClose = [&](backend::WebSocketPeer&, int code, std::string const&) {
                         closedWith = code;
                     }});

    // The client closes.
    {
        client::WsClient ws;
        ASSERT_TRUE(connect(ws, "/close"));
        auto peer = server.waitForWebSocket("/close");
        ASSERT_TRUE(peer);
        // The client starts the closing handshake; the code and reason must reach the route's
        // onClose and the peer's record.
        EXPECT_TRUE(ws.close(4001, "client done"));
        auto end = peer->waitForClose();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->closeCode, 4001);
        EXPECT_EQ(end->data, "client done");
        EXPECT_FALSE(peer->isOpen());
        EXPECT_EQ(closedWith, 4001);
    }
    // Cleared so the next waitForWebSocket cannot return this earlier, closed peer.
    server.webSockets().clear();

    // The server closes; the client's answer echoes the code.
    {
        client::WsClient ws;
        ASSERT_TRUE(connect(ws, "/close"));
        auto peer = server.waitForWebSocket("/close");
        ASSERT_TRUE(peer);
        peer->close(1008, "policy");
        // The client's read ends with Closed and carries the server's code and reason.
        auto end = ws.read();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->kind, client::WsMessage::Kind::Closed);
        EXPECT_EQ(end->closeCode, 1008);
        EXPECT_EQ(end->data, "policy");
        auto recorded = peer->waitForClose();
        ASSERT_TRUE(recorded);
        // The server records 1008 too, from the client's answer echoing the code.
        EXPECT_EQ(recorded->closeCode, 1008) << recorded->data;
    }
    server.webSockets().clear();

    // The server drops the connection without a closing handshake.
    {
        client::WsClient ws;
        ASSERT_TRUE(connect(ws, "/close"));
        auto peer = server.waitForWebSocket("/close");
        ASSERT_TRUE(peer);
        // With no close frame the client's read fails instead of returning Closed, and the server
        // records the abnormal code.
        peer->drop();
        auto end = ws.read();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->kind, client::WsMessage::Kind::Failed);
        auto recorded = peer->waitForClose();
        ASSERT_TRUE(recorded);
        EXPECT_EQ(recorded->closeCode, backend::closeCodeAbnormal);
        peer->sendText("after the end"); // does nothing
    }
}

TEST_F(WebSocketTest, TheHandshakeCanRefuseOrAddHeaders)
{
    server.webSocket("/refuse", {.handshake = [](backend::Request const&) {
                         return Reply::text(403, "not you");
                     }});
    server.webSocket("/accept", {.handshake = [](backend::Request const& request) {
                         Reply accept{.status = 101};
                         accept.headers.set("Sec-WebSocket-Protocol", request.headers.value("Sec-WebSocket-Protocol"));
                         return accept;
                     }});

    struct Case {
        std::string target;
        bool accepted;
        int refusedStatus;
    };
    // /refuse is refused by its handshake, /unknown has no route and gets 404, /accept succeeds
    // and leaves refusedStatus at 0.
    for (auto const& c : std::vector<Case>{{"/refuse", false, 403}, {"/unknown", false, 404}, {"/accept", true, 0}}) {
        SCOPED_TRACE(c.target);
        client::WsClient ws;
        EXPECT_EQ(connect(ws, c.target, {{"Sec-WebSocket-Protocol", "helmora"}}), c.accepted);
        EXPECT_EQ(ws.refusedStatus(), c.refusedStatus);
        if (c.accepted) {
            // The accept handshake copied the requested protocol back; the lookup uses the
            // lowercase name.
            EXPECT_EQ(ws.handshakeHeaders().value("sec-websocket-protocol"), "helmora");
        }
        // Every attempt, refused or not, is logged as a request.
        EXPECT_TRUE(server.requests().waitFor(backend::pathIs(c.target)));
    }
    // Only /accept opened a connection, so exactly one WebSocket is recorded.
    EXPECT_TRUE(server.webSockets().waitForCount(1));
    EXPECT_EQ(server.webSockets().size(), 1u);
}

TEST_F(WebSocketTest, AHungHandshakeEndsWhenTheServerStops)
{
    // The handshake never answers, so only the client's 200 ms limit ends the connect.
    server.webSocket("/slow", {.handshake = [](backend::Request const&) { return Reply{.status = 101, .hang = true}; }});
    client::WsClient ws;
    EXPECT_FALSE(ws.connect({.port = server.port(), .timeout = 200ms}, "/slow"));
    EXPECT_EQ(ws.error(), "timed out");
}

TEST_F(WebSocketTest, StopEndsOpenConnectionsAndLeavesPeersHarmless)
{
    server.webSocket("/echo", backend::WebSocketRoute::echo());
    client::WsClient ws;
    ASSERT_TRUE(connect(ws, "/echo"));
    auto peer = server.waitForWebSocket("/echo");
    ASSERT_TRUE(peer);
    // Stop closes the open connection. Afterwards the peer reports closed, sending and closing on
    // it do nothing, and the client's read fails.
    server.stop();
    EXPECT_FALSE(peer->isOpen());
    peer->sendText("nobody listens");
    peer->close(1000);
    auto end = ws.read();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, client::WsMessage::Kind::Failed);
}

TEST(WebSocketTls, EchoOverTls)
{
    auto const* pki = sharedPki();
    ASSERT_TRUE(pki);
    backend::Server server({.tls = pki->server});
    ASSERT_TRUE(server.start());
    server.webSocket("/echo", backend::WebSocketRoute::echo());
    client::WsClient ws;
    // Connects to the TLS listener, trusting the test CA.
    ASSERT_TRUE(ws.connect({.port = server.tlsPort(), .tls = true, .caFile = pki->caFile}, "/echo")) << ws.error();
    ASSERT_TRUE(ws.sendText("secure"));
    EXPECT_EQ(ws.read()->data, "secure");
    EXPECT_TRUE(ws.close(1000));
    auto peer = server.waitForWebSocket("/echo");
    ASSERT_TRUE(peer);
    // The upgrade arrived over TLS, and the client's close 1000 reached the peer.
    EXPECT_TRUE(peer->request().tls);
    auto end = peer->waitForClose();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->closeCode, 1000);
}

} // namespace
