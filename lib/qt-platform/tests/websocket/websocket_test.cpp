// The WebSocket client against the local backend: messages both ways, ping
// and pong, how a connection ends and what the owner hears of it.

#include "websocket/websocket.h"

#include <QObject>
#include <QThread>

#include "websocket_fixture.h"

using namespace std::chrono_literals;

namespace {

std::vector<std::uint8_t> bytesOf(std::string const& text)
{
    // Copies every char, so a string built with an explicit length keeps its NUL and high bytes.
    return {text.begin(), text.end()};
}

// A route that answers every text and binary message with one of its own.
backend::WebSocketRoute echoRoute()
{
    backend::WebSocketRoute route;
    // The "echo " prefix tells an answer apart from a message the backend sends by itself in the
    // same test.
    route.onText = [](backend::WebSocketPeer& peer, std::string const& text) { peer.sendText("echo " + text); };
    route.onBinary = [](backend::WebSocketPeer& peer, std::string const& bytes) { peer.sendBinary("echo " + bytes); };
    return route;
}

class WebSocketBackendTest : public WebSocketTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first so webSocket, metrics and the handlers exist; the routes are
        // registered before start.
        WebSocketTest::SetUp();
        server.webSocket("/ws", echoRoute());
        // Answers the upgrade never: the connection attempt stays under way.
        server.webSocket("/hang", {.handshake = [](backend::Request const&) {
                                       return backend::Reply{.status = 101, .hang = true};
                                   }});
        // Declared in this class, it is destroyed before the base class members, so it stops while
        // the platform still lives.
        ASSERT_TRUE(server.start());
    }

    backend::Server server;
};

} // namespace

TEST(WebSocketUrlTest, OnlyALeadingHttpsSchemeBecomesWss)
{
    struct Case {
        std::string url;
        std::string opened;
    };
    Case const cases[] = {
        {"https://backend.example/ws", "wss://backend.example/ws"},
        {"HTTPS://backend.example/ws", "wss://backend.example/ws"},
        {"hTtPs://backend.example/ws", "wss://backend.example/ws"},
        {"https://backend.example/ws?next=https://other.example/", "wss://backend.example/ws?next=https://other.example/"},
        {"wss://backend.example/ws", "wss://backend.example/ws"},
        {"ws://backend.example/https://x", "ws://backend.example/https://x"},
        {"http://backend.example/ws", "http://backend.example/ws"},
        {" https://backend.example/", " https://backend.example/"},
        {"https:/", "https:/"},
        {"", ""},
    };
    for (auto const& test : cases)
        EXPECT_EQ(toWebSocketUrl(test.url), test.opened) << test.url;
}

TEST(WebSocketNamesTest, ErrorsAndCloseCodesHaveTheirNames)
{
    EXPECT_EQ(IWebSocket::errorToString(IWebSocket::UnknownSocketError), "UnknownSocketError");
    EXPECT_EQ(IWebSocket::errorToString(IWebSocket::HostNotAllowedError), "HostNotAllowedError");
    EXPECT_EQ(IWebSocket::errorToString(IWebSocket::ProxyNotFoundError), "ProxyNotFoundError");
    EXPECT_EQ(IWebSocket::errorToString(IWebSocket::NoError), "NoError");
    // Values outside the enum are named by number, e.g. 25 gives "Undefined Error 25" and -2 gives
    // "Undefined Error -2".
    EXPECT_EQ(IWebSocket::errorToString(static_cast<IWebSocket::Error>(25)), "Undefined Error 25");
    EXPECT_EQ(IWebSocket::errorToString(static_cast<IWebSocket::Error>(-2)), "Undefined Error -2");

    // The network library's socket errors keep their names.
    EXPECT_EQ(WebSocket::toError(QAbstractSocket::ConnectionRefusedError), IWebSocket::ConnectionRefusedError);
    EXPECT_EQ(WebSocket::toError(QAbstractSocket::ProxyNotFoundError), IWebSocket::ProxyNotFoundError);
    EXPECT_EQ(WebSocket::toError(QAbstractSocket::TemporaryError), IWebSocket::TemporaryError);
    EXPECT_EQ(WebSocket::toError(QAbstractSocket::UnknownSocketError), IWebSocket::UnknownSocketError);
    // A network library error with no counterpart, here 23, becomes UnknownSocketError rather than
    // failing.
    EXPECT_EQ(WebSocket::toError(static_cast<QAbstractSocket::SocketError>(23)), IWebSocket::UnknownSocketError);

    struct Case {
        int code;
        std::string name;
    };
    // Codes without a name, e.g. 1012, 1014, 4000 or -1, come back as "Unknown CloseCode " with
    // their number.
    Case const cases[] = {
        {1000, "CloseCodeNormal"},           {1001, "CloseCodeGoingAway"},
        {1004, "CloseCodeReserved1004"},     {1006, "CloseCodeAbnormalDisconnection"},
        {1011, "CloseCodeBadOperation"},     {1015, "CloseCodeTlsHandshakeFailed"},
        {1012, "Unknown CloseCode 1012"},    {1014, "Unknown CloseCode 1014"},
        {4000, "Unknown CloseCode 4000"},    {-1, "Unknown CloseCode -1"},
    };
    for (auto const& test : cases)
        EXPECT_EQ(WebSocket::closeCodeToString(static_cast<QWebSocketProtocol::CloseCode>(test.code)), test.name);
}

