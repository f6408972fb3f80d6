// The authenticating proxy: 407 until the right Basic credentials come, then
// plain forwarding or a CONNECT tunnel to the backend.
#include <gtest/gtest.h>

#include "backend/proxy.h"
#include "backend/server.h"
#include "client.h"
#include "shared_pki.h"

using backend::Reply;

namespace {

class ProxyTest : public ::testing::Test {
protected:
    // Each test gets a backend serving HTTP and HTTPS with the shared test PKI, one route, and a
    // started proxy.
    void SetUp() override
    {
        pki = sharedPki();
        ASSERT_TRUE(pki);
        server = std::make_unique<backend::Server>(backend::Server::Options{.tls = pki->server});
        ASSERT_TRUE(server->start());
        // Routes may be added after start, because the core reads them on each request.
        server->route("GET", "/resource", Reply::text(200, "behind the proxy"));
        ASSERT_TRUE(proxy.start());
    }

    client::Connection through(bool tls, std::string authorization = {}) const
    {
        // Picks the backend's TLS or plain port and hands the authorization to the client along
        // with the proxy port.
        return {.port = tls ? server->tlsPort() : server->port(),
                .tls = tls,
                .caFile = pki->caFile,
                .proxyPort = proxy.port(),
                .proxyAuthorization = std::move(authorization)};
    }

    backend::TestPki const* pki = nullptr;
    std::unique_ptr<backend::Server> server;
    backend::Proxy proxy;
};

TEST_F(ProxyTest, ChallengesUntilTheRightBasicCredentialsCome)
{
    proxy.requireBasic("alice", "s3cret:with colon");
    std::string const right = backend::basicAuthorization("alice", "s3cret:with colon");
    // Checks the encoding against a fixed expected header value.
    EXPECT_EQ(right, "Basic YWxpY2U6czNjcmV0OndpdGggY29sb24=");

    struct Attempt {
        std::string authorization;
        int status;
    };
    std::vector<Attempt> const attempts = {
        {"", 407},
        {backend::basicAuthorization("alice", "wrong"), 407},
        {"Bearer YWxpY2U6czNjcmV0OndpdGggY29sb24=", 407},
        {"basic YWxpY2U6czNjcmV0OndpdGggY29sb24=", 200}, // the scheme ignores case
        {right, 200},
    };
    // The same attempts run once forwarded as plain HTTP and once through a CONNECT tunnel to the
    // HTTPS port.
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "CONNECT tunnel" : "forwarding");
        // Cleared on each pass so the recorded exchanges line up with the attempts by index.
        proxy.exchanges().clear();
        for (auto const& attempt : attempts) {
            SCOPED_TRACE(attempt.authorization);
            auto response = client::fetch(through(tls, attempt.authorization), {.target = "/resource"});
            EXPECT_EQ(response.status, attempt.status);
            if (attempt.status == 407) {
                EXPECT_EQ(response.headers.value("proxy-authenticate"), "Basic realm=\"helmora-test\"");
            } else {
                EXPECT_EQ(response.error, "");
                EXPECT_EQ(response.body, "behind the proxy");
            }
        }
        auto exchanges = proxy.exchanges().all();
        ASSERT_EQ(exchanges.size(), attempts.size());
        for (std::size_t i = 0; i < attempts.size(); ++i) {
            EXPECT_EQ(exchanges[i].status, attempts[i].status);
            // The proxy records the header exactly as sent, including wrong and lowercase ones.
            EXPECT_EQ(exchanges[i].request.headers.value("Proxy-Authorization"), attempts[i].authorization);
        }
        std::string const authority = "127.0.0.1:" + std::to_string(tls ? server->tlsPort() : server->port());
        EXPECT_EQ(exchanges.back().request.method, tls ? "CONNECT" : "GET");
        // A forwarded request uses absolute form; a tunnel's target is host and port.
        EXPECT_EQ(exchanges.back().request.target, tls ? authority : "http://" + authority + "/resource");
    }

    // What reached the backend carried no proxy credentials, in origin form.
    auto seen = server->requests().all();
    // Two passes times two accepted attempts: rejected attempts never reach the backend.
    ASSERT_EQ(seen.size(), 4u);
    for (auto const& request : seen) {
        EXPECT_EQ(request.target, "/resource");
        EXPECT_FALSE(request.headers.contains("Proxy-Authorization"));
    }
}

