// The WebSocket client over TLS (certificates verified, the test CA trusted
// through the extra CA setting) and through proxies: the candidates of the
// system settings, their fallback, and proxy credentials.

#include <future>

#include <QNetworkProxy>

#include "backend/proxy.h"
#include "fixtures/temp_dir.h"
#include "osapi/proxy_settings.h"
#include "qtplatform/iproxy_authenticator.h"
#include "websocket_fixture.h"

using namespace std::chrono_literals;

namespace {

// Builds the text of the event that lists a handshake's SSL error codes: "ssl" followed by each
// code's number, separated by single spaces, so an empty list gives "ssl" alone.
std::string codes(std::initializer_list<SslError::ErrorCode> list)
{
    std::string line = "ssl";
    for (auto code : list)
        line += " " + std::to_string(code);
    return line;
}

class WebSocketTlsTest : public WebSocketTest {
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp before the base fixture is set up, and gtest then skips
        // the test body, so no test runs without the shared PKI.
        ASSERT_NE(sharedPki(), nullptr);
        WebSocketTest::SetUp();
    }

    // A TLS server with `certificate` and a WebSocket endpoint "/ws".
    std::unique_ptr<backend::Server> serverWith(backend::ServerCertificate const& certificate)
    {
        // Only the TLS listener is configured, so every URL built from this server below uses
        // tlsPort(), wssUrl() or wsUrl() on the same object.
        auto server = std::make_unique<backend::Server>(backend::Server::Options{.tls = certificate});
        server->webSocket("/ws", {});
        // A failed start is recorded but the server is still returned, so the test goes on and
        // fails at its own checks.
        EXPECT_TRUE(server->start());
        return server;
    }
};

} // namespace

TEST_F(WebSocketTlsTest, OnlyATrustedCertificateConnectsAndAFailedHandshakeIsMeasured)
{
    auto const trusted = serverWith(pki().server);
    // An https address is opened as wss.
    EXPECT_TRUE(openAndWait("https://127.0.0.1:" + std::to_string(trusted->tlsPort()) + "/ws"));
    // The metric records the wss form of the address even though an https address was passed in.
    EXPECT_EQ(RecordedMetrics::text(metrics->withTag("websocket-connected").at(0), "url"), trusted->wssUrl("/ws"));
    webSocket->close("done");
    // Waiting for the disconnection before clearing the events keeps the first connection's late
    // events out of the second half's exact comparison.
    ASSERT_TRUE(runUntil([&] { return !eventsStartingWith("disconnected").empty(); }));

    auto const untrusted = serverWith(pki().untrustedServer);
    events.clear();
    EXPECT_FALSE(openAndWait(untrusted->wssUrl("/ws")));
    // Lets events that arrive after the failed open come in, so the exact comparison below would
    // also catch an extra event.
    runFor(200ms);
    // The order is fixed: the SSL codes come first, then the error, then the disconnection, which
    // carries the same error.
    EXPECT_EQ(events, (std::vector<std::string>{codes({SslError::UnableToGetLocalIssuerCertificate,
                                                       SslError::UnableToVerifyFirstCertificate}),
                                                "error SslHandshakeFailedError", "disconnected SslHandshakeFailedError"}));
    // One health-ssl-error metric is expected for each of the two SSL codes above, with only one
    // transport-level error for the whole handshake.
    EXPECT_EQ(metrics->withTag("health-ssl-error").size(), 2u);
    ASSERT_EQ(metrics->withTag("health-ssl-transport-error").size(), 1u);
    EXPECT_EQ(RecordedMetrics::text(metrics->withTag("health-ssl-transport-error")[0], "host"), "127.0.0.1");
    EXPECT_TRUE(metrics->withTag("health-ignored-ssl-error").empty());
    // The server never saw a WebSocket, so the failure happened during the TLS handshake, before
    // the HTTP upgrade.
    EXPECT_EQ(untrusted->webSockets().size(), 0u);
}