TEST_F(WebSocketBackendTest, MessagesPingsAndEventsReachTheOwnerInOrderOnItsThread)
{
    // The socket must be a QObject living on the platform's Qt thread, and qobject_cast must find
    // IWebSocket in it.
    auto* object = dynamic_cast<QObject*>(webSocket.get());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->thread(), qtThread());
    EXPECT_NE(qobject_cast<IWebSocket*>(object), nullptr);

    webSocket->setRawHeader("X-Client", "first");
    // Setting the same header twice keeps only the last value, so the backend sees a single
    // X-Client.
    webSocket->setRawHeader("X-Client", "helmora"); // replaces
    ASSERT_TRUE(openAndWait(server.wsUrl("/ws")));
    auto const peer = server.waitForWebSocket("/ws");
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->request().headers.values("X-Client"), std::vector<std::string>{"helmora"});

    ASSERT_TRUE(connected.has_value());
    // A direct connection without a proxy reports an empty host, port 0, no user, and the loopback
    // local address.
    EXPECT_EQ(connected->proxyHost, "");
    EXPECT_EQ(connected->proxyPort, 0);
    EXPECT_EQ(connected->proxyUser, L"");
    EXPECT_EQ(connected->localAddress, "127.0.0.1");
    // Exactly one connected record; its object value is an address text, so only the "0x" start is
    // checked.
    auto const records = metrics->withTag("websocket-connected");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(RecordedMetrics::text(records[0], "url"), server.wsUrl("/ws"));
    EXPECT_EQ(RecordedMetrics::text(records[0], "proxy"), "0");
    EXPECT_EQ(RecordedMetrics::text(records[0], "object").substr(0, 2), "0x");

    std::vector<bool> sent;
    // Non-ASCII UTF-8 bytes, to show text passes through both ways byte for byte.
    std::string const text = "gr\xC3\xBC\xC3\x9F dich \xE2\x82\xAC";
    webSocket->sendTextMessage(text, [&](bool whole) { sent.push_back(whole); });
    // A NUL and a 0xFF byte, which would be lost if the bytes were treated as a C string.
    webSocket->sendBinaryMessage(bytesOf(std::string("\0\x01\xFF", 3)), [&](bool whole) { sent.push_back(whole); });
    webSocket->ping(bytesOf("are you there"));
    peer->sendText("from the backend");
    // Five lines are expected: connected, the two echoes, the pong and the backend's own text;
    // their arrival order between sockets is not fixed, so they are checked by prefix.
    ASSERT_TRUE(runUntil([&] { return events.size() >= 5; }));
    // Running a little longer lets any duplicate or stray disconnect show up before the checks.
    runFor(100ms);

    // Each send callback reports true once the whole message was written.
    EXPECT_EQ(sent, (std::vector<bool>{true, true}));
    EXPECT_EQ(eventsStartingWith("text echo"), std::vector<std::string>{"text echo " + text});
    EXPECT_EQ(eventsStartingWith("binary"), std::vector<std::string>{"binary echo " + std::string("\0\x01\xFF", 3)});
    EXPECT_EQ(eventsStartingWith("pong"), std::vector<std::string>{"pong are you there"});
    EXPECT_TRUE(has("text from the backend"));
    EXPECT_TRUE(eventsStartingWith("disconnected").empty());

    // The backend's ping is answered by the client on its own.
    peer->ping("ping from the backend");
    // No handler is involved; the backend's event log shows the pong carrying the same payload.
    EXPECT_TRUE(peer->events().waitFor([](backend::WebSocketEvent const& event) {
        return event.kind == backend::WebSocketEvent::Kind::Pong && event.data == "ping from the backend";
    }));
}