TEST_F(ProxyTest, AChallengeKeepsTheConnectionUnlessTheProxyClosesIt)
{
    proxy.requireBasic("bob", "pw");
    std::vector<client::RequestSpec> const retry = {
        {.target = "/resource"},
        {.target = "/resource", .headers = {{"Proxy-Authorization", backend::basicAuthorization("bob", "pw")}}},
    };
    // Both requests go over one connection, so the 200 shows that the challenge left the
    // connection open.
    auto kept = client::fetchAll(through(false), retry);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].status, 407);
    EXPECT_EQ(kept[1].status, 200);
    EXPECT_EQ(kept[1].body, "behind the proxy");

    backend::Proxy closing({.closeAfterChallenge = true});
    closing.requireBasic("bob", "pw");
    ASSERT_TRUE(closing.start());
    auto connection = through(false);
    connection.proxyPort = closing.port();
    auto closed = client::fetchAll(connection, retry);
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0].status, 407);
    EXPECT_EQ(closed[0].headers.value("Proxy-Connection"), "close");
    // The second request fails because this proxy closed the connection after its 407.
    EXPECT_NE(closed[1].error, "");
}

TEST_F(ProxyTest, ForwardsOnlyToLoopbackAndReportsUnreachableTargets)
{
    // Pieces of 2 bytes make the backend send the body chunked, and the proxy must pass it on
    // chunked.
    server->route("GET", "/chunked", Reply{.body = "abcdef", .framing = backend::Framing::Chunked, .pieceSize = 2});
    auto const forward = [&](std::string target) { return client::fetch(through(false), {.target = target}); };

    EXPECT_EQ(forward("/chunked").body, "abcdef");
    EXPECT_TRUE(forward("/chunked").chunked);
    EXPECT_EQ(forward("/missing").status, 404);
    // Targets outside loopback are refused with 403, even when they use the backend's port.
    EXPECT_EQ(forward("http://192.0.2.1/resource").status, 403);
    EXPECT_EQ(forward("http://example.invalid:" + std::to_string(server->port()) + "/resource").status, 403);
    // localhost counts as loopback.
    EXPECT_EQ(forward("http://localhost:" + std::to_string(server->port()) + "/resource").body, "behind the proxy");

    auto const port = server->port();
    server->stop();
    // With the backend stopped, its old port is unreachable: forwarding and CONNECT both get 502.
    EXPECT_EQ(forward("http://127.0.0.1:" + std::to_string(port) + "/resource").status, 502);
    EXPECT_EQ(client::fetch(through(true), {.target = "/resource"}).status, 502);
}

TEST_F(ProxyTest, ALoopbackAliasReachesTheBackend)
{
    backend::Proxy aliasing({.loopbackAliases = {"backend.test"}});
    ASSERT_TRUE(aliasing.start());
    auto connection = through(false);
    connection.proxyPort = aliasing.port();
    auto const port = std::to_string(server->port());
    EXPECT_EQ(client::fetch(connection, {.target = "http://backend.test:" + port + "/resource"}).body,
              "behind the proxy");
    // Only the configured alias counts as loopback; any other name is still refused.
    EXPECT_EQ(client::fetch(connection, {.target = "http://other.test:" + port + "/resource"}).status, 403);
}

TEST_F(ProxyTest, AllowAllLetsEveryRequestPass)
{
    proxy.requireBasic("carol", "pw");
    EXPECT_EQ(client::fetch(through(true), {.target = "/resource"}).status, 407);
    // allowAll lifts the credential requirement set above for later requests.
    proxy.allowAll();
    EXPECT_EQ(client::fetch(through(true), {.target = "/resource"}).body, "behind the proxy");
    // The proxy URL has no trailing slash.
    EXPECT_EQ(proxy.url(), "http://127.0.0.1:" + std::to_string(proxy.port()));
}

} // namespace