TEST_F(WebSocketTlsTest, ToleratedErrorsLetOneHandshakeThroughAndNothingCarriesOver)
{
    auto const expired = serverWith(pki().expiredServer);
    webSocket->ignoreSslErrors({SslError::CertificateExpired});
    ASSERT_TRUE(openAndWait(expired->wssUrl("/ws")));
    EXPECT_TRUE(qtLog.has("WebSocket", QtWarningMsg, "ignoring SSL errors:"));
    ASSERT_EQ(metrics->withTag("health-ignored-ssl-error").size(), 1u);
    // A tolerated error is measured only as ignored, not also as an SSL error.
    EXPECT_TRUE(metrics->withTag("health-ssl-error").empty());
    webSocket->close("done");
    ASSERT_TRUE(runUntil([&] { return !eventsStartingWith("disconnected").empty(); }));

    // Without the tolerance the next opening fails again.
    webSocket->ignoreSslErrors({});
    // After the tolerance is cleared, the same expired server fails again with exactly its one
    // code, so the earlier tolerance did not carry over to this connection.
    events.clear();
    EXPECT_FALSE(openAndWait(expired->wssUrl("/ws")));
    EXPECT_EQ(events.front(), codes({SslError::CertificateExpired}));
    EXPECT_EQ(eventsStartingWith("disconnected"), std::vector<std::string>{"disconnected SslHandshakeFailedError"});

    // A tolerance for another error does not cover this one.
    webSocket->ignoreSslErrors({SslError::HostNameMismatch});
    events.clear();
    // Tolerating HostNameMismatch leaves CertificateExpired unhandled, so the handshake still
    // fails.
    EXPECT_FALSE(openAndWait(expired->wssUrl("/ws")));
}

TEST_F(WebSocketTlsTest, WhatThePeerSaidIsVerifiedOnlyInsideTlsThatTrustedItsHost)
{
    auto const trusted = serverWith(pki().server);
    auto const expired = serverWith(pki().expiredServer);
    for (auto* server : {trusted.get(), expired.get()}) {
        // The status tells which link the request arrived on: 401 inside TLS and 403 over plain
        // TCP. So a statement's status shows whether the server saw TLS, separately from whether
        // the client verified it.
        server->webSocket("/refused", {.handshake = [](backend::Request const& request) {
                                           return backend::Reply::text(request.tls ? 401 : 403, "not this device");
                                       }});
        // The peer closes right after opening, so the statement carries close code 4011 and
        // refusal status 0.
        server->webSocket("/closing", {.onOpen = [](backend::WebSocketPeer& peer) { peer.close(4011, "removed"); }});
    }
    struct Case {
        std::string name;
        std::string url;
        bool tolerateExpiry;
        std::vector<std::string> statements;
    };
    // A statement reads "verified" only inside TLS whose certificate was trusted without any
    // tolerated error. A tolerated expiry still shows 401 because the server saw TLS, but the
    // statement is "unverified".
    Case const cases[] = {
        {"refused inside trusted TLS", trusted->wssUrl("/refused"), false, {"statement refused 401 close 0 verified"}},
        {"refused over a plain link", trusted->wsUrl("/refused"), false, {"statement refused 403 close 0 unverified"}},
        {"refused inside TLS that tolerated an error", expired->wssUrl("/refused"), true,
         {"statement refused 401 close 0 unverified"}},
        {"closed inside trusted TLS", trusted->wssUrl("/closing"), false, {"statement refused 0 close 4011 verified"}},
        {"closed over a plain link", trusted->wsUrl("/closing"), false, {"statement refused 0 close 4011 unverified"}},
        {"a refused TCP connection says nothing", "wss://127.0.0.1:1/ws", false, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // The tolerance is set for every case so that no case inherits the previous one's setting.
        webSocket->ignoreSslErrors(c.tolerateExpiry ? std::vector{SslError::CertificateExpired}
                                                    : std::vector<SslError::ErrorCode>{});
        // open() is used rather than openAndWait() because most cases end in a disconnection
        // rather than a connection.
        webSocket->open(c.url);
        ASSERT_TRUE(runUntil([&] { return !eventsStartingWith("disconnected").empty(); }));
        EXPECT_EQ(eventsStartingWith("statement"), c.statements);
        // Gives the index of the first event with the prefix, or the event count when there is
        // none.
        auto const position = [&](std::string const& prefix) {
            return std::find_if(events.begin(), events.end(),
                                [&](std::string const& event) { return event.starts_with(prefix); }) -
                   events.begin();
        };
        // The order is only checked when a statement is expected, because position("statement")
        // would otherwise equal the end index.
        if (!c.statements.empty()) {
            EXPECT_LT(position("statement"), position("disconnected")) << "the statement comes first";
        }
    }

    // When this side closes, the peer said nothing.
    events.clear();
    ASSERT_TRUE(openAndWait(trusted->wssUrl("/ws")));
    webSocket->close("done");
    ASSERT_TRUE(runUntil([&] { return !eventsStartingWith("disconnected").empty(); }));
    // A close started by this side produces no statement from the peer.
    EXPECT_TRUE(eventsStartingWith("statement").empty());
}

namespace {

class WebSocketProxyTest : public WebSocketTest {
protected:
    void SetUp() override
    {
        // Unlike the TLS fixture, the server starts before its "/ws" endpoint is registered.
        ASSERT_TRUE(server.start());
        server.webSocket("/ws", {});
        ASSERT_TRUE(proxy.start());
        WebSocketTest::SetUp();
    }

    // The system's proxy settings: an HTTP and an HTTPS proxy.
    void useSystemProxies(std::string const& httpProxy, std::uint16_t httpPort, std::string const& httpsProxy,
                          std::uint16_t httpsPort)
    {
        // The settings file is written with enable flags and the ports as JSON numbers. Each call
        // replaces the whole file.
        std::filesystem::create_directories(osapi::systemProxySettingsPath().parent_path());
        fixtures::writeFile(osapi::systemProxySettingsPath(),
                            R"({"HTTPEnable": 1, "HTTPProxy": ")" + httpProxy + R"(", "HTTPPort": )" +
                                std::to_string(httpPort) + R"(, "HTTPSEnable": 1, "HTTPSProxy": ")" + httpsProxy +
                                R"(", "HTTPSPort": )" + std::to_string(httpsPort) + "}");
    }

    // The backend under a name that only the proxy knows (clients go round
    // their proxy for loopback addresses).
    std::string urlThroughProxy() const { return "ws://backend.test:" + std::to_string(server.port()) + "/ws"; }

    backend::Server server;
    // The proxy resolves "backend.test" to the loopback server, so only a connection made through
    // the proxy can reach the backend.
    backend::Proxy proxy{{.loopbackAliases = {"backend.test"}}};
};

} // namespace