TEST_F(WebSocketBackendTest, AnOversizedPingPayloadIsAssertedAndStillSent)
{
    ASSERT_TRUE(openAndWait(server.wsUrl("/ws")));
    // 126 bytes is one over the 125-byte limit the WebSocket protocol sets on control frame
    // payloads; the platform logs an assert but still sends the ping, and the pong still comes
    // back.
    webSocket->ping(std::vector<std::uint8_t>(126, 'p'));
    EXPECT_TRUE(log.has("assert", "error", "Cannot handle payload bigger than 125"));
    EXPECT_TRUE(runUntil([&] { return !eventsStartingWith("pong").empty(); }));
}

TEST_F(WebSocketBackendTest, SendingWithoutAConnectionReportsFalseAndAnEmptyMessageTrue)
{
    std::vector<std::string> results;
    // Without a connection a non-empty message reports false, while an empty text reports true;
    // the callbacks come through the scheduler, hence the run below.
    webSocket->sendTextMessage("nobody listens", [&](bool whole) { results.push_back(whole ? "text true" : "text false"); });
    webSocket->sendBinaryMessage(bytesOf("nobody"), [&](bool whole) { results.push_back(whole ? "binary true" : "binary false"); });
    webSocket->sendTextMessage("", [&](bool whole) { results.push_back(whole ? "empty true" : "empty false"); });
    ASSERT_TRUE(runUntil([&] { return results.size() == 3; }));
    EXPECT_EQ(results, (std::vector<std::string>{"text false", "binary false", "empty true"}));
}

TEST_F(WebSocketBackendTest, ARefusedConnectionIsAnErrorThenOneDisconnect)
{
    // Starting and stopping a server yields a loopback port nothing listens on, so the connection
    // is refused.
    backend::Server gone;
    ASSERT_TRUE(gone.start());
    std::string const url = gone.wsUrl("/ws");
    gone.stop();

    webSocket->open(url);
    ASSERT_TRUE(runUntilEvent("disconnected ConnectionRefusedError"));
    runFor(300ms);
    // The exact list shows the order: one error, then exactly one disconnect, and nothing later.
    EXPECT_EQ(events, (std::vector<std::string>{"error ConnectionRefusedError", "disconnected ConnectionRefusedError"}));
    auto const records = metrics->withTag("websocket-disconnected");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(RecordedMetrics::text(records[0], "error"), "ConnectionRefusedError");
    EXPECT_NE(RecordedMetrics::text(records[0], "errorstring"), "");

    // The same WebSocket opens again, and its next failure is reported again.
    events.clear();
    // The same object can open again after a failure, and it records a second disconnect.
    webSocket->open(url);
    ASSERT_TRUE(runUntilEvent("disconnected ConnectionRefusedError"));
    EXPECT_EQ(metrics->withTag("websocket-disconnected").size(), 2u);
}

TEST_F(WebSocketBackendTest, ARefusedUpgradeEndsTheOpeningAndTheNextOpenTriesAgain)
{
    // The refusal keeps its HTTP connection open; the opening still ends.
    server.webSocket("/refused", {.handshake = [](backend::Request const&) {
                                      // The refusal is an ordinary 401 reply, not an upgrade, so
                                      // the opening ends without a connection.
                                      return backend::Reply::text(401, "not for you");
                                  }});
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        events.clear();
        webSocket->open(server.wsUrl("/refused"));
        ASSERT_TRUE(runUntil([&] { return !eventsStartingWith("disconnected").empty(); }));
        EXPECT_EQ(eventsStartingWith("disconnected").size(), 1u);
        // Counting requests shows the second open was not swallowed as a duplicate of the first.
        ASSERT_TRUE(runUntil([&] { return server.requests().size() == static_cast<std::size_t>(attempt); }))
            << "each open reaches the server";
    }
    // No "already in" warning means the first attempt had fully ended before the second open.
    EXPECT_FALSE(qtLog.has("WebSocket", QtWarningMsg, "Trying to open a socket which is already in"));
}

TEST_F(WebSocketBackendTest, TheBackendsCloseCodeAndReasonAreRecordedWithOneDisconnect)
{
    struct Case {
        int code;
        std::string name;
    };
    Case const cases[] = {{1000, "CloseCodeNormal"}, {1001, "CloseCodeGoingAway"}, {4000, "Unknown CloseCode 4000"}};
    for (auto const& test : cases) {
        SCOPED_TRACE(test.code);
        events.clear();
        // Clearing the backend's list makes waitForWebSocket return this round's peer rather than
        // an earlier one.
        server.webSockets().clear();
        // Records pile up across the cases of one test, so only the one added this round is
        // checked.
        std::size_t const before = metrics->withTag("websocket-disconnected").size();
        ASSERT_TRUE(openAndWait(server.wsUrl("/ws")));
        auto const peer = server.waitForWebSocket("/ws");
        ASSERT_NE(peer, nullptr);
        peer->close(test.code, "bye for now");
        ASSERT_TRUE(runUntil([&] { return !eventsStartingWith("disconnected").empty(); }));
        runFor(200ms);

        EXPECT_TRUE(eventsStartingWith("error").empty());
        EXPECT_EQ(eventsStartingWith("disconnected").size(), 1u);
        auto const records = metrics->withTag("websocket-disconnected");
        ASSERT_EQ(records.size(), before + 1);
        // The close code is recorded by its name, e.g. 4000 as "Unknown CloseCode 4000", together
        // with the backend's reason.
        EXPECT_EQ(RecordedMetrics::text(records.back(), "closecode"), test.name);
        EXPECT_EQ(RecordedMetrics::text(records.back(), "closereason"), "bye for now");
        // The error the owner hears is the one recorded.
        EXPECT_EQ("disconnected " + RecordedMetrics::text(records.back(), "error"),
                  eventsStartingWith("disconnected").front());
    }
}

TEST_F(WebSocketBackendTest, AMessageOverTheLimitClosesTheConnectionInsteadOfBeingHeld)
{
    ASSERT_TRUE(openAndWait(server.wsUrl("/ws")));
    auto const peer = server.waitForWebSocket("/ws");
    ASSERT_NE(peer, nullptr);
    // A message of exactly kMessageLimit bytes is delivered; one byte more must close the
    // connection with close code 1009, which the protocol uses for a message too big to process.
    peer->sendText(std::string(IWebSocket::kMessageLimit, 'x')); // the largest taken
    // Long time-outs because the messages are large.
    ASSERT_TRUE(runUntil([&] { return !eventsStartingWith("text x").empty(); }, 60s));
    peer->sendText(std::string(IWebSocket::kMessageLimit + 1, 'y'));
    ASSERT_TRUE(runUntil([&] { return !eventsStartingWith("disconnected").empty(); }, 60s));
    runFor(200ms);
    EXPECT_TRUE(eventsStartingWith("text y").empty());
    EXPECT_EQ(eventsStartingWith("disconnected").size(), 1u);
    // The client said why it closed.
    EXPECT_TRUE(peer->events().waitFor([](backend::WebSocketEvent const& event) {
        return event.kind == backend::WebSocketEvent::Kind::Close && event.closeCode == 1009;
    }));
}

TEST_F(WebSocketBackendTest, ADroppedConnectionIsOneDisconnectWithoutAnError)
{
    ASSERT_TRUE(openAndWait(server.wsUrl("/ws")));
    // drop ends the connection without a close frame; the owner hears RemoteHostClosedError, and
    // no error event.
    server.waitForWebSocket("/ws")->drop();
    ASSERT_TRUE(runUntil([&] { return !eventsStartingWith("disconnected").empty(); }));
    runFor(200ms);
    EXPECT_TRUE(eventsStartingWith("error").empty());
    EXPECT_EQ(eventsStartingWith("disconnected"), std::vector<std::string>{"disconnected RemoteHostClosedError"});
    EXPECT_EQ(metrics->withTag("websocket-disconnected").size(), 1u);
}