TEST_F(WebSocketProxyTest, AProxyThatCannotBeFoundGivesWayToTheNextCandidate)
{
    // The first candidate has a host name that cannot be resolved, and the second points at the
    // test proxy.
    useSystemProxies("proxy.nonexistent.invalid", 3128, "127.0.0.1", proxy.port());
    QNetworkProxy proxyDuringError;
    // Records the application proxy at the moment of the error, to show it has already moved on to
    // the next candidate.
    webSocket->setErrorHandler([&](IWebSocket::Error error) {
        proxyDuringError = QNetworkProxy::applicationProxy();
        events.push_back("error " + IWebSocket::errorToString(error));
    });

    EXPECT_FALSE(openAndWait(urlThroughProxy()));
    EXPECT_EQ(events, (std::vector<std::string>{"error ProxyNotFoundError", "disconnected ProxyNotFoundError"}));
    EXPECT_EQ(proxyDuringError.type(), QNetworkProxy::HttpProxy);
    EXPECT_EQ(proxyDuringError.hostName(), "127.0.0.1");
    EXPECT_EQ(proxyDuringError.port(), proxy.port());

    // The owner opens again, and goes through the candidate that works.
    events.clear();
    // The second open needs no new settings: it uses the candidate chosen during the failure.
    ASSERT_TRUE(openAndWait(urlThroughProxy()));
    ASSERT_TRUE(connected.has_value());
    EXPECT_EQ(connected->proxyHost, "127.0.0.1");
    EXPECT_EQ(connected->proxyPort, proxy.port());
    EXPECT_EQ(RecordedMetrics::text(metrics->withTag("websocket-connected").at(0), "proxy"), "1");
    // Even the plain ws address goes through a CONNECT tunnel, to the alias and the server's port.
    EXPECT_TRUE(proxy.exchanges().waitFor([&](backend::ProxyExchange const& exchange) {
        return exchange.request.method == "CONNECT" &&
               exchange.request.target == "backend.test:" + std::to_string(server.port()) && exchange.status == 200;
    }));
}

TEST_F(WebSocketProxyTest, AProxyRefusingTheTunnelIsNoStatementOfThePeer)
{
    useSystemProxies("127.0.0.1", proxy.port(), "127.0.0.1", proxy.port());
    for (int status : {401, 403}) {
        SCOPED_TRACE(status);
        events.clear();
        // The proxy refuses the tunnel with this status, the same 401 or 403 that a refusing
        // server gives in the TLS test, yet no peer statement may result.
        proxy.refuseTunnels(status);
        EXPECT_FALSE(openAndWait("wss://backend.test:" + std::to_string(server.port()) + "/ws"));
        EXPECT_TRUE(proxy.exchanges().waitFor([&](backend::ProxyExchange const& exchange) {
            return exchange.request.method == "CONNECT" && exchange.status == status;
        }));
        EXPECT_TRUE(eventsStartingWith("statement").empty()) << testing::PrintToString(events);
    }
}