TEST_F(WebSocketBackendTest, ClosingAnOpenConnectionSendsNormalClosureAndReportsItsEndOnce)
{
    ASSERT_TRUE(openAndWait(server.wsUrl("/ws")));
    auto const peer = server.waitForWebSocket("/ws");
    // The reason given to close travels in the close frame with code 1000, as the backend's record
    // shows.
    webSocket->close("customer left");
    auto const end = peer->waitForClose();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->closeCode, 1000);
    EXPECT_EQ(end->data, "customer left");
    ASSERT_TRUE(runUntil([&] { return !eventsStartingWith("disconnected").empty(); }));
    runFor(200ms);
    EXPECT_EQ(eventsStartingWith("disconnected").size(), 1u);
    EXPECT_TRUE(eventsStartingWith("error").empty());
    EXPECT_EQ(metrics->withTag("websocket-disconnected").size(), 1u);
}

TEST_F(WebSocketBackendTest, CloseDuringTheAttemptAbandonsItWithExactlyOneDisconnect)
{
    // /hang leaves the handshake unanswered; waiting for its request makes sure the attempt is
    // under way when close is called.
    webSocket->open(server.wsUrl("/hang"));
    ASSERT_TRUE(server.requests().waitFor(backend::pathIs("/hang")));
    webSocket->close("changed my mind");
    ASSERT_TRUE(runUntilEvent("disconnected NoError"));
    runFor(300ms);
    // Abandoning the attempt gives NoError and nothing else, no error line and no connected line.
    EXPECT_EQ(events, std::vector<std::string>{"disconnected NoError"});
    auto const records = metrics->withTag("websocket-disconnected");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(RecordedMetrics::text(records[0], "error"), "NoError");

    // The attempt is really gone: the WebSocket opens again at once.
    events.clear();
    EXPECT_TRUE(openAndWait(server.wsUrl("/ws")));
}

TEST_F(WebSocketBackendTest, CloseWithoutAConnectionStillTellsTheOwnerButRecordsNothing)
{
    // With nothing open, the owner still hears a disconnect with NoError, but no disconnect record
    // is made.
    webSocket->close("nothing to close");
    ASSERT_TRUE(runUntilEvent("disconnected NoError"));
    EXPECT_EQ(events, std::vector<std::string>{"disconnected NoError"});
    EXPECT_TRUE(metrics->withTag("websocket-disconnected").empty());
}

TEST_F(WebSocketBackendTest, AHostOutsideTheAllowListIsRefusedBeforeOpenReturns)
{
    // The loopback host of the backend does not match this pattern.
    HostValidator::instance().setAllowedHostPatterns({"*.allowed.example"});
    webSocket->open(server.wsUrl("/ws"));
    // Checked before any task runs: the error reaches the owner inside open itself, and no
    // disconnect follows.
    EXPECT_EQ(events, std::vector<std::string>{"error HostNotAllowedError"});
    runFor(300ms);
    EXPECT_EQ(events, std::vector<std::string>{"error HostNotAllowedError"});
    EXPECT_TRUE(metrics->withTag("websocket-disconnected").empty());
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_TRUE(qtLog.has("WebSocket", QtCriticalMsg, "failed to call internalOpen: URL is not allowed"));
}

TEST_F(WebSocketBackendTest, AUrlTheWebSocketCannotUseEndsTheOpeningOnce)
{
    // A plain HTTP URL, text that is no URL and a scheme without a host each end the opening with
    // one disconnect, and none reaches the backend.
    for (std::string const& url : {server.url("/ws"), std::string("no url at all"), std::string("ws://")}) {
        SCOPED_TRACE(url);
        events.clear();
        EXPECT_FALSE(openAndWait(url));
        runFor(100ms);
        EXPECT_EQ(eventsStartingWith("disconnected").size(), 1u);
    }
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(WebSocketBackendTest, OpeningAgainWhileConnectedIsIgnored)
{
    ASSERT_TRUE(openAndWait(server.wsUrl("/ws")));
    ASSERT_NE(server.waitForWebSocket("/ws"), nullptr);
    // A second open while connected is only logged as a warning; the backend still holds one
    // socket and the connection stays.
    webSocket->open(server.wsUrl("/ws"));
    runFor(200ms);
    EXPECT_TRUE(qtLog.has("WebSocket", QtWarningMsg, "Trying to open a socket which is already in"));
    EXPECT_EQ(server.webSockets().size(), 1u);
    EXPECT_TRUE(eventsStartingWith("disconnected").empty());
}

TEST_F(WebSocketBackendTest, DeliveriesQueuedBeforeTheHandlersGoCallNothing)
{
    struct Case {
        char const* name;
        std::function<void()> letGo;
    };
    Case const cases[] = {
        {"handlers reset", [&] { webSocket->resetEventHandlers(); }},
        {"WebSocket released", [&] { webSocket.reset(); }},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        webSocket = platform->createWebSocket();
        watch(*webSocket);
        events.clear();
        server.webSockets().clear();
        ASSERT_TRUE(openAndWait(server.wsUrl("/ws")));
        auto const peer = server.waitForWebSocket("/ws");
        ASSERT_NE(peer, nullptr);
        peer->sendText("one");
        peer->sendText("two");
        // Both deliveries wait on the main thread's queue, which is not running.
        ASSERT_TRUE(waitUntil([&] { return scheduler->getTasksSize() >= 2; }));
        // After the handlers are reset or the socket is released, the queued deliveries must call
        // nothing, so only "connected" remains.
        test.letGo();
        runFor(300ms);
        EXPECT_EQ(events, std::vector<std::string>{"connected"});
    }
}

TEST_F(WebSocketBackendTest, ASimulatedBackendShutdownReportsHostNotFoundButRecordsTheRealReason)
{
    ASSERT_TRUE(openAndWait(server.wsUrl("/ws")));
    // The server records its peer after the client hears it is connected:
    // waited for here, so that it cannot be recorded after the list is
    // cleared below and taken for the second connection's.
    ASSERT_NE(server.waitForWebSocket("/ws"), nullptr);
    // The owner hears HostNotFoundError, while the record keeps the real error and the normal
    // close code.
    webSocket->simulateBackendHostShutdown();
    ASSERT_TRUE(runUntil([&] { return !eventsStartingWith("disconnected").empty(); }));
    EXPECT_EQ(eventsStartingWith("disconnected"), std::vector<std::string>{"disconnected HostNotFoundError"});
    auto const records = metrics->withTag("websocket-disconnected");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(RecordedMetrics::text(records[0], "error"), "HostNotFoundError");
    EXPECT_EQ(RecordedMetrics::text(records[0], "closecode"), "CloseCodeNormal");

    // Every later report of the same object says the same.
    events.clear();
    server.webSockets().clear();
    ASSERT_TRUE(openAndWait(server.wsUrl("/ws")));
    // A later, ordinary close by the backend is still reported to the owner as HostNotFoundError.
    server.waitForWebSocket("/ws")->close(1000);
    ASSERT_TRUE(runUntil([&] { return !eventsStartingWith("disconnected").empty(); }));
    EXPECT_EQ(eventsStartingWith("disconnected"), std::vector<std::string>{"disconnected HostNotFoundError"});
}

TEST_F(WebSocketBackendTest, TheConnectedLogShowsHeadersButNeverCredentials)
{
    webSocket->setRawHeader("Authorization", "Bearer top-secret-token");
    webSocket->setRawHeader("cookie", "session=top-secret-cookie");
    webSocket->setRawHeader("X-Trace", "visible-value");
    ASSERT_TRUE(openAndWait(server.wsUrl("/ws")));
    auto const peer = server.waitForWebSocket("/ws");
    EXPECT_EQ(peer->request().headers.value("Authorization"), "Bearer top-secret-token");

    // Authorization and cookie values are hidden in the debug log whatever the letter case of the
    // name, while other headers show their values; the server still receives them unchanged.
    EXPECT_TRUE(qtLog.has("WebSocket", QtDebugMsg, "    Name: Authorization - Value: <hidden>"));
    EXPECT_TRUE(qtLog.has("WebSocket", QtDebugMsg, "    Name: cookie - Value: <hidden>"));
    EXPECT_TRUE(qtLog.has("WebSocket", QtDebugMsg, "    Name: X-Trace - Value: visible-value"));
    // The credential text appears nowhere in the captured Qt log.
    EXPECT_EQ(qtLog.all().find("top-secret"), std::string::npos);
}