TEST_F(WebSocketProxyTest, ProxyCredentialsAreAskedForOnceAndThenOffered)
{
    useSystemProxies("127.0.0.1", proxy.port(), "127.0.0.1", proxy.port());
    // The proxy demands Basic credentials for every tunnel.
    proxy.requireBasic("agent", "s3cret");

    // Nothing stored: the owner is asked, and the attempt ends for want of credentials.
    EXPECT_FALSE(openAndWait(urlThroughProxy()));
    // Lets any later events arrive, so the exact comparison shows there was no retry.
    runFor(200ms);
    EXPECT_EQ(events, (std::vector<std::string>{"proxy authentication 127.0.0.1:" + std::to_string(proxy.port()),
                                                "disconnected ProxyAuthenticationRequiredError"}));
    // The authenticator stays in its asking state until credentials are given.
    EXPECT_TRUE(platform->getProxyAuthenticator()->isRequestingCredentials());

    // The owner answers; the next opening offers them without asking again.
    webSocket->setProxyCredentials(L"agent", L"s3cret");
    // After setProxyCredentials, this opening should show only "connected", with no new
    // authentication request.
    events.clear();
    ASSERT_TRUE(openAndWait(urlThroughProxy()));
    EXPECT_EQ(events, std::vector<std::string>{"connected"});
    EXPECT_EQ(connected->proxyUser, L"agent");
    EXPECT_EQ(connected->proxyPassword, L"s3cret");
    EXPECT_TRUE(qtLog.has("WebSocket", QtInfoMsg, "trying to authenticate with cached credentials"));
    EXPECT_FALSE(platform->getProxyAuthenticator()->isRequestingCredentials());
    // Reusing cached credentials stays allowed after the proxy accepted them.
    EXPECT_TRUE(platform->getProxyAuthenticator()->canUseCachedCredentials()); // accepted
}

TEST_F(WebSocketProxyTest, WithNoCandidateLeftTheProxyIsLookedUpAgainForTheHost)
{
    struct Case {
        char const* name;
        bool settingsRemain;
        QNetworkProxy::ProxyType type;
        char const* logLine;
    };
    // The log line and the proxy type show what the lookup repeated after the failure found in the
    // settings file.
    Case const cases[] = {
        {"settings still name the proxy", true, QNetworkProxy::HttpProxy, "Proxy host information is reconfigured."},
        {"settings gone meanwhile", false, QNetworkProxy::NoProxy, "Proxy is disabled."},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        // The only candidate is a proxy that cannot be found.
        std::filesystem::create_directories(osapi::systemProxySettingsPath().parent_path());
        // A single HTTP entry leaves no other candidate to fall back on.
        fixtures::writeFile(osapi::systemProxySettingsPath(),
                            R"({"HTTPEnable": 1, "HTTPProxy": "proxy.nonexistent.invalid", "HTTPPort": 3128})");
        QNetworkProxy proxyDuringError;
        // The handler is replaced in every case so that it writes to this case's local
        // proxyDuringError.
        webSocket->setErrorHandler([&](IWebSocket::Error error) {
            proxyDuringError = QNetworkProxy::applicationProxy();
            events.push_back("error " + IWebSocket::errorToString(error));
        });
        events.clear();
        // Clearing the log keeps an earlier case's line from satisfying this case's check.
        qtLog.clear();

        // The Qt thread is held until the settings are as the case has them:
        // the failed lookup, which reads them again, must come after that.
        std::promise<void> settingsReady;
        // A queued call blocks the WebSocket object's thread on the shared future. A shared_future
        // is copyable, which a plain future is not. This keeps the failure handling from running
        // until the settings file has been changed.
        QMetaObject::invokeMethod(
            dynamic_cast<QObject*>(webSocket.get()), [ready = settingsReady.get_future().share()] { ready.wait(); },
            Qt::QueuedConnection);
        webSocket->open(urlThroughProxy()); // the proxy is chosen before this returns
        // The file is removed only after open() has already chosen the proxy, so only the lookup
        // made after the failure sees the file missing.
        if (!test.settingsRemain)
            std::filesystem::remove(osapi::systemProxySettingsPath());
        // Releases the blocked thread; the failed resolution and the new lookup follow.
        settingsReady.set_value();
        ASSERT_TRUE(runUntil([&] { return !eventsStartingWith("disconnected").empty(); }));
        EXPECT_EQ(events, (std::vector<std::string>{"error ProxyNotFoundError", "disconnected ProxyNotFoundError"}));
        EXPECT_TRUE(qtLog.has("WebSocket", QtDebugMsg, test.logLine));
        // The new lookup leaves HttpProxy when the settings still name the proxy, and NoProxy once
        // they are gone.
        EXPECT_EQ(proxyDuringError.type(), test.type);
        if (test.settingsRemain) {
            EXPECT_EQ(proxyDuringError.hostName(), "proxy.nonexistent.invalid");
        }
    }
}
